/*
 * Runs the playback renderer against a fake ARA host and checks the samples it puts out. Rig
 * creates the renderer, builds source, modification and region in that order, and passes blocks
 * with a play position. A region is heard once the test has added it to the renderer, which
 * normally is followed by prepare and then block. A false result means that the block did not fit
 * what was prepared or that a region could not be played, in which case the other regions may
 * still be in the buffer. The tests prepare for offline use except two, which depend on the timing
 * of the reading thread.
 */
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/GraphJobs.h"
#include "plugin/graph/VeskPlaybackRenderer.h"
#include "plugin/ara/tests/FakeAraHost.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::graph;
using vesk::ara::testing::FakeAraHost;

namespace
{
// Regions are placed in seconds, so the tests divide a sample number by this to land on that
// sample.
constexpr double fs = 48000.0;

std::vector<float> constant (int n, float v)
{
    return std::vector<float> ((size_t) n, v);
}

// No tempo, bar or time in seconds is set, so the sample number is what places the regions.
juce::AudioPlayHead::PositionInfo at (std::int64_t sample, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setIsPlaying (playing);
    p.setTimeInSamples (sample);
    return p;
}

struct Rig
{
    FakeAraHost host { *VeskDocumentController::createFactory() };
    VeskPlaybackRenderer* renderer = nullptr;

    // The cast relies on the factory above: its controller has to create a VeskPlaybackRenderer.
    Rig() { renderer = static_cast<VeskPlaybackRenderer*> (host.controller().createPlaybackRenderer()); }

    // audio holds one vector per channel. Access is given here at once, so a test that needs a
    // source without access has to build the chain itself. The caller still has to add the
    // returned region to the renderer.
    vesk::ara::PlaybackRegion* region (std::vector<std::vector<float>> audio, double playStart, double modStart, double duration,
                                       double rate = fs)
    {
        auto* source = host.addAudioSource (std::move (audio), rate);
        host.enableAccess (source, true);
        auto* m = host.addAudioModification (source);
        return host.addPlaybackRegion (m, playStart, modStart, duration);
    }

    // Offline, so reads wait for the reading thread instead of failing.
    void prepare (int block = 512, int channels = 2, bool offline = true)
    {
        renderer->prepareToPlay (fs, block, channels, offline);
    }

    // realtime is separate from the offline flag of prepare, so a live test sets both: offline
    // false there and realtime true here.
    bool block (juce::AudioBuffer<float>& buffer, std::int64_t sample, bool playing = true, bool realtime = false)
    {
        return renderer->processBlock (buffer, realtime, at (sample, playing));
    }
};
} // namespace

TEST (PlaybackRenderer, RegionsPlayAtTheirPlaceInTheBlock)
{
    Rig rig;
    // Region 1: mono 0.5 from song sample 100 (1/480 s); region 2: stereo 0.25/0.75,
    // only 200 samples of modification, overlapping region 1.
    auto* a = rig.region ({ constant (48000, 0.5f) }, 100.0 / fs, 0.0, 1.0);
    // Its 200 samples cover 300 to 499 of the song, so 499 is the last sample with both regions
    // and 500 has region 1 alone.
    auto* b = rig.region ({ constant (48000, 0.25f), constant (48000, 0.75f) }, 300.0 / fs, 0.0, 200.0 / fs);
    b->getAudioModification(); // keep the region alive in scope
    rig.renderer->addPlaybackRegion (a);
    rig.renderer->addPlaybackRegion (b);
    rig.prepare();

    juce::AudioBuffer<float> out (2, 512);
    ASSERT_TRUE (rig.block (out, 0));
    EXPECT_EQ (out.getSample (0, 99), 0.0f);
    EXPECT_EQ (out.getSample (0, 100), 0.5f);
    EXPECT_EQ (out.getSample (1, 100), 0.5f); // mono into both channels
    // 0.5 + 0.25 on the left and 0.5 + 0.75 on the right; the sum is not clipped at 1.
    EXPECT_EQ (out.getSample (0, 300), 0.75f);
    EXPECT_EQ (out.getSample (1, 300), 1.25f); // overlapping regions sum
    EXPECT_EQ (out.getSample (1, 499), 1.25f);
    EXPECT_EQ (out.getSample (1, 500), 0.5f);  // the modification ran out

    // A stereo source into a mono output gives the average.
    Rig mono;
    auto* c = mono.region ({ constant (4800, 0.25f), constant (4800, 0.75f) }, 0.0, 0.0, 0.1);
    mono.renderer->addPlaybackRegion (c);
    mono.prepare (256, 1);
    juce::AudioBuffer<float> one (1, 256);
    ASSERT_TRUE (mono.block (one, 0));
    // (0.25 + 0.75) / 2 = 0.5, where a plain sum would give 1.0 and the left channel alone 0.25.
    EXPECT_EQ (one.getSample (0, 10), 0.5f);
}

TEST (PlaybackRenderer, StoppedUnpreparedOrTooLongBlocksAreSilent)
{
    Rig rig;
    auto* a = rig.region ({ constant (48000, 0.5f) }, 0.0, 0.0, 1.0);
    rig.renderer->addPlaybackRegion (a);
    juce::AudioBuffer<float> out (2, 256);
    // Set to 1 first, so that the check fails if the renderer leaves the buffer as it was.
    out.setSample (0, 0, 1.0f);
    EXPECT_TRUE (rig.block (out, 0)); // before prepareToPlay
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);

    rig.prepare (256);
    out.setSample (0, 0, 1.0f);
    // Being stopped counts as success. The unedited block is cleared as well, so it does not go on
    // showing the last audio played.
    EXPECT_TRUE (rig.block (out, 0, false));
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (rig.renderer->getUneditedLastBlock().hasBeenCleared());

    // The renderer was prepared for 256 samples and 2 channels; exceeding either one is refused.
    juce::AudioBuffer<float> tooLong (2, 512);
    EXPECT_FALSE (rig.block (tooLong, 0));
    juce::AudioBuffer<float> tooWide (3, 256);
    EXPECT_FALSE (rig.block (tooWide, 0));
}

TEST (PlaybackRenderer, MismatchedRatesAndUnconfiguredRegionsFailTheBlock)
{
    Rig rig;
    auto* good = rig.region ({ constant (48000, 0.5f) }, 0.0, 0.0, 1.0);
    // A source at 44.1 kHz is not resampled to the 48 kHz of the renderer: its region adds nothing
    // and the block reports failure.
    auto* slow = rig.region ({ constant (44100, 0.25f) }, 0.0, 0.0, 1.0, 44100.0);
    rig.renderer->addPlaybackRegion (good);
    rig.renderer->addPlaybackRegion (slow);
    rig.prepare (256);
    juce::AudioBuffer<float> out (2, 256);
    EXPECT_FALSE (rig.block (out, 0));
    EXPECT_EQ (out.getSample (0, 0), 0.5f); // the other region still plays

    // Regions changed after prepare are taken up asynchronously. Until then the new one is missing
    // from the sum and the block returns false.
    auto* late = rig.region ({ constant (48000, 0.125f) }, 0.0, 0.0, 1.0);
    rig.renderer->removePlaybackRegion (slow);
    rig.renderer->addPlaybackRegion (late);
    EXPECT_FALSE (rig.block (out, 0)); // not configured yet
    EXPECT_EQ (out.getSample (0, 0), 0.5f);
    // Each try renders into out, so after the first success it holds 0.5 + 0.125 = 0.625.
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return rig.block (out, 0); }));
    EXPECT_EQ (out.getSample (0, 0), 0.625f);
}

TEST (PlaybackRenderer, AConfigurationBeforePreparingStillPlays)
{
    // The asynchronous configuration may run before the first prepareToPlay, or
    // the host may prepare again with a larger block: the scratch buffers follow.
    Rig rig;
    auto* a = rig.region ({ constant (48000, 0.5f) }, 0.0, 0.0, 1.0);
    rig.renderer->addPlaybackRegion (a);
    rig.renderer->configureNowForTests();
    rig.prepare (128);
    rig.prepare (512);
    juce::AudioBuffer<float> out (2, 512);
    EXPECT_TRUE (rig.block (out, 0));
    // Sample 511 lies beyond the 128 of the first prepare, so it comes out right only if the
    // buffers have grown.
    EXPECT_EQ (out.getSample (1, 511), 0.5f);
}

TEST (PlaybackRenderer, RenderedNotesReplaceTheSourceButNotTheUneditedBlock)
{
    Rig rig;
    auto* a = rig.region ({ constant (48000, 0.5f) }, 0.0, 0.0, 1.0);
    auto& modification = static_cast<VeskAudioModification&> (a->getAudioModification());
    auto rendered = std::make_shared<RenderedNotes>();
    rendered->segments.resize (1);
    // start counts source samples. The block begins at 800, so the segment at 1000 to 1099 lands
    // on output samples 200 to 299. It is mono and is heard in both channels.
    rendered->segments[0].start = 1000;
    rendered->segments[0].audio.setSize (1, 100);
    rendered->segments[0].audio.clear();
    rendered->segments[0].audio.applyGain (0.0f);
    for (int i = 0; i < 100; ++i)
        rendered->segments[0].audio.setSample (0, i, -0.25f);
    modification.renderedNotes.publish (rendered, 10);
    rig.renderer->addPlaybackRegion (a);
    rig.prepare (512);

    juce::AudioBuffer<float> out (2, 512);
    ASSERT_TRUE (rig.block (out, 800));
    EXPECT_EQ (out.getSample (0, 199), 0.5f);
    EXPECT_EQ (out.getSample (0, 200), -0.25f);
    EXPECT_EQ (out.getSample (1, 299), -0.25f);
    EXPECT_EQ (out.getSample (0, 300), 0.5f);
    // Sample 250 lies inside the replaced stretch, where the output has -0.25, but the unedited
    // block still has the source.
    const auto& unedited = rig.renderer->getUneditedLastBlock();
    EXPECT_FALSE (unedited.hasBeenCleared());
    EXPECT_EQ (unedited.getSample (0, 250), 0.5f);
}

TEST (PlaybackRenderer, TheAudioThreadNeitherAllocatesNorWaits)
{
    Rig rig;
    auto* a = rig.region ({ constant (480000, 0.5f), constant (480000, 0.5f) }, 0.0, 0.0, 10.0);
    auto* b = rig.region ({ constant (480000, 0.25f) }, 0.5, 0.0, 5.0);
    rig.renderer->addPlaybackRegion (a);
    rig.renderer->addPlaybackRegion (b);
    rig.prepare (512, 2, false);

    // -1 stands for not measured, so the check for zero allocations cannot pass unless the thread
    // has stored its count.
    std::atomic<int> failed { 0 }, allocations { -1 }, locks { -1 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> out (2, 512);
        // Warm up until the reading thread is ahead.
        std::int64_t pos = 0;
        // pos stays at 0 through the warm-up, so the counted run starts from the same place. The
        // buffer and these retries come before the guard and are not counted.
        for (int i = 0; i < 2000 && ! rig.block (out, pos, true, true); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        vesk::testing::RealtimeGuard guard;
        // 200 blocks of 512 cover 102400 samples, about 2.1 s. The second region starts at sample
        // 24000, so both regions are read from block 46 on.
        for (int i = 0; i < 200; ++i, pos += 512)
        {
            if (! rig.block (out, pos, true, true))
                ++failed;
            // A block lasts about 10.7 ms, so this pause asks for audio much faster than playback
            // would.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        const auto counts = guard.counts();
        allocations = (int) counts.allocations;
        locks = (int) counts.locks;
    });
    audio.join();
    EXPECT_EQ (allocations.load(), 0);
    // The buffering readers' own short lock, one per region read, is the only one.
    EXPECT_LE (locks.load(), 2 * 200);
    // A late read may fail a block here and there, but it must not make the audio thread wait.
    EXPECT_LT (failed.load(), 10);
}

TEST (PlaybackRenderer, ASourceWhoseAccessComesBackPlaysAgain)
{
    // Reads buffered while access was withdrawn fail; the reader is made anew
    // when the host gives access back, so the region does not stay silent.
    Rig rig;
    // Built without Rig::region, which would give access at once.
    auto* source = rig.host.addAudioSource ({ constant (96000, 0.5f) }, fs);
    auto* m = rig.host.addAudioModification (source);
    rig.renderer->addPlaybackRegion (rig.host.addPlaybackRegion (m, 0.0, 0.0, 2.0));
    rig.prepare (512, 2, false);
    juce::AudioBuffer<float> out (2, 512);
    // The condition is never true, so this just lets the host run for a while. The failure below
    // then comes from the missing access and not from a region that is still unconfigured.
    FakeAraHost::runUntil ([] { return false; }, 100);
    EXPECT_FALSE (rig.block (out, 0, true, true));

    rig.host.enableAccess (source, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return rig.block (out, 0, true, true); }));
    EXPECT_EQ (out.getSample (0, 0), 0.5f);
}
