#pragma once

// A live capture's world for the capture job's tests: a real session of fake
// plug-ins at 44.1 kHz, Logic's transport scripted as their metrics report it
// (120 BPM in 4/4, so a bar is 88200 samples), the fake Logic session and
// mixer behind the host gates, and the job's environment with short waits.
#include "brain/Session.h"
#include "brain/agent/HostGated.h"
#include "brain/jobs/JobCapture.h"
#include "brain/jobs/JobContext.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/tests/agent/AgentFixture.h"
#include "testing/LogCapture.h"
#include "testing/TempFolder.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vesk::brain::capturetest
{
using agenttest::FakePlugin;

constexpr double barSamples = 88200.0;

// Waits long enough that a busy machine does not end a recording by accident,
// short enough that a test takes a second or two.
inline JobTiming captureTiming()
{
    JobTiming t;
    t.pollMs = 1;
    t.armConfirmMs = 150;
    t.playStartWaitMs = 600;
    t.drivenPlayStartMs = 150;
    t.stoppedEndMs = 250;
    t.stopWaitMs = 150;
    t.disarmConfirmMs = 300;
    t.progressEveryMs = 40;
    t.transportAgeMs = 200;
    t.silenceEndMs = 250;
    t.nothingAudibleMs = 500;
    return t;
}

// Logic's transport as the plug-ins see it. A thread sends every attached
// plug-in's metrics each tick: the timeline at the current position and the
// level the script gives it there. Playback moves a quarter bar per tick and
// dwells at the hold positions (still reporting them), so a poll sees every
// position that decides an ending.
struct TransportTrack
{
    std::function<double (double bar)> levelDb = [] (double) { return -10.0; }; // bar: position in bars from 0
    double reportsUntilBar = 1.0e9; // the plug-in stops sending metrics after this position
};

class ScriptedTransport
{
public:
    using Track = TransportTrack;

    explicit ScriptedTransport (Session& s) : session (s) {}
    ~ScriptedTransport() { end(); }

    // Set before begin().
    std::set<double> holds;           // positions in bars
    int holdMs = 300;
    double stopAtBar = 1.0e9;         // the musician presses stop on reaching it
    bool tempoKnown = true;           // false: the timeline carries no tempo
    std::function<void (double bar)> onPosition; // on the transport thread, after each position was reported
    // Playback stays at the song's start (still reporting it) until this says
    // go. A bar here lasts a few ticks, so a job that looks late would
    // otherwise see a song that started past bar 1.
    std::function<bool()> leavesStart;

    void attach (const juce::String& id, Track track = {})
    {
        std::lock_guard guard (lock);
        tracks[id] = std::move (track);
    }

    void begin()
    {
        running = true;
        thread = std::thread ([this] { loop(); });
    }

    void end()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void play() { playing = true; }
    void stop() { playing = false; }
    bool isPlaying() const { return playing; }
    double lastReportMs (const juce::String& id) const
    {
        std::lock_guard guard (lock);
        const auto it = lastReports.find (id);
        return it == lastReports.end() ? 0.0 : it->second;
    }

    // Waits until the plug-in has sent its metrics (with the tempo, when known)
    // at least once; false when it has not within the time.
    bool waitForReport (const juce::String& id, int timeoutMs = 10000)
    {
        std::unique_lock guard (lock);
        return reported.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return lastReports.count (id) > 0; });
    }

private:
    void loop()
    {
        double position = 0.0;
        double reached = -1.0;  // the position onPosition last heard of
        double dwellEndMs = 0.0; // while playing at a hold position
        while (running)
        {
            const double bar = position / barSamples;
            if (playing && bar >= stopAtBar)
                playing = false;
            const bool nowPlaying = playing;
            std::map<juce::String, Track> copy;
            {
                std::lock_guard guard (lock);
                copy = tracks;
            }
            for (const auto& [id, track] : copy)
            {
                if (bar > track.reportsUntilBar)
                    continue;
                session.updateMetrics (id, metrics (nowPlaying, position, track.levelDb (bar)));
                {
                    std::lock_guard guard (lock);
                    lastReports[id] = juce::Time::getMillisecondCounterHiRes();
                }
                reported.notify_all();
            }
            if (nowPlaying && position != reached)
            {
                reached = position;
                if (holds.count (bar) > 0)
                    dwellEndMs = juce::Time::getMillisecondCounterHiRes() + holdMs;
                if (onPosition)
                    onPosition (bar);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
            // A dwell keeps reporting the same position, so it never goes stale.
            const bool heldAtStart = position == 0.0 && leavesStart && ! leavesStart();
            if (nowPlaying && ! heldAtStart && juce::Time::getMillisecondCounterHiRes() >= dwellEndMs)
                position += barSamples / 4.0;
        }
    }

    juce::var metrics (bool nowPlaying, double position, double level) const
    {
        auto* timeline = new juce::DynamicObject();
        timeline->setProperty ("playing", nowPlaying);
        timeline->setProperty ("timeInSamples", position);
        if (tempoKnown)
            timeline->setProperty ("bpm", 120.0);
        timeline->setProperty ("timeSigNum", 4);
        timeline->setProperty ("timeSigDen", 4);
        auto* m = new juce::DynamicObject();
        m->setProperty ("timeline", juce::var (timeline));
        m->setProperty ("peakDb", level);
        m->setProperty ("rmsDb", level - 3.0);
        return juce::var (m);
    }

    Session& session;
    mutable std::mutex lock;
    std::condition_variable reported;
    std::map<juce::String, Track> tracks;
    std::map<juce::String, double> lastReports;
    std::atomic<bool> running { false };
    std::atomic<bool> playing { false };
    std::thread thread;
};

struct CaptureRig
{
    vesk::testing::TempFolder temp;
    vesk::testing::LogCapture log;
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    HostGatedMixer gatedMixer { mixer, session };
    HostGatedLogicSession gatedLogic { logic, session };
    JobEnvironment env { session, gatedMixer, gatedLogic, temp.file ("Sessions"), captureTiming() };
    SongWorkspace workspace;
    ScriptedTransport transport { session };
    std::atomic<bool> cancel { false };

    CaptureRig()
    {
        logic.onPlay = [this] { transport.play(); };
        logic.onStop = [this] { transport.stop(); };
        // Under run(), the song leaves bar 1 once the job has begun recording.
        transport.leavesStart = [this] { return ! inRun || recording; };
    }

    ~CaptureRig() { transport.end(); }

    // A plug-in on a track, registered at 44.1 kHz and attached to the transport.
    std::shared_ptr<FakePlugin> plug (const juce::String& id, const juce::String& track, int mode, ScriptedTransport::Track script = {},
                                      const juce::String& host = "logic")
    {
        auto plugin = std::make_shared<FakePlugin> (session);
        plugin->id = id;
        plugin->capturedFrames = 441000; // ten seconds
        announce (plugin, track, mode, host);
        transport.attach (id, std::move (script));
        return plugin;
    }

    // The same id again over a new connection, as a plug-in Logic reloaded.
    std::shared_ptr<FakePlugin> reload (const std::shared_ptr<FakePlugin>& old, const juce::String& track, int mode)
    {
        old->open = false;
        auto plugin = std::make_shared<FakePlugin> (session);
        plugin->id = old->id;
        plugin->capturedFrames = old->capturedFrames.load();
        announce (plugin, track, mode, "logic");
        return plugin;
    }

    static SongCapture::Options playback (int bars = 0)
    {
        SongCapture::Options options;
        options.method = SongCapture::Method::playback;
        options.bars = bars;
        return options;
    }

    juce::var run (const SongCapture::Options& options)
    {
        if (! transportStarted)
        {
            transport.begin();
            transportStarted = true;
        }
        JobContext ctx;
        ctx.progress = [this] (const juce::String& text) {
            {
                std::lock_guard guard (progressLock);
                progressLines.add (text);
                progressTimes.push_back (juce::Time::getMillisecondCounterHiRes());
            }
            if (text.startsWith ("Capturing: ")) // said only after the job's first look at the playing transport
                recording = true;
        };
        ctx.cancelled = &cancel;
        recording = false;
        inRun = true;
        auto result = SongCapture (env).run (options, ctx, workspace);
        inRun = false;
        return result;
    }

    juce::StringArray progress() const
    {
        std::lock_guard guard (progressLock);
        return progressLines;
    }

    // When a progress text was first reported; 0 when it never was.
    double progressAt (const juce::String& text) const
    {
        std::lock_guard guard (progressLock);
        const auto i = progressLines.indexOf (text);
        return i < 0 ? 0.0 : progressTimes[(size_t) i];
    }

    static juce::StringArray warnings (const juce::var& result)
    {
        juce::StringArray out;
        if (const auto* list = result["warnings"].getArray())
            for (const auto& w : *list)
                out.add (w.toString());
        return out;
    }

    // The capture_control actions a plug-in was sent, in order.
    static juce::StringArray captureActions (const FakePlugin& plugin)
    {
        juce::StringArray out;
        for (const auto& m : plugin.messages ("capture_control"))
            out.add (m["action"].toString());
        return out;
    }

private:
    void announce (const std::shared_ptr<FakePlugin>& plugin, const juce::String& track, int mode, const juce::String& host)
    {
        auto hello = agenttest::hello (plugin->id, track, mode, host);
        hello.getDynamicObject()->setProperty ("sampleRate", 44100.0);
        session.registerInstance (hello, plugin);
    }

    bool transportStarted = false;
    std::atomic<bool> inRun { false }, recording { false };
    mutable std::mutex progressLock;
    juce::StringArray progressLines;
    std::vector<double> progressTimes;
};
} // namespace vesk::brain::capturetest
