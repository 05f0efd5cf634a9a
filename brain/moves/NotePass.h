#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// What the note-fix pass does with each sung note of a note review: retune it to
// its scale note, only mention it to the musician, or leave it as sung.
namespace vesk::brain::notepass
{
struct Options
{
    double minNoteSeconds = 0.15;       // shorter notes are left as sung
    double fixCents = 25.0;             // further from the scale note: fixed (or, with vibrato, mentioned)
    double offKeyCents = 70.0;          // further still: only mentioned
    double harderTuneCents = 15.0;
    double slideCents = 80.0;           // pitch travelling this far over the note: a slide, left
    double vibratoMinDepthCents = 15.0;
    double straightenDriftCents = 25.0;
    double longNoteSeconds = 0.5;
    double passageGapSeconds = 0.4;     // notes this close belong to one passage
    double sustainedSeconds = 0.25;
    double sustainedShare = 0.4;        // of a passage's sung time, for it to count as sung
    int minSustainedNotes = 3;
};

// One note to retune.
struct Fix
{
    int id = 0;
    int bar = 0;
    double beat = 0.0;
    juce::String pitch;
    juce::String scaleNote;  // the target
    int cents = 0;           // from the scale note; negative is flat
    double startBar = 0.0;

    // "A3 in bar 12, 31 cents flat"
    juce::String describe() const;
};

// One note only mentioned: "off_key", "harder_tune", "straighten_drift" or "vibrato_off_centre".
struct Suggestion
{
    int id = 0;
    int bar = 0;
    double beat = 0.0;
    juce::String kind;
    juce::String text;
};

struct Plan
{
    std::vector<Fix> fixes;               // by start bar
    std::vector<Suggestion> suggestions;  // at most 12, in note order
    int notesChecked = 0;
    int leftAsSung = 0;
    int leftBecauseEdited = 0;
    int leftUnpitched = 0;                // in rapped or spoken passages
};

inline constexpr int maxSuggestions = 12;

// The plan for a note review ({"notes": [...], "edits": [...]}); a review without
// notes gives an empty plan.
Plan plan (const juce::var& review, const Options& options = {});

// "bar 4", "bars 3, 7 and 12", or empty for no fixes.
juce::String barsOf (const std::vector<Fix>& fixes);
} // namespace vesk::brain::notepass
