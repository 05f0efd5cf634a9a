#pragma once

#include "brain/Change.h"
#include "brain/agent/JobContext.h"
#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/RenderJob.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <vector>

namespace vesk::brain
{
// How a rendered plan reaches the musician.
enum class Delivery
{
    automatic = 0,
    import = 1,
    inPlugin = 2
};

// "auto", "import" or "in_plugin"; empty for any other word.
std::optional<Delivery> parseDelivery (const juce::String& word);

struct ArrangementDelivery
{
    Delivery delivery = Delivery::automatic;
    bool preview = false;
    bool muteSources = true;
    std::map<juce::String, juce::String> outputSources; // output track -> source instance id
    juce::StringArray sourceTracks;                      // muted after an import
    juce::String note;                                   // the arrangement's label
    juce::var report;                                    // returned under "plan" by a preview
    juce::Array<juce::var> warnings;
};

// One source instance of an in-plugin delivery and the output track carrying its clips.
struct Route
{
    juce::String name;
    juce::String sourceInstanceId;
    juce::String sourceTrackName;
};

// Renders a finished plan into the capture folder's render store and brings it into
// Logic as new tracks or into the source instances of VeskEQ. Every change outside
// the brain is recorded in the context's change set the moment it is made.
class VocalArranger
{
public:
    explicit VocalArranger (JobEnvironment& environment) : env (environment) {}

    juce::var deliver (arrange::ArrangementPlan plan, const ArrangementDelivery& delivery, const JobContext& context,
                       const juce::File& captureFolder, const std::set<juce::String>& knownSources);

    static bool isEngineerTrack (const juce::String& name);
    static juce::String engineerTrackName (const juce::String& name, const juce::String& fallback);
    static Change createdTrackChange (const juce::String& logicTrack);
    static Change mutedTrackChange (const juce::String& logicTrack);
    static bool copyStripBalance (JobEnvironment& env, const JobContext& context, const juce::String& newTrack,
                                  const juce::String& sourceTrack, juce::Array<juce::var>& warnings);
    static juce::var arrangementLoadMessage (const juce::String& file, const juce::String& jobId, const juce::String& label);
    static juce::var arrangementClearMessage();

private:
    juce::var importTracks (const juce::String& jobId, const arrange::RenderResult& rendered,
                            const ArrangementDelivery& delivery, const std::map<juce::String, juce::String>& outputSources,
                            const JobContext& context, juce::Array<juce::var>& warnings);

    JobEnvironment& env;
};

// Sends each route's rendered file to its instance, records one arrangement change
// per load sent, then awaits every confirmation.
juce::var loadIntoPlugins (JobEnvironment& env, const JobContext& context, const juce::String& jobId,
                           const arrange::RenderResult& rendered, const std::vector<Route>& routes, const juce::String& label,
                           const juce::Array<juce::var>& warnings);
} // namespace vesk::brain
