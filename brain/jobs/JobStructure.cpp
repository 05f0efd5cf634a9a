#include "brain/jobs/JobStructure.h"

#include "brain/ToolResults.h"
#include "common/Paths.h"

namespace vesk::brain
{
CaptureFolderChoice chooseCaptureFolder (const juce::var& args, const juce::File& sessionsFolder, const SongWorkspace& workspace)
{
    const auto given = args.getProperty ("session_dir", {}).toString().trim();
    if (given.isEmpty())
    {
        if (! workspace.hasCapture() || ! workspace.folder.isDirectory())
            return { std::nullopt, "There is no captured session yet. Call capture_song first.", false };
        return { workspace.folder, {}, false };
    }

    CaptureFolderChoice refused { std::nullopt, "session_dir must be a capture folder under " + sessionsFolder.getFullPathName() + ".", true };
    // juce::File would resolve a relative text against the working folder, and "~" against the home folder.
    if (! juce::File::isAbsolutePath (given) || given.startsWithChar ('~'))
        return refused;
    const auto folder = paths::canonical (juce::File (given));
    const auto root = paths::canonical (sessionsFolder);
    if (! folder || ! root || ! folder->isDirectory() || ! folder->isAChildOf (*root))
        return refused;
    return { *folder, {}, true };
}

juce::var SongStructure::run (const juce::var&, const JobContext&, SongWorkspace&)
{
    return errorResult ("get_song_structure is not ready yet.");
}

std::optional<analysis::MarkedRole> SongStructure::roleFromName (const juce::String&)
{
    return std::nullopt;
}

juce::var SongStructure::compact (const analysis::SongModel&, const juce::File&)
{
    return {};
}

juce::String SongStructure::roleWord (analysis::MarkedRole role)
{
    switch (role)
    {
        case analysis::MarkedRole::lead: return "lead";
        case analysis::MarkedRole::adlib: return "adlibs";
        case analysis::MarkedRole::doubleOrHarmony: return "double";
        case analysis::MarkedRole::instrumental: return "instrumental";
        case analysis::MarkedRole::none: break;
    }
    return {};
}
} // namespace vesk::brain
