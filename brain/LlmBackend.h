#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

// The brain's one road to the language model. The agent and the preference
// deriver see the model only through LlmBackend, so tests can put a scripted
// model in its place.
namespace vesk::brain
{
struct LlmRequest
{
    juce::String system;              // the system instruction
    juce::Array<juce::var> contents;  // conversation turns: objects with "role" and "parts"
    juce::var tools { juce::Array<juce::var>() }; // array of function declarations
    bool allowTools = true;           // false forbids function calls for this request

    // Optional: asked between attempts, during waits and while a post is in
    // flight; true ends the call early with status `cancelled`.
    std::function<bool()> cancelled;
};

struct FunctionCall
{
    juce::String id;   // may be empty
    juce::String name; // never empty
    juce::var args;    // always an object
};

struct LlmResponse
{
    enum class Status : std::int32_t
    {
        ok = 0,          // an answer with text or function calls
        notSignedIn = 1, // no session, or no id token could be had
        unreachable = 2, // no HTTP answer from the proxy
        serverError = 3, // the proxy answered with HTTP 400 or above
        blocked = 4,     // the model declined or stopped for a safety reason
        empty = 5,       // no candidate, or one without text and function calls
        badReply = 6,    // unreadable reply, or an invalid or nameless function call
        cancelled = 7    // the caller stopped the call before an answer was had
    };

    Status status = Status::ok;
    juce::String message;                   // musician-facing sentence; empty when ok
    juce::String text;                      // the answer's text parts, concatenated
    std::vector<FunctionCall> functionCalls; // in reply order
    juce::var content;                      // the model's turn as received; void on failure
    juce::String finishReason;
    int statusCode = 0;                     // HTTP status of the last proxy answer

    bool isOk() const noexcept { return status == Status::ok; }
};

class LlmBackend
{
public:
    virtual ~LlmBackend() = default;

    // Blocks the calling thread for the whole exchange; never throws.
    virtual LlmResponse generate (const LlmRequest& request) = 0;

    // Whether the model can be reached at all (no network call).
    virtual bool isAvailable() const = 0;

    virtual juce::String modelName() const = 0;
};
} // namespace vesk::brain
