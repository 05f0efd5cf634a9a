// A live capture whose arm and disarm drive the plug-in's own capture writer:
// what the job answers is what the writer put in the folder.
#include "brain/tests/jobs/CaptureRig.h"

#include "brain/analysis/AnalysisTimeline.h"
#include "plugin/timeline/TimelineCapture.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::capturetest;

// Depends only on position and channel, so the test can work out what a recorded sample should be.
// For n from 0 up the value stays between -0.3003 and 0.3003: at n = 1 channel 0 gives (3 - 3003)
// / 10000 = -0.3 and channel 1 gives (4 - 3003) / 10000 = -0.2999, so swapped channels would show.
float signal (juce::int64 n, int channel)
{
    return (float) (((n * (channel + 3)) % 6007) - 3003) * 1.0e-4f;
}

// A plug-in instance as far as a capture goes: its connection hands
// capture_control to the capture writer, and its audio thread pushes what
// the host plays and reports the transport in its metrics.
class RecordingPlugin : public Connection
{
public:
    RecordingPlugin (Session& s, juce::String instanceId) : session (s), id (std::move (instanceId)) { capture.prepare (44100.0, block, 2); }

    // The audio thread has to be gone before the writer is released, or a push could still reach
    // it.
    ~RecordingPlugin() override
    {
        halt();
        capture.release();
    }

    // Answers on the caller's thread: the action is carried out first, then the writer's own
    // status goes to the session, which is how the job learns that the arming took hold. Messages
    // of other types are accepted and ignored.
    bool send (const juce::var& message) override
    {
        if (message["type"].toString() != "capture_control")
            return true;
        if (message["action"].toString() == "arm")
            capture.arm (juce::File (message["sessionDir"].toString()), id, "Lead Vox", 0);
        else
        {
            // The writer gets up to 3 s to finish its file, so that the status read below
            // describes the completed take.
            capture.disarm();
            capture.waitForWriter (3000);
        }
        const auto status = capture.getStatus();
        session.updateCaptureStatus (id, vesk::wire::captureStatusMessage (id, status.armed, status.seconds, status.droppedBlocks,
                                                                           status.indexFile.getFullPathName()));
        return true;
    }

    bool isOpen() const override { return true; }

    void start()
    {
        // Set before the thread starts, since play() returns as soon as it finds this false.
        running = true;
        audio = std::thread ([this] { play(); });
    }

    // Before the session goes: the audio thread reports into it.
    void halt()
    {
        // May be called twice, by the test's guard and by the destructor: after the first join the
        // thread is no longer joinable.
        running = false;
        if (audio.joinable())
            audio.join();
    }

    std::atomic<bool> playing { false };
    // End of the last block pushed while playing. Positions start at 0, so it is also the number
    // of samples the take should hold.
    std::atomic<juce::int64> playedUpTo { 0 };

private:
    static constexpr int block = 2205; // a fortieth of a bar

    void play()
    {
        juce::int64 position = 0;
        juce::AudioBuffer<float> buffer (2, block);
        while (running)
        {
            // Read once per block, so the play head, the metrics and the advance agree even when
            // the transport changes in the middle.
            const bool now = playing;
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying (now);
            info.setTimeInSamples (position);
            info.setPpqPosition ((double) position / 22050.0);
            info.setBpm (120.0);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            // After eight bars the transport runs on over silence and the peak in the metrics
            // drops from -10 to -120 dB, which lets the job end because the music ended.
            const bool sounding = position < 8 * (juce::int64) barSamples;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, sounding ? signal (position + i, c) : 0.0f);
            capture.push (buffer, info);

            auto* timeline = new juce::DynamicObject();
            timeline->setProperty ("playing", now);
            timeline->setProperty ("timeInSamples", (double) position);
            timeline->setProperty ("bpm", 120.0);
            auto* metrics = new juce::DynamicObject();
            metrics->setProperty ("timeline", juce::var (timeline));
            metrics->setProperty ("peakDb", sounding ? -10.0 : -120.0);
            session.updateMetrics (id, juce::var (metrics));

            if (now)
            {
                position += block;
                playedUpTo = position;
                // This thread runs far faster than real time: each bar, let the
                // writer drain the ring, so a slow writer on a loaded machine
                // never overflows it and splits the take.
                if ((position / block) % 40 == 0)
                    capture.waitForWriter (10000);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    }

    Session& session;
    juce::String id;
    vesk::capture::TimelineCapture capture;
    std::atomic<bool> running { false };
    std::thread audio;
};

TEST (PluginLiveCapture, TheJobAnswersWhatThePlugInsWriterRecorded)
{
    CaptureRig rig;
    auto plugin = std::make_shared<RecordingPlugin> (rig.session, "v1");
    auto hello = agenttest::hello ("v1", "Lead Vox", 0);
    hello.getDynamicObject()->setProperty ("sampleRate", 44100.0);
    rig.session.registerInstance (hello, plugin);
    rig.logic.onPlay = [&plugin] { plugin->playing = true; };
    rig.logic.onStop = [&plugin] { plugin->playing = false; };
    plugin->start();
    // A failed ASSERT leaves the test early; this guard, declared after the rig, still stops the
    // audio thread before the session is destroyed.
    struct Halt
    {
        RecordingPlugin& plugin;
        ~Halt() { plugin.halt(); }
    } halt { *plugin };

    const auto result = rig.run (CaptureRig::playback());
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_EQ (result["endedBecause"].toString(), "the music ended");
    EXPECT_FALSE (CaptureRig::warnings (result).joinIntoString ("\n").contains ("did not confirm")) << "the writer confirmed the arming";

    juce::StringArray notes;
    const auto captures = analysis::loadSession (rig.workspace.folder, {}, notes);
    ASSERT_EQ (captures.size(), 1u) << notes.joinIntoString ("\n");
    ASSERT_EQ (captures[0].segments.size(), 1u);
    const auto& segment = captures[0].segments[0];
    EXPECT_EQ (segment.hostStartSample, 0);
    // Equal to the sample: a dropped block or a split take would make the segment shorter.
    EXPECT_EQ (segment.numSamples, plugin->playedUpTo.load());
    const auto& entry = result["instances"][0];
    EXPECT_EQ (entry["track"].toString(), "Lead Vox");
    EXPECT_EQ ((int) entry["segments"], 1);
    // Seconds are given to a tenth: 335 blocks, for example, are 16.75 s and would be answered as
    // 16.8.
    EXPECT_DOUBLE_EQ ((double) entry["seconds"], std::round ((double) segment.numSamples / 44100.0 * 10.0) / 10.0);

    std::vector<float> left, right;
    ASSERT_TRUE (analysis::readStereoSegment (segment.file, 44100.0, left, right));
    ASSERT_EQ ((juce::int64) left.size(), segment.numSamples);
    // 997 shares no factor with the 2205-sample block, so the checks fall at changing places
    // within the blocks.
    for (juce::int64 n = 0; n < segment.numSamples; n += 997)
    {
        const bool sounding = n < 8 * (juce::int64) barSamples;
        ASSERT_EQ (left[(size_t) n], sounding ? signal (n, 0) : 0.0f) << n;
        ASSERT_EQ (right[(size_t) n], sounding ? signal (n, 1) : 0.0f) << n;
    }
}
} // namespace
