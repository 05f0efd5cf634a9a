// The engineer's own cost per model step, with a model that answers at once, and
// how many bytes one whole 30-step request sends to the model.

#include "brain/Connection.h"
#include "brain/LlmBackend.h"
#include "brain/Session.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/online/GeminiClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vesk::brain;

namespace
{
// Reports every value it is sent straight back, as a plug-in does.
class EchoPlugin : public Connection
{
public:
    EchoPlugin (Session& s, juce::String instanceId) : session (s), id (std::move (instanceId)) {}
    bool send (const juce::var& message) override
    {
        // A set_params is answered through updateParams inside send, so the session has the
        // reported values before send returns.
        const auto type = message["type"].toString();
        if (type == "set_params")
            session.updateParams (id, message["params"]);
        else if (type == "prompt_status" && message["state"].toString() != "thinking")
        {
            // Any state other than "thinking" counts as the end of a request. The bench thread may
            // already be waiting on this count, so it changes only under the lock.
            std::lock_guard guard (lock);
            ++finished;
            done.notify_all();
        }
        return true;
    }

    // The count n is the total since the plug-in was built, not the number still to come. There is
    // no time limit: it returns only when the nth final status is in.
    void waitForRequests (int n)
    {
        std::unique_lock guard (lock);
        // The predicate covers a status that arrives before the wait begins, when the notification
        // has already gone by, and spurious wake-ups as well.
        done.wait (guard, [&] { return finished >= n; });
    }

private:
    Session& session;
    juce::String id;
    std::mutex lock;
    std::condition_variable done;
    int finished = 0;
};

// The brain's log is a file in the real program; here it goes nowhere.
class QuietLog : public juce::Logger
{
public:
    QuietLog() { juce::Logger::setCurrentLogger (this); }
    // JUCE keeps only a bare pointer to the current logger, so it is cleared before this object
    // goes away.
    ~QuietLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String&) override {}
};

// Stands for a desk with no control surface: queries come back empty and commands return false, so
// no step spends time on a mixer.
class NoMixer : public LogicMixer
{
public:
    bool isConnected() const override { return false; }
    juce::String surfaceProblem() const override { return {}; }
    std::vector<MackieStrip> getStrips() const override { return {}; }
    std::optional<MackieStrip> findTrack (const juce::String&) override { return std::nullopt; }
    void noteTrackIndex (const juce::String&, int) override {}
    void noteTrackInList (const juce::String&, int, const std::vector<std::string>&) override {}
    void forgetTrackIndexes() override {}
    bool setFaderDb (const juce::String&, float) override { return false; }
    bool setPan (const juce::String&, float) override { return false; }
    bool setMute (const juce::String&, bool) override { return false; }
    std::optional<bool> isPlaying() const override { return std::nullopt; }
    bool play() override { return false; }
    bool stopPlayback() override { return false; }
    bool returnToZero() override { return false; }
};

// Calls a tool on every step; the first call is a job, so the request runs 30 steps.
class BusyModel : public LlmBackend
{
public:
    explicit BusyModel (juce::String toolToCall, bool measureBytes) : tool (std::move (toolToCall)), measure (measureBytes) {}

    LlmResponse generate (const LlmRequest& request) override
    {
        // The body is built only to take its length. That work would distort a timing, so the step
        // benchmarks leave measure off.
        if (measure)
            bytes += static_cast<std::int64_t> (GeminiClient::buildRequestBody (request).getNumBytesAsUTF8());
        ++steps;
        LlmResponse r;
        FunctionCall call;
        // Contents with a single entry mark the opening call of a request, which gets
        // capture_song. Once the conversation has grown, the reply names the chosen tool instead.
        call.name = request.contents.size() == 1 ? juce::String ("capture_song") : tool;
        // The opening capture_song call gets these same arguments, even when they were written for
        // another tool.
        call.args = juce::JSON::parse (args);
        r.functionCalls.push_back (call);
        // The same call again in the form of a model turn. Its name and arguments must match
        // functionCalls, so both are made from the same two strings.
        r.content = juce::JSON::parse ("{\"role\": \"model\", \"parts\": [{\"functionCall\": {\"name\": \"" + call.name
                                       + "\", \"args\": " + args + "}}]}");
        return r;
    }
    bool isAvailable() const override { return true; }
    juce::String modelName() const override { return "bench"; }

    juce::String tool;
    // JSON text, not a parsed value: generate parses it once and also splices it into the content
    // as it stands, so it must be valid JSON. Set it before the first prompt.
    juce::String args = "{}";
    bool measure;
    // Both totals are atomic, so the bench thread can read what generate counted on another
    // thread. They run on over all iterations and are never reset.
    std::atomic<std::int64_t> bytes { 0 };
    std::atomic<int> steps { 0 };
};

// Member order matters. The quiet logger comes first, so it is in place before the rest is built
// and is removed last; the tools come after the session, mixer and logic they are built from, and
// so are destroyed before them.
struct Rig
{
    QuietLog quiet;
    // createTempFile only picks an unused name; the constructor turns it into a folder.
    juce::File support = juce::File::createTempFile ("vesk-bench");
    Session session;
    NoMixer mixer;
    FakeLogicSession logic;
    std::unique_ptr<EngineerTools> tools;
    UndoStack undo;
    std::vector<std::shared_ptr<EchoPlugin>> plugins;

    Rig()
    {
        support.createDirectory();
        JobTiming timing;
        timing.paramConfirmMs = 500;
        // Built here and not as a plain member, because the timing must be filled in and the
        // support folder must exist first.
        tools = std::make_unique<EngineerTools> (session, mixer, logic, support, timing);
        // Eight instances with a realistic parameter list and metrics.
        for (int i = 0; i < 8; ++i)
        {
            const auto id = "i" + juce::String (i);
            // One choice parameter and p0 to p61 make 63 specs for each instance.
            juce::String specs = "[{\"id\": \"mode\", \"name\": \"Mode\", \"choices\": [\"Vocal\", \"Track\", \"Master\"]}";
            for (int p = 0; p < 62; ++p)
                specs << ", {\"id\": \"p" << p << "\", \"name\": \"Parameter " << p << "\", \"unit\": \"dB\", \"min\": -24, \"max\": 24, \"default\": 0}";
            specs << "]";
            // The session gets the plug-in as a Connection; the rig keeps the typed pointer so
            // that prompt can call waitForRequests on it.
            auto plugin = std::make_shared<EchoPlugin> (session, id);
            plugins.push_back (plugin);
            // i % 3 spreads the modes: instances 0, 3 and 6 get 0, instances 1, 4 and 7 get 1, and
            // 2 and 5 get 2. Of the numbered parameters only p1 is given a value.
            session.registerInstance (juce::JSON::parse ("{\"type\": \"hello\", \"kind\": \"veskeq\", \"instanceId\": \"" + id
                                                         + "\", \"trackName\": \"Track " + juce::String (i) + "\", \"host\": \"logic\", \"paramSpec\": "
                                                         + specs + ", \"params\": {\"mode\": " + juce::String (i % 3) + ", \"p1\": 3}}"),
                                      plugin);
            // 31 bands falling by 1 from -30 to -60.
            juce::String spectrum = "[";
            for (int b = 0; b < 31; ++b)
                spectrum << (b > 0 ? ", " : "") << juce::String (-30 - b);
            spectrum << "]";
            session.updateMetrics (id, juce::JSON::parse ("{\"lufsS\": -18.5, \"rmsDb\": -20.1, \"peakDb\": -3.2, \"spectrum\": " + spectrum + "}"));
        }
    }

    ~Rig() { support.deleteRecursively(); }

    // Runs one whole request and waits for its final status.
    void prompt (EngineerAgent& agent)
    {
        // The prompt goes out in the name of i0, so its status is awaited on plugins.front(), the
        // plug-in registered under that id.
        agent.handlePrompt ("i0", "r", "finish the song");
        // The plug-in's count is never reset, so the target grows too: the first prompt waits for
        // 1, the second for 2.
        plugins.front()->waitForRequests (++requests);
        // The final status can arrive while the agent is still finishing its work; waiting for
        // idle keeps that tail out of the next prompt.
        agent.waitForIdle (60000);
    }

    int requests = 0;
};

void stepOverhead (benchmark::State& state, const char* tool, const char* args)
{
    Rig rig;
    BusyModel model (tool, false);
    model.args = args;
    // Declared after the rig and the model it refers to, so it is destroyed before them.
    EngineerAgent agent (rig.session, model, *rig.tools, rig.undo);
    // Zero delays keep deliberate pauses out of the measured time.
    agent.setDelays (0, 0, 0);
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Timed by hand as well, because the per-step counter needs the total time in the function
        // itself.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        rig.prompt (agent);
        seconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }
    state.SetItemsProcessed (model.steps.load());
    // Time over all iterations divided by all steps: 30 steps in 0.006 s give 0.006 * 1e6 / 30 =
    // 200 us. The max avoids a division by zero when no step ran.
    state.counters["usPerStep"] = seconds * 1.0e6 / std::max (1, model.steps.load());
}
} // namespace

// Each iteration is one 30-step request; usPerStep is the loop's own cost per step.
static void BM_EngineerStepReadingTheSession (benchmark::State& state)
{
    stepOverhead (state, "get_session", "{}");
}
BENCHMARK (BM_EngineerStepReadingTheSession)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_EngineerStepSettingParameters (benchmark::State& state)
{
    // Both values lie inside the -24 to 24 range of the specs, and i0 is an instance the rig
    // registers, whose plug-in echoes the write.
    stepOverhead (state, "set_plugin_params", R"({"instance": "i0", "params": {"p1": 4, "p2": -2}, "reason": "bench"})");
}
BENCHMARK (BM_EngineerStepSettingParameters)->Unit (benchmark::kMillisecond)->UseRealTime();

// The bytes of every model request body of one 30-step request, summed.
static void BM_EngineerBytesPerThirtyStepRequest (benchmark::State& state)
{
    Rig rig;
    // Measuring is on, so the time reported here includes building every body once more; the
    // counters are the result to read.
    BusyModel model ("get_session", true);
    EngineerAgent agent (rig.session, model, *rig.tools, rig.undo);
    agent.setDelays (0, 0, 0);
    std::int64_t requests = 0;
    for (auto _ : state)
    {
        rig.prompt (agent);
        ++requests;
    }
    // The model's totals cover all iterations, hence the division by the number of requests.
    state.counters["bytesPerRequest"] = (double) model.bytes.load() / (double) std::max<std::int64_t> (1, requests);
    state.counters["stepsPerRequest"] = (double) model.steps.load() / (double) std::max<std::int64_t> (1, requests);
}
// A fixed count is enough, since the figures are averages of bytes and steps and not timings that
// need many repeats.
BENCHMARK (BM_EngineerBytesPerThirtyStepRequest)->Unit (benchmark::kMillisecond)->Iterations (3);
