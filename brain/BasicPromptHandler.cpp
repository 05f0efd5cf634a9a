/*
 * Answers each prompt and undo by sending the instance that asked a status message in the error
 * state, under the same request id; the prompt's text is not looked at.
 */
#include "brain/BasicPromptHandler.h"

#include "protocol/Messages.h"

namespace vesk::brain
{
void BasicPromptHandler::handlePrompt (const juce::String& instanceId, const juce::String& requestId, const juce::String&)
{
    session.sendTo (instanceId, wire::promptStatusMessage (requestId, wire::words::stateError, unavailableSentence, {}, {}, {}));
}

void BasicPromptHandler::handleUndo (const juce::String& instanceId, const juce::String& requestId)
{
    session.sendTo (instanceId, wire::promptStatusMessage (requestId, wire::words::stateError, "There is nothing to undo.", {}, {}, {}));
}
} // namespace vesk::brain
