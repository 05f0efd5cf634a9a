/*
 * Drives an ArrangementPlayer with small WAV files and checks what it reports and what it leaves
 * in the audio buffer. Each sample's value follows from its frame and channel, so an expected
 * output can be reckoned from the host position alone. Loading happens apart from the calls that
 * request it, so the tests prepare a rate, load, wait for the loader and only then look at the
 * info or run blocks. The fixture swaps the player's path check for one that accepts its own
 * temporary folder, while the last test leaves the default check in place and sets up the runtime
 * file it relies on.
 */
#include "plugin/timeline/ArrangementPlayer.h"

#include "common/RuntimeFile.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using vesk::plugin::ArrangementPlayer;

// Writes a float WAV whose sample n of channel c is (c + 1) * 0.001 * (n % 100).
juce::File writeWav (const juce::File& file, double rate, int channels, juce::int64 frames)
{
    // FileOutputStream appends to a file that exists, so an older one has to go first or its bytes
    // would stay in front of the new header.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed, so the file is
    // whole only once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 32, {}, 0));
    juce::AudioBuffer<float> chunk (channels, 8192);
    for (juce::int64 start = 0; start < frames; start += 8192)
    {
        // The last chunk may be short: 48000 frames make five chunks of 8192 and one of 7040.
        const int n = (int) std::min<juce::int64> (8192, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                chunk.setSample (c, i, (float) (c + 1) * 0.001f * (float) ((start + i) % 100));
        writer->writeFromAudioSampleBuffer (chunk, 0, n);
    }
    return file;
}

struct Player : ::testing::Test
{
    Player()
    {
        // Stands in for the default guard, so these tests need no runtime file; a file elsewhere
        // would be refused.
        player.pathAllowed = [this] (const juce::File& f) { return f.isAChildOf (temp.path()); };
        player.onInfoChanged = [this] { ++changes; };
    }

    void loadAndWait (const juce::File& file)
    {
        // True from waitForLoader means the loader is done, not that the file was accepted, so
        // tests that need the clip check getInfo() as well. A failed ASSERT here leaves only this
        // helper, and the calling test goes on.
        player.load (file.getFullPathName(), "job-1", "Tight take");
        ASSERT_TRUE (player.waitForLoader (5000));
    }

    // Runs blocks of a constant input and returns the last block's channels.
    juce::AudioBuffer<float> run (int channels, int blocks, juce::int64 start = 0, bool playing = true, int size = 480)
    {
        juce::AudioBuffer<float> buffer (channels, size);
        for (int b = 0; b < blocks; ++b)
        {
            // process() works in place, so the input is filled in again for each block; otherwise
            // the next block would be fed the last one's output.
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, size);
            player.process (buffer, playing, start + (juce::int64) b * size);
        }
        return buffer;
    }

    // Declared before the player, so it is destroyed after it and the folder outlives whatever the
    // player still does with its files.
    vesk::testing::TempFolder temp;
    ArrangementPlayer player;
    int changes = 0;
};

TEST_F (Player, RefusalsKeepTheInputSoundingWithTheirTexts)
{
    player.prepare (44100.0);
    struct Case { juce::String file; juce::String error; };
    // At 1000 Hz twelve minutes are only 720000 frames, which keeps the file small while still
    // passing the length limit.
    const auto big = writeWav (temp.file ("long.wav"), 1000.0, 2, 12 * 60 * 1000);
    player.prepare (1000.0);
    const Case cases[] = {
        { "relative/take.wav", "The arrangement path is not absolute." },
        { temp.file ("missing.wav").getFullPathName(), "Arrangement file not found: " + temp.file ("missing.wav").getFullPathName() },
        { writeWav (temp.file ("rate.wav"), 48000.0, 1, 10).getFullPathName(), "Arrangement is 48000 Hz but the project runs at 1000 Hz." },
        { writeWav (temp.file ("quad.wav"), 1000.0, 4, 10).getFullPathName(), "Arrangement must be mono or stereo." },
        { big.getFullPathName(), "Arrangement is 12 min long; VeskEQ plays up to 10 min." },
        { [this] { temp.file ("junk.wav").replaceWithText ("not audio"); return temp.file ("junk.wav").getFullPathName(); }(),
          "Could not read the arrangement file." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const int before = changes;
        player.load (c.file, "j", "l");
        ASSERT_TRUE (player.waitForLoader (5000));
        // A refused load stays active with its error but is not loaded, which is how the info
        // tells it from having no arrangement at all.
        EXPECT_EQ (player.getInfo().error, c.error);
        EXPECT_TRUE (player.getInfo().active);
        EXPECT_FALSE (player.getInfo().loaded);
        EXPECT_GT (changes, before);
        // Ten blocks of 480 at 1000 Hz last 4.8 s, far longer than a 5 ms fade, so the last sample
        // shows the settled output.
        auto out = run (2, 10);
        EXPECT_FLOAT_EQ (out.getSample (0, 479), 0.5f); // the input is back
        EXPECT_EQ (player.toMetrics()["error"].toString(), c.error);
    }
}

TEST_F (Player, ExactlyTenMinutesIsAccepted)
{
    player.prepare (1000.0);
    // 600000 frames at 1000 Hz are exactly 600 s, so this pins the limit as inclusive.
    loadAndWait (writeWav (temp.file ("ten.wav"), 1000.0, 1, 600 * 1000));
    EXPECT_TRUE (player.getInfo().loaded);
    EXPECT_EQ (player.getInfo().lengthSamples, 600000);
    // Compared as text, so the order of the keys counts too, and an "error" key on a good load
    // would fail here.
    EXPECT_EQ (juce::JSON::toString (player.toMetrics(), true),
               R"({"loaded": true, "file": ")" + temp.file ("ten.wav").getFullPathName()
                   + R"(", "jobId": "job-1", "label": "Tight take", "lengthSamples": 600000})");
}

TEST_F (Player, ALoadBeforePrepareWaitsForARate)
{
    const auto file = writeWav (temp.file ("a.wav"), 48000.0, 2, 4800);
    player.load (file.getFullPathName(), "j", "l");
    // Without a rate the loader has nothing to wait for and reports itself idle; the request is
    // kept, neither loaded nor refused.
    EXPECT_TRUE (player.waitForLoader (200));
    EXPECT_FALSE (player.getInfo().loaded);
    EXPECT_TRUE (player.getInfo().error.isEmpty());

    player.prepare (48000.0);
    // Lets the message loop run before the wait, so that a load which prepare passes to the
    // message thread can start.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (player.waitForLoader (5000));
    EXPECT_TRUE (player.getInfo().loaded);
}

TEST_F (Player, ARateChangeReloadsAndChecksAgain)
{
    const auto file = writeWav (temp.file ("a.wav"), 48000.0, 2, 4800);
    player.prepare (48000.0);
    loadAndWait (file);
    ASSERT_TRUE (player.getInfo().loaded);

    // The clip was good at 48000 Hz; the new rate must put it through the same check again and
    // replace the loaded state with the refusal.
    player.prepare (44100.0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (player.waitForLoader (5000));
    EXPECT_EQ (player.getInfo().error, "Arrangement is 48000 Hz but the project runs at 44100 Hz.");
}

TEST_F (Player, OnlyTheNewestOfTwoLoadsCounts)
{
    player.prepare (48000.0);
    // 300000 frames against 4800: the longer first load is likely still under way when the second
    // is asked for, and the two lengths tell which one won.
    const auto first = writeWav (temp.file ("first.wav"), 48000.0, 1, 300000);
    const auto second = writeWav (temp.file ("second.wav"), 48000.0, 2, 4800);
    player.load (first.getFullPathName(), "one", "One");
    player.load (second.getFullPathName(), "two", "Two");
    ASSERT_TRUE (player.waitForLoader (5000));
    EXPECT_EQ (player.getInfo().jobId, "two");
    EXPECT_EQ (player.getInfo().lengthSamples, 4800);
}

TEST_F (Player, PlaysOnTheHostTimelineWithChannelRules)
{
    player.prepare (48000.0);
    loadAndWait (writeWav (temp.file ("mono.wav"), 48000.0, 1, 48000));
    auto stereo = run (2, 20); // past the 5 ms fade: pure clip
    // Block 19 starts at host sample 9120; sample i holds 0.001 * ((9120 + i) % 100).
    for (int i = 0; i < 480; i += 37)
    {
        const float expected = 0.001f * (float) ((9120 + i) % 100);
        EXPECT_NEAR (stereo.getSample (0, i), expected, 1e-6f);
        EXPECT_NEAR (stereo.getSample (1, i), expected, 1e-6f);
    }

    loadAndWait (writeWav (temp.file ("stereo.wav"), 48000.0, 2, 48000));
    auto mono = run (1, 20);
    // Host sample 9130 is at 30 in the pattern: channels of 0.03 and 0.06 average to 0.045.
    const float expected = 1.5f * 0.001f * (float) ((9120 + 10) % 100); // average of 1x and 2x
    EXPECT_NEAR (mono.getSample (0, 10), expected, 1e-6f);

    // Past its end, or stopped, an arrangement is silence rather than the input.
    EXPECT_FLOAT_EQ (run (2, 1, 48000 + 1000).getSample (0, 100), 0.0f);
    // Sample 100 lies within the first 240, where a 5 ms fade would still be heard, so silence
    // must come at once.
    EXPECT_FLOAT_EQ (run (2, 1, 0, false).getSample (1, 100), 0.0f);
}

TEST_F (Player, BypassAndClearFadeWithinFiveMilliseconds)
{
    player.prepare (48000.0);
    loadAndWait (writeWav (temp.file ("a.wav"), 48000.0, 2, 96000));
    run (2, 10);
    EXPECT_FLOAT_EQ (player.currentMix(), 1.0f);

    player.setBypassed (true);
    // Carries on at host sample 4800, where the ten blocks before ended. 5 ms at 48 kHz are 240
    // samples, and two more absorb rounding in the mix's steps.
    auto out = run (2, 1, 4800, true, 242); // 5 ms and float rounding
    EXPECT_FLOAT_EQ (player.currentMix(), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 241), 0.5f);

    player.setBypassed (false);
    run (2, 1, 5042, true, 242);
    EXPECT_FLOAT_EQ (player.currentMix(), 1.0f);

    player.clear();
    // The metrics drop the arrangement at once, though its sound is still to fade out over the
    // next block.
    EXPECT_TRUE (player.toMetrics().isVoid());
    out = run (2, 1, 5284, true, 242);
    EXPECT_FLOAT_EQ (player.currentMix(), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (1, 241), 0.5f);
}

TEST (ArrangementGuard, FilesOutsideTheBrainsSessionsFolderAreRefused)
{
    vesk::testing::TempFolder temp;
    const auto sessions = temp.file ("Sessions");
    sessions.createDirectory();
    const auto runtimeDir = temp.file ("run");
    runtimeDir.createDirectory();
    const char* previous = std::getenv ("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer hold once setenv changes the variable.
    const std::string saved = previous != nullptr ? previous : "";
    setenv ("XDG_RUNTIME_DIR", runtimeDir.getFullPathName().toRawUTF8(), 1);
    vesk::runtime::RuntimeInfo info;
    info.port = 47810;
    info.token = juce::String::repeatedString ("ab", 32);
    info.sessionsDir = sessions;
    ASSERT_TRUE (vesk::runtime::write (runtimeDir.getChildFile ("VeskEQ/brain.json"), info));

    const auto inside = writeWav (sessions.getChildFile ("s-1/render.wav"), 48000.0, 1, 480);
    sessions.getChildFile ("s-1").createDirectory();
    writeWav (sessions.getChildFile ("s-1/render.wav"), 48000.0, 1, 480);
    const auto outside = writeWav (temp.file ("elsewhere.wav"), 48000.0, 1, 480);
    // By its path the link lies inside Sessions but it leads outside, so the guard has to judge
    // where a link ends, not just its name.
    const auto link = sessions.getChildFile ("s-1/link.wav");
    outside.createSymbolicLink (link, true);

    ArrangementPlayer player; // the default guard
    player.prepare (48000.0);
    const std::pair<juce::File, bool> cases[] = { { sessions.getChildFile ("s-1/render.wav"), true }, { outside, false }, { link, false } };
    for (const auto& [file, allowed] : cases)
    {
        player.load (file.getFullPathName(), "j", "l");
        ASSERT_TRUE (player.waitForLoader (5000));
        EXPECT_EQ (player.getInfo().loaded, allowed) << file.getFullPathName();
        if (! allowed)
        {
            EXPECT_EQ (player.getInfo().error, "The arrangement file lies outside the brain's Sessions folder, so it was not opened.");
        }
    }
    // The environment belongs to the whole process, so later tests must find it as it was; a
    // variable that was unset is removed rather than left empty.
    if (previous != nullptr)
        setenv ("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv ("XDG_RUNTIME_DIR");
    (void) inside;
}
} // namespace
