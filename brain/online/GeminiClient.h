#pragma once

#include "brain/LlmBackend.h"
#include "brain/online/ProxyCredentials.h"

#include <functional>
#include <utility>

namespace vesk::brain
{
// The model client: turns an LlmRequest into a generateContent body, wraps it
// for the generate proxy, posts it with the musician's id token, retries what
// is passing, and turns the reply into an LlmResponse with a finished sentence
// for every failure.
class GeminiClient final : public LlmBackend
{
public:
    // Waits `ms` milliseconds unless `cancelled` says so first; false when cancelled.
    using Waiter = std::function<bool (int ms, const std::function<bool()>& cancelled)>;

    // `credentials` may be null: then the client is never available. The waiter
    // defaults to sleeping in short slices that watch the cancel question.
    explicit GeminiClient (ProxyCredentials* credentials, Waiter waiter = {});

    LlmResponse generate (const LlmRequest& request) override;
    bool isAvailable() const override;
    juce::String modelName() const override { return model; }

    static juce::String defaultModelName() { return "gemini-flash-latest"; }
    static bool isValidModelName (const juce::String& name);
    static juce::String buildRequestBody (const LlmRequest& request);
    static juce::String withoutHomePath (const juce::String& text, const juce::String& homePath);
    static LlmResponse parseResponse (int status, const juce::String& body);
    static juce::String buildProxyBody (const juce::String& modelName, const juce::String& requestBody);
    static LlmResponse parseProxyResponse (int status, const juce::String& body);

    static constexpr int postTimeoutMs = 120000;
    static constexpr int retryWaitMs = 1500;

private:
    std::pair<int, juce::String> postProxyOnce (const juce::String& idToken, const juce::String& envelope,
                                                const std::function<bool()>& cancelled) const;
    LlmResponse generateThroughProxy (const juce::String& requestBody, const std::function<bool()>& cancelled);

    ProxyCredentials* credentials;
    Waiter waiter;
    juce::String model;
};
} // namespace vesk::brain
