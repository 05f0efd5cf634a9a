/*
 * Turns a list of level rides, given in bars and decibels, into a gain multiplied onto the audio.
 * set filters the rides into spans and publishes a fixed-size snapshot with the linear gains
 * already worked out; process takes it at the start of a block, so the audio path reads the
 * snapshot and not the spans vector. A snapshot that has been taken is owned through active until
 * a newer one replaces it. prepare has to follow a change of sample rate, since both the ramp
 * length and the bar of each sample depend on it.
 */
#include "plugin/timeline/LevelMap.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::plugin
{

// Searches from the last span to the first, so where rides overlap the one later in the list wins.
// Ends are exclusive: with spans 1 to 5 and 3 to 4, bar 3.5 takes the second gain and bar 4.0 the
// first again.
float LevelMap::Snapshot::targetAt (double bar) const noexcept
{
    for (int i = count - 1; i >= 0; --i)
        if (spans[(size_t) i].startBar <= bar && bar < spans[(size_t) i].endBar)
            return gains[(size_t) i];
    return 1.0f;
}

// Looks at every span because the list is neither sorted nor free of overlaps. An edge hidden
// under a later ride is returned too, which merely splits a run into two with the same gain.
double LevelMap::Snapshot::nextEdgeAfter (double bar) const noexcept
{
    double edge = std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i)
        edge = earliestEdgeAfter (edge, bar, spans[(size_t) i].startBar, spans[(size_t) i].endBar);
    return edge;
}

LevelMap::~LevelMap()
{
    delete active;
    active = nullptr;
}

std::vector<LevelMap::Span> LevelMap::parse (const juce::var& value)
{
    std::vector<Span> result;
    const auto* array = value.getArray();
    if (array == nullptr)
        return result;
    for (const auto& element : *array)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr || ! object->hasProperty ("startBar") || ! object->hasProperty ("endBar")
            || ! object->hasProperty ("db"))
            continue;
        result.push_back ({ (double) object->getProperty ("startBar"), (double) object->getProperty ("endBar"),
                            (float) (double) object->getProperty ("db") });
    }
    return result;
}

void LevelMap::set (const std::vector<Span>& input)
{
    spans.clear();
    for (const auto& ride : input)
    {
        // The cap counts accepted rides, so skipped entries use up no room, and it keeps the
        // snapshot's fixed arrays from overflowing below.
        if ((int) spans.size() >= maxRides)
            break;
        // Tested before the clamp, which would let a NaN level through. The ordering test also
        // drops empty and reversed rides.
        if (! std::isfinite (ride.startBar) || ! std::isfinite (ride.endBar) || ! std::isfinite (ride.db)
            || ! (ride.startBar < ride.endBar))
            continue;
        spans.push_back ({ ride.startBar, ride.endBar, std::clamp (ride.db, -100.0f, 12.0f) });
    }

    auto snapshot = std::make_unique<Snapshot>();
    for (const auto& ride : spans)
    {
        const auto i = (size_t) snapshot->count++;
        snapshot->spans[i] = ride;
        // The floor stands for silence: -100 dB, or anything clamped up to it, gives a gain of 0
        // rather than 0.00001.
        snapshot->gains[i] = ride.db > -100.0f ? vesk::dsp::dbToGain (ride.db) : 0.0f;
    }
    handOver.publish (std::move (snapshot));
    handOver.collect();
}

void LevelMap::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    // 30 ms in samples, for example 1440 at 48 kHz, and at least one.
    smoothing = std::max (1, (int) std::nearbyint (sampleRate * 0.03));
    smoother.setRampLength (smoothing);
    smoother.jumpTo (1.0f);
}

juce::var LevelMap::toMetrics() const
{
    if (spans.empty())
        return {};
    juce::Array<juce::var> list;
    for (const auto& ride : spans)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("startBar", ride.startBar);
        object->setProperty ("endBar", ride.endBar);
        object->setProperty ("db", (double) ride.db);
        list.add (juce::var (object));
    }
    return list;
}

juce::String LevelMap::toJson() const
{
    const auto metrics = toMetrics();
    return metrics.isVoid() ? juce::String() : juce::JSON::toString (metrics, true, 15);
}

void LevelMap::process (juce::AudioBuffer<float>& buffer, bool playing, std::optional<double> ppq,
                        double quarterNotesPerBar, double bpm) noexcept
{
    if (auto* taken = handOver.take())
    {
        handOver.retire (active);
        active = taken;
    }

    const bool isActive = active != nullptr && active->count > 0 && playing && quarterNotesPerBar > 0.0 && ppq.has_value();
    using Glide = vesk::dsp::LinearGlide<float>;
    // When rides stop applying, processing goes on until the glide is back at unity; only then is
    // the buffer left alone.
    if (! isActive && ! smoother.isGliding() && Glide::sameValue (smoother.target(), 1.0f) && Glide::sameValue (smoother.current(), 1.0f))
        return;

    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;

    // An inactive block that is still gliding can have zero quarter notes per bar, so the divisor
    // gets a floor.
    const double q = quarterNotesPerBar <= 1.0e-9 ? 1.0e-9 : quarterNotesPerBar;
    const double barsPerSample = bpm / 60.0 / sampleRate / q;
    // Bars count from 1: with four quarter notes per bar, quarter note 8 is bar 3.0.
    const double baseBar = isActive ? *ppq / q + 1.0 : 0.0;
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // The wanted gain only changes where a sample's bar passes a span edge:
    // it is looked up again there (bars rise with the samples), not every sample.
    const bool rising = barsPerSample > 0.0 && std::isfinite (barsPerSample) && std::isfinite (baseBar);
    const int total = buffer.getNumSamples();
    // Looks half a ramp ahead so that the ramp is centred on the edge. At 48 kHz the ramp is 1440
    // samples, so an edge at sample 1000 changes the target at sample 280 and the ramp ends at
    // 1720.
    const auto barAt = [&] (int n) { return (n + smoothing * 0.5) * barsPerSample + baseBar; };
    // The first sample after `after` whose bar reaches edge (total if none):
    // the bars rise with the samples, so an estimate corrected by looking at
    // its neighbours gives the sample a walk over every bar would find.
    const auto firstReaching = [&] (double edge, int after) {
        // Written as a negation so that a NaN edge also ends the search; infinity, meaning no edge
        // left, takes this way out too.
        if (! (edge <= barAt (total - 1)))
            return total;
        const double guess = std::ceil ((edge - baseBar) / barsPerSample - smoothing * 0.5);
        // Clamped while still a double, so the cast cannot overflow, and to at least after + 1, so
        // the outer loop moves on.
        int end = (int) std::clamp (guess, (double) after + 1.0, (double) total);
        while (end > after + 1 && barAt (end - 1) >= edge)
            --end;
        while (end < total && barAt (end) < edge)
            ++end;
        return end;
    };
    constexpr int chunk = 64;
    float gains[chunk];
    for (int n = 0; n < total;)
    {
        // A run of samples under the same wanted gain: it changes only where a
        // sample's bar passes a ride's edge (bars rise with the samples).
        float wanted = 1.0f;
        int end = total;
        if (isActive)
        {
            const double from = barAt (n);
            wanted = active->targetAt (from);
            // Without rising, finite bars the edge cannot be solved for, so the gain is looked up
            // sample by sample.
            end = rising ? firstReaching (active->nextEdgeAfter (from), n) : n + 1;
        }
        smoother.setTarget (wanted);
        for (int start = n; start < end;)
        {
            // A gain standing still scales the rest of the run at once; unity leaves it alone.
            if (! smoother.isGliding())
            {
                const float g = smoother.target();
                if (g != 1.0f)
                {
                    juce::FloatVectorOperations::multiply (left + start, g, end - start);
                    if (right != nullptr)
                        juce::FloatVectorOperations::multiply (right + start, g, end - start);
                }
                break;
            }
            const int count = std::min (chunk, end - start);
            smoother.fill (gains, count);
            juce::FloatVectorOperations::multiply (left + start, gains, count);
            if (right != nullptr)
                juce::FloatVectorOperations::multiply (right + start, gains, count);
            start += count;
        }
        n = end;
    }
}
} // namespace vesk::plugin
