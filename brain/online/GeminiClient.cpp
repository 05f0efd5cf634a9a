/*
 * Turns an LlmRequest into Gemini's JSON, posts it through the account's proxy and turns the
 * answer, or the failure, into an LlmResponse with a sentence for the musician. generate() builds
 * the body and checks for a session, then generateThroughProxy() wraps it in an envelope and
 * loops: post, log, parse, and decide whether to renew the token, wait or give up. Parsing is kept
 * in functions without side effects on the client, so the loop alone holds the retry state.
 * Cancellation is checked around each post and during the waits.
 */
#include "brain/online/GeminiClient.h"

#include "brain/base/Json.h"
#include "brain/base/JsonFinite.h"
#include "brain/online/Http.h"
#include "protocol/Json.h"

#include <cmath>
#include <cstdlib>

namespace vesk::brain
{
namespace
{
using Status = LlmResponse::Status;

const char* const signInSentence = "Sign in to VeskEQ in Setup to use the Sound Engineer.";
const char* const stoppedSentence = "The request was stopped before the Sound Engineer answered.";

LlmResponse failure (Status status, const juce::String& message, int statusCode)
{
    LlmResponse r;
    r.status = status;
    r.message = message;
    r.statusCode = statusCode;
    return r;
}

bool finishReasonMeansBlocked (const juce::String& reason)
{
    static const juce::StringArray blocked { "SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY" };
    return blocked.contains (reason);
}

// Returns true when the full time has passed and false when cancelled. Sleeping in slices of at
// most 50 ms bounds how long a cancellation goes unnoticed, and with ms at 0 the cancellation is
// still checked once.
bool sleepWatching (int ms, const std::function<bool()>& cancelled)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    for (;;)
    {
        if (cancelled && cancelled())
            return false;
        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return true;
        juce::Thread::sleep (static_cast<int> (juce::jmin (50.0, left)));
    }
}

// Takes the server's retryAfter in seconds, as a number or a numeric string, and returns
// milliseconds held between 500 and 30000. "1.5" gives 1500, 0.2 gives 500, 45 gives 30000, and a
// missing member gives the default 2000.
int slowDownWaitMs (const juce::var& error)
{
    double seconds = 2.0;
    const auto member = error["retryAfter"];
    if (member.isString())
        seconds = member.toString().trim().getDoubleValue();
    else if (member.isInt() || member.isInt64() || member.isDouble())
        seconds = static_cast<double> (member);
    // Must come before the range checks: NaN fails both comparisons and would reach lround, whose
    // result is then unspecified.
    if (! std::isfinite (seconds))
        seconds = 2.0;
    if (seconds < 0.5)
        return 500;
    if (seconds > 30.0)
        return 30000;
    return static_cast<int> (std::lround (seconds * 1000.0));
}
} // namespace

GeminiClient::GeminiClient (ProxyCredentials* c, Waiter w)
    : credentials (c), waiter (std::move (w)), model (defaultModelName())
{
    // A caller may pass its own waiter to replace real sleeping. It must return false when
    // cancelled, since the request loop reads false that way.
    if (! waiter)
        waiter = sleepWatching;

    const auto* raw = std::getenv ("VESK_GEMINI_MODEL");
    const auto chosen = raw == nullptr ? juce::String() : juce::String::fromUTF8 (raw).trim();
    if (chosen.isEmpty())
        return;
    if (isValidModelName (chosen))
        model = chosen;
    else
        juce::Logger::writeToLog ("Ignoring VESK_GEMINI_MODEL: not a valid model name");
}

bool GeminiClient::isValidModelName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 100
           && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_");
}

bool GeminiClient::isAvailable() const
{
    // Null credentials are allowed and simply mean the client is unavailable.
    return credentials != nullptr && credentials->hasSession();
}

juce::String GeminiClient::buildRequestBody (const LlmRequest& request)
{
    juce::StringArray paths;
    // JSON has no NaN or infinity, so such numbers become null here and their paths are collected
    // for the log.
    const auto contents = json::withFiniteNumbers (juce::var (request.contents), paths, "$");
    if (! paths.isEmpty())
        juce::Logger::writeToLog ("Gemini request: replaced " + juce::String (paths.size())
                                  + " non-finite number(s) with null, first at "
                                  + paths.joinIntoString (", ").substring (0, 300));

    // "No tools" is an empty declaration list, never null.
    const auto declarations = request.tools.isArray() ? request.tools : juce::var (juce::Array<juce::var>());

    auto body = json::object ({
        { "systemInstruction", json::object ({ { "parts", json::array ({ json::object ({ { "text", request.system } }) }) } }) },
        { "contents", contents },
        { "tools", json::array ({ json::object ({ { "functionDeclarations", declarations } }) }) },
        { "generationConfig", json::object ({ { "temperature", 0.2 } }) },
    });
    // The declarations stay in the body even when tools are not allowed; mode NONE is what tells
    // the model not to call them.
    if (! request.allowTools)
        body.getDynamicObject()->setProperty ("toolConfig", json::object ({ { "functionCallingConfig", json::object ({ { "mode", "NONE" } }) } }));

    const auto text = juce::String::fromUTF8 (wire::toJson (body, true).c_str());
    // Runs on the finished text, so a home path is caught wherever it sits in the body, including
    // inside tool results and the system text.
    return withoutHomePath (text, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
}

juce::String GeminiClient::withoutHomePath (const juce::String& text, const juce::String& home)
{
    // An empty home or "/" would match slashes all over the text and corrupt it.
    if (home.length() <= 1)
        return text;
    // The home path must be followed by a slash or a closing quote. With home "/home/me",
    // "/home/me/a.wav" becomes "~/a.wav" while "/home/memo/a.wav" stays as it is. The second pass
    // handles text whose slashes were written as "\/".
    auto out = text.replace (home + "/", "~/").replace (home + "\"", "~\"");
    const auto escaped = home.replace ("/", "\\/");
    return out.replace (escaped + "\\/", "~\\/");
}

juce::String GeminiClient::buildProxyBody (const juce::String& modelName, const juce::String& requestBody)
{
    // requestBody is spliced in as it stands, so it must already be valid JSON; only the model
    // name is quoted and escaped here.
    return "{\"model\":" + juce::JSON::toString (juce::var (modelName)) + ",\"request\":" + requestBody + "}";
}

LlmResponse GeminiClient::parseResponse (int status, const juce::String& body)
{
    juce::var parsed;
    if (juce::JSON::parse (body, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return failure (Status::badReply, "Gemini sent a reply that could not be read.", status);

    // Checked before the candidates, because a blocked prompt comes back without any and would
    // otherwise be reported as an empty answer.
    const auto blockReason = parsed["promptFeedback"]["blockReason"].toString();
    if (blockReason.isNotEmpty())
        return failure (Status::blocked, "Gemini declined this request (" + blockReason + "). Try rephrasing it.", status);

    const auto* candidates = parsed["candidates"].getArray();
    if (candidates == nullptr || candidates->isEmpty())
        return failure (Status::empty, "Gemini returned no answer.", status);

    const auto candidate = candidates->getReference (0);
    const auto finishReason = candidate["finishReason"].toString();
    if (finishReason == "MALFORMED_FUNCTION_CALL" || finishReason == "UNEXPECTED_TOOL_CALL")
        return failure (Status::badReply, "Gemini produced an invalid tool call. Try again.", status);

    auto content = candidate["content"];
    const auto* parts = content["parts"].getArray();
    if (parts == nullptr || parts->isEmpty())
    {
        // The finish reason decides between blocked and empty only when there are no parts. A
        // reply that has parts is read even if it ended early, and finishReason is passed on to
        // the caller.
        if (finishReasonMeansBlocked (finishReason))
            return failure (Status::blocked, "Gemini stopped before answering (" + finishReason + "). Try rephrasing the request.", status);
        return failure (Status::empty, "Gemini returned an empty answer.", status);
    }

    LlmResponse r;
    for (const auto& part : *parts)
    {
        const auto call = part["functionCall"];
        if (call.getDynamicObject() != nullptr)
        {
            FunctionCall fc;
            fc.id = call["id"].toString();
            fc.name = call["name"].toString();
            const auto args = call["args"];
            // Missing or non-object arguments become an empty object, so code running the call can
            // look up members without a null check.
            fc.args = args.getDynamicObject() != nullptr ? args : juce::var (new juce::DynamicObject());
            // One nameless call rejects the whole reply, including calls already collected from
            // earlier parts.
            if (fc.name.isEmpty())
                return failure (Status::badReply, "Gemini produced a tool call with no name.", status);
            r.functionCalls.push_back (std::move (fc));
            continue;
        }
        const auto thought = part["thought"];
        // Thought parts are kept out of the visible text but remain in content, which is returned
        // whole.
        const bool isThought = thought.isBool() && static_cast<bool> (thought);
        if (part["text"].isString() && ! isThought)
            r.text += part["text"].toString();
    }

    if (r.functionCalls.empty() && r.text.trim().isEmpty())
        return failure (Status::empty, "Gemini returned an empty answer.", status);

    // content shares its object with the parsed reply, so the role is added in place. Gemini
    // expects a role on each turn of a conversation that is sent back to it.
    if (auto* object = content.getDynamicObject(); object != nullptr && ! object->hasProperty ("role"))
        object->setProperty ("role", "model");
    r.status = Status::ok;
    r.content = content;
    r.finishReason = finishReason;
    r.statusCode = status;
    return r;
}

// Below 400 the body is Gemini's own reply; from 400 up it is the proxy's error. An unreadable
// error body gives an empty code, and the sentence then follows from the status alone. The order
// matters: ai_paused is tested before 502, so a pause is not reported as an outage.
LlmResponse GeminiClient::parseProxyResponse (int status, const juce::String& body)
{
    if (status < 400)
        return parseResponse (status, body);

    const auto code = juce::JSON::parse (body)["error"]["code"].toString();
    juce::String message;
    if (status == 401)
        message = "Your VeskEQ sign-in has expired. Sign in again in Setup, then try again.";
    else if (status == 429)
        message = "The Sound Engineer is busy with your other requests. Try again in a moment.";
    else if (status == 413)
        message = "That request carries too much for the Sound Engineer to read at once. Try asking about fewer tracks.";
    else if (code == "ai_paused")
        message = "The Sound Engineer is paused for maintenance. Try again shortly.";
    else if (status == 502 || code == "ai_unavailable")
        message = "The Sound Engineer's AI service isn't answering right now. Try again in a minute.";
    else if (status == 400 && code == "bad_model")
        message = "This version of VeskEQ asked for an AI model the server no longer offers. Update VeskEQ.";
    else
        message = "VeskEQ's server had a problem (HTTP " + juce::String (status) + "). Try again in a minute.";
    return failure (Status::serverError, message, status);
}

std::pair<int, juce::String> GeminiClient::postProxyOnce (const juce::String& idToken, const juce::String& envelope,
                                                          const std::function<bool()>& cancelled) const
{
    const auto response = http::send ("POST", credentials->generateUrl(), envelope, idToken, postTimeoutMs,
                                      "application/json", cancelled);
    // Status 0 stands for "no HTTP answer" and is what the request loop reports as unreachable.
    if (! response.ok)
        return { 0, {} };
    return { response.status, response.body };
}

LlmResponse GeminiClient::generateThroughProxy (const juce::String& requestBody, const std::function<bool()>& cancelled)
{
    auto token = credentials->idToken (false);
    // An empty token has two causes: with a session still there the token could not be fetched,
    // without one the musician has to sign in.
    if (token.isEmpty())
        return failure (Status::notSignedIn,
                        credentials->hasSession()
                            ? "Could not reach VeskEQ's server to check your sign-in. Check your internet connection."
                            : signInSentence,
                        0);

    juce::StringArray tokensUsed { token };
    // The three kinds of retry are counted apart: one token renewal, three slow-downs and two
    // repeats after an outage. Together they allow at most 1 + 1 + 3 + 2 = 7 posts.
    int attempt = 1;
    bool refreshed = false;
    int slowDowns = 0;
    const auto envelope = buildProxyBody (model, requestBody);
    auto isCancelled = [&] { return cancelled && cancelled(); };

    LlmResponse result;
    for (;;)
    {
        if (isCancelled())
        {
            result = failure (Status::cancelled, stoppedSentence, result.statusCode);
            break;
        }

        const auto started = juce::Time::getMillisecondCounter();
        const auto [status, body] = postProxyOnce (token, envelope, cancelled);
        const auto elapsed = juce::Time::getMillisecondCounter() - started;
        // Checked again after the post, so a cancelled request reports cancelled even if an answer
        // arrived meanwhile, and a post aborted by the cancellation is not taken for an outage.
        if (isCancelled())
        {
            result = failure (Status::cancelled, stoppedSentence, status);
            break;
        }

        const auto error = juce::JSON::parse (body)["error"];
        const auto code = status >= 400 ? error["code"].toString() : juce::String();
        auto outcome = status == 200 ? juce::String ("ok") : "HTTP " + juce::String (status);
        if (code.isNotEmpty())
            outcome << " " << code;
        juce::Logger::writeToLog ("Gemini " + model + " via VeskEQ: " + outcome + " in " + juce::String (elapsed) + " ms");

        result = status == 0
                     ? failure (Status::unreachable,
                                "Could not reach VeskEQ's server (offline, or no answer within "
                                    + juce::String (postTimeoutMs / 1000) + " s).",
                                0)
                     : parseProxyResponse (status, body);

        // A 401 may just mean that the held token ran out, so a new one is forced once. If none
        // comes, or the new one is refused too, the expired sign-in sentence already in result
        // stands.
        if (status == 401 && ! refreshed)
        {
            token = credentials->idToken (true);
            if (token.isEmpty())
                break;
            tokensUsed.add (token);
            refreshed = true;
            continue;
        }
        // Comes before the outage rule, so a slow-down waits as long as the server asked and does
        // not use up an attempt.
        if (code == "slow_down" && slowDowns < 3)
        {
            ++slowDowns;
            if (! waiter (slowDownWaitMs (error), cancelled))
            {
                result = failure (Status::cancelled, stoppedSentence, status);
                break;
            }
            continue;
        }
        // A pause is left out because trying again within moments would not end it.
        if (result.status == Status::unreachable || (status >= 500 && code != "ai_paused"))
        {
            if (attempt == 3)
                break;
            if (! waiter (retryWaitMs, cancelled))
            {
                result = failure (Status::cancelled, stoppedSentence, status);
                break;
            }
            ++attempt;
            continue;
        }
        break;
    }

    // No token ever reaches a sentence for the musician.
    for (const auto& t : tokensUsed)
        if (t.isNotEmpty())
            result.message = result.message.replace (t, "[redacted]");
    return result;
}

LlmResponse GeminiClient::generate (const LlmRequest& request)
{
    const auto body = buildRequestBody (request);
    // generateThroughProxy() uses credentials without a null check, so this test has to come
    // first.
    if (credentials == nullptr || ! credentials->hasSession())
        return failure (Status::notSignedIn, signInSentence, 0);
    return generateThroughProxy (body, request.cancelled);
}
} // namespace vesk::brain
