/*
 * Renders captured strips offline into a mix, a vocal stem and a beat stem, and checks what is
 * heard, what is cached and when there is no result. The fixture writes captures to a temporary
 * folder, and renderer() wraps that folder, the instances and a fake mixer into a function that
 * takes the groups of moves to undo. Captures and mixer strips are set up before that function is
 * called. Each such function has its own cache, so tests call one repeatedly and compare the
 * counter to see which strips were really rendered.
 */
#include "brain/agent/GateRenderer.h"

#include "brain/mix/MixHealth.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace
{
using namespace vesk::brain;
using guard::Group;
using mixtest::instanceWith;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;
using vesk::testing::strip;

// A sine that starts at phase zero and peaks at amplitude. The rate must match that of the capture
// it goes into: 96000 samples are two seconds at 48000 Hz.
std::vector<float> tone (std::size_t n, double hz, float amplitude, double fs = 48000.0)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / fs);
    return x;
}

guard::Move move (Group group, const char* id, const char* param, double from, double to)
{
    return { group, id, param, from, to };
}

// Shared setup for the render tests. The strip chain is the real one behind a counting hook, so
// both the audio and the number of renders can be checked.
struct GateRender : ::testing::Test
{
    // Must stay ahead of writer, whose initialiser calls temp.file: members are built in the order
    // they are declared.
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    vesk::testing::CaptureFolderWriter writer { temp.file ("data/VeskEQ/Sessions/s-1") };
    vesk::testing::FakeLogicMixer mixer;
    // Atomic, with seen behind a lock, because the hook may be entered by several strips at once.
    std::atomic<int> renders { 0 };
    std::mutex seenLock;
    std::vector<Instance> seen; // the instances the strip chain was given
    // 800 MiB, while one strip of song() takes 768000 bytes, so nothing is evicted unless a test
    // lowers this before it calls renderer().
    std::uint64_t cacheBytes = 838'860'800;

    // Points the user data folder at the temporary one, so a lookup through XDG_DATA_HOME finds
    // the session written here and not the data of whoever runs the tests.
    GateRender() { env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString()); }

    // Copies cacheBytes into the seams at this moment; later changes do not reach the returned
    // function. That function also holds this through the hook, so it must not outlive the
    // fixture.
    guard::RenderFn renderer (const std::vector<Instance>& instances, const std::vector<guard::Move>& moves = {},
                              const std::map<juce::String, juce::String>& heardThrough = {}, const offline::CancelFn& cancel = {})
    {
        guard::RendererSeams seams;
        seams.cacheBytes = cacheBytes;
        seams.renderStrip = [this] (offline::Channels& channels, double rate, const Instance& instance, double bpm) {
            ++renders;
            {
                // The lock covers the push_back alone. Held over the real render below, it would
                // force strips to run one after another.
                std::scoped_lock lock (seenLock);
                seen.push_back (instance);
            }
            offline::renderStrip (channels, rate, instance, bpm);
        };
        return guard::offlineRenderer (writer.path(), instances, mixer, moves, heardThrough, cancel, seams);
    }

    // A vocal and a beat, two seconds each, and a master.
    std::vector<Instance> song (double saturation = 10.0)
    {
        writer.write (CaptureInstance ("lead", "Lead", 0, 48000.0, { CaptureSegment::mono (0, tone (96000, 300.0, 0.2f)) }));
        writer.write (CaptureInstance ("beat", "Beat", 1, 48000.0, { CaptureSegment::mono (0, tone (96000, 80.0, 0.3f)) }));
        mixer.strips = { strip ("Lead", 0, -3.0f, 0.0f), strip ("Beat", 1, 0.0f, -0.2f) };
        // The number after the name is the role: 0 for a vocal, 1 for the beat, 2 for the master.
        // The master has no capture, so a full render of this song runs the strip chain twice.
        return { instanceWith ("lead", "Lead", 0, { { "saturation", saturation }, { "compThreshold", -12.0 } }),
                 instanceWith ("beat", "Beat", 1, { { "eqLowGain", 0.0 } }),
                 instanceWith ("master", "Stereo Out", 2, { { "width", 100.0 }, { "masterLowShelfGain", 0.0 } }) };
    }
};

TEST (GroupsTakenBack, MovesOfTheChosenGroupsReturnToTheirEarlierValues)
{
    const std::vector<Instance> instances { instanceWith ("a", "A", 0, { { "saturation", 60.0 } }),
                                            instanceWith ("m", "Stereo Out", 2, { { "width", 130.0 } }) };
    // Two moves touch the same saturation, 0 to 30 and then 30 to 60. Taking the group back gives
    // 30, where the later move began, not 0. The last move names an instance that is not in the
    // list.
    const std::vector<guard::Move> moves { move (Group::vocalSaturation, "a", "saturation", 0.0, 30.0),
                                           move (Group::vocalSaturation, "a", "saturation", 30.0, 60.0),
                                           move (Group::masterWidth, "m", "width", 100.0, 130.0),
                                           move (Group::deEssing, "a", "deEssAmount", 5.0, 40.0),
                                           move (Group::masterEq, "gone", "midGain", 0.0, 2.0) };
    struct Case
    {
        std::set<Group> groups;
        double saturation, width;
        // Empty means the parameter must stay absent; a value means it must be put in although the
        // instance never had it.
        std::optional<double> deEss;
    };
    for (const auto& c : std::vector<Case> { { {}, 60.0, 130.0, {} },
                                             { { Group::vocalSaturation }, 30.0, 130.0, {} }, // the later move wins
                                             { { Group::masterWidth, Group::masterEq }, 60.0, 100.0, {} },
                                             { { Group::deEssing }, 60.0, 130.0, 5.0 } }) // inserted when missing
    {
        const auto variant = guard::withGroupsTakenBack (instances, moves, c.groups);
        // Still two when masterEq is taken back: the move for "gone" is passed over and creates no
        // instance.
        ASSERT_EQ (variant.size(), 2u);
        EXPECT_EQ (variant[0].params.at ("saturation"), c.saturation);
        EXPECT_EQ (variant[1].params.at ("width"), c.width);
        if (c.deEss)
            EXPECT_EQ (variant[0].params.at ("deEssAmount"), *c.deEss);
        else
            EXPECT_FALSE (variant[0].params.contains ("deEssAmount"));
    }
}

TEST_F (GateRender, NothingToHearGivesNoResult)
{
    const auto master = instanceWith ("master", "Stereo Out", 2);
    EXPECT_FALSE (renderer ({ master }) ({})); // no index at all

    writer.write (CaptureInstance ("master", "Stereo Out", 2, 48000.0, { CaptureSegment::mono (0, tone (48000, 300.0, 0.2f)) }));
    // The master has a capture now, but it is not a source strip, so there is still nothing to
    // mix.
    const auto render = renderer ({ master });
    EXPECT_FALSE (render ({}));
    EXPECT_FALSE (render ({ Group::masterWidth }));

    // A muted strip with nothing to hear it through.
    writer.write (CaptureInstance ("lead", "Lead", 0, 48000.0, { CaptureSegment::mono (0, tone (48000, 300.0, 0.2f)) }));
    // The final true mutes the strip, and no heardThrough entry offers another way to hear it.
    mixer.strips = { strip ("Lead", 0, 0.0f, 0.0f, true) };
    EXPECT_FALSE (renderer ({ master, instanceWith ("lead", "Lead", 0) }) ({}));
    // All four attempts gave up before any strip reached the chain.
    EXPECT_EQ (renders, 0);
}

TEST_F (GateRender, RendersEachStripOnceAndOnlyTheStripsAVariantChanges)
{
    const auto instances = song();
    // The later values match what song() sets, saturation 10 and width 100, so undoing a group
    // gives saturation 0 or width 120.
    const std::vector<guard::Move> moves { move (Group::vocalSaturation, "lead", "saturation", 0.0, 10.0),
                                           move (Group::masterWidth, "master", "width", 120.0, 100.0) };
    const auto render = renderer (instances, moves);

    const auto finished = render ({});
    ASSERT_TRUE (finished);
    EXPECT_EQ (renders, 2);
    // Set because both a vocal and a beat were heard; a beat alone leaves it false, as the late
    // start test shows.
    EXPECT_TRUE (finished->stems);
    EXPECT_EQ (finished->mix.sampleRate, 48000.0);
    EXPECT_EQ (finished->mix.start, 0);
    EXPECT_EQ (finished->mix.left.size(), 96000u);
    EXPECT_EQ (finished->vocals.left.size(), 96000u);
    EXPECT_EQ (finished->beat.left.size(), 96000u);
    EXPECT_DOUBLE_EQ (finished->thdPercent, health::saturationThdPercent (10.0));

    // The same set again, and the master alone: every strip from the cache.
    const auto again = render ({});
    ASSERT_TRUE (again);
    // Exact equality is intended, since the strips come from the cache and the rest of the path is
    // repeated unchanged.
    EXPECT_EQ (again->mix.left, finished->mix.left);
    const auto widthBack = render ({ Group::masterWidth });
    ASSERT_TRUE (widthBack);
    // Width belongs to the master, which is applied after the strips, so undoing it changes the
    // mix without a new strip render.
    EXPECT_EQ (renders, 2);
    EXPECT_EQ (widthBack->vocals.left, finished->vocals.left);
    EXPECT_NE (widthBack->mix.left, finished->mix.left);

    // Saturation taken back renders the vocal alone, with the distortion of 0 %.
    const auto dry = render ({ Group::vocalSaturation });
    ASSERT_TRUE (dry);
    // Only the lead's settings differ, so the count goes from 2 to 3 and the beat is reused.
    EXPECT_EQ (renders, 3);
    EXPECT_EQ (dry->beat.left, finished->beat.left);
    EXPECT_DOUBLE_EQ (dry->thdPercent, health::saturationThdPercent (0.0));
    // The lead is now cached both at saturation 10 and at 0, and width does not concern strips, so
    // this new combination renders none.
    render ({ Group::vocalSaturation, Group::masterWidth });
    EXPECT_EQ (renders, 3);
}

TEST_F (GateRender, StripsAreHeardDryAndTheLimiterUnpushed)
{
    auto instances = song();
    // Both effects are turned up so that the zeros seen by the hook can only come from the
    // renderer.
    instances[0] = instanceWith ("lead", "Lead", 0, { { "spaceReverbMix", 40.0 }, { "spaceDelayMix", 25.0 } });
    // Settings that would plainly change the level if they were used. The comparison with a
    // default master below shows that they are overridden.
    instances[2] = instanceWith ("master", "Stereo Out", 2, { { "limiterGain", 9.0 }, { "limiterCeiling", -6.0 } });
    const auto pushed = renderer (instances) ({});
    ASSERT_TRUE (pushed);
    // Safe to read without the lock, because the render call has returned. at() throws on a
    // missing key, so each strip must carry both entries.
    for (const auto& instance : seen)
    {
        EXPECT_EQ (instance.params.at ("spaceReverbMix"), 0.0);
        EXPECT_EQ (instance.params.at ("spaceDelayMix"), 0.0);
    }

    // No master instance at all: the default chain, under the same limiter override.
    instances.pop_back();
    const auto plain = renderer (instances) ({});
    ASSERT_TRUE (plain);
    // Sample for sample the same, so neither the gain of 9 nor the ceiling of -6 left a trace in
    // the first mix.
    EXPECT_EQ (plain->mix.left, pushed->mix.left);
    EXPECT_EQ (plain->mix.right, pushed->mix.right);
}

TEST_F (GateRender, ALateStartLeavesSilenceInFrontOfTheMix)
{
    // The segment begins at sample 44100, one second in at this rate, and lasts one second.
    writer.write (CaptureInstance ("beat", "Beat", 1, 44100.0, { CaptureSegment::mono (44100, tone (44100, 80.0, 0.3f, 44100.0)) }));
    mixer.strips = { strip ("Beat", 0) };
    const auto result = renderer ({ instanceWith ("beat", "Beat", 1) }) ({});
    ASSERT_TRUE (result);
    EXPECT_EQ (result->mix.sampleRate, 44100.0);
    // The mix counts from the start of the song: 44100 silent samples and 44100 of tone make
    // 88200. The stem keeps its own start of 44100 instead of being padded.
    ASSERT_EQ (result->mix.left.size(), 88200u);
    float front = 0.0f, back = 0.0f;
    // Collects the peak of each half, the first second in front and the second in back.
    for (std::size_t i = 0; i < 88200; ++i)
        (i < 44100 ? front : back) = std::max (i < 44100 ? front : back, std::abs (result->mix.left[i]));
    EXPECT_LT (front, 1e-6f);
    EXPECT_GT (back, 0.05f);
    EXPECT_EQ (result->beat.start, 44100);
    EXPECT_TRUE (result->vocals.empty());
    EXPECT_FALSE (result->stems);
    // No strip here has saturation, so there is no distortion to report.
    EXPECT_EQ (result->thdPercent, 0.0);
}

TEST_F (GateRender, ACaptureOffTheRenderRateIsNotHeardAndNotReadAgain)
{
    auto instances = song();
    // Every segment at 44.1 kHz in a 48 kHz capture, and a whole capture at 44.1 kHz.
    auto odd = CaptureSegment::mono (0, tone (48000, 500.0, 0.2f));
    // The file's rate now disagrees with the 48000 its capture states, which rules out the only
    // segment of "keys".
    odd.fileRate = 44100.0;
    writer.write (CaptureInstance ("keys", "Keys", 1, 48000.0, { odd }));
    writer.write (CaptureInstance ("pad", "Pad", 1, 44100.0, { CaptureSegment::mono (0, tone (44100, 200.0, 0.2f, 44100.0)) }));
    instances.push_back (instanceWith ("keys", "Keys", 1));
    instances.push_back (instanceWith ("pad", "Pad", 1));
    const auto render = renderer (instances);
    const auto first = render ({});
    ASSERT_TRUE (first);
    // Four captures but two renders: "keys" fails on its file rate, and "pad" runs at 44100 while
    // the mix runs at 48000.
    EXPECT_EQ (renders, 2);
    EXPECT_EQ (first->mix.sampleRate, 48000.0);

    // The captures were placed once: with the files gone the same mix comes back.
    writer.path().deleteRecursively();
    // Works only because the audio placed by the first call stays in memory, so a render function
    // must not go back to the session folder.
    const auto second = render ({});
    ASSERT_TRUE (second);
    EXPECT_EQ (second->mix.left, first->mix.left);
}

TEST_F (GateRender, AMutedStripIsHeardThroughItsMappedInstance)
{
    const auto audio = tone (48000, 300.0, 0.2f);
    // The two captures differ in pitch and level, so the lead's audio and the copy's are distinct
    // sources even when one instance processes both.
    writer.write (CaptureInstance ("lead", "Lead", 0, 48000.0, { CaptureSegment::mono (0, audio) }));
    writer.write (CaptureInstance ("copy", "Lead copy", 0, 48000.0, { CaptureSegment::mono (0, tone (48000, 700.0, 0.1f)) }));
    mixer.strips = { strip ("Lead", 0, 0.0f, 0.0f, true), strip ("Lead copy", 1, -6.0f, 0.0f, false) };
    const std::vector<Instance> instances { instanceWith ("lead", "Lead", 0), instanceWith ("copy", "Lead copy", 0) };

    const auto result = renderer (instances, {}, { { "lead", "copy" } }) ({});
    ASSERT_TRUE (result);
    EXPECT_EQ (renders, 2); // the copy's own capture and the lead's, under different keys
    // The lead's audio went through the copy's settings as well, so the id "lead" never reaches
    // the chain.
    for (const auto& instance : seen)
        EXPECT_EQ (instance.id, "copy");

    // Without the map, or with the copy muted too, the lead is not heard.
    renders = 0;
    const auto alone = renderer (instances) ({});
    ASSERT_TRUE (alone);
    // A new render function starts with an empty cache, so the one render is the copy's own
    // capture; the muted lead adds none.
    EXPECT_EQ (renders, 1);
    mixer.strips[1].mute = true;
    EXPECT_FALSE (renderer (instances, {}, { { "lead", "copy" } }) ({}));
}

TEST_F (GateRender, SaturatorsSharingATenthShareOneDistortion)
{
    // 3.14 and 3.06 both round to 3.1. The expected distortion is that of 3.14, the first of the
    // two.
    auto instances = song (3.14);
    instances.push_back (instanceWith ("double", "Double", 0, { { "saturation", 3.06 } }));
    const auto result = renderer (instances) ({});
    ASSERT_TRUE (result);
    EXPECT_DOUBLE_EQ (result->thdPercent, health::saturationThdPercent (3.14));
}

TEST_F (GateRender, TheOldestStripsAreEvictedButNeverTheNewest)
{
    const auto instances = song();
    // Two channels of four-byte floats, 768000 bytes. Inside this test the name hides the strip()
    // helper.
    constexpr std::uint64_t strip = 96000u * 8u; // one rendered strip's bytes
    struct Case
    {
        // The bound is inclusive: 1536000 bytes hold both strips, one byte less holds one.
        std::uint64_t limit;
        // Running totals after the second and third call. With room for one strip each call adds
        // one render, giving 3 and 4: the strip still in the cache is used even though the new one
        // then pushes it out.
        int afterSecond, afterThird;
    };
    // Both fit; one fits, so each call renders the strip evicted by the last;
    // not even one fits, and the newest is still kept.
    for (const auto& c : std::vector<Case> { { 2 * strip, 2, 2 }, { 2 * strip - 1, 3, 4 }, { strip, 3, 4 }, { 1000, 3, 4 } })
    {
        SCOPED_TRACE (c.limit);
        // Has to come before renderer(), which copies the limit. The new function's empty cache is
        // why each case starts with two renders.
        cacheBytes = c.limit;
        renders = 0;
        const auto render = renderer (instances);
        ASSERT_TRUE (render ({}));
        EXPECT_EQ (renders, 2);
        ASSERT_TRUE (render ({}));
        EXPECT_EQ (renders, c.afterSecond);
        ASSERT_TRUE (render ({}));
        EXPECT_EQ (renders, c.afterThird);
    }
}

TEST_F (GateRender, ACancelDuringStripRenderingGivesNoResult)
{
    const auto instances = song();
    std::atomic<bool> stop { false };
    guard::RendererSeams seams;
    std::atomic<int> started { 0 };
    // Replaces the fixture's hook with one that raises the stop flag as soon as a strip starts, so
    // the cancel always arrives in the middle of strip rendering.
    seams.renderStrip = [&] (offline::Channels& channels, double rate, const Instance& instance, double bpm) {
        ++started;
        stop = true;
        offline::renderStrip (channels, rate, instance, bpm);
    };
    const auto render = guard::offlineRenderer (writer.path(), instances, mixer, {}, {}, [&] { return stop.load(); }, seams);
    EXPECT_FALSE (render ({}));
    // Both strips start although the flag is up after the first. The cancel discards the result;
    // it does not cut the strip loop short.
    EXPECT_EQ (started, 2); // the running loop finishes
}
} // namespace
