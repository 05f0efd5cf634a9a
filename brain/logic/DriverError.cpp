/*
 * Turns driver error codes into fixed text, which DriverLogicSession::describe() falls back on
 * when a failed run brought no message of its own.
 */
#include "brain/logic/DriverError.h"

namespace vesk::brain
{
juce::String toString (DriverError error)
{
    // There is no default case, so a compiler that checks enum switches can warn when a new
    // enumerator is left out.
    switch (error)
    {
        case DriverError::none: return "none";
        case DriverError::cliMissing: return "cliMissing";
        case DriverError::launchFailed: return "launchFailed";
        case DriverError::timedOut: return "timedOut";
        case DriverError::badOutput: return "badOutput";
        case DriverError::badArguments: return "badArguments";
        case DriverError::accessibilityDenied: return "accessibilityDenied";
        case DriverError::logicNotRunning: return "logicNotRunning";
        case DriverError::noProject: return "noProject";
        case DriverError::alertBlocking: return "alertBlocking";
        case DriverError::notFound: return "notFound";
        case DriverError::pluginNotFound: return "pluginNotFound";
        case DriverError::refused: return "refused";
        case DriverError::unsupportedLanguage: return "unsupportedLanguage";
        case DriverError::userBusy: return "userBusy";
        case DriverError::notAllowed: return "notAllowed";
        case DriverError::stepFailed: return "stepFailed";
    }
    // Reached for a number cast to DriverError that matches no enumerator, such as 17.
    return "unknown";
}
} // namespace vesk::brain
