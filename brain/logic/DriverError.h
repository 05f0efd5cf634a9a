#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// What went wrong in a Logic operation. The numbers are stable: tools and logs use them.
enum class DriverError
{
    none = 0,
    cliMissing = 1,
    launchFailed = 2,
    timedOut = 3,
    badOutput = 4,
    badArguments = 5,
    accessibilityDenied = 6,
    logicNotRunning = 7,
    noProject = 8,
    alertBlocking = 9,
    notFound = 10,
    pluginNotFound = 11,
    refused = 12,
    unsupportedLanguage = 13,
    userBusy = 14,
    notAllowed = 15,
    stepFailed = 16
};

// The enumerator's name ("none" … "stepFailed"), "unknown" outside the range.
juce::String toString (DriverError error);

// The result of one run of the driver program.
struct DriverResult
{
    bool ok = false;
    DriverError error = DriverError::none;
    juce::String step;
    juce::String message;
    juce::var json;
};
} // namespace vesk::brain
