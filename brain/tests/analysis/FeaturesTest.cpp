#include "brain/analysis/AnalysisFeatures.h"

#include "dsp/Keys.h"
#include "testing/AnalysisSignals.h"
#include "testing/BeatLoops.h"
#include "testing/ChordLoops.h"
#include "testing/RecordedMusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;

TEST (Fft, MatchesADirectTransform)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int n = 2; n <= 8192; n *= 2)
    {
        SCOPED_TRACE (n);
        std::vector<std::complex<float>> x ((size_t) n);
        for (auto& v : x)
            v = { d (rng), d (rng) };
        auto y = x;
        const Fft fft (n);
        ASSERT_EQ (fft.twiddles.size(), (size_t) n / 2);
        fft.transform (y);

        double worst = 0.0, scale = 0.0;
        const int step = n > 1024 ? 61 : 1; // every bin of the small sizes, a spread of the large ones
        for (int k = 0; k < n; k += step)
        {
            std::complex<double> sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += std::complex<double> (x[(size_t) i]) * std::polar (1.0, -2.0 * std::numbers::pi * (double) k * i / n);
            worst = std::max (worst, std::abs (sum - std::complex<double> (y[(size_t) k])));
            scale = std::max (scale, std::abs (sum));
        }
        EXPECT_LT (worst / scale, 2e-5);
    }
    const Fft one (1);
    EXPECT_TRUE (one.twiddles.empty());
    std::vector<std::complex<float>> single { { 3.0f, 1.0f } };
    one.transform (single);
    EXPECT_EQ (single[0], std::complex<float> (3.0f, 1.0f));
}

TEST (BarFeatures, CoverageDecidesTheBarsAnalysed)
{
    const auto g = grid (48000.0, 240.0); // bars of 48000 samples
    const double B = g.barSamples;
    struct Case
    {
        double from, to; // in bars
        int firstBar, numBars;
    };
    for (const auto& c : { Case { 2.5, 9.25, 2, 7 }, Case { 2.5 + 1.0 / B, 9.25, 3, 6 }, Case { 0.0, 0.4, 1, 0 } })
    {
        TimelineAudio t;
        t.start = (juce::int64) std::llround (c.from * B);
        t.samples.assign ((size_t) std::llround ((c.to - c.from) * B), 0.0f);
        t.covered = { { t.start, t.end() } };
        const auto f = extractBarFeatures (t, g);
        EXPECT_EQ (f.firstBar, c.firstBar);
        EXPECT_EQ (f.numBars, c.numBars);
        EXPECT_EQ (f.chroma.size(), (size_t) c.numBars);
    }
    EXPECT_EQ (extractBarFeatures (TimelineAudio(), g).numBars, 0);
}

TEST (BarFeatures, DigitalSilence)
{
    const auto f = extractBarFeatures (covered (std::vector<float> (48000 * 8, 0.0f)), grid (48000.0, 120.0));
    ASSERT_EQ (f.numBars, 4);
    for (int i = 0; i < 4; ++i)
    {
        for (float c : f.chroma[(size_t) i])
            EXPECT_EQ (c, 0.0f);
        for (float b : f.bands[(size_t) i])
            EXPECT_FLOAT_EQ (b, -120.0f);
        EXPECT_FLOAT_EQ (f.levelDb[(size_t) i], -120.0f);
        EXPECT_EQ (f.flux[(size_t) i], 0.0f);
        EXPECT_EQ (f.onsetRate[(size_t) i], 0.0f);
    }
}

TEST (BarFeatures, SinesFallIntoTheirPitchClassAndBand)
{
    struct Case
    {
        double hz;
        int pitchClass;
        int band;
    };
    for (const auto& c : { Case { 440.0, 9, 2 }, Case { 261.63, 0, 1 }, Case { 2000.0, 11, 3 } })
    {
        SCOPED_TRACE (c.hz);
        std::vector<float> x (48000 * 8, 0.0f);
        addTone (x, c.hz, 48000.0, 0, x.size(), 0.5f, 1);
        const auto f = extractBarFeatures (covered (x), grid (48000.0, 120.0));
        ASSERT_EQ (f.numBars, 4);
        for (int i = 0; i < 4; ++i)
        {
            float sum = 0.0f;
            for (int p = 0; p < 12; ++p)
            {
                sum += f.chroma[(size_t) i][(size_t) p];
                if (p != c.pitchClass)
                {
                    EXPECT_EQ (f.chroma[(size_t) i][(size_t) p], 0.0f) << p;
                }
            }
            EXPECT_NEAR (sum, 1.0f, 1e-6f);
            const auto& bands = f.bands[(size_t) i];
            EXPECT_EQ (std::max_element (bands.begin(), bands.end()) - bands.begin(), c.band);
            EXPECT_NEAR (f.levelDb[(size_t) i], 10.0 * std::log10 (0.125), 0.01); // a 0.5 sine: mean square 1/8
        }
    }
}

TEST (BarFeatures, SixEighthsWithSixClicksHasTwoOnsetsPerQuarter)
{
    const auto g = grid (48000.0, 120.0, 6, 8); // bars of three quarter notes, 72000 samples
    std::vector<float> x (72000 * 4, 0.0f);
    for (size_t eighth = 0; eighth < 24; ++eighth)
        x[eighth * 12000 + 3000] = 0.9f;
    const auto f = extractBarFeatures (covered (x), g);
    ASSERT_EQ (f.numBars, 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (f.onsetRate[(size_t) i], 2.0f) << i;
        EXPECT_GT (f.flux[(size_t) i], 0.0f);
    }
}

// A chord loop of one chord per bar, each a triad of harmonic tones.
std::vector<float> chordLoop (int tonic, bool minor, double fs, double barSeconds, int loops, int harmonics = 3, double cents = 0.0)
{
    const int third = minor ? 3 : 4;
    // I (i), IV (iv), V (major in both), I (i), as semitone offsets from the tonic.
    const std::vector<std::vector<int>> chords = {
        { 0, third, 7 }, { 5, 5 + third, 12 }, { 7, 11, 14 }, { 0, third, 7 },
    };
    std::vector<float> x ((size_t) (fs * barSeconds * 4 * loops), 0.0f);
    const auto bar = (size_t) (fs * barSeconds);
    for (size_t l = 0; l < (size_t) loops; ++l)
        for (size_t c = 0; c < 4; ++c)
            for (int offset : chords[c])
                addTone (x, hzOfMidi (48 + tonic + offset + cents / 100.0), fs, (l * 4 + c) * bar, (l * 4 + c + 1) * bar, 0.1f, harmonics);
    return x;
}

// The key's chroma stage on peaks of its own: the tuning comes from the
// peaks that are not bass, each peak is credited to the fundamentals it may
// be a partial of, the bass counts its own class, bars and beats apart.
TEST (BarFeatures, TheKeyChromaStageReadsPeaksAtTheSongsTuning)
{
    // 30 cents sharp: A 440 (bar 0, beat 0), E 659 (bar 0, beat 1), a C3 bass
    // note (bar 1) and a G 392 (bar 1, beat 3).
    const std::vector<SustainedPeak> peaks {
        { 0.3f, 1.0f, 1.0f, 0, 0, false },
        { 7.3f, 1.0f, 1.0f, 0, 1, false },
        { -20.7f, 2.0f, 4.0f, 1, 0, true },
        { -1.7f, 1.0f, 1.0f, 1, 3, false },
        { 0.3f, 5.0f, 25.0f, 7, 0, false }, // outside the two bars: left out, tuning aside
    };
    BarFeatures f;
    keyChromaOf (peaks, 2, 4, f);
    EXPECT_NEAR (f.tuning, 0.3f, 1e-3f);
    ASSERT_EQ (f.tonalChroma.size(), 2u);
    ASSERT_EQ (f.beatTonalChroma.size(), 8u);
    ASSERT_EQ (f.bassChroma.size(), 2u);
    EXPECT_EQ (f.beatsPerBar, 4);
    const float h = vesk::dsp::keys::harmonicFalloff;
    // A 440 (440 Hz, down to 55 Hz at its eighth partial's fundamental):
    // A, A, D, A, F, D.
    EXPECT_NEAR (f.beatTonalChroma[0][9], 1.0f + h + h * h * h, 1e-5f);
    EXPECT_NEAR (f.beatTonalChroma[0][2], h * h + h * h * h * h * h, 1e-5f);
    EXPECT_NEAR (f.beatTonalChroma[0][5], h * h * h * h, 1e-5f);
    // E 659 counts on beat 1: E first, A under it.
    EXPECT_GT (f.beatTonalChroma[1][4], f.beatTonalChroma[1][9]);
    EXPECT_EQ (f.beatTonalChroma[1][2], 0.0f);
    // The bass is its own class only and stays out of the tonal chroma.
    EXPECT_EQ (f.bassChroma[1][0], 2.0f);
    EXPECT_EQ (f.bassChroma[0][0], 0.0f);
    EXPECT_GT (f.beatTonalChroma[7][7], 0.0f);
    EXPECT_EQ (f.tonalChroma[1][0], f.beatTonalChroma[7][0] / (f.beatTonalChroma[7][7] + f.beatTonalChroma[7][0] + f.beatTonalChroma[7][3]));
    for (const auto& bar : f.tonalChroma)
    {
        float sum = 0.0f;
        for (float v : bar)
            sum += v;
        EXPECT_NEAR (sum, 1.0f, 1e-5f);
    }

    // Peaks spread evenly round the semitone give no tuning.
    BarFeatures spread;
    keyChromaOf ({ { 0.0f, 1.0f, 1.0f, 0, 0, false }, { 2.5f, 1.0f, 1.0f, 0, 0, false } }, 1, 4, spread);
    EXPECT_EQ (spread.tuning, 0.0f);
}

// The sections' band stage fed spectra directly: a tone held over two frames
// is a held tone from its second frame, one that moves every frame never is.
TEST (BarFeatures, TheBandStageAveragesEachBarsFrames)
{
    constexpr int n = 8192;
    constexpr double sr = 48000.0;
    auto spectrum = [] (int bin, float magnitude) {
        std::vector<float> m ((size_t) n / 2 + 1, 0.0f);
        m[(size_t) bin] = magnitude;
        return m;
    };
    BarBands stage (n, sr, 3);
    stage.add (spectrum (171, 2.0f), 0); // 1002 Hz, twice
    stage.add (spectrum (171, 2.0f), 0);
    stage.add (spectrum (300, 4.0f), 1); // 1758 Hz, then 2344 Hz
    stage.add (spectrum (400, 4.0f), 1);
    stage.add (spectrum (400, 4.0f), 7); // past the bars: left out
    BarFeatures f;
    stage.finish (f);
    ASSERT_EQ (f.bands.size(), 3u);
    ASSERT_EQ (f.heldToneDb.size(), 3u);
    const auto dB = [] (double power) { return (float) (10.0 * std::log10 (power + 1e-12)); };
    struct Row
    {
        size_t bar;
        int band;
        float bandDb, heldDb;
    };
    const Row rows[] {
        { 0, 2, dB (4.0), dB (2.0) },  // 400 to 1200 Hz; held in one frame of two
        { 1, 3, dB (16.0), -120.0f },  // 1200 to 3500 Hz; never held
        { 2, 0, -120.0f, -120.0f },    // fed no frame
    };
    for (const auto& row : rows)
    {
        for (int b = 0; b < 6; ++b)
            EXPECT_NEAR (f.bands[row.bar][(size_t) b], b == row.band ? row.bandDb : -120.0f, 1e-3f) << "bar " << row.bar << ", band " << b;
        EXPECT_NEAR (f.heldToneDb[row.bar], row.heldDb, 1e-3f) << "bar " << row.bar;
    }
}

// The sections' onset stage fed a flux series: a frame is an onset only as
// the highest of its neighbours and well above the flux around it; frames
// outside the bars count as neighbours but in no bar.
TEST (BarFeatures, TheOnsetStageCountsPeaksWellAboveTheirSurroundings)
{
    std::vector<float> flux (45, 1.0f);
    std::vector<juce::int64> bar (45, -1);
    for (size_t k = 0; k < 40; ++k)
        bar[k] = (juce::int64) (k / 20);
    flux[5] = 10.0f;  // bar 0: an onset
    flux[12] = 6.0f;  // beside a higher frame: none
    flux[13] = 10.0f; // an onset
    flux[17] = 1.2f;  // a peak, but not above its surroundings
    flux[25] = 10.0f; // bar 1: an onset
    flux[39] = 0.0f;  // no flux
    flux[42] = 10.0f; // outside the bars
    BarFeatures f;
    barOnsetsOf (flux, bar, 3, 4.0, f);
    ASSERT_EQ (f.onsetRate.size(), 3u);
    ASSERT_EQ (f.flux.size(), 3u);
    EXPECT_FLOAT_EQ (f.onsetRate[0], 0.5f);
    EXPECT_FLOAT_EQ (f.onsetRate[1], 0.25f);
    EXPECT_FLOAT_EQ (f.onsetRate[2], 0.0f);
    EXPECT_NEAR (f.flux[0], (16.0 + 10.0 + 6.0 + 10.0 + 1.2) / 20.0, 1e-5);
    EXPECT_NEAR (f.flux[1], (18.0 + 10.0) / 20.0, 1e-5);
    EXPECT_EQ (f.flux[2], 0.0f);

    // Onsets are per quarter note of the bar.
    BarFeatures sixEight;
    barOnsetsOf (flux, bar, 3, 3.0, sixEight);
    EXPECT_FLOAT_EQ (sixEight.onsetRate[0], 2.0f / 3.0f);
}

TEST (Key, ChordLoopsAreFoundInTheirKey)
{
    const auto g = grid (44100.0, 120.0);
    struct Case
    {
        int tonic;
        bool minor;
        const char* name;
    };
    for (const auto& c : { Case { 0, false, "C" }, Case { 7, false, "G" }, Case { 3, false, "D#" }, Case { 9, true, "A" }, Case { 2, true, "D" },
                           Case { 6, true, "F#" } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.minor ? " minor" : " major"));
        const auto f = extractBarFeatures (covered (chordLoop (c.tonic, c.minor, 44100.0, 2.0, 2)), g);
        ASSERT_EQ (f.numBars, 8);
        const auto key = estimateKey (f);
        EXPECT_EQ (key.tonic, c.tonic);
        EXPECT_EQ (key.minor, c.minor);
        EXPECT_EQ (key.name(), c.name);
        EXPECT_GT (key.confidence, 0.5);
        // Chords carry their key's whole confidence: what the correlation gives.
        auto unweighted = f;
        unweighted.tonalShare.clear();
        EXPECT_EQ (key.confidence, estimateKey (unweighted).confidence);
    }
}

// A band tuned off A 440 plays its notes near the border of two pitch
// classes; read at its own tuning, its key is as sure as in tune.
TEST (Key, DetunedChordLoopsReadAsInTune)
{
    const auto g = grid (44100.0, 120.0);
    for (const auto& [tonic, minor] : { std::pair { 7, false }, { 3, false }, { 9, true }, { 6, true } })
    {
        const auto inTune = estimateKey (extractBarFeatures (covered (chordLoop (tonic, minor, 44100.0, 2.0, 2)), g));
        for (double cents : { 35.0, 45.0, -45.0 })
        {
            SCOPED_TRACE (juce::String (pitchClassNames()[(size_t) tonic]) + (minor ? " minor " : " major ") + juce::String (cents, 0) + " cents");
            const auto f = extractBarFeatures (covered (chordLoop (tonic, minor, 44100.0, 2.0, 2, 3, cents)), g);
            EXPECT_NEAR (f.tuning * 100.0, cents, 5.0);
            const auto key = estimateKey (f);
            EXPECT_EQ (key.tonic, tonic);
            EXPECT_EQ (key.minor, minor);
            EXPECT_NEAR (key.confidence, inTune.confidence, 0.05);
        }
    }
}

TEST (Key, SawtoothChordLoopsKeepTheirWholeConfidence)
{
    // Eight harmonics at 1/h: the partials spread the chroma over many
    // classes, yet all of it is pitched.
    const auto g = grid (44100.0, 120.0);
    for (const auto& [tonic, minor] : { std::pair { 0, false }, { 7, false }, { 9, true } })
    {
        SCOPED_TRACE (juce::String (pitchClassNames()[(size_t) tonic]) + (minor ? " minor" : " major"));
        const auto f = extractBarFeatures (covered (chordLoop (tonic, minor, 44100.0, 2.0, 2, 8)), g);
        const auto key = estimateKey (f);
        EXPECT_EQ (key.tonic, tonic);
        EXPECT_EQ (key.minor, minor);
        auto unweighted = f;
        unweighted.tonalShare.clear();
        EXPECT_GT (key.confidence, 0.5);
        EXPECT_EQ (key.confidence, estimateKey (unweighted).confidence);
    }
}

TEST (Key, NoKeyForDrums)
{
    // Bars with no pitched content spread their peaks over every pitch class.
    vesk::testing::DrumLoop noiseAndKick { 120.0, 0.0, 32.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 }, {}, {}, 0.05f };
    vesk::testing::DrumLoop kit { 120.0, 0.0, 32.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 }, { 0.15f, 0.1f } };
    const std::pair<const char*, std::vector<float>> rows[] { { "noise and kick", vesk::testing::drumLoop (noiseAndKick, 44100.0) },
                                                              { "kick, snare and hats", vesk::testing::drumLoop (kit, 44100.0) },
                                                              { "kick, snare and hats on noise", drums (44100.0, 32.0) } };
    for (const auto& [what, audio] : rows)
    {
        const auto f = extractBarFeatures (covered (audio), grid (44100.0, 120.0));
        ASSERT_EQ (f.numBars, 16) << what;
        EXPECT_LT (estimateKey (f).confidence, 0.3) << what;
    }
}

namespace recorded = vesk::testing::recorded;

// Sampled piano (and strings) chords, rendered once for the whole program.
struct RecordedSong
{
    const char* name;
    int tonic;
    std::vector<float> audio;
};

const std::vector<RecordedSong>& recordedSongs()
{
    static const std::vector<RecordedSong> songs = [] {
        std::vector<RecordedSong> made;
        using recorded::triad;
        for (int tonic : { 0, 7, 9 })
        {
            // I IV V I, one chord a bar, twice.
            recorded::Part piano;
            for (int i = 0; i < 2; ++i)
                for (int degree : { 0, 5, 7, 0 })
                    piano.bars.push_back (triad (tonic, degree, false));
            made.push_back ({ "piano I-IV-V-I", tonic, recorded::render ({ piano }, 120.0) });
        }
        for (int tonic : { 0, 2 })
        {
            // Verse I vi IV V, chorus IV V iii vi with strings over the piano.
            recorded::Part piano, strings { 48, 70, {} };
            for (int i = 0; i < 2; ++i)
                for (auto [degree, minor] : { std::pair { 0, false }, { 9, true }, { 5, false }, { 7, false } })
                {
                    piano.bars.push_back (triad (tonic, degree, minor));
                    strings.bars.push_back ({});
                }
            for (int i = 0; i < 2; ++i)
                for (auto [degree, minor] : { std::pair { 5, false }, { 7, false }, { 4, true }, { 9, true } })
                {
                    auto chord = triad (tonic, degree, minor);
                    piano.bars.push_back (chord);
                    strings.bars.push_back ({ chord[1] + 12, chord[2] + 12, chord[3] + 12 });
                }
            made.push_back ({ "pop verse and chorus", tonic, recorded::render ({ piano, strings }, 120.0) });
        }
        return made;
    }();
    return songs;
}

const char* const recordedLoops[] = { "909beat01", "break01", "electro_beat01" };

// The key names the same notes as the truth: the major key or its relative minor.
bool sameNotes (const KeyEstimate& key, int majorTonic)
{
    return key.minor ? (key.tonic + 3) % 12 == majorTonic : key.tonic == majorTonic;
}

// Recorded drum loops as loud as recorded chords, and 6 dB louder: the chords
// keep their key and, at equal level, the confidence to act on it; whatever
// the drums do, a wrong key is never a sure one. The drums alone name none.
TEST (Key, RecordedChordsKeepTheirKeyUnderRecordedDrums)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    const auto g = grid (44100.0, 120.0);
    for (const auto& song : recordedSongs())
    {
        ASSERT_GT (song.audio.size(), (size_t) 44100 * 16) << song.name;
        const auto alone = estimateKey (extractBarFeatures (covered (song.audio), g));
        SCOPED_TRACE (juce::String (song.name) + " in " + pitchClassNames()[(size_t) song.tonic] + ", read as " + alone.name()
                      + (alone.minor ? " minor " : " major ") + juce::String (alone.confidence, 2));
        EXPECT_TRUE (sameNotes (alone, song.tonic));
        EXPECT_GT (alone.confidence, 0.5);
        for (const char* loopName : recordedLoops)
        {
            const auto loop = recorded::drumLoop (loopName);
            ASSERT_FALSE (loop.empty()) << loopName;
            for (double db : { 0.0, 6.0 })
            {
                const auto key = estimateKey (extractBarFeatures (covered (recorded::withDrums (song.audio, loop, db)), g));
                SCOPED_TRACE (juce::String (loopName) + " at +" + juce::String (db, 0) + " dB: " + key.name() + (key.minor ? " minor " : " major ")
                              + juce::String (key.confidence, 2));
                if (! sameNotes (key, song.tonic))
                {
                    EXPECT_LT (key.confidence, 0.6);
                }
                else if (db == 0.0 && juce::String (song.name).startsWith ("piano"))
                {
                    EXPECT_GE (key.confidence, 0.6);
                }
            }
        }
    }
    for (const char* loopName : recordedLoops)
    {
        const auto loop = recorded::drumLoop (loopName);
        std::vector<float> drumsOnly ((size_t) 44100 * 16);
        for (size_t i = 0; i < drumsOnly.size(); ++i)
            drumsOnly[i] = loop[i % loop.size()];
        EXPECT_LT (estimateKey (extractBarFeatures (covered (drumsOnly), g)).confidence, 0.3) << loopName;
    }
}

// What drums leave in the held part tilts the chroma: with them a reading may
// be as sure as the music alone, never surer. Sampled chords under a recorded
// electro loop 6 dB up that made readings surer (F minor on organ 0.81 ->
// 0.91, D sharp minor on piano 0.48 -> 0.71). The loops alone, as recorded
// and slowed, name no key.
TEST (Key, DrumsNeverMakeAKeySurer)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    struct Song
    {
        const char* name;
        double bpm;
        std::vector<float> audio;
    };
    const Song songs[] {
        { "organ in F minor, i-iv-V-i", 120.0,
          recorded::render ({ recorded::progression (19, 5, { { 0, true }, { 5, true }, { 7, false }, { 0, true } }, 16) }, 120.0) },
        { "piano in D sharp minor, i-VII-VI-V", 96.0,
          recorded::render ({ recorded::progression (0, 3, { { 0, true }, { 10, false }, { 8, false }, { 7, false } }, 16) }, 96.0) },
    };
    const auto loop = recorded::drumLoop ("electro_beat01");
    for (const auto& song : songs)
    {
        ASSERT_GT (song.audio.size(), (size_t) 44100 * 16) << song.name;
        const auto g = grid (44100.0, song.bpm);
        const auto alone = estimateKey (extractBarFeatures (covered (song.audio), g));
        const auto key = estimateKey (extractBarFeatures (covered (recorded::withDrums (song.audio, loop, 6.0)), g));
        EXPECT_LE (key.confidence, alone.confidence + 0.05) << song.name << " alone " << alone.name() << (alone.minor ? " minor " : " major ")
                                                            << alone.confidence << ", under the loop " << key.name() << (key.minor ? " minor " : " major ")
                                                            << key.confidence;
    }
    for (const char* loopName : { "909beat01", "break02", "electro_beat01", "house_loop01" })
        for (double factor : { 1.0, 0.75 })
        {
            const auto drums = recorded::slowedLoop (recorded::drumLoop (loopName), factor, (size_t) 44100 * 24);
            EXPECT_LT (estimateKey (extractBarFeatures (covered (drums), grid (44100.0, 120.0))).confidence, 0.3) << loopName << " at " << factor;
        }
}

// One chord held throughout lies inside several keys (F major's triad in F,
// C and B flat major, D and A minor): however cleanly it sounds, alone or
// under drums, it names none of them for sure. Sampled piano and pad read
// them at 0.91 to 0.94.
TEST (Key, ALoneTriadNamesNoKey)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    struct Held
    {
        const char* name;
        int program, tonic;
        bool minor;
    };
    const auto g = grid (44100.0, 110.0);
    const auto loop = recorded::drumLoop ("electro_beat01");
    for (const auto& held : { Held { "piano holding F major", 0, 5, false }, Held { "pad holding D major", 89, 2, false },
                              Held { "pad holding E minor", 89, 4, true } })
    {
        const auto audio = recorded::render ({ recorded::progression (held.program, held.tonic, { { 0, held.minor } }, 16) }, 110.0);
        ASSERT_GT (audio.size(), (size_t) 44100 * 16) << held.name;
        for (double db : { -120.0, 0.0 })
        {
            const auto key = estimateKey (extractBarFeatures (covered (db < -100.0 ? audio : recorded::withDrums (audio, loop, db)), g));
            EXPECT_LT (key.confidence, 0.6) << held.name << (db < -100.0 ? " alone" : " under drums") << ": " << key.name()
                                            << (key.minor ? " minor " : " major ") << key.confidence;
        }
    }
}

namespace
{
// A progression looped in a key: its tonic (0 = C), mode and chords.
struct ChordSong
{
    const char* name;
    int tonic;
    bool minor;
    std::vector<recorded::Chord> chords;
};
} // namespace

// Chords that change on every beat move as much as chords that change every
// bar: bars alike do not make one held chord. Sampled piano in C major, a
// chord a beat at 90 and 120 bpm, read 0.06 to 0.18 while the same chords a
// bar each read 0.84 and more. I-vi-IV-V fits A minor nearly as well, and at
// 120 bpm its margin over it allows only about a half.
TEST (Key, ChordsOnEveryBeatKeepTheirKey)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile())
        << "fluidsynth and fluid-soundfont-gm are installed by scripts/install-deps";
    const ChordSong songs[] {
        { "C major I-IV-V-I", 0, false, { { 0, false }, { 5, false }, { 7, false }, { 0, false } } },
        { "C major I-vi-IV-V", 0, false, { { 0, false }, { 9, true }, { 5, false }, { 7, false } } },
    };
    for (double bpm : { 90.0, 120.0 })
        for (const auto& song : songs)
        {
            // Each rendered bar lasts one beat: the chords at four times the tempo.
            const auto audio = recorded::render ({ recorded::progression (0, song.tonic, song.chords, 64) }, bpm * 4.0);
            ASSERT_GT (audio.size(), (size_t) (44100 * 60 * 60 / bpm)) << song.name;
            const auto key = estimateKey (extractBarFeatures (covered (audio), grid (44100.0, bpm)));
            SCOPED_TRACE (juce::String (song.name) + " at " + juce::String (bpm, 0) + " bpm, read as " + key.name() + (key.minor ? " minor " : " major ")
                          + juce::String (key.confidence, 2));
            EXPECT_EQ (key.tonic, song.tonic);
            EXPECT_EQ (key.minor, song.minor);
            EXPECT_GE (key.confidence, 0.45);
        }
}

// A key and its relative share their notes, and a key and its dominant all
// but one: the profiles alone read ii-V-I-I in C on electric piano as G
// major at 0.88 to 0.95, and A minor songs as C major or A major. The notes
// outside the rival's scale (ii-V-I's F, the minor cadence's C and F against
// A major) and the harmonics each note's partials pile on its own class tell
// them apart. On piano ii-V-I-I's low C sounds under the bass range and its
// partials lean to G: there it may be a guess, never a sure wrong key.
TEST (Key, TheTonicIsToldFromItsRelativeAndDominant)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile())
        << "fluidsynth and fluid-soundfont-gm are installed by scripts/install-deps";
    const ChordSong songs[] {
        { "C major ii-V-I-I", 0, false, { { 2, true }, { 7, false }, { 0, false }, { 0, false } } },
        { "A minor i-iv-V-i", 9, true, { { 0, true }, { 5, true }, { 7, false }, { 0, true } } },
        { "D minor i-iv-V-i", 2, true, { { 0, true }, { 5, true }, { 7, false }, { 0, true } } },
        { "G major I-IV-ii-V", 7, false, { { 0, false }, { 5, false }, { 2, true }, { 7, false } } },
    };
    const auto g = grid (44100.0, 120.0);
    for (int program : { 0, 4 })
        for (const auto& song : songs)
        {
            const bool guessAllowed = program == 0 && song.tonic == 0;
            const auto audio = recorded::render ({ recorded::progression (program, song.tonic, song.chords, 16) }, 120.0);
            ASSERT_GT (audio.size(), (size_t) 44100 * 32) << song.name;
            const auto key = estimateKey (extractBarFeatures (covered (audio), g));
            SCOPED_TRACE (juce::String (song.name) + " on program " + juce::String (program) + ", read as " + key.name()
                          + (key.minor ? " minor " : " major ") + juce::String (key.confidence, 2));
            if (guessAllowed && (key.tonic != song.tonic || key.minor != song.minor))
            {
                EXPECT_LT (key.confidence, vesk::dsp::keys::sureConfidence);
                continue;
            }
            EXPECT_EQ (key.tonic, song.tonic);
            EXPECT_EQ (key.minor, song.minor);
        }
}

// A loop has no home chord of its own: wherever it starts, it is read in its
// key or its relative, or not surely. Loops that start on IV or V were read
// as that chord's key (E major IV-I-IV-V as B major at 0.83, C major
// V-I-iii-IV as G major at 0.74).
// A riff of power chords holds no third: it is never sure of a key other
// than the one its roots name.
TEST (Key, LoopsFromAnyChordAndPowerRiffsAreNeverSureOfAnotherKey)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    auto loops = recorded::offHomeLoops;
    loops.push_back ({ "G major IV-I-V-vi on nylon guitar", 24, 7, false, false, { { 5, false }, { 0, false }, { 7, false }, { 9, true } } });
    const auto g = grid (44100.0, 110.0);
    const auto loop = recorded::drumLoop ("electro_beat01");
    for (const auto& l : loops)
    {
        const auto audio = recorded::render ({ recorded::loopPart (l, 16) }, 110.0);
        ASSERT_GT (audio.size(), (size_t) 44100 * 32) << l.name;
        for (double db : { -120.0, 0.0 })
        {
            const auto key = estimateKey (extractBarFeatures (covered (db < -100.0 ? audio : recorded::withDrums (audio, loop, db)), g));
            const bool own = key.tonic == l.tonic && key.minor == l.minor;
            const bool relative = ! l.power && key.minor != l.minor && key.tonic == (l.minor ? l.tonic + 3 : l.tonic + 9) % 12;
            if (! own && ! relative)
            {
                EXPECT_LT (key.confidence, vesk::dsp::keys::sureConfidence)
                    << l.name << (db < -100.0 ? " alone" : " under drums") << ": " << key.name() << (key.minor ? " minor " : " major ") << key.confidence;
            }
        }
    }
}

// A song played once through in B minor, i-VI-III-VII i-VI-VII-i on brass,
// holds its relative's notes and chords: it is read in its key, or in D major
// unsurely (the profiles alone read D major at 0.6 or more).
TEST (Key, ASongPlayedOnceInMinorIsNeverSureOfItsRelative)
{
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile())
        << "fluidsynth and fluid-soundfont-gm are installed by scripts/install-deps";
    using recorded::Chord;
    const std::vector<Chord> song { { 0, true }, { 8, false }, { 3, false }, { 10, false },
                                    { 0, true }, { 8, false }, { 10, false }, { 0, true } };
    const auto g = grid (44100.0, 108.0);
    for (int program : { 61, 48 })
    {
        const auto audio = recorded::render ({ recorded::progression (program, 11, song, 8) }, 108.0);
        const auto key = estimateKey (extractBarFeatures (covered (audio), g));
        SCOPED_TRACE ("program " + juce::String (program) + ", read as " + key.name() + (key.minor ? " minor " : " major ")
                      + juce::String (key.confidence, 2));
        if (key.tonic != 11 || ! key.minor)
        {
            EXPECT_LT (key.confidence, vesk::dsp::keys::sureConfidence);
        }
    }
}

// A loop that fits its relative key nearly as well as its own (A minor's
// i-VI-III-VII home to i fits C major within 0.02) names neither surely; a
// cadence that stands clear of every rival keeps its confidence.
TEST (Key, AKeyItsRivalFitsNearlyAsWellIsNotNamedSurely)
{
    const auto triad = [] (int root, bool minor) {
        std::array<float, 12> bar {};
        for (int step : { 0, minor ? 3 : 4, 7 })
            bar[(size_t) ((root + step) % 12)] = 1.0f / 3.0f;
        return bar;
    };
    struct Loop
    {
        const char* name;
        std::vector<std::array<float, 12>> bars;
        bool clear;
        int tonic;
        bool minor;
    };
    const std::vector<Loop> loops {
        { "Am F C G, home to Am", { triad (9, true), triad (5, false), triad (0, false), triad (7, false), triad (9, true) }, false, 9, true },
        { "C F G C", { triad (0, false), triad (5, false), triad (7, false), triad (0, false) }, true, 0, false },
        { "Am Dm E Am", { triad (9, true), triad (2, true), triad (4, false), triad (9, true) }, true, 9, true },
    };
    for (const auto& loop : loops)
    {
        BarFeatures f;
        f.numBars = (int) loop.bars.size();
        f.chroma = loop.bars;
        const auto key = estimateKey (f);
        if (loop.clear)
        {
            EXPECT_EQ (key.tonic, loop.tonic) << loop.name;
            EXPECT_EQ (key.minor, loop.minor) << loop.name;
            EXPECT_GE (key.confidence, 0.6) << loop.name;
        }
        else
            EXPECT_LT (key.confidence, vesk::dsp::keys::sureConfidence) << loop.name << ": " << key.name() << (key.minor ? " minor " : " major ") << key.confidence;
    }
}

TEST (Key, ProfilesAndSilence)
{
    BarFeatures f;
    f.numBars = 2;
    std::array<float, 12> bar {};
    for (int i = 0; i < 12; ++i)
        bar[(size_t) i] = vesk::dsp::keys::majorProfile[(size_t) i] / 50.0f;
    f.chroma = { bar, bar };
    const auto c = estimateKey (f);
    EXPECT_EQ (c.tonic, 0);
    EXPECT_FALSE (c.minor);
    EXPECT_GT (c.confidence, 0.6);
    EXPECT_LE (c.confidence, 1.0);

    f.chroma = { std::array<float, 12> {} };
    const auto silent = estimateKey (f);
    EXPECT_EQ (silent.tonic, 0);
    EXPECT_FALSE (silent.minor);
    EXPECT_EQ (silent.confidence, 0.0);
    EXPECT_EQ (estimateKey (BarFeatures()).confidence, 0.0);

    KeyEstimate k;
    k.tonic = 10;
    EXPECT_EQ (k.name(), "A#");
}
} // namespace
