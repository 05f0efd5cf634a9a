#include "brain/jobs/JobJudge.h"

#include "common/Paths.h"

namespace vesk::brain
{
judge::ValueLookup currentValueLookup (std::vector<Instance> instances)
{
    return [instances = std::move (instances)] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
        const auto wanted = track.trim();
        for (const auto& instance : instances)
            if (instance.trackName.trim().equalsIgnoreCase (wanted))
                if (const auto* spec = instance.findSpec (parameter))
                    return instance.valueOf (*spec);
        return std::nullopt;
    };
}

std::optional<juce::File> captureFolderArgument (const juce::String& text, const juce::File& sessionsFolder)
{
    const auto path = text.trim();
    // A relative text would be read against the working folder.
    if (! juce::File::isAbsolutePath (path))
        return std::nullopt;
    const juce::File folder (path);
    const auto real = paths::canonical (folder);
    const auto root = paths::canonical (sessionsFolder);
    if (! real || ! root || ! real->isDirectory() || ! real->isAChildOf (*root))
        return std::nullopt;
    return *real;
}

juce::String captureFolderRefusal (const juce::File& sessionsFolder)
{
    return "session_dir must be a capture folder under " + sessionsFolder.getFullPathName() + ".";
}
} // namespace vesk::brain
