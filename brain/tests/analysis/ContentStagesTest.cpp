#include "brain/analysis/AnalysisContentStages.h"

#include "testing/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

// The measuring stages fed samples or frames of their own, each checked for
// the numbers its construction gives.
namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::content;
using namespace vesk::brain::analysis::testing;

constexpr double fs = 44100.0;
const auto song = grid (fs, 120.0); // bars of two seconds

size_t at (double seconds)
{
    return (size_t) (seconds * fs);
}

// A pure tone of `level` over each [from, to) in seconds.
std::vector<float> tones (double totalSeconds, const std::vector<std::pair<double, double>>& spans, float level = 0.5f)
{
    std::vector<float> x (at (totalSeconds), 0.0f);
    for (const auto& [from, to] : spans)
        addTone (x, 220.0, fs, at (from), at (to), level, 1);
    return x;
}

TEST (ContentStages, ActivityCountsTheSoundingBarsAndBlocks)
{
    const struct
    {
        const char* what;
        std::vector<float> samples;
        bool sounding;
        double seconds, share, barFill, blockSpread;
    } rows[] {
        // 1 to 5 s touches the bars from 0, 2 and 4 s.
        { "four seconds in three bars", tones (10.0, { { 1.0, 5.0 } }), true, 4.0, 0.4, 4.0 / 6.0, 1.0 },
        // Bars 1 and 17 lie in the first and the third 8-bar block.
        { "a second in bar 1 and in bar 17", tones (40.0, { { 0.5, 1.5 }, { 32.5, 33.5 } }), true, 2.0, 0.05, 0.5, 2.0 / 3.0 },
        { "under half a second says nothing", tones (10.0, { { 1.0, 1.3 } }), false, 0.0, 0.0, 0.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Track track;
        EXPECT_EQ (measureActivity (covered (row.samples), song, track), row.sounding);
        EXPECT_EQ (track.sounding, row.sounding);
        EXPECT_FALSE (track.activity.empty());
        EXPECT_NEAR (track.features.activeSeconds, row.seconds, 0.05);
        EXPECT_NEAR (track.features.activeShare, row.share, 0.01);
        EXPECT_NEAR (track.features.barFill, row.barFill, 0.02);
        EXPECT_NEAR (track.features.blockSpread, row.blockSpread, 1e-9);
        if (row.sounding)
        {
            EXPECT_NEAR (track.levelDb, 10.0 * std::log10 (0.125), 0.3); // a sine of 0.5
        }
    }
}

TEST (ContentStages, PhrasesInBarsSecondsAndSyllables)
{
    // Phrases every three seconds; `bumps` syllable-like swells in each.
    const auto phrases = [] (double seconds, int bumps) {
        std::vector<float> x (at (13.0), 0.0f);
        for (double start = 0.5; start < 12.0; start += 3.0)
            for (size_t i = at (start); i < at (start + seconds); ++i)
            {
                const double t = (double) (i - at (start)) / fs;
                const double swell = bumps > 0 ? std::pow (std::sin (std::numbers::pi * t * bumps / seconds), 2.0) : 1.0;
                x[i] = (float) ((0.1 + 0.4 * swell) * std::sin (2.0 * std::numbers::pi * 220.0 * t));
            }
        return x;
    };
    const struct
    {
        const char* what;
        std::vector<float> samples;
        double bars, seconds, shortShare, peaks;
    } rows[] {
        { "held one-second phrases", phrases (1.0, 0), 0.5, 1.0, 1.0, 1.0 },
        { "two-and-a-half-second phrases of five syllables", phrases (2.5, 5), 1.25, 2.5, 0.0, 5.0 },
        { "one-second phrases of four syllables", phrases (1.0, 4), 0.5, 1.0, 1.0, 4.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ContentFeatures f;
        measurePhrases (covered (row.samples), song, f);
        EXPECT_NEAR (f.phraseBars, row.bars, 0.03);
        EXPECT_NEAR (f.phraseSeconds, row.seconds, 0.06);
        EXPECT_NEAR (f.shortPhraseShare, row.shortShare, 1e-9);
        EXPECT_EQ (f.syllablePeaks, row.peaks);
    }
}

TEST (ContentStages, FramesOfAToneAndOfNoise)
{
    const Fft fft (512);
    std::vector<float> tone (at (2.0), 0.0f);
    addTone (tone, 220.0, fs, 0, tone.size(), 0.3f);
    Track track;
    track.activity = { { 0, (juce::int64) tone.size(), 0.0 } };
    const auto traits = analyseFrames (covered (tone), song, fft, track);
    // Every 30 ms from host zero while a whole frame of about 46 ms fits.
    EXPECT_NEAR ((double) traits.size(), (2.0 - 512.0 * 4.0 / fs) / 0.03, 2.0);
    EXPECT_TRUE (std::is_sorted (traits.begin(), traits.end(), [] (const auto& a, const auto& b) { return a.hop < b.hop; }));
    EXPECT_NEAR (track.features.medianPitchHz, 220.0, 1.0);
    EXPECT_GT (track.features.voicedShare, 0.95);
    EXPECT_LT (track.features.flatness, 0.01);
    EXPECT_NEAR (track.pitch[30], 57.0, 0.05); // A3
    EXPECT_GE (traits[30].harmonics, 3);
    EXPECT_GT (traits[30].peakCount, 0);

    const auto hiss = vesk::tune::testing::noise (fs, 2.0, 0.1f);
    Track noisy;
    noisy.activity = { { 0, (juce::int64) hiss.size(), 0.0 } };
    const auto noiseTraits = analyseFrames (covered (hiss), song, fft, noisy);
    EXPECT_EQ (noiseTraits.size(), traits.size());
    EXPECT_LT (noisy.features.voicedShare, 0.2);
    EXPECT_GT (noisy.features.flatness, 0.3);
    EXPECT_GT (noiseTraits[30].highShare, 0.3f);
}

// Voiced frames on consecutive hops from `hop`, one per pitch, with a level each.
void addFrames (std::vector<FrameTrait>& traits, juce::int64 hop, const std::vector<float>& midi, const std::vector<float>& levels = {})
{
    for (size_t k = 0; k < midi.size(); ++k)
    {
        FrameTrait t;
        t.hop = hop + (juce::int64) k;
        t.midi = midi[k];
        t.levelDb = levels.empty() ? -20.0f : levels[k];
        traits.push_back (t);
    }
}

TEST (ContentStages, NotesAreRunsOfVoicedFramesOnOnePitch)
{
    std::vector<FrameTrait> traits;
    addFrames (traits, 0, { 59.8f, 60.0f, 60.1f, 60.2f, 59.9f, 60.0f }, { -30.0f, -10.0f, -12.0f, -14.0f, -16.0f, -18.0f });
    addFrames (traits, 6, { 62.0f, 62.0f }); // too short
    addFrames (traits, 10, { 64.0f, 64.3f, 64.1f, 64.2f });
    const auto notes = noteEnvelopes (traits);
    ASSERT_EQ (notes.size(), 2u);
    // The first frame (the glide into the note) is left out of its pitch and level.
    EXPECT_FLOAT_EQ (notes[0].midi, 60.0f);
    EXPECT_NEAR (notes[0].levelDb, -14.0f, 1e-4);
    EXPECT_EQ (notes[0].firstHop, 0);
    EXPECT_EQ (notes[0].lastHop, 5);
    EXPECT_EQ (notes[0].first, 0u);
    EXPECT_EQ (notes[0].end, 6u);
    EXPECT_FLOAT_EQ (notes[1].midi, 64.2f);
    EXPECT_EQ (notes[1].first, 8u);
    EXPECT_EQ (notes[1].end, 12u);
}

NoteEnvelope note (float midi, float levelDb, std::array<float, envelopeBands> shape, juce::int64 firstHop = 0, juce::int64 lastHop = 5)
{
    NoteEnvelope n;
    n.midi = midi;
    n.levelDb = levelDb;
    n.shape = shape;
    n.firstHop = firstHop;
    n.lastHop = lastHop;
    return n;
}

TEST (ContentStages, VowelChangeBetweenSoundingsOfOneNote)
{
    const std::array<float, envelopeBands> up { 3, -3, 3, -3, 3, -3, 3, -3 }, down { -3, 3, -3, 3, -3, 3, -3, 3 }, raised { 5, -1, 5, -1, 5, -1, 5, -1 };
    const struct
    {
        const char* what;
        std::vector<NoteEnvelope> notes;
        double pairs, change;
    } rows[] {
        { "another vowel on the same note", { note (60, -20, up), note (60.2f, -22, down, 20, 25), note (65, -20, down, 40, 45) }, 1.0, 6.0 },
        { "the same envelope louder in every band", { note (60, -20, up), note (60, -20, raised, 20, 25) }, 1.0, 0.0 },
        { "too far apart in level to compare", { note (60, -20, up), note (60, -25, down, 20, 25) }, 0.0, 0.0 },
        // A pair a hop apart is one note going on; with none sounded again it still counts.
        { "one note going on", { note (60, -20, up), note (60, -20, down, 7, 12) }, 1.0, 6.0 },
        // Beside soundings again its pairs are left out: all six give 6, the four again 0.
        { "a note going on beside ones sounded again",
          { note (60, -20, up), note (60, -20, down, 7, 12), note (60, -20, up, 40, 45), note (60, -20, up, 80, 85) }, 6.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ContentFeatures f;
        measureVowelChange (row.notes, f);
        EXPECT_EQ (f.vowelPairs, row.pairs);
        EXPECT_NEAR (f.vowelChange, row.change, 1e-5);
    }
}

TEST (ContentStages, FadingStruckAndHitSounds)
{
    // Level ramps of `frames` frames from 0 dB by `step` a frame.
    const auto levels = [] (int frames, float step) {
        std::vector<float> v;
        for (int k = 0; k < frames; ++k)
            v.push_back (step * (float) k);
        return v;
    };
    const auto pitches = [] (int frames) { return std::vector<float> ((size_t) frames, 60.0f); };
    const struct
    {
        const char* what;
        int frames;
        float step;
        double fading, fadingNotes, struck, struckNotes, hit, sounds;
    } rows[] {
        { "a ring 1 dB a frame down", 12, -1.0f, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0 },
        { "a hit 5 dB a frame down", 8, -5.0f, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0 },
        { "a held note", 12, 0.0f, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0 },
        { "a note too short to judge", 5, -1.0f, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<FrameTrait> traits;
        addFrames (traits, 0, pitches (row.frames), levels (row.frames, row.step));
        ContentFeatures f;
        measureFading (noteEnvelopes (traits), traits, f);
        measureOnsets (traits, f);
        EXPECT_EQ (f.fadingShare, row.fading);
        EXPECT_EQ (f.fadingNotes, row.fadingNotes);
        EXPECT_EQ (f.decayShare, row.struck);
        EXPECT_EQ (f.decayNotes, row.struckNotes);
        EXPECT_EQ (f.hitShare, row.hit);
        EXPECT_EQ (f.hitSounds, row.sounds);
    }
}

TEST (ContentStages, OnsetsInASteadyRhythm)
{
    // Sounds starting 20 hops apart, one of them 30 hops after the one before:
    // half again the usual span is no whole multiple of it.
    std::vector<FrameTrait> traits;
    for (juce::int64 start : { 0, 20, 40, 70, 90 })
        addFrames (traits, start, std::vector<float> (8, 60.0f), { 0, -5, -10, -15, -20, -25, -30, -35 });
    ContentFeatures f;
    measureOnsets (traits, f);
    EXPECT_EQ (f.hitSounds, 5.0);
    EXPECT_EQ (f.hitShare, 1.0);
    EXPECT_EQ (f.onsetRegularity, 0.75);

    // A rise of 6 dB on the next hop is an onset of its own.
    std::vector<FrameTrait> rising;
    addFrames (rising, 0, std::vector<float> (8, 60.0f), { -20, -20, -20, -20, -14, -14, -14, -14 });
    ContentFeatures g;
    measureOnsets (rising, g);
    EXPECT_EQ (g.hitSounds, 2.0);
    EXPECT_EQ (g.onsetRegularity, 1.0);
}

TEST (ContentStages, ConsonantsAreNoiseBetweenVoicedStretches)
{
    std::vector<FrameTrait> traits;
    addFrames (traits, 0, { 60, 60, 60, 60, 60 });
    const auto unvoicedFrame = [] (juce::int64 hop, float highShare, float flatness) {
        FrameTrait t;
        t.hop = hop;
        t.highShare = highShare;
        t.highFlatness = flatness;
        return t;
    };
    traits.push_back (unvoicedFrame (5, 0.3f, 0.5f)); // a consonant
    traits.push_back (unvoicedFrame (6, 0.1f, 0.5f)); // too little of its power on top
    traits.push_back (unvoicedFrame (7, 0.3f, 0.2f)); // its top not flat
    addFrames (traits, 8, { 62, 62, 62, 62 });
    traits.push_back (unvoicedFrame (30, 0.3f, 0.5f)); // no voice after it
    ContentFeatures f;
    measureConsonants (traits, f);
    EXPECT_NEAR (f.consonantShare, 1.0 / 13.0, 1e-12);
    ContentFeatures none;
    measureConsonants ({}, none);
    EXPECT_EQ (none.consonantShare, 0.0);
}

TEST (ContentStages, VibratoSwingsThePitchOfLongNotes)
{
    // Notes of 25 frames on 30 ms hops, each 100 hops after the one before.
    const auto pitch = [] (const std::function<float (int)>& at) {
        std::vector<float> v;
        for (int k = 0; k < 25; ++k)
            v.push_back (at (k));
        return v;
    };
    std::vector<FrameTrait> traits;
    // 6 Hz by 15 cents: 10 cents RMS, a period of about 5.6 hops.
    addFrames (traits, 0, pitch ([] (int k) { return 60.0f + 0.15f * (float) std::sin (2.0 * std::numbers::pi * 6.0 * 0.03 * k); }));
    addFrames (traits, 100, pitch ([] (int) { return 62.0f; }));
    addFrames (traits, 200, pitch ([] (int k) { return 64.0f + 0.015f * (float) k; })); // a glide, its line taken out
    // 2 Hz: too slow for a singer's vibrato.
    addFrames (traits, 300, pitch ([] (int k) { return 66.0f + 0.15f * (float) std::sin (2.0 * std::numbers::pi * 2.0 * 0.03 * k); }));
    addFrames (traits, 400, std::vector<float> (10, 68.0f)); // too short to judge
    ContentFeatures f;
    measureVibrato (noteEnvelopes (traits), traits, f);
    EXPECT_EQ (f.vibratoNotes, 4.0);
    EXPECT_EQ (f.vibratoShare, 0.25);

    // The whole evidence stage measures the same from the same frames.
    ContentFeatures all;
    measureVoiceEvidence (traits, all);
    EXPECT_EQ (all.vibratoNotes, f.vibratoNotes);
    EXPECT_EQ (all.vibratoShare, f.vibratoShare);
}

TEST (ContentStages, PartialsFollowingThePitchOrStayingPut)
{
    // Two notes a fifth apart with eight partials. `following`: the same
    // pattern harmonic by harmonic (3 dB down a harmonic); otherwise the same
    // envelope at the same frequencies (3 dB down each multiple of the low pitch).
    const auto pair = [] (bool following) {
        const float lo = 60.0f, hi = 67.0f;
        const double ratio = std::exp2 ((hi - lo) / 12.0);
        std::vector<NoteEnvelope> notes (2);
        notes[0].midi = lo;
        notes[1].midi = hi;
        for (int h = 0; h < 8; ++h)
        {
            notes[0].harmonicDb[(size_t) h] = -3.0f * (float) h;
            notes[1].harmonicDb[(size_t) h] = following ? -3.0f * (float) h : (float) (-3.0 * ((h + 1) * ratio - 1.0));
        }
        notes[0].harmonics = notes[1].harmonics = 8;
        return notes;
    };
    // Following: the high note's partials 1 to 5 stray from the low envelope by
    // 3 (ratio - 1) (h + 1) dB, a spread of 3 (ratio - 1) sqrt 2.
    const double spread = 3.0 * (std::exp2 (7.0 / 12.0) - 1.0) * std::sqrt (2.0);
    ContentFeatures follows, stays;
    measurePitchFollowing (pair (true), follows);
    measurePitchFollowing (pair (false), stays);
    EXPECT_EQ (follows.pitchPairs, 1.0);
    EXPECT_NEAR (follows.followsPitch, spread, 1e-4);
    EXPECT_EQ (stays.pitchPairs, 1.0);
    EXPECT_LT (stays.followsPitch, -1.0);

    // Under a tone apart, or with too few partials, no pair.
    auto close = pair (true);
    close[1].midi = 61.0f;
    auto thin = pair (true);
    thin[0].harmonics = 3;
    for (const auto* notes : { &close, &thin })
    {
        ContentFeatures f;
        measurePitchFollowing (*notes, f);
        EXPECT_EQ (f.pitchPairs, 0.0);
    }
}

TEST (ContentStages, PartialMovementFromFrameToFrame)
{
    // Three peaks per frame, every other frame `cents` higher.
    const auto frames = [] (int count, double cents) {
        std::vector<FrameTrait> traits;
        for (int n = 0; n < count; ++n)
        {
            FrameTrait t;
            t.hop = n;
            const auto shift = (float) (n % 2 == 1 ? std::exp2 (cents / 1200.0) : 1.0);
            t.peaks[0] = 20.0f * shift;
            t.peaks[1] = 40.0f * shift;
            t.peaks[2] = 60.0f * shift;
            t.peakCount = 3;
            traits.push_back (t);
        }
        return traits;
    };
    EXPECT_NEAR (partialMovement (frames (12, 10.0)), 10.0, 0.01);
    EXPECT_EQ (partialMovement (frames (12, 0.0)), 0.0);
    EXPECT_EQ (partialMovement (frames (10, 10.0)), 0.0); // nine frame pairs: too few
    // A jump of over a bin finds no peak again.
    EXPECT_EQ (partialMovement (frames (12, 100.0)), 0.0);
}
} // namespace
