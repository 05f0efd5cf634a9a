#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vesk::brain
{
// One curated style: a sound, the genre reference that fits it, why, and starting
// moves in the plug-in's own parameter ids and units.
struct Style
{
    juce::String name;
    juce::String kind;
    juce::StringArray aliases;
    juce::StringArray match; // phrases that count as a mention in free text
    juce::String judgeGenre;
    juce::String reasoning;
    juce::var moves; // {tuning, tone, space, dynamics, balance}; shared, never changed

    // name, kind, aliases, judgeGenre, reasoning and the five move groups.
    juce::var toVar() const;
};

// The built-in styles, in file order; read-only once built.
class StyleTable
{
public:
    StyleTable() = default;

    // Nothing when the version is not 1, styles is not an array or no style is kept.
    static std::optional<StyleTable> parse (const juce::var& document);
    static StyleTable fromFile (const juce::File& file);
    static StyleTable embedded();

    // By name or alias, ignoring case and everything but letters and digits.
    const Style* find (const juce::String& request) const;

    // The styles the text mentions as whole words, in table order, each once.
    std::vector<const Style*> mentionedIn (const juce::String& text) const;

    juce::StringArray names() const;

    const std::vector<Style>& styles() const noexcept { return entries; }
    bool isEmpty() const noexcept { return entries.empty(); }

private:
    std::vector<Style> entries;
};
} // namespace vesk::brain
