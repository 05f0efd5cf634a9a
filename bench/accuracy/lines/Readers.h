#pragma once

// The four readers the bench scores, and the take review as a lead vocal track
// sees it.

#include "Tally.h"

#include "brain/analysis/AnalysisTakeReview.h"

#include <string>
#include <vector>

namespace vesk::accuracy::lines
{
struct Options
{
    int threads = 3;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    bool quick = false; // one sound font per half, fewer lines
    juce::String group;  // only the material whose group or name holds this text
    bool list = false;   // every wrong-and-sure reading, case by case
};

// Whether the options keep material of this group and name.
inline bool wanted (const Options& options, const std::string& group, const std::string& what)
{
    return options.group.isEmpty() || juce::String (group).containsIgnoreCase (options.group) || juce::String (what).containsIgnoreCase (options.group);
}

// The items the options keep.
template <typename Item>
std::vector<Item> keptOf (std::vector<Item> items, const Options& options)
{
    std::erase_if (items, [&] (const Item& item) { return ! wanted (options, item.group, item.what); });
    return items;
}

void scoreNoteStarts (Tally& tally, const Options& options);
void scorePitchJudgement (Tally& tally, const Options& options);
void scoreClasses (Tally& tally, const Options& options);
void scoreSections (Tally& tally, const Options& options);
// Whole captured songs, a lead vocal capture beside the backing, analysed end to end.
void scoreCapturedSongSections (Tally& tally, const Options& options);

// A line reviewed as the lead vocal of a song in `tonic` major at `bpm`, bar 1 at
// the line's first sample: every take's findings, phrases and the starts of the
// notes its pitch judgement used (seconds).
struct LineReview
{
    std::vector<vesk::brain::analysis::TakeFinding> findings;
    int phrases = 0;
    int judged = 0;
    std::vector<double> noteStarts;
    juce::String reason;
};

LineReview reviewLine (const std::vector<float>& x, double rate, double bpm, const char* tonic = "C");

// The first finding of `kind`, or null.
const vesk::brain::analysis::TakeFinding* findingOf (const LineReview& review, const char* kind);
} // namespace vesk::accuracy::lines
