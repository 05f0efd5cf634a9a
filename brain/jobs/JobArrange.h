#pragma once

#include "brain/Change.h"
#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/ArrangeOps.h"
#include "brain/arrange/RenderJob.h"
#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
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

// A tool argument read the same way: trimmed, any case, empty meaning auto.
std::optional<Delivery> parseDelivery (const juce::var& value, juce::String& error);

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

    // What the musician asked arrange_vocals for, read from its arguments.
    struct Request
    {
        struct Trim
        {
            juce::String take;
            double startBar = 1.0, endBar = 1.0;
        };

        struct Move
        {
            juce::String track;
            int clip = 0;
            double toBar = 1.0;
        };

        juce::StringArray hookTakes;
        bool targetAllHooks = true;
        std::vector<int> targetSections;
        std::optional<std::vector<int>> adlibSections;
        std::optional<arrange::AdlibPattern> pattern = arrange::AdlibPattern::SameSlots;
        bool patternGiven = false;
        bool hooksNone = false;
        double density = 1.0;
        double gainDb = 0.0;
        std::vector<Trim> trims;
        std::vector<Move> moves;
        juce::String hookTrackName { "Hook (VeskEQ)" };
        juce::String adlibTrackName { "Adlibs (VeskEQ)" };
        bool muteSources = true;
        bool preview = false;
        bool allowOverExisting = false;
        Delivery delivery = Delivery::automatic;
    };

    // The planner's outcome.
    struct Built
    {
        arrange::ArrangementPlan plan;
        std::map<juce::String, juce::String> outputSources; // output track -> source instance id
        juce::StringArray sourceTracks;
        juce::StringArray warnings;
        juce::StringArray errors;
        juce::String nothingReason;
        int hookCopies = 0;
        int adlibsPlaced = 0;
    };

    // arrange_vocals: plans from the current song and delivers the plan.
    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

    // Every argument read; a request only when no sentence was added to errors.
    static std::optional<Request> readRequest (const juce::var& args, juce::StringArray& errors);
    // A section-list argument: false when it was missing or not usable.
    static bool parseSections (const juce::var& value, bool& allHooks, std::vector<int>& sections,
                               const juce::String& argument, juce::StringArray& errors);
    // Indices into the model's vocal takes; empty exactly when error was set.
    static std::vector<int> resolveTakeRef (const analysis::SongModel& model, const juce::String& reference,
                                            juce::String& error);
    static std::optional<arrange::VocalTake> trimmed (const arrange::Song& song, arrange::VocalTake take,
                                                      const Request::Trim& trim, juce::StringArray& errors);
    static void collect (const arrange::OpResult& result, const juce::String& label, Built& built);
    // Destination start ascending; equal starts keep the order they were added in.
    static void sortClips (std::vector<arrange::Clip>& clips);

    // Pure planning over the model without stem vocals, its arrangement song and the capture audio.
    static Built planArrangement (const Request& request, const analysis::SongModel& model, const arrange::Song& song,
                                  arrange::AudioSource* source);
    static void planAdlibsOnly (const Request& request, const arrange::Song& song, arrange::AudioSource* source,
                                Built& built);
    static juce::var describePlan (const arrange::ArrangementPlan& plan, const arrange::Song& song);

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
