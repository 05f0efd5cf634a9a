/*
 * Builds mixes from captured track audio written to a temporary session and compares them with
 * mixes made by hand. A test writes captures, sets the strips of a fake mixer and calls build; the
 * result holds the summed mix, per-track stems, the tracks used, and notes on what was left out.
 * Expected audio comes from the same strip and placement functions the builder should use, in the
 * same order, so samples are compared exactly. The cases cover timing, overlaps, skipped tracks,
 * muted tracks with copies, the Stereo Out, an unreachable mixer, cancelling and mastering.
 */
#include "brain/mix/OfflineMix.h"

#include "brain/mix/OfflineStrip.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace vesk::brain::offline;
using vesk::brain::Instance;
using vesk::brain::mixtest::instanceWith;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;
using vesk::testing::strip;

constexpr double fs = 48000.0;

// The phase starts at zero for each call, so a tone's first sample is 0 wherever its segment is
// placed later.
std::vector<float> tone (std::size_t n, double hz, float amplitude)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / fs);
    return x;
}

// What the builder must make of these channels: the strip, then the placement alone.
Stereo expectedAlone (Channels channels, const Instance& instance, double faderDb, double pan, double bpm = 120.0)
{
    // The strip works in place on this function's own copy of the channels, so the caller's audio
    // stays as it was captured. It must run before placement, which applies the fader and pan to
    // the processed sound.
    renderStrip (channels, fs, instance, bpm);
    // placeInMix adds to what is there, so the buffers must start at zero and already have the
    // full length; it doesn't extend them.
    Stereo alone { std::vector<float> (channels.front().size(), 0.0f), std::vector<float> (channels.front().size(), 0.0f) };
    placeInMix (channels, 0, faderDb, pan, alone);
    return alone;
}

juce::String utf8 (const char* text)
{
    // The expected messages contain a middle dot, which takes more than one byte in UTF-8. JUCE's
    // plain constructor from const char* is meant for ASCII, so the encoding is named here.
    return juce::String (juce::CharPointer_UTF8 (text));
}

// The range includes from and excludes to, which is cut to the vector's size, so the default means
// up to the end. An empty range counts as all zero, so a test that relies on silence should check
// the size too.
bool allZero (const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    for (std::size_t i = from; i < std::min (to, x.size()); ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

// Gives each test its own session folder and fake mixer. Members are built in the order declared,
// so temp must stay above writer, which takes its path from it.
struct MixBuild : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    vesk::testing::CaptureFolderWriter writer { temp.file ("data/VeskEQ/Sessions/s-1") };
    vesk::testing::FakeLogicMixer mixer;

    // The data home is the folder above the writer's VeskEQ/Sessions path, so code that looks
    // sessions up through the environment finds the same files as code given the path.
    MixBuild() { env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString()); }

    // By default a build uses the tracks, never cancels and knows of no copies, so a test names
    // only what it changes.
    BuiltMix build (const std::vector<Instance>& instances, MixSource source = MixSource::Tracks, const CancelFn& cancel = {},
                    const CopiesMap* copies = nullptr)
    {
        return buildMix (writer.path(), instances, mixer, source, cancel, true, copies);
    }
};

TEST_F (MixBuild, ALateTrackLeavesSilenceFromTheProjectStart)
{
    const auto audio = tone (24000, 440.0, 0.2f);
    auto segment = CaptureSegment::mono (48000, audio);
    // The tempo differs from the 120 that expectedAlone assumes by default, so a builder that
    // ignored the captured tempo would fail the check on built.bpm.
    segment.bpm = 96.0;
    writer.write (CaptureInstance ("bass", "Bass", 1, fs, { segment }));
    mixer.strips = { strip ("Bass", 0, -6.0f, 0.5f) };
    const auto bass = instanceWith ("bass", "Bass", 1);

    const auto built = build ({ bass });
    // The segment starts at sample 48000 and lasts 24000, so the mix runs from the project start
    // to 72000.
    ASSERT_EQ (built.mix.left.size(), 72000u);
    EXPECT_EQ (built.sampleRate, fs);
    EXPECT_EQ (built.bpm, 96.0);
    EXPECT_TRUE (allZero (built.mix.left, 0, 48000) && allZero (built.mix.right, 0, 48000));

    const auto expected = expectedAlone ({ audio }, bass, -6.0, 0.5, 96.0);
    // Exact equality holds because both sides run the same operations on the same samples. It also
    // shows that the strip starts at the segment and isn't fed the silence before it.
    EXPECT_EQ (std::vector<float> (built.mix.left.begin() + 48000, built.mix.left.end()), expected.left);
    EXPECT_EQ (std::vector<float> (built.mix.right.begin() + 48000, built.mix.right.end()), expected.right);

    ASSERT_EQ (built.tracks.size(), 1u);
    EXPECT_EQ (built.tracks[0].trackName, "Bass");
    EXPECT_EQ (built.tracks[0].faderDb, -6.0);
    EXPECT_EQ (built.tracks[0].pan, 0.5);
    EXPECT_TRUE (built.tracks[0].fromMixer);
    ASSERT_EQ (built.stems.size(), 1u);
    // The stem leaves out the leading silence and gives its place as a start sample, while the mix
    // contains that silence.
    EXPECT_EQ (built.stems[0].startSample, 48000);
    EXPECT_EQ (built.stems[0].left, expected.left);
    EXPECT_EQ (built.stems[0].role, vesk::brain::Role::Track);
    EXPECT_TRUE (built.stems[0].sourceInstanceId.isEmpty());
    EXPECT_TRUE (built.skipped.isEmpty());
    EXPECT_FALSE (built.fromStereoOut);
}

TEST_F (MixBuild, SegmentsAreTrimmedOverlaidAndWidened)
{
    // Placed at -1000, this tone loses its first 1000 samples and fills 0 to 3999.
    const auto early = tone (5000, 300.0, 0.1f);
    const auto left = tone (3000, 500.0, 0.1f), right = tone (3000, 700.0, 0.1f);
    const auto overlay = tone (1000, 900.0, 0.3f);
    auto unreadable = CaptureSegment::mono (9000, tone (100, 100.0, 0.1f));
    // The file's rate differs from its instance's 48000, so the segment is refused with a note
    // while the rest of the track is still used.
    unreadable.fileRate = 44100.0;
    unreadable.fileName = "odd.wav";
    // Before the project start; a stereo segment; a mono one over its middle; one at the wrong rate.
    writer.write (CaptureInstance ("keys", "Keys", 1, fs,
                                   { CaptureSegment::mono (-1000, early), CaptureSegment::stereo (6000, left, right),
                                     CaptureSegment::mono (7000, overlay), unreadable }));
    mixer.strips = { strip ("Keys", 0) };
    const auto keys = instanceWith ("keys", "Keys", 1);

    const auto built = build ({ keys });
    EXPECT_TRUE (built.notes.contains ("Could not read odd.wav."));

    // The placed audio by hand: starts at host 0, runs to 9000.
    Channels placed (2, std::vector<float> (9000, 0.0f));
    // The mono segments go to both channels because one stereo segment makes the whole track
    // stereo. Samples 4000 to 5999 stay silent, and the refused segment at 9000 adds no length.
    for (std::size_t c = 0; c < 2; ++c)
    {
        std::copy (early.begin() + 1000, early.end(), placed[c].begin());
        std::copy ((c == 0 ? left : right).begin(), (c == 0 ? left : right).end(), placed[c].begin() + 6000);
        std::copy (overlay.begin(), overlay.end(), placed[c].begin() + 7000); // the later segment wins, on both sides
    }
    const auto expected = expectedAlone (placed, keys, 0.0, 0.0);
    EXPECT_EQ (built.mix.left, expected.left);
    EXPECT_EQ (built.mix.right, expected.right);
    ASSERT_EQ (built.stems.size(), 1u);
    // The stem starts at 0, not at -1000, because the part before the project start was cut off.
    EXPECT_EQ (built.stems[0].startSample, 0);
}

TEST_F (MixBuild, WhatIsLeftOutIsSaidAndOutputsAreNeverTracks)
{
    writer.write (CaptureInstance ("a", "Drums", 1, fs, { CaptureSegment::mono (0, tone (4800, 200.0, 0.1f)) }));
    writer.write (CaptureInstance ("b", "Guitar", 1, 44100.0, { CaptureSegment::mono (0, tone (4410, 200.0, 0.1f)) }));
    writer.write (CaptureInstance ("c", "Pad", 1, fs, {}));
    // The name has extra spaces and mixed case, and the mode isn't Master, so only a forgiving
    // match on the name can recognise this as an output.
    writer.write (CaptureInstance ("out", " stereo OUT ", 0, fs, { CaptureSegment::mono (0, tone (4800, 300.0, 0.5f)) }));
    // Here it is the other way round: the name says nothing, and mode 2 marks the instance as an
    // output.
    writer.write (CaptureInstance ("m", "Bus", 2, fs, { CaptureSegment::mono (0, tone (4800, 300.0, 0.5f)) }));
    mixer.strips = { strip ("Drums", 0, -99.0f) };
    // The two ghosts have no capture. The first must be reported as skipped, while the second is
    // named Master and so is left out silently, as the outputs are.
    const std::vector<Instance> instances = { instanceWith ("a", "Drums", 1), instanceWith ("b", "Guitar", 1), instanceWith ("c", "Pad", 1),
                                              instanceWith ("out", " stereo OUT ", 0), instanceWith ("m", "Bus", 2),
                                              instanceWith ("ghost", "Vox copy", 0), instanceWith ("ghost-out", "Master", 0) };

    const auto built = build (instances);
    // An entry reads name, role, then reason. Comparing the whole list also proves that no output
    // and no accepted track is in it.
    EXPECT_EQ (built.skipped, (juce::StringArray { utf8 ("Guitar \u00b7 Track: its sample rate differs from the others'"),
                                                   utf8 ("Pad \u00b7 Track: its capture holds no audio"),
                                                   utf8 ("Vox copy \u00b7 Vocal: no capture (a copy Logic never played, or a track that was not captured)") }))
        << built.skipped.joinIntoString ("\n");
    ASSERT_EQ (built.tracks.size(), 1u); // the fader at -99 dB is reported, and adds nothing
    EXPECT_EQ (built.tracks[0].faderDb, -99.0);
    // A track at -99 dB still sets the length: the mix has 4800 samples although they are all
    // zero.
    EXPECT_EQ (built.mix.left.size(), 4800u);
    EXPECT_TRUE (allZero (built.mix.left) && allZero (built.mix.right));
    ASSERT_EQ (built.stems.size(), 1u);
    EXPECT_TRUE (allZero (built.stems[0].left) && allZero (built.stems[0].right));
    EXPECT_EQ (built.stems[0].left.size(), 4800u);
}

TEST_F (MixBuild, AMutedTrackGivesWayToItsCopyInTheStemsOnly)
{
    const auto audio = tone (4800, 250.0, 0.2f);
    writer.write (CaptureInstance ("lead", "Lead", 0, fs, { CaptureSegment::mono (100, audio) }));
    // The last argument is the mute state. The copy's fader and pan differ from the lead's, so the
    // stem shows whose settings were used.
    mixer.strips = { strip ("Lead", 0, 0.0f, 0.0f, true), strip ("Lead copy", 1, -3.0f, -0.25f, false) };
    const auto lead = instanceWith ("lead", "Lead", 0);
    // The copy's own output gain differs from the lead's, which tells the two instances' strips
    // apart.
    const auto copy = instanceWith ("copy", "Lead copy", 0, { { "outputGain", -2.0 } });
    // The map goes from the captured instance to the copy that takes its place.
    const CopiesMap copies { { "lead", "copy" } };

    const auto built = build ({ lead, copy }, MixSource::Tracks, {}, &copies);
    EXPECT_TRUE (built.skipped.contains (utf8 ("Lead \u00b7 Vocal: muted in Logic")));
    EXPECT_TRUE (built.tracks.empty());
    // The copy is kept out of the mix: with the lead muted and nothing else captured, the mix is
    // silent, although a stem exists.
    EXPECT_TRUE (allZero (built.mix.left) && allZero (built.mix.right));
    ASSERT_EQ (built.stems.size(), 1u);
    const auto& stem = built.stems[0];
    EXPECT_EQ (stem.instanceId, "copy");
    EXPECT_EQ (stem.trackName, "Lead copy");
    EXPECT_EQ (stem.sourceInstanceId, "lead");
    EXPECT_EQ (stem.startSample, 100);
    // The copy has no capture, so its stem is the lead's audio through the copy's strip, fader and
    // pan, at the lead's start sample.
    const auto expected = expectedAlone ({ audio }, copy, -3.0, -0.25);
    EXPECT_EQ (stem.left, expected.left);
    EXPECT_EQ (stem.right, expected.right);

    // A muted copy makes no stem; without the map there is none either.
    mixer.strips[1].mute = true;
    // A muted lead alone doesn't bring in the copy; the copy must itself be unmuted and be named
    // in the map.
    EXPECT_TRUE (build ({ lead, copy }, MixSource::Tracks, {}, &copies).stems.empty());
    mixer.strips[1].mute = false;
    EXPECT_TRUE (build ({ lead, copy }).stems.empty());
}

TEST_F (MixBuild, TheStereoOutIsTakenAsCapturedOrTheTracksStandIn)
{
    const auto out = tone (4800, 300.0, 0.5f);
    writer.write (CaptureInstance ("t", "Drums", 1, fs, { CaptureSegment::mono (0, tone (4800, 200.0, 0.1f)) }));
    mixer.strips = { strip ("Drums", 0) };
    const std::vector<Instance> instances = { instanceWith ("t", "Drums", 1), instanceWith ("out", "Stereo Out", 2) };

    // No capture of the output has been written yet, so the request falls back to the tracks and a
    // note tells the user.
    const auto fallback = build (instances, MixSource::StereoOut);
    EXPECT_FALSE (fallback.fromStereoOut);
    EXPECT_EQ (fallback.tracks.size(), 1u);
    EXPECT_TRUE (fallback.notes.contains ("The Stereo Out has no capture in this session, so the mix is rebuilt from the tracks instead."));

    // Adding the capture to the same session is enough for the next build to take it; the
    // instances and the mixer stay the same.
    writer.write (CaptureInstance ("out", "Stereo Out", 2, fs, { CaptureSegment::mono (2000, out) }));
    const auto taken = build (instances, MixSource::StereoOut);
    EXPECT_TRUE (taken.fromStereoOut);
    EXPECT_TRUE (taken.tracks.empty() && taken.stems.empty());
    EXPECT_TRUE (taken.notes.contains ("The mix is the Stereo Out as it was captured, so it carries the track settings of the capture, not the current ones."));
    // The capture starts at 2000 and holds 4800 samples, which makes 6800.
    ASSERT_EQ (taken.mix.left.size(), 6800u);
    // A mono capture is placed at the centre with equal power, about 0.707 on each side, so a
    // sample of 0.5 becomes about 0.354. No strip is applied to it.
    const double side = std::cos (std::numbers::pi / 4.0);
    // A step of 97 samples keeps the check short while still meeting the tone at many different
    // phases.
    for (std::size_t i = 0; i < out.size(); i += 97)
    {
        EXPECT_EQ (taken.mix.left[2000 + i], (float) (out[i] * side)) << i;
        EXPECT_EQ (taken.mix.right[2000 + i], (float) (out[i] * side)) << i;
    }
    EXPECT_TRUE (allZero (taken.mix.left, 0, 2000));
}

TEST_F (MixBuild, AnUnreachableMixerLeavesEveryTrackAtUnityAndCentredWithOneNote)
{
    const auto a = tone (4800, 200.0, 0.1f), b = tone (4800, 300.0, 0.1f);
    writer.write (CaptureInstance ("a", "Drums", 1, fs, { CaptureSegment::mono (0, a) }));
    writer.write (CaptureInstance ("b", "Keys", 1, fs, { CaptureSegment::mono (0, b) }));
    // Both faders are at -10 dB, so a value read in spite of the failure would show up against the
    // expected 0 dB.
    mixer.strips = { strip ("Drums", 0, -10.0f), strip ("Keys", 1, -10.0f) };
    mixer.unreachable = true;

    const auto built = build ({ instanceWith ("a", "Drums", 1), instanceWith ("b", "Keys", 1) });
    ASSERT_EQ (built.tracks.size(), 2u);
    for (const auto& t : built.tracks)
    {
        EXPECT_FALSE (t.fromMixer);
        EXPECT_EQ (t.faderDb, 0.0);
        EXPECT_EQ (t.pan, 0.0);
    }
    // Two tracks failed to read, yet the note appears once, so the user doesn't get the same
    // sentence for each track.
    EXPECT_EQ (built.notes.size(), 1);
    EXPECT_EQ (built.notes[0], "Logic's mixer could not be read for some tracks, so they are mixed at 0 dB and centred.");

    // A mute state the surface does not report counts as not muted.
    mixer.unreachable = false;
    EXPECT_EQ (build ({ instanceWith ("a", "Drums", 1) }).tracks.size(), 1u);
}

TEST_F (MixBuild, CancellingStopsWithWhatWasBuilt)
{
    writer.write (CaptureInstance ("a", "Drums", 1, fs, { CaptureSegment::mono (0, tone (4800, 200.0, 0.1f)) }));
    writer.write (CaptureInstance ("b", "Keys", 1, fs, { CaptureSegment::mono (0, tone (4800, 300.0, 0.1f)) }));
    mixer.strips = { strip ("Drums", 0), strip ("Keys", 1) };
    const std::vector<Instance> instances = { instanceWith ("a", "Drums", 1), instanceWith ("b", "Keys", 1) };

    // A cancel that is true from the start leaves the mix without even its length.
    const auto atOnce = build (instances, MixSource::Tracks, [] { return true; });
    EXPECT_TRUE (atOnce.mix.left.empty());
    EXPECT_TRUE (atOnce.tracks.empty());

    int calls = 0; // two for the accepting pass, one before the first track, then stop
    // The first three calls return false and the fourth true, so Drums is placed and Keys is not.
    // A change in how often the builder asks would change this count.
    const auto partway = build (instances, MixSource::Tracks, [&] { return ++calls > 3; });
    EXPECT_EQ (partway.tracks.size(), 1u);
    EXPECT_EQ (partway.mix.left.size(), 4800u);
}

TEST_F (MixBuild, RenderMixMastersTheBuiltMix)
{
    // Two seconds of noise are longer than the 400 ms blocks that integrated loudness is measured
    // in, so the measurement has something to gate.
    writer.write (CaptureInstance ("a", "Drums", 1, fs, { CaptureSegment::mono (0, vesk::brain::mixtest::pink (96000, 5)) }));
    mixer.strips = { strip ("Drums", 0) };
    const MasterParams master;
    // The master parameters go in by pointer, and their presence is what asks for mastering; the
    // built mix is returned beside the mastered one.
    const auto rendered = renderMix (writer.path(), { instanceWith ("a", "Drums", 1) }, mixer, MixSource::Tracks, &master, {}, nullptr);
    EXPECT_EQ (rendered.mastered.left.size(), rendered.mix.mix.left.size());
    EXPECT_GT (rendered.measurement.integratedLufs, -60.0);
    EXPECT_EQ (rendered.mix.stems.size(), 1u);

    // With a null pointer the mix is built but not mastered, so the measurement keeps its floor of
    // -100.
    const auto bare = renderMix (writer.path(), { instanceWith ("a", "Drums", 1) }, mixer, MixSource::Tracks, nullptr, {}, nullptr);
    EXPECT_TRUE (bare.mastered.left.empty());
    EXPECT_EQ (bare.measurement.integratedLufs, -100.0);

    // This session folder was never written and there are no instances. The result is an empty mix
    // and the floor reading, even though mastering was asked for.
    const auto empty = renderMix (temp.file ("data/VeskEQ/Sessions/none"), {}, mixer, MixSource::Tracks, &master, {}, nullptr);
    EXPECT_TRUE (empty.mix.mix.left.empty());
    EXPECT_EQ (empty.measurement.integratedLufs, -100.0);
}
} // namespace
