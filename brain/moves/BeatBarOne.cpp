#include "brain/moves/BeatBarOne.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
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

BarOne findBarOne (const OnsetEnvelope& env, const std::vector<Peak>& peaks, double beatSamples, double phase,
                   std::size_t sampleCount, double sampleRate, int beatsPerBar)
{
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
