#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::testing
{
// A small HTTP/1.1 server on 127.0.0.1 at a port the system chooses, standing in
// for the outside services in tests. Answers are scripted per path; every request
// is recorded. Each connection gets one answer and is closed. Every wait is
// bounded, so a test that goes wrong fails instead of hanging.
class LocalHttpServer
{
public:
    struct Request
    {
        juce::String method;                  // "GET", "POST", ...
        juce::String target;                  // as sent: path and query
        juce::String path;                    // target up to "?"
        std::vector<juce::String> headerLines; // raw "Name: value" lines, in order
        juce::String body;

        // The value of the first header with this name (case-insensitive), and
        // whether one was sent at all.
        juce::String header (const juce::String& name) const;
        bool hasHeader (const juce::String& name) const;
        // The unescaped value of the first query parameter with this name.
        juce::String query (const juce::String& name) const;
    };

    struct Answer
    {
        int status = 200;
        juce::String body;
        juce::String contentType { "application/json" };
        std::vector<juce::String> extraHeaders; // raw "Name: value" lines
        int delayMs = 0;        // wait this long before answering
        bool noAnswer = false;  // keep the connection open and never answer (until stop)
        bool dropConnection = false; // close without a byte of answer

        static Answer json (int status, const juce::String& body);
        static Answer text (int status, const juce::String& body);
    };

    using Handler = std::function<Answer (const Request&)>;

    LocalHttpServer();
    ~LocalHttpServer();

    LocalHttpServer (const LocalHttpServer&) = delete;
    LocalHttpServer& operator= (const LocalHttpServer&) = delete;

    // Listens on 127.0.0.1 at an ephemeral port; false when that fails.
    bool start();
    void stop();

    int port() const noexcept { return boundPort; }
    // "http://127.0.0.1:<port>"
    juce::String baseUrl() const;
    juce::String url (const juce::String& pathAndQuery) const { return baseUrl() + pathAndQuery; }

    // Queues answers for a path (without query). They are given in order; the
    // last one keeps being given. A path without answers gets 404.
    void script (const juce::String& path, std::vector<Answer> answers);
    void script (const juce::String& path, Answer answer) { script (path, std::vector<Answer> { std::move (answer) }); }

    // Answers every request itself instead of the scripts (when set).
    void setHandler (Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo (const juce::String& path) const;
    int count (const juce::String& path) const;

    // Waits until at least `n` requests have arrived in all; false on time-out.
    bool waitForRequests (int n, int timeoutMs) const;

private:
    void acceptLoop();
    void serve (std::unique_ptr<juce::StreamingSocket> socket);
    Answer answerFor (const Request& request);

    juce::StreamingSocket listener;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptThread;

    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::map<juce::String, std::deque<Answer>> scripts;
    Handler handler;
    std::vector<Request> recorded;
    std::vector<std::thread> workers;
};
} // namespace vesk::testing
