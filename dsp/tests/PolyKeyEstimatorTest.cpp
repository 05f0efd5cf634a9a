#include "dsp/PolyKeyEstimator.h"
#include "testing/BeatLoops.h"
#include "testing/ChordLoops.h"
#include "testing/RealtimeGuard.h"
#include "testing/RecordedMusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using vesk::dsp::PolyKeyEstimator;
using vesk::dsp::keys::Mode;

namespace
{
double midiHz (double note, double cents = 0.0)
{
    return 440.0 * std::pow (2.0, (note - 69.0 + cents / 100.0) / 12.0);
}

// A bright tone: six harmonics at 1/h, so the estimator has partials to fold.
void addTone (std::vector<float>& out, size_t start, size_t length, double fs, double hz, float level)
{
    for (int h = 1; h <= 6; ++h)
    {
        const double w = 2.0 * std::numbers::pi * hz * h / fs;
        if (hz * h > 0.45 * fs)
            break;
        for (size_t i = 0; i < length && start + i < out.size(); ++i)
            out[start + i] += (float) (level / h * std::sin (w * (double) i));
    }
}

// I IV V I (major) or i iv V i (minor) with a bass note, one chord a second.
std::vector<float> progression (int tonic, Mode mode, double fs, double seconds, double cents = 0.0)
{
    const int third = mode == Mode::major ? 4 : 3;
    const int sixth = mode == Mode::major ? 9 : 8;
    const std::vector<std::vector<int>> chords = {
        { 0, third, 7 }, { 5, sixth, 12 }, { 7, 11, 14 }, { 0, third, 7 },
    };
    std::vector<float> out ((size_t) (seconds * fs), 0.0f);
    const auto chordLength = (size_t) fs;
    for (size_t c = 0; c * chordLength < out.size(); ++c)
    {
        const auto& chord = chords[c % chords.size()];
        const int root = 48 + tonic;
        addTone (out, c * chordLength, chordLength, fs, midiHz (root + chord[0] - 12, cents), 0.12f);
        for (int step : chord)
            addTone (out, c * chordLength, chordLength, fs, midiHz (root + 12 + step, cents), 0.08f);
    }
    return out;
}

// The scale up an octave and down again, the tonic held at the end.
std::vector<float> scale (int tonic, Mode mode, double fs, double seconds)
{
    const std::vector<int> major { 0, 2, 4, 5, 7, 9, 11, 12, 11, 9, 7, 5, 4, 2, 0, 0, 0 };
    const std::vector<int> minor { 0, 2, 3, 5, 7, 8, 11, 12, 10, 8, 7, 5, 3, 2, 0, 0, 0 };
    const auto& steps = mode == Mode::major ? major : minor;
    std::vector<float> out ((size_t) (seconds * fs), 0.0f);
    const auto noteLength = (size_t) (0.3 * fs);
    for (size_t n = 0; n * noteLength < out.size(); ++n)
    {
        const int note = 60 + tonic + steps[n % steps.size()];
        addTone (out, n * noteLength, noteLength, fs, midiHz (note), 0.2f);
        addTone (out, n * noteLength, noteLength, fs, midiHz (48 + tonic), 0.05f); // drone
    }
    return out;
}

void feed (PolyKeyEstimator& e, const std::vector<float>& audio, int block = 512)
{
    for (size_t i = 0; i < audio.size(); i += (size_t) block)
        e.process (audio.data() + i, (int) std::min ((size_t) block, audio.size() - i));
}
} // namespace

TEST (PolyKeyEstimator, FrameSizesFollowTheSampleRate)
{
    struct Case
    {
        double fs;
        int frame, lowest, highest;
    };
    const Case cases[] = {
        { 44100.0, 16384, 21, 1857 },
        { 48000.0, 16384, 19, 1706 },
        { 96000.0, 32768, 19, 1706 },
        { 22050.0, 8192, 21, 1857 },
        { 8000.0, 4096, 29, 2046 },
    };
    for (const auto& c : cases)
    {
        const auto layout = PolyKeyEstimator::layoutFor (c.fs);
        EXPECT_EQ (layout.frame, c.frame) << c.fs;
        EXPECT_EQ (layout.hop, c.frame / 2) << c.fs;
        EXPECT_EQ (layout.lowestBin, c.lowest) << c.fs;
        EXPECT_EQ (layout.highestBin, c.highest) << c.fs;
    }
}

TEST (PolyKeyEstimator, AnalysesEveryHopAndGrowsConfidenceOverSixSeconds)
{
    constexpr double fs = 48000.0;
    PolyKeyEstimator e;
    e.prepare (fs);
    const auto audio = progression (7, Mode::major, fs, 7.0);

    // The first frame comes after one hop of 8192 samples, then one every hop.
    e.process (audio.data(), 8191);
    EXPECT_EQ (e.frameWeight(), 0.0f);
    e.process (audio.data() + 8191, 1);
    EXPECT_EQ (e.frameWeight(), 1.0f);
    e.process (audio.data() + 8192, 8192);
    EXPECT_GT (e.frameWeight(), 1.9f);

    e.reset();
    EXPECT_EQ (e.estimate().confidence, 0.0f);
    const auto at = [&] (double seconds) { return (size_t) (seconds * fs); };
    e.process (audio.data(), (int) at (3.0));
    EXPECT_NEAR (e.frameWeight() / e.fullConfidenceFrames(), 0.5f, 0.05f);
    e.process (audio.data() + at (3.0), (int) (at (6.0) - at (3.0)));
    const float grown = e.frameWeight() / e.fullConfidenceFrames();
    EXPECT_NEAR (grown, 0.95f, 0.03f);
    EXPECT_LT (grown, 1.0f);
}

TEST (PolyKeyEstimator, NamesTheKeyOfChordProgressionsAndScales)
{
    struct Case
    {
        const char* name;
        double fs;
        int tonic;
        Mode mode;
        bool chords;
    };
    const Case cases[] = {
        { "C major chords", 48000.0, 0, Mode::major, true },
        { "A minor chords (relative of C)", 48000.0, 9, Mode::minor, true },
        { "G major chords", 44100.0, 7, Mode::major, true },
        { "E minor chords (relative of G)", 44100.0, 4, Mode::minor, true },
        { "E flat major chords", 96000.0, 3, Mode::major, true },
        { "F sharp minor chords", 48000.0, 6, Mode::minor, true },
        { "D major scale", 48000.0, 2, Mode::major, false },
        { "B flat minor scale", 44100.0, 10, Mode::minor, false },
    };
    for (const auto& c : cases)
    {
        PolyKeyEstimator e;
        e.prepare (c.fs);
        feed (e, c.chords ? progression (c.tonic, c.mode, c.fs, 10.0) : scale (c.tonic, c.mode, c.fs, 10.0));
        const auto k = e.estimate();
        EXPECT_EQ (k.tonic, c.tonic) << c.name;
        EXPECT_EQ (k.mode, c.mode) << c.name;
        EXPECT_GT (k.confidence, 0.3f) << c.name;
    }
}

TEST (PolyKeyEstimator, SharpTuningIsCorrectedOut)
{
    constexpr double fs = 48000.0;
    PolyKeyEstimator inTune, sharp;
    inTune.prepare (fs);
    sharp.prepare (fs);
    feed (inTune, progression (9, Mode::minor, fs, 12.0));
    feed (sharp, progression (9, Mode::minor, fs, 12.0, 30.0));

    // 30 cents sharp rounds to the same notes once the tuning has settled:
    // the strongest pitch classes agree and so does the key.
    const auto top = [] (const PolyKeyEstimator& e) {
        const auto& c = e.chroma();
        return (int) (std::max_element (c.begin(), c.end()) - c.begin());
    };
    EXPECT_EQ (top (sharp), top (inTune));
    EXPECT_EQ (sharp.estimate().tonic, 9);
    EXPECT_EQ (sharp.estimate().mode, Mode::minor);
}

TEST (PolyKeyEstimator, NoiseGivesLittleConfidence)
{
    constexpr double fs = 48000.0;
    PolyKeyEstimator e;
    e.prepare (fs);
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> audio ((size_t) (10 * fs));
    for (auto& x : audio)
        x = noise (rng);
    feed (e, audio);
    EXPECT_GT (e.frameWeight(), 10.0f); // it was analysed, not skipped as silence
    EXPECT_LT (e.estimate().confidence, 0.25f);
}

TEST (PolyKeyEstimator, DrumsHaveNoKey)
{
    // A flat profile fits no key profile well enough for any confidence.
    constexpr double fs = 44100.0;
    vesk::testing::DrumLoop noiseAndKick { 120.0, 0.0, 20.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 }, {}, {}, 0.05f };
    PolyKeyEstimator e;
    e.prepare (fs);
    feed (e, vesk::testing::drumLoop (noiseAndKick, fs));
    EXPECT_GT (e.frameWeight(), 10.0f);
    EXPECT_LT (e.estimate().confidence, 0.3f);
}

// G major played by sampled piano (I IV V I), organ and a synth lead (the
// chord held) under recorded drum loops: a kick's ringing pitch must not pull
// the key to B minor, whose C sharp the tuner would force on every C. At the
// chords' level the reading keeps the key's notes (the key or its relative);
// with the drums 6 dB louder it may be unsure, never a sure wrong one.
TEST (PolyKeyEstimator, RecordedChordsUnderRecordedDrumsKeepTheirNotes)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    constexpr int g = 7;
    recorded::Part piano { 0, 90, {} }, organ { 19, 90, {} }, lead { 80, 90, {} };
    for (int i = 0; i < 2; ++i)
        for (int degree : { 0, 5, 7, 0 })
            piano.bars.push_back (recorded::triad (g, degree, false));
    for (int i = 0; i < 8; ++i)
    {
        organ.bars.push_back (recorded::triad (g, 0, false));
        lead.bars.push_back (recorded::triad (g, 0, false));
    }
    const std::pair<const char*, recorded::Part> parts[] { { "piano", piano }, { "organ", organ }, { "synth lead", lead } };
    for (const auto& [what, part] : parts)
    {
        const auto chords = recorded::render ({ part }, 120.0);
        ASSERT_GT (chords.size(), (size_t) 44100 * 16) << what;
        for (const char* loopName : { "909beat01", "house_loop01", "electro_beat01" })
        {
            const auto loop = recorded::drumLoop (loopName);
            ASSERT_FALSE (loop.empty()) << loopName;
            for (double db : { 0.0, 6.0 })
            {
                PolyKeyEstimator e;
                e.prepare (44100.0);
                feed (e, recorded::withDrums (chords, loop, db));
                const auto k = e.estimate();
                const bool sameNotes = k.mode == Mode::minor ? (k.tonic + 3) % 12 == g : k.tonic == g;
                SCOPED_TRACE (juce::String (what) + " under " + loopName + " at +" + juce::String (db, 0) + " dB: read pitch class " + juce::String (k.tonic)
                              + (k.mode == Mode::minor ? " minor " : " major ") + juce::String (k.confidence, 2));
                if (db == 0.0)
                {
                    EXPECT_TRUE (sameNotes);
                }
                if (! sameNotes)
                {
                    EXPECT_LT (k.confidence, 0.6f);
                }
            }
        }
    }
}

// With drums a wrong reading may be as sure as the music alone, never surer:
// A minor on nylon guitar (i-VII-VI-V), read as its relative C major, went
// from 0.57 alone to 0.71 under the break 6 dB up. A right reading may gain
// from the held part's clearer frames (E minor, 0.75 alone, is 0.84 and 0.88
// under the break); a wrong one is never surer than alone, nor sure. The loops
// alone, as recorded and slowed, stay unsure.
TEST (PolyKeyEstimator, DrumsNeverMakeAKeySurer)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    auto read = [] (const std::vector<float>& audio) {
        PolyKeyEstimator e;
        e.prepare (44100.0);
        feed (e, audio);
        return e.estimate();
    };
    struct Song
    {
        const char* what;
        int tonic;
        std::vector<float> audio;
    };
    const Song songs[] {
        { "nylon guitar in A minor, i-VII-VI-V", 9,
          recorded::render ({ recorded::progression (24, 9, { { 0, true }, { 10, false }, { 8, false }, { 7, false } }, 16) }, 128.0) },
        { "nylon guitar in E minor, i-iv-v-i", 4,
          recorded::render ({ recorded::progression (24, 4, { { 0, true }, { 5, true }, { 7, true }, { 0, true } }, 16) }, 110.0) },
    };
    for (const auto& [what, tonic, audio] : songs)
    {
        ASSERT_GT (audio.size(), (size_t) 44100 * 16) << what;
        const auto alone = read (audio);
        for (const char* loopName : { "break02", "electro_beat01" })
            for (double db : { 0.0, 6.0 })
            {
                const auto k = read (recorded::withDrums (audio, recorded::drumLoop (loopName), db));
                if (k.tonic == tonic && k.mode == Mode::minor)
                    continue;
                const auto said = juce::String (what) + " alone: pitch class " + juce::String (alone.tonic) + " at " + juce::String (alone.confidence) + "; under "
                                  + loopName + " at +" + juce::String (db) + " dB: pitch class " + juce::String (k.tonic) + " at " + juce::String (k.confidence);
                EXPECT_LE (k.confidence, alone.confidence + 0.05f) << said;
                EXPECT_LT (k.confidence, vesk::dsp::keys::sureConfidence) << said;
            }
    }
    for (const char* loopName : { "909beat01", "break02", "electro_beat01", "house_loop01" })
        for (double factor : { 1.0, 0.75 })
            EXPECT_LT (read (recorded::slowedLoop (recorded::drumLoop (loopName), factor, (size_t) 44100 * 24)).confidence, 0.6f) << loopName << " at " << factor;
}

// A loop that several keys fit alike names none of them surely (sampled brass
// in B minor, i-VI-III-VII i-VI-VII-i, was read as D major at 1.00): Am, C and
// G a second each, whose notes C major and E minor fit as well as each other;
// a cadence clear of its rivals stays sure.
TEST (PolyKeyEstimator, AKeyItsRivalFitsNearlyAsWellIsNotNamedSurely)
{
    constexpr double fs = 44100.0;
    const std::vector<std::vector<int>> chords { { 57, 60, 64 }, { 60, 64, 67 }, { 55, 59, 62 } };
    std::vector<float> loop ((size_t) (16 * fs), 0.0f);
    for (size_t c = 0; c * (size_t) fs < loop.size(); ++c)
        for (int note : chords[c % chords.size()])
            addTone (loop, c * (size_t) fs, (size_t) fs, fs, midiHz (note), 0.1f);
    PolyKeyEstimator e;
    e.prepare (fs);
    feed (e, loop);
    const auto ambiguous = e.estimate();
    EXPECT_LT (ambiguous.confidence, vesk::dsp::keys::sureConfidence) << "read as tonic " << ambiguous.tonic << (ambiguous.mode == Mode::minor ? " minor" : " major") << " at " << ambiguous.confidence;

    e.prepare (48000.0);
    feed (e, progression (0, Mode::major, 48000.0, 16.0));
    const auto cadence = e.estimate();
    EXPECT_EQ (cadence.tonic, 0);
    EXPECT_EQ (cadence.mode, Mode::major);
    EXPECT_GE (cadence.confidence, 0.6f);
}

TEST (PolyKeyEstimator, SilenceAndNonFiniteSamplesChangeNothing)
{
    constexpr double fs = 44100.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // From the start: nothing is accumulated.
    {
        PolyKeyEstimator e;
        e.prepare (fs);
        std::vector<float> junk ((size_t) (5 * fs), 0.0f);
        for (size_t i = 0; i < junk.size(); i += 3)
            junk[i] = (i % 2 == 0) ? nan : -inf;
        feed (e, junk);
        EXPECT_EQ (e.frameWeight(), 0.0f);
        EXPECT_EQ (e.estimate().confidence, 0.0f);
    }

    // After music: once the frame holds only silence, more of it (or of
    // non-finite samples) leaves the estimate exactly as it was.
    PolyKeyEstimator e;
    e.prepare (fs);
    feed (e, progression (2, Mode::major, fs, 8.0));
    feed (e, std::vector<float> ((size_t) PolyKeyEstimator::layoutFor (fs).frame + 1, 0.0f));
    const auto before = e.estimate();
    const auto chromaBefore = e.chroma();
    const float weightBefore = e.frameWeight();

    std::vector<float> junk ((size_t) (4 * fs), 0.0f);
    for (size_t i = 0; i < junk.size(); i += 5)
        junk[i] = (i % 2 == 0) ? nan : inf;
    feed (e, junk);

    EXPECT_EQ (e.frameWeight(), weightBefore);
    EXPECT_EQ (e.chroma(), chromaBefore);
    EXPECT_EQ (e.estimate().tonic, before.tonic);
    EXPECT_EQ (e.estimate().confidence, before.confidence);
    EXPECT_EQ (before.tonic, 2);
}

TEST (PolyKeyEstimator, ProcessNeverAllocates)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        PolyKeyEstimator e;
        e.prepare (fs);
        const auto audio = progression (5, Mode::major, fs, 2.0);
        vesk::testing::RealtimeGuard guard;
        feed (e, audio, 256);
        (void) e.estimate();
        // Its frames take JUCE's FFT, whose own spin lock is never contended
        // (the estimator owns its FFT); the plug-in runs them off the audio
        // thread for their cost. Allocation is what must never happen.
        const auto counts = guard.counts();
        EXPECT_EQ (counts.allocations, 0) << fs;
        EXPECT_EQ (counts.deallocations, 0) << fs;
        EXPECT_GT (e.frameWeight(), 5.0f) << fs;
    }
}

// Under drums at the chords' level a clear progression keeps its key and
// as much confidence as what the drums leave held allows, not less for their
// presence alone: G major piano I-IV-V-I read right at 0.31 and 0.75 under
// loops that leave half or more of its energy held, 0.22 and 0.31 under those
// that leave 0.42 to 0.49. The fitted rule, which keeps wrong readings under
// one in fifty, names it from 0.4 under every loop.
TEST (PolyKeyEstimator, AClearKeyUnderDrumsIsNamedSurely)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    const auto chords = recorded::render ({ recorded::progression (0, 7, { { 0, false }, { 5, false }, { 7, false }, { 0, false } }, 8) }, 120.0);
    ASSERT_GT (chords.size(), (size_t) 44100 * 16);
    const std::pair<const char*, float> loops[] { { "909beat01", 0.4f }, { "break02", 0.4f }, { "house_loop01", 0.4f }, { "electro_beat01", 0.4f } };
    for (const auto& [loopName, least] : loops)
    {
        PolyKeyEstimator e;
        e.prepare (44100.0);
        feed (e, recorded::withDrums (chords, recorded::drumLoop (loopName), 0.0));
        const auto k = e.estimate();
        EXPECT_EQ (k.tonic, 7) << loopName;
        EXPECT_EQ (k.mode, Mode::major) << loopName;
        EXPECT_GE (k.confidence, least) << loopName << ": " << k.confidence << " with " << e.reading().evidence.pitched << " held";
    }
}

// A textbook minor cadence on sampled piano names its mode. Its upper notes
// sound 8 to 20 dB under the bass and its partials, so the chroma holds the
// minor third no more than a power chord would, and A minor's i-iv-V-i read
// as A major at 0.72 and 0.79; the triad the frames hold is A minor half the
// time, A major almost never.
TEST (PolyKeyEstimator, TheMinorCadenceLive)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are installed by scripts/install-deps";
    for (double bpm : { 90.0, 120.0 })
    {
        const auto cadence = recorded::render ({ recorded::progression (0, 9, { { 0, true }, { 5, true }, { 7, false }, { 0, true } }, 16) }, bpm);
        ASSERT_GT (cadence.size(), (size_t) 44100 * 16);
        PolyKeyEstimator e;
        e.prepare (44100.0);
        feed (e, cadence);
        const auto k = e.estimate();
        EXPECT_EQ (k.tonic, 9) << bpm << " bpm";
        EXPECT_EQ (k.mode, Mode::minor) << bpm << " bpm, at " << k.confidence;
        EXPECT_GE (k.confidence, 0.3f) << bpm << " bpm";
    }
}

// Loops that start on IV or V, and riffs of power chords, live: read in their
// key or its relative, or not surely; a riff, whose chords hold no third,
// never surely in a key its roots do not name. C major IV-I-V-IV under drums
// read F major at 0.93, E minor E5-G5-A5-C5 G major at 0.64.
TEST (PolyKeyEstimator, LoopsFromAnyChordAndPowerRiffsAreNeverSureOfAnotherKey)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile() && recorded::drumLoops.isDirectory())
        << "fluidsynth, fluid-soundfont-gm and lmms-common are installed by scripts/install-deps";
    auto loops = recorded::offHomeLoops;
    loops.insert (loops.begin(), { "C major IV-I-V-IV on piano", 0, 0, false, false, { { 5, false }, { 0, false }, { 7, false }, { 5, false } } });
    const auto drums = recorded::drumLoop ("break02");
    for (const auto& l : loops)
    {
        const auto audio = recorded::render ({ recorded::loopPart (l, 16) }, 110.0);
        ASSERT_GT (audio.size(), (size_t) 44100 * 32) << l.name;
        for (double db : { -120.0, 0.0 })
        {
            PolyKeyEstimator e;
            e.prepare (44100.0);
            feed (e, db < -100.0 ? audio : recorded::withDrums (audio, drums, db));
            const auto k = e.estimate();
            const bool minor = k.mode == Mode::minor;
            const bool own = k.tonic == l.tonic && minor == l.minor;
            const bool relative = ! l.power && minor != l.minor && k.tonic == (l.minor ? l.tonic + 3 : l.tonic + 9) % 12;
            if (! own && ! relative)
            {
                EXPECT_LT (k.confidence, vesk::dsp::keys::sureConfidence)
                    << l.name << (db < -100.0 ? " alone" : " under drums") << ": pitch class " << k.tonic << (minor ? " minor " : " major ") << k.confidence;
            }
        }
    }
}

// A song that moves up a whole step after a minute: from the change on the
// estimate is never sure of a key the music is not in (the blend of C and D
// major is G major's notes). C to D read C at 0.94 for 13 s after the change,
// then G major at 0.84; B flat to C, F major at 0.78. E flat to F read
// B flat major at 0.92 half a minute after the change.
TEST (PolyKeyEstimator, ThroughAKeyChangeItIsNeverSureOfAThirdKey)
{
    namespace recorded = vesk::testing::recorded;
    ASSERT_TRUE (recorded::soundFont.existsAsFile() && recorded::fluidsynth.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are installed by scripts/install-deps";
    struct Change
    {
        const char* name;
        int from, program;
    };
    for (const auto& c : { Change { "C to D on piano", 0, 0 }, Change { "B flat to C on electric piano", 10, 4 },
                           Change { "E flat to F on electric piano", 3, 4 } })
    {
        // I-vi-IV-V for 32 bars at 120 bpm (64 s) in each key.
        recorded::Part part { c.program, 90, {} };
        for (int key : { c.from, c.from + 2 })
            for (int b = 0; b < 32; ++b)
            {
                const std::pair<int, bool> chords[] { { 0, false }, { 9, true }, { 5, false }, { 7, false } };
                part.bars.push_back (recorded::triad (key % 12, chords[b % 4].first, chords[b % 4].second));
            }
        const auto audio = recorded::render ({ part }, 120.0);
        const auto change = (size_t) (44100 * 64);
        ASSERT_GT (audio.size(), 2 * change) << c.name;
        PolyKeyEstimator e;
        e.prepare (44100.0);
        feed (e, std::vector<float> (audio.begin(), audio.begin() + (long) change));
        for (size_t at = change; at + 44100 <= 2 * change; at += 44100)
        {
            feed (e, std::vector<float> (audio.begin() + (long) at, audio.begin() + (long) (at + 44100)));
            const auto k = e.estimate();
            const double seconds = (double) (at + 44100 - change) / 44100.0;
            const bool first = k.tonic == c.from && k.mode == Mode::major, second = k.tonic == (c.from + 2) % 12 && k.mode == Mode::major;
            if (k.confidence >= vesk::dsp::keys::sureConfidence)
            {
                EXPECT_TRUE (first || second) << c.name << ", " << seconds << " s after the change: pitch class " << k.tonic
                                              << (k.mode == Mode::minor ? " minor " : " major ") << k.confidence;
            }
        }
    }
}
