#pragma once

#include "plugin/timeline/SnapshotHandOver.h"

#include <juce_core/juce_core.h>

namespace juce
{
class AudioProcessorValueTreeState;
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace vesk::plugin
{
struct TimelineState;

// Where a block sits on the host timeline, as automation and level rides need
// it: playing flag, latency-corrected quarter-note position (when the host
// gives one), quarter notes per bar and tempo.
struct BlockPosition
{
    bool playing = false;
    std::optional<double> ppq;
    double quarterNotesPerBar = 4.0;
    double bpm = 120.0;

    static BlockPosition from (const TimelineState& timeline, int latencySamples, double sampleRate) noexcept;
};

// The earlier of best and whichever edge of a span [startBar, endBar) lies after bar.
inline double earliestEdgeAfter (double best, double bar, double startBar, double endBar) noexcept
{
    if (startBar > bar)
        best = std::min (best, startBar);
    if (endBar > bar)
        best = std::min (best, endBar);
    return best;
}

// Parameter automation that the brain writes in bars, played on the audio
// thread as a layer over the parameters' own values (host-visible parameters
// never move).
class ParamMap
{
public:
    static constexpr int maxSlots = 64;
    static constexpr int maxSpans = 256;
    static constexpr int maxSegments = 512;
    // The first span of a lane is one segment and every later one cuts at most
    // one segment in two and adds itself, so the accepted spans can never make
    // more than 2 x maxSpans - 1 segments: the store never overflows.
    static_assert (2 * maxSpans - 1 <= maxSegments);
    // A ramp is followed in pieces of up to maxPieceLength samples (10.7 ms at
    // 48 kHz), and in finePieceLength ones (2.7 ms) where a lane bends or
    // jumps within reach of the 30 ms average. A fine piece's value is the
    // 30 ms average around its centre; every kernel glides to it over 20 to
    // 50 ms. A long piece takes its value where its first fine piece would:
    // along a straight stretch the glides then move just as they would across
    // its fine pieces, so the chain's per-run costs fall fourfold without
    // changing what is heard.
    static constexpr int maxPieceLength = 512;
    static constexpr int finePieceLength = 128;

    // Automation for one run of samples, indexed by automation slot. value is
    // already multiplied by weight, so a stage blends raw * (1 - w) + value when
    // w > 0 and keeps raw otherwise. A zeroed frame means no automation.
    struct Frame
    {
        std::array<float, maxSlots> value {};
        std::array<float, maxSlots> weight {};

        void clear() noexcept
        {
            value.fill (0.0f);
            weight.fill (0.0f);
        }

        // The value a stage should use for slot given its own raw value.
        float apply (int slot, float raw) const noexcept
        {
            if (slot < 0 || slot >= maxSlots)
                return raw;
            const float w = weight[(std::size_t) slot];
            return w > 0.0f ? raw * (1.0f - w) + value[(std::size_t) slot] : raw;
        }
    };

    struct Spec
    {
        juce::String id;
        float minimum = 0.0f;
        float maximum = 1.0f;
        bool stepped = false;
    };

    struct Span
    {
        double startBar = 0.0;
        double endBar = 0.0;
        juce::String param;
        float value = 0.0f;
        std::optional<float> endValue;
    };

    struct Segment
    {
        double startBar = 0.0; // inclusive
        double endBar = 0.0;   // exclusive
        float startValue = 0.0f;
        float endValue = 0.0f;

        float valueAt (double bar) const noexcept;
    };

    struct Lane
    {
        int slot = 0;
        int first = 0;
        int count = 0;
        bool stepped = false;
    };

    // One fixed block without pointers, immutable once published.
    struct Snapshot
    {
        std::array<Segment, maxSegments> segments {};
        std::array<Lane, maxSlots> lanes {};
        int laneCount = 0;

        bool busy (double startBar, double endBar, double halfWindow, double quarterSample) const noexcept;
        double nextSteppedEdge (double bar) const noexcept;
        // The first edge after bar of a segment of a lane that glides (infinity
        // if none); cursors as for fill, their own set.
        double nextBendAfter (double bar, int* cursors) const noexcept;
        // cursors, when given, hold per lane where the last fill's search ended
        // (-1: not yet searched): the bars mostly rise from one piece and block
        // to the next, so the search moves on from there instead of starting
        // over (and starts over when the bar went back).
        void fill (Frame& frame, double stepBar, double centreBar, double halfWindow, int* cursors = nullptr) const noexcept;
        // Index of the lane's first segment that ends after bar (its end if none).
        int firstEndingAfter (const Lane& lane, double bar) const noexcept;
        int firstEndingAfter (const Lane& lane, double bar, int* cursor) const noexcept
        {
            if (cursor == nullptr)
                return firstEndingAfter (lane, bar);
            int i = *cursor;
            // Valid while every segment before it ends by bar (the ends ascend).
            if (i < lane.first || (i > lane.first && segments[(size_t) i - 1].endBar > bar))
                return *cursor = firstEndingAfter (lane, bar);
            const int end = lane.first + lane.count;
            while (i < end && segments[(size_t) i].endBar <= bar)
                ++i;
            return *cursor = i;
        }
    };

    ParamMap() = default;
    ~ParamMap();

    // One spec per automation slot of the parameter layout, in slot order.
    static std::vector<Spec> specsOf (const juce::AudioProcessorValueTreeState& state);

    void bind (std::vector<Spec> specs);
    void prepare (double sampleRate);
    int slotOf (const juce::String& id) const noexcept;

    static std::vector<Span> parse (const juce::var& spans);
    void set (const std::vector<Span>& spans);
    const std::vector<Span>& acceptedSpans() const noexcept { return spans; }
    juce::var toMetrics() const;
    juce::String toJson() const;
    void collectGarbage();

    // Audio thread.
    void adoptMailbox() noexcept;
    void retire (Snapshot* snapshot) noexcept { handOver.retire (snapshot); }
    const Snapshot* current() const noexcept { return active; }
    int smoothingLength() const noexcept { return smoothing; }

    // Audio thread: runs a block of numSamples through run (start, length,
    // frame) in one or more pieces, each with its automation frame.
    template <typename Run>
    void evaluate (int numSamples, const BlockPosition& position, Frame& frame, Run&& run) const noexcept;

    std::size_t retiredWaiting() const noexcept { return handOver.waitingToBeFreed(); }

private:
    std::vector<Spec> specs;
    std::vector<Span> spans;
    SnapshotHandOver<Snapshot, 8> handOver;
    Snapshot* active = nullptr;
    double sampleRate = 44100.0;
    int smoothing = 1323;
    // Audio thread: where the searches of the active snapshot's lanes ended,
    // kept from block to block; -1 until searched.
    mutable std::array<int, maxSlots> laneCursors {}, bendCursors {};
};

template <typename Run>
void ParamMap::evaluate (int numSamples, const BlockPosition& position, Frame& frame, Run&& run) const noexcept
{
    if (numSamples <= 0)
        return;

    const auto* snapshot = active;
    if (snapshot == nullptr || snapshot->laneCount == 0 || ! position.playing || ! (position.quarterNotesPerBar > 0.0)
        || ! position.ppq.has_value())
    {
        frame.clear();
        run (0, numSamples, frame);
        return;
    }

    const double qpb = position.quarterNotesPerBar;
    const double barsPerSample = position.bpm / 60.0 / sampleRate / qpb;
    const double halfWindow = (double) smoothing * 0.5 * barsPerSample;
    const double quarterSample = 0.25 * barsPerSample;
    const double startBar = 1.0 + *position.ppq / qpb;

    if (! (barsPerSample > 0.0)
        || ! snapshot->busy (startBar, startBar + numSamples * barsPerSample, halfWindow, quarterSample))
    {
        snapshot->fill (frame, startBar + quarterSample, startBar, halfWindow, laneCursors.data());
        run (0, numSamples, frame);
        return;
    }
    // A bend this near a piece's samples changes what its fine pieces would
    // have heard: the average's window, and the glides' settling after it.
    const double reach = halfWindow + 2.0 * (double) smoothing * barsPerSample;
    int n = 0;
    while (n < numSamples)
    {
        const double h = startBar + n * barsPerSample;
        int length = std::min (maxPieceLength, numSamples - n);
        if (length > finePieceLength)
        {
            // Long up to the fine piece where the next bend comes within reach.
            const double toBend = (snapshot->nextBendAfter (h - reach, bendCursors.data()) - reach - h) / barsPerSample;
            if (toBend < (double) length)
                length = std::max (finePieceLength, (int) (std::max (toBend, 0.0) / finePieceLength) * finePieceLength);
        }
        const double stepBar = h + quarterSample;
        const double edge = snapshot->nextSteppedEdge (stepBar);
        if (edge < stepBar + length * barsPerSample)
        {
            const int toEdge = (int) std::ceil ((edge - h - quarterSample) / barsPerSample);
            length = std::clamp (toEdge, 1, length);
        }
        snapshot->fill (frame, stepBar, h + std::min (length, finePieceLength) * 0.5 * barsPerSample, halfWindow, laneCursors.data());
        run (n, length, frame);
        n += length;
    }
}
} // namespace vesk::plugin
