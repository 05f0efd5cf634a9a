#include "brain/moves/BeatBarOne.h"

#include "brain/analysis/AnalysisFeatures.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace vesk::brain::beat
{
namespace
{
constexpr double harmonyFloor = 0.15; // the change into bar 1, 1 - cosine of the beats' pitch classes
constexpr double harmonyClear = 2.5;  // how many times the best other position's it must be to be sure
constexpr double chordShare = 0.45;   // of a beat's pitch classes in its three strongest, for a chord

using PitchClasses = std::array<double, 12>;

// Where the chords sit in each grid beat: the pitch classes of the spectral
// peaks from 80 Hz to 3.5 kHz over the beat's frames, past its first 50 ms so
// a hit's attack weighs little. Sums to 1, or all 0.
class BeatChroma
{
public:
    BeatChroma (const std::vector<float>& samples, double sampleRate)
        : x (samples), sr (sampleRate), fft (size), window (analysis::periodicHann (size)), buffer ((std::size_t) size), mag ((std::size_t) size / 2 + 1)
    {
    }

    PitchClasses of (double begin, double length)
    {
        PitchClasses acc {};
        const auto lo = std::max<juce::int64> (2, (juce::int64) std::ceil (80.0 * size / sr));
        const auto hi = std::min<juce::int64> (size / 2 - 1, (juce::int64) std::floor (3500.0 * size / sr));
        double from = begin + 0.05 * sr, last = begin + length - 0.75 * size;
        if (last < from)
            from = last = begin + 0.5 * (length - size);
        for (double at = from; at <= last; at += 0.5 * size)
        {
            const auto start = (long long) std::llround (at);
            for (int i = 0; i < size; ++i)
            {
                const auto j = start + i;
                const float v = j >= 0 && j < (long long) x.size() ? x[(std::size_t) j] : 0.0f;
                buffer[(std::size_t) i] = { v * window[(std::size_t) i], 0.0f };
            }
            fft.transform (buffer);
            for (int k = 0; k <= size / 2; ++k)
                mag[(std::size_t) k] = std::abs (buffer[(std::size_t) k]);
            analysis::addChromaPeaks (mag.data(), 0, lo, hi, sr, size, acc);
        }
        double sum = 0.0;
        for (double v : acc)
            sum += v;
        if (sum > 0.0)
            for (double& v : acc)
                v /= sum;
        return acc;
    }

private:
    static constexpr int size = 4096;
    const std::vector<float>& x;
    double sr;
    analysis::Fft fft;
    std::vector<float> window;
    std::vector<std::complex<float>> buffer;
    std::vector<float> mag;
};

// A chord or a held note puts most of a beat's pitch classes in three; drums
// spread their peaks over all twelve.
bool sounded (const PitchClasses& c)
{
    auto sorted = c;
    std::sort (sorted.begin(), sorted.end(), std::greater<>());
    return sorted[0] + sorted[1] + sorted[2] >= chordShare;
}

// 0 for the same pitch classes, 1 for none shared.
double changeBetween (const PitchClasses& a, const PitchClasses& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < 12; ++i)
    {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? 1.0 - ab / std::sqrt (aa * bb) : 0.0;
}
// The bar position the chords change into clearly more than into any other
// (the mean change into each position, from at least three changes each),
// with how sure that is; position -1 where the chords leave it unsaid.
struct HarmonyBarOne
{
    int position = -1;
    double sure = 0.0;
};

HarmonyBarOne harmonyBarOne (const std::vector<double>& changeSums, const std::vector<double>& changeCounts)
{
    const auto positions = (int) changeSums.size();
    if (positions < 2 || ! std::all_of (changeCounts.begin(), changeCounts.end(), [] (double c) { return c >= 3.0; }))
        return {};
    int best = -1;
    double bestMean = 0.0, rivalMean = 0.0;
    for (int position = 0; position < positions; ++position)
    {
        const auto i = (std::size_t) position;
        const double mean = changeSums[i] / changeCounts[i];
        if (mean > bestMean)
        {
            rivalMean = std::max (rivalMean, bestMean);
            bestMean = mean;
            best = position;
        }
        else
            rivalMean = std::max (rivalMean, mean);
    }
    if (best < 0 || bestMean < harmonyFloor)
        return {};
    const double lead = bestMean / std::max (rivalMean, 0.01);
    const double sure = std::clamp (0.5 + (lead - harmonyClear) / harmonyClear, 0.0, 1.0);
    if (sure < 0.5)
        return {};
    return { best, sure };
}

// Whether a beat of sampleCount samples is a loop played from its first
// sample and repeated whole: two or more whole repeats of one, two or four
// bars (to 50 ms) whose loud hits repeat at that length.
bool loopedWhole (const std::vector<double>& loud, std::uint64_t hop, double barSamples, std::size_t sampleCount, double sampleRate)
{
    if (loud.empty() || ! (barSamples > 0.0))
        return false;
    const auto held = peakHeld (loud);
    for (int bars : { 1, 2, 4 })
    {
        // The tracked bar can be a few frames off the loop's: the loop's length
        // is where the hits repeat best within 1 % of it.
        const double tracked = bars * barSamples / (double) hop;
        double length = tracked, best = -1.0;
        for (double lag = 0.99 * tracked; lag <= 1.01 * tracked; lag += 0.25)
            if (const double r = repeatsAt (held, lag); r > best)
            {
                best = r;
                length = lag;
            }
        const double samples = length * (double) hop;
        const double repeats = std::round ((double) sampleCount / samples);
        if (repeats >= 2.0 && std::abs ((double) sampleCount - repeats * samples) <= 0.05 * sampleRate && best >= 0.9)
            return true;
    }
    return false;
}
} // namespace

BarOne findBarOne (const OnsetEnvelope& env, const std::vector<Peak>& peaks, double beatSamples, double phase,
                   const std::vector<float>& samples, double sampleRate, int beatsPerBar)
{
    const auto sampleCount = samples.size();
    const auto& pulse = loudHits (env);
    const double hop = (double) env.hop;
    const double barSamples = beatsPerBar * beatSamples;
    // The downbeat is the bar position whose beats carry the loudest kick-band
    // hits, the music's first beat unless a later one leads by more than 20 %:
    // kicks on 1 and 3 played by hand differ by more than 5 % from bar to bar,
    // and a bass note under one of them weighs in too.
    const auto pre = roundHalfAway (0.03 * sampleRate);
    const auto post = roundHalfAway (0.05 * sampleRate);
    const auto& lowPulse = kickHits (env);
    const auto low = (long long) lowPulse.size();
    const auto hopFrames = (long long) env.hop;
    std::vector<double> sums ((std::size_t) beatsPerBar, 0.0), counts ((std::size_t) beatsPerBar, 0.0);
    std::vector<double> backbeat ((std::size_t) beatsPerBar, 0.0);
    const bool withHigh = env.highStrength.size() == lowPulse.size();
    const auto lastBeat = (long long) std::floor (((double) sampleCount - phase) / beatSamples);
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
    const double to = peaks.empty() ? (double) sampleCount : peaks.back().frame * hop + (double) post;
    long long firstCounted = -1;
    // Chords change on bar lines far more than inside a bar: how much the
    // pitch classes change into each beat, by bar position, over the beats
    // where both it and the beat before sound a chord.
    BeatChroma chromaOf (samples, sampleRate);
    std::vector<double> changeSums ((std::size_t) beatsPerBar, 0.0), changeCounts ((std::size_t) beatsPerBar, 0.0);
    PitchClasses before {};
    long long beforeBeat = -2;
    for (long long m = 0; m <= lastBeat; ++m)
    {
        const auto p = roundHalfAway ((double) m * beatSamples + phase);
        if ((double) p < from || (double) p > to)
            continue;
        if (firstCounted < 0)
            firstCounted = m;
        if ((double) p + beatSamples <= (double) sampleCount)
        {
            const auto here = chromaOf.of ((double) p, beatSamples);
            if (beforeBeat == m - 1 && sounded (before) && sounded (here))
            {
                const auto at = (std::size_t) ((m - firstCounted) % beatsPerBar);
                changeSums[at] += changeBetween (before, here);
                changeCounts[at] += 1.0;
            }
            before = here;
            beforeBeat = m;
        }
        double strongest = 0.0, high = 0.0;
        for (auto f = std::max (0LL, p - pre) / hopFrames; f <= (p + post) / hopFrames && f < low; ++f)
        {
            strongest = std::max (strongest, lowPulse[(std::size_t) f]);
            if (withHigh)
                high = std::max (high, env.highStrength[(std::size_t) f]);
        }
        const auto position = (std::size_t) ((m - firstCounted) % beatsPerBar);
        sums[position] += strongest;
        backbeat[position] += high;
        counts[position] += 1.0;
    }
    // In 4/4 a snare or clap on two beats a half bar apart, clearly above the
    // other two above the mid band and no stronger in the kick band, is the
    // backbeat, and bar 1 is never on it: music that enters with a pickup on
    // beat 4 counts from the beat after.
    std::vector<bool> mayStart ((std::size_t) beatsPerBar, true);
    if (beatsPerBar == 4)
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
    for (int position = 0; position < beatsPerBar; ++position)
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
    // a pickup; only a loop cut on its first hit starts where a bar does.
    double rivalMean = 0.0;
    for (int position = 0; position < beatsPerBar; ++position)
        if (const auto i = (std::size_t) position; position != chosen && mayStart[i] && counts[i] > 0.0)
            rivalMean = std::max (rivalMean, sums[i] / counts[i]);
    const auto chosenIndex = (std::size_t) chosen;
    const double chosenMean = counts[chosenIndex] > 0.0 ? sums[chosenIndex] / counts[chosenIndex] : 0.0;
    const double lead = rivalMean > 0.0 ? chosenMean / rivalMean : (chosenMean > 0.0 ? 2.0 : 1.0);
    double barSure = std::clamp (0.5 + (lead - 1.2) / 0.4, 0.0, 1.0);
    // A buffer opening with sound may open anywhere in the bar (a capture
    // started on beat 3 reads as well from there); only a loop played from its
    // first sample and repeated whole is cut where its bar begins.
    const bool cutOnFirstHit = ! peaks.empty() && firstSound * hop <= (double) post
                               && loopedWhole (pulse, env.hop, barSamples, sampleCount, sampleRate);
    if (lead < 1.2)
        barSure = chosen == 0 && cutOnFirstHit ? 0.6 : std::clamp (0.4 - (1.0 - lead), 0.0, 0.4);
    // The harmony's bar 1: the position the chords change into clearly more
    // than into any other, over three bars at least, whatever the drums say
    // (a buffer opening mid-bar starts on no bar line, but its chords still
    // change on them). Chords changing as much mid-bar, or drums, leave it
    // unsaid; kicks clearly saying another beat leave bar 1 unsure.
    const auto harmony = harmonyBarOne (changeSums, changeCounts);
    if (harmony.position >= 0)
    {
        const auto harmonyAt = harmony.position;
        const double harmonySure = harmony.sure;
        if (! mayStart[(std::size_t) harmonyAt])
            barSure = std::min (barSure, 0.4);
        else if (harmonyAt == chosen)
            barSure = std::max (barSure, harmonySure);
        else if (harmonySure > barSure)
        {
            // Kicks saying another beat take from the harmony's sureness.
            chosen = harmonyAt;
            barSure = barSure < 0.5 ? harmonySure : std::clamp (0.4 + harmonySure - barSure, 0.0, 1.0);
        }
        else
            barSure = std::min (barSure, 0.4);
    }
    // In 4/4 a bar 1 whose beat and the beat half a bar on hit alike in both
    // bands and clearly harder above the mid band than the other two is on the
    // backbeat (a kick on 1 and a half-time snare on 3 are not alike), which
    // the exclusion above missed because the snare also weighs in the kick
    // band: never sure (a recorded loop read bar 1 on its snare at 1).
    if (beatsPerBar == 4 && counts[0] > 0.0 && counts[1] > 0.0 && counts[2] > 0.0 && counts[3] > 0.0)
    {
        const auto c = (std::size_t) chosen;
        const auto high = [&] (std::size_t i) { return backbeat[i % 4] / counts[i % 4]; };
        const auto lowBand = [&] (std::size_t i) { return sums[i % 4] / counts[i % 4]; };
        const double pair = std::min (high (c), high (c + 2)), other = std::max (high (c + 1), high (c + 3));
        if (pair > 1.2 * other && pair >= 0.75 * std::max (high (c), high (c + 2))
            && std::min (lowBand (c), lowBand (c + 2)) >= 0.5 * std::max (lowBand (c), lowBand (c + 2)))
            barSure = std::min (barSure, 0.4);
    }
    BarOne out;
    out.confidence = barSure;
    out.downbeatSample = positiveRemainder ((double) (chosen + std::max (0LL, firstCounted)) * beatSamples + phase, barSamples);
    return out;
}
} // namespace vesk::brain::beat
