#include "plugin/timeline/SessionsGuard.h"

#include "common/Folders.h"
#include "common/Paths.h"
#include "common/RuntimeFile.h"

namespace vesk::plugin
{
bool liesInsideBrainSessions (const juce::File& file)
{
    const auto info = vesk::runtime::read (vesk::folders::runtimeFile());
    if (! info.has_value())
        return false;
    return vesk::paths::isInside (file, info->sessionsDir);
}
} // namespace vesk::plugin
