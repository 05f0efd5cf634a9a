/*
 * Measures a rendered mix, compares it with a reference and turns the result into penalties.
 * measure fills a Metrics from the audio; applyReference then adds the shape distance, band z
 * values and harsh tilt, which score reads, so both the mix and the one it is compared with need
 * that step first. thdPercent also has to be set before score, or distortion costs nothing. Each
 * penalty is zero or more and the total is their negated weighted sum, so 0 is the best result.
 * Vetoes are kept beside the total and do not change it.
 */
#include "brain/mix/MixHealth.h"

#include "brain/base/Rounding.h"
#include "dsp/Saturator.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>

namespace vesk::brain::health
{
namespace
{
// Makes a penalty one-sided: positive (q1 - crest) is 0 when the crest is above q1, so being
// better than a limit earns no credit that could hide another fault.
double positive (double x)
{
    return std::max (0.0, x);
}

juce::String decimals (double x, int places)
{
    return juce::String (roundToDecimals (x, places), places);
}

// Zero gets a plus too. The sign is chosen from the unrounded value; a negative number brings its
// own minus.
juce::String signedDecimals (double x, int places)
{
    return (x >= 0.0 ? "+" : "") + decimals (x, places);
}

// The median peak-to-average distance of 0.4 s windows laid end to end, 19200 samples each at 48
// kHz. A tail shorter than a window is left out, and a buffer shorter than one window gives 0. The
// median keeps a single odd hit from deciding the result.
double shortTermCrest (const mix::StereoBuffer& buffer)
{
    const auto window = (std::size_t) std::trunc (buffer.sampleRate * 0.4);
    const auto n = buffer.left.size();
    if (window == 0 || window > n)
        return 0.0;
    const auto& r = buffer.rightOrLeft();
    const bool mono = buffer.isMono();
    std::vector<double> levels, crests;
    for (std::size_t at = 0; at + window <= n; at += window)
    {
        double power = 0.0, peak = 0.0;
        for (std::size_t i = at; i < at + window; ++i)
        {
            const double m = mono ? (double) buffer.left[i] : ((double) buffer.left[i] + r[i]) * 0.5;
            power += m * m;
            peak = std::max (peak, std::abs (m));
        }
        // The 1e-12 floor keeps the logarithm finite: a silent window gets a level of -120 dB and
        // a crest of 0.
        const double level = 10.0 * std::log10 (std::max (1e-12, power / (double) window));
        levels.push_back (level);
        crests.push_back (10.0 * std::log10 (std::max (1e-12, peak * peak)) - level);
    }
    // Windows 20 dB or more under the loudest one are dropped, so pauses do not count. The loudest
    // window passes its own test, which keeps the list non-empty for the index at the end.
    const double loudest = *std::max_element (levels.begin(), levels.end());
    std::vector<double> kept;
    for (std::size_t w = 0; w < levels.size(); ++w)
        if (levels[w] > loudest - 20.0)
            kept.push_back (crests[w]);
    std::sort (kept.begin(), kept.end());
    return kept[kept.size() / 2]; // the upper middle for an even count
}

// The power of the mono fold against the mean channel power, in dB. It is 0 for identical channels
// and falls below 0 as more is lost: a signal in one channel only gives 0.25 / 0.5, about -3 dB.
// So before minus after is positive when a change made the fold worse.
double monoLoss (const mix::StereoBuffer& buffer)
{
    // This return has to come before the loop, which indexes the right channel by the length of
    // the left.
    if (buffer.isMono())
        return 0.0;
    double m = 0.0, s = 0.0;
    for (std::size_t i = 0; i < buffer.left.size(); ++i)
    {
        const double l = buffer.left[i], r = buffer.right[i];
        m += ((l + r) / 2.0) * ((l + r) / 2.0);
        s += (l * l + r * r) / 2.0;
    }
    return s > 0.0 ? 10.0 * std::log10 (std::max (1e-12, m / s)) : 0.0;
}

// A key counts only when both the reference and the mix have it. The mean of the mix and the mean
// of the reference therefore cover the same bands and can be subtracted. No shared key gives 0.
double meanOfKeys (const std::map<juce::String, double>& values, const mix::Reference& reference, std::initializer_list<const char*> keys, bool ofReference)
{
    double total = 0.0;
    int count = 0;
    for (const auto* key : keys)
    {
        const auto* stat = reference.find (key);
        const auto it = values.find (key);
        if (stat == nullptr || it == values.end())
            continue;
        total += ofReference ? stat->median : it->second;
        ++count;
    }
    return count == 0 ? 0.0 : total / count;
}
} // namespace

Metrics measure (const mix::StereoBuffer& mixBuffer, const mix::StereoBuffer* vocals, const mix::StereoBuffer* beat)
{
    Metrics m;
    // A future from std::async joins its task when it is destroyed, so the task
    // never outlives this call, whichever way it is left.
    std::future<std::optional<std::array<double, 6>>> vocalTask;
    // The task borrows both buffers through raw pointers, so the caller must keep them alive and
    // unchanged until measure returns. Meanwhile describe works on the calling thread.
    if (vocals != nullptr && beat != nullptr)
        vocalTask = std::async (std::launch::async, [vocals, beat] { return mix::vocalToBeatDb (*vocals, *beat); });

    m.descriptor = mix::describe (mixBuffer);
    if (! m.descriptor.valid)
    {
        // wait joins without reading the result, so an exception from the task is not rethrown
        // here, while get further down does rethrow it.
        if (vocalTask.valid())
            vocalTask.wait();
        return m;
    }

    const auto& d = m.descriptor;
    m.valid = true;
    m.lufs = d.lufs;
    m.peakDbfs = d.peakDbfs;
    m.crestDb = d.crestDb;
    m.lra = d.lra;
    m.plrDb = m.peakDbfs - m.lufs;
    m.shortTermCrestDb = shortTermCrest (mixBuffer);
    m.correlation = d.correlation;
    m.sibilanceDb = d.sibilanceDb;
    m.mudDb = d.mudDb;
    m.monoLossDb = monoLoss (mixBuffer);
    m.lowWidthDb = std::max (d.widthDb[0], d.widthDb[1]);

    // Without a result the optional stays empty and vocalOverBeatDb keeps its default 0, which
    // also looks like a real level. Test the optional, not the number.
    if (vocalTask.valid())
        if (const auto bands = vocalTask.get())
        {
            m.vocalOverBeatBands = bands;
            m.vocalOverBeatDb = ((*bands)[3] + (*bands)[4]) / 2.0;
        }
    return m;
}

// The distance is the root mean square of the z values over the shape keys that the reference also
// has: z values of 3 and 4 give sqrt (25 / 2), about 3.54. bandZ is written only for balance keys
// found there; other entries keep what they held.
void applyReference (Metrics& metrics, const mix::Reference& reference)
{
    if (! metrics.valid)
        return;
    const auto features = metrics.descriptor.features();
    const auto& names = spectrum::bandNames();
    double sum = 0.0;
    int count = 0;
    for (const auto& [key, value] : features)
    {
        if (! mix::isShapeKey (key))
            continue;
        const auto* stat = reference.find (key);
        if (stat == nullptr)
            continue;
        // The spread is floored at 1 so that a very uniform reference does not blow up small
        // deviations: 2 off the median with a spread of 0.2 gives z = 2, not 10.
        const double z = (value - stat->median) / std::max (1.0, mix::robustSpread (*stat));
        sum += z * z;
        ++count;
        for (size_t g = 0; g < 6; ++g)
            if (key == "balance_" + juce::String (names[g]))
                metrics.bandZ[g] = z;
    }
    metrics.distance = count == 0 ? 0.0 : std::sqrt (sum / count);

    const auto high = { "spec_2000", "spec_2500", "spec_3150", "spec_4000", "spec_5000" };
    const auto mid = { "spec_630", "spec_800", "spec_1000", "spec_1250", "spec_1600" };
    // The high-minus-mid tilt of the mix less that of the reference: -4 dB against -7 dB gives +3,
    // brighter than the reference.
    metrics.harshTiltDb = (meanOfKeys (features, reference, high, false) - meanOfKeys (features, reference, mid, false))
                          - (meanOfKeys (features, reference, high, true) - meanOfKeys (features, reference, mid, true));
}

// Plays the sine through a fresh saturator and correlates the output with a cosine and a sine at
// harmonics 1 to 9. Combining both makes the phase irrelevant, and the common scale cancels in the
// final ratio.
double saturationThdPercent (double drivePercent)
{
    if (drivePercent <= 0.0)
        return 0.0;
    constexpr double rate = 48000.0, amplitude = 0.3981071705534972, hz = 1000.0;
    constexpr int block = 512;
    vesk::dsp::Saturator saturator;
    saturator.prepare (rate, block, 1);
    saturator.setDrive ((float) drivePercent, true);
    const int latency = saturator.getLatencySamples();

    std::vector<float> output;
    juce::AudioBuffer<float> buffer (1, block);
    long long n = 0;
    while ((long long) output.size() < 48000 + latency)
    {
        auto* samples = buffer.getWritePointer (0);
        // n runs on across blocks, so the sine has no phase jump at block edges that would read as
        // distortion.
        for (int i = 0; i < block; ++i, ++n)
            samples[i] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) n / rate));
        saturator.process (buffer);
        output.insert (output.end(), samples, samples + block);
    }

    // Skips the latency and another 0.1 s of settling. The 24000 samples hold exactly 500 cycles
    // of 1 kHz, so the harmonics do not leak into each other; a count that is not a multiple of 48
    // would break that. The loop above yields at least 48000 + latency samples, enough for this
    // range.
    const int from = latency + 4800, count = 24000;
    std::array<double, 10> magnitude {};
    for (int h = 1; h <= 9; ++h)
    {
        double c = 0.0, s = 0.0;
        for (int i = from; i < from + count; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * hz * h * (double) i / rate;
            c += output[(size_t) i] * std::cos (phase);
            s += output[(size_t) i] * std::sin (phase);
        }
        magnitude[(size_t) h] = std::sqrt (c * c + s * s);
    }
    // Written as a negated test so that a NaN fundamental returns 0 as well as a silent one.
    if (! (magnitude[1] > 0.0))
        return 0.0;
    double harmonics = 0.0;
    for (int h = 2; h <= 9; ++h)
        harmonics += magnitude[(size_t) h] * magnitude[(size_t) h];
    return 100.0 * std::sqrt (harmonics) / magnitude[1];
}

Score score (const Metrics& after, const Metrics* beforeIn, const mix::Reference& reference)
{
    Score s;
    if (! after.valid)
        return s;
    // An invalid earlier mix is treated like none: only the absolute penalties apply, and no veto
    // is possible.
    const Metrics* before = beforeIn != nullptr && beforeIn->valid ? beforeIn : nullptr;
    const auto* crest = reference.find ("crest");
    const auto* lra = reference.find ("lra");
    const auto* correlation = reference.find ("correlation");
    const auto* sibilance = reference.find ("sibilance");

    s.shape = after.distance;

    if (crest != nullptr)
        s.dynamics += positive (crest->q1 - after.crestDb) / std::max (1.0, mix::robustSpread (*crest));
    if (lra != nullptr)
        s.dynamics += positive (lra->q1 - after.lra) / std::max (1.0, mix::robustSpread (*lra));
    // Drops of up to 0.5 dB are free. A crest going from 12 to 10 dB adds 0.5 * 1.5 = 0.75.
    if (before != nullptr)
        s.dynamics += 0.5 * positive (before->crestDb - after.crestDb - 0.5)
                      + 0.25 * positive (before->shortTermCrestDb - after.shortTermCrestDb - 0.5);

    if (correlation != nullptr)
        s.mono += positive (correlation->q1 - after.correlation) / std::max (0.03, mix::robustSpread (*correlation));
    if (before != nullptr)
        s.mono += 2.0 * positive (before->monoLossDb - after.monoLossDb - 0.3);

    if (after.vocalOverBeatBands)
    {
        const double v = after.vocalOverBeatDb;
        // Costs half a point per dB outside -3 .. 5 dB: both 7 and -5 give 1, and anything inside
        // gives 0.
        s.vocal = 0.5 * std::max (v - 5.0, positive (-3.0 - v));
        if (before != nullptr && before->vocalOverBeatBands)
            s.vocal += 0.5 * positive (before->vocalOverBeatDb - v - 1.5);
    }

    s.harsh = positive (after.harshTiltDb - 1.5) / 1.5;
    if (sibilance != nullptr)
        s.harsh += positive (after.sibilanceDb - sibilance->q3) / 1.5;

    s.distortion = 0.5 * positive (after.thdPercent - 2.0);
    s.total = -weightedPenalty (s);

    if (before == nullptr)
        return s;
    // A veto for crest, range or width needs a large change and a result under the reference's
    // lower quartile, so taming a mix that was too dynamic or too narrow is allowed. Where the
    // reference lacks the statistic, the change alone decides.
    if (const double squeeze = before->crestDb - after.crestDb; squeeze > 2.5 && (crest == nullptr || after.crestDb < crest->q1))
        s.vetoes.add ("it squeezed the peaks " + decimals (squeeze, 1) + " dB closer to the average");
    if (before->lra > 1.0 && after.lra < 0.65 * before->lra && (lra == nullptr || after.lra < lra->q1))
        s.vetoes.add ("it flattened the loudness range from " + decimals (before->lra, 1) + " to " + decimals (after.lra, 1) + " LU");
    if (before->correlation - after.correlation > 0.08 && (correlation == nullptr || after.correlation < correlation->q1))
        s.vetoes.add ("it made the mix much wider (left and right correlation " + decimals (before->correlation, 2) + " to "
                      + decimals (after.correlation, 2) + ")");
    if (const double loss = before->monoLossDb - after.monoLossDb; loss > 0.7)
        s.vetoes.add ("it loses " + decimals (loss, 1) + " dB more when played in mono");
    // Fires only when the change crosses the -3 dB line; vocals that were already under it are
    // left to the vocal penalty.
    if (before->vocalOverBeatBands && after.vocalOverBeatBands && before->vocalOverBeatDb >= -3.0 && after.vocalOverBeatDb < -3.0)
        s.vetoes.add ("the vocals fell " + decimals (before->vocalOverBeatDb - after.vocalOverBeatDb, 1) + " dB under the beat in the mids");
    if (const double hotter = after.harshTiltDb - before->harshTiltDb; hotter > 2.5)
        s.vetoes.add ("the 2-5 kHz region is " + decimals (hotter, 1) + " dB hotter");
    return s;
}

// The one place for the weights. A caller that alters a part of a Score must set total again from
// here, as neutral::score does.
double weightedPenalty (const Score& s)
{
    return s.shape + s.dynamics + 0.7 * s.mono + s.vocal + 0.5 * s.harsh + 0.5 * s.distortion;
}

// The var takes shared ownership of the raw object. vetoes is written even when it is empty, so
// readers can rely on the property.
juce::var Score::toVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("total", roundToDecimals (total, 2));
    o->setProperty ("shape", roundToDecimals (shape, 2));
    o->setProperty ("dynamics", roundToDecimals (dynamics, 2));
    o->setProperty ("mono", roundToDecimals (mono, 2));
    o->setProperty ("vocal", roundToDecimals (vocal, 2));
    o->setProperty ("harsh", roundToDecimals (harsh, 2));
    o->setProperty ("distortion", roundToDecimals (distortion, 2));
    juce::Array<juce::var> list;
    for (const auto& v : vetoes)
        list.add (v);
    o->setProperty ("vetoes", list);
    return juce::var (o);
}

juce::String describeDifference (const Metrics& before, const Metrics& after)
{
    juce::StringArray parts;
    parts.add ("crest " + decimals (before.crestDb, 1) + " to " + decimals (after.crestDb, 1) + " dB");
    parts.add ("loudness range " + decimals (before.lra, 1) + " to " + decimals (after.lra, 1) + " LU");
    parts.add ("L/R correlation " + decimals (before.correlation, 2) + " to " + decimals (after.correlation, 2));
    parts.add ("2-5 kHz " + signedDecimals (after.harshTiltDb - before.harshTiltDb, 1) + " dB");
    if (before.vocalOverBeatBands && after.vocalOverBeatBands)
        parts.add ("vocal over beat in the mids " + signedDecimals (before.vocalOverBeatDb, 1) + " to "
                   + signedDecimals (after.vocalOverBeatDb, 1) + " dB");
    return parts.joinIntoString (", ");
}
} // namespace vesk::brain::health
