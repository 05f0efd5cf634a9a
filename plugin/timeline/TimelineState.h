#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace vesk::plugin
{
// The host position of one processed block.
struct TimelineState
{
    enum Flag : std::uint32_t
    {
        hasPosition = 1,
        hasTimeInSamples = 2,
        hasPpq = 4,
        hasTempo = 8,
        hasTimeSignature = 16,
        hasLastBarStart = 32
    };

    std::uint32_t flags = 0;
    bool playing = false;
    std::int64_t timeInSamples = 0;
    double ppq = 0.0;
    double bpm = 0.0;
    double ppqLastBarStart = 0.0;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;

    // Takes a block's host position: values the host left out keep their old
    // contents with their bits cleared; no position clears every flag.
    void update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    // The metrics' "timeline" object, or void when the block had no position.
    juce::var toVar() const;
};

// One TimelineState shared between the audio thread (one writer, once per
// block) and the message thread (readers). A sequence counter makes every read
// one block's record as a whole; the writer never waits.
class TimelineRecord
{
public:
    TimelineRecord() noexcept { write (TimelineState {}); }

    void write (const TimelineState& state) noexcept;
    TimelineState read() const noexcept;

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint32_t> flags { 0 };
    std::atomic<bool> playing { false };
    std::atomic<std::int64_t> timeInSamples { 0 };
    std::atomic<double> ppq { 0.0 };
    std::atomic<double> bpm { 0.0 };
    std::atomic<double> ppqLastBarStart { 0.0 };
    std::atomic<std::int32_t> numerator { 4 };
    std::atomic<std::int32_t> denominator { 4 };
};
} // namespace vesk::plugin
