/*
 * Feeds the pitch detector synthetic voices, noise and silence one hop at a time and compares what
 * it reads with the curve each signal was rendered from. The order is prepare, then an optional
 * setRange, then one push and one analyse per hop. A result lags the input by its own delay, so a
 * reading is paired with the count of samples pushed, and the voice test takes the delay off to
 * find the moment it describes. Two further tests watch for allocations and compare two ways of
 * summing the autocorrelation.
 */
#include "plugin/tune/PitchDetector.h"
#include "plugin/tune/TuneEngine.h"
#include "testing/TuneSignals.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace vesk::tune;
using namespace vesk::tune::testing;

namespace
{
struct Reading
{
    PitchDetector::Result result;
    std::int64_t end; // input samples pushed when the result came
};

// The detector is neither prepared nor reset here, so a second call carries on from the state the
// first one left, while end counts again from the start of the new x. Samples at the tail that
// don't fill a hop are dropped.
std::vector<Reading> detect (PitchDetector& d, const std::vector<float>& x, int hop)
{
    std::vector<Reading> out;
    for (size_t i = 0; i + (size_t) hop <= x.size(); i += (size_t) hop)
    {
        d.push (x.data() + i);
        out.push_back ({ d.analyse(), (std::int64_t) (i + (size_t) hop) });
    }
    return out;
}
} // namespace

TEST (PitchDetector, SizesFollowTheRateAndRange)
{
    struct Case
    {
        double fs;
        int factor, halfWidth;
    };
    // 70 and 150 kHz exactly are not decimated further.
    const Case cases[] = { { 44100, 1, 3 }, { 48000, 1, 3 }, { 70000, 1, 4 }, { 96000, 2, 3 }, { 150000, 2, 4 }, { 192000, 4, 3 } };
    // The half width follows the decimated rate: 150000 / 2 = 75000 Hz gives 4 as 70 kHz does,
    // while 192000 / 4 = 48000 Hz gives 3 again. The bin count stays the same at any of these
    // rates, as it depends on the range alone.
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.prepare (c.fs, TuneEngine::hopSizeFor (c.fs));
        EXPECT_EQ (d.decimation(), c.factor) << c.fs;
        EXPECT_EQ (d.transitionHalfWidth(), c.halfWidth) << c.fs;
        EXPECT_EQ (d.binCount(), 179) << c.fs; // the default Alto/Tenor range
    }

    struct Range
    {
        int type;
        float low, high;
        int bins;
    };
    // The counts fit 60 bins an octave, rounded up, plus one: 700 / 90 is 2.96 octaves or 177.6
    // bins, so 178 + 1 = 179. Type 7 lies past the last type and reads as type 4.
    const Range ranges[] = { { 0, 150, 1100, 174 }, { 1, 90, 700, 179 }, { 2, 60, 400, 166 },
                             { 3, 60, 1500, 280 },  { 4, 30, 400, 226 }, { 7, 30, 400, 226 } };
    PitchDetector d;
    d.prepare (48000.0, 128);
    for (const auto& r : ranges)
    {
        const auto range = frequencyRangeForInputType (r.type);
        EXPECT_EQ (range.low, r.low) << r.type;
        EXPECT_EQ (range.high, r.high) << r.type;
        d.setRange (range);
        EXPECT_EQ (d.binCount(), r.bins) << r.type;
        EXPECT_EQ (d.minimumLag(), (int) std::floor (48000.0 / r.high)) << r.type;
        // The lags are rounded outwards so that both ends of the range can be found: at 48 kHz, 90
        // to 700 Hz gives 533.3 up to 534 and 68.6 down to 68.
        EXPECT_EQ (d.maximumLag(), (int) std::ceil (48000.0 / r.low)) << r.type;
    }
}

TEST (PitchDetector, FollowsVoicesOfKnownPitchAtEveryRateAndInputType)
{
    struct Case
    {
        const char* name;
        double fs;
        int inputType;
        Wave wave;
        PitchCurve curve;
        double toleranceCents;
    };
    // The tolerance grows with the movement of the pitch, 2 cents for steady notes, 6 for vibrato
    // and 10 for glides, since a reading covers a stretch of signal but is held against the curve
    // at a single instant. Each curve stays within the range of its input type.
    const Case cases[] = {
        { "steady saw 220 Hz, Alto/Tenor, 48 kHz", 48000, 1, Wave::sawtooth, steady (220.0), 2.0 },
        { "vibrato pulses 523 Hz, Soprano, 44.1 kHz", 44100, 0, Wave::pulseTrain, vibrato (523.25, 5.5, 40.0), 6.0 },
        { "vibrato saw 880 Hz, Soprano, 96 kHz", 96000, 0, Wave::sawtooth, vibrato (880.0, 6.0, 30.0), 6.0 },
        { "glide saw 98 to 196 Hz, Low Male, 96 kHz", 96000, 2, Wave::sawtooth, glide (98.0, 196.0, 0.6), 10.0 },
        { "vibrato saw 110 Hz, Low Male, 44.1 kHz", 44100, 2, Wave::sawtooth, vibrato (110.0, 5.0, 50.0), 6.0 },
        { "glide pulses 300 to 200 Hz, Alto/Tenor, 44.1 kHz", 44100, 1, Wave::pulseTrain, glide (300.0, 200.0, 0.5), 10.0 },
        { "steady pulses 1000 Hz, Instrument, 48 kHz", 48000, 3, Wave::pulseTrain, steady (1000.0), 2.0 },
        { "steady saw 65 Hz, Instrument, 96 kHz", 96000, 3, Wave::sawtooth, steady (65.41), 2.0 },
        { "steady saw 41.2 Hz, Bass Instrument, 48 kHz", 48000, 4, Wave::sawtooth, steady (41.2), 2.0 },
        { "vibrato saw 98 Hz, Bass Instrument, 44.1 kHz", 44100, 4, Wave::sawtooth, vibrato (98.0, 5.0, 30.0), 6.0 },
    };
    std::vector<double> errors; // every voiced reading of every case, in cents
    for (const auto& c : cases)
    {
        PitchDetector d;
        const int hop = TuneEngine::hopSizeFor (c.fs);
        d.prepare (c.fs, hop);
        d.setRange (frequencyRangeForInputType (c.inputType));
        auto x = render (c.wave, c.curve, c.fs, 1.0);
        applyFormants (x, c.fs, 700.0, 1200.0);
        const auto readings = detect (d, x, hop);

        EXPECT_FALSE (readings.front().result.voiced) << c.name; // never voiced on the first hop
        int counted = 0, voiced = 0;
        double worst = 0.0;
        for (const auto& r : readings)
        {
            // The reading describes the stretch centred delay samples back.
            const double t = (double) (r.end - r.result.delay) / c.fs;
            // Early readings are left out while the detector's history is still filling; t can
            // even be negative there, when the delay is longer than the input so far.
            if (t < 0.1)
                continue;
            ++counted;
            if (! r.result.voiced)
                continue;
            ++voiced;
            errors.push_back (std::abs (centsBetween (r.result.frequency, c.curve (t))));
            worst = std::max (worst, errors.back());
            EXPECT_GT (r.result.confidence, 0.5f) << c.name;
        }
        // Integer arithmetic rounds the demand down: of 300 counted readings, 294 must be voiced.
        EXPECT_GE (voiced, counted * 98 / 100) << c.name;
        // Within a few cents, so also no octave (1200 cent) errors.
        EXPECT_LT (worst, c.toleranceCents) << c.name;
    }
    // Over all of them: half within half a cent, 95 % within 5 cents.
    std::sort (errors.begin(), errors.end());
    // Stops the test before the lines below index an empty vector. With at least one error both
    // indices are in range: 3000 errors give 1500 and 2850.
    ASSERT_FALSE (errors.empty());
    const double median = errors[errors.size() / 2], high = errors[errors.size() * 95 / 100];
    // The figures to compare a change of the detector by.
    RecordProperty ("readings", (int) errors.size());
    RecordProperty ("medianCents", std::to_string (median));
    RecordProperty ("percentile95Cents", std::to_string (high));
    std::printf ("%zu readings: median %.4f cents, 95th percentile %.4f cents\n", errors.size(), median, high);
    EXPECT_LT (median, 0.5);
    EXPECT_LT (high, 5.0);
}

TEST (PitchDetector, NoiseAndSilenceAreUnvoiced)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const int hop = TuneEngine::hopSizeFor (fs);
        for (int type = 0; type <= 4; ++type)
        {
            PitchDetector d;
            d.prepare (fs, hop);
            d.setRange (frequencyRangeForInputType (type));
            const auto readings = detect (d, noise (fs, 0.5, 0.2f, (unsigned) type + 1), hop);
            int voiced = 0;
            for (const auto& r : readings)
                voiced += r.result.voiced ? 1 : 0;
            // Up to one reading in twenty may be taken for a voice by chance. With hops of 128 at
            // 48 kHz, half a second makes 187 readings and allows 9.
            EXPECT_LE (voiced, (int) readings.size() / 20) << fs << " type " << type;

            // Digital silence after the noise: unvoiced, the voicing probability falling to nothing.
            const auto quiet = detect (d, std::vector<float> ((size_t) (0.3 * fs), 0.0f), hop);
            // Only the second half is held to silence, because the first readings can still cover
            // noise pushed before it.
            for (size_t k = quiet.size() / 2; k < quiet.size(); ++k)
                ASSERT_FALSE (quiet[k].result.voiced) << fs << " type " << type;
            EXPECT_LT (quiet.back().result.voicingProbability, 0.01f) << fs << " type " << type;
        }
    }
}

TEST (PitchDetector, AnalyseNeverAllocates)
{
    PitchDetector d;
    d.prepare (48000.0, 128);
    d.setRange (frequencyRangeForInputType (4));
    const auto x = render (Wave::sawtooth, vibrato (80.0, 5.0, 40.0), 48000.0, 0.5);
    PitchDetector::Result last;
    // Counting starts here, after prepare, the first setRange and the rendering, which are free to
    // allocate.
    vesk::testing::RealtimeGuard guard;
    for (size_t i = 0; i + 128 <= x.size(); i += 128)
    {
        d.push (x.data() + i);
        last = d.analyse();
    }
    // Still under the guard: a change of range, here from the lowest to the highest voice, must
    // not allocate either.
    d.setRange (frequencyRangeForInputType (0));
    EXPECT_TRUE (guard.counts().clean());
    // A voiced last reading shows that the loop ran the whole analysis and didn't pass the guard
    // by giving up early.
    EXPECT_TRUE (last.voiced);
}

TEST (PitchDetector, CarriedAutocorrelationAgreesWithSummingAfresh)
{
    // The default detector carries its autocorrelation from hop to hop; one
    // given another dot product sums every product each hop. Over phrases with
    // silences between them and ranges switched on the way, both read the same.
    for (double fs : { 44100.0, 96000.0 })
    {
        const int hop = TuneEngine::hopSizeFor (fs);
        PitchDetector carried, fresh;
        carried.prepare (fs, hop);
        fresh.prepare (fs, hop);
        fresh.setDotProduct (dotProductScalar);
        // Three phrases of 0.7 s, each followed by 0.1 s of silence. The last, at 70 Hz, lies
        // below the default range of 90 Hz and up, so it needs the switch made below.
        std::vector<float> x;
        for (double hz : { 110.0, 196.0, 70.0 })
        {
            auto phrase = render (Wave::sawtooth, vibrato (hz, 5.0, 40.0), fs, 0.7);
            applyFormants (phrase, fs, 700.0, 1200.0);
            x.insert (x.end(), phrase.begin(), phrase.end());
            x.insert (x.end(), (size_t) (0.1 * fs), 0.0f);
        }
        int compared = 0;
        for (size_t i = 0; i + (size_t) hop <= x.size(); i += (size_t) hop)
        {
            // 1.2 s falls inside the second phrase. It is rounded down to a whole hop because i
            // moves in hops and would otherwise step over it: at 44.1 kHz with hops of 128, 52920
            // becomes 413 x 128 = 52864.
            if (i == (size_t) (1.2 * fs) / (size_t) hop * (size_t) hop)
                for (auto* d : { &carried, &fresh })
                    d->setRange (frequencyRangeForInputType (4));
            carried.push (x.data() + i);
            fresh.push (x.data() + i);
            const auto a = carried.analyse(), b = fresh.analyse();
            ASSERT_EQ (a.voiced, b.voiced) << fs << " at " << i;
            if (a.voiced)
            {
                // Equality would be too strict, as the two detectors add their products in a
                // different order and round differently.
                EXPECT_NEAR (centsBetween (a.frequency, b.frequency), 0.0, 0.05) << fs << " at " << i;
                ++compared;
            }
        }
        // Guards against agreement that means little, with both detectors calling nearly
        // everything unvoiced.
        EXPECT_GT (compared, 200) << fs;
    }
}
