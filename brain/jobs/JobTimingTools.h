#pragma once

#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/base/Instance.h"
#include "brain/jobs/JobArrange.h"
#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/moves/Timing.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace vesk::brain
{
// tighten_timing and align_to_lead: move one vocal's phrases toward the grid or
// onto a lead, starting from what the listener hears of it now, and deliver the
// result like an arrangement.
class TimingTools
{
public:
    explicit TimingTools (JobEnvironment& environment) : env (environment), arranger (environment) {}

    juce::var tightenTiming (const juce::var& args, const JobContext& context, SongWorkspace& workspace);
    juce::var alignToLead (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

    // The current song as the timing tools work on it.
    struct Setup
    {
        std::optional<arrange::Song> song;
        std::unique_ptr<arrange::CaptureStore> store;
        timing::Grid grid;
        juce::String error;
    };

    static Setup openSetup (const SongWorkspace& workspace);
    static std::optional<Instance> resolveInstance (const Session& session, const juce::String& reference,
                                                    const juce::String& argument, juce::String& error);
    static juce::String mutedProblem (LogicMixer& mixer, const Instance& instance);
    // The clips the edit starts from: the arrangement the instance plays, else its whole capture.
    static std::vector<arrange::Clip> basisOf (const Instance& instance, const arrange::CaptureStore& store,
                                               const juce::File& captureFolder, juce::StringArray& warnings);
    static arrange::ArrangementPlan planOf (const timing::TimingPlan& plan, const Instance& instance, double sampleRate);
    static ArrangementDelivery deliverySpec (Delivery delivery, bool preview, bool muteSources, const Instance& instance,
                                             const juce::String& note, const juce::StringArray& warnings,
                                             const timing::TimingPlan& plan);
    static void addReport (juce::var& result, const juce::var& report);
    static juce::String outputNameFor (const Instance& instance);

private:
    juce::var deliverPlan (const timing::TimingPlan& plan, const Instance& instance, const Setup& setup,
                           const juce::String& note, Delivery delivery, bool preview, bool muteSources,
                           const juce::StringArray& warnings, const JobContext& context, const juce::File& folder,
                           const juce::var& report);

    JobEnvironment& env;
    VocalArranger arranger;
};
} // namespace vesk::brain
