#pragma once

#include "brain/SessionPruner.h"

#include <juce_core/juce_core.h>

// Capture folders: where the next one goes and how many old ones are kept.
namespace vesk::brain
{
// Start-up and every capture prune the Sessions folder alike: the three newest
// sessions whole, the rest within 4 GiB.
inline constexpr SessionPruner::Policy capturePrunePolicy { 3, 4294967296LL };

class SongCapture
{
public:
    explicit SongCapture (juce::File sessionsFolder) : sessions (std::move (sessionsFolder)) {}

    // "s-<local time>" under the Sessions folder, with "-2", "-3" ... when the
    // name is taken (by a folder or a plain file). Creates nothing.
    juce::File newSessionDir() const;

private:
    juce::File sessions;
};
} // namespace vesk::brain
