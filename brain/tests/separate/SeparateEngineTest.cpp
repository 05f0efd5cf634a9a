/*
 * Checks the signal path around the model: cutting a mix into overlapping chunks, joining the
 * model's output back into stems, and converting sample rates. The chunk tests drive
 * separateChunked with a StandInModel that counts its runs and keeps its inputs, so both the
 * result and what the model received can be checked. The resampling tests check lengths, tone
 * accuracy and edges, then hold Resampler and resample to the exact bits of a plain reference
 * converter defined here. A change in the order of floating-point operations is enough to fail
 * that last comparison.
 */
#include "brain/separate/SeparateEngine.h"

#include "brain/tests/separate/StandInModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vesk::brain::separate;
using standins::Behaviour;
using standins::StandInModel;

namespace
{
// The right channel is half the left, so swapped or merged channels would show.
Stereo sine (size_t n, double hz, double rate, float amplitude)
{
    Stereo s;
    s.left.resize (n);
    s.right.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
        s.right[i] = 0.5f * s.left[i];
    }
    return s;
}

// Covers from up to but not including to; the range must not be empty, as its length is the
// divisor.
double rmsOf (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}
} // namespace

TEST (SeparateChunks, StartsCoverTheSignalAndTheLastEndsAtItsEnd)
{
    struct Row
    {
        juce::int64 n;
        int chunk;
        std::vector<juce::int64> starts;
    };
    // Starts advance by three quarters of a chunk: 343980 * 3 / 4 = 257985. In the last row a
    // fourth step would begin at 773955 and run past the end, so the start is pulled back to
    // 1000000 - 343980 = 656020.
    const Row rows[] {
        { 1000, 1000, { 0 } },                                 // exactly one chunk
        { 1001, 1000, { 0, 1 } },                              // one more sample: a second chunk all but one overlapping
        { 10, 1000, { 0 } },                                   // shorter than a chunk
        { 1000000, 343980, { 0, 257985, 515970, 656020 } },    // the last two overlap by more than a quarter
    };
    for (const auto& row : rows)
        EXPECT_EQ (chunkStarts (row.n, row.chunk), row.starts) << row.n;
}

TEST (SeparateChunks, InputAsVocalsGivesTheMixBackAtItsLevel)
{
    StandInModel model (1000, Behaviour::inputToVocals);
    const auto mix = sine (3456, 440.0, 44100.0, 0.3f);
    Stems stems;
    juce::String error;
    SeparateStats stats;
    std::vector<double> fractions;
    ASSERT_TRUE (separateChunked (model, mix, stems, [&] (double f) { fractions.push_back (f); return true; }, error, &stats));
    // With a step of 750 the starts are 0, 750, 1500, 2250 and 3456 - 1000 = 2456.
    EXPECT_EQ (stats.chunks, 5);
    EXPECT_EQ (model.runs, 5);
    // One call before the first chunk and one after each of the five.
    ASSERT_EQ (fractions.size(), 6u);
    EXPECT_DOUBLE_EQ (fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);
    // Overlapping chunks must blend to a total weight of one and the level scaling must be undone,
    // or the vocal stem would drift from the mix.
    for (size_t i = 0; i < mix.left.size(); ++i)
    {
        ASSERT_NEAR (stems[3].left[i], mix.left[i], 1e-5f) << i;
        ASSERT_NEAR (stems[3].right[i], mix.right[i], 1e-5f) << i;
        ASSERT_EQ (stems[0].left[i], 0.0f);
    }

    // The chunks reach the model at unit level: the rms of the whole signal.
    const double rms = 0.3 * std::sqrt (0.5) * 0.75;
    EXPECT_NEAR (model.inputs[0][100] , mix.left[100] / rms, 1e-2);
    // The last, short-of-nothing chunk starts at n - N and is full.
    EXPECT_NEAR (model.inputs.back()[999], mix.left[3455] / rms, 1e-2);
}

TEST (SeparateChunks, SilenceAndFailures)
{
    StandInModel model (1000, Behaviour::inputToVocals);
    Stems stems;
    juce::String error;
    SeparateStats stats;
    // A marker value: if it is still there after the call, the stats were not written.
    stats.chunks = -1;

    Stereo silent;
    silent.left.assign (5000, 0.0f);
    silent.right.assign (5000, 0.0f);
    bool asked = false;
    // Silence succeeds without running the model, asking for progress or touching the stats, yet
    // the stems still get the full length of 5000 samples.
    ASSERT_TRUE (separateChunked (model, silent, stems, [&] (double) { asked = true; return true; }, error, &stats));
    EXPECT_EQ (model.runs, 0);
    EXPECT_FALSE (asked);
    EXPECT_EQ (stats.chunks, -1);
    EXPECT_EQ (stems[2].right.size(), 5000u);

    // 100 samples on the left against 99 on the right are refused with the same message as no
    // audio at all.
    Stereo uneven = sine (100, 440.0, 44100.0, 0.5f);
    uneven.right.pop_back();
    EXPECT_FALSE (separateChunked (model, uneven, stems, {}, error, nullptr));
    EXPECT_EQ (error, "There is no audio to separate.");
    EXPECT_FALSE (separateChunked (model, Stereo {}, stems, {}, error, nullptr));
    EXPECT_EQ (error, "There is no audio to separate.");

    const auto mix = sine (5000, 440.0, 44100.0, 0.5f);
    // The first progress call comes before the first chunk, so returning false there cancels with
    // no model run.
    EXPECT_FALSE (separateChunked (model, mix, stems, [] (double) { return false; }, error, nullptr));
    EXPECT_EQ (error, "Cancelled.");
    EXPECT_EQ (model.runs, 0);

    StandInModel broken (1000, Behaviour::notANumber);
    EXPECT_FALSE (separateChunked (broken, mix, stems, {}, error, nullptr));
    EXPECT_EQ (error, messages::notFinite());
}

TEST (Resample, LengthsFollowTheRatioInDouble)
{
    // 48000 / (48000.0 / 44100.0) lands just under 44100 in double, and rounding down makes it
    // 44099. The other direction gives the full 48000.
    EXPECT_EQ (resample (std::vector<float> (48000, 0.1f), 48000.0, 44100.0).size(), 44099u);
    EXPECT_EQ (resample (std::vector<float> (44100, 0.1f), 44100.0, 48000.0).size(), 48000u);
    const std::vector<float> same { 1.0f, -2.0f, 3.0f };
    // Rates 0.3 Hz apart count as equal, and the samples come back unchanged.
    EXPECT_EQ (resample (same, 44100.3, 44100.0), same);
    EXPECT_TRUE (resample ({}, 48000.0, 44100.0).empty());
}

TEST (Resample, ASineKeepsItsFrequencyAndLevelThroughARoundTrip)
{
    const auto source = sine (48000, 1000.0, 48000.0, 0.5f).left;
    const auto down = resample (source, 48000.0, 44100.0);
    const auto back = resample (down, 44100.0, 48000.0);

    // At 44.1 kHz: the same 1 kHz sine, away from the attenuated ends.
    double worst = 0.0;
    // The filter reaches about 36 input samples to each side here, so skipping 200 at both ends
    // stays clear of the attenuated part, also after the second conversion.
    for (size_t i = 200; i + 200 < down.size(); ++i)
        worst = std::max (worst, std::abs ((double) down[i] - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 44100.0)));
    EXPECT_LT (worst, 2e-3);
    EXPECT_NEAR (rmsOf (down, 200, down.size() - 200), 0.5 / std::sqrt (2.0), 1e-3);

    // 44099 samples converted back give 44099 * 48000 / 44100 = 47998.9, so slightly fewer than
    // the 48000 at the start.
    ASSERT_GE (back.size(), 47990u);
    worst = 0.0;
    for (size_t i = 200; i + 200 < back.size(); ++i)
        worst = std::max (worst, std::abs ((double) back[i] - (double) source[i]));
    EXPECT_LT (worst, 3e-3);

    // Out-of-signal taps count in the total, so the first sample is attenuated.
    const auto ones = resample (std::vector<float> (4000, 1.0f), 48000.0, 44100.0);
    // About half the taps fall before the signal. With the centre tap weighing some 0.89 of a
    // total near 1, the first sample comes to roughly (1 + 0.89) / 2 = 0.95.
    EXPECT_LT (ones.front(), 0.99f);
    EXPECT_GT (ones.front(), 0.5f);
    EXPECT_NEAR (ones[ones.size() / 2], 1.0f, 1e-4f);
}

namespace
{
// The converter as first written: one channel, every tap worked out in turn.
// Stems written before must come out the same, bit for bit.
std::vector<float> plainResample (const std::vector<float>& samples, double fromRate, double toRate)
{
    // Sums the power series of the Bessel function I0, deriving each term from the one before so
    // that no factorial is needed.
    const auto besselI0 = [] (double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= x * x / 4.0 / ((double) k * (double) k);
            sum += term;
        }
        return sum;
    };
    const auto n = (juce::int64) samples.size();
    const double ratio = fromRate / toRate;
    const auto outLength = (juce::int64) std::floor ((double) n / ratio);
    // A fraction of the input's Nyquist frequency, set by the lower of the two rates: 0.97 *
    // 0.91875 = 0.891 from 48000 to 44100, and 0.97 when going up.
    const double cutoff = 0.97 * std::min (toRate / fromRate, 1.0);
    // In input samples. The sinc crosses zero every 1 / cutoff samples, so this keeps 32 crossings
    // on each side, or 35.9 samples at a cutoff of 0.891.
    const double halfWidth = 32.0 / cutoff;
    constexpr int perSample = 512;
    // The two extra entries leave room for reading index + 1 when interpolating near the edge.
    const auto tableSize = (size_t) std::ceil (perSample * halfWidth) + 2;
    std::vector<float> table (tableSize);
    for (size_t i = 0; i < tableSize; ++i)
    {
        const double x = (double) i / perSample;
        const double r = x / halfWidth;
        // A Kaiser window. Beyond halfWidth the square root would get a negative argument, so the
        // weight is zero there.
        const double window = x < halfWidth ? besselI0 (9.0 * std::sqrt (1.0 - r * r)) / besselI0 (9.0) : 0.0;
        const double arg = juce::MathConstants<double>::pi * x * cutoff;
        // At x = 0 the sinc is 0 / 0, so its limit of 1 is put in directly.
        table[i] = (float) (window * (std::abs (x * cutoff) < 1e-9 ? 1.0 : std::sin (arg) / arg) * cutoff);
    }
    const auto reach = (juce::int64) std::ceil (halfWidth);
    std::vector<float> out ((size_t) outLength);
    for (juce::int64 i = 0; i < outLength; ++i)
    {
        const double t = ratio * (double) i;
        // The 2 * reach taps surround t: with t = 0 and a reach of 36 they run from -35 to 36.
        const juce::int64 first = (juce::int64) std::floor (t) - reach + 1;
        double sum = 0.0, total = 0.0;
        for (juce::int64 j = first; j < first + 2 * reach; ++j)
        {
            const double position = std::abs ((double) j - t) * perSample;
            const auto index = (size_t) position;
            // reach is rounded up, so the outermost taps can lie past the table: a distance of 36
            // is entry 18432, while a half width of 35.9 gives 18387 entries.
            if (index + 1 >= tableSize)
                continue;
            const double w = (double) table[index] + ((double) table[index + 1] - (double) table[index]) * (position - (double) index);
            total += w;
            if (j >= 0 && j < n)
                sum += w * (double) samples[(size_t) j];
        }
        out[(size_t) i] = total == 0.0 ? 0.0f : (float) (sum / total);
    }
    return out;
}

// Compares bytes because NaN is unequal to itself under == and 0.0 equals -0.0. The infinite
// sample can produce NaN in the output.
bool sameBits (const std::vector<float>& a, const float* b, size_t n)
{
    return a.size() == n && std::memcmp (a.data(), b, n * sizeof (float)) == 0;
}
} // namespace

TEST (Resample, ChannelsTogetherAndInRangesComeOutBitForBitAsOneAtATime)
{
    juce::Random random (7);
    struct Row
    {
        double from, to;
        size_t length;
        int channels;
        bool infinity = false; // one sample of the first channel is infinite
    };
    // The 40-sample row is shorter than its filter, which reaches 72 samples to each side at 96000
    // to 44100, so every output there has taps outside the signal.
    const Row rows[] = { { 48000.0, 44100.0, 30011, 2 }, { 44100.0, 48000.0, 27563, 8 }, { 44100.0, 96000.0, 5000, 5 },
                         { 96000.0, 44100.0, 40, 3 }, { 48000.0, 44100.0, 20000, 2, true } };
    for (const auto& row : rows)
    {
        std::vector<std::vector<float>> in ((size_t) row.channels, std::vector<float> (row.length));
        for (auto& channel : in)
            for (auto& x : channel)
                x = random.nextFloat() * 2.0f - 1.0f;
        if (row.infinity)
            in[0][12345] = std::numeric_limits<float>::infinity();

        const Resampler converter (row.from, row.to);
        const auto n = (juce::int64) row.length;
        const auto length = converter.outputLength (n);
        std::vector<const float*> from;
        for (const auto& channel : in)
            from.push_back (channel.data());

        // The whole at once, and again in uneven ranges.
        std::vector<std::vector<float>> whole ((size_t) row.channels, std::vector<float> ((size_t) length));
        std::vector<float*> to;
        for (auto& channel : whole)
            to.push_back (channel.data());
        converter.run (from.data(), row.channels, n, 0, length, to.data());

        std::vector<std::vector<float>> cut ((size_t) row.channels, std::vector<float> ((size_t) length));
        // The steps grow as 1, 4, 13, 40, giving the ranges 0 to 1, 1 to 5, 5 to 18 and so on; the
        // last is cut at the length.
        for (juce::int64 at = 0, step = 1; at < length; at += step, step = step * 3 + 1)
        {
            const auto end = std::min (length, at + step);
            std::vector<float*> part;
            for (auto& channel : cut)
                part.push_back (channel.data() + at);
            // The input is passed whole each time, since taps reach across the range's borders.
            // The output pointers are moved to the range's own first sample.
            converter.run (from.data(), row.channels, n, at, end, part.data());
        }

        for (int c = 0; c < row.channels; ++c)
        {
            const auto expected = plainResample (in[(size_t) c], row.from, row.to);
            EXPECT_TRUE (sameBits (expected, whole[(size_t) c].data(), (size_t) length)) << row.from << " to " << row.to << ", channel " << c;
            EXPECT_TRUE (sameBits (expected, cut[(size_t) c].data(), (size_t) length)) << row.from << " to " << row.to << ", channel " << c;
            EXPECT_TRUE (sameBits (expected, resample (in[(size_t) c], row.from, row.to).data(), (size_t) length));
        }
    }
}
