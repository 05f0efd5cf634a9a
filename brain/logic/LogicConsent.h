#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vesk::brain
{
// The musician's go-ahead for driving Logic's interface. Each tool call is a step;
// the first operation of a step that drives the interface asks the panel and waits
// for "go", "notNow" or "stop". Messages, log lines and callbacks are issued after
// the mutex is released, so callbacks may call back into the gate.
class LogicConsent
{
public:
    // What one consent request tells the musician.
    struct Need
    {
        juce::String text;
        int seconds = 0;
        juce::StringArray steps;
        juce::String skipWhat;
        juce::String byHand;
    };

    // One action skipped in the current request.
    struct Skip
    {
        juce::String what;
        juce::String byHand;
    };

    // One tool call (or undo). Only the outermost of nested steps counts.
    class Step
    {
    public:
        Step (LogicConsent& gate, const juce::String& name, const std::atomic<bool>* stopFlag);
        ~Step();

        Step (const Step&) = delete;
        Step& operator= (const Step&) = delete;

    private:
        LogicConsent& gate;
        bool active = false;
    };

    explicit LogicConsent (int answerTimeoutMs);

    void setSender (std::function<void (const juce::var&)> sender);
    void setOnStopped (std::function<void()> callback);
    void setOnModeChanged (std::function<void()> callback);

    static Need describe (const juce::String& stepName, const juce::String& command);
    static bool drivesInterface (const juce::StringArray& arguments);
    static juce::String refusal (bool stopped);

    // True when the interface may be used now; may wait for the musician.
    bool acquire (const juce::String& command);

    bool heldWithoutAsking() const;
    int stepState() const;
    Skip stepSkip() const;

    bool sessionAllowed() const;
    void setSessionAllowed (bool allowed);
    juce::String modeField() const;

    // "consent" and "consent_mode" from a plug-in panel; anything else is ignored.
    void handleMessage (const juce::var& message);

    // The open request for a freshly connected panel, or void.
    juce::var currentMessage() const;

    void beginRequest();
    std::vector<Skip> takeSkips();
    static juce::String replyNote (const std::vector<Skip>& skips);

private:
    enum StepState
    {
        notAsked = 0,
        running = 1,
        declined = 2,
        stopped = 3
    };
    enum Answer
    {
        noAnswer = 0,
        answerGo = 1,
        answerNotNow = 2,
        answerStop = 3
    };

    juce::var messageLocked (const juce::String& state) const;
    juce::var doneMessageLocked (const juce::String& outcome) const;
    void declineLocked (const Need& need);
    void send (const juce::var& message);
    void endStep();

    const int answerTimeoutMs;

    mutable std::mutex lock;
    std::condition_variable answered;
    std::function<void (const juce::var&)> sender;
    std::function<void()> onStopped;
    std::function<void()> onModeChanged;

    bool allowedForSession = false;
    bool declinedThisRequest = false;
    std::vector<Skip> skips;
    bool stepActive = false;
    juce::String stepName;
    const std::atomic<bool>* stopFlag = nullptr;
    int state = notAsked;
    Skip currentSkip;
    int nextId = 1;
    juce::String requestId;
    bool asking = false;
    juce::String what;
    int seconds = 0;
    juce::StringArray steps;
    int answer = noAnswer;
    bool answerSession = false;
};
} // namespace vesk::brain
