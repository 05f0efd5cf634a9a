#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk::brain
{
// One style the musician saved from the plug-ins' settings.
struct SavedStyle
{
    juce::String name;        // cleaned, never empty
    juce::String description; // one line
    juce::String scope;       // "track" or "mix"
    std::int64_t created = 0; // ms since 1970
    juce::var roles;          // role name -> {"params": {...}, ...}

    // name, description, scope, created (ISO 8601), roles, saved (true).
    juce::var toVar() const;
};

// The musician's saved styles, kept in my-styles.json. One mutex guards the list
// for each whole operation, file write included; messages go out after it is released.
class SavedStyles
{
public:
    static constexpr int maxStyles = 100;

    explicit SavedStyles (const juce::File& file);

    static juce::String cleanName (const juce::String& name);
    static bool sameName (const juce::String& a, const juce::String& b);

    std::vector<SavedStyle> all() const;
    std::optional<SavedStyle> exact (const juce::String& name) const;
    std::optional<SavedStyle> find (const juce::String& request) const;

    enum class PutResult
    {
        saved,      // kept and written
        full,       // 100 are saved already; nothing changed
        notWritten, // my-styles.json could not be written; nothing changed
    };

    // Replaces the style with the same name or appends.
    [[nodiscard]] PutResult put (const SavedStyle& style);
    void save() const;

    // Empty on success, else the sentence for the musician.
    juce::String rename (const juce::String& name, const juce::String& newName);
    bool remove (const juce::String& name);

    // The my_styles message; "error" only when the text is not empty.
    juce::var message (const juce::String& error = {}) const;

private:
    void load();
    bool saveLocked() const; // false when the file could not be written

    mutable std::mutex lock;
    juce::File file;
    std::vector<SavedStyle> styles;
};
} // namespace vesk::brain
