#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vesk::brain
{
// Keeps, for one prompt, every change-making tool call and whether it went through,
// and appends a plain correction to a final reply that claims a failed change.
class ClaimCheck
{
public:
    struct Attempt
    {
        juce::String kind;   // "fader", "settings", ... or a step tool's kind
        juce::String key;    // with kind, what identifies the change
        juce::String target; // lower-case instance or track, may be empty
        juce::String label;  // how the change is named to the musician
        juce::String error;  // the result's error (or nothing-to-do reason); empty when it went through
        bool changed = false;
        bool nothingToDo = false;
        bool unconfirmed = false; // sent, but the plug-in did not report it back
    };

    // Records one tool call; tools that change nothing are not recorded.
    void record (const juce::String& tool, const juce::var& args, const juce::var& result);

    void add (Attempt attempt);

    // Failed attempts not followed by another attempt at the same change.
    std::vector<Attempt> unresolved() const;

    // "label (short error)" for each unresolved attempt that is not a nothing-to-do.
    juce::StringArray unresolvedFailures() const;

    // The reply, with a note or correction appended when it claims a failed change.
    juce::String correct (const juce::String& reply) const;

    // The first sentence of an error, at most 140 characters.
    static juce::String shortError (const juce::String& error);

    const std::vector<Attempt>& attempts() const noexcept { return recorded; }

private:
    bool nothingToDo = false;
    std::vector<Attempt> recorded;
};
} // namespace vesk::brain
