#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The one way the brain's online services make HTTP requests.
namespace vesk::brain::http
{
struct Response
{
    bool ok = false;   // an HTTP answer with a status above 0 came back
    int status = 0;    // 0 when no answer came
    juce::String body; // empty when no answer came
};

// One request; blocks until the answer is read or the time-out ends. Adds only
// "Content-Type" (when there is a body) and "X-Vesk-Token" (when there is a
// token); never follows redirects; never retries; never logs. A URL that breaks
// the service-address rule, or a token or content type that would split a
// header line, is refused without touching the network. `cancelled`, when
// given, is asked every 50 ms and ends the request early (no answer).
Response send (const juce::String& method,
               const juce::String& url,
               const juce::String& body,
               const juce::String& token,
               int timeoutMs,
               const juce::String& contentType,
               const std::function<bool()>& cancelled = {});

// Percent-encodes the UTF-8 bytes of a value for a form body or a query: ASCII
// letters, digits and "_-.~()" stay, every other byte becomes %XX.
juce::String formEncode (const juce::String& value);

// The host names that count as this computer: localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost (const juce::String& host);

// Service addresses must be https://; http:// is accepted only for a loopback
// host. Addresses with user information ("a@b") are refused outright, since
// they make the real host hard to see.
bool isAllowedServiceUrl (const juce::String& url);
} // namespace vesk::brain::http
