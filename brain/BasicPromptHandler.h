#pragma once

#include "brain/PromptHandler.h"
#include "brain/Session.h"

namespace vesk::brain
{
// The server's prompt handler until the engineer agent takes its place: every
// request and undo is answered at once, on the calling thread, with a sentence
// saying the Sound Engineer cannot carry it out in this build.
class BasicPromptHandler final : public PromptHandler
{
public:
    explicit BasicPromptHandler (Session& owner) : session (owner) {}

    void handlePrompt (const juce::String& instanceId, const juce::String& requestId, const juce::String& text) override;
    void handleUndo (const juce::String& instanceId, const juce::String& requestId) override;
    void handleCompare (const juce::String&, bool, bool) override {}
    juce::var lastRequestMessage (const juce::String&) override { return {}; }

    // The agent's life-cycle calls, so the start-up is the same with either.
    void cancel() {}
    void stop() {}
    bool waitForIdle (int) { return true; }
    void endCompare() {}

    static constexpr const char* unavailableSentence =
        "The Sound Engineer can't carry out requests in this VeskBrain yet, so nothing was changed.";

private:
    Session& session;
};
} // namespace vesk::brain
