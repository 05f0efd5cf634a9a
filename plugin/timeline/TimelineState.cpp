#include "plugin/timeline/TimelineState.h"

namespace vesk::plugin
{
void TimelineState::update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    if (! position.hasValue())
    {
        flags = 0;
        return;
    }

    flags = hasPosition;
    playing = position->getIsPlaying();
    if (auto t = position->getTimeInSamples())
    {
        timeInSamples = *t;
        flags |= hasTimeInSamples;
    }
    if (auto p = position->getPpqPosition())
    {
        ppq = *p;
        flags |= hasPpq;
    }
    if (auto b = position->getBpm())
    {
        bpm = *b;
        flags |= hasTempo;
    }
    if (auto s = position->getTimeSignature())
    {
        timeSigNumerator = s->numerator;
        timeSigDenominator = s->denominator;
        flags |= hasTimeSignature;
    }
    if (auto l = position->getPpqPositionOfLastBarStart())
    {
        ppqLastBarStart = *l;
        flags |= hasLastBarStart;
    }
}

juce::var TimelineState::toVar() const
{
    if ((flags & hasPosition) == 0)
        return {};

    auto* object = new juce::DynamicObject();
    object->setProperty ("playing", playing);
    if (flags & hasTimeInSamples)
        object->setProperty ("timeInSamples", (juce::int64) timeInSamples);
    if (flags & hasPpq)
        object->setProperty ("ppq", ppq);
    if (flags & hasTempo)
        object->setProperty ("bpm", bpm);
    if (flags & hasTimeSignature)
    {
        object->setProperty ("timeSigNum", (int) timeSigNumerator);
        object->setProperty ("timeSigDen", (int) timeSigDenominator);
    }
    if (flags & hasLastBarStart)
        object->setProperty ("ppqLastBarStart", ppqLastBarStart);
    return juce::var (object);
}

void TimelineRecord::write (const TimelineState& state) noexcept
{
    const auto start = sequence.load (std::memory_order_relaxed);
    sequence.store (start + 1, std::memory_order_relaxed); // odd: write in progress
    std::atomic_thread_fence (std::memory_order_release);

    flags.store (state.flags, std::memory_order_relaxed);
    playing.store (state.playing, std::memory_order_relaxed);
    timeInSamples.store (state.timeInSamples, std::memory_order_relaxed);
    ppq.store (state.ppq, std::memory_order_relaxed);
    bpm.store (state.bpm, std::memory_order_relaxed);
    ppqLastBarStart.store (state.ppqLastBarStart, std::memory_order_relaxed);
    numerator.store (state.timeSigNumerator, std::memory_order_relaxed);
    denominator.store (state.timeSigDenominator, std::memory_order_relaxed);

    sequence.store (start + 2, std::memory_order_release);
}

TimelineState TimelineRecord::read() const noexcept
{
    TimelineState state;
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;

        state.flags = flags.load (std::memory_order_relaxed);
        state.playing = playing.load (std::memory_order_relaxed);
        state.timeInSamples = timeInSamples.load (std::memory_order_relaxed);
        state.ppq = ppq.load (std::memory_order_relaxed);
        state.bpm = bpm.load (std::memory_order_relaxed);
        state.ppqLastBarStart = ppqLastBarStart.load (std::memory_order_relaxed);
        state.timeSigNumerator = numerator.load (std::memory_order_relaxed);
        state.timeSigDenominator = denominator.load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == before)
            return state;
    }
}
} // namespace vesk::plugin
