#pragma once

#include "brain/agent/DoNoHarm.h"
#include "brain/agent/GateRenderer.h"
#include "brain/mix/GenreReference.h"
#include "brain/mix/MixHealth.h"
#include "brain/mix/Neutral.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

// The mix-health gate: the finished mix against the rough mix at matched
// loudness, and the groups of moves whose taking back makes it healthier.
namespace vesk::brain::guard
{
struct GateSettings
{
    double finishedMargin = 0.15;          // the finished total over the rough one, to count as better
    double takeBackMarginIfBetter = 0.3;   // least gain of taking a group back, when the finished mix is better
    double takeBackMarginOtherwise = 0.05; // the same when it is not
};

struct AblationRow
{
    Group group = Group::masterWidth;
    bool asked = false;
    double score = 0.0;
    double gainIfTakenBack = 0.0; // positive: the mix measures better without the group
    health::Metrics metrics;
};

struct GateOutcome
{
    bool ran = false;
    juce::String skipped;
    juce::String genre;
    bool noReference = false;
    health::Metrics roughMetrics, finishedMetrics, keptMetrics;
    health::Score roughScore, finishedScore, keptScore;
    std::vector<AblationRow> ablation; // largest gain first
    std::set<Group> takenBack;
    bool finishedWasBetter = false;
    bool keptIsBetter = false;
    bool backToRough = false;
    double matchedLufs = 0.0;
    double takeBackMargin = 0.0; // the least gain that made an unasked group a candidate

    juce::String summary() const;
    juce::var toVar() const;
};

using ReferenceChooser = std::function<std::optional<mix::Reference> (const mix::MixDescriptor&)>;

// How a rendered variant is measured and scored; the real measurements unless a
// test scripts them.
struct GateMeasures
{
    std::function<health::Metrics (const Rendered&)> measure;
    // Fills the genre distance: against the reference, or the neutral norms without one.
    std::function<void (health::Metrics&, const mix::Reference*)> complete;
    std::function<health::Score (const health::Metrics&, const health::Metrics* baseline, const mix::Reference*)> score;

    static GateMeasures standard();
};

// The names of the groups in ascending order, joined with ", ".
juce::String namesOf (const std::set<Group>& groups);

GateOutcome runGate (const std::set<Group>& moved, const std::set<Group>& asked, const RenderFn& render,
                     const ReferenceChooser& chooseReference, const offline::CancelFn& cancel, const GateSettings& settings,
                     const GateMeasures& measures = GateMeasures::standard());
} // namespace vesk::brain::guard
