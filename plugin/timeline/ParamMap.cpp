/*
 * Turns parameter spans written in bars into per-slot values and weights that are laid over the
 * parameters' own values. set checks the spans against the bound specs, cuts overlaps into sorted
 * segments, one lane per parameter, and publishes them as a snapshot. On the audio thread
 * adoptMailbox makes the newest snapshot active, and evaluate then splits the block into pieces
 * and calls fill for each. bind has to come before set, because a span whose parameter has no slot
 * is dropped, and binding again does not rebuild a snapshot already published.
 */
#include "plugin/timeline/ParamMap.h"

#include "plugin/params/ParamLayout.h"
#include "plugin/timeline/TimelineState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::plugin
{
// Without a host position the defaults stand: stopped, no ppq, four quarter notes per bar, 120
// bpm. Tempo is read before ppq because the latency correction is converted with it: 480 samples
// at 120 bpm and 48 kHz move the position back by 0.02 quarter notes.
BlockPosition BlockPosition::from (const TimelineState& timeline, int latencySamples, double sampleRate) noexcept
{
    BlockPosition p;
    if ((timeline.flags & TimelineState::hasPosition) == 0)
        return p;

    p.playing = timeline.playing;
    if (timeline.flags & TimelineState::hasTimeSignature)
    {
        // Keeps a zero or negative denominator out of the division. A 6/8 signature gives 6 * 4 /
        // 8 = 3 quarter notes per bar.
        const int denominator = timeline.timeSigDenominator < 2 ? 1 : timeline.timeSigDenominator;
        p.quarterNotesPerBar = timeline.timeSigNumerator * 4.0 / denominator;
    }
    if (timeline.flags & TimelineState::hasTempo)
        p.bpm = timeline.bpm;
    if (timeline.flags & TimelineState::hasPpq)
        p.ppq = timeline.ppq - latencySamples * p.bpm / (60.0 * std::max (sampleRate, 1.0));
    return p;
}

// Does not clamp, so bar has to lie within the segment, and the segment must not be empty if its
// values differ; set keeps to both when it cuts.
float ParamMap::Segment::valueAt (double bar) const noexcept
{
    if (startValue == endValue)
        return startValue;
    const auto fraction = (float) ((bar - startBar) / (endBar - startBar));
    return startValue + fraction * (endValue - startValue);
}

// Tells evaluate whether one frame can serve the whole block. False means that no stepped lane
// jumps inside it, no gliding lane has an edge within half an averaging window of it, and no ramp
// overlaps it.
bool ParamMap::Snapshot::busy (double startBar, double endBar, double halfWindow, double quarterSample) const noexcept
{
    for (int l = 0; l < laneCount; ++l)
    {
        const auto& lane = lanes[(size_t) l];
        for (int i = lane.first; i < lane.first + lane.count; ++i)
        {
            const auto& s = segments[(size_t) i];
            if (lane.stepped)
            {
                // Shifted by the quarter sample that evaluate adds to its lookups. An edge exactly
                // at lo already applies to the first sample, so it is left out.
                const double lo = startBar + quarterSample, hi = endBar + quarterSample;
                if ((s.startBar > lo && s.startBar <= hi) || (s.endBar > lo && s.endBar <= hi))
                    return true;
            }
            else
            {
                const double lo = startBar - halfWindow, hi = endBar + halfWindow;
                if ((s.startBar >= lo && s.startBar <= hi) || (s.endBar >= lo && s.endBar <= hi))
                    return true;
                // A ramp can span the whole block with both edges far away, which the edge test
                // above does not catch.
                if (s.startValue != s.endValue && s.startBar < endBar && s.endBar > startBar)
                    return true;
            }
        }
    }
    return false;
}

// The edge is strictly after bar, so a jump that evaluate has just reached is not found again.
double ParamMap::Snapshot::nextSteppedEdge (double bar) const noexcept
{
    double best = std::numeric_limits<double>::infinity();
    for (int l = 0; l < laneCount; ++l)
    {
        const auto& lane = lanes[(size_t) l];
        if (! lane.stepped)
            continue;
        for (int i = lane.first; i < lane.first + lane.count; ++i)
            best = earliestEdgeAfter (best, bar, segments[(size_t) i].startBar, segments[(size_t) i].endBar);
    }
    return best;
}

double ParamMap::Snapshot::nextBendAfter (double bar, int* cursors) const noexcept
{
    double best = std::numeric_limits<double>::infinity();
    for (int l = 0; l < laneCount; ++l)
    {
        const auto& lane = lanes[(size_t) l];
        if (lane.stepped)
            continue;
        // One segment per lane is enough: the first that ends after bar holds the nearest edge,
        // its start if that is still ahead, otherwise its end.
        const int i = firstEndingAfter (lane, bar, cursors + l);
        if (i < lane.first + lane.count)
            best = earliestEdgeAfter (best, bar, segments[(size_t) i].startBar, segments[(size_t) i].endBar);
    }
    return best;
}

int ParamMap::Snapshot::firstEndingAfter (const Lane& lane, double bar) const noexcept
{
    // A lane's segments are sorted and do not overlap, so their ends ascend too.
    const auto* begin = segments.data() + lane.first;
    const auto* found = std::partition_point (begin, begin + lane.count, [bar] (const Segment& s) { return s.endBar <= bar; });
    return lane.first + (int) (found - begin);
}

// Stepped lanes are read at stepBar and jump at once, while gliding lanes are averaged around
// centreBar. Clearing first leaves weight 0 in slots without automation, so Frame::apply returns
// the raw value there.
void ParamMap::Snapshot::fill (Frame& frame, double stepBar, double centreBar, double halfWindow, int* cursors) const noexcept
{
    frame.clear();
    for (int l = 0; l < laneCount; ++l)
    {
        const auto& lane = lanes[(size_t) l];
        if (lane.count == 0 || lane.slot < 0 || lane.slot >= maxSlots)
            continue;
        const auto slot = (size_t) lane.slot;

        const int end = lane.first + lane.count;
        int* const cursor = cursors != nullptr ? cursors + l : nullptr;
        if (lane.stepped)
        {
            for (int i = firstEndingAfter (lane, stepBar, cursor); i < end; ++i)
            {
                const auto& s = segments[(size_t) i];
                if (s.startBar <= stepBar && stepBar < s.endBar)
                {
                    frame.weight[slot] = 1.0f;
                    frame.value[slot] = s.startValue;
                    break;
                }
            }
            continue;
        }

        // A tempo of zero makes the window empty, and the average below would divide by it.
        if (! (halfWindow > 0.0))
        {
            // No window to average over: the value under the centre, if any.
            for (int i = firstEndingAfter (lane, centreBar, cursor); i < end; ++i)
            {
                const auto& s = segments[(size_t) i];
                if (s.startBar <= centreBar && centreBar < s.endBar)
                {
                    frame.weight[slot] = 1.0f;
                    frame.value[slot] = s.valueAt (centreBar);
                    break;
                }
            }
            continue;
        }

        const double windowStart = centreBar - halfWindow, windowEnd = centreBar + halfWindow;
        double sum = 0.0, coverage = 0.0;
        for (int i = firstEndingAfter (lane, windowStart, cursor); i < end; ++i)
        {
            const auto& s = segments[(size_t) i];
            if (s.startBar >= windowEnd)
                break;
            const double lo = std::max (s.startBar, windowStart), hi = std::min (s.endBar, windowEnd);
            // The value at the middle of the overlap times its length is the exact area under a
            // straight segment, so ramps need no finer sampling.
            sum += (double) s.valueAt ((lo + hi) * 0.5) * (hi - lo);
            coverage += hi - lo;
        }
        if (coverage > 0.0)
        {
            frame.weight[slot] = (float) std::min (coverage / (2.0 * halfWindow), 1.0);
            // Divided by the whole window, not by the covered part, so the value already carries
            // its weight. A flat 6 covering half the window gives weight 0.5 and value 3; over a
            // raw value of 2, apply returns 2 * 0.5 + 3 = 4.
            frame.value[slot] = (float) (sum / (2.0 * halfWindow));
        }
    }
}

ParamMap::~ParamMap()
{
    delete active;
    active = nullptr;
}

std::vector<ParamMap::Spec> ParamMap::specsOf (const juce::AudioProcessorValueTreeState& state)
{
    std::vector<Spec> out;
    for (const char* id : eq::param::mappable)
    {
        // Slots follow the layout's list, so a missing parameter still holds its place.
        auto* p = state.getParameter (id);
        jassert (p != nullptr);
        if (p == nullptr)
        {
            out.push_back ({ id, 0.0f, 0.0f, false });
            continue;
        }
        const auto& range = p->getNormalisableRange();
        out.push_back ({ id, range.start, range.end, p->isDiscrete() });
    }
    return out;
}

void ParamMap::bind (std::vector<Spec> newSpecs)
{
    // A slot indexes the fixed arrays of Frame and Snapshot, so specs past the limit are cut off;
    // the slots before them keep their numbers.
    if (newSpecs.size() > (size_t) maxSlots)
        newSpecs.resize ((size_t) maxSlots);
    specs = std::move (newSpecs);
}

void ParamMap::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    smoothing = std::max (1, (int) std::nearbyint (sampleRate * 0.03));
}

int ParamMap::slotOf (const juce::String& id) const noexcept
{
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].id == id)
            return (int) i;
    return -1;
}

std::vector<ParamMap::Span> ParamMap::parse (const juce::var& value)
{
    std::vector<Span> result;
    const auto* array = value.getArray();
    if (array == nullptr)
        return result;

    for (const auto& element : *array)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        if (! object->hasProperty ("startBar") || ! object->hasProperty ("endBar") || ! object->hasProperty ("param")
            || ! object->hasProperty ("value"))
            continue;

        Span span;
        span.startBar = (double) object->getProperty ("startBar");
        span.endBar = (double) object->getProperty ("endBar");
        span.param = object->getProperty ("param").toString();
        span.value = (float) (double) object->getProperty ("value");
        // endValue stays unset when absent, which set takes as a flat span.
        if (object->hasProperty ("endValue"))
            span.endValue = (float) (double) object->getProperty ("endValue");
        result.push_back (std::move (span));
    }
    return result;
}

// Rebuilds everything from the input; nothing is merged with earlier calls. Later spans override
// earlier ones of the same parameter where they overlap. The spans member keeps the accepted input
// with its clamped values, for toMetrics, while the cut segments go into the snapshot alone.
void ParamMap::set (const std::vector<Span>& input)
{
    spans.clear();
    for (const auto& candidate : input)
    {
        if ((int) spans.size() >= maxSpans)
            break;
        const int slot = slotOf (candidate.param);
        if (slot < 0)
            continue;
        if (! std::isfinite (candidate.startBar) || ! std::isfinite (candidate.endBar) || ! std::isfinite (candidate.value)
            || ! (candidate.startBar < candidate.endBar))
            continue;
        if (candidate.endValue.has_value() && ! std::isfinite (*candidate.endValue))
            continue;

        const auto& spec = specs[(size_t) slot];
        Span span = candidate;
        span.value = std::clamp (span.value, spec.minimum, spec.maximum);
        if (spec.stepped)
        {
            // A stepped lane holds one whole value per span, so a ramp's end value is dropped.
            // fill relies on this when it reads startValue alone.
            span.value = std::nearbyint (span.value);
            span.endValue.reset();
        }
        else if (span.endValue.has_value())
        {
            span.endValue = std::clamp (*span.endValue, spec.minimum, spec.maximum);
        }
        spans.push_back (std::move (span));
    }

    auto snapshot = std::make_unique<Snapshot>();
    std::vector<Segment> lane;
    int stored = 0;
    for (size_t slot = 0; slot < specs.size(); ++slot)
    {
        lane.clear();
        for (const auto& span : spans)
        {
            if (span.param != specs[slot].id)
                continue;

            // Cuts the new span out of what the lane holds so far. With a ramp from 0 to 8 over
            // bars 1 to 9 and a new flat 10 over bars 3 to 5, the pieces are 1 to 3 (0 to 2), 3 to
            // 5 (10) and 5 to 9 (4 to 8), so the rest of the ramp keeps its slope.
            const double S = span.startBar, E = span.endBar;
            std::vector<Segment> kept;
            for (const auto& seg : lane)
            {
                if (seg.endBar <= S || E <= seg.startBar)
                {
                    kept.push_back (seg);
                    continue;
                }
                if (seg.startBar < S)
                    kept.push_back ({ seg.startBar, S, seg.startValue, seg.valueAt (S) });
                if (E < seg.endBar)
                    kept.push_back ({ E, seg.endBar, seg.valueAt (E), seg.endValue });
            }
            kept.push_back ({ S, E, span.value, span.endValue.value_or (span.value) });
            lane = std::move (kept);
        }
        if (lane.empty())
            continue;

        // The new span was appended last, whatever its bar. The binary search and the cursors in
        // firstEndingAfter need ascending segments.
        std::sort (lane.begin(), lane.end(), [] (const Segment& a, const Segment& b) { return a.startBar < b.startBar; });
        // Lanes are packed: parameters without spans get none, so a lane's index differs from its
        // slot and the slot is stored with it.
        auto& entry = snapshot->lanes[(size_t) snapshot->laneCount++];
        entry.slot = (int) slot;
        entry.stepped = specs[slot].stepped;
        entry.first = stored;
        entry.count = (int) lane.size();
        for (int i = 0; i < entry.count; ++i)
            snapshot->segments[(size_t) (stored + i)] = lane[(size_t) i];
        stored += entry.count;
    }

    handOver.publish (std::move (snapshot));
    collectGarbage();
}

juce::var ParamMap::toMetrics() const
{
    if (spans.empty())
        return {};
    juce::Array<juce::var> list;
    for (const auto& span : spans)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("startBar", span.startBar);
        object->setProperty ("endBar", span.endBar);
        object->setProperty ("param", span.param);
        object->setProperty ("value", (double) span.value);
        // Written only when set, so that parse reads a flat span back as flat.
        if (span.endValue.has_value())
            object->setProperty ("endValue", (double) *span.endValue);
        list.add (juce::var (object));
    }
    return list;
}

juce::String ParamMap::toJson() const
{
    const auto metrics = toMetrics();
    return metrics.isVoid() ? juce::String() : juce::JSON::toString (metrics, true, 15);
}

void ParamMap::collectGarbage()
{
    handOver.collect();
}

// Called before evaluate, which reads active but does not look for a newer snapshot itself. The
// replaced snapshot is handed to retire instead of being deleted here.
void ParamMap::adoptMailbox() noexcept
{
    if (auto* taken = handOver.take())
    {
        handOver.retire (active);
        active = taken;
        // The cursors index segments of the old snapshot, whose lanes may start and end elsewhere;
        // -1 makes the next search in each lane start afresh.
        laneCursors.fill (-1);
        bendCursors.fill (-1);
    }
}
} // namespace vesk::plugin
