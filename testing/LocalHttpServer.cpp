/*
 * Accepts local connections on one thread and gives each its own worker, which reads a request,
 * records it, picks an answer and writes it back. The answer comes from the handler when one is
 * set, otherwise from the path's script. One mutex guards the scripts, handler, recorded requests
 * and worker list, and is released while a handler runs or a worker waits on its socket. The
 * stopping flag is polled in the accept, read and delay loops, which is how stop ends threads that
 * would otherwise still be waiting.
 */
#include "testing/LocalHttpServer.h"

#include <chrono>

namespace vesk::testing
{
namespace
{
constexpr int requestReadLimitMs = 5000;
constexpr int heldConnectionLimitMs = 60000;
constexpr int maxHeaderBytes = 65536;

juce::String reasonPhrase (int status)
{
    switch (status)
    {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool writeAll (juce::StreamingSocket& socket, const juce::MemoryBlock& bytes)
{
    auto* p = static_cast<const char*> (bytes.getData());
    int left = static_cast<int> (bytes.getSize());
    while (left > 0)
    {
        const int n = socket.write (p, left);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Sleeps in 5 ms steps so that stop, which joins the workers, needn't wait out a long delay.
void sleepUnless (const std::atomic<bool>& stopping, int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (! stopping && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (5);
}
} // namespace

juce::String LocalHttpServer::Request::header (const juce::String& name) const
{
    for (const auto& line : headerLines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

bool LocalHttpServer::Request::hasHeader (const juce::String& name) const
{
    for (const auto& line : headerLines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return true;
    return false;
}

juce::String LocalHttpServer::Request::query (const juce::String& name) const
{
    // The target holds only path and query, so a host is put in front to let juce::URL parse it.
    const juce::URL parsed ("http://127.0.0.1" + target);
    const auto& names = parsed.getParameterNames();
    const auto index = names.indexOf (name);
    return index >= 0 ? parsed.getParameterValues()[index] : juce::String();
}

LocalHttpServer::Answer LocalHttpServer::Answer::json (int status, const juce::String& body)
{
    Answer a;
    a.status = status;
    a.body = body;
    return a;
}

LocalHttpServer::Answer LocalHttpServer::Answer::text (int status, const juce::String& body)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.contentType = "text/plain; charset=utf-8";
    return a;
}

LocalHttpServer::LocalHttpServer() = default;

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

bool LocalHttpServer::start()
{
    if (! listener.createListener (0, "127.0.0.1"))
        return false;
    boundPort = listener.getBoundPort();
    // Cleared before the thread starts, since a flag left set by an earlier stop would end
    // acceptLoop at once.
    stopping = false;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return boundPort > 0;
}

void LocalHttpServer::stop()
{
    stopping = true;
    // The accept thread goes first: once it has ended no worker can be added, so the swap below
    // takes them all.
    if (acceptThread.joinable())
        acceptThread.join();
    listener.close();

    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> g (lock);
        toJoin.swap (workers);
    }
    // Joined without the lock, because a worker still needs it to record its request or look up an
    // answer and would otherwise deadlock with this loop.
    for (auto& t : toJoin)
        if (t.joinable())
            t.join();
}

juce::String LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (boundPort);
}

void LocalHttpServer::script (const juce::String& path, std::vector<Answer> answers)
{
    std::lock_guard<std::mutex> g (lock);
    auto& queue = scripts[path];
    // A new script replaces what was left of the old one; an empty list makes the path answer 404.
    queue.clear();
    for (auto& a : answers)
        queue.push_back (std::move (a));
}

void LocalHttpServer::setHandler (Handler h)
{
    std::lock_guard<std::mutex> g (lock);
    handler = std::move (h);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    std::lock_guard<std::mutex> g (lock);
    return recorded;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requestsTo (const juce::String& path) const
{
    std::vector<Request> out;
    std::lock_guard<std::mutex> g (lock);
    for (const auto& r : recorded)
        if (r.path == path)
            out.push_back (r);
    return out;
}

int LocalHttpServer::count (const juce::String& path) const
{
    return static_cast<int> (requestsTo (path).size());
}

bool LocalHttpServer::waitForRequests (int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g (lock);
    return arrived.wait_for (g, std::chrono::milliseconds (timeoutMs),
                             [&] { return static_cast<int> (recorded.size()) >= n; });
}

void LocalHttpServer::acceptLoop()
{
    while (! stopping)
    {
        // Waits at most 50 ms at a time so the loop sees the stopping flag; a negative result is a
        // socket error and ends the loop.
        const int ready = listener.waitUntilReady (true, 50);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        std::unique_ptr<juce::StreamingSocket> socket (listener.waitForNextConnection());
        if (socket == nullptr)
            continue;
        std::lock_guard<std::mutex> g (lock);
        workers.emplace_back ([this, s = socket.release()] { serve (std::unique_ptr<juce::StreamingSocket> (s)); });
    }
}

LocalHttpServer::Answer LocalHttpServer::answerFor (const Request& request)
{
    // The handler is copied under the lock and called outside it, so it may itself call script or
    // requests, which take the same non-recursive mutex.
    Handler h;
    {
        std::lock_guard<std::mutex> g (lock);
        h = handler;
    }
    if (h)
        return h (request);

    std::lock_guard<std::mutex> g (lock);
    auto it = scripts.find (request.path);
    if (it == scripts.end() || it->second.empty())
        return Answer::text (404, "no script for " + request.path);
    // The last answer stays in the queue: with 500 then 200 scripted, the first request gets 500
    // and every later one 200.
    auto answer = it->second.front();
    if (it->second.size() > 1)
        it->second.pop_front();
    return answer;
}

void LocalHttpServer::serve (std::unique_ptr<juce::StreamingSocket> socket)
{
    // One clock covers head and body together: a head that took 3000 ms leaves 2000 ms for the
    // body.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto timeLeft = [&] { return requestReadLimitMs - (juce::Time::getMillisecondCounterHiRes() - started); };

    juce::MemoryBlock raw;
    char buffer[4096];
    int headerEnd = -1;

    auto readSome = [&]() -> bool {
        while (! stopping && timeLeft() > 0)
        {
            const int ready = socket->waitUntilReady (true, 20);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const int n = socket->read (buffer, sizeof (buffer), false);
            if (n <= 0)
                return false;
            raw.append (buffer, static_cast<size_t> (n));
            return true;
        }
        return false;
    };

    // All bytes so far are searched after each read, so a blank line split between two reads is
    // still found. Without one the connection closes with nothing recorded or answered.
    while (headerEnd < 0 && raw.getSize() < static_cast<size_t> (maxHeaderBytes))
    {
        if (! readSome())
            break;
        const juce::String soFar (static_cast<const char*> (raw.getData()), raw.getSize());
        headerEnd = soFar.indexOf ("\r\n\r\n");
    }
    if (headerEnd < 0)
        return;

    Request request;
    const juce::String head (static_cast<const char*> (raw.getData()), static_cast<size_t> (headerEnd));
    auto lines = juce::StringArray::fromTokens (head, "\r\n", "");
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return;
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.path = request.target.upToFirstOccurrenceOf ("?", false, false);
    for (int i = 1; i < lines.size(); ++i)
        request.headerLines.push_back (lines[i]);

    // Skips the four bytes of the blank line. A headerEnd of 100 puts the body at 104, and a
    // Content-Length of 20 then reads until raw holds 124 bytes, counting any that came with the
    // head.
    const auto bodyStart = static_cast<size_t> (headerEnd + 4);
    const auto length = request.header ("Content-Length").getLargeIntValue();
    if (length > 0)
    {
        // Such a client may hold its body back until told to go on; if body bytes are already
        // here, the interim reply isn't needed.
        if (request.header ("Expect").equalsIgnoreCase ("100-continue") && raw.getSize() <= bodyStart)
        {
            juce::MemoryBlock cont;
            cont.append ("HTTP/1.1 100 Continue\r\n\r\n", 25);
            writeAll (*socket, cont);
        }
        // A body cut short by a time-out or a closed connection is still recorded, with what
        // arrived.
        while (raw.getSize() < bodyStart + static_cast<size_t> (length))
            if (! readSome())
                break;
    }
    if (raw.getSize() > bodyStart)
        request.body = juce::String::fromUTF8 (static_cast<const char*> (raw.getData()) + bodyStart,
                                               static_cast<int> (raw.getSize() - bodyStart));

    {
        // Recorded before the answer is chosen, so a test that has its reply finds the request in
        // the list, and held or dropped requests are listed too.
        std::lock_guard<std::mutex> g (lock);
        recorded.push_back (request);
    }
    arrived.notify_all();

    const auto answer = answerFor (request);
    // noAnswer wins over delayMs and dropConnection; the latter two combine, dropping after the
    // delay.
    if (answer.noAnswer)
    {
        sleepUnless (stopping, heldConnectionLimitMs);
        return;
    }
    if (answer.delayMs > 0)
        sleepUnless (stopping, answer.delayMs);
    if (answer.dropConnection || stopping)
        return;

    juce::String text;
    text << "HTTP/1.1 " << answer.status << " " << reasonPhrase (answer.status) << "\r\n";
    // A 204 has no body, so its body and content headers are left out even if the answer sets
    // them.
    if (answer.status != 204)
    {
        text << "Content-Type: " << answer.contentType << "\r\n";
        // Counted in UTF-8 bytes, as sent, not characters: an é is one character but two bytes.
        text << "Content-Length: " << static_cast<int> (answer.body.getNumBytesAsUTF8()) << "\r\n";
    }
    for (const auto& line : answer.extraHeaders)
        text << line << "\r\n";
    text << "Connection: close\r\n\r\n";
    if (answer.status != 204)
        text << answer.body;

    juce::MemoryBlock out;
    out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    writeAll (*socket, out);
}
} // namespace vesk::testing
