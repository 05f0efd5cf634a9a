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

// A sequence lock with its orderings on the atomics themselves (ThreadSanitizer
// does not model fences). The writer stores an odd count, then each field with
// release, then the next even count with release; the reader loads the count
// with acquire, each field with acquire, then the count again.
// - A reader whose first load sees an even count 2k synchronises with the
//   writer's store of it, so every field it then loads is write k's or newer.
// - If a field it loads is newer, from write m > k, that acquire load read a
//   release store that came after write m's odd count 2m+1; so that count
//   happens before the reader's second load, which then sees 2m+1 or later,
//   never 2k, and the reader tries again.
// So a read that sees the same even count twice holds one write's fields only.
void TimelineRecord::write (const TimelineState& state) noexcept
{
    const auto start = sequence.load (std::memory_order_relaxed);
    sequence.store (start + 1, std::memory_order_relaxed); // odd: write in progress

    flags.store (state.flags, std::memory_order_release);
    playing.store (state.playing, std::memory_order_release);
    timeInSamples.store (state.timeInSamples, std::memory_order_release);
    ppq.store (state.ppq, std::memory_order_release);
    bpm.store (state.bpm, std::memory_order_release);
    ppqLastBarStart.store (state.ppqLastBarStart, std::memory_order_release);
    numerator.store (state.timeSigNumerator, std::memory_order_release);
    denominator.store (state.timeSigDenominator, std::memory_order_release);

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

        state.flags = flags.load (std::memory_order_acquire);
        state.playing = playing.load (std::memory_order_acquire);
        state.timeInSamples = timeInSamples.load (std::memory_order_acquire);
        state.ppq = ppq.load (std::memory_order_acquire);
        state.bpm = bpm.load (std::memory_order_acquire);
        state.ppqLastBarStart = ppqLastBarStart.load (std::memory_order_acquire);
        state.timeSigNumerator = numerator.load (std::memory_order_acquire);
        state.timeSigDenominator = denominator.load (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == before)
            return state;
    }
}
} // namespace vesk::plugin
