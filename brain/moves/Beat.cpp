#include "brain/moves/Beat.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace vesk::brain::beat
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Adds the positive level rises over 12 ms of one band, counted only where the
// band is within 50 dB of its loudest frame, so noise in the quiet parts of a
// loop does not read as onsets.
void addRises (const std::vector<double>& levels, std::vector<double>& envelope)
{
    if (levels.size() < 4)
        return;
    const double loudest = *std::max_element (levels.begin(), levels.end());
    const auto n = std::min (levels.size(), envelope.size());
    for (std::size_t i = 3; i < n; ++i)
        if (levels[i] > loudest - 50.0)
            envelope[i] += std::max (0.0, levels[i] - levels[i - 3]);
}

// The amplitude rises over 12 ms of one band against its loudest frame. Before
// the buffer is silence, so music that starts on its first sample (a loop, a
// capture cut on the bar) has its first hit too.
void addAmplitudeRises (const std::vector<double>& levels, std::vector<double>& envelope)
{
    if (levels.size() < 4)
        return;
    const double loudest = *std::max_element (levels.begin(), levels.end());
    std::vector<double> amplitude (levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        amplitude[i] = std::pow (10.0, (levels[i] - loudest) / 20.0);
    const auto n = std::min (levels.size(), envelope.size());
    for (std::size_t i = 0; i < n; ++i)
        envelope[i] += std::max (0.0, amplitude[i] - (i >= 3 ? amplitude[i - 3] : 0.0));
}

// The running sum of squares P kept only where frames start (every hop samples)
// and at the end: enough for windows that are whole numbers of hops, without a
// value per sample. marks[k] = P[min(k * hop, n)], for k = 0 ... frames.
struct EnergyMarks
{
    explicit EnergyMarks (std::size_t count, std::size_t hopSize)
        : n (count), hop (hopSize), frames ((count + hopSize - 1) / hopSize)
    {
        marks.reserve (frames + 1);
    }

    void add (double square) noexcept
    {
        if (untilMark == 0)
        {
            marks.push_back (sum);
            untilMark = hop;
        }
        --untilMark;
        sum += square;
    }

    std::vector<double> levels (std::size_t window)
    {
        marks.push_back (sum); // P[n]
        std::vector<double> out;
        out.reserve (frames);
        const auto steps = window / hop;
        for (std::size_t k = 0; k < frames; ++k)
        {
            const auto i = k * hop;
            const auto e = std::min (i + window, n);
            const double count = window == 0 ? 1.0 : (double) (e - i);
            const double end = e == n ? marks[frames] : marks[k + steps];
            out.push_back (10.0 * std::log10 (std::max (1e-10, (end - marks[k]) / count)));
        }
        return out;
    }

    std::size_t n, hop, frames, untilMark = 0;
    double sum = 0.0;
    std::vector<double> marks;
};

Track failed (Track t, const char* reason)
{
    t.reason = reason;
    return t;
}

// A frame count from a non-negative double, kept inside [0, limit] so a far
// parabola vertex cannot overflow the conversion.
std::int64_t framesWithin (double x, std::int64_t limit)
{
    if (! (x > 0.0))
        return 0;
    return x >= (double) limit ? limit : (std::int64_t) x;
}

// Unbiased autocorrelation at one lag.
double autocorrelation (const std::vector<double>& x, std::size_t lag)
{
    const auto f = x.size();
    double sum = 0.0;
    for (std::size_t i = 0; i + lag < f; ++i)
        sum += x[i] * x[i + lag];
    return sum / (double) (f - lag);
}

struct TempoEstimate
{
    double lag = 0.0; // frames per beat; 0 when no lag scores
};

TempoEstimate estimateTempo (const std::vector<double>& onsets, double framesPerMinute, double hintBpm)
{
    const auto frames = onsets.size();
    double mean = 0.0;
    for (double o : onsets)
        mean += o;
    mean /= (double) frames;
    std::vector<double> x (frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = onsets[i] - mean;

    const auto maxLag = (std::int64_t) std::ceil (framesPerMinute / 60.0);
    const auto minLag = std::max<std::int64_t> (2, (std::int64_t) std::floor (framesPerMinute / 200.0));
    const auto highest = std::min<std::int64_t> (4 * maxLag + 1, (std::int64_t) frames - 1);

    // Only the lags the score (j, 2j, 4j) and the parabola (j - 1, j + 1) read are
    // computed; the rest of K stays 0 and is never looked at.
    std::vector<double> k ((std::size_t) (4 * maxLag + 2), 0.0);
    std::vector<bool> done (k.size(), false);
    auto need = [&] (std::int64_t lag)
    {
        if (lag < minLag - 1 || lag > highest || done[(std::size_t) lag])
            return;
        k[(std::size_t) lag] = autocorrelation (x, (std::size_t) lag);
        done[(std::size_t) lag] = true;
    };
    for (auto j = minLag - 1; j <= maxLag + 1; ++j)
        need (j);
    for (auto j = minLag; j <= maxLag; ++j)
    {
        need (2 * j);
        need (4 * j);
    }

    const double preferred = framesPerMinute / (hintBpm > 0.0 ? hintBpm : 120.0);
    std::optional<std::int64_t> best;
    double bestScore = 0.0;
    for (auto j = minLag; j <= maxLag; ++j)
    {
        const double octaves = 4.0 * std::log2 ((double) j / preferred);
        const double score = std::exp (-0.5 * octaves * octaves)
                             * (k[(std::size_t) j] + 0.5 * k[(std::size_t) (2 * j)] + 0.25 * k[(std::size_t) (4 * j)]);
        if (! best || score > bestScore)
        {
            best = j;
            bestScore = score;
        }
    }
    if (! best || ! (bestScore > 0.0))
        return {};

    const auto j = *best;
    double lag = (double) j;
    if (minLag < j && j < maxLag)
    {
        // The vertex is taken wherever it lies: a lag that wins through its double
        // and quadruple need not be a local maximum of K.
        const double a = k[(std::size_t) (j - 1)], b = k[(std::size_t) j], c = k[(std::size_t) (j + 1)];
        const double d = a - 2.0 * b + c;
        if (d < -1e-12)
            lag = (double) j + 0.5 * (a - c) / d;
    }
    return { lag };
}

// The best chain of onset frames about one lag apart, by dynamic programming.
std::vector<std::int64_t> followBeats (const std::vector<double>& onsets, double sigma, double lag)
{
    const auto frames = (std::int64_t) onsets.size();
    const auto minStep = std::max<std::int64_t> (1, framesWithin (std::floor (0.5 * lag), frames + 1));
    const auto maxStep = framesWithin (std::ceil (2.0 * lag), frames + 1);

    std::vector<double> penalty;
    for (auto d = minStep; d <= std::min (maxStep, frames); ++d)
    {
        const double l = std::log ((double) d / lag);
        penalty.push_back (-400.0 * l * l);
    }

    std::vector<double> score ((std::size_t) frames);
    std::vector<std::int64_t> back ((std::size_t) frames, -1);
    for (std::int64_t m = 0; m < frames; ++m)
    {
        double best = 0.0;
        const auto last = std::min (maxStep, m);
        for (auto d = minStep; d <= last; ++d)
        {
            const double candidate = penalty[(std::size_t) (d - minStep)] + score[(std::size_t) (m - d)];
            if (candidate > best)
            {
                best = candidate;
                back[(std::size_t) m] = m - d;
            }
        }
        score[(std::size_t) m] = best + onsets[(std::size_t) m] / sigma;
    }

    // The chain ends in the last beat period: the last frame unless an earlier one
    // there scores strictly higher.
    auto end = frames - 1;
    const auto window = framesWithin (std::trunc (lag), frames);
    for (auto f = frames - window; f < frames; ++f)
        if (score[(std::size_t) f] > score[(std::size_t) end])
            end = f;

    std::vector<std::int64_t> chain;
    for (auto f = end; f != -1; f = back[(std::size_t) f])
        chain.push_back (f);
    std::reverse (chain.begin(), chain.end());
    return chain;
}

struct Fit
{
    double period = 0.0;
    int inliers = 0;
};

// A straight line through the followed beats, refitted up to three times over the
// beats within a sixth of a period of the previous line.
Fit fitPeriod (const std::vector<std::int64_t>& chain, double lag, std::uint64_t hop)
{
    const auto n = chain.size();
    std::vector<double> t (n), k (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        t[i] = (double) hop * (double) chain[i];
        if (i > 0)
            k[i] = k[i - 1] + (double) std::max<long long> (1, roundHalfAway ((double) (chain[i] - chain[i - 1]) / lag));
    }

    Fit fit { lag * (double) hop, (int) n };
    std::vector<bool> inlier (n, true);
    for (int round = 0; round < 3; ++round)
    {
        double count = 0.0, sk = 0.0, st = 0.0, skk = 0.0, skt = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (inlier[i])
            {
                count += 1.0;
                sk += k[i];
                st += t[i];
                skk += k[i] * k[i];
                skt += k[i] * t[i];
            }
        const double d = count * skk - sk * sk;
        if (count < 8.0 || ! (d > 0.0))
            break;
        const double period = (count * skt - sk * st) / d;
        const double offset = (st - sk * period) / count;
        fit.period = period;
        fit.inliers = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            inlier[i] = std::abs (t[i] - (k[i] * period + offset)) <= period / 6.0;
            fit.inliers += inlier[i] ? 1 : 0;
        }
    }
    return fit;
}

struct Phase
{
    double period = 0.0; // frames
    double phase = 0.0;  // frames
};

// Each frame's envelope value as the largest within 3 frames (12 ms) either side.
std::vector<double> peakHeld (const std::vector<double>& onsets)
{
    const auto frames = onsets.size();
    std::vector<double> held (frames, 0.0);
    for (std::size_t m = 0; m < frames; ++m)
    {
        const auto from = m >= 3 ? m - 3 : 0;
        const auto to = std::min (m + 3, frames - 1);
        double h = 0.0;
        for (auto f = from; f <= to; ++f)
            h = std::max (h, onsets[f]);
        held[m] = h;
    }
    return held;
}

// The peak-held envelope summed on the beats phase, phase + period, ...
double sumOnBeats (const std::vector<double>& held, double period, double phase)
{
    double sum = 0.0;
    const double end = (double) held.size();
    for (int beat = 0;; ++beat)
    {
        const double t = phase + beat * period;
        if (! (t < end))
            break;
        if (t >= 0.0)
            sum += held[(std::size_t) t];
    }
    return sum;
}

// Tempo within +-2 % and phase in half frames, against the peak-held envelope.
Phase refineGrid (const std::vector<double>& held, double periodFrames)
{
    Phase best;
    double bestSum = -1.0;
    for (int a = -100; a <= 100; ++a)
    {
        const double p = periodFrames * (1.0 + 0.0002 * a);
        if (! (p > 0.0))
            continue;
        for (int half = 0; 0.5 * half < p; ++half)
        {
            const double phase = 0.5 * half;
            const double sum = sumOnBeats (held, p, phase);
            if (sum > bestSum)
            {
                bestSum = sum;
                best = { p, phase };
            }
        }
    }
    return best;
}

double positiveRemainder (double x, double m)
{
    return std::fmod (std::fmod (x, m) + m, m);
}

// The strong onsets of an envelope: its peaks (the highest value within 40 ms)
// of at least 0.3 of the 95th-percentile peak, with their values.
struct Peak
{
    double frame = 0.0;
    double value = 0.0;
};

std::vector<Peak> strongPeaks (const std::vector<double>& onsets)
{
    const auto frames = onsets.size();
    constexpr std::size_t reach = 10; // frames of 4 ms
    std::vector<Peak> peaks;
    for (std::size_t m = 0; m < frames; ++m)
    {
        if (! (onsets[m] > 0.0))
            continue;
        bool peak = true;
        for (auto f = m >= reach ? m - reach : 0; f <= std::min (m + reach, frames - 1) && peak; ++f)
            peak = f < m ? onsets[f] < onsets[m] : ! (onsets[f] > onsets[m]);
        if (peak)
            peaks.push_back ({ (double) m, onsets[m] });
    }
    if (peaks.empty())
        return peaks;
    std::vector<double> values;
    for (const auto& p : peaks)
        values.push_back (p.value);
    std::sort (values.begin(), values.end());
    const double strong = 0.3 * values[(std::size_t) std::floor (0.95 * (double) (values.size() - 1))];
    peaks.erase (std::remove_if (peaks.begin(), peaks.end(), [strong] (const Peak& p) { return p.value < strong; }), peaks.end());
    return peaks;
}

// The weighted share of the peaks within a sixth of a step of the grid phase +
// k * step (frames).
double shareOnGrid (const std::vector<Peak>& peaks, double step, double phase, double part = 6.0)
{
    // A sixth of a step, and at least 20 ms (five frames): an onset's peak can
    // come a few frames after the hit, which matters on fast sixteenths.
    const double tolerance = std::max (step / part, 5.0);
    double near = 0.0, total = 0.0;
    for (const auto& p : peaks)
    {
        const double r = positiveRemainder (p.frame - phase, step);
        total += p.value;
        if (std::min (r, step - r) <= tolerance)
            near += p.value;
    }
    return total > 0.0 ? near / total : 0.0;
}

// The same at the grid's best phase, in half frames.
double bestShareOnGrid (const std::vector<Peak>& peaks, double step, double part = 6.0)
{
    double best = 0.0;
    for (double phase = 0.0; phase < step; phase += 0.5)
        best = std::max (best, shareOnGrid (peaks, step, phase, part));
    return best;
}

// The same at its best phase found from the peaks' places within the step: the
// window of the tolerance's width that holds the most weight. Returns the share
// and the phase at the window's centre.
std::pair<double, double> bestWindowOnGrid (const std::vector<Peak>& peaks, double step, double part)
{
    const double tolerance = std::max (step / part, 5.0);
    std::vector<std::pair<double, double>> places; // (place within the step, weight)
    double total = 0.0;
    for (const auto& p : peaks)
    {
        places.push_back ({ positiveRemainder (p.frame, step), p.value });
        total += p.value;
    }
    if (! (total > 0.0))
        return { 0.0, 0.0 };
    std::sort (places.begin(), places.end());
    const auto n = places.size();
    for (std::size_t i = 0; i < n; ++i)
        places.push_back ({ places[i].first + step, places[i].second }); // once round the circle
    double best = 0.0, phase = 0.0, sum = 0.0;
    std::size_t end = 0;
    for (std::size_t start = 0; start < n; ++start)
    {
        if (end < start)
        {
            end = start;
            sum = 0.0;
        }
        while (end < start + n && places[end].first <= places[start].first + 2.0 * tolerance)
            sum += places[end++].second;
        if (sum > best)
        {
            best = sum;
            phase = places[start].first + tolerance;
        }
        sum -= places[start].second;
    }
    return { std::min (1.0, best / total), positiveRemainder (phase, step) };
}

// How the strong onsets sit on a beat period (frames), each at its own best
// phase: the share on the beats, and the share on the beats' subdivision,
// straight (sixteenths) or triplet, whichever holds more.
struct HitsFit
{
    double onBeats = 0.0;
    double subdivision = 0.0;
    double repeats = 1.0; // how alike the pulse is one bar of these beats apart
    double standsOut = 0.0; // onBeats less the share on the beats' likeliest other sixteenth or triplet
    double score() const { return onBeats * subdivision * repeats; }
};

// The correlation (0 to 1) of the peak-held pulse with itself a lag (frames,
// fractional) later: a beat's pattern repeats from bar to bar, and a tempo 2:3
// or 3:4 off it makes bars of a length the pattern does not repeat at.
double repeatsAt (const std::vector<double>& held, double lag)
{
    const auto whole = (std::size_t) lag;
    const double part = lag - (double) whole;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i + whole + 1 < held.size(); ++i)
    {
        const double x = held[i], y = (1.0 - part) * held[i + whole] + part * held[i + whole + 1];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    return sxx > 0.0 && syy > 0.0 ? std::max (0.0, sxy / std::sqrt (sxx * syy)) : 0.0;
}

HitsFit hitsFit (const std::vector<Peak>& peaks, double period, const std::vector<double>& held, int beatsPerBar)
{
    // On the beats a twelfth of a beat: a sixth would let a beat 2:3 off the
    // played one catch hits a sixteenth from its lines.
    HitsFit fit;
    const auto [onBeats, phase] = bestWindowOnGrid (peaks, period, 12.0);
    fit.onBeats = onBeats;
    double other = 0.0;
    for (double shift : { 0.25, 0.5, 0.75, 1.0 / 3.0, 2.0 / 3.0 })
        other = std::max (other, shareOnGrid (peaks, period, phase + shift * period, 12.0));
    fit.standsOut = fit.onBeats - other;
    fit.subdivision = std::max (bestWindowOnGrid (peaks, period / 4.0, 6.0).first, bestWindowOnGrid (peaks, period / 3.0, 6.0).first);
    fit.repeats = repeatsAt (held, period * std::max (1, beatsPerBar));
    return fit;
}

// The beats followed about one lag apart, their fitted period and the grid
// refined on the peak-held pulse; or why there is none.
struct Followed
{
    std::vector<std::int64_t> chain;
    Phase grid;
    std::string reason;
};

Followed followGrid (const std::vector<double>& onsets, double sigma, double lag, const std::vector<double>& held, std::uint64_t hop)
{
    Followed out;
    out.chain = followBeats (onsets, sigma, lag);
    if (out.chain.size() < 8)
    {
        out.reason = "Fewer than eight beats could be followed.";
        return out;
    }
    const auto fit = fitPeriod (out.chain, lag, hop);
    if (! (fit.period > 0.0) || fit.inliers < 8)
    {
        out.reason = "The beat does not keep a steady tempo.";
        return out;
    }
    out.grid = refineGrid (held, fit.period / (double) hop);
    return out;
}
} // namespace

std::vector<double> shortTimeLevelDb (const std::vector<float>& samples, std::size_t hop, std::size_t window)
{
    const auto n = samples.size();
    if (n == 0 || hop == 0)
        return {};
    if (window % hop == 0)
    {
        EnergyMarks energy (n, hop);
        for (float x : samples)
            energy.add ((double) x * (double) x);
        return energy.levels (window);
    }

    std::vector<double> energy (n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + (double) samples[i] * (double) samples[i];
    std::vector<double> levels;
    levels.reserve ((n + hop - 1) / hop);
    for (std::size_t i = 0; i < n; i += hop)
    {
        const auto e = std::min (i + window, n);
        levels.push_back (10.0 * std::log10 (std::max (1e-10, (energy[e] - energy[i]) / (double) (e - i))));
    }
    return levels;
}

OnsetEnvelope onsetEnvelope (const std::vector<float>& samples, double sampleRate)
{
    OnsetEnvelope env;
    env.hop = (std::uint64_t) std::max<long long> (1, roundHalfAway (0.004 * sampleRate));
    const auto frames = (samples.size() + env.hop - 1) / env.hop;
    env.onsets.assign (frames, 0.0);
    env.lowOnsets.assign (frames, 0.0);
    env.strength.assign (frames, 0.0);
    env.kickStrength.assign (frames, 0.0);
    env.highStrength.assign (frames, 0.0);
    if (samples.empty())
        return env;

    // The bands are filtered and their energies summed in one pass; only the
    // frame marks are kept. The kick band is the low band through a further
    // 100 Hz pole, which leaves a snare's body well below a kick.
    const double kLow = 1.0 - std::exp (-2.0 * pi * 200.0 / sampleRate);
    const double kHigh = 1.0 - std::exp (-2.0 * pi * 2000.0 / sampleRate);
    const double kKick = 1.0 - std::exp (-2.0 * pi * 100.0 / sampleRate);
    const auto hop = (std::size_t) env.hop;
    EnergyMarks low (samples.size(), hop), mid (samples.size(), hop), kick (samples.size(), hop), high (samples.size(), hop);
    double yLow = 0.0, yHigh = 0.0, yKick = 0.0;
    for (float x : samples)
    {
        yLow += kLow * ((double) x - yLow);
        yHigh += kHigh * ((double) x - yHigh);
        yKick += kKick * (yLow - yKick);
        const float l = (float) yLow;
        const float m = (float) yHigh - l;
        low.add ((double) l * (double) l);
        mid.add ((double) m * (double) m);
        kick.add (yKick * yKick);
        const double h = (double) x - (double) (float) yHigh;
        high.add (h * h);
    }

    // Rises of the low band go into both envelopes, then those of the mid band.
    const auto lowLevels = low.levels (2 * hop);
    addRises (lowLevels, env.lowOnsets);
    addRises (lowLevels, env.onsets);
    const auto midLevels = mid.levels (2 * hop);
    addRises (midLevels, env.onsets);
    addAmplitudeRises (kick.levels (2 * hop), env.kickStrength);
    addAmplitudeRises (lowLevels, env.strength);
    addAmplitudeRises (midLevels, env.strength);
    addAmplitudeRises (high.levels (2 * hop), env.highStrength);
    return env;
}

Track track (const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm)
{
    if (! (sampleRate > 0.0) || (double) samples.size() < 6.0 * sampleRate)
        return track (OnsetEnvelope {}, samples.size(), sampleRate, beatsPerBar, hintBpm);
    return track (onsetEnvelope (samples, sampleRate), samples.size(), sampleRate, beatsPerBar, hintBpm);
}

Track track (const OnsetEnvelope& env, std::size_t sampleCount, double sampleRate, int beatsPerBar, double hintBpm)
{
    Track t;
    t.beatsPerBar = std::max (1, beatsPerBar);
    const auto n = sampleCount;
    if (! (sampleRate > 0.0) || (double) n < 6.0 * sampleRate)
        return failed (std::move (t), "There is too little beat to find a tempo in.");

    const auto& onsets = env.onsets;
    // The grid follows the loud hits: an envelope built by hand without the
    // strengths falls back on the level rises.
    const auto& pulse = env.strength.size() == onsets.size() ? env.strength : onsets;
    const auto frames = onsets.size();
    const double hop = (double) env.hop;
    const double framesPerMinute = sampleRate / hop * 60.0;

    const double lag = estimateTempo (onsets, framesPerMinute, hintBpm).lag;
    if (! (lag > 0.0))
        return failed (std::move (t), "The beat has no pulse to follow.");
    double mean = 0.0, spread = 0.0;
    for (double o : onsets)
        mean += o;
    mean /= (double) frames;
    for (double o : onsets)
        spread += (o - mean) * (o - mean);
    const double sigma = std::sqrt (spread / (double) frames);
    if (! (sigma > 0.0))
        return failed (std::move (t), "The beat has no pulse to follow.");

    const auto held = peakHeld (pulse);
    const auto peaks = strongPeaks (pulse);
    auto followed = followGrid (onsets, sigma, lag, held, env.hop);
    if (! followed.reason.empty())
        return failed (std::move (t), followed.reason.c_str());

    // A tempo 3:4, 2:3 or 4:5 off the beat's own can repeat as well as it does
    // (sixteenth hats repeat at every such lag), and a triplet feel puts the
    // hits of a shuffle or a 12/8 on the sixteenths of 4:3 of its tempo. What
    // tells the beat is where the hits fall: on its beats and on its
    // subdivision, straight or triplet, whichever the feel is, in bars the
    // pattern repeats at. A project tempo whose grid the beats fit is kept;
    // otherwise a relative that fits clearly better is followed.
    const double slowest = std::ceil (framesPerMinute / 60.0), fastest = std::max (2.0, std::floor (framesPerMinute / 200.0));
    const double here = followed.grid.period;
    const auto heldHere = hitsFit (peaks, here, held, t.beatsPerBar);
    const double hinted = hintBpm > 0.0 ? framesPerMinute / hintBpm : 0.0;
    auto fitsTheHint = [&] (double period, const HitsFit& fit)
    { return hinted > 0.0 && std::abs (std::log2 (period / hinted)) < 0.06 && fit.subdivision >= 0.8 && fit.onBeats >= 0.5 && fit.repeats >= 0.5; };
    const bool onTheHint = fitsTheHint (here, heldHere);
    if (! onTheHint)
    {
        const double preferred = framesPerMinute / (hintBpm > 0.0 ? hintBpm : 120.0);
        struct Candidate
        {
            double period, score, distance;
        };
        std::vector<Candidate> better;
        for (double ratio : { 3.0 / 4.0, 4.0 / 3.0, 2.0 / 3.0, 3.0 / 2.0, 4.0 / 5.0, 5.0 / 4.0 })
        {
            if (here * ratio < fastest || here * ratio > slowest)
                continue; // outside 60 to 200 BPM, the tempi the tracker looks for
            // The grid found may itself be a little off the played tempo's
            // relative: the relative is taken where it fits best within 3 %.
            double candidate = here * ratio;
            auto fit = hitsFit (peaks, candidate, held, t.beatsPerBar);
            for (int step = -6; step <= 6; ++step)
                if (const double nearby = here * ratio * (1.0 + 0.005 * step); step != 0)
                    if (const auto other = hitsFit (peaks, nearby, held, t.beatsPerBar); other.score() > fit.score())
                    {
                        candidate = nearby;
                        fit = other;
                    }
            // Its beats must stand out from its other sixteenths: beats three
            // even hats apart catch more of them than beats four apart, and
            // that says nothing.
            if (fit.standsOut > 0.05 && fit.score() > heldHere.score() + 0.08)
                better.push_back ({ candidate, fit.score(), std::abs (std::log2 (candidate / preferred)) });
        }
        double top = 0.0;
        for (const auto& c : better)
            top = std::max (top, c.score);
        // Of two octaves of one tempo that fit alike, the slower (a listener
        // counts a song at 84 rather than 168, a 12/8 in dotted quarters) unless
        // the faster lies clearly nearer the preferred tempo.
        double bestPeriod = 0.0, bestDistance = 0.0;
        for (const auto& c : better)
            if (c.score > top - 0.03)
                if (bestPeriod == 0.0 || (c.period > bestPeriod ? c.distance < bestDistance + 0.25 : c.distance < bestDistance - 0.25))
                {
                    bestPeriod = c.period;
                    bestDistance = c.distance;
                }
        if (bestPeriod > 0.0)
            if (auto other = followGrid (onsets, sigma, bestPeriod, held, env.hop); other.reason.empty())
                followed = std::move (other);
    }

    const auto& chain = followed.chain;
    const auto& grid = followed.grid;
    // The loud hits alone can favour the wrong sixteenth of the beat: a funk
    // kick on the "a" of 1 and of 2 outweighs the backbeat snare on a kit with a
    // heavy kick. The hits above the mid band (snares, claps, the hats' accents
    // on the beat) weigh in for the confidence below.
    const bool withHighBand = env.highStrength.size() == pulse.size();
    const auto heldHigh = withHighBand ? peakHeld (env.highStrength) : std::vector<double> {};
    const auto quarterPhase = [&grid] (int i) { return positiveRemainder (grid.phase + i * grid.period / 4.0, grid.period); };
    const auto together = [&] (double at) { return sumOnBeats (held, grid.period, at) + sumOnBeats (heldHigh, grid.period, at); };
    const double beatSamples = grid.period * hop;
    const double phase = grid.phase * hop;

    t.beatSamples = beatSamples;
    // Three ways the grid can be unsure, and the weakest one counts: the followed
    // beats stray from its tempo (whichever sixteenth they followed); the strong
    // onsets fall off its sixteenths (a tempo the beat is not played at, whatever
    // the hint said); or another sixteenth of the beat pulses nearly as strongly
    // as the beats do, so the phase is a guess.
    std::vector<Peak> chainBeats;
    for (auto f : chain)
        chainBeats.push_back ({ (double) f, 1.0 });
    const double steady = bestShareOnGrid (chainBeats, grid.period);
    const double sixteenths = shareOnGrid (peaks, grid.period / 4.0, grid.phase);
    const double onBeats = sumOnBeats (held, grid.period, grid.phase);
    double rival = 0.0;
    for (int i = 1; i < 4; ++i)
        rival = std::max (rival, sumOnBeats (held, grid.period, grid.phase + i * grid.period / 4.0));
    double clear = onBeats > 0.0 ? std::clamp ((1.0 - rival / onBeats) / 0.2, 0.0, 1.0) : 0.0;
    // A sixteenth either side whose loud hits and hits above the mid band
    // together carry as much is as likely a beat: unsure (the funk above).
    if (withHighBand)
        if (const double both = together (grid.phase); both > 0.0)
            for (int i : { 1, 3 })
                clear = std::min (clear, std::clamp ((1.0 - together (quarterPhase (i)) / both) / 0.2, 0.0, 1.0));
    // Away from a project tempo the beats fit, a tempo 2:3 or 3:4 off whose beats
    // carry the hits as well is as likely as this one (a shuffle at 80 and a
    // straight 120 share every hit): unsure.
    double relative = 1.0;
    const auto fitNow = hitsFit (peaks, grid.period, held, t.beatsPerBar);
    if (! fitsTheHint (grid.period, fitNow))
    {
        double rivalTempo = 0.0;
        for (double ratio : { 3.0 / 4.0, 4.0 / 3.0, 2.0 / 3.0, 3.0 / 2.0, 4.0 / 5.0, 5.0 / 4.0 })
            if (const double candidate = grid.period * ratio; candidate >= fastest && candidate <= slowest)
                rivalTempo = std::max (rivalTempo, hitsFit (peaks, candidate, held, t.beatsPerBar).score());
        relative = std::clamp ((fitNow.score() - rivalTempo) / 0.1, 0.0, 1.0);
    }
    t.confidence = std::min ({ steady, sixteenths, clear, relative });
    t.bpm = 60.0 * sampleRate / beatSamples;
    t.barSamples = t.beatsPerBar * beatSamples;
    const double first = std::fmod (phase, beatSamples);
    for (std::int64_t b = 0;; ++b)
    {
        const double at = first + (double) b * beatSamples;
        if (! (at < (double) n))
            break;
        t.beats.push_back (at);
    }

    // The downbeat is the bar position whose beats carry the loudest kick-band
    // hits, the music's first beat unless a later one leads by more than 20 %:
    // kicks on 1 and 3 played by hand differ by more than 5 % from bar to bar,
    // and a bass note under one of them weighs in too.
    const auto pre = roundHalfAway (0.03 * sampleRate);
    const auto post = roundHalfAway (0.05 * sampleRate);
    const auto& lowPulse = env.kickStrength.size() == env.lowOnsets.size() ? env.kickStrength : env.lowOnsets;
    const auto low = (long long) lowPulse.size();
    const auto hopFrames = (long long) env.hop;
    std::vector<double> sums ((std::size_t) t.beatsPerBar, 0.0), counts ((std::size_t) t.beatsPerBar, 0.0);
    std::vector<double> backbeat ((std::size_t) t.beatsPerBar, 0.0);
    const bool withHigh = env.highStrength.size() == lowPulse.size();
    const auto lastBeat = (long long) std::floor (((double) n - phase) / beatSamples);
    // Only the beats from the first strong onset to the last one count: a beat
    // before the music begins or after it stops would count as a silent hit for
    // its bar position. Positions count from the first of them, so the music's
    // first beat is bar 1 unless another beat of the bar hits clearly harder.
    // The first sound is the first frame where either band rises by a tenth of
    // its loudest: a kick entering softer than the loudest hits is no strong
    // peak, and counting from the next one put bar 1 a beat or two late.
    double firstSound = peaks.empty() ? 0.0 : peaks.front().frame;
    for (std::size_t f = 0; f < (std::size_t) firstSound && f < pulse.size(); ++f)
        if (pulse[f] >= 0.1 || (f < lowPulse.size() && lowPulse[f] >= 0.1))
        {
            firstSound = (double) f;
            break;
        }
    const double from = peaks.empty() ? 0.0 : firstSound * hop - (double) pre;
    const double to = peaks.empty() ? (double) n : peaks.back().frame * hop + (double) post;
    long long firstCounted = -1;
    for (long long m = 0; m <= lastBeat; ++m)
    {
        const auto p = roundHalfAway ((double) m * beatSamples + phase);
        if ((double) p < from || (double) p > to)
            continue;
        if (firstCounted < 0)
            firstCounted = m;
        double strongest = 0.0, high = 0.0;
        for (auto f = std::max (0LL, p - pre) / hopFrames; f <= (p + post) / hopFrames && f < low; ++f)
        {
            strongest = std::max (strongest, lowPulse[(std::size_t) f]);
            if (withHigh)
                high = std::max (high, env.highStrength[(std::size_t) f]);
        }
        const auto position = (std::size_t) ((m - firstCounted) % t.beatsPerBar);
        sums[position] += strongest;
        backbeat[position] += high;
        counts[position] += 1.0;
    }
    // In 4/4 a snare or clap on two beats a half bar apart, clearly above the
    // other two above the mid band and no stronger in the kick band, is the
    // backbeat, and bar 1 is never on it: music that enters with a pickup on
    // beat 4 counts from the beat after.
    std::vector<bool> mayStart ((std::size_t) t.beatsPerBar, true);
    if (t.beatsPerBar == 4)
    {
        std::vector<double> mid (4), kick (4);
        for (std::size_t i = 0; i < 4; ++i)
        {
            mid[i] = counts[i] > 0.0 ? backbeat[i] / counts[i] : 0.0;
            kick[i] = counts[i] > 0.0 ? sums[i] / counts[i] : 0.0;
        }
        for (std::size_t on = 0; on < 2; ++on)
            if (std::min (mid[on], mid[on + 2]) > 1.5 * std::max (mid[1 - on], mid[3 - on])
                && std::max (kick[on], kick[on + 2]) <= 1.2 * std::min (kick[1 - on], kick[3 - on]))
                mayStart[on] = mayStart[on + 2] = false;
    }
    int chosen = -1;
    double bestMean = -1.0;
    for (int position = 0; position < t.beatsPerBar; ++position)
    {
        const auto i = (std::size_t) position;
        if (! mayStart[i])
            continue;
        if (chosen < 0)
            chosen = position;
        const double positionMean = counts[i] > 0.0 ? sums[i] / counts[i] : 0.0;
        if (positionMean > 1.2 * bestMean)
        {
            chosen = position;
            bestMean = positionMean;
        }
    }
    // How sure bar 1 is: by how much the chosen position's kicks lead the best
    // other position's. A later position chosen led by a fifth at least; the
    // music's first beat chosen with another beat of the bar as loud is a
    // pattern that reads as well turned (four on the floor, kicks alike on 1
    // and 3), and its first sound alone says little, since music can enter on
    // a pickup; only a buffer cut on its first hit (a loop, a capture from the
    // bar line) starts where a bar does.
    double rivalMean = 0.0;
    for (int position = 0; position < t.beatsPerBar; ++position)
        if (const auto i = (std::size_t) position; position != chosen && mayStart[i] && counts[i] > 0.0)
            rivalMean = std::max (rivalMean, sums[i] / counts[i]);
    const auto chosenIndex = (std::size_t) chosen;
    const double chosenMean = counts[chosenIndex] > 0.0 ? sums[chosenIndex] / counts[chosenIndex] : 0.0;
    const double lead = rivalMean > 0.0 ? chosenMean / rivalMean : (chosenMean > 0.0 ? 2.0 : 1.0);
    double barSure = std::clamp (0.5 + (lead - 1.2) / 0.4, 0.0, 1.0);
    const bool cutOnFirstHit = ! peaks.empty() && firstSound * hop <= (double) post;
    if (lead < 1.2)
        barSure = chosen == 0 && cutOnFirstHit ? 0.6 : std::clamp (0.4 - (1.0 - lead), 0.0, 0.4);
    t.downbeatConfidence = barSure;
    t.downbeatSample = positiveRemainder ((double) (chosen + std::max (0LL, firstCounted)) * beatSamples + phase, t.barSamples);
    t.found = true;
    return t;
}
} // namespace vesk::brain::beat
