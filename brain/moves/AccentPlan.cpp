// Accent plans (on the beat's strong positions, on line starts, or both), their
// gain spans, and what those spans do to a vocal's level.
#include "brain/moves/Accent.h"

#include "brain/base/Rounding.h"
#include "brain/mix/Judge.h"
#include "brain/moves/Balance.h"
#include "brain/moves/Beat.h"
#include "brain/moves/PhraseDetection.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vesk::brain::accent
{
namespace
{
double toTenth (double x)
{
    return roundToDecimals (x, 1);
}

// The sample bounds stay the syllable's own while the bars reach 15 ms further out on both sides.
// envelopeDb centres 30 ms fades on those edges, so the boost is full from the syllable's start to
// its end and the fades fall outside it.
Hit hitAt (const Syllable& syllable, const moves::Grid& grid, int position, double weight, double boostDb)
{
    const double margin = 0.015 * grid.sampleRate;
    Hit h;
    h.position = position;
    h.weight = weight;
    h.boostDb = boostDb;
    h.startSample = syllable.startSample;
    h.endSample = syllable.endSample;
    h.startBar = grid.barAt ((double) syllable.startSample - margin);
    h.endBar = grid.barAt ((double) syllable.endSample + margin);
    h.bar = grid.barAt ((double) syllable.startSample);
    return h;
}

void sortByStart (std::vector<Hit>& hits)
{
    std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.startSample < b.startSample; });
}

int distinctBars (const std::vector<Hit>& hits)
{
    std::set<double> bars;
    for (const auto& h : hits)
        bars.insert (std::floor (h.bar));
    return (int) bars.size();
}

Plan noted (Plan p, const char* message)
{
    p.message = message;
    p.messageIsNote = true;
    return p;
}
} // namespace

Plan plan (const std::vector<float>& vocal, const std::vector<float>& beat, const moves::Grid& grid, int positions, Where where,
           double amountDb)
{
    Plan p;
    const double sampleRate = grid.sampleRate;
    // Positions are eighth notes, two to a beat: 8 positions give 4 beats, and 96000-sample bars
    // at 48 kHz then give 4 * 60 * 48000 / 96000 = 120 BPM.
    const int beatsPerBar = std::max (1, positions / 2);
    if (grid.barSamples > 0.0)
        p.projectBpm = beatsPerBar * 60.0 * sampleRate / grid.barSamples;

    // The tracker and the accent map read one onset envelope of the beat.
    const auto envelope = beat::onsetEnvelope (beat, sampleRate);
    const auto tracked = beat::track (envelope, beat, sampleRate, beatsPerBar, p.projectBpm);
    // A grid the tracker itself doubts is not followed: accents on it would land
    // wherever its guess put them.
    const bool unsure = tracked.found && tracked.confidence < beat::sureConfidence;
    // Downbeats need bar 1 too: on a bar 1 the tracker only guesses they would
    // land on whichever beat the guess took.
    const bool uncounted = tracked.found && where == Where::Downbeats && tracked.downbeatConfidence < beat::sureConfidence;
    if (! tracked.found || unsure || uncounted)
    {
        // The empty beat passed here gives a map with nothing strong, so a refused plan still
        // carries one weight per position.
        p.map = beatAccents ({}, grid, positions, where);
        if (beat.empty())
            p.message = "There is no beat to follow.";
        else if (unsure)
            p.message = "The beat has no tempo to follow: The pulse is too unsure to place accents on; no beat stands out "
                        "clearly from the rest of the rhythm.";
        else if (uncounted)
            p.message = "The beat has no tempo to follow: Its bars cannot be counted, so there are no downbeats to accent; no beat "
                        "of the bar stands out clearly as the first.";
        else
            p.message = "The beat has no tempo to follow: " + tracked.reason;
        // A missing beat is an error; a beat that was there but cannot be followed is an ordinary
        // outcome.
        p.messageIsNote = ! beat.empty();
        return p;
    }

    p.beatBpm = tracked.bpm;
    if (p.projectBpm > 0.0)
    {
        // One percent either way passes as the same tempo: 121 against 120 BPM is not noted, 122
        // is.
        p.tempoDiffers = std::abs (p.beatBpm / p.projectBpm - 1.0) > 0.01;
        if (p.tempoDiffers)
            p.tempoNote = "The beat runs at " + judge::oneDecimal (p.beatBpm) + " BPM, the project at " + judge::oneDecimal (p.projectBpm)
                          + "; accents follow the beat.";
    }

    // From here on the accents follow the beat's own grid.
    const moves::Grid beatGrid { sampleRate, tracked.barSamples, tracked.downbeatSample };
    p.map = beatAccents (envelope, beat.size(), beatGrid, positions, where);
    if (! p.map.anyStrong)
        return noted (std::move (p), "The beat has no accents to follow: nothing in it hits harder on some beats than on "
                                     "others (a pad or a drone reads this way).");

    const auto found = syllables (vocal, sampleRate);
    p.syllableCount = (int) found.size();
    if (found.empty())
        return noted (std::move (p), "No syllables were found in the vocal.");

    // The loop below runs through this count inclusive, so the incomplete bar at the vocal's end
    // is searched too.
    const auto bars = (long long) std::floor ((double) vocal.size() / tracked.barSamples);
    const double slot = tracked.barSamples / p.map.positions;
    const double tolerance = slot / 2.0;
    // Keeps a syllable exactly halfway between two strong positions from taking two accents.
    std::vector<bool> taken (found.size(), false);
    for (long long i = 0; i <= bars; ++i)
    {
        bool placed = false;
        for (int j = 0; j < p.map.positions; ++j)
        {
            if (! p.map.strong[(std::size_t) j])
                continue;
            // Targets count from the beat's own downbeat, so with slots of 12000 samples and a
            // downbeat at 500, position 2 of the first bar is at 24500 and takes starts from 18500
            // to 30500.
            const double target = j * slot + (double) i * tracked.barSamples + tracked.downbeatSample;
            // Syllables are in start order: start at the first one that can be in reach.
            auto k = (std::size_t) (std::lower_bound (found.begin(), found.end(), target - tolerance,
                                                      [] (const Syllable& s, double at) { return (double) s.startSample < at; })
                                    - found.begin());
            std::optional<std::size_t> nearest;
            double nearestDistance = 0.0;
            for (; k < found.size() && (double) found[k].startSample <= target + tolerance; ++k)
            {
                const double distance = std::abs ((double) found[k].startSample - target);
                if (taken[k] || distance > tolerance)
                    continue;
                if (! nearest || distance < nearestDistance)
                {
                    nearest = k;
                    nearestDistance = distance;
                }
            }
            if (! nearest)
                continue;
            taken[*nearest] = true;
            const double weight = p.map.weights[(std::size_t) j];
            // The position comes from the beat's grid but the bars are on the project's, as Hit
            // expects. The boost follows the weight: 0.67 of 3 dB gives 2.0 dB.
            p.hits.push_back (hitAt (found[*nearest], grid, j, weight, toTenth (weight * amountDb)));
            placed = true;
        }
        // Counts bars of the beat's grid; lineStarts and combined count project bars instead.
        p.barsWithAccent += placed ? 1 : 0;
    }
    sortByStart (p.hits);
    if (p.hits.empty())
        return noted (std::move (p), "No syllable lands on a strong beat position, so there is nothing to accent.");
    return p;
}

// Takes each phrase's onset, moves the accent to the nearest syllable start from 40 ms before it
// to 120 ms after it, and falls back to a guessed span when there is none. A plan with phrases
// therefore has one hit per phrase, even if no syllables were found.
Plan lineStarts (const std::vector<float>& vocal, const moves::Grid& grid, double amountDb)
{
    Plan p;
    const double sampleRate = grid.sampleRate;
    const auto phrases = analysis::detectPhrases (vocal.data(), (std::int64_t) vocal.size(), sampleRate, { 0.25, 0.2 });
    const auto found = syllables (vocal, sampleRate);
    p.syllableCount = (int) found.size();
    if (phrases.empty())
        return noted (std::move (p), "No vocal phrases were found, so there are no line starts to accent.");

    const auto before = roundHalfAway (0.04 * sampleRate);
    const auto after = roundHalfAway (0.12 * sampleRate);
    const auto guess = roundHalfAway (0.18 * sampleRate);
    const auto gap = roundHalfAway (0.01 * sampleRate);
    const auto longest = roundHalfAway (0.25 * sampleRate);
    const double boost = toTenth (amountDb);
    for (const auto& phrase : phrases)
    {
        const auto o = phrase.onsetSample;
        const Syllable* nearest = nullptr;
        for (const auto& s : found)
            if (s.startSample >= o - before && s.startSample <= o + after
                && (nearest == nullptr || std::abs (s.startSample - o) < std::abs (nearest->startSample - o)))
                nearest = &s;

        Syllable accent;
        if (nearest != nullptr)
            accent = *nearest;
        else
        {
            // No syllable starts near the onset, so 180 ms from it are assumed, ending 10 ms
            // before the next syllable if that comes sooner.
            accent = { o, o + guess };
            for (const auto& s : found)
                if (s.startSample > o + gap)
                {
                    accent.endSample = std::min<std::int64_t> (accent.endSample, s.startSample - gap);
                    break;
                }
        }
        const auto s = accent.startSample;
        auto& e = accent.endSample;
        // Between 120 and 250 ms. The minimum counts more than the gap to the next syllable: a 60
        // ms syllable is stretched to 120 ms here.
        e = e < s + after ? s + after : std::min<std::int64_t> (e, s + longest);
        p.hits.push_back (hitAt (accent, grid, -1, 1.0, boost));
    }
    p.barsWithAccent = distinctBars (p.hits);
    return p;
}

// Hits of the second plan are all kept and decide which of the first stay. The map, tempos and
// tempo note remain the first plan's, and so does its message when no hits result.
Plan combined (Plan first, const Plan& second, double sampleRate)
{
    const auto window = roundHalfAway (0.03 * sampleRate);
    auto near = [&] (const Hit& h)
    {
        return std::any_of (second.hits.begin(), second.hits.end(),
                            [&] (const Hit& o) { return std::abs (h.startSample - o.startSample) <= window; });
    };
    first.hits.erase (std::remove_if (first.hits.begin(), first.hits.end(), near), first.hits.end());
    first.hits.insert (first.hits.end(), second.hits.begin(), second.hits.end());
    sortByStart (first.hits);
    first.barsWithAccent = distinctBars (first.hits);
    first.syllableCount = std::max (first.syllableCount, second.syllableCount);
    if (! first.hits.empty())
    {
        first.message = {};
        first.messageIsNote = false;
    }
    return first;
}

// The base value is read at the syllable's start, not at the widened span's. A base of -3 with a
// 2.5 dB boost sends -0.5; a base of 5 in a parameter that ends at 6 sends 6 and loses 1.5 dB of
// the boost.
std::vector<moves::MapSpan> spansFor (const std::vector<Hit>& hits, const ParamSpec& param,
                                      const std::function<double (double)>& valueAt)
{
    std::vector<moves::MapSpan> spans;
    spans.reserve (hits.size());
    for (const auto& h : hits)
        spans.push_back ({ h.startBar, h.endBar, param.id, param.clamp (valueAt (h.bar) + h.boostDb), std::nullopt });
    return spans;
}

std::pair<bool, double> isAccentSpan (const moves::MapSpan& span, const moves::Grid& grid)
{
    if (span.endValue)
        return { false, 0.0 };
    const double seconds = (span.endBar - span.startBar) * grid.barSamples / grid.sampleRate;
    // The longest accent is 250 ms of syllable plus 15 ms on both sides, 0.28 s; the extra 0.01 s
    // is slack on top of that.
    return { seconds <= 0.28 + 0.01, seconds };
}

std::vector<double> envelopeDb (const std::vector<moves::MapSpan>& spans, const juce::String& param, double baseValue,
                                const moves::Grid& grid, std::int64_t startSample, std::size_t count, double step)
{
    std::vector<double> points (count, 0.0);
    if (! (step > 0.0))
        return points;
    const double fade = 0.03 * grid.sampleRate;
    const double half = fade / 2.0;
    const double origin = (double) startSample;
    for (const auto& span : spans)
    {
        if (span.param != param)
            continue;
        const double s = (span.startBar - 1.0) * grid.barSamples + grid.originSample;
        const double e = (span.endBar - 1.0) * grid.barSamples + grid.originSample;
        // Limits the walk to the points the span and its fades can touch. A count of 0 ends at the
        // check below, so count - 1 is not reached with it.
        const double first = std::max (0.0, std::floor ((s - half - origin) / step));
        const double last = std::ceil ((e + half - origin) / step);
        if (! (first <= last) || first >= (double) count)
            continue;
        const auto end = (std::size_t) std::min (last, (double) count - 1.0);
        for (auto i = (std::size_t) first; i <= end; ++i)
        {
            const double x = origin + (double) i * step;
            // up rises and down falls over 30 ms, and each is 0.5 on its own edge. A span shorter
            // than 30 ms has its fades overlapping, so it never reaches its full offset.
            const double up = x < s - half ? 0.0 : std::min (1.0, (x - (s - half)) / fade);
            const double down = x < e - half ? 1.0 : 1.0 - std::min (1.0, (x - (e - half)) / fade);
            double level = span.value;
            if (span.endValue)
            {
                const double f = x < s ? 0.0 : std::min (1.0, (x - s) / (e - s));
                level = span.value + f * (*span.endValue - span.value);
            }
            // Offsets of overlapping spans add up: two spans 2 dB over the base give 4 dB where
            // both are full.
            points[i] += (level - baseValue) * up * down;
        }
    }
    return points;
}

std::vector<double> withEnvelope (const std::vector<double>& blocks, const std::vector<moves::MapSpan>& spans,
                                  const juce::String& param, double baseValue, const moves::Grid& grid, std::size_t blockSize)
{
    const bool any = std::any_of (spans.begin(), spans.end(), [&] (const moves::MapSpan& s) { return s.param == param; });
    if (! any)
        return blocks;

    constexpr std::size_t perBlock = 50;
    // Fifty points per block, 96 samples apart for blocks of 4800, follow the 30 ms fades inside a
    // block. blocks[0] must start at sample 0 of the grid's timeline.
    const auto points = envelopeDb (spans, param, baseValue, grid, 0, perBlock * blocks.size(), (double) blockSize / perBlock);
    std::vector<double> out (blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        double gain = 0.0;
        // Averages power, not dB: a block half at +3 dB and half at 0 carries about 1.5 times its
        // energy.
        for (std::size_t k = 0; k < perBlock; ++k)
            gain += std::pow (10.0, points[perBlock * i + k] / 10.0);
        out[i] = blocks[i] * gain / (double) perBlock;
    }
    return out;
}

double loudnessAddedDb (const std::vector<double>& blocks, const std::vector<moves::MapSpan>& spans, const juce::String& param,
                        double baseValue, const moves::Grid& grid, std::size_t blockSize)
{
    const auto enveloped = withEnvelope (blocks, spans, param, baseValue, grid, blockSize);
    // The gate is taken from the blocks before the boost, so both sums cover the same blocks. Two
    // active blocks of energy 1, one of them doubled, give 10 * log10 (3 / 2) = 1.8 dB.
    const auto active = balance::activeBlocks (blocks);
    double with = 0.0, without = 0.0;
    for (std::size_t i = 0; i < blocks.size() && i < active.size(); ++i)
        if (active[i])
        {
            with += enveloped[i];
            without += blocks[i];
        }
    return with > 0.0 && without > 0.0 ? 10.0 * std::log10 (with / without) : 0.0;
}
} // namespace vesk::brain::accent
