/*
 * Finds where a voice sounds on a mono host timeline and recognises adlib tracks by name. Short
 * overlapping frames are measured in dB, two thresholds are taken from the spread of those levels,
 * and a walk over the frames opens and closes spans. The spans are then trimmed to the sample,
 * joined, filtered by length and given a level of their own. Frames not wholly recorded stay out
 * of the statistics and count as silence in the walk.
 */
#include "brain/analysis/AnalysisVocals.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::analysis
{
bool isAdlibName (const juce::String& trackName)
{
    return trackName.toLowerCase().removeCharacters (" -_.").contains ("adlib");
}

std::vector<Activity> detectActivity (const TimelineAudio& audio, double sampleRate, double mergeGap, double minLength, double rangeDb)
{
    std::vector<Activity> result;
    const auto frame = std::max<juce::int64> (1, roundHalfEven (0.02 * sampleRate));
    const auto hop = std::max<juce::int64> (1, roundHalfEven (0.01 * sampleRate));
    const auto n = (juce::int64) audio.samples.size();
    if (n < frame || audio.covered.empty())
        return result;

    const auto frames = (n - frame) / hop + 1;
    std::vector<double> level ((size_t) frames, -200.0);
    std::vector<double> measured;
    measured.reserve ((size_t) frames);
    const float* x = audio.samples.data();
    size_t span = 0;
    for (juce::int64 j = 0; j < frames; ++j)
    {
        const auto from = audio.start + j * hop;
        // The covered spans are sorted, so one that ends before this frame does cannot hold a
        // later frame either, and the index moves forward without restarting.
        while (span < audio.covered.size() && audio.covered[span].second < from + frame)
            ++span;
        if (span >= audio.covered.size())
            break;
        if (! (audio.covered[span].first <= from && from + frame <= audio.covered[span].second))
            continue;
        double sum = 0.0;
        for (juce::int64 i = 0; i < frame; ++i)
        {
            const double v = x[j * hop + i];
            sum += v * v;
        }
        // The tiny addend keeps the logarithm finite: pure digital silence measures -120 dB, still
        // above the -200 of an unmeasured frame.
        level[(size_t) j] = 10.0 * std::log10 (sum / (double) frame + 1e-12);
        measured.push_back (level[(size_t) j]);
    }
    if (measured.empty())
        return result;

    std::sort (measured.begin(), measured.end());
    const auto m = (double) (measured.size() - 1);
    const double p05 = measured[(size_t) truncateToInt (0.05 * m)];
    const double p95 = measured[(size_t) truncateToInt (0.95 * m)];
    // With p05 at -70, p95 at -12 and rangeDb 30, the floor is -58, a span opens at -42 and closes
    // below -48. The 6 dB between them stops a level hovering at the threshold from splitting a
    // phrase.
    const double floorDb = std::clamp (p05 + 12.0, -60.0, -40.0);
    const double on = std::max (p95 - rangeDb, floorDb);
    const double off = on - 6.0;
    const auto amplitude = (float) std::pow (10.0, off / 20.0);

    std::vector<Activity> spans;
    // Here s is the first frame of the span and k the first frame after it. The start moves in by
    // at most one frame, and the end is searched backwards through the last frame, so both edges
    // land on samples that reach the closing amplitude where such samples exist.
    auto close = [&] (juce::int64 s, juce::int64 k) {
        const auto last = (k - 1) * hop + frame;
        const auto startLimit = std::min (s * hop + frame, last);
        auto start = s * hop;
        while (start < startLimit && std::abs (x[start]) < amplitude)
            ++start;
        const auto lower = std::max ((k - 1) * hop, start);
        auto end = lower;
        for (auto p = last; p > lower; --p)
            if (! (std::abs (x[p - 1]) < amplitude))
            {
                end = p;
                break;
            }
        if (start < end)
            spans.push_back ({ start + audio.start, end + audio.start, 0.0 });
    };
    bool open = false;
    juce::int64 opened = 0;
    for (juce::int64 j = 0; j < frames; ++j)
    {
        if (! open && level[(size_t) j] >= on)
        {
            open = true;
            opened = j;
        }
        else if (open && level[(size_t) j] < off)
        {
            close (opened, j);
            open = false;
        }
    }
    if (open)
        close (opened, frames);

    std::vector<Activity> merged;
    for (const auto& s : spans)
    {
        if (! merged.empty() && (double) (s.start - merged.back().end) < mergeGap)
            merged.back().end = s.end;
        else
            merged.push_back (s);
    }

    for (auto& s : merged)
    {
        // Length is tested after joining, so several short bursts close together can survive where
        // each alone would be dropped.
        if ((double) (s.end - s.start) < minLength)
            continue;
        double sum = 0.0;
        for (auto p = s.start; p < s.end; ++p)
        {
            const double v = audio.at (p);
            sum += v * v;
        }
        s.rmsDb = 10.0 * std::log10 (sum / (double) (s.end - s.start) + 1e-12);
        result.push_back (s);
    }
    return result;
}
} // namespace vesk::brain::analysis
