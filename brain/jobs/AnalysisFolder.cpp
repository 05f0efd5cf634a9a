/*
 * Settles which capture folder an analysis job works on, and words the refusal when there is none.
 * A folder named in the arguments is checked against the sessions folder; otherwise the
 * workspace's capture is used. Also supplies the lookup of current plug-in values and the message
 * for a mix that cannot be built.
 */
#include "brain/jobs/AnalysisFolder.h"

#include "brain/agent/ToolHelpers.h"
#include "common/Paths.h"

namespace vesk::brain
{
std::optional<juce::File> captureFolderArgument (const juce::String& text, const juce::File& sessionsFolder)
{
    const auto path = text.trim();
    // A relative text would be read against the working folder.
    if (! juce::File::isAbsolutePath (path))
        return std::nullopt;
    const auto real = paths::canonical (juce::File (path));
    const auto root = paths::canonical (sessionsFolder);
    // The sessions folder itself is refused too, since a folder is not its own child.
    if (! real || ! root || ! real->isDirectory() || ! real->isAChildOf (*root))
        return std::nullopt;
    return *real;
}

AnalysisFolder analysisFolder (const juce::var& args, const juce::File& sessionsFolder, const SongWorkspace& workspace,
                               const juce::String& noCapture)
{
    if (const auto named = tooltext::text (args.getProperty ("session_dir", {})); named.isNotEmpty())
    {
        if (const auto resolved = captureFolderArgument (named, sessionsFolder))
            return { *resolved, {} };
        // A named folder that fails is an error; it does not fall back to the workspace's capture.
        return { {}, "session_dir must be a capture folder under " + sessionsFolder.getFullPathName() + "." };
    }
    if (! workspace.hasCapture() || ! workspace.folder.isDirectory())
        return { {}, noCapture };
    return { workspace.folder, {} };
}

judge::ValueLookup currentValueLookup (std::vector<Instance> instances)
{
    return [instances = std::move (instances)] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
        const auto wanted = track.trim();
        // A matching instance without the parameter is passed over, and the search goes on.
        for (const auto& instance : instances)
            if (instance.trackName.trim().equalsIgnoreCase (wanted))
                if (const auto* spec = instance.findSpec (parameter))
                    return instance.valueOf (*spec);
        return std::nullopt;
    };
}

juce::String noMixText (const juce::StringArray& buildNotes)
{
    juce::String message ("The capture holds no audio to build a mix from");
    if (! buildNotes.isEmpty())
        message << ": " << buildNotes.joinIntoString (" ");
    return message;
}
} // namespace vesk::brain
