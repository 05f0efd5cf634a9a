/*
 * Makes one blocking HTTP request through juce::WebInputStream, after deciding whether the address
 * and header texts may be used. send checks the URL, token, method and content type, asks the
 * cancel question once, and only then builds the stream, which it shares with a CancelWatch thread
 * until it returns. A refusal, a failure and a cancel all give the same default Response, so a
 * caller cannot tell them apart. An answer sets ok whatever its status above 0 is, so callers must
 * still look at status.
 */
#include "brain/online/Http.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::brain::http
{
namespace
{
// A carriage return or line feed would end the header line, and the rest of the text would be sent
// as a header of its own.
bool splitsHeaderLine (const juce::String& text)
{
    return text.containsChar ('\r') || text.containsChar ('\n') || text.containsChar (0);
}

bool isDecimalOctet (const juce::String& part)
{
    // Three digits at most keep getIntValue far from overflow; "256" gets past this line and fails
    // the range below, and an empty part, as in "127..0.1", fails here.
    if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
        return false;
    return part.getIntValue() <= 255;
}

// Watches a cancel question while a request blocks, and cancels the stream.
class CancelWatch
{
public:
    CancelWatch (juce::WebInputStream& s, const std::function<bool()>& question)
    {
        if (! question)
            return;
        // The thread keeps its own copy of the question but only a reference to the stream, so the
        // watch must end before the stream does.
        watcher = std::thread ([this, &s, question] {
            std::unique_lock<std::mutex> g (lock);
            while (! done)
            {
                if (question())
                {
                    s.cancel();
                    return;
                }
                // Waiting lets go of the lock, so the destructor can set done and wake the thread
                // at once instead of sitting out the 50 ms. The question itself runs with the lock
                // held, so a slow one delays the destructor.
                wake.wait_for (g, std::chrono::milliseconds (50));
            }
        });
    }

    ~CancelWatch()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            done = true;
        }
        wake.notify_all();
        if (watcher.joinable())
            watcher.join();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};
} // namespace

bool isLoopbackHost (const juce::String& hostIn)
{
    const auto host = hostIn.toLowerCase();
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    juce::StringArray parts;
    parts.addTokens (host, ".", "");
    if (parts.size() != 4)
        return false;
    for (const auto& p : parts)
        if (! isDecimalOctet (p))
            return false;
    return parts[0].getIntValue() == 127;
}

bool isAllowedServiceUrl (const juce::String& url)
{
    if (url.isEmpty() || url != url.trim())
        return false;
    for (auto c : url)
        if (c <= 32 || c == 127)
            return false;

    const auto schemeEnd = url.indexOf ("://");
    if (schemeEnd <= 0)
        return false;
    const auto scheme = url.substring (0, schemeEnd).toLowerCase();
    if (scheme != "https" && scheme != "http")
        return false;

    const auto rest = url.substring (schemeEnd + 3);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    // Some URL readers take a backslash for a slash, so they could see another host than the one
    // judged here.
    if (authority.isEmpty() || authority.containsChar ('@') || authority.containsChar ('\\'))
        return false;

    juce::String host, port;
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return false;
        // Colons inside the brackets belong to the address, so the port is looked for only after
        // them: "[::1]:8080" gives host "[::1]" and port "8080".
        host = authority.substring (0, close + 1);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return false;
            port = after.substring (1);
        }
    }
    else
    {
        host = authority.upToFirstOccurrenceOf (":", false, false);
        if (authority.containsChar (':'))
            port = authority.fromFirstOccurrenceOf (":", false, false);
    }

    if (host.isEmpty())
        return false;
    if (authority.containsChar (':') && (port.isEmpty() || ! port.containsOnly ("0123456789")
                                         || port.length() > 5 || port.getIntValue() < 1 || port.getIntValue() > 65535))
        return false;

    return scheme == "https" || isLoopbackHost (host);
}

Response send (const juce::String& method,
               const juce::String& url,
               const juce::String& body,
               const juce::String& token,
               int timeoutMs,
               const juce::String& contentType,
               const std::function<bool()>& cancelled)
{
    if (! isAllowedServiceUrl (url) || splitsHeaderLine (token) || splitsHeaderLine (method)
        || (body.isNotEmpty() && splitsHeaderLine (contentType)))
        return {};
    if (cancelled && cancelled())
        return {};

    // Keeps a query in the address as written; the parsing constructor would take its parameters
    // out.
    auto address = juce::URL::createWithoutParsing (url);
    if (body.isNotEmpty())
        address = address.withPOSTData (body);

    juce::String headers;
    if (body.isNotEmpty())
        headers << "Content-Type: " << contentType << "\r\n";
    if (token.isNotEmpty())
        headers << "X-Vesk-Token: " << token << "\r\n";
    // An empty "Expect:" keeps curl from holding a larger body back for a
    // "100 Continue" that many servers never send; it puts nothing on the wire.
    headers << "Expect:\r\n";

    juce::WebInputStream stream (address, false);
    // With redirects followed, the request could go on to an address that isAllowedServiceUrl has
    // not judged.
    stream.withExtraHeaders (headers)
        .withConnectionTimeout (timeoutMs)
        .withNumRedirectsToFollow (0)
        .withCustomRequestCommand (method);

    // Declared after the stream so that it is destroyed first: its thread is joined while the
    // stream still exists, on every return below.
    CancelWatch watch (stream, cancelled);

    if (! stream.connect (nullptr) || stream.isError())
        return {};
    const int status = stream.getStatusCode();
    if (status <= 0)
        return {};

    juce::MemoryOutputStream out;
    out.writeFromInputStream (stream, -1);
    // A cancel during the read can look like a plain end of data, so the question is asked again
    // before a cut-short body could pass for a whole one.
    if (stream.isError() || (cancelled && cancelled()))
        return {};

    Response r;
    r.ok = true;
    r.status = status;
    r.body = out.toUTF8();
    return r;
}

juce::String formEncode (const juce::String& value)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    // Unsigned bytes keep the shifts below within the 16 hex digits: "é" is the bytes C3 and A9
    // and becomes "%C3%A9". A space becomes "%20", not "+".
    const auto* p = reinterpret_cast<const unsigned char*> (value.toRawUTF8());
    for (; *p != 0; ++p)
    {
        const auto c = *p;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                          || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')';
        if (keep)
            out << static_cast<char> (c);
        else
            out << '%' << hex[c >> 4] << hex[c & 15];
    }
    return out;
}
} // namespace vesk::brain::http
