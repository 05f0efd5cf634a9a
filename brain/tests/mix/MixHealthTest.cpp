/*
 * Checks the path from audio to verdict: measure turns a mix and optional vocal and beat buffers
 * into Metrics, and score turns those into penalties, a total and veto texts. Score can also take
 * the metrics from before a change and a genre reference with quartiles, and the tests vary these
 * inputs one by one. Most score tests start from the same hand-made metrics, while the measuring
 * tests use generated audio. The saturation estimate is checked against harmonics taken from the
 * real Saturator, and a last test runs measure on several threads.
 */
#include "brain/mix/MixHealth.h"

#include "brain/base/Rounding.h"
#include "brain/tests/mix/MixSignals.h"
#include "dsp/Saturator.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <numbers>
#include <thread>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::health;

// Baseline that draws no veto when compared with itself. The veto texts below quote values derived
// from it, such as 6.0 LU and 0.90, so changing a number here changes them.
Metrics valid()
{
    Metrics m;
    m.valid = true;
    m.crestDb = 10.0;
    m.lra = 6.0;
    m.correlation = 0.9;
    return m;
}

// Without feature quartiles there are no genre limits to score against and none to excuse a
// change.
mix::Reference empty()
{
    mix::Reference r;
    r.genre = "none";
    return r;
}

TEST (MixHealth, VocalPenaltyAgainstTheBeat)
{
    // Levels from -3 to 5 dB are free and each dB outside costs 0.5: 7 gives (7 - 5) x 0.5 = 1,
    // and -5 gives the same on the low side.
    const std::vector<std::pair<double, double>> cases = { { 4.0, 0.0 }, { 5.0, 0.0 }, { 7.0, 1.0 }, { -3.0, 0.0 }, { -5.0, 1.0 }, { 0.0, 0.0 } };
    for (const auto& [over, penalty] : cases)
    {
        auto m = valid();
        // Only the presence of the bands matters here; the level is set separately on the next
        // line.
        m.vocalOverBeatBands = std::array<double, 6> {};
        m.vocalOverBeatDb = over;
        EXPECT_DOUBLE_EQ (score (m, nullptr, empty()).vocal, penalty) << over;
    }
    auto without = valid();
    without.vocalOverBeatDb = -20.0; // no bands measured: no penalty
    EXPECT_EQ (score (without, nullptr, empty()).vocal, 0.0);

    // Both levels lie in the free range, so this penalty comes from the drop alone: 3.5 dB less
    // 1.5 dB allowed, at half a point per dB, is 1.0.
    auto before = valid(), after = valid();
    before.vocalOverBeatBands = after.vocalOverBeatBands = std::array<double, 6> {};
    before.vocalOverBeatDb = 4.0;
    after.vocalOverBeatDb = 0.5;
    EXPECT_DOUBLE_EQ (score (after, &before, empty()).vocal, 0.5 * (4.0 - 0.5 - 1.5));
}

TEST (MixHealth, EachVetoAtItsBoundary)
{
    struct Case
    {
        const char* what;
        // The last argument is how far the change goes past its limit: -0.001 stops just short,
        // 0.1 crosses it. For the range case, 0.65 x 6.0 - 0.1 gives the 3.8 in the text.
        std::function<void (Metrics& before, Metrics& after, double past)> set;
        const char* text;
    };
    const std::vector<Case> cases = {
        { "crest", [] (Metrics& b, Metrics& a, double e) { a.crestDb = b.crestDb - 2.5 - e; }, "it squeezed the peaks 2.6 dB closer to the average" },
        { "range", [] (Metrics& b, Metrics& a, double e) { a.lra = 0.65 * b.lra - e; }, "it flattened the loudness range from 6.0 to 3.8 LU" },
        { "width", [] (Metrics& b, Metrics& a, double e) { a.correlation = b.correlation - 0.08 - e; }, "it made the mix much wider (left and right correlation 0.90 to 0.72)" },
        { "mono", [] (Metrics& b, Metrics& a, double e) { a.monoLossDb = b.monoLossDb - 0.7 - e; }, "it loses 0.8 dB more when played in mono" },
        { "vocal",
          [] (Metrics& b, Metrics& a, double e) {
              b.vocalOverBeatBands = a.vocalOverBeatBands = std::array<double, 6> {};
              b.vocalOverBeatDb = -3.0;
              // The limit is the level itself, so the passing case sits exactly on -3 dB.
              a.vocalOverBeatDb = e > 0.0 ? -3.0 - e : -3.0;
          },
          "the vocals fell 0.1 dB under the beat in the mids" },
        { "harsh", [] (Metrics& b, Metrics& a, double e) { a.harshTiltDb = b.harshTiltDb + 2.5 + e; }, "the 2-5 kHz region is 2.6 dB hotter" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto before = valid(), after = valid();
        c.set (before, after, -0.001);
        EXPECT_TRUE (score (after, &before, empty()).vetoes.isEmpty());
        before = valid();
        after = valid();
        c.set (before, after, 0.1);
        // Comparing the whole list also proves that no second veto fires.
        EXPECT_EQ (score (after, &before, empty()).vetoes, juce::StringArray (c.text));
    }

    // A loudness range that was already under 1 LU is never flattened.
    auto before = valid(), after = valid();
    before.lra = 0.9;
    after.lra = 0.0;
    EXPECT_TRUE (score (after, &before, empty()).vetoes.isEmpty());

    // Within the genre's quartiles the change is not vetoed.
    auto genre = empty();
    // The values are median, lower and upper quartile. A fall from 10 to 7 exceeds 2.5 dB but ends
    // between 6 and 9, so it passes; 5 lies below 6 and is vetoed.
    genre.features["crest"] = { 8.0, 6.0, 9.0 };
    before.crestDb = 10.0;
    after.crestDb = 7.0;
    EXPECT_TRUE (score (after, &before, genre).vetoes.isEmpty());
    after.crestDb = 5.0;
    EXPECT_EQ (score (after, &before, genre).vetoes.size(), 1);
}

TEST (MixHealth, ScoreTermsAndJson)
{
    auto genre = empty();
    // Penalties count from the nearer quartile in units of spread, which is the quartile distance
    // over 1.349. Crest gives (9.5 - 7) / 1 = 2.5 with the floor, and correlation gives 0.05 /
    // 0.074, about 0.67.
    genre.features["crest"] = { 10.0, 9.5, 10.5 };         // spread floored at 1
    genre.features["correlation"] = { 0.9, 0.85, 0.95 };   // spread 0.074
    genre.features["sibilance"] = { -6.0, -8.0, -4.0 };
    auto m = valid();
    m.crestDb = 7.0;
    m.correlation = 0.8;
    m.sibilanceDb = -1.0;
    m.harshTiltDb = 3.0;
    m.thdPercent = 4.0;
    m.distance = 1.25;
    const auto s = score (m, nullptr, genre);
    EXPECT_DOUBLE_EQ (s.shape, 1.25);
    EXPECT_DOUBLE_EQ (s.dynamics, 2.5);
    EXPECT_NEAR (s.mono, 0.05 / (0.1 / 1.349), 1e-9);
    EXPECT_DOUBLE_EQ (s.harsh, 1.0 + 2.0);
    EXPECT_DOUBLE_EQ (s.distortion, 1.0);
    EXPECT_DOUBLE_EQ (s.total, -weightedPenalty (s));
    EXPECT_NEAR (s.total, -(1.25 + 2.5 + 0.7 * s.mono + 0.5 * 3.0 + 0.5 * 1.0), 1e-12);
    EXPECT_EQ (juce::JSON::toString (s.toVar(), true),
               juce::JSON::toString (juce::JSON::parse (R"({"total": )" + juce::String (roundToDecimals (s.total, 2))
                                                        + R"(, "shape": 1.25, "dynamics": 2.5, "mono": 0.67, "vocal": 0.0, "harsh": 3.0, "distortion": 1.0, "vetoes": []})"),
                                     true));

    // Invalid metrics score 0 even with a previous mix and a genre. A mix without penalties also
    // totals 0, so the valid flag has to tell them apart.
    Metrics invalid;
    const auto none = score (invalid, &m, genre);
    EXPECT_EQ (none.total, 0.0);
    EXPECT_TRUE (none.vetoes.isEmpty());
}

TEST (MixHealth, DescribeDifferenceLine)
{
    Metrics before, after;
    before.crestDb = 9.5;
    after.crestDb = 8.1;
    before.lra = 6.0;
    after.lra = 4.2;
    before.correlation = 0.82;
    after.correlation = 0.75;
    after.harshTiltDb = 1.3;
    EXPECT_EQ (describeDifference (before, after), "crest 9.5 to 8.1 dB, loudness range 6.0 to 4.2 LU, L/R correlation 0.82 to 0.75, 2-5 kHz +1.3 dB");
    // Zero change keeps its plus sign.
    after.harshTiltDb = 0.0;
    EXPECT_TRUE (describeDifference (before, after).contains ("2-5 kHz +0.0 dB"));
    after.harshTiltDb = -2.1;
    before.vocalOverBeatBands = after.vocalOverBeatBands = std::array<double, 6> {};
    before.vocalOverBeatDb = 1.0;
    after.vocalOverBeatDb = -2.0;
    EXPECT_TRUE (describeDifference (before, after).endsWith ("2-5 kHz -2.1 dB, vocal over beat in the mids +1.0 to -2.0 dB"));
}

TEST (MixHealth, SaturationDistortionAgainstTheSaturatorsOwnHarmonics)
{
    EXPECT_EQ (saturationThdPercent (0.0), 0.0);
    EXPECT_EQ (saturationThdPercent (-5.0), 0.0);
    for (double drive : { 20.0, 60.0, 100.0 })
    {
        SCOPED_TRACE (drive);
        vesk::dsp::Saturator sat;
        sat.prepare (48000.0, 512, 1);
        sat.setDrive ((float) drive, true);
        const int latency = sat.getLatencySamples();
        std::vector<float> out;
        juce::AudioBuffer<float> block (1, 512);
        // n runs on across blocks, which keeps the sine's phase continuous. The extra latency
        // samples leave room for the delayed output.
        for (long n = 0; (long) out.size() < 48000 + latency;)
        {
            for (int i = 0; i < 512; ++i, ++n)
                block.setSample (0, i, (float) (0.3981071705534972 * std::sin (2.0 * std::numbers::pi * 1000.0 * n / 48000.0)));
            sat.process (block);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
        // 24000 samples hold exactly 500 periods: harmonic h sits in DFT bin 500 h.
        const int from = latency + 4800;
        double fundamental = 0.0, rest = 0.0;
        // Whole periods mean no leakage between bins, so no window is needed. std::norm gives
        // squared magnitudes, hence the square root of the ratio below.
        for (int h = 1; h <= 9; ++h)
        {
            std::complex<double> bin;
            for (int i = 0; i < 24000; ++i)
                bin += (double) out[(size_t) (from + i)] * std::polar (1.0, -2.0 * std::numbers::pi * 500.0 * h * i / 24000.0);
            (h == 1 ? fundamental : rest) += std::norm (bin);
        }
        const double expected = 100.0 * std::sqrt (rest / fundamental);
        // The tolerance is relative above 1 percent and absolute below it. The next check stops
        // two zeros from passing as agreement.
        EXPECT_NEAR (saturationThdPercent (drive), expected, 1e-6 * std::max (1.0, expected));
        EXPECT_GT (expected, 0.0);
    }
}

struct Mixes
{
    mix::StereoBuffer mixBuffer, vocal, beat;
};

Mixes makeMixes()
{
    const double fs = 48000.0;
    const auto n = (std::size_t) (4 * fs);
    Mixes m;
    // Different seeds make the beat's channels nearly independent, so folding to mono loses level
    // and monoLossDb comes out negative.
    m.beat = { fs, 0, mixtest::pink (n, 21), mixtest::pink (n, 22) };
    const auto voice = mixtest::sine (1000.0, fs, n, 0.3);
    m.vocal = { fs, 0, voice, voice };
    // The sum reads the beat and vocal through pointers, so both must be filled first.
    m.mixBuffer = mix::sum ({ &m.beat, &m.vocal });
    return m;
}

TEST (MixHealth, MeasureWithVocalsAndBeat)
{
    const auto m = makeMixes();
    const auto with = measure (m.mixBuffer, &m.vocal, &m.beat);
    ASSERT_TRUE (with.valid);
    ASSERT_TRUE (with.vocalOverBeatBands);
    const auto expected = mix::vocalToBeatDb (m.vocal, m.beat);
    EXPECT_EQ (*with.vocalOverBeatBands, *expected);
    EXPECT_DOUBLE_EQ (with.vocalOverBeatDb, ((*expected)[3] + (*expected)[4]) / 2.0);
    EXPECT_DOUBLE_EQ (with.plrDb, with.peakDbfs - with.lufs);
    EXPECT_LT (with.monoLossDb, 0.0);
    EXPECT_GT (with.shortTermCrestDb, 0.0);

    const auto vocalOnly = measure (m.mixBuffer, &m.vocal, nullptr);
    EXPECT_FALSE (vocalOnly.vocalOverBeatBands);
    EXPECT_EQ (score (vocalOnly, nullptr, empty()).vocal, 0.0);

    const mix::StereoBuffer mono { 48000.0, 0, m.vocal.left, {} };
    const auto monoMetrics = measure (mono);
    EXPECT_EQ (monoMetrics.monoLossDb, 0.0);
    EXPECT_NEAR (monoMetrics.shortTermCrestDb, 3.01, 0.05);

    // The vocal and beat are audible here, yet a silent mix still leaves the bands empty.
    const auto silent = measure ({ 48000.0, 0, std::vector<float> (96000, 0.0f), {} }, &m.vocal, &m.beat);
    EXPECT_FALSE (silent.valid);
    EXPECT_FALSE (silent.vocalOverBeatBands);
    EXPECT_EQ (silent.lufs, -70.0);
}

TEST (MixHealthConcurrency, SeveralMeasuresAtOnce)
{
    const auto m = makeMixes();
    const auto alone = measure (m.mixBuffer, &m.vocal, &m.beat);
    std::vector<Metrics> results (4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, and the shared buffers are
    // only read.
    for (auto& r : results)
        threads.emplace_back ([&] { r = measure (m.mixBuffer, &m.vocal, &m.beat); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
    {
        // Exact equality, since any state shared between calls could show up as a small
        // difference.
        EXPECT_EQ (r.lufs, alone.lufs);
        EXPECT_EQ (r.vocalOverBeatBands, alone.vocalOverBeatBands);
    }
}
} // namespace
