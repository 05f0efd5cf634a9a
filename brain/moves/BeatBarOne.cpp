#include "brain/moves/BeatBarOne.h"

#include "brain/analysis/AnalysisFeatures.h"
#include "brain/base/Rounding.h"
#include "brain/moves/Beat.h"
#include "dsp/Keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>

namespace vesk::brain::beat
{
namespace
{
// A reading kept but under the sure line: nothing clearly says its position.
constexpr double guess = sureConfidence - 0.1;
// A later position needs a fifth more kick than the first to start the bar:
// kicks on 1 and 3 played by hand differ by more than 5 % from bar to bar,
// and a bass note under one of them weighs in too. Sure at a lead of 1.4.
constexpr double kickLeadNeeded = 1.2;
constexpr double kickLeadWidth = 0.4;
// A loop cut on its first hit, whose kicks lead no position: its first beat
// starts the bar, just sure.
constexpr double loopCutSure = 0.6;
// The backbeat: its hits above the mid band 1.5 times the other two beats',
// its kicks no more than a fifth above theirs.
constexpr double backbeatHighLead = 1.5;
constexpr double backbeatKickLead = 1.2;
// The drop, in 4/4: its hit above the mid band a fifth above every other
// beat's (kick and snare together; one-drops on four kits had 1.3 to 1.8),
// on the bar's only kick (every other beat's kick band under a quarter of
// it), or on a kick that leads a bass note under another beat (no more above
// the mid band there than on the two beats with neither) by a fifth to half
// again (1.3 over a bass on 1 on a drum machine).
constexpr double dropKickAlone = 0.25;
constexpr double dropHighLead = 1.2;
constexpr double dropLeadAtMost = 1.5;
constexpr double harmonyFloor = 0.15; // the change into bar 1, 1 - cosine of the beats' pitch classes
constexpr double harmonyClear = 2.5;  // how many times the best other position's it must be to be sure
constexpr double chordShare = 0.45;   // of a beat's pitch classes in its three strongest, for a chord
// The chords struck on a beat are read from its first half as well: a chord
// pushed an eighth ahead of the bar sounds in the second half of the beat
// before, and read over whole beats it moved the change, and bar 1, a beat
// early. Read over half beats alone, the chords under drums were too few.
constexpr double struckPart = 0.5;
// The half-bar repeat: the pair's hits above the mid band a fifth above the
// other two, alike within a quarter, and their kicks within half of each other.
constexpr double repeatHighLead = 1.2;
constexpr double repeatAlike = 0.75;
constexpr double repeatKickAlike = 0.5;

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
        return dsp::keys::SpanChroma<double> { acc, false, 0.0 }.normalised();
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

double meanOf (const std::vector<double>& sums, const std::vector<double>& counts, int position)
{
    const auto i = (std::size_t) position;
    return i < sums.size() && counts[i] > 0.0 ? sums[i] / counts[i] : 0.0;
}
} // namespace

ChromaOf beatChromaOf (const std::vector<float>& samples, double sampleRate)
{
    auto chroma = std::make_shared<BeatChroma> (samples, sampleRate);
    return [chroma] (double begin, double length) { return chroma->of (begin, length); };
}

double BarEvidence::kickAt (int position) const
{
    return meanOf (kick, beats, position);
}

double BarEvidence::highAt (int position) const
{
    return meanOf (high, beats, position);
}

BarEvidence barEvidence (const OnsetEnvelope& env, const std::vector<Peak>& peaks, const SampleGrid& grid, std::size_t sampleCount,
                         double sampleRate, const ChromaOf& chromaOf)
{
    BarEvidence e;
    e.grid = grid;
    e.grid.beatsPerBar = std::max (1, grid.beatsPerBar);
    const auto positions = (std::size_t) e.grid.beatsPerBar;
    e.kick.assign (positions, 0.0);
    e.high.assign (positions, 0.0);
    e.beats.assign (positions, 0.0);
    e.changeSums.assign (positions, 0.0);
    e.changeCounts.assign (positions, 0.0);
    e.struckChangeSums.assign (positions, 0.0);
    e.struckChangeCounts.assign (positions, 0.0);
    const double beatSamples = grid.beatSamples, phase = grid.phaseSamples;
    if (! (beatSamples > 0.0))
        return e;
    const auto& pulse = loudHits (env);
    const double hop = (double) env.hop;
    const auto pre = roundHalfAway (0.03 * sampleRate);
    const auto post = roundHalfAway (0.05 * sampleRate);
    const auto& lowPulse = kickHits (env);
    const auto low = (long long) lowPulse.size();
    const auto hopFrames = (long long) env.hop;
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
    PitchClasses before {}, beforeStruck {};
    long long beforeBeat = -2;
    for (long long m = 0; m <= lastBeat; ++m)
    {
        const auto p = roundHalfAway ((double) m * beatSamples + phase);
        if ((double) p < from || (double) p > to)
            continue;
        if (firstCounted < 0)
            firstCounted = m;
        const auto position = (std::size_t) ((m - firstCounted) % (long long) positions);
        if (chromaOf && (double) p + beatSamples <= (double) sampleCount)
        {
            const auto here = chromaOf ((double) p, beatSamples);
            const auto struck = chromaOf ((double) p, struckPart * beatSamples);
            if (beforeBeat == m - 1 && sounded (before) && sounded (here))
            {
                e.changeSums[position] += changeBetween (before, here);
                e.changeCounts[position] += 1.0;
            }
            if (beforeBeat == m - 1 && sounded (beforeStruck) && sounded (struck))
            {
                e.struckChangeSums[position] += changeBetween (beforeStruck, struck);
                e.struckChangeCounts[position] += 1.0;
            }
            before = here;
            beforeStruck = struck;
            beforeBeat = m;
        }
        double strongest = 0.0, high = 0.0;
        for (auto f = std::max (0LL, p - pre) / hopFrames; f <= (p + post) / hopFrames && f < low; ++f)
        {
            strongest = std::max (strongest, lowPulse[(std::size_t) f]);
            if (withHigh)
                high = std::max (high, env.highStrength[(std::size_t) f]);
        }
        e.kick[position] += strongest;
        e.high[position] += high;
        e.beats[position] += 1.0;
    }
    e.firstCounted = std::max (0LL, firstCounted);
    // A buffer opening with sound may open anywhere in the bar (a capture
    // started on beat 3 reads as well from there); only a loop played from its
    // first sample and repeated whole is cut where its bar begins.
    e.drumless = withoutDrums (env);
    e.cutOnFirstHit = ! peaks.empty() && firstSound * hop <= (double) post
                      && loopedWhole (pulse, env.hop, e.grid.beatsPerBar * beatSamples, sampleCount, sampleRate);
    return e;
}

std::vector<bool> offBackbeat (const BarEvidence& e)
{
    std::vector<bool> mayStart ((std::size_t) e.positions(), true);
    if (e.positions() != 4)
        return mayStart;
    // Music that enters with a pickup on beat 4 counts from the beat after.
    for (int on = 0; on < 2; ++on)
        if (std::min (e.highAt (on), e.highAt (on + 2)) > backbeatHighLead * std::max (e.highAt (1 - on), e.highAt (3 - on))
            && std::max (e.kickAt (on), e.kickAt (on + 2)) <= backbeatKickLead * std::min (e.kickAt (1 - on), e.kickAt (3 - on)))
            mayStart[(std::size_t) on] = mayStart[(std::size_t) on + 2] = false;
    return mayStart;
}

BarReading kickLead (const BarEvidence& e, const std::vector<bool>& mayStart)
{
    int chosen = -1;
    double bestMean = -1.0;
    for (int position = 0; position < e.positions(); ++position)
    {
        if (! mayStart[(std::size_t) position])
            continue;
        if (chosen < 0)
            chosen = position;
        if (const double mean = e.kickAt (position); mean > kickLeadNeeded * bestMean)
        {
            chosen = position;
            bestMean = mean;
        }
    }
    chosen = std::max (chosen, 0);
    // The music's first beat chosen with another beat of the bar as loud is a
    // pattern that reads as well turned (four on the floor, kicks alike on 1
    // and 3), and its first sound alone says little, since music can enter on
    // a pickup; only a loop cut on its first hit starts where a bar does.
    double rivalMean = 0.0;
    for (int position = 0; position < e.positions(); ++position)
        if (position != chosen && mayStart[(std::size_t) position] && e.beats[(std::size_t) position] > 0.0)
            rivalMean = std::max (rivalMean, e.kickAt (position));
    const double chosenMean = e.kickAt (chosen);
    const double lead = rivalMean > 0.0 ? chosenMean / rivalMean : (chosenMean > 0.0 ? 2.0 : 1.0);
    if (lead >= kickLeadNeeded)
        return { chosen, sureRamp (lead, kickLeadNeeded, kickLeadWidth) };
    if (chosen == 0 && e.cutOnFirstHit)
        return { chosen, loopCutSure };
    return { chosen, std::clamp (guess - (1.0 - lead), 0.0, guess) };
}

bool onTheDrop (const BarEvidence& e, int position)
{
    if (e.positions() != 4 || e.drumless)
        return false;
    const double drop = e.highAt (position), kick = e.kickAt (position);
    if (! (drop > 0.0) || ! (kick > 0.0))
        return false;
    bool alone = true;
    int next = -1;
    for (int other = 0; other < 4; ++other)
        if (other != position)
        {
            if (dropHighLead * e.highAt (other) > drop)
                return false;
            alone = alone && e.kickAt (other) < dropKickAlone * kick;
            if (next < 0 || e.kickAt (other) > e.kickAt (next))
                next = other;
        }
    if (alone)
        return true;
    // A kick leading by under half again over a bass note, the other two
    // beats without kicks: the bass no louder above the mid band than they
    // are (not a snare or another kick). A lead under a fifth is unsure as it is.
    if (kick < kickLeadNeeded * e.kickAt (next) || kick >= dropLeadAtMost * e.kickAt (next))
        return false;
    for (int other = 0; other < 4; ++other)
        if (other != position && other != next && (e.highAt (next) > e.highAt (other) || e.kickAt (other) >= dropKickAlone * kick))
            return false;
    return true;
}

namespace
{
// The other beat whose measure leads the rest of them by a fifth, or -1.
int leadingBeside (const BarEvidence& e, const std::vector<bool>& mayStart, int drop, double (BarEvidence::*measure) (int) const)
{
    int best = -1;
    double bestValue = 0.0, rival = 0.0;
    for (int position = 0; position < e.positions(); ++position)
    {
        if (position == drop || ! mayStart[(std::size_t) position])
            continue;
        if (const double value = (e.*measure) (position); value > bestValue)
        {
            rival = bestValue;
            bestValue = value;
            best = position;
        }
        else
            rival = std::max (rival, value);
    }
    return best >= 0 && bestValue > kickLeadNeeded * rival ? best : -1;
}
} // namespace

BarReading besideTheDrop (const BarEvidence& e, const std::vector<bool>& mayStart, BarReading kicks)
{
    if (! onTheDrop (e, kicks.position))
        return kicks;
    // Where the bass lands, else where a crash or a ride marks the one; with
    // neither the drop stays, unsure (a lone kick on 1 under a crash reads
    // the same as a drop on 3).
    int position = leadingBeside (e, mayStart, kicks.position, &BarEvidence::kickAt);
    if (position < 0)
        position = leadingBeside (e, mayStart, kicks.position, &BarEvidence::highAt);
    return { position < 0 ? kicks.position : position, std::min (kicks.sure, guess) };
}

namespace
{
BarReading harmonyOf (const std::vector<double>& changeSums, const std::vector<double>& changeCounts)
{
    const auto positions = (int) changeSums.size();
    if (positions < 2 || ! std::all_of (changeCounts.begin(), changeCounts.end(), [] (double c) { return c >= 3.0; }))
        return { -1, 0.0 };
    int best = -1;
    double bestMean = 0.0, rivalMean = 0.0;
    for (int position = 0; position < positions; ++position)
    {
        const double mean = meanOf (changeSums, changeCounts, position);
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
        return { -1, 0.0 };
    const double sure = sureRamp (bestMean / std::max (rivalMean, 0.01), harmonyClear, harmonyClear);
    if (sure < sureConfidence)
        return { -1, 0.0 };
    return { best, sure };
}
} // namespace

BarReading harmonyBarOne (const BarEvidence& e)
{
    const auto whole = harmonyOf (e.changeSums, e.changeCounts);
    if (whole.position < 0 || e.struckChangeSums.size() != e.changeSums.size())
        return whole;
    // The chords struck on the beats saying another position clearly: the
    // change read over whole beats is a chord pushed ahead of it (or played
    // late), and bar 1 is left to the drums.
    const auto struck = harmonyOf (e.struckChangeSums, e.struckChangeCounts);
    if (struck.position >= 0 && struck.position != whole.position)
        return { -1, 0.0 };
    return whole;
}

BarReading withHarmony (BarReading kicks, const BarReading& harmony, const std::vector<bool>& mayStart)
{
    // The harmony's bar 1 holds over three bars at least whatever the drums
    // say (a buffer opening mid-bar starts on no bar line, but its chords
    // still change on them).
    if (harmony.position < 0)
        return kicks;
    if (! mayStart[(std::size_t) harmony.position])
        return { kicks.position, std::min (kicks.sure, guess) };
    if (harmony.position == kicks.position)
        return { kicks.position, std::max (kicks.sure, harmony.sure) };
    if (harmony.sure > kicks.sure)
        // Kicks saying another beat surely take from the harmony's sureness.
        return { harmony.position, kicks.sure < sureConfidence ? harmony.sure : std::clamp (guess + harmony.sure - kicks.sure, 0.0, 1.0) };
    return { kicks.position, std::min (kicks.sure, guess) };
}

bool repeatsAtHalfBar (const BarEvidence& e, int position)
{
    if (e.positions() != 4 || ! std::all_of (e.beats.begin(), e.beats.end(), [] (double c) { return c > 0.0; }))
        return false;
    const auto high = [&] (int i) { return e.highAt (i % 4); };
    const auto kick = [&] (int i) { return e.kickAt (i % 4); };
    const int c = position;
    const double pair = std::min (high (c), high (c + 2)), other = std::max (high (c + 1), high (c + 3));
    return pair > repeatHighLead * other && pair >= repeatAlike * std::max (high (c), high (c + 2))
           && std::min (kick (c), kick (c + 2)) >= repeatKickAlike * std::max (kick (c), kick (c + 2));
}

BarOne findBarOne (const BarEvidence& e)
{
    const auto mayStart = offBackbeat (e);
    const auto kicks = kickLead (e, mayStart);
    auto reading = besideTheDrop (e, mayStart, kicks);
    // The chords changing into the drop are the drums' own sound changing
    // there: a drum kit alone reads as chords that change on its loudest hit.
    auto harmony = harmonyBarOne (e);
    if (harmony.position == kicks.position && onTheDrop (e, kicks.position))
        harmony = { -1, 0.0 };
    reading = withHarmony (reading, harmony, mayStart);
    // A recorded loop read bar 1 on its snare at 1: never sure where the
    // pattern reads as well from half a bar on.
    if (repeatsAtHalfBar (e, reading.position))
        reading.sure = std::min (reading.sure, guess);
    BarOne out;
    out.confidence = reading.sure;
    out.downbeatSample = positiveRemainder ((double) (reading.position + e.firstCounted) * e.grid.beatSamples + e.grid.phaseSamples,
                                            e.positions() * e.grid.beatSamples);
    return out;
}
} // namespace vesk::brain::beat
