#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

#include <optional>

// get_song_structure: the capture folder into a song model for the workspace,
// with the facts the audio cannot tell (modes, musician roles) from the
// musician's words or the track names.
namespace vesk::brain
{
// The capture folder an analysis job works on: "session_dir" when the
// arguments name one, else the workspace's current folder.
struct CaptureFolderChoice
{
    std::optional<juce::File> folder; // none: error says why
    juce::String error;
    bool named = false; // "session_dir" gave it
};

// "session_dir" must be an absolute path to an existing folder strictly below
// the Sessions folder, symbolic links resolved; a relative text is refused
// before it is ever resolved against the working folder. The folder chosen is
// spelled under sessionsFolder, as capture_song names its folders.
CaptureFolderChoice chooseCaptureFolder (const juce::var& args, const juce::File& sessionsFolder, const SongWorkspace& workspace);

class SongStructure
{
public:
    explicit SongStructure (JobEnvironment& environment) : env (environment) {}

    // Analyses and, on success, stores the model in the workspace.
    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

    // The musician role a track name implies, when it implies exactly one.
    static std::optional<analysis::MarkedRole> roleFromName (const juce::String& trackName);

    // The answer's body: the model in the compact form the model reads.
    static juce::var compact (const analysis::SongModel& model, const juce::File& folder);

    // "lead", "adlibs", "double", "instrumental"; empty for none.
    static juce::String roleWord (analysis::MarkedRole role);

private:
    JobEnvironment& env;
};
} // namespace vesk::brain
