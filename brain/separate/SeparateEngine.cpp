/*
 * Splits a stereo mix into stems with a model that takes fixed-size chunks, and converts sample
 * rates with a windowed sinc. separateChunked measures the level, takes its positions from
 * chunkStarts, runs the model on one chunk after another, adds the weighted results into the stems
 * and divides the summed weights out at the end. Resampler builds its filter table in the
 * constructor and only reads it afterwards, so run can hand pieces of the output to several
 * threads sharing one object. The two halves do not call each other: separateChunked takes samples
 * as they come and knows nothing of their rate.
 */
#include "brain/separate/SeparateEngine.h"

#include "brain/base/ParallelFor.h"

#include <array>
#include <chrono>
#include <cmath>

namespace vesk::brain::separate
{
// Steps by three quarters of a chunk while the chunk would end before the signal does, then adds
// one aligned to the end. For size 100 and n = 260 the hop is 75 and the starts are 0, 75, 150 and
// 160, so the last overlap can be far larger than a quarter. A signal no longer than one chunk
// gets the single start 0. chunkSamples must be positive, as a zero hop would not advance.
std::vector<juce::int64> chunkStarts (juce::int64 n, int chunkSamples)
{
    const juce::int64 size = chunkSamples;
    std::vector<juce::int64> starts;
    if (n <= size)
    {
        starts.push_back (0);
        return starts;
    }
    const auto hop = (juce::int64) std::llround ((double) size * 0.75);
    for (juce::int64 s = 0; s == 0 || s + size < n; s += hop)
        starts.push_back (s);
    // The last chunk ends exactly where the signal does.
    starts.push_back (n - size);
    return starts;
}

// Adds into the stems chunk by chunk, so they hold real audio only once the last loop has run:
// after a cancel or a failed model run they are left with unscaled partial sums. The text for a
// failed run is left to the model, which gets the same error string.
bool separateChunked (ChunkModel& model, const Stereo& mix, Stems& stems, const std::function<bool (double)>& progress,
                      juce::String& error, SeparateStats* stats)
{
    const auto n = (juce::int64) mix.left.size();
    if (n == 0 || mix.right.size() != mix.left.size())
    {
        error = "There is no audio to separate.";
        return false;
    }

    // The level is the RMS of the mid signal, summed in double so that long signals lose little to
    // rounding.
    double sum = 0.0;
    for (juce::int64 i = 0; i < n; ++i)
    {
        const double mid = ((double) mix.left[(size_t) i] + (double) mix.right[(size_t) i]) / 2.0;
        sum += mid * mid;
    }
    const double rms = std::sqrt (sum / (double) n);

    for (auto& stem : stems)
    {
        stem.left.assign ((size_t) n, 0.0f);
        stem.right.assign ((size_t) n, 0.0f);
    }
    // Near silence keeps the zeroed stems and counts as success, which also keeps 1 / rms below
    // finite. On this path progress is not called and stats is not filled.
    if (rms < 1e-7)
        return true;

    const int size = model.chunkSamples();
    const auto starts = chunkStarts (n, size);
    // A triangle that never reaches zero: for size 8 it is 0.25, 0.5, 0.75, 1, 1, 0.75, 0.5, 0.25.
    // Every sample lies in some chunk, so its summed weight is above zero and can be divided by
    // later. The overlaps need not add up to 1 for the same reason.
    const int half = size / 2;
    std::vector<float> window ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) std::min (i + 1, size - i) / (float) half;

    // Both buffers are planar. Input is size left samples, then size right ones; output is eight
    // planes of size samples, left and right for each of the four stems.
    std::vector<float> input ((size_t) size * 2);
    std::vector<float> output ((size_t) size * 8);
    std::vector<float> weight ((size_t) n, 0.0f);
    // Brings the mix to an RMS of 1 for the model; an rms of 0.05 gives a gain of 20, undone by
    // level at the end.
    const auto gain = (float) (1.0 / rms);
    double modelSeconds = 0.0;
    const auto count = starts.size();

    for (size_t j = 0; j < count; ++j)
    {
        // Asked before each chunk, so with four chunks it reports 0, 0.25, 0.5 and 0.75, and a
        // stop takes effect only between model runs.
        if (progress && ! progress ((double) j / (double) count))
        {
            error = "Cancelled.";
            return false;
        }
        const auto s = starts[j];
        const auto len = (size_t) std::min (n - s, (juce::int64) size);
        // Clears the previous chunk, so a signal shorter than one chunk is followed by zeros. Only
        // the first len samples of the output are used below.
        std::fill (input.begin(), input.end(), 0.0f);
        for (size_t i = 0; i < len; ++i)
        {
            input[i] = mix.left[(size_t) s + i] * gain;
            input[(size_t) size + i] = mix.right[(size_t) s + i] * gain;
        }

        const auto began = std::chrono::steady_clock::now();
        const bool ran = model.run (input.data(), output.data(), error);
        modelSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        if (! ran)
            return false;

        for (int k = 0; k < stemCount; ++k)
        {
            float* left = stems[(size_t) k].left.data() + s;
            float* right = stems[(size_t) k].right.data() + s;
            // Stem k has its left channel in plane 2k and its right in plane 2k + 1, so stem 1
            // reads planes 2 and 3.
            const float* fromLeft = output.data() + (size_t) (2 * k) * (size_t) size;
            const float* fromRight = output.data() + (size_t) (2 * k + 1) * (size_t) size;
            for (size_t i = 0; i < len; ++i)
            {
                left[i] += fromLeft[i] * window[i];
                right[i] += fromRight[i] * window[i];
            }
        }
        for (size_t i = 0; i < len; ++i)
            weight[(size_t) s + i] += window[i];
    }

    const auto level = (float) rms;
    for (auto& stem : stems)
        for (juce::int64 i = 0; i < n; ++i)
        {
            // One factor removes the window sum and restores the level: with rms 0.05 and a weight
            // of 0.25 it is 0.2. A sample covered by one chunk gets the model's value back, and
            // overlapped samples get a weighted mean.
            const float scale = level / weight[(size_t) i];
            stem.left[(size_t) i] *= scale;
            stem.right[(size_t) i] *= scale;
        }

    // The answer no longer matters here, as the stems are complete.
    if (progress)
        progress (1.0);
    if (stats != nullptr)
    {
        stats->chunks = (int) count;
        stats->modelSeconds = modelSeconds;
    }
    return true;
}

namespace
{
// Sums the power series of the modified Bessel function I0, each term made from the one before.
// The largest argument used here is 9, where the terms shrink from k = 5 on, so 39 of them are
// ample.
double besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarter = x * x / 4.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= quarter / ((double) k * (double) k);
        sum += term;
    }
    return sum;
}
} // namespace

constexpr int perSample = 512;

Resampler::Resampler (double fromRate, double toRate) : ratio (fromRate / toRate)
{
    // Going down in rate, the cutoff follows the lower rate to hold back aliasing; going up it
    // stays at 0.97. The filter spans 32 zero crossings a side, so a lower cutoff makes it wider:
    // 48000 to 44100 gives a cutoff of about 0.891, a half width of about 35.9 and a reach of 36.
    const double cutoff = 0.97 * std::min (toRate / fromRate, 1.0);
    const double halfWidth = 32.0 / cutoff;
    reach = (juce::int64) std::ceil (halfWidth);

    // One half of the symmetric filter, perSample entries to each input sample. The two extra
    // entries lie at or past halfWidth and are zero, so interpolation runs smoothly down to
    // nothing.
    const auto tableSize = (size_t) std::ceil (perSample * halfWidth) + 2;
    std::vector<float> table (tableSize);
    const double i0Beta = besselI0 (9.0);
    for (size_t i = 0; i < tableSize; ++i)
    {
        const double x = (double) i / perSample;
        double window = 0.0;
        if (x < halfWidth)
        {
            const double r = x / halfWidth;
            // A Kaiser window: 1 at the centre, falling to 1 / I0(9) at the edge.
            window = besselI0 (9.0 * std::sqrt (1.0 - r * r)) / i0Beta;
        }
        const double arg = juce::MathConstants<double>::pi * x * cutoff;
        const double sinc = std::abs (x * cutoff) < 1e-9 ? 1.0 : std::sin (arg) / arg;
        table[i] = (float) (window * sinc * cutoff);
    }
    // The interpolation's two terms in double, worked out once: the same
    // conversions and difference every tap would make.
    base.resize (tableSize);
    slope.assign (tableSize, 0.0);
    for (size_t i = 0; i < tableSize; ++i)
    {
        base[i] = (double) table[i];
        if (i + 1 < tableSize)
            slope[i] = (double) table[i + 1] - (double) table[i];
    }
}

// Rounds down, so a leftover fraction is dropped: at a ratio of 2, five samples give two, and one
// gives none.
juce::int64 Resampler::outputLength (juce::int64 n) const
{
    return std::max<juce::int64> ((juce::int64) std::floor ((double) n / ratio), 0);
}

// Computes each output's position from its absolute index, not by adding up steps, so cutting the
// output differently does not move any tap. Both paths below must give the same bits, as which one
// an output takes depends on where the range begins.
void Resampler::runSerial (const float* const* in, int channels, juce::int64 n, juce::int64 begin, juce::int64 end,
                           float* const* out) const
{
    const auto tableSize = base.size();
    const auto taps = (size_t) (2 * reach);
    // Takes reach taps at or before t and reach after it. With t = 50.5 and reach 33 they run from
    // 18 to 83.
    const auto firstTap = [&] (juce::int64 i) { return (juce::int64) std::floor (ratio * (double) i) - reach + 1; };
    // Looks up the weight at the tap's distance from t, between two table entries: a distance of
    // 0.25 is entry 128 exactly. counts turns false past the table, where the tap must be skipped
    // or weigh zero.
    const auto weightAt = [&] (juce::int64 j, double t, bool& counts) {
        const double position = std::abs ((double) j - t) * perSample;
        const auto index = (size_t) position;
        counts = index + 1 < tableSize;
        if (! counts)
            return 0.0;
        const double fraction = position - (double) index;
        return base[index] + slope[index] * fraction;
    };

    // Outputs whose taps all lie inside the signal go four at a time: their
    // sums are independent, so they overlap in the processor. A tap beyond the
    // table's end then adds a weight of exactly zero, which leaves every sum as
    // it was (a sum that starts at +0 is never -0), as long as the samples are
    // finite; a range with anything else goes one output at a time.
    constexpr int group = 4;
    bool finite = true;
    if (begin < end)
    {
        // firstTap never falls as i grows, so the first and last outputs bound every sample the
        // range can touch.
        const auto from = std::max<juce::int64> (0, firstTap (begin));
        const auto to = std::min (n, firstTap (end - 1) + 2 * reach);
        for (int c = 0; c < channels && finite; ++c)
            for (juce::int64 j = from; j < to; ++j)
                finite = finite && std::isfinite (in[c][j]);
    }

    std::vector<double> weights (taps * group);
    std::vector<double> sums ((size_t) channels);
    for (juce::int64 i = begin; i < end;)
    {
        if (finite && i + group <= end && firstTap (i) >= 0 && firstTap (i + group - 1) + 2 * reach <= n)
        {
            std::array<juce::int64, group> first {};
            std::array<double, group> total {};
            for (int q = 0; q < group; ++q)
            {
                const double t = ratio * (double) (i + q);
                first[(size_t) q] = firstTap (i + q);
                double* w = weights.data() + (size_t) q * taps;
                bool counts = false;
                // Near the start j - t may round, so each tap is looked up separately to match the
                // single path.
                if (t < 256.0)
                {
                    for (size_t m = 0; m < taps; ++m)
                        w[m] = weightAt (first[(size_t) q] + (juce::int64) m, t, counts);
                    continue;
                }
                // Away from the start, j - t is exact (j and t lie within a factor
                // of two) and so is its product with 512: each side's positions
                // step by exactly 512 from the tap next to t, with one fraction.
                // The same indices and fractions as tap by tap, in fewer steps.
                const juce::int64 pivot = first[(size_t) q] + reach - 1; // the last tap at or before t
                // Side 0 walks back from the pivot, side 1 forward from the tap after it. With t =
                // 300.25 the pivot is 300: taps 300, 299 and 298 use entries 128, 640 and 1152,
                // while 301 and 302 use 384 and 896.
                for (int side = 0; side < 2; ++side)
                {
                    const double position = std::abs ((double) (pivot + side) - t) * perSample;
                    const auto index = (size_t) position;
                    const double fraction = position - (double) index;
                    for (juce::int64 k = 0; k < reach; ++k)
                    {
                        const auto at = index + (size_t) (k * perSample);
                        const auto m = (size_t) (side == 0 ? reach - 1 - k : reach + k);
                        w[m] = at + 1 < tableSize ? base[at] + slope[at] * fraction : 0.0;
                    }
                }
            }
            const double* w0 = weights.data();
            const double* w1 = w0 + taps;
            const double* w2 = w1 + taps;
            const double* w3 = w2 + taps;
            double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
            // Adds in rising tap order, as the single path does; another order could change the
            // last bits.
            for (size_t m = 0; m < taps; ++m)
            {
                t0 += w0[m];
                t1 += w1[m];
                t2 += w2[m];
                t3 += w3[m];
            }
            total = { t0, t1, t2, t3 };
            for (int c = 0; c < channels; ++c)
            {
                const float* x0 = in[c] + first[0];
                const float* x1 = in[c] + first[1];
                const float* x2 = in[c] + first[2];
                const float* x3 = in[c] + first[3];
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                for (size_t m = 0; m < taps; ++m)
                {
                    s0 += w0[m] * (double) x0[m];
                    s1 += w1[m] * (double) x1[m];
                    s2 += w2[m] * (double) x2[m];
                    s3 += w3[m] * (double) x3[m];
                }
                const std::array<double, group> s { s0, s1, s2, s3 };
                for (int q = 0; q < group; ++q)
                    out[c][i + q - begin] = total[(size_t) q] == 0.0 ? 0.0f : (float) (s[(size_t) q] / total[(size_t) q]);
            }
            i += group;
            continue;
        }

        // One output: the taps that count lie in one run (the table ends on both
        // sides of t); of those, the ones inside the signal are another run.
        const double t = ratio * (double) i;
        const juce::int64 first = firstTap (i);
        double total = 0.0;
        juce::int64 inside = 0;
        size_t count = 0;
        // Stores only weights of taps inside the signal, packed from 0, so weights[k] belongs to
        // sample inside + k. If none qualify, count stays 0 and the sums are zero.
        for (juce::int64 j = first; j < first + 2 * reach; ++j)
        {
            bool counts = false;
            const double w = weightAt (j, t, counts);
            if (! counts)
                continue;
            // Taps outside the signal count in the total but add nothing.
            total += w;
            if (j >= 0 && j < n)
            {
                if (count == 0)
                    inside = j;
                weights[count++] = w;
            }
        }
        for (int c = 0; c < channels; ++c)
        {
            const float* x = in[c] + inside;
            double sum = 0.0;
            for (size_t k = 0; k < count; ++k)
                sum += weights[k] * (double) x[k];
            sums[(size_t) c] = sum;
        }
        // Dividing by the total gives a constant signal a gain of 1 away from its ends; near them
        // it fades as if zeros surrounded it.
        for (int c = 0; c < channels; ++c)
            out[c][i - begin] = total == 0.0 ? 0.0f : (float) (sums[(size_t) c] / total);
        ++i;
    }
}

void Resampler::run (const float* const* in, int channels, juce::int64 n, juce::int64 begin, juce::int64 end,
                     float* const* out) const
{
    constexpr juce::int64 piece = 8192;
    // Rounds up: 20000 outputs make three pieces of 8192, 8192 and 3616. An empty or reversed
    // range makes none and falls through to runSerial, which then writes nothing.
    const auto pieces = (std::uint64_t) std::max<juce::int64> (0, (end - begin + piece - 1) / piece);
    if (pieces <= 1)
    {
        runSerial (in, channels, n, begin, end, out);
        return;
    }
    parallelFor (pieces, [&] (std::uint64_t p) {
        const auto from = begin + (juce::int64) p * piece;
        const auto to = std::min (end, from + piece);
        // runSerial writes from index 0 of its output, so each piece gets pointers moved to its
        // own part. The parts do not overlap, so the pieces need no lock.
        std::vector<float*> moved ((size_t) channels);
        for (int c = 0; c < channels; ++c)
            moved[(size_t) c] = out[c] + (from - begin);
        runSerial (in, channels, n, from, to, moved.data());
    });
}

namespace
{
bool sameRates (double fromRate, double toRate) { return std::abs (fromRate - toRate) < 0.5; }
} // namespace

std::vector<float> resample (const std::vector<float>& samples, double fromRate, double toRate)
{
    if (samples.empty())
        return {};
    if (sameRates (fromRate, toRate))
        return samples;
    const Resampler converter (fromRate, toRate);
    const auto n = (juce::int64) samples.size();
    std::vector<float> out ((size_t) converter.outputLength (n));
    const float* in = samples.data();
    float* to = out.data();
    converter.run (&in, 1, n, 0, (juce::int64) out.size(), &to);
    return out;
}
} // namespace vesk::brain::separate
