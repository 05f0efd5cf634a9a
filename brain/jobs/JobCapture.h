#pragma once

#include "brain/SessionPruner.h"
#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

// capture_song: the whole song into a new capture folder, through Logic's
// export when it can, else by arming every plug-in while Logic plays.
namespace vesk::brain
{
// Start-up and every capture prune the Sessions folder alike: the three newest
// sessions whole, the rest within 4 GiB.
inline constexpr SessionPruner::Policy capturePrunePolicy { 3, 4294967296LL };

class SongCapture
{
public:
    enum class Method
    {
        automatic = 0, // offline when possible, else live
        playback = 1,  // live only
        offline = 2    // offline only
    };

    struct Options
    {
        int bars = 0;            // from bar 1; 0 is the whole song
        double maxSeconds = 900; // limit of a live capture
        Method method = Method::automatic;
        bool allowMissing = false; // capture even when some tracks have no VeskEQ
    };

    explicit SongCapture (JobEnvironment& environment) : env (environment) {}

    // The tool's arguments, read leniently: what does not fit keeps its default.
    static Options parseOptions (const juce::var& args);

    // Captures, and on success makes the new folder the workspace's current one.
    juce::var run (const Options& options, const JobContext& context, SongWorkspace& workspace);

    // "s-<local time>" under the Sessions folder, with "-2", "-3" ... when the
    // name is taken (by a folder or a plain file). Creates nothing.
    juce::File newSessionDir() const;

    // The capture_control message: "arm" with the folder, "disarm" without one.
    static juce::var captureControl (const juce::String& action, const juce::File& folder);

    // Sets "warnings" on the result when there are any.
    static void attachWarnings (juce::var& result, const juce::StringArray& warnings);

    // Whole seconds as minutes and seconds: 75.9 -> "1:15".
    static juce::String clock (double seconds);

private:
    JobEnvironment& env;
};
} // namespace vesk::brain
