#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace vesk::tune
{
// Detected and corrected pitch of one trace step as MIDI note numbers; a
// negative value means no pitch.
struct TracePoint
{
    float detected = -1.0f;
    float corrected = -1.0f;
};

// Lock-free single-producer (audio thread), single-consumer (message thread)
// queue of trace points. A full queue drops the newest points.
class PitchTraceFifo
{
public:
    static constexpr int capacity = 2048;

    PitchTraceFifo() { points.fill ({}); }

    void push (const TracePoint& point) noexcept
    {
        const auto scope = fifo.write (1);
        if (scope.blockSize1 > 0)
            points[(size_t) scope.startIndex1] = point;
        else if (scope.blockSize2 > 0)
            points[(size_t) scope.startIndex2] = point;
    }

    int pop (TracePoint* destination, int maximum) noexcept
    {
        const auto scope = fifo.read (std::max (0, maximum));
        for (int i = 0; i < scope.blockSize1; ++i)
            destination[i] = points[(size_t) (scope.startIndex1 + i)];
        for (int i = 0; i < scope.blockSize2; ++i)
            destination[scope.blockSize1 + i] = points[(size_t) (scope.startIndex2 + i)];
        return scope.blockSize1 + scope.blockSize2;
    }

    // The writer's point rate; set by the tune stage in prepare.
    void setPointsPerSecond (float rate) noexcept { perSecond.store (rate, std::memory_order_relaxed); }
    float pointsPerSecond() const noexcept { return perSecond.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<TracePoint, capacity> points {};
    std::atomic<float> perSecond { 100.0f };
};
} // namespace vesk::tune
