/*
 * Uses lock files to settle which brain may run on a support folder and which may write a given
 * runtime file, and words the lines that report the outcome. The two claims are separate: a brain
 * can hold its support folder and still find the shared runtime file taken. brainUsing takes no
 * lock; it only reads runtime files, and what it finds can give supportTakenLine its port.
 */
#include "brain/program/BrainClaims.h"

#include "common/AtomicFile.h"

namespace vesk::brain::claims
{
namespace
{
juce::File lockFileOf (const juce::File& runtimeFile)
{
    return runtimeFile.getSiblingFile (runtimeFile.getFileName() + ".lock");
}

juce::File ownRuntimeFile (const juce::File& supportFolder)
{
    return supportFolder.getChildFile ("brain.json");
}

juce::String portOf (const std::optional<runtime::RuntimeInfo>& info)
{
    return info ? " (port " + juce::String (info->port) + ")" : juce::String();
}
} // namespace

// The result is never null, even when another brain holds the lock, so the caller has to ask the
// lock for its state.
std::unique_ptr<files::FileLock> claimSupportFolder (const juce::File& supportFolder)
{
    if (! supportFolder.isDirectory())
        files::makePrivateFolder (supportFolder);
    return std::make_unique<files::FileLock> (supportFolder.getChildFile ("brain.lock"));
}

std::optional<runtime::RuntimeInfo> brainUsing (const juce::File& supportFolder, const juce::File& sharedRuntimeFile)
{
    const auto sessions = supportFolder.getChildFile ("Sessions");
    // The shared file may describe a brain of another support folder, so a file counts only if its
    // sessions folder is this folder's "Sessions"; otherwise "brain.json" is tried.
    for (const auto& file : { sharedRuntimeFile, ownRuntimeFile (supportFolder) })
        if (auto info = runtime::read (file); info && info->sessionsDir == sessions)
            return info;
    return std::nullopt;
}

RuntimeClaim claimRuntimeFile (const juce::File& sharedRuntimeFile, const juce::File& supportFolder)
{
    for (const auto& file : { sharedRuntimeFile, ownRuntimeFile (supportFolder) })
    {
        // A fresh claim on each pass drops the lock object of a file that another brain holds
        // before the next file is tried.
        RuntimeClaim claim;
        claim.file = file;
        claim.shared = file == sharedRuntimeFile;
        files::makePrivateFolder (file.getParentDirectory());
        claim.lock = std::make_unique<files::FileLock> (lockFileOf (file));
        switch (claim.lock->state())
        {
            case files::FileLock::State::held:
                return claim;
            case files::FileLock::State::unavailable:
                // Nothing to coordinate with there: the write itself decides.
                claim.lock.reset();
                return claim;
            case files::FileLock::State::heldByAnother:
                break;
        }
    }
    // Both files are held by others. Callers must tell this by the missing file, not by the null
    // lock, which an unavailable lock gives too.
    return {};
}

juce::String supportTakenLine (const juce::File& supportFolder, const std::optional<runtime::RuntimeInfo>& first)
{
    return "The support folder " + supportFolder.getFullPathName() + " is in use by another VeskBrain" + portOf (first)
         + "; only one brain runs per support folder (give this one its own with --support-dir). Exiting.";
}

juce::String runtimeElsewhereLine (const juce::File& sharedRuntimeFile, const juce::File& own)
{
    // The file is read again just for this line; if that gives nothing, the port is left out and
    // the sentence still reads whole.
    return "The runtime file " + sharedRuntimeFile.getFullPathName() + " belongs to another VeskBrain" + portOf (runtime::read (sharedRuntimeFile))
         + ", so the plug-ins keep finding that one; this brain's runtime file is " + own.getFullPathName() + ".";
}

juce::String noRuntimeFileLine (const juce::File& sharedRuntimeFile)
{
    return "The runtime file " + sharedRuntimeFile.getFullPathName() + " belongs to another VeskBrain" + portOf (runtime::read (sharedRuntimeFile))
         + " and this brain has no other place for its own, so no plug-in could reach it. Exiting.";
}
} // namespace vesk::brain::claims
