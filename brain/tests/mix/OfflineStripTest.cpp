/*
 * Checks the two steps that turn one captured track into its part of a mix: renderStrip processes
 * the channels in place, and placeInMix then adds them to a stereo mix with fader and pan.
 * Placement is checked on constant signals whose levels can be worked out by hand. The strip is
 * checked by comparing levels or by running the same source twice with different parameters and
 * comparing the outputs.
 */
#include "brain/mix/OfflineStrip.h"

#include "brain/tests/mix/MixSignals.h"
#include "dsp/Saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace vesk::brain::offline;
using vesk::brain::Instance;

constexpr double fs = 48000.0;

// The id and track name are fixed because these tests vary only the mode and the parameters.
Instance instanceWith (int mode, const std::vector<std::pair<const char*, double>>& values)
{
    return vesk::brain::mixtest::instanceWith ("i", "Track", mode, values);
}

Channels sineChannels (int count, double hz, float amplitude, std::size_t n)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) i / fs);
    // Every channel is a copy of the same sine, so measuring one channel is enough.
    return Channels ((std::size_t) count, x);
}

// Measures from sample from to the end, so a test can leave out the start while the processing
// settles. from must be below the size, since the mean divides by what remains.
double rms (const std::vector<float>& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

TEST (OfflineStrip, PanLawsAndFader)
{
    struct Row
    {
        const char* what;
        int channels;
        double pan, faderDb;
        float left, right; // expected levels of a unit track
    };
    // cos(45 degrees), about 0.707: two sides at this level carry together the power of one side
    // at full level.
    const float half = (float) std::cos (std::numbers::pi / 4.0);
    // Mono follows an equal-power curve, while stereo only turns down the side the pan moves away
    // from. At half left the right channel falls to 1 - 0.5 = 0.5 and the left stays at 1. A fader
    // at or below -99 is treated as off, not as a very small gain.
    const Row rows[] = {
        { "mono at centre: equal power", 1, 0.0, 0.0, half, half },
        { "mono hard left", 1, -1.0, 0.0, 1.0f, 0.0f },
        { "mono hard right", 1, 1.0, 0.0, (float) std::cos (std::numbers::pi / 2.0), 1.0f },
        { "stereo at centre: unchanged", 2, 0.0, 0.0, 1.0f, 1.0f },
        { "stereo right: only the left falls", 2, 1.0, 0.0, 0.0f, 1.0f },
        { "stereo +2 acts as +1", 2, 2.0, 0.0, 0.0f, 1.0f },
        { "stereo half left", 2, -0.5, 0.0, 1.0f, 0.5f },
        { "stereo at -6 dB", 2, 0.0, -6.0, exp10f (-0.3f), exp10f (-0.3f) },
        { "fader at -99 adds nothing", 2, 0.0, -99.0, 0.0f, 0.0f },
        { "fader below -99 adds nothing", 1, 0.0, -120.0, 0.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        // Four samples placed at 2 fill indexes 2 to 5 of the eight. The checks at 1 and 6 catch a
        // placement that is one sample early or too long.
        Channels track ((std::size_t) row.channels, std::vector<float> (4, 1.0f));
        Stereo mix { std::vector<float> (8, 0.0f), std::vector<float> (8, 0.0f) };
        placeInMix (track, 2, row.faderDb, row.pan, mix);
        EXPECT_EQ (mix.left[1], 0.0f) << row.what;
        EXPECT_NEAR (mix.left[2], row.left, 1e-6) << row.what;
        EXPECT_NEAR (mix.right[5], row.right, 1e-6) << row.what;
        EXPECT_EQ (mix.right[6], 0.0f) << row.what;
    }
}

TEST (OfflineStrip, PlacementCutsAtTheMixEndAndAdds)
{
    Channels track (2, std::vector<float> (10, 0.25f));
    Stereo mix { std::vector<float> (6, 0.5f), std::vector<float> (6, 0.5f) };
    placeInMix (track, 100, 0.0, 0.0, mix); // past the end
    // Of the ten samples only two fit, at indexes 4 and 5, where 0.25 is added to the 0.5 already
    // there.
    placeInMix (track, 4, 0.0, 0.0, mix);   // runs past the end
    placeInMix ({}, 0, 0.0, 0.0, mix);
    EXPECT_EQ (mix.left, (std::vector<float> { 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.75f }));
    EXPECT_EQ (mix.right, mix.left);
}

TEST (OfflineStrip, DelayChoiceRoundsHalvesToEvenWithinTheFiveDivisions)
{
    using Division = vesk::dsp::TempoDelay::Division;
    // The value is rounded, then held within 0 to 4. 2.5 goes down to 2 but 3.5 goes up to 4, 7 is
    // cut to 4, -1 is raised to 0, and 0.5 goes to the even 0.
    const std::pair<double, Division> rows[] = {
        { 2.5, Division::dottedEighth }, { 3.5, Division::sixteenth }, { 7.0, Division::sixteenth },
        { -1.0, Division::quarter },     { 0.5, Division::quarter },    { 1.4, Division::eighth },
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ (delayDivisionFor (value), expected) << value;
}

TEST (OfflineStrip, WithoutParametersTheStripKeepsTheLevel)
{
    auto audio = sineChannels (2, 1000.0, 0.1f, 48000);
    const auto before = rms (audio[0], 0);
    renderStrip (audio, fs, Instance {}, 120.0);
    // The first 4800 samples, 0.1 s, are left out so that filters starting from zero don't colour
    // the level.
    EXPECT_NEAR (20.0 * std::log10 (rms (audio[0], 4800) / before), 0.0, 0.05);

    // Gains are applied: +6 dB in, -6 dB out leaves it; +6 dB out doubles it.
    auto gained = sineChannels (1, 1000.0, 0.1f, 48000);
    // The mono sine has the same samples as one channel of the stereo one above, so the level
    // taken before still serves as the reference.
    renderStrip (gained, fs, instanceWith (1, { { "outputGain", 6.0 } }), 120.0);
    EXPECT_NEAR (20.0 * std::log10 (rms (gained[0], 4800) / before), 6.0, 0.05);

    // A list with no channels and a list of channels with no samples are different cases, and both
    // must pass through without a read of the first channel or sample.
    Channels empty;
    renderStrip (empty, fs, Instance {}, 120.0);
    Channels hollow (2);
    renderStrip (hollow, fs, Instance {}, 120.0);
    EXPECT_TRUE (hollow[0].empty() && hollow[1].empty());
}

TEST (OfflineStrip, AGateOfNoRangeChangesNothingAndAddsNoDelay)
{
    // The level of 0.01 is -40 dBFS, chosen to lie between the two thresholds used below.
    auto signal = sineChannels (2, 220.0, 0.01f, 30000);
    for (std::size_t i = 10000; i < 20000; ++i)
        signal[0][i] = signal[1][i] = 0.0f; // a pause the gate would close on

    auto open = signal;
    renderStrip (open, fs, instanceWith (1, {}), 120.0);
    auto noRange = signal;
    // At -20 dB the threshold is above the whole signal, so the gate would stay closed throughout.
    // With no range, closing takes nothing away, and exact equality also rules out an added delay.
    renderStrip (noRange, fs, instanceWith (1, { { "gateOn", 1.0 }, { "gateRange", 0.0 }, { "gateThreshold", -20.0 } }), 120.0);
    EXPECT_EQ (noRange, open);

    // With range the gate works, and it is time-aligned: the tone's start stays put.
    auto gated = signal;
    // At -60 dB the tone is above the threshold and only the pause is below it.
    renderStrip (gated, fs, instanceWith (1, { { "gateOn", 1.0 }, { "gateRange", 40.0 }, { "gateThreshold", -60.0 } }), 120.0);
    EXPECT_NE (gated, open);
    vesk::dsp::Saturator saturator;
    saturator.prepare (fs, 512, 2);
    // The saturator's delay stays in both outputs, so input sample 0 comes out at this index. A
    // gate delay left in would shift the gated output against the open one there.
    const auto lag = (std::size_t) saturator.getLatencySamples(); // the strip compensates only the gate
    EXPECT_NEAR (rms (gated[0], 0), rms (open[0], 0), 0.1 * rms (open[0], 0));
    EXPECT_EQ (gated[0][lag], open[0][lag]);
}

TEST (OfflineStrip, TheTrackRoleRunsNoDeEsserAndNoSpace)
{
    const auto source = Channels { vesk::brain::mixtest::pink (24000, 3), vesk::brain::mixtest::pink (24000, 4) };
    // The amounts are at full, so a stage that ran by mistake would clearly change the samples;
    // the second set turns the same stages off.
    const std::vector<std::pair<const char*, double>> heavy = { { "deessAmount", 100.0 }, { "spaceReverbMix", 100.0 }, { "spaceDelayMix", 100.0 } };
    const std::vector<std::pair<const char*, double>> none = { { "deessAmount", 0.0 }, { "spaceReverbMix", 0.0 }, { "spaceDelayMix", 0.0 } };

    auto trackHeavy = source, trackNone = source;
    renderStrip (trackHeavy, fs, instanceWith (1, heavy), 120.0);
    renderStrip (trackNone, fs, instanceWith (1, none), 120.0);
    EXPECT_EQ (trackHeavy, trackNone);

    auto vocalHeavy = source;
    renderStrip (vocalHeavy, fs, instanceWith (0, heavy), 120.0);
    // The same settings must change the sound in the vocal role. Without this check, parameters
    // that were never read would pass the test above.
    EXPECT_NE (vocalHeavy, trackNone);
}
} // namespace
