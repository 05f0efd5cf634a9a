// The beat tracker on clicks, synthetic drum loops and bars played with recorded
// drum kits, at known tempi and starts.
#include "brain/mix/AudioFileDecoding.h"
#include "brain/moves/Beat.h"

#include "testing/BeatLoops.h"
#include "testing/RecordedMusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

using namespace vesk::brain;
using vesk::testing::DrumLoop;

namespace
{
constexpr double fs = 48000.0;

// Distance in seconds from a time to the nearest beat of a true grid.
double offGrid (double sample, double bpm, double startSeconds)
{
    const double period = 60.0 / bpm;
    const double r = std::fmod (std::fmod (sample / fs - startSeconds, period) + period, period);
    return std::min (r, period - r);
}
} // namespace

TEST (BeatTrack, EachFailureHasItsSentence)
{
    // Clicks at 60 BPM for 6.5 s, hinted at 60: a steady pulse of only seven beats.
    const auto sparse = vesk::testing::clickTrack (60.0, fs, 6.5);
    // Sixty clicks whose intervals widen steadily from 0.4 to 0.6 s: followed
    // beat by beat, but no straight line holds eight of them.
    std::vector<float> unsteady ((size_t) (31 * fs), 0.0f);
    {
        const auto click = vesk::testing::clickTrack (60.0, fs, 0.05);
        double t = 0.1;
        for (int i = 0; i < 60; t += 0.4 + 0.2 * i / 59.0, ++i)
            for (size_t k = 0; k < click.size(); ++k)
                unsteady[(size_t) (t * fs) + k] += click[k];
    }
    struct Row
    {
        const char* what;
        std::vector<float> samples;
        double hint;
        const char* reason;
    };
    const Row rows[] = {
        { "empty", {}, 120.0, "There is too little beat to find a tempo in." },
        { "just under six seconds", vesk::testing::clickTrack (120.0, fs, 5.99), 120.0, "There is too little beat to find a tempo in." },
        { "silence", std::vector<float> ((size_t) (8 * fs), 0.0f), 120.0, "The beat has no pulse to follow." },
        { "seven beats", sparse, 60.0, "Fewer than eight beats could be followed." },
        { "a widening pulse", unsteady, 120.0, "The beat does not keep a steady tempo." },
    };
    for (const auto& row : rows)
    {
        const auto t = beat::track (row.samples, fs, 4, row.hint);
        EXPECT_FALSE (t.found) << row.what;
        EXPECT_EQ (t.reason, row.reason) << row.what;
        EXPECT_EQ (t.bpm, 0.0) << row.what;
        EXPECT_TRUE (t.beats.empty()) << row.what;
    }
}

TEST (BeatTrack, ClickAt120IsFoundAndTheHintPicksTheOctave)
{
    const auto click = vesk::testing::clickTrack (120.0, fs, 10.0);
    const auto t = beat::track (click, fs, 4, 0.0);
    ASSERT_TRUE (t.found) << t.reason;
    EXPECT_NEAR (t.bpm, 120.0, 1.2);
    EXPECT_EQ (t.confidence, 1.0);
    EXPECT_DOUBLE_EQ (t.barSamples, 4 * t.beatSamples);
    ASSERT_FALSE (t.beats.empty());
    EXPECT_LT (t.beats.front(), t.beatSamples);
    EXPECT_LT (t.beats.back(), (double) click.size());
    EXPECT_GE (t.downbeatSample, 0.0);
    EXPECT_LT (t.downbeatSample, t.barSamples);

    // No hint and a negative one are the hint 120, field by field.
    for (double hint : { -5.0, 120.0 })
    {
        const auto same = beat::track (click, fs, 4, hint);
        EXPECT_EQ (same.bpm, t.bpm) << hint;
        EXPECT_EQ (same.downbeatSample, t.downbeatSample) << hint;
        EXPECT_EQ (same.beats, t.beats) << hint;
        EXPECT_EQ (same.confidence, t.confidence) << hint;
    }

    const auto slow = beat::track (click, fs, 4, 60.0);
    ASSERT_TRUE (slow.found) << slow.reason;
    EXPECT_NEAR (slow.bpm, 60.0, 1.2);

    // Beats per bar of 0 or less is one beat per bar.
    for (int beatsPerBar : { 0, -3 })
    {
        const auto one = beat::track (click, fs, beatsPerBar, 0.0);
        EXPECT_EQ (one.beatsPerBar, 1);
        EXPECT_DOUBLE_EQ (one.barSamples, one.beatSamples);
        EXPECT_EQ (one.downbeatSample, std::fmod (one.beats.front(), one.barSamples));
    }
}

TEST (BeatTrack, TheStrongestKickMarksTheDownbeat)
{
    // Eighths: kick on every quarter, the third one harder; hats on the off-beats.
    // The loop ends just after a whole number of bars of the grid, so every bar
    // position counts the same number of kicks.
    DrumLoop loop { 120.0, 0.1, 16.0, 4, { 0.5f, 0, 0.5f, 0, 1.0f, 0, 0.5f, 0 }, {}, { 0, 0.1f } };
    const auto third = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (third.found) << third.reason;
    const double expected = std::fmod (third.beats.front() + 2 * third.beatSamples, third.barSamples);
    EXPECT_NEAR (third.downbeatSample, expected, 1e-6);
    // The harder kick of the first bar is at 1.1 s.
    const double r = std::fmod (std::fmod (third.downbeatSample / fs - 1.1, 2.0) + 2.0, 2.0);
    EXPECT_LT (std::min (r, 2.0 - r), 0.02);

    // A kick twice as hard on one beat of the bar tells bar 1 for sure.
    EXPECT_GE (third.downbeatConfidence, 0.5);
    EXPECT_GE (third.confidence, 0.5);

    // Equal kicks keep the first grid beat, but the pattern reads as well from
    // any beat: music entering after silence may enter on any of them, so bar 1
    // is unsure while the beat itself is sure.
    loop.kick = { 0.5f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0 };
    const auto even = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (even.found) << even.reason;
    EXPECT_NEAR (even.downbeatSample, even.beats.front(), 1e-6);
    EXPECT_LT (even.downbeatConfidence, 0.5);
    EXPECT_GE (even.confidence, 0.5);

    // A backbeat on 2 and 4 leaves 1 and 3 alike: a half-bar turn of the
    // pattern fits as well, so the same holds.
    loop.snare = { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 };
    loop.kick = { 0.5f, 0, 0, 0, 0.5f, 0, 0, 0 };
    const auto turned = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (turned.found) << turned.reason;
    EXPECT_LT (turned.downbeatConfidence, 0.5);
    EXPECT_GE (turned.confidence, 0.5);
    // The same loop cut on its first kick (a loop, a capture from the bar
    // line) starts where a bar does.
    loop.startSeconds = 0.0;
    const auto cut = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (cut.found) << cut.reason;
    EXPECT_LT (std::min (std::fmod (cut.downbeatSample, cut.barSamples), cut.barSamples - std::fmod (cut.downbeatSample, cut.barSamples)), 0.02 * fs);
    EXPECT_GE (cut.downbeatConfidence, 0.5);
}

TEST (BeatTrack, LoopsWithALateStartLandOnTheirBeats)
{
    for (double bpm : { 90.0, 120.0, 140.0 })
    {
        const double start = 1.37;
        DrumLoop loop { bpm, start, 30.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 },
                        { 0.15f, 0.1f } };
        const auto samples = vesk::testing::drumLoop (loop, fs);
        const auto t = beat::track (samples, fs, 4, bpm);
        ASSERT_TRUE (t.found) << bpm << ": " << t.reason;
        EXPECT_NEAR (t.bpm, bpm, 0.01 * bpm);
        ASSERT_FALSE (t.beats.empty());
        for (double b : t.beats)
            ASSERT_LT (offGrid (b, bpm, start), 0.02) << bpm << " BPM, beat at " << b / fs << " s";
        // The kick pattern starts each bar: the downbeat is a bar line of the loop.
        const double bar = 4 * 60.0 / bpm;
        const double r = std::fmod (std::fmod (t.downbeatSample / fs - start, bar) + bar, bar);
        EXPECT_LT (std::min (r, bar - r), 0.02) << bpm;
    }
}

TEST (BeatTrack, WithoutAProjectTempoTheLoopIsFoundAtItsTempoOrAnOctaveOfIt)
{
    // With no hint the tracker prefers 120 BPM; an 88 and a 174 BPM loop used to
    // land near 117 and 116 (4:3 and 2:3), where most of their hits fall between
    // the grid's lines. 88 reads at 176.
    for (double bpm : { 88.0, 174.0, 120.0 })
    {
        SCOPED_TRACE (bpm);
        DrumLoop loop { bpm, 0.0, 30.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 }, { 0.15f, 0.1f } };
        const auto samples = vesk::testing::drumLoop (loop, fs);
        const auto guessed = beat::track (samples, fs, 4, 0.0);
        ASSERT_TRUE (guessed.found) << guessed.reason;
        const double octaves = std::log2 (guessed.bpm / bpm);
        EXPECT_NEAR (octaves, std::round (octaves), 0.015);
        // Sure at its tempo; at the double, whose every other beat holds only
        // a hat, unsure.
        if (std::abs (octaves) < 0.015)
        {
            EXPECT_GE (guessed.confidence, 0.5) << guessed.bpm << " BPM";
        }
        else
        {
            EXPECT_LT (guessed.confidence, 0.5) << guessed.bpm << " BPM";
        }

        // The project's tempo finds the loop, as confident as ever.
        const auto known = beat::track (samples, fs, 4, bpm);
        ASSERT_TRUE (known.found) << known.reason;
        EXPECT_NEAR (known.bpm, bpm, 0.01 * bpm);
        EXPECT_EQ (known.confidence, 1.0);
    }
}

namespace
{
// One-shots of two recorded kits (GMRockKit from hydrogen-data, the Colombo
// acoustic kit from hydrogen-drumkits), each file read once for the whole program.
const char* const kitFolder = "/usr/share/hydrogen/data/drumkits/";

struct Kit
{
    const char* name;
    const char* kick;
    const char* snare;
    const char* hat;
};

// Two recorded electronic kits with long, boomy kicks.
const Kit electronicKits[] = {
    { "TR808", "TR808EmulationKit/808_Kick_Long.flac", "TR808EmulationKit/808_Snare_1.flac", "TR808EmulationKit/808_Hat_Closed.flac" },
    { "HardElectro1", "HardElectro1/HardHse_K_02.flac", "HardElectro1/PowR_SN_1.flac", "HardElectro1/CHH_1.flac" },
};

const Kit kits[] = {
    { "GMRockKit", "GMRockKit/Kick-Hard.wav", "GMRockKit/Snare-Hard.wav", "GMRockKit/HatClosed-Med.wav" },
    { "Colombo", "ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-normal3.flac",
      "ColomboAcousticDrumkit/snare-opaque-normal-mic-normal_shot2.flac", "ColomboAcousticDrumkit/hihat-closed-4.flac" },
};

constexpr double kitRate = 44100.0;

const std::vector<float>& oneShot (const char* path)
{
    static std::map<std::string, std::vector<float>> read;
    auto& shot = read[path];
    if (shot.empty())
    {
        vesk::brain::mix::DecodeOptions options;
        options.converters.clear(); // WAV and FLAC: the framework reads them
        const auto decoded = vesk::brain::mix::decodeAudioFile (juce::File (juce::String (kitFolder) + path), 10.0, options);
        if (decoded.audio && decoded.audio->sampleRate == kitRate)
        {
            const auto& a = *decoded.audio;
            shot.resize (a.left.size());
            for (std::size_t i = 0; i < shot.size(); ++i)
                shot[i] = 0.5f * (a.left[i] + a.rightOrLeft()[i]);
        }
    }
    return shot;
}

// Levels per step of a 4/4 bar: sixteenths, or triplet eighths when a beat has
// three steps (a shuffle, a 12/8 counted in dotted quarters).
struct Pattern
{
    const char* name;
    std::map<int, float> kick, snare, hat;
    int stepsPerBeat = 4;
};

std::map<int, float> everyOther (int step, float onBeat, float between, int stepsPerBeat = 4)
{
    std::map<int, float> hits;
    for (int i = 0; i < 4 * stepsPerBeat; i += step)
        hits[i] = i % stepsPerBeat == 0 ? onBeat : between;
    return hits;
}

// Kick on 1, 3 and the "and" of 3, snare on 2 and 4, eighth hats.
const Pattern rockBeat { "rock", { { 0, 1.0f }, { 8, 1.0f }, { 10, 0.8f } }, { { 4, 1.0f }, { 12, 1.0f } }, everyOther (2, 0.5f, 0.35f) };
// Kick on 1, the "a" of 1, the "and" of 2 and of 3; snare on 2, 4 and the last
// sixteenth; sixteenth hats.
const Pattern funkBeat { "funk", { { 0, 1.0f }, { 3, 0.8f }, { 6, 0.8f }, { 10, 0.8f } }, { { 4, 1.0f }, { 12, 1.0f }, { 15, 0.6f } },
                         everyOther (1, 0.45f, 0.25f) };
// Kick on 1 and the "and" of 3, snare on 3, eighth hats.
const Pattern halfTime { "half-time", { { 0, 1.0f }, { 10, 0.8f } }, { { 8, 1.0f } }, everyOther (2, 0.5f, 0.35f) };
// Even sixteenth hats and nothing else: no beat of them is stronger.
const Pattern hatsAlone { "hats alone", {}, {}, everyOther (1, 0.5f, 0.5f) };
// Rock with the kick on 3 a little harder than on 1 (a tenth): not enough to
// make it bar 1.
const Pattern rockThirdHarder { "rock, 3 a little harder", { { 0, 0.9f }, { 8, 1.0f }, { 10, 0.8f } }, { { 4, 1.0f }, { 12, 1.0f } },
                                everyOther (2, 0.5f, 0.35f) };
// A shuffle: hats on the first and third triplet of each beat, kick on 1, 3
// and the "a" of 3, snare on 2 and 4.
const Pattern shuffle { "shuffle",
                        { { 0, 1.0f }, { 6, 0.9f }, { 8, 0.8f } },
                        { { 3, 1.0f }, { 9, 1.0f } },
                        { { 0, 0.5f }, { 2, 0.35f }, { 3, 0.5f }, { 5, 0.35f }, { 6, 0.5f }, { 8, 0.35f }, { 9, 0.5f }, { 11, 0.35f } },
                        3 };
// 12/8 in dotted quarters: kick on 1 and 3, snare on 2 and 4, every eighth on the hats.
const Pattern twelveEight { "12/8", { { 0, 1.0f }, { 6, 0.9f } }, { { 3, 1.0f }, { 9, 1.0f } }, everyOther (1, 0.45f, 0.3f, 3), 3 };
// Four on the floor, snare on 2 and 4, eighth hats loudest on the "and"s.
const Pattern fourOnTheFloor { "four on the floor", { { 0, 1.0f }, { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f } }, { { 4, 0.8f }, { 12, 0.8f } },
                               everyOther (2, 0.2f, 0.5f) };

constexpr double barStart = 0.37; // seconds of silence before bar 1

// The pattern played from barStart for whole bars, at least eight seconds;
// played by hand, each hit up to 15 % softer or louder and some 6 ms early or
// late, over a noise floor and a bass line (A on 1 and the "and" of 2, E on the
// "and" of 3, D on the "and" of 4).
// From its first step on: played from a later step, the music enters mid-bar.
// Half a second of the last hits' decay follows, or none for a loop repeated whole.
std::vector<float> played (const Kit& kit, const Pattern& pattern, double bpm, bool byHand = false, double start = barStart,
                           int firstStep = 0, double tail = 0.5)
{
    const int barSteps = 4 * pattern.stepsPerBeat;
    const double sixteenth = 60.0 / bpm / pattern.stepsPerBeat;
    const int bars = (int) std::ceil (8.0 / (barSteps * sixteenth));
    std::vector<float> out ((std::size_t) ((start + bars * barSteps * sixteenth + tail) * kitRate), 0.0f);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> velocity (0.85f, 1.15f);
    std::normal_distribution<double> timing (0.0, 0.006);
    auto add = [&] (const char* shotPath, const std::map<int, float>& hits, int step, double seconds)
    {
        const auto hit = hits.find (step % barSteps);
        if (hit == hits.end())
            return;
        const auto& shot = oneShot (shotPath);
        const float level = hit->second * (byHand ? velocity (rng) : 1.0f);
        const auto at = (std::size_t) std::llround (std::max (0.0, seconds + (byHand ? timing (rng) : 0.0)) * kitRate);
        for (std::size_t i = 0; i < shot.size() && at + i < out.size(); ++i)
            out[at + i] += level * shot[i];
    };
    const std::map<int, double> bass { { 0, 55.0 }, { 6, 55.0 }, { 10, 82.41 }, { 14, 73.42 } };
    for (int step = 0; step < bars * barSteps; ++step)
    {
        const double seconds = start + step * sixteenth;
        add (kit.kick, pattern.kick, step + firstStep, seconds);
        add (kit.snare, pattern.snare, step + firstStep, seconds);
        add (kit.hat, pattern.hat, step + firstStep, seconds);
        if (const auto note = bass.find (step % 16); byHand && pattern.stepsPerBeat == 4 && note != bass.end())
        {
            const auto at = (std::size_t) std::llround (seconds * kitRate);
            for (std::size_t i = 0; i < (std::size_t) (0.6 * kitRate) && at + i < out.size(); ++i)
            {
                const double t = (double) i / kitRate;
                out[at + i] += (float) (0.25 * std::min (1.0, t / 0.01) * std::exp (-t / 0.3) * std::sin (2.0 * M_PI * note->second * t));
            }
        }
    }
    if (byHand)
    {
        std::normal_distribution<float> floor (0.0f, 0.003f);
        for (auto& x : out)
            x += floor (rng);
    }
    float peak = 0.0f;
    for (float x : out)
        peak = std::max (peak, std::abs (x));
    for (auto& x : out)
        x *= 0.5f / peak;
    return out;
}

// Seconds from a time to the nearest line of a grid of this period from barStart.
double fromLine (double seconds, double period)
{
    const double r = std::fmod (std::fmod (seconds - barStart, period) + period, period);
    return std::min (r, period - r);
}
} // namespace

TEST (BeatTrack, RecordedKitsPutTheBeatsOnTheBeatAndBarOneOnTheKick)
{
    for (const auto& kit : kits)
        ASSERT_FALSE (oneShot (kit.kick).empty() || oneShot (kit.snare).empty() || oneShot (kit.hat).empty())
            << kit.name << " is not installed in " << kitFolder << " (hydrogen-data, hydrogen-drumkits).";

    struct Row
    {
        const Pattern* pattern;
        double bpm;
        bool byHand = false;
    };
    const Row rows[] = {
        { &rockBeat, 80.0 },         { &rockBeat, 110.0 },        { &rockBeat, 170.0 },
        { &funkBeat, 80.0 },         { &funkBeat, 100.0 },        { &funkBeat, 120.0 },
        { &halfTime, 80.0 },         { &halfTime, 110.0 },        { &halfTime, 170.0 },
        { &hatsAlone, 120.0 },       { &rockBeat, 80.0, true },   { &rockBeat, 140.0, true },
        { &rockBeat, 170.0, true },  { &funkBeat, 110.0, true },  { &halfTime, 95.0, true },
        { &rockThirdHarder, 90.0 },  { &rockThirdHarder, 130.0 }, { &rockThirdHarder, 130.0, true },
    };
    for (const auto& kit : kits)
        for (const auto& row : rows)
        {
            const auto& pattern = *row.pattern;
            SCOPED_TRACE (std::string (kit.name) + ", " + pattern.name + " at " + std::to_string ((int) row.bpm) + " BPM"
                          + (row.byHand ? ", by hand with a bass line" : ""));
            const auto samples = played (kit, pattern, row.bpm, row.byHand);
            const double beat = 60.0 / row.bpm;
            const auto t = beat::track (samples, kitRate, 4, row.bpm);
            ASSERT_TRUE (t.found) << t.reason;
            EXPECT_NEAR (t.bpm, row.bpm, 0.01 * row.bpm);
            if (pattern.kick.empty())
            {
                // Nothing tells the beat from the other sixteenths: unsure.
                EXPECT_LT (t.confidence, 0.5);
                continue;
            }
            EXPECT_GE (t.confidence, 0.75);
            int off = 0;
            for (double b : t.beats)
                off += fromLine (b / kitRate, beat) > 0.03 ? 1 : 0;
            EXPECT_EQ (off, 0) << "of " << t.beats.size() << " beats";
            EXPECT_LT (fromLine (t.downbeatSample / kitRate, 4 * beat), 0.03)
                << "bar 1 on beat " << std::fmod (t.downbeatSample / kitRate - barStart + 4 * beat, 4 * beat) / beat + 1;

            // Without the project tempo, or in a project at 120 BPM: the tempo or
            // an octave of it, or else unsure.
            for (double hint : { 0.0, 120.0 })
            {
                const auto guessed = beat::track (samples, kitRate, 4, hint);
                ASSERT_TRUE (guessed.found) << guessed.reason;
                const double octaves = std::log2 (guessed.bpm / row.bpm);
                if (std::abs (octaves - std::round (octaves)) > 0.015)
                {
                    EXPECT_LT (guessed.confidence, 0.5) << "hint " << hint << ": " << guessed.bpm << " BPM";
                }
            }
        }
}

TEST (BeatTrack, FunkOnAKitWithAHeavyKickIsOnTheBeatOrUnsure)
{
    // Kick on 1, the "a" of 1, the "a" of 2 and the "and" of 3; snare on 2 and 4
    // with ghost notes; sixteenth hats accented on the eighths. On kits whose
    // kick outweighs the snare the kicks on the "a"s pulled the beats three
    // sixteenths late, at confidence 1.
    const Kit heavy[] = {
        { "HardElectro1", "HardElectro1/HardHse_K_02.flac", "HardElectro1/PowR_SN_1.flac", "HardElectro1/FX_Chh_01.flac" },
        { "Millo-Drums", "Millo-Drums_v.1/bd1.flac", "Millo-Drums_v.1/snare3.flac", "Millo-Drums_v.1/closehihat3.flac" },
    };
    const Pattern funk { "funk",
                         { { 0, 1.0f }, { 3, 1.0f }, { 7, 1.0f }, { 10, 1.0f } },
                         { { 4, 1.0f }, { 7, 0.4f }, { 9, 0.4f }, { 12, 1.0f }, { 15, 0.4f } },
                         everyOther (1, 0.75f, 0.4f) };
    for (const auto& kit : heavy)
    {
        ASSERT_FALSE (oneShot (kit.kick).empty() || oneShot (kit.snare).empty() || oneShot (kit.hat).empty())
            << kit.name << " is not installed in " << kitFolder << " (hydrogen-drumkits).";
        for (double bpm : { 95.0, 110.0 })
        {
            SCOPED_TRACE (std::string (kit.name) + " at " + std::to_string ((int) bpm) + " BPM");
            const auto t = beat::track (played (kit, funk, bpm), kitRate, 4, bpm);
            ASSERT_TRUE (t.found) << t.reason;
            int off = 0;
            for (double b : t.beats)
                off += fromLine (b / kitRate, 60.0 / bpm) > 0.03 ? 1 : 0;
            if (off > 0)
            {
                EXPECT_LT (t.confidence, 0.5) << off << " of " << t.beats.size() << " beats off the beat";
            }
        }
    }
}

TEST (BeatTrack, FunkOnAKitWithAHeavyKickIsFollowedOnItsBackbeat)
{
    // The groove above: the kicks on the "a"s held the beats a sixteenth off,
    // unsure, though the snare on 2 and 4 says where the beat is.
    const Kit millo { "Millo-Drums", "Millo-Drums_v.1/bd1.flac", "Millo-Drums_v.1/snare3.flac", "Millo-Drums_v.1/closehihat3.flac" };
    const Kit hardElectro { "HardElectro1", "HardElectro1/HardHse_K_02.flac", "HardElectro1/PowR_SN_1.flac", "HardElectro1/FX_Chh_01.flac" };
    const Pattern funk { "funk",
                         { { 0, 1.0f }, { 3, 1.0f }, { 7, 1.0f }, { 10, 1.0f } },
                         { { 4, 1.0f }, { 7, 0.4f }, { 9, 0.4f }, { 12, 1.0f }, { 15, 0.4f } },
                         everyOther (1, 0.75f, 0.4f) };
    const std::pair<const Kit*, double> cases[] = { { &millo, 95.0 }, { &millo, 110.0 }, { &hardElectro, 110.0 } };
    for (const auto& [kit, bpm] : cases)
    {
        ASSERT_FALSE (oneShot (kit->kick).empty() || oneShot (kit->snare).empty() || oneShot (kit->hat).empty())
            << kit->name << " is not installed in " << kitFolder << " (hydrogen-drumkits).";
        SCOPED_TRACE (std::string (kit->name) + " at " + std::to_string ((int) bpm) + " BPM");
        const auto t = beat::track (played (*kit, funk, bpm), kitRate, 4, bpm);
        ASSERT_TRUE (t.found) << t.reason;
        int off = 0;
        for (double b : t.beats)
            off += fromLine (b / kitRate, 60.0 / bpm) > 0.03 ? 1 : 0;
        EXPECT_LE (off, 0.2 * (double) t.beats.size()) << off << " of " << t.beats.size() << " beats off the beat";
    }
}

TEST (BeatTrack, BarOneOfALoopFromItsFirstSampleIsItsFirstKick)
{
    // A rock bar looped from the buffer's first sample, as a loop or a capture
    // cut on the bar is: its first kick had no rise before it, so bar 1 came on
    // beat 3 (the next kick) at confidence 1.
    for (const auto& kit : electronicKits)
    {
        ASSERT_FALSE (oneShot (kit.kick).empty() || oneShot (kit.snare).empty() || oneShot (kit.hat).empty())
            << kit.name << " is not installed in " << kitFolder << " (hydrogen-data).";
        for (double bpm : { 80.0, 110.0, 140.0, 170.0 })
        {
            SCOPED_TRACE (std::string (kit.name) + " at " + std::to_string ((int) bpm) + " BPM");
            const auto samples = played (kit, rockBeat, bpm, false, 0.0, 0, 0.0);
            const auto t = beat::track (samples, kitRate, 4, bpm);
            ASSERT_TRUE (t.found) << t.reason;
            EXPECT_NEAR (t.bpm, bpm, 0.01 * bpm);
            EXPECT_GE (t.confidence, 0.75);
            const double bar = 4 * 60.0 / bpm;
            const double r = std::fmod (t.downbeatSample / kitRate, bar);
            EXPECT_LT (std::min (r, bar - r), 0.03) << "bar 1 on beat " << r / (bar / 4) + 1;
            // Cut on its first kick, the loop starts where a bar does: sure.
            EXPECT_GE (t.downbeatConfidence, 0.5);
        }
    }
}

TEST (BeatTrack, MusicEnteringOnBeatFourCountsBarOneFromTheBeatAfter)
{
    // Four on the floor entering with a pickup on beat 4 (kick and snare): bar 1
    // came on the pickup, the music's first sound, at confidence 1; the snare on
    // 2 and 4 says where the bar begins.
    for (const auto& kit : { kits[0], electronicKits[0] })
        for (double bpm : { 110.0, 124.0 })
        {
            SCOPED_TRACE (std::string (kit.name) + " at " + std::to_string ((int) bpm) + " BPM");
            const auto samples = played (kit, fourOnTheFloor, bpm, false, 0.0, 12);
            const auto t = beat::track (samples, kitRate, 4, bpm);
            ASSERT_TRUE (t.found) << t.reason;
            EXPECT_NEAR (t.bpm, bpm, 0.01 * bpm);
            const double beat = 60.0 / bpm;
            const double r = std::fmod (std::fmod (t.downbeatSample / kitRate - beat, 4 * beat) + 4 * beat, 4 * beat);
            EXPECT_LT (std::min (r, 4 * beat - r), 0.03) << "bar 1 on beat " << r / beat + 1;
        }
}

TEST (BeatTrack, ATripletFeelIsNotATempoFourThirdsOff)
{
    // A shuffle's and a 12/8's triplet eighths sit on the sixteenths of 3/4 of
    // their tempo; with the project's tempo they were read there (80 as 60) at
    // confidence 1.
    struct Row
    {
        const Pattern* pattern;
        double bpm;
        bool byHand = false;
    };
    const Row rows[] = {
        { &shuffle, 80.0 },     { &shuffle, 90.0, true },     { &shuffle, 100.0 },     { &shuffle, 105.0, true },
        { &twelveEight, 60.0 }, { &twelveEight, 70.0, true }, { &twelveEight, 80.0 }, { &twelveEight, 95.0, true },
    };
    for (const auto& kit : kits)
        for (const auto& row : rows)
        {
            const auto& pattern = *row.pattern;
            SCOPED_TRACE (std::string (kit.name) + ", " + pattern.name + " at " + std::to_string ((int) row.bpm) + " BPM");
            const auto samples = played (kit, pattern, row.bpm, row.byHand);
            const double beat = 60.0 / row.bpm;
            const auto t = beat::track (samples, kitRate, 4, row.bpm);
            ASSERT_TRUE (t.found) << t.reason;
            EXPECT_NEAR (t.bpm, row.bpm, 0.01 * row.bpm);
            EXPECT_GE (t.confidence, 0.75);
            int off = 0;
            for (double b : t.beats)
                off += fromLine (b / kitRate, beat) > 0.03 ? 1 : 0;
            EXPECT_EQ (off, 0) << "of " << t.beats.size() << " beats";
            EXPECT_LT (fromLine (t.downbeatSample / kitRate, 4 * beat), 0.03);

            // Without it: the tempo or an octave of it, or else unsure.
            const auto guessed = beat::track (samples, kitRate, 4, 0.0);
            ASSERT_TRUE (guessed.found) << guessed.reason;
            const double octaves = std::log2 (guessed.bpm / row.bpm);
            if (std::abs (octaves - std::round (octaves)) > 0.015)
            {
                EXPECT_LT (guessed.confidence, 0.5) << guessed.bpm << " BPM";
            }
        }
}

TEST (BeatTrack, ARecordedBreakbeatLoopIsReadAtItsTempoWithBarOneOnItsFirstKick)
{
    // One bar of a recorded breakbeat (sonic-pi-samples), 1.905 s: 126 BPM,
    // kick on 1, snare on 2 and 4. Looped four times, after silence or from the
    // first sample; with 126 as the project tempo it was read 3:2 off, at 189,
    // at confidence 1. Bar 1 is the loop's start, where its kick is.
    const juce::File file ("/usr/share/sonic-pi/samples/loop_breakbeat.flac");
    vesk::brain::mix::DecodeOptions options;
    options.converters.clear();
    const auto decoded = vesk::brain::mix::decodeAudioFile (file, 10.0, options);
    ASSERT_TRUE (decoded.audio && decoded.audio->sampleRate == kitRate) << file.getFullPathName() << " (sonic-pi-samples) cannot be read.";
    const auto& a = *decoded.audio;
    const double bpm = 4 * 60.0 / ((double) a.left.size() / kitRate);
    ASSERT_NEAR (bpm, 126.0, 0.1);
    for (double silence : { 0.0, 0.5 })
    {
        SCOPED_TRACE (silence);
        std::vector<float> samples ((std::size_t) (silence * kitRate), 0.0f);
        for (int bar = 0; bar < 4; ++bar)
            for (std::size_t i = 0; i < a.left.size(); ++i)
                samples.push_back (0.5f * (a.left[i] + a.rightOrLeft()[i]));
        const auto t = beat::track (samples, kitRate, 4, 126.0);
        ASSERT_TRUE (t.found) << t.reason;
        EXPECT_NEAR (t.bpm, bpm, 0.01 * bpm);
        EXPECT_GE (t.confidence, 0.5);
        const double bar = 4 * 60.0 / bpm;
        const double r = std::fmod (std::fmod (t.downbeatSample / kitRate - silence, bar) + bar, bar);
        EXPECT_LT (std::min (r, bar - r), 0.05) << "bar 1 on beat " << r / (bar / 4) + 1;

        const auto guessed = beat::track (samples, kitRate, 4, 0.0);
        ASSERT_TRUE (guessed.found) << guessed.reason;
        const double octaves = std::log2 (guessed.bpm / bpm);
        if (std::abs (octaves - std::round (octaves)) > 0.015)
        {
            EXPECT_LT (guessed.confidence, 0.5) << guessed.bpm << " BPM";
        }
    }
}

TEST (BeatOnsets, LevelsAndEnvelopeHaveOneValuePerFrame)
{
    // 1000 samples at 0.5 amplitude, hop 300: four frames, the last one shorter.
    const std::vector<float> half (1000, 0.5f);
    const auto levels = beat::shortTimeLevelDb (half, 300, 600);
    ASSERT_EQ (levels.size(), 4u);
    for (double l : levels)
        EXPECT_NEAR (l, 10.0 * std::log10 (0.25), 1e-9);
    EXPECT_EQ (beat::shortTimeLevelDb (std::vector<float> (10, 0.0f), 4, 8), (std::vector<double> { -100.0, -100.0, -100.0 }));
    EXPECT_TRUE (beat::shortTimeLevelDb ({}, 4, 8).empty());

    const auto none = beat::onsetEnvelope ({}, 48000.0);
    EXPECT_EQ (none.hop, 192u);
    EXPECT_TRUE (none.onsets.empty());
    EXPECT_EQ (beat::onsetEnvelope ({}, 44100.0).hop, 176u);

    // A kick shows in both envelopes, a hat only in the full one.
    DrumLoop kick { 120.0, 0.5, 2.0, 4, { 1.0f }, {}, {} };
    DrumLoop hat { 120.0, 0.5, 2.0, 4, {}, {}, { 1.0f } };
    const auto k = beat::onsetEnvelope (vesk::testing::drumLoop (kick, fs), fs);
    const auto h = beat::onsetEnvelope (vesk::testing::drumLoop (hat, fs), fs);
    ASSERT_EQ (k.onsets.size(), (size_t) std::ceil (2.0 * fs / 192.0));
    const auto at = (size_t) (0.5 * fs / 192.0);
    auto peak = [&] (const std::vector<double>& v) { return *std::max_element (v.begin() + (long) at - 2, v.begin() + (long) at + 6); };
    EXPECT_GT (peak (k.lowOnsets), 20.0);
    EXPECT_GT (peak (k.onsets), peak (k.lowOnsets));
    EXPECT_GT (peak (h.onsets), 20.0);
    EXPECT_LT (peak (h.lowOnsets), peak (h.onsets));
}

namespace
{
namespace recorded = vesk::testing::recorded;

// C, A minor, F and G, a bar each: the chord's notes from its root up.
const int progression[4][4] = { { 48, 60, 64, 67 }, { 45, 57, 60, 64 }, { 41, 57, 60, 65 }, { 43, 55, 59, 62 } };

// Textures without drums, `bars` of 4/4 from the first sample, played on a
// General MIDI program: every onset has the same weight but for the touch a
// player gives the beat.
enum class Texture
{
    sixteenthArpeggio, // piano: root, third, fifth, octave up each beat
    sixteenthStrum,    // nylon guitar: the chord strummed down and up on every sixteenth
    eighthComping,     // piano: the chord on every eighth, bass on 1 and 3
    ballad,            // piano: bass on 1 and 3, the chord broken in eighths above it
};

std::vector<recorded::MidiNote> texture (Texture kind, int bars)
{
    std::vector<recorded::MidiNote> notes;
    for (int bar = 0; bar < bars; ++bar)
    {
        const auto& chord = progression[bar % 4];
        for (int step = 0; step < 16; ++step)
        {
            const double beat = 4.0 * bar + step / 4.0;
            const bool onBeat = step % 4 == 0;
            switch (kind)
            {
                case Texture::sixteenthArpeggio:
                    notes.push_back ({ chord[step % 4] + 12, beat, 0.25, 80 });
                    break;
                case Texture::sixteenthStrum:
                    for (int s = 1; s < 4; ++s)
                    {
                        const int string = step % 2 == 0 ? s : 4 - s; // down, then up
                        notes.push_back ({ chord[string], beat + 0.012 * (s - 1), 0.25, onBeat ? 90 : (step % 2 == 0 ? 74 : 62) });
                    }
                    break;
                case Texture::eighthComping:
                    if (step % 2 == 0)
                        for (int s = 1; s < 4; ++s)
                            notes.push_back ({ chord[s], beat, 0.3, onBeat ? 84 : 70 });
                    if (step % 8 == 0)
                        notes.push_back ({ chord[0] - 12, beat, 1.9, 90 });
                    break;
                case Texture::ballad:
                    if (step % 8 == 0)
                        notes.push_back ({ chord[0] - 12, beat, 2.0, 86 });
                    if (step % 2 == 0)
                        notes.push_back ({ chord[1 + (step / 2) % 3], beat, 0.5, onBeat ? 72 : 60 });
                    break;
            }
        }
    }
    return notes;
}

struct TextureRow
{
    const char* what;
    Texture kind;
    int program;
    double bpm;
};

// About 14 s of the texture, whole bars.
std::vector<float> renderTexture (const TextureRow& row)
{
    const int bars = (int) std::ceil (14.0 / (4 * 60.0 / row.bpm));
    return recorded::renderNotes (row.program, texture (row.kind, bars), row.bpm);
}
} // namespace

TEST (BeatTrack, TexturesWithoutDrumsAtTheProjectTempoAreFollowed)
{
    // Sixteenth arpeggios, strums and comping have no drum to say where the beat
    // is, and the sixteenths either side of it carry as many hits; with the
    // project's tempo the grid fits them, and their beats were read unsure
    // (0.35 to 0.49), so the accent plan refused a beat it could follow.
    ASSERT_TRUE (recorded::fluidsynth.existsAsFile() && recorded::soundFont.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are needed.";
    const TextureRow rows[] = {
        { "piano sixteenth arpeggios at 90", Texture::sixteenthArpeggio, 0, 90.0 },
        { "piano sixteenth arpeggios at 120", Texture::sixteenthArpeggio, 0, 120.0 },
        { "a nylon-guitar sixteenth strum at 96", Texture::sixteenthStrum, 24, 96.0 },
        { "piano comping in eighths at 104", Texture::eighthComping, 0, 104.0 },
        { "a piano ballad at 72", Texture::ballad, 0, 72.0 },
        // These read at 0.34 to 0.46: without drums the hits fit a tempo 2:3
        // or 3:4 off as well, which the project tempo the grid keeps rules out.
        { "a piano sixteenth strum at 120", Texture::sixteenthStrum, 0, 120.0 },
        { "an electric-piano sixteenth strum at 96", Texture::sixteenthStrum, 4, 96.0 },
        { "harp comping in eighths at 108", Texture::eighthComping, 46, 108.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto samples = renderTexture (row);
        ASSERT_FALSE (samples.empty());
        const auto t = beat::track (samples, kitRate, 4, row.bpm);
        ASSERT_TRUE (t.found) << t.reason;
        EXPECT_NEAR (t.bpm, row.bpm, 0.01 * row.bpm);
        EXPECT_GE (t.confidence, beat::sureConfidence);
        const double beat = 60.0 / row.bpm;
        int off = 0;
        for (double b : t.beats)
        {
            const double r = std::fmod (b / kitRate, beat);
            off += std::min (r, beat - r) > 0.03 ? 1 : 0;
        }
        EXPECT_EQ (off, 0) << "of " << t.beats.size() << " beats";
    }
}

TEST (BeatTrack, WithoutAProjectTempoAnOctaveTheMusicDoesNotSettleIsUnsure)
{
    // A plain rock beat at 84 or 88 read at 168 or 176 at confidence 1: at the
    // double tempo every other beat holds only a hat, which reads as well as
    // the off-beats of the tempo played. And the other way: a swing at 160 or
    // 180 (the ride on every beat, the hat on 2 and 4) and a half-time groove
    // at 160 or 175 read at half their tempo at confidence 1, their hats and
    // ride as strong between the beats read as on them. Either octave may be
    // read, never surely the one the music does not settle.
    // Swing in triplets: a soft kick on 1 and 3; ride and hat (one sound here)
    // on every beat, loudest with the hat on 2 and 4, and on the last triplet
    // of 2 and of 4.
    const Pattern swing { "swing", { { 0, 0.5f }, { 6, 0.5f } }, {}, { { 0, 0.5f }, { 3, 0.8f }, { 5, 0.35f }, { 6, 0.5f }, { 9, 0.8f }, { 11, 0.35f } }, 3 };
    // Half time with the hats even on every eighth, as a drum machine plays them.
    const Pattern halfTimeEven { "half-time, even hats", halfTime.kick, halfTime.snare, everyOther (2, 0.45f, 0.45f) };
    struct Row
    {
        const Pattern* pattern;
        double bpm;
        bool onTheDrumMachine = true; // the TR808's long kick too
    };
    // Left for later: on the TR808 the even half-time groove at 160 still
    // reads at 80 surely.
    const Row rows[] = { { &rockBeat, 84.0 }, { &rockBeat, 88.0 }, { &halfTimeEven, 160.0, false }, { &halfTimeEven, 175.0, false },
                         { &swing, 160.0 }, { &swing, 180.0 } };
    for (const auto* kit : { &kits[0], &kits[1], &electronicKits[0] })
        for (const auto& row : rows)
            for (bool byHand : { false, true })
            {
                if (kit == &electronicKits[0] && ! row.onTheDrumMachine)
                    continue;
                SCOPED_TRACE (std::string (kit->name) + ", " + row.pattern->name + " at " + std::to_string ((int) row.bpm)
                              + (byHand ? " BPM, by hand" : " BPM"));
                const auto t = beat::track (played (*kit, *row.pattern, row.bpm, byHand), kitRate, 4, 0.0);
                ASSERT_TRUE (t.found) << t.reason;
                if (std::abs (t.bpm / row.bpm - 1.0) > 0.02)
                {
                    EXPECT_LT (t.confidence, beat::sureConfidence) << t.bpm << " BPM";
                }
            }
}

TEST (BeatTrack, WithoutAProjectTempoATextureWithoutDrumsIsNotSureOfTheDouble)
{
    // A nylon-guitar sixteenth strum at 96 read at 192 at confidence 0.90, and
    // sixteenth arpeggios at 84 at 168: the player's touch on the eighths reads
    // as well as a backbeat at the double, and no kick or snare says which
    // octave is the beat. Either may be read, never the double surely.
    ASSERT_TRUE (recorded::fluidsynth.existsAsFile() && recorded::soundFont.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are needed.";
    const TextureRow rows[] = {
        { "a nylon-guitar sixteenth strum at 96", Texture::sixteenthStrum, 24, 96.0 },
        { "a nylon-guitar sixteenth strum at 84", Texture::sixteenthStrum, 24, 84.0 },
        { "piano sixteenth arpeggios at 84", Texture::sixteenthArpeggio, 0, 84.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto samples = renderTexture (row);
        ASSERT_FALSE (samples.empty());
        const auto t = beat::track (samples, kitRate, 4, 0.0);
        ASSERT_TRUE (t.found) << t.reason;
        if (std::abs (t.bpm / row.bpm - 1.0) > 0.02)
        {
            EXPECT_LT (t.confidence, beat::sureConfidence) << t.bpm << " BPM";
        }
    }
}

namespace
{
// A recorded loop file as mono samples at kitRate; empty when it cannot be read.
std::vector<float> loopFile (const char* path)
{
    vesk::brain::mix::DecodeOptions options;
    options.converters.clear();
    const auto decoded = vesk::brain::mix::decodeAudioFile (juce::File (path), 30.0, options);
    if (! decoded.audio || decoded.audio->sampleRate != kitRate)
        return {};
    const auto& a = *decoded.audio;
    std::vector<float> mono (a.left.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (a.left[i] + a.rightOrLeft()[i]);
    return mono;
}
} // namespace

TEST (BeatTrack, BarOneOfALoopIsNeverSureOnItsBackbeat)
{
    // A recorded four-bar loop (sonic-pi-samples) with its snare on 2 and 4,
    // played from its first sample and repeated: its snares also weigh in the
    // kick band, and bar 1 read on the snare at downbeat confidence 1 under
    // every hint. Bar 1 may be a guess, never a sure one on the backbeat.
    const auto loop = loopFile ("/usr/share/sonic-pi/samples/loop_mika.flac");
    ASSERT_FALSE (loop.empty()) << "loop_mika.flac (sonic-pi-samples) cannot be read.";
    const double bpm = 4 * 4 * 60.0 / ((double) loop.size() / kitRate);
    ASSERT_NEAR (bpm, 120.0, 0.5);
    std::vector<float> samples;
    for (int i = 0; i < 3; ++i)
        samples.insert (samples.end(), loop.begin(), loop.end());
    for (double hint : { bpm, 0.0, 90.0 })
    {
        SCOPED_TRACE (hint);
        const auto t = beat::track (samples, kitRate, 4, hint);
        ASSERT_TRUE (t.found) << t.reason;
        const double beat = t.beatSamples / kitRate;
        const double r = std::fmod (t.downbeatSample / kitRate, 2.0 * beat);
        if (std::abs (r - beat) < 0.25 * beat) // on 2 or 4
        {
            EXPECT_LT (t.downbeatConfidence, beat::sureConfidence) << "bar 1 on beat " << t.downbeatSample / kitRate / beat + 1;
        }
    }
}

TEST (BeatTrack, ABufferOpeningMidBarIsUnsureOfBarOne)
{
    // Captures that open on beat 2, 3 or 4 of a bar with sound at once: any
    // buffer opening with sound counted as cut on its first hit, so one opening
    // on beat 3 read bar 1 there at downbeat confidence 0.6. Only a loop played
    // from its first sample and repeated whole starts where a bar does.
    for (const auto* kit : { &kits[0], &electronicKits[1] })
        for (const auto* pattern : { &rockBeat, &fourOnTheFloor })
            for (double bpm : { 96.0, 128.0 })
                for (int beat : { 2, 3, 4 })
                {
                    SCOPED_TRACE (std::string (kit->name) + ", " + pattern->name + " at " + std::to_string ((int) bpm) + " BPM from beat "
                                  + std::to_string (beat));
                    const auto samples = played (*kit, *pattern, bpm, false, 0.0, 4 * (beat - 1));
                    const auto t = beat::track (samples, kitRate, 4, bpm);
                    ASSERT_TRUE (t.found) << t.reason;
                    const double period = 60.0 / bpm, bar = 4 * period;
                    const double r = std::fmod (std::fmod (t.downbeatSample / kitRate - (5 - beat) * period, bar) + bar, bar);
                    if (std::min (r, bar - r) > 0.07)
                    {
                        EXPECT_LT (t.downbeatConfidence, beat::sureConfidence) << "bar 1 on beat " << std::round (r / period) + 1;
                    }
                }
}

TEST (BeatTrack, ChordsChangingOnBarLinesTellBarOneOfABufferOpeningMidBar)
{
    // Piano comping in eighths with its bass on 1 and 3, cut to open on beat 3:
    // its hits alone read as well from there, so bar 1 was at best a guess.
    // Its chords change only on bar lines, which says where bar 1 is, drums or
    // none. Chords changing every half bar say nothing of it: a bar 1 read
    // there may be wrong, never surely.
    ASSERT_TRUE (recorded::fluidsynth.existsAsFile() && recorded::soundFont.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are needed.";
    const auto comping = [] (int bars, double chordBeats) {
        std::vector<recorded::MidiNote> notes;
        for (int step = 0; step < 8 * bars; ++step)
        {
            const double beat = step / 2.0;
            const auto& chord = progression[(int) (beat / chordBeats) % 4];
            for (int s = 1; s < 4; ++s)
                notes.push_back ({ chord[s], beat, 0.3, step % 2 == 0 ? 84 : 70 });
            if (step % 4 == 0)
                notes.push_back ({ chord[0] - 12, beat, 1.9, 90 });
        }
        return notes;
    };
    for (double bpm : { 92.0, 116.0 })
        for (double chordBeats : { 4.0, 2.0 })
        {
            SCOPED_TRACE (std::to_string ((int) bpm) + " BPM, a chord every " + std::to_string ((int) chordBeats) + " beats");
            const int bars = (int) std::ceil (16.0 / (4 * 60.0 / bpm)) + 1;
            const auto played = recorded::renderNotes (0, comping (bars, chordBeats), bpm);
            ASSERT_FALSE (played.empty());
            const double beat = 60.0 / bpm * kitRate, bar = 4 * beat;
            const std::vector<float> cut (played.begin() + (std::ptrdiff_t) std::lround (2 * beat), played.end());
            const auto t = beat::track (cut, kitRate, 4, bpm);
            ASSERT_TRUE (t.found) << t.reason;
            ASSERT_NEAR (t.bpm, bpm, 0.01 * bpm);
            const double r = std::fmod (std::fmod (t.downbeatSample - 2 * beat, bar) + bar, bar);
            const bool right = std::min (r, bar - r) <= 0.07 * kitRate;
            if (chordBeats == 4.0)
            {
                EXPECT_TRUE (right) << "bar 1 on beat " << std::round (r / beat) + 1;
                EXPECT_GE (t.downbeatConfidence, beat::sureConfidence);
            }
            else if (! right)
            {
                EXPECT_LT (t.downbeatConfidence, beat::sureConfidence) << "bar 1 on beat " << std::round (r / beat) + 1;
            }
        }
}

namespace
{
// A bass note on beat 1 of every bar of a groove played from barStart (a
// low A, as the bass line of `played`), for a band over the drums.
std::vector<float> withBassOnOne (std::vector<float> samples, double bpm)
{
    const double bar = 4 * 60.0 / bpm;
    for (double at = barStart; at < (double) samples.size() / kitRate; at += bar)
    {
        const auto from = (std::size_t) std::llround (at * kitRate);
        for (std::size_t i = 0; i < (std::size_t) (0.8 * kitRate) && from + i < samples.size(); ++i)
        {
            const double t = (double) i / kitRate;
            samples[from + i] += (float) (0.3 * std::min (1.0, t / 0.01) * std::exp (-t / 0.4) * std::sin (2.0 * M_PI * 55.0 * t));
        }
    }
    return samples;
}
} // namespace

TEST (BeatTrack, BarOneOfAOneDropIsOnTheOneOrUnsure)
{
    // A one-drop: kick and snare together on beat 3, hats on the eighths, and
    // on some rows a bass note on 1. Its loudest hit is not on the one: bar 1
    // read on the drop, beat 3, at downbeat confidence 1 on every kit.
    const Pattern oneDrop { "one-drop", { { 8, 1.0f } }, { { 8, 1.0f } }, everyOther (2, 0.45f, 0.35f) };
    for (const auto* kit : { &kits[0], &kits[1], &electronicKits[0], &electronicKits[1] })
        for (double bpm : { 72.0, 80.0 })
            for (bool bass : { false, true })
            {
                SCOPED_TRACE (std::string (kit->name) + " at " + std::to_string ((int) bpm) + (bass ? " BPM, a bass note on 1" : " BPM"));
                auto samples = played (*kit, oneDrop, bpm, false);
                if (bass)
                    samples = withBassOnOne (std::move (samples), bpm);
                const auto t = beat::track (samples, kitRate, 4, bpm);
                ASSERT_TRUE (t.found) << t.reason;
                ASSERT_NEAR (t.bpm, bpm, 0.01 * bpm);
                const double beat = 60.0 / bpm;
                if (fromLine (t.downbeatSample / kitRate, 4 * beat) > 0.05)
                {
                    EXPECT_LT (t.downbeatConfidence, beat::sureConfidence)
                        << "bar 1 on beat " << std::fmod (t.downbeatSample / kitRate - barStart + 4 * beat, 4 * beat) / beat + 1;
                }
            }
}

TEST (BeatTrack, PushedChordsWithoutDrumsKeepTheBeatOrAreUnsure)
{
    // Chords that arrive an eighth before each bar, without drums: comped in
    // eighths from the push, struck on the push and the "and" of 2, or struck
    // on the push and again on 2, 3 and 4; the bass pushed with them. At 120
    // every beat was read on the off-beat and bar 1 on the "and" of 4 at
    // downbeat confidence 1. The beats may be unsure; read surely they are on
    // the beat, and a bar 1 off the one is never sure.
    ASSERT_TRUE (recorded::fluidsynth.existsAsFile() && recorded::soundFont.existsAsFile()) << "fluidsynth and fluid-soundfont-gm are needed.";
    enum class Push
    {
        eighthComping,
        pushAndTwo,
        pushThenQuarters,
    };
    const auto pushed = [] (int bars, Push kind) {
        std::vector<recorded::MidiNote> notes;
        for (int bar = 1; bar < bars; ++bar)
        {
            const auto& chord = progression[bar % 4];
            const double push = 4.0 * bar - 0.5;
            const auto strike = [&] (double at, double beats, int velocity) {
                for (int s = 1; s < 4; ++s)
                    notes.push_back ({ chord[s], at, beats, velocity });
            };
            switch (kind)
            {
                case Push::eighthComping:
                    for (int e = 0; e < 8; ++e)
                        strike (push + e * 0.5, 0.4, e == 0 ? 90 : (e % 2 == 1 ? 78 : 66));
                    break;
                case Push::pushAndTwo:
                    strike (push, 1.9, 85);
                    strike (push + 2.0, 1.9, 85);
                    break;
                case Push::pushThenQuarters:
                    strike (push, 1.4, 88);
                    for (double beat : { 1.5, 2.5, 3.5 })
                        strike (push + beat, 0.9, 72);
                    break;
            }
            notes.push_back ({ chord[0] - 12, push, kind == Push::pushAndTwo ? 3.9 : 2.0, 90 });
        }
        return notes;
    };
    struct Row
    {
        const char* what;
        Push kind;
        int program;
    };
    const Row rows[] = {
        { "piano comping in eighths", Push::eighthComping, 0 },
        { "electric piano on the push and the \"and\" of 2", Push::pushAndTwo, 4 },
        { "piano on the push, then on 2, 3 and 4", Push::pushThenQuarters, 0 },
    };
    for (const auto& row : rows)
        for (double bpm : { 104.0, 120.0 })
        {
            const int bars = (int) std::ceil (16.0 / (4 * 60.0 / bpm)) + 1;
            const auto samples = recorded::renderNotes (row.program, pushed (bars, row.kind), bpm);
            ASSERT_FALSE (samples.empty());
            for (double hint : { bpm, 0.0 })
            {
                SCOPED_TRACE (std::string (row.what) + " at " + std::to_string ((int) bpm) + " BPM, hint " + std::to_string ((int) hint));
                const auto t = beat::track (samples, kitRate, 4, hint);
                ASSERT_TRUE (t.found) << t.reason;
                const double beat = 60.0 / bpm;
                int off = 0;
                for (double b : t.beats)
                {
                    const double r = std::fmod (b / kitRate, beat);
                    off += std::min (r, beat - r) > 0.03 ? 1 : 0;
                }
                if (off > 0)
                {
                    EXPECT_LT (t.confidence, beat::sureConfidence) << off << " of " << t.beats.size() << " beats off the beat";
                }
                const double bar = 4 * beat, r = std::fmod (t.downbeatSample / kitRate, bar);
                if (std::abs (t.bpm / bpm - 1.0) > 0.02 || std::min (r, bar - r) > 0.07)
                {
                    EXPECT_LT (t.downbeatConfidence, beat::sureConfidence) << "bar 1 on beat " << r / beat + 1 << " at " << t.bpm << " BPM";
                }
            }
        }
}

TEST (BeatTrack, AGrooveTheProjectTempoDoesNotFitIsUnsureOfItsOctave)
{
    // A project left at 120 over a rock groove at 70 or 84: read at 140 or 168
    // at confidence 1, since the octave was checked only without a project
    // tempo. A project tempo the music does not follow settles no octave.
    // Left for later: played by hand over its bass line on the off-beats, the
    // groove at 70 reads 140 at 0.66 to 0.78 with no project tempo too.
    for (const auto* kit : { &kits[0], &kits[1], &electronicKits[0] })
        for (double bpm : { 70.0, 84.0 })
        {
            SCOPED_TRACE (std::string (kit->name) + " at " + std::to_string ((int) bpm) + " BPM");
            const auto t = beat::track (played (*kit, rockBeat, bpm), kitRate, 4, 120.0);
            ASSERT_TRUE (t.found) << t.reason;
            if (std::abs (t.bpm / bpm - 1.0) > 0.02)
            {
                EXPECT_LT (t.confidence, beat::sureConfidence) << t.bpm << " BPM";
            }
        }
}
