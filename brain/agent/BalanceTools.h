#pragma once

#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolUnit.h"
#include "brain/analysis/AnalysisTakeReview.h"
#include "brain/mix/GenreReference.h"

#include <atomic>
#include <functional>

namespace vesk::brain
{
class MovesTools;
class ParamTools;
class LogicMixerTools;

// The vocals against the beat: the balance, the accents and the gate, and the two
// checks after a request that compare the finished mix with what was asked.
class BalanceTools : public ToolUnit
{
public:
    explicit BalanceTools (EngineerTools& desk);
    static const std::vector<ToolRow<BalanceTools>>& tools();

    // The vocal stack set against the beat; the last arguments that were not a preview are kept for the check.
    juce::var balanceVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    const juce::var& balanceArgs() const noexcept { return lastBalanceArgs; }
    juce::var accentVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx);

    // The vocal gate. Its take review is a seam: tests hand it what a review found.
    using TakeReviewer = std::function<analysis::TakeReview (const juce::File& folder, const analysis::SongModel& song)>;
    juce::var gateVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    void setTakeReviewer (TakeReviewer reviewer); // empty: the real review

    // The post-run vocal balance check: the note for the musician, empty when all was well or nothing could be measured.
    juce::String enforceBalance (ChangeSet& changes, EngineerTools::Progress progress, const std::atomic<bool>* cancelled);
    // The post-run mix-health pass: the finished mix against the rough mix at the same loudness.
    EngineerTools::MixHealthResult enforceMixHealth (ChangeSet& changes, EngineerTools::Progress progress,
                                                     const std::atomic<bool>* cancelled);
    // Solves the master limiter's drive again for its target; a sentence, or empty when nothing was done.
    juce::String resolveLimiterDrive (ChangeSet& changes, const JobContext& context);

private:
    ParamTools& paramTools;
    MovesTools& movesTools;
    LogicMixerTools& mixerTools;
    const mix::ReferenceSet& references; // the genres the mix-health pass may compare with
    TakeReviewer takeReviewer;
    juce::var lastBalanceArgs; // of the last balance_vocals call that was not a preview
};
} // namespace vesk::brain
