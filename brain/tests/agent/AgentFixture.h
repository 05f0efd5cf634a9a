/*
 * Lets a Session be tested without real plug-ins. connect builds a hello message, registers it
 * together with a FakePlugin, and hands the plug-in back to the test. What is sent to that plug-in
 * is recorded first and then, depending on its mode, answered by calls into the same Session
 * before send returns, so a test sees the effect at once and without waiting. Recorded messages
 * and the note graph have separate locks, because reports are made while the graph lock is held.
 */
#pragma once

#include "brain/Connection.h"
#include "brain/Session.h"
#include "brain/logic/LogicMixer.h"
#include "testing/FakeLogicMixer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Test stand-ins for the engineer's tests: plug-in connections that confirm, refuse
// or stay silent, hello messages with a realistic parameter layout.
namespace vesk::brain::agenttest
{
inline juce::var json (const juce::String& text)
{
    // Malformed text gives a void var and no error, so a typo in a test's JSON shows up later as
    // missing properties.
    return juce::JSON::parse (text);
}

// A plug-in instance as the brain sees it over its connection. In Confirm mode it
// answers set_params and level_map at once by reporting the new values back.
class FakePlugin : public Connection
{
public:
    // Can be switched in the middle of a test. Messages are recorded in all three modes, so
    // messages() also shows what a refused send tried to deliver.
    enum class Mode
    {
        Confirm, // reports what it was sent
        Silent,  // takes everything, reports nothing
        Refuse   // the send fails
    };

    FakePlugin (Session& s, Mode m = Mode::Confirm) : session (s), mode (m) {}

    // Records, then answers, then calls onSend. A refused send stops after recording, so onSend
    // does not run for it; a silent one skips the answer but still runs it.
    bool send (const juce::var& message) override
    {
        {
            // Held just for the push_back. The mutex is not recursive, so an answer or onSend
            // handler that calls messages() would deadlock if the lock lasted longer.
            std::lock_guard guard (lock);
            sent.push_back (message);
        }
        if (mode == Mode::Refuse)
            return false;
        // Reports are addressed by instance id, so a plug-in whose id is not set yet stays quiet.
        if (mode == Mode::Confirm && id.isNotEmpty())
        {
            // For the two span maps any action but "set" reports a void value, which stands for a
            // cleared map; for an arrangement the same goes for any action but "load".
            const auto type = message["type"].toString();
            if (type == "set_params")
                session.updateParams (id, filtered (message["params"]));
            else if (type == "level_map")
                reportMetrics ("levelMap", message["action"].toString() == "set" ? message["spans"] : juce::var());
            else if (type == "param_map")
                reportMetrics ("paramMap", message["action"].toString() == "set" ? message["spans"] : juce::var());
            else if (type == "arrangement" && arrangementReports)
                reportMetrics ("arrangement", message["action"].toString() == "load" ? loadedReport (message) : juce::var());
            else if (type == "note_edit")
                applyNoteEdit (message);
            else if (type == "capture_control")
                answerCapture (message);
        }
        // Runs after the answer has reached the session, so a handler sees the updated state and
        // can add reports of its own.
        if (onSend)
            onSend (message);
        return true;
    }

    bool isOpen() const override { return open; }

    // Sends a metrics object with this one key in it. The var takes a counted reference to the new
    // object, which is why nothing deletes it.
    void reportMetrics (const juce::String& key, const juce::var& value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty (key, value);
        session.updateMetrics (id, juce::var (o));
    }

    // Returns a copy in sending order, so back() is the latest message; an empty type matches
    // every message.
    std::vector<juce::var> messages (const juce::String& type = {}) const
    {
        std::lock_guard guard (lock);
        std::vector<juce::var> out;
        for (const auto& m : sent)
            if (type.isEmpty() || m["type"].toString() == type)
                out.push_back (m);
        return out;
    }

    // Forgets the recorded messages but leaves the note graph and the capture folder as they are.
    void clear()
    {
        std::lock_guard guard (lock);
        sent.clear();
    }

    // Reports a bound, analysed region holding these note records (their "edits" kept apart).
    void reportGraph (const juce::Array<juce::var>& notes, const juce::Array<juce::var>& edits = {}, bool ready = true)
    {
        // Stays held while the session takes the report, so nothing called from there may come
        // back into reportGraph or applyNoteEdit on this thread.
        std::lock_guard guard (graphLock);
        graphNotes = notes;
        // Earlier edits do not survive a new graph. Where two of the given edits share an id, the
        // later one wins.
        graphEdits.clear();
        for (const auto& e : edits)
            graphEdits[(int) e["id"]] = e;
        graphReady = ready;
        reportGraphLocked();
    }

    // A note_edit applied as the plug-in does: "set" edits the named notes and keeps
    // the others, "replace" starts from none, "clear" drops all; unknown ids are skipped.
    void applyNoteEdit (const juce::var& message)
    {
        std::lock_guard guard (graphLock);
        // Without an analysed region the edit is dropped and no report follows.
        if (graphNotes.isEmpty() || ! graphReady)
            return;
        const auto action = message["action"].toString();
        if (action == "replace" || action == "clear")
            graphEdits.clear();
        if (message["edits"].isArray())
            for (const auto& e : *message["edits"].getArray())
            {
                const int noteId = (int) e["id"];
                const auto note = std::find_if (graphNotes.begin(), graphNotes.end(), [noteId] (const juce::var& n) { return (int) n["id"] == noteId; });
                if (note == graphNotes.end())
                    continue;
                // Stored as sent, with no clamping or filling in, so a replace has to carry
                // complete edits with targetMidi and retuneMs.
                if (action == "replace")
                {
                    graphEdits[noteId] = e;
                    continue;
                }
                // The presence of the key decides, not its value, and any other fields in the same
                // edit are ignored.
                if (e.hasProperty ("reset"))
                {
                    graphEdits.erase (noteId);
                    continue;
                }
                const double sung = (double) (*note)["midi"];
                const auto held = graphEdits.find (noteId);
                // Starts from the edit already held, so a message with just retuneMs keeps the
                // earlier target. -1 stands for "not set" in both values.
                double target = held != graphEdits.end() ? (double) held->second["targetMidi"] : -1.0;
                double retune = held != graphEdits.end() ? (double) held->second["retuneMs"] : -1.0;
                // midi wins over cents, and cents over snap. cents counts from the sung pitch and
                // not from the held target: a note sung at 60.4 with cents -40 goes to 60.0,
                // however it was edited before.
                if (e.hasProperty ("midi"))
                    target = (double) e["midi"];
                else if (e.hasProperty ("cents"))
                    target = sung + (double) e["cents"] / 100.0;
                else if (e.hasProperty ("snap"))
                    target = std::round (sung);
                // Without this test the -1 of an unset target would be clamped to 24 and turn into
                // a real one. A midi of 10 does become 24, and 120 becomes 108.
                if (target >= 0.0)
                    target = juce::jlimit (24.0, 108.0, target);
                if (e.hasProperty ("retuneMs"))
                    retune = juce::jlimit (0.0, 400.0, (double) e["retuneMs"]);
                // A new object each time, because the held one may be shared with a report already
                // given to the session and must not change under it.
                auto* edit = new juce::DynamicObject();
                edit->setProperty ("id", noteId);
                edit->setProperty ("targetMidi", target);
                edit->setProperty ("retuneMs", retune);
                graphEdits[noteId] = juce::var (edit);
            }
        // Reports even when every id was unknown, so the sender still gets an answer.
        reportGraphLocked();
    }

    // Held by reference, so the Session has to outlive any call that reports to it.
    Session& session;
    std::atomic<Mode> mode;
    // Read by isOpen alone; send does not look at it, so a closed plug-in still records and
    // answers.
    std::atomic<bool> open { true };
    // connect fills this in before registering. A FakePlugin made by hand needs it set before it
    // can confirm anything.
    juce::String id;
    juce::StringArray ignoredParams; // confirmed by no report, as a plug-in that drops a value
    // Not guarded by a lock, so set it before another thread can send.
    std::function<void (const juce::var&)> onSend;
    std::atomic<bool> arrangementReports { true }; // false: a version without arrangement playback

    // capture_control, in Confirm mode: disarming writes the instance's index
    // (one segment of capturedFrames at 44.1 kHz, none when 0) into the armed
    // folder; with captureReports both are reported back at once.
    std::atomic<bool> captureReports { true };
    std::atomic<juce::int64> capturedFrames { 0 };
    std::atomic<int> droppedBlocks { 0 };

    // What a plug-in that loaded the file at once reports.
    static juce::var loadedReport (const juce::var& load)
    {
        // Repeats file, jobId and label from the request, so the sender can match the report to
        // what it asked for. The length is 0 because no audio is read.
        auto* o = new juce::DynamicObject();
        o->setProperty ("loaded", true);
        o->setProperty ("file", load["file"]);
        o->setProperty ("jobId", load["jobId"]);
        o->setProperty ("label", load["label"]);
        o->setProperty ("lengthSamples", 0);
        return juce::var (o);
    }

private:
    // The caller must hold graphLock. Edits go out in ascending id order, since they come from a
    // map keyed by id.
    void reportGraphLocked()
    {
        juce::Array<juce::var> edits;
        for (const auto& held : graphEdits)
            edits.add (held.second);
        auto* g = new juce::DynamicObject();
        g->setProperty ("ready", graphReady);
        g->setProperty ("status", graphReady ? "Ready" : "Finding notes, 40%");
        g->setProperty ("noteCount", graphNotes.size());
        g->setProperty ("editedCount", edits.size());
        g->setProperty ("defaultRetuneMs", 22.0);
        g->setProperty ("barsFromHost", true);
        g->setProperty ("notes", graphNotes);
        g->setProperty ("edits", edits);
        reportMetrics ("graph", juce::var (g));
    }

    void answerCapture (const juce::var& message)
    {
        // Any action other than "arm" is handled as disarming.
        const bool arm = message["action"].toString() == "arm";
        if (arm)
            captureDir = juce::File (message["sessionDir"].toString());
        else if (capturedFrames > 0 && captureDir != juce::File())
        {
            // Names a wav file that is not created here, so just the index can be read back. With
            // capturedFrames at 44100 the segment is one second long. The index is on disk before
            // the status goes out, so code that reacts to the disarm finds it there.
            const auto segment = R"({"file": ")" + id + R"(-0001.wav", "hostStartSample": 0, "numSamples": )"
                               + juce::String (capturedFrames.load()) + "}";
            captureDir.getChildFile (id + ".json")
                .replaceWithText (R"({"version": 1, "instanceId": ")" + id + R"(", "sampleRate": 44100, "channels": 2, "segments": [)"
                                  + segment + "]}");
        }
        // With captureReports off the index has still been written; what is missing is the status.
        if (! captureReports)
            return;
        auto* status = new juce::DynamicObject();
        status->setProperty ("armed", arm);
        status->setProperty ("seconds", 0);
        status->setProperty ("droppedBlocks", droppedBlocks.load());
        session.updateCaptureStatus (id, juce::var (status));
    }

    // Copies into a new object, so the recorded message still holds the ignored parameters and a
    // test can check that they were sent.
    juce::var filtered (const juce::var& params) const
    {
        auto* out = new juce::DynamicObject();
        if (auto* o = params.getDynamicObject())
            for (const auto& p : o->getProperties())
                if (! ignoredParams.contains (p.name.toString()))
                    out->setProperty (p.name, p.value);
        return juce::var (out);
    }

    // Mutable so that the const messages() can take it.
    mutable std::mutex lock;
    std::vector<juce::var> sent;
    std::mutex graphLock;
    juce::Array<juce::var> graphNotes;
    // Keyed by note id, which allows at most one edit per note.
    std::map<int, juce::var> graphEdits;
    bool graphReady = true;
    juce::File captureDir; // only touched on the sending thread
};

// The parameters the tools use, as a plug-in announces them in its hello.
inline juce::String paramSpecJson()
{
    // Where an entry has choices, its default is an index into them: scale 1 is Major and
    // spaceDelayTime 1 is "1/8". The others carry a min and max in the given unit.
    return R"([
      {"id": "mode", "name": "Mode", "choices": ["Vocal", "Track", "Master"], "default": 0},
      {"id": "key", "name": "Key", "choices": ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"], "default": 0},
      {"id": "scale", "name": "Scale", "choices": ["Chromatic", "Major", "Minor"], "default": 1},
      {"id": "inputType", "name": "Input Type", "choices": ["Soprano", "Alto/Tenor", "Low Male", "Instrument"], "default": 1},
      {"id": "retuneSpeed", "name": "Retune Speed", "unit": "ms", "min": 0, "max": 400, "default": 20},
      {"id": "mix", "name": "Tune Mix", "unit": "%", "min": 0, "max": 100, "default": 0},
      {"id": "inputGain", "name": "Input", "unit": "dB", "min": -24, "max": 24, "default": 0},
      {"id": "hpfFreq", "name": "Low Cut", "unit": "Hz", "min": 20, "max": 1000, "default": 20},
      {"id": "lowShelfGain", "name": "Low Gain", "unit": "dB", "min": -18, "max": 18, "default": 0},
      {"id": "peak2Gain", "name": "High-Mid Gain", "unit": "dB", "min": -18, "max": 18, "default": 0},
      {"id": "highShelfGain", "name": "High Gain", "unit": "dB", "min": -18, "max": 18, "default": 0},
      {"id": "compRatio", "name": "Ratio", "unit": ":1", "min": 1, "max": 20, "default": 2},
      {"id": "saturation", "name": "Drive", "unit": "%", "min": 0, "max": 100, "default": 0},
      {"id": "outputGain", "name": "Output", "unit": "dB", "min": -24, "max": 24, "default": 0},
      {"id": "spaceReverbMix", "name": "Reverb Mix", "unit": "%", "min": 0, "max": 100, "default": 0},
      {"id": "spaceDelayMix", "name": "Delay Mix", "unit": "%", "min": 0, "max": 100, "default": 0},
      {"id": "spaceDelayTime", "name": "Delay Time", "choices": ["1/4", "1/8", "Dotted 1/8", "1/4T", "1/16"], "default": 1},
      {"id": "gateOn", "name": "Gate", "min": 0, "max": 1, "default": 0},
      {"id": "gateThreshold", "name": "Gate Threshold", "unit": "dB", "min": -80, "max": 0, "default": -50},
      {"id": "gateRange", "name": "Gate Range", "unit": "dB", "min": 0, "max": 80, "default": 20},
      {"id": "gateHold", "name": "Gate Hold", "unit": "ms", "min": 0, "max": 500, "default": 60},
      {"id": "gateRelease", "name": "Gate Release", "unit": "ms", "min": 5, "max": 1000, "default": 120},
      {"id": "glueRatio", "name": "Glue Ratio", "unit": ":1", "min": 1, "max": 10, "default": 2},
      {"id": "glueThreshold", "name": "Glue Threshold", "unit": "dB", "min": -40, "max": 0, "default": 0},
      {"id": "width", "name": "Width", "unit": "%", "min": 0, "max": 200, "default": 100},
      {"id": "limiterGain", "name": "Limiter Drive", "unit": "dB", "min": -12, "max": 24, "default": 0},
      {"id": "targetLufs", "name": "Target", "unit": "LUFS", "min": -24, "max": -6, "default": -14}
    ])";
}

// A hello for one instance; `params` is a JSON object text of starting values.
inline juce::var hello (const juce::String& id, const juce::String& track, int mode, const juce::String& host = "logic",
                        const juce::String& params = "{}", const juce::String& extra = {})
{
    // The mode argument overwrites any "mode" in params. If params is not a JSON object, no mode
    // is set.
    auto values = json (params);
    if (auto* o = values.getDynamicObject())
        o->setProperty ("mode", mode);
    // id, track and host go in without escaping, so they must not contain quotes or backslashes.
    // extra lands right after the params object and so has to start with a comma, as in , "name":
    // 1.
    juce::String text = R"({"type": "hello", "kind": "veskeq", "instanceId": ")" + id + R"(", "trackName": ")" + track
                      + R"(", "host": ")" + host + R"(", "sampleRate": 48000, "paramSpec": )" + paramSpecJson()
                      + ", \"params\": " + juce::JSON::toString (values, true) + extra + "}";
    return json (text);
}

// Registers an instance over a new fake plug-in connection.
inline std::shared_ptr<FakePlugin> connect (Session& session, const juce::String& id, const juce::String& track, int mode,
                                            const juce::String& host = "logic", const juce::String& params = "{}",
                                            const juce::String& extra = {})
{
    auto plugin = std::make_shared<FakePlugin> (session);
    // Set before registering, so that a message sent during registration is already answered under
    // the right id.
    plugin->id = id;
    session.registerInstance (hello (id, track, mode, host, params, extra), plugin);
    return plugin;
}

// The Logic mixer of the engineer's tests.
using vesk::testing::FakeLogicMixer;
using vesk::testing::strip;
} // namespace vesk::brain::agenttest
