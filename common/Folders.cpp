/*
 * Works out per-user folders and file paths from XDG environment variables, read afresh on each
 * call, with fallbacks below the home folder. The functions only build paths and create nothing on
 * disk. One piece of shared state, the support folder set for the brain, changes sessionsFolder
 * alone; the other paths keep following the environment.
 */
#include "common/Folders.h"

#include <cstdlib>
#include <mutex>

namespace vesk::folders
{
namespace
{
const char* const appFolderName = "VeskEQ";

// XDG variables count only when they hold an absolute path.
juce::File fromEnvironment (const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv (variable))
    {
        const auto text = juce::String::fromUTF8 (value);
        if (juce::File::isAbsolutePath (text))
            return juce::File (text);
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);
}
} // namespace

juce::File supportFolder()
{
    return fromEnvironment ("XDG_DATA_HOME", ".local/share").getChildFile (appFolderName);
}

namespace
{
std::mutex brainSupportLock;
juce::File brainSupport;
} // namespace

void useBrainSupportFolder (const juce::File& folder)
{
    std::lock_guard<std::mutex> hold (brainSupportLock);
    brainSupport = folder;
}

juce::File sessionsFolder()
{
    std::lock_guard<std::mutex> hold (brainSupportLock);
    // A default-constructed File means that no folder was set, so passing one to
    // useBrainSupportFolder brings the default back.
    return (brainSupport != juce::File() ? brainSupport : supportFolder()).getChildFile ("Sessions");
}

juce::File logFolder()
{
    return fromEnvironment ("XDG_STATE_HOME", ".local/state").getChildFile (appFolderName);
}

juce::File diagnosticReportsFolder()
{
    return logFolder().getChildFile ("DiagnosticReports");
}

juce::File runtimeFolder()
{
    // An unset or relative value leads to the support folder, so brain.json then sits beside
    // setup-shown.
    if (const char* value = std::getenv ("XDG_RUNTIME_DIR"))
    {
        const auto text = juce::String::fromUTF8 (value);
        if (juce::File::isAbsolutePath (text))
            return juce::File (text).getChildFile (appFolderName);
    }
    return supportFolder();
}

juce::File runtimeFile()
{
    return runtimeFolder().getChildFile ("brain.json");
}

juce::File setupShownFlag()
{
    return supportFolder().getChildFile ("setup-shown");
}
} // namespace vesk::folders
