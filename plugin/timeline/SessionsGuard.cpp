/*
 * Answers which Sessions folder counts as the brain's and whether a path lies in it, reading the
 * runtime file afresh on every call.
 */
#include "plugin/timeline/SessionsGuard.h"

#include "common/Folders.h"
#include "common/Paths.h"
#include "common/RuntimeFile.h"

namespace vesk::plugin
{
juce::File brainSessionsFolder()
{
    if (const auto info = vesk::runtime::read (vesk::folders::runtimeFile()))
        return info->sessionsDir;
    return vesk::folders::sessionsFolder();
}

bool liesInsideBrainSessions (const juce::File& file)
{
    return vesk::paths::willBeInside (file, brainSessionsFolder());
}
} // namespace vesk::plugin
