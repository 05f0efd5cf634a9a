#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// The server's way into the engineer agent. Every call comes from a client thread
// and must return quickly; the agent runs requests on its own worker.
class PromptHandler
{
public:
    virtual ~PromptHandler() = default;

    virtual void handlePrompt (const juce::String& instanceId, const juce::String& requestId, const juce::String& text) = 0;
    virtual void handleUndo (const juce::String& instanceId, const juce::String& requestId) = 0;
    virtual void handleCompare (const juce::String& instanceId, bool active, bool dry) = 0;

    // The last_request message for this instance, or void when there is nothing to show.
    virtual juce::var lastRequestMessage (const juce::String& instanceId) = 0;
};
} // namespace vesk::brain
