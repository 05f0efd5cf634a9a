/*
 * Turns a stereo buffer into the numbers that describe a mix, and gives them out as a keyed
 * feature map or a rounded JSON-like object. describe() first works in time: 100 ms blocks feed
 * loudness, range and crest, 5 ms windows feed the onsets, and pairs of these feed the decays. It
 * then averages spectral frames for band levels, width, correlation, sibilance and mud. It returns
 * early on input that is too short or silent, and sets valid only at the very end, so callers must
 * check that flag first.
 */
#include "brain/mix/MixDescriptor.h"

#include "brain/base/Rounding.h"
#include "brain/mix/SpectralFrames.h"
#include "brain/mix/StereoBuffer.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::mix
{
namespace
{
double dB (double x)
{
    return powerDb (x);
}

double loud (double energy)
{
    return lufsOfEnergy (energy);
}

// The caller must pass a count above 0 and a range inside the vector; neither is checked.
double meanOf (const std::vector<double>& values, std::size_t from, std::size_t count)
{
    double total = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        total += values[i];
    return total / (double) count;
}

// Integrated loudness with the absolute and relative gates, 400 ms gating
// blocks starting at every 100 ms block.
double integratedLoudness (const std::vector<double>& blockEnergy)
{
    // Four 100 ms blocks are needed to fill a single 400 ms gating block.
    if (blockEnergy.size() < 4)
        return -70.0;
    std::vector<double> gated;
    // Neighbouring windows overlap by three blocks, so ten blocks give seven windows.
    for (std::size_t i = 0; i + 4 <= blockEnergy.size(); ++i)
        if (const auto e = meanOf (blockEnergy, i, 4); loud (e) > -70.0)
            gated.push_back (e);
    if (gated.empty())
        return -70.0;
    // Energies are averaged, not loudness values, and the relative gate sits 10 below the result:
    // a mean of -14 drops windows at or below -24.
    const double threshold = loud (meanOf (gated, 0, gated.size())) - 10.0;
    double total = 0.0;
    int kept = 0;
    for (double e : gated)
        if (loud (e) > threshold && loud (e) > -70.0)
        {
            total += e;
            ++kept;
        }
    return kept == 0 ? -70.0 : loud (total / kept);
}

// Loudness range over 3 s short-term values taken every 0.5 s.
double loudnessRange (const std::vector<double>& blockEnergy)
{
    if (blockEnergy.size() < 30)
        return 0.0;
    std::vector<double> energies;
    // Each value spans 30 blocks and starts 5 after the last, so 60 blocks give seven values.
    for (std::size_t i = 0; i + 30 <= blockEnergy.size(); i += 5)
        energies.push_back (meanOf (blockEnergy, i, 30));
    return loudnessRangeOfShortTerm (energies);
}
} // namespace

double loudnessRangeOfShortTerm (std::vector<double> energies)
{
    // The negated comparison drops NaN as well as values at or below the absolute gate. The vector
    // is taken by value, so the caller's copy is untouched.
    energies.erase (std::remove_if (energies.begin(), energies.end(), [] (double e) { return ! (loud (e) > -70.0); }), energies.end());
    if (energies.empty())
        return 0.0;
    // The relative gate here is 20 below the mean, wider than the 10 used for integrated loudness,
    // so quieter passages still count towards the range.
    const double threshold = loud (meanOf (energies, 0, energies.size())) - 20.0;
    std::vector<double> kept;
    for (double e : energies)
        if (const auto l = loud (e); l > -70.0 && l > threshold)
            kept.push_back (l);
    if (kept.size() < 2)
        return 0.0;
    // Leaving out the lowest 10 and highest 5 percent keeps short extremes from setting the range.
    return interpolatedPercentile (kept, 0.95) - interpolatedPercentile (kept, 0.10);
}

namespace
{
int countOnsets (const std::vector<double>& windowDb, double threshold)
{
    // An onset is judged against the four windows before it, so shorter input has none.
    if (windowDb.size() < 5)
        return 0;
    int onsets = 0;
    bool found = false;
    std::size_t last = 0;
    for (std::size_t i = 4; i < windowDb.size(); ++i)
    {
        // After an onset the next 15 windows are skipped, which at 5 ms each keeps one hit from
        // counting repeatedly. The found flag is needed because last starts at 0 and would
        // otherwise block the opening windows.
        if (windowDb[i] < threshold || (found && i < last + 16))
            continue;
        // Comparing with the lowest of the last four windows catches rises spread over several
        // windows. With -30, -31, -29 and -30 before it, a level of -24 rises by 7 and counts.
        const double lowest = std::min ({ windowDb[i - 4], windowDb[i - 3], windowDb[i - 2], windowDb[i - 1] });
        if (windowDb[i] - lowest >= 6.0)
        {
            ++onsets;
            found = true;
            last = i;
        }
    }
    return onsets;
}

// Decay times of the level drops after loud passages, extrapolated to 60 dB.
std::vector<double> decayTimes (const std::vector<double>& levels)
{
    std::vector<double> times;
    std::vector<double> candidates;
    for (double l : levels)
        if (l > -80.0)
            candidates.push_back (l);
    // The levels are 10 ms apart, so this asks for one second above -80 dB before estimating
    // anything.
    if (candidates.size() < 100)
        return times;
    // A passage counts as loud within 12 dB of the 90th percentile, which follows the material
    // instead of a fixed level.
    const double g = interpolatedPercentile (candidates, 0.90) - 12.0;

    int run = 0;
    for (std::size_t i = 0; i < levels.size();)
    {
        if (levels[i] >= g)
        {
            ++run;
            ++i;
            continue;
        }
        // A drop is examined only after at least ten loud levels in a row, 100 ms; shorter runs
        // are forgotten.
        if (run < 10 || i == 0)
        {
            run = 0;
            ++i;
            continue;
        }

        const double top = levels[i - 1];
        // Follows a drop for at most 400 levels, four seconds.
        const std::size_t end = std::min (i + 400, levels.size());
        double lowest = levels[i];
        double n = 0, st = 0, sl = 0, stt = 0, stl = 0, sll = 0, lastLevel = 0.0;
        std::size_t j = i;
        for (; j < end; ++j)
        {
            const double l = levels[j];
            // A rise of more than 3 dB over the lowest level so far means new sound has entered,
            // so the decay ends here.
            if (l > lowest + 3.0)
                break;
            lowest = std::min (lowest, l);
            // Only the stretch from 10 to 35 dB under the starting level enters the line fit,
            // leaving out the first fall and the tail near the noise.
            if (l >= top - 35.0 && l <= top - 10.0)
            {
                const double t = (double) j / 100.0;
                n += 1;
                st += t;
                sl += l;
                stt += t * t;
                stl += t * l;
                sll += l * l;
                lastLevel = l;
            }
            if (l < top - 35.0)
                break;
        }
        // Demands 15 fitted points, and a last one at least 25 dB down, so a short or shallow dip
        // is not stretched to 60 dB.
        if (n >= 15 && lastLevel <= top - 25.0)
        {
            const double denominator = n * stt - st * st;
            const double slope = denominator > 0.0 ? (n * stl - st * sl) / denominator : 0.0;
            const double levelSpread = n * sll - sl * sl;
            // The last factor is the squared correlation of level and time, so only drops close to
            // a straight line pass. A slope of -40 dB per second then gives 1.5 s.
            if (levelSpread > 0.0 && slope < -1.0 && (n * stl - st * sl) * slope / levelSpread > 0.85)
                if (const double t60 = -60.0 / slope; t60 >= 0.05 && t60 <= 10.0)
                    times.push_back (t60);
        }
        run = 0;
        // Resumes after the level where the drop ended, so no level enters two fits, and the added
        // 1 guarantees progress.
        i = std::max (i, j) + 1;
    }
    return times;
}

// The frequency between 5.3 and 8.7 kHz where the smoothed spectrum stands
// farthest above its tilt on a log-frequency axis; 0 when it cannot be told.
double sibilanceHotspot (const Frames& frames, const std::vector<bool>& mask)
{
    if (frames.sibilance.empty() || ! (frames.binHz > 0.0))
        return 0.0;
    const auto length = frames.sibilance.front().size();
    std::vector<double> average (length, 0.0);
    std::size_t sounding = 0;
    for (std::size_t f = 0; f < frames.sibilance.size() && f < mask.size(); ++f)
    {
        if (! mask[f])
            continue;
        ++sounding;
        const auto& spectrum = frames.sibilance[f];
        for (std::size_t k = 0; k < length && k < spectrum.size(); ++k)
            average[k] += spectrum[k];
    }
    // The floor of 1 avoids a division by zero when no frame is sounding.
    for (auto& v : average)
        v /= (double) std::max<std::size_t> (1, sounding);

    const auto lowBin = (long long) std::ceil (5300.0 / frames.binHz);
    const auto highBin = (long long) std::floor (8700.0 / frames.binHz);
    const long long i0 = lowBin - frames.firstSibilanceBin;
    // Half the smoothing width in bins, at least 1. At 10 Hz per bin this is 15, so each point
    // averages 31 bins.
    const long long h = std::max<long long> (1, roundHalfAway (150.0 / frames.binHz));
    const long long iEnd = highBin - frames.firstSibilanceBin;
    // The smoothing window must fit inside the stored bins at both ends; otherwise the loop below
    // would read outside average.
    if (i0 < h || iEnd + h >= (long long) length || highBin <= lowBin)
        return 0.0;

    std::vector<double> xs, ys, fs;
    for (long long i = i0; i <= iEnd; ++i)
    {
        double smoothed = 0.0;
        for (long long k = i - h; k <= i + h; ++k)
            smoothed += average[(std::size_t) k];
        smoothed /= (double) (2 * h + 1);
        const double f = (double) (frames.firstSibilanceBin + i) * frames.binHz;
        xs.push_back (std::log (f));
        ys.push_back (dB (smoothed));
        fs.push_back (f);
    }
    const double n = (double) xs.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t k = 0; k < xs.size(); ++k)
    {
        sx += xs[k];
        sy += ys[k];
        sxx += xs[k] * xs[k];
        sxy += xs[k] * ys[k];
    }
    // Fits a straight line to level over log frequency by least squares, so a spectrum that merely
    // falls towards the top does not pull the hotspot to its low end.
    const double denominator = n * sxx - sx * sx;
    const double a = denominator == 0.0 ? 0.0 : (n * sxy - sx * sy) / denominator;
    const double c = (sy - a * sx) / n;
    double best = -1e9, hotspot = 0.0;
    // The strict comparison lets the lower frequency win a tie.
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (const double residual = ys[k] - (a * xs[k] + c); residual > best)
        {
            best = residual;
            hotspot = fs[k];
        }
    return hotspot;
}

double meanSpectrumDb (const MixDescriptor& d, double fromHz, double toHz)
{
    // Averages decibel values, not powers, so one strong band weighs less than it would in a power
    // mean.
    double total = 0.0;
    int count = 0;
    for (int b = 0; b < spectrum::bandCount; ++b)
        if (const auto c = spectrum::centresHz()[(size_t) b]; c >= fromHz && c <= toHz)
        {
            total += d.spectrumDb[(size_t) b];
            ++count;
        }
    return count == 0 ? 0.0 : total / count;
}

juce::Array<juce::var> rounded (const std::array<double, 6>& values, int decimals)
{
    juce::Array<juce::var> list;
    for (double v : values)
        list.add (roundToDecimals (v, decimals));
    return list;
}
} // namespace

// Interpolates between sorted neighbours: for 10, 20, 30, 40 and q 0.95 the rank is 2.85 and the
// result 38.5. q must lie within 0 to 1.
double interpolatedPercentile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const double rank = q * (double) (values.size() - 1);
    const auto k = (std::size_t) std::floor (rank);
    const auto next = std::min (values.size() - 1, k + 1);
    return values[k] + (rank - (double) k) * (values[next] - values[k]);
}

juce::String spectrumKey (double centreHz)
{
    // Whole centres are written without a decimal, as in "spec_1000", others with one, as in
    // "spec_31.5". The text is a map key, so its form must stay the same wherever it is looked up.
    const bool whole = centreHz == std::floor (centreHz);
    return "spec_" + (whole ? juce::String ((juce::int64) centreHz) : juce::String (centreHz, 1));
}

MixDescriptor describe (const StereoBuffer& buffer)
{
    MixDescriptor d;
    const double fs = buffer.sampleRate;
    d.sampleRate = fs;
    const auto n = buffer.left.size();
    // Needs a rate of at least 8 kHz and one second of audio. The rate is already stored, but
    // valid stays false.
    if (fs < 8000.0 || (double) n < std::trunc (fs))
        return d;
    d.seconds = (double) n / fs;

    const auto& L = buffer.left;
    const auto& R = buffer.rightOrLeft();

    // 100 ms blocks: K-weighted energy, raw power and the sample peak, in one pass.
    const auto O = (std::size_t) std::max<long long> (1, roundHalfAway (0.1 * fs));
    // Samples after the last full block are ignored, by the peak too.
    const auto blocks = n / O;
    std::vector<double> kEnergy (blocks, 0.0), rawPower (blocks, 0.0);
    // The filters carry state from sample to sample, so they live outside the block loop and must
    // see the samples in order.
    KWeightingFilter kLeft (fs), kRight (fs);
    float peak = 0.0f;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        double k = 0.0, raw = 0.0;
        for (std::size_t i = b * O; i < (b + 1) * O; ++i)
        {
            const double yl = kLeft.process (L[i]), yr = kRight.process (R[i]);
            k += yl * yl + yr * yr;
            raw += (double) L[i] * L[i] + (double) R[i] * R[i];
            peak = std::max ({ peak, std::abs (L[i]), std::abs (R[i]) });
        }
        // The K-weighted energy sums both channels, while the raw power below is their mean, so
        // the two are not interchangeable.
        kEnergy[b] = k / (double) O;
        rawPower[b] = raw / (2.0 * (double) O);
    }
    double rawTotal = 0.0;
    for (double p : rawPower)
        rawTotal += p;
    // Silence ends here, which also guarantees a positive mean for the loud-block test below.
    if (blocks == 0 || rawTotal <= 0.0)
        return d;

    d.lufs = integratedLoudness (kEnergy);
    d.lra = loudnessRange (kEnergy);
    // The peak is squared because dB() expects a power.
    d.peakDbfs = dB ((double) peak * peak);

    // Crest over the loud blocks (within 20 dB of the mean), and the active time they span.
    const double meanRaw = rawTotal / (double) blocks;
    double loudTotal = 0.0;
    std::size_t loudCount = 0, firstLoud = 0, lastLoud = 0;
    // The factor 0.01 is 20 dB below the mean. The strongest block is never below the mean, so at
    // least one passes and loudCount cannot be 0.
    for (std::size_t b = 0; b < blocks; ++b)
        if (rawPower[b] >= 0.01 * meanRaw)
        {
            if (loudCount == 0)
                firstLoud = b;
            lastLoud = b;
            loudTotal += rawPower[b];
            ++loudCount;
        }
    d.crestDb = d.peakDbfs - dB (loudTotal / (double) loudCount);
    // Counts from the first to the last loud block, quiet gaps included: blocks 3 to 12 make 1.0
    // s. Silence before and after does not dilute the onset rate.
    const double activeSeconds = std::max (0.1, (double) (lastLoud - firstLoud + 1) * 0.1);

    // 5 ms windows of the mono sum: onsets, and in pairs the 10 ms levels of the decays.
    const auto W = (std::size_t) std::max<long long> (1, roundHalfAway (0.005 * fs));
    std::vector<double> windowDb (n / W);
    for (std::size_t w = 0; w < windowDb.size(); ++w)
    {
        double energy = 0.0;
        for (std::size_t i = w * W; i < (w + 1) * W; ++i)
        {
            const double m = ((double) L[i] + R[i]) * 0.5;
            energy += m * m;
        }
        windowDb[w] = dB (energy / (double) W);
    }
    d.transientsPerSecond = countOnsets (windowDb, dB (meanRaw) - 35.0) / activeSeconds;

    std::vector<double> levels10ms (windowDb.size() / 2);
    // Decibel values are turned back into power before averaging a pair. An odd last window is
    // dropped.
    for (std::size_t k = 0; k < levels10ms.size(); ++k)
        levels10ms[k] = dB ((std::pow (10.0, windowDb[2 * k] / 10.0) + std::pow (10.0, windowDb[2 * k + 1] / 10.0)) / 2.0);
    const auto decays = decayTimes (levels10ms);
    // The median keeps a single odd decay from setting the result; 0 stands for no usable decay,
    // as reverbEvents also shows.
    d.reverbDecaySeconds = decays.empty() ? 0.0 : interpolatedPercentile (decays, 0.5);
    d.reverbEvents = (int) decays.size();

    // Spectrum and stereo image over the sounding frames.
    const auto frames = analyseFrames (L.data(), R.data(), n, fs, true);
    // The same mask serves every average below and the hotspot, so all of them describe the same
    // frames.
    const auto mask = soundingFrames (frames);
    const auto total = meanPower (frames, mask, true, true);
    const auto mid = meanPower (frames, mask, true, false);
    const auto side = meanPower (frames, mask, false, true);
    double T = 0.0;
    for (float p : total)
        T += p;
    // Written so that NaN also returns. The loudness fields are filled by now, but valid is still
    // false.
    if (! (T > 0.0))
        return d;

    const auto& centres = spectrum::centresHz();
    // Each band is relative to the total, so playback level cancels out: a quarter of the power
    // reads -6.0 dB.
    for (int b = 0; b < spectrum::bandCount; ++b)
        d.spectrumDb[(size_t) b] = dB (total[(size_t) b] / T);
    d.coarseBandDb = coarseMeanDb (total);

    std::array<double, 6> groupMid {}, groupSide {};
    double Ms = 0.0, Ss = 0.0, sibilant = 0.0, presence = 0.0;
    for (int b = 0; b < spectrum::bandCount; ++b)
    {
        const auto g = (size_t) namedBandOfThirdOctave (b);
        groupMid[g] += mid[(size_t) b];
        groupSide[g] += side[(size_t) b];
        Ms += mid[(size_t) b];
        Ss += side[(size_t) b];
        const double c = centres[(size_t) b];
        // The half-hertz margins make sure bands centred exactly on the limits are included.
        if (c >= 4999.5 && c <= 8000.5)
            sibilant += total[(size_t) b];
        if (c >= 999.5 && c <= 4000.5)
            presence += total[(size_t) b];
    }
    // The clamp keeps a band with almost no mid or side from reaching extreme values that would
    // swamp an average of widths.
    for (size_t g = 0; g < 6; ++g)
        d.widthDb[g] = std::clamp (dB (groupSide[g]) - dB (groupMid[g]), -40.0, 20.0);
    // Runs from -1 for pure side to 1 for pure mid; mid 0.9 and side 0.1 give 0.8.
    if (Ms + Ss > 0.0)
        d.correlation = (Ms - Ss) / (Ms + Ss);
    d.sibilanceDb = dB (sibilant / std::max (1e-20, presence));
    // Reads spectrumDb, so it must follow the loop that fills it.
    d.mudDb = meanSpectrumDb (d, 199.5, 400.5) - meanSpectrumDb (d, 99.5, 8000.5);
    d.sibilanceHotspotHz = sibilanceHotspot (frames, mask);
    d.valid = true;
    return d;
}

std::map<juce::String, double> MixDescriptor::features() const
{
    std::map<juce::String, double> f;
    const auto& centres = spectrum::centresHz();
    std::array<double, 6> share {};
    for (int b = 0; b < spectrum::bandCount; ++b)
    {
        f[spectrumKey (centres[(size_t) b])] = spectrumDb[(size_t) b];
        // Adds shares as power, not decibels: two bands at -10 dB make 0.2, which is -7.0 dB for
        // the group.
        share[(size_t) namedBandOfThirdOctave (b)] += std::pow (10.0, spectrumDb[(size_t) b] / 10.0);
    }
    const auto& names = spectrum::bandNames();
    for (size_t g = 0; g < 6; ++g)
    {
        // The names must be in the same order as the group numbers from namedBandOfThirdOctave(),
        // or levels would be filed under the wrong band.
        f["balance_" + juce::String (names[g])] = dB (share[g]);
        f["width_" + juce::String (names[g])] = widthDb[g];
    }
    f["lufs"] = lufs;
    f["lra"] = lra;
    f["crest"] = crestDb;
    f["correlation"] = correlation;
    f["sibilance"] = sibilanceDb;
    f["mud"] = mudDb;
    f["transients"] = transientsPerSecond;
    return f;
}

juce::var MixDescriptor::toVar() const
{
    juce::Array<juce::var> spectrumList, centreList;
    for (int b = 0; b < spectrum::bandCount; ++b)
    {
        spectrumList.add (roundToDecimals (spectrumDb[(size_t) b], 1));
        const double centre = spectrum::centresHz()[(size_t) b];
        // Whole centres are stored as integers, so 1000 is not written as 1000.0.
        centreList.add (centre == std::floor (centre) ? juce::var ((int) centre) : juce::var (centre));
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("seconds", roundToDecimals (seconds, 1));
    o->setProperty ("spectrumDb", spectrumList);
    o->setProperty ("spectrumCentresHz", centreList);
    o->setProperty ("lufs", roundToDecimals (lufs, 1));
    o->setProperty ("loudnessRangeLu", roundToDecimals (lra, 1));
    o->setProperty ("peakDbfs", roundToDecimals (peakDbfs, 1));
    o->setProperty ("crestDb", roundToDecimals (crestDb, 1));
    o->setProperty ("widthDbByBand", rounded (widthDb, 1));
    o->setProperty ("correlation", roundToDecimals (correlation, 2));
    o->setProperty ("sibilanceDb", roundToDecimals (sibilanceDb, 1));
    o->setProperty ("sibilanceHotspotHz", (juce::int64) roundHalfAway (sibilanceHotspotHz));
    o->setProperty ("mudDb", roundToDecimals (mudDb, 1));
    o->setProperty ("transientsPerSecond", roundToDecimals (transientsPerSecond, 2));
    o->setProperty ("reverbDecaySeconds", roundToDecimals (reverbDecaySeconds, 2));
    o->setProperty ("reverbEvents", reverbEvents);
    return juce::var (o);
}
} // namespace vesk::brain::mix
