/*
 * Turns audio levels and song structure into bar ranges for moves over time. planRide detects the
 * vocal's phrases, compares each with the beat beneath it and gives a step per audible pair,
 * evening out the balance towards one target. leadPhrases, throwSpan and sectionSpans work on the
 * arrangement alone: the end and nextStartBar of a lead phrase are what throwSpan takes to fit a
 * delay throw into the gap after it. Bars count from 1 and are fractional.
 */
#include "brain/moves/RidePlan.h"

#include "brain/base/Rounding.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/PhraseDetection.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::moves
{
namespace
{
// Mean square of x over [a, b) in dB, summed in double.
double levelDb (const std::vector<float>& x, std::int64_t a, std::int64_t b)
{
    // The range must lie inside x; planRide clips it to each vector's length first.
    double sum = 0.0;
    for (auto i = a; i < b; ++i)
        sum += (double) x[(std::size_t) i] * (double) x[(std::size_t) i];
    const double m = b > a ? sum / (double) (b - a) : 0.0;
    return mix::powerDb (m);
}

// Takes a copy because it sorts. The list must not be empty, which planRide ensures by returning
// early when there are no steps.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
} // namespace

RidePlan planRide (const std::vector<float>& vocal, const std::vector<float>& beat, const Grid& grid, const RideOptions& options)
{
    RidePlan plan;
    if (! grid.hasBars())
    {
        plan.message = "The song has no tempo, so there are no bars to ride in.";
        return plan;
    }

    const auto phrases = analysis::detectPhrases (vocal.data(), (std::int64_t) vocal.size(), grid.sampleRate, { 0.25, 0.2, false });
    const auto vocalLength = (std::int64_t) vocal.size();
    const auto beatLength = (std::int64_t) beat.size();
    for (const auto& phrase : phrases)
    {
        RideStep step;
        step.phraseStartBar = grid.barAt ((double) phrase.startSample);
        step.phraseEndBar = grid.barAt ((double) phrase.endSample);
        const auto s = std::max<std::int64_t> (phrase.startSample, 0);
        const auto vocalEnd = std::min (phrase.endSample, vocalLength);
        step.vocalDb = vocalEnd > s ? levelDb (vocal, s, vocalEnd) : -200.0;
        const auto beatEnd = std::min (phrase.endSample, beatLength);
        // The beat ends before this phrase starts, so there is nothing to compare with and the
        // phrase gets no step.
        if (beatEnd <= s)
            continue;
        step.beatDb = levelDb (beat, s, beatEnd);
        // Written as a negation so that a NaN level is skipped too.
        if (! (step.beatDb > -80.0))
            continue;
        plan.steps.push_back (step);
    }

    if (plan.steps.empty())
    {
        plan.message = phrases.empty() ? "No vocal phrases were found in that audio, so there is nothing to ride."
                                       : "The beat is silent under every phrase, so the vocal has nothing to be balanced against.";
        plan.nothingToDo = true;
        return plan;
    }

    // heard[i] belongs to plan.steps[i]; the current gain is included so that the ride corrects
    // what is audible now.
    std::vector<double> heard;
    for (const auto& step : plan.steps)
        heard.push_back (step.vocalDb + options.currentGainDb - step.beatDb);
    // With balances of 2, 4 and 9 dB the median target is 4, asking for +2, 0 and -5 dB.
    plan.targetDbOverBeat = options.targetDbOverBeat ? *options.targetDbOverBeat : median (heard);

    const double margin = options.marginSeconds * grid.sampleRate;
    for (std::size_t i = 0; i < plan.steps.size(); ++i)
    {
        auto& step = plan.steps[i];
        const double want = plan.targetDbOverBeat - heard[i];
        // maxRideDb must not be negative, or the clamp bounds would cross. A wish of +8 dB becomes
        // +6 with limited set; a step inside the dead band stays at 0.
        const double c = std::clamp (want, -options.maxRideDb, options.maxRideDb);
        step.limited = std::abs (want - c) > 1e-9;
        step.gainDb = std::abs (c) < options.deadBandDb ? 0.0 : roundToDecimals (c, 1);
        // The margin widens the step on both sides: 50 ms in a two-second bar is 0.025 bar.
        step.startBar = ((step.phraseStartBar - 1.0) * grid.barSamples - margin) / grid.barSamples + 1.0;
        step.endBar = ((step.phraseEndBar - 1.0) * grid.barSamples + margin) / grid.barSamples + 1.0;
    }

    // Neighbours that would overlap meet in the middle of the gap between their phrases.
    for (std::size_t i = 0; i + 1 < plan.steps.size(); ++i)
    {
        // Detected phrases lie about 230 ms or more apart, so only margins above roughly 115 ms
        // make steps overlap.
        auto& a = plan.steps[i];
        auto& b = plan.steps[i + 1];
        if (a.endBar > b.startBar)
            a.endBar = b.startBar = (a.phraseEndBar + b.phraseStartBar) / 2.0;
    }
    return plan;
}

// Cuts the lead's joined spans at section borders, so a span crossing one yields a phrase in each
// section. An empty section name selects them all.
std::vector<LeadPhrase> leadPhrases (const arrange::Song& song, const juce::String& section, double joinBeats)
{
    std::vector<LeadPhrase> phrases;
    const double barSamples = song.tempo.barSamples;
    if (! (barSamples > 0.0))
        return phrases;

    const double beatsPerBar = std::max (1, song.tempo.timeSigNum);
    const auto join = (juce::int64) truncateToInt (barSamples / beatsPerBar * joinBeats);

    // Widen by the join distance so close spans touch, merge, then take it back.
    auto spans = song.leadSpans();
    // With a join of 30, spans 0-100 and 120-200 become 0-130 and 120-230, merge to 0-230 and
    // shrink back to 0-200.
    for (auto& span : spans)
        span.endSample += join;
    spans = arrange::mergeSpans (std::move (spans));
    for (auto& span : spans)
        span.endSample -= join;

    const auto origin = song.tempo.originSample;
    const auto barOf = [barSamples, origin] (juce::int64 sample) { return (double) (sample - origin) / barSamples + 1.0; };
    for (const auto& s : song.sections)
    {
        if (section.isNotEmpty() && ! s.label.equalsIgnoreCase (section))
            continue;
        for (std::size_t i = 0; i < spans.size(); ++i)
        {
            const auto& span = spans[i];
            if (std::max (s.startSample, span.startSample) >= std::min (s.endSample, span.endSample))
                continue;
            LeadPhrase phrase;
            phrase.startBar = barOf (std::max (s.startSample, span.startSample));
            phrase.endBar = barOf (std::min (s.endSample, span.endSample));
            // A next start equal to the end makes throwSpan return nothing. The last span has no
            // next start, so a throw after it is not cut short.
            if (span.endSample > s.endSample)
                phrase.nextStartBar = phrase.endBar; // sung on past the section: no room for a throw
            else if (i + 1 < spans.size())
                phrase.nextStartBar = barOf (spans[i + 1].startSample);
            phrases.push_back (phrase);
        }
    }
    std::stable_sort (phrases.begin(), phrases.end(),
                      [] (const LeadPhrase& a, const LeadPhrase& b) { return a.startBar < b.startBar; });
    return phrases;
}

// For a phrase ending at bar 5 in 4/4, one beat before and two after give 4.75 to 5.5. A next
// phrase at 5.05 leaves under a quarter beat, so there is no throw.
std::optional<BarSpan> throwSpan (double endBar, std::optional<double> next, double beatsPerBar, double beatsBefore,
                                  double beatsAfter)
{
    const double beat = 1.0 / std::max (beatsPerBar, 1e-9);
    double end = endBar + beatsAfter * beat;
    if (next && *next < end)
        end = *next;
    if (end - endBar < 0.25 * beat)
        return std::nullopt;
    return BarSpan { endBar - beatsBefore * beat, end };
}

std::vector<BarSpan> sectionSpans (const arrange::Song& song, const juce::String& name)
{
    const auto n = name.trim();
    const bool isNumber = n.isNotEmpty() && n.containsOnly ("0123456789");
    std::vector<BarSpan> spans;
    for (const auto& s : song.sections)
    {
        // At most nine digits keeps the number within an int. Several sections can match, for
        // instance every one sharing a label.
        const bool byNumber = isNumber && n.length() <= 9 && n.getIntValue() == s.index;
        if (s.label.equalsIgnoreCase (n) || byNumber)
            spans.push_back ({ s.startBar, s.endBar });
    }
    return spans;
}
} // namespace vesk::brain::moves
