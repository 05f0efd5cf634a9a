#pragma once

#include "common/FileLock.h"
#include "common/RuntimeFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// What keeps brains apart besides the port: one brain per support folder (a
// lock in it, held for the brain's life) and one writer of each runtime file
// (a lock beside it), so no brain replaces or removes another's.
namespace vesk::brain::claims
{
// The support folder's lock, "brain.lock" in it; the folder is made when
// missing (no brain can be using it then).
std::unique_ptr<files::FileLock> claimSupportFolder (const juce::File& supportFolder);

// The runtime file of the brain whose support folder this is, found in the
// runtime file the plug-ins read or in the one its support folder holds.
std::optional<runtime::RuntimeInfo> brainUsing (const juce::File& supportFolder, const juce::File& sharedRuntimeFile);

// Where this brain writes its runtime file: the one the plug-ins read unless a
// brain of another support folder holds it, else "brain.json" in its own
// support folder. `file` is none when both are held.
struct RuntimeClaim
{
    juce::File file;
    std::unique_ptr<files::FileLock> lock; // none when no lock could be had there
    bool shared = false;                   // file is the one the plug-ins read
};
RuntimeClaim claimRuntimeFile (const juce::File& sharedRuntimeFile, const juce::File& supportFolder);

// The lines a brain says about them.
juce::String supportTakenLine (const juce::File& supportFolder, const std::optional<runtime::RuntimeInfo>& first);
juce::String runtimeElsewhereLine (const juce::File& sharedRuntimeFile, const juce::File& ownRuntimeFile);
juce::String noRuntimeFileLine (const juce::File& sharedRuntimeFile);
} // namespace vesk::brain::claims
