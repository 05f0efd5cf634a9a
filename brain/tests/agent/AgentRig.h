/*
 * Stands in for the language model and wires the agent to it, so tests can run whole prompts from
 * a script. A test queues steps on the model, starts a prompt on the agent and waits for the
 * closing status message sent to a fake plug-in. Each model call records its request, then takes
 * the next queued step, else the standing fallback, else a plain text reply. The script, the
 * recorded requests and the hold flag share one mutex, because the agent calls the model from its
 * own thread while the test reads and changes them.
 */
#pragma once

#include "brain/ConversationLog.h"
#include "brain/LlmBackend.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"

#include "DeskRig.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace vesk::brain::agenttest
{
// A model that answers from a script and keeps every request it was sent.
class ScriptedModel : public LlmBackend
{
public:
    using Step = std::function<LlmResponse (const LlmRequest&, int call)>;

    LlmResponse generate (const LlmRequest& request) override
    {
        int call = 0;
        Step step;
        {
            std::unique_lock guard (lock);
            seen.push_back (request);
            // Counts from 1 and is read after the push, so the first request is call 1.
            call = (int) seen.size();
            // The fallback is copied and stays for later calls; a queued step is used once.
            step = steps.empty() ? fallback : steps.front();
            if (! steps.empty())
                steps.pop_front();
            // Signals before the hold below, so waitForCalls returns while call 1 is still
            // blocked.
            woke.notify_all();
            if (holdFirstCall && call == 1)
                released.wait (guard, [this] { return ! holdFirstCall; });
        }
        if (! step)
            return reply ("Done.");
        // Runs with the mutex free, so a step may use this model or stop the agent without
        // deadlock, and what it throws reaches the agent.
        return step (request, call);
    }

    bool isAvailable() const override { return true; }
    juce::String modelName() const override { return "scripted"; }

    void then (Step step)
    {
        std::lock_guard guard (lock);
        steps.push_back (std::move (step));
    }
    void then (LlmResponse response)
    {
        then ([response] (const LlmRequest&, int) { return response; });
    }
    void always (LlmResponse response)
    {
        std::lock_guard guard (lock);
        fallback = [response] (const LlmRequest&, int) { return response; };
    }

    std::vector<LlmRequest> requests() const
    {
        std::lock_guard guard (lock);
        return seen;
    }

    bool waitForCalls (int n, int timeoutMs = 3000)
    {
        std::unique_lock guard (lock);
        return woke.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return (int) seen.size() >= n; });
    }

    // Call this before the first request: only call 1 looks at the flag, so a later hold blocks
    // nothing.
    void hold()
    {
        std::lock_guard guard (lock);
        holdFirstCall = true;
    }
    void release()
    {
        std::lock_guard guard (lock);
        holdFirstCall = false;
        released.notify_all();
    }

    static LlmResponse reply (const juce::String& text)
    {
        LlmResponse r;
        r.text = text;
        // The text goes through JSON::toString so quotes and line breaks in it are escaped and the
        // content still parses.
        r.content = json ("{\"role\": \"model\", \"parts\": [{\"text\": " + juce::JSON::toString (juce::var (text)) + "}]}");
        r.finishReason = "STOP";
        return r;
    }

    // One model turn calling tools, each a name and its argument object as JSON.
    static LlmResponse calls (std::vector<std::pair<juce::String, juce::String>> toolCalls, const juce::String& idPrefix = {})
    {
        LlmResponse r;
        juce::Array<juce::var> parts;
        int n = 0;
        for (const auto& [name, args] : toolCalls)
        {
            FunctionCall call;
            // With the prefix x the ids are x0, x1 and so on; without one they stay empty.
            call.id = idPrefix.isNotEmpty() ? idPrefix + juce::String (n++) : juce::String();
            call.name = name;
            call.args = json (args);
            r.functionCalls.push_back (call);
            auto* fc = new juce::DynamicObject();
            fc->setProperty ("name", name);
            fc->setProperty ("args", call.args);
            auto* part = new juce::DynamicObject();
            part->setProperty ("functionCall", juce::var (fc));
            parts.add (juce::var (part));
        }
        auto* content = new juce::DynamicObject();
        content->setProperty ("role", "model");
        content->setProperty ("parts", parts);
        r.content = juce::var (content);
        return r;
    }

    static LlmResponse failure (LlmResponse::Status status, const juce::String& message)
    {
        LlmResponse r;
        r.status = status;
        r.message = message;
        return r;
    }

private:
    mutable std::mutex lock;
    std::condition_variable woke, released;
    std::deque<Step> steps;
    Step fallback;
    std::vector<LlmRequest> seen;
    bool holdFirstCall = false;
};

// The agent over a tool desk, an undo stack and a conversation log.
struct AgentRig : DeskRig
{
    ScriptedModel model;
    UndoStack undo;
    ConversationLog log;
    // Declared last because it is built from the members above; it is also destroyed first.
    EngineerAgent agent { session, model, tools, undo };

    AgentRig()
    {
        agent.setDelays (1, 1, 0);
        agent.setConversationLog (&log);
        agent.setProjectProvider ([] { return juce::String ("/Users/me/Song.logicx"); });
    }

    // Runs before the members are destroyed, giving a worker still in a job up to five seconds to
    // finish with them.
    ~AgentRig() { agent.waitForIdle (5000); }

    // The final prompt_status of the request, waiting for it.
    static juce::var finalStatus (FakePlugin& plugin, const juce::String& requestId, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // Any state but thinking counts as final, so an error ends the wait as well as done; a
            // timeout gives a void value.
            for (const auto& m : plugin.messages ("prompt_status"))
                if (m["requestId"].toString() == requestId && m["state"].toString() != "thinking")
                    return m;
            juce::Thread::sleep (2);
        }
        return {};
    }
};

inline juce::StringArray statusTexts (FakePlugin& plugin, const juce::String& requestId)
{
    juce::StringArray out;
    for (const auto& m : plugin.messages ("prompt_status"))
        if (m["requestId"].toString() == requestId)
            out.add (m["state"].toString() + ": " + m["summary"].toString());
    return out;
}
} // namespace vesk::brain::agenttest
