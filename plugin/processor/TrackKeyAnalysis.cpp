/*
 * Carries mono audio from the audio thread to a worker that runs the key estimator, and gives the
 * reading back as one 64-bit word. Progress is kept as sample counts since prepare(): push()
 * advances written, the worker advances consumed and copies it to analysed after publishing. A
 * reset travels as a position with a generation number, so the audio thread never touches the
 * estimator. prepare() and release() replace the ring and must not overlap with push().
 */
#include "plugin/processor/TrackKeyAnalysis.h"

#include <algorithm>
#include <cstring>

namespace vesk::plugin
{
namespace
{
vesk::dsp::keys::KeyReading noKey() noexcept
{
    vesk::dsp::keys::KeyReading none;
    none.tonic = 0;
    none.mode = vesk::dsp::keys::Mode::major;
    none.confidence = 0.0f;
    return none;
}
} // namespace

TrackKeyAnalysis::TrackKeyAnalysis() : juce::Thread ("VeskEQ key analysis"), published (pack (noKey())) {}

TrackKeyAnalysis::~TrackKeyAnalysis()
{
    // The worker uses members that are destroyed before the Thread base, so it has to be stopped
    // here.
    release();
}

// The tonic takes bits 0 to 7, the mode bits 8 to 15 and the confidence's raw float bits 32 to 63.
// Tonic 9, mode value 1 and confidence 0.5 (0x3f000000) give 0x3f00000000000109. Tonic and mode
// must fit in 0 to 255, as estimate() reads them back unsigned.
std::uint64_t TrackKeyAnalysis::pack (const vesk::dsp::keys::KeyReading& reading) noexcept
{
    std::uint32_t confidenceBits = 0;
    std::memcpy (&confidenceBits, &reading.confidence, sizeof (confidenceBits));
    return ((std::uint64_t) (std::uint8_t) reading.tonic) | ((std::uint64_t) (std::uint8_t) reading.mode << 8)
           | ((std::uint64_t) confidenceBits << 32);
}

vesk::dsp::keys::KeyReading TrackKeyAnalysis::estimate() const noexcept
{
    const auto word = published.load (std::memory_order_acquire);
    vesk::dsp::keys::KeyReading reading;
    reading.tonic = (int) (word & 0xffu);
    reading.mode = (vesk::dsp::keys::Mode) ((word >> 8) & 0xffu);
    const auto confidenceBits = (std::uint32_t) (word >> 32);
    std::memcpy (&reading.confidence, &confidenceBits, sizeof (confidenceBits));
    return reading;
}

void TrackKeyAnalysis::prepare (double sampleRate, int maximumBlockSize)
{
    release();
    estimator.prepare (sampleRate);
    // AbstractFifo leaves one slot unused, hence the extra one. At 48000 Hz with blocks of 512,
    // four seconds (192000) beat 16 blocks (8192) and the size is 192001; with blocks of 16384,
    // the 16 blocks decide and it is 262145.
    const int size = std::max ((int) (sampleRate * 4.0), 16 * std::max (1, maximumBlockSize)) + 1;
    ring.assign ((size_t) size, 0.0f);
    fifo.setTotalSize (size);
    fifo.reset();
    written.store (0);
    analysed.store (0);
    dropped.store (0);
    resetPoint.store (0);
    // Takes over the current generation, so a reset asked for before this call is not carried out
    // on the new stream.
    seenGeneration = resetGeneration.load();
    consumed = 0;
    skipUntil = 0;
    resetPending = false;
    published.store (pack (estimator.estimate()), std::memory_order_release);
    // Started last, because the worker's own fields are plain variables and must be set before it
    // runs.
    startThread();
}

void TrackKeyAnalysis::release()
{
    stopThread (2000);
    // The ring and the estimator's frames go too, until the next prepare.
    std::vector<float>().swap (ring);
    estimator = vesk::dsp::PolyKeyEstimator();
}

void TrackKeyAnalysis::push (const juce::AudioBuffer<float>& block) noexcept
{
    const int channels = block.getNumChannels(), n = block.getNumSamples();
    if (channels <= 0 || n <= 0 || ring.empty())
        return;
    if (fifo.getFreeSpace() < n)
    {
        // written stays as it is, so waitUntilAnalysed() does not wait for samples that never
        // entered the ring.
        dropped.fetch_add (n, std::memory_order_relaxed);
        return;
    }

    // The channels are averaged, so a mix of samples within -1 to 1 stays in that range.
    const float scale = 1.0f / (float) channels;
    auto mixInto = [&] (int ringStart, int count, int offset) {
        if (count <= 0)
            return;
        float* out = ring.data() + ringStart;
        juce::FloatVectorOperations::copyWithMultiply (out, block.getReadPointer (0, offset), scale, count);
        for (int c = 1; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply (out, block.getReadPointer (c, offset), scale, count);
    };
    {
        const auto scope = fifo.write (n);
        mixInto (scope.startIndex1, scope.blockSize1, 0);
        // The second part holds what wrapped round to the ring's start. If 20 samples meet 10
        // slots at the end, the first 10 go there and the rest, from offset 10, go to index 0.
        mixInto (scope.startIndex2, scope.blockSize2, scope.blockSize1);
    }
    // Stored after the scope has closed and handed the samples to the fifo, so written never
    // counts samples the worker cannot read yet. Only this thread adds to it, so a load and a
    // store are enough.
    written.store (written.load (std::memory_order_relaxed) + n, std::memory_order_release);
}

void TrackKeyAnalysis::reset() noexcept
{
    // The position goes in before the generation, so a worker that sees the new generation does
    // not read an older position.
    resetPoint.store (written.load (std::memory_order_relaxed));
    resetGeneration.fetch_add (1);
}

void TrackKeyAnalysis::run()
{
    while (! threadShouldExit())
    {
        drain();
        wait (20);
    }
}

void TrackKeyAnalysis::drain()
{
    bool changed = false;
    const auto generation = resetGeneration.load();
    if (generation != seenGeneration)
    {
        seenGeneration = generation;
        skipUntil = resetPoint.load();
        resetPending = true;
    }

    auto analyse = [&] (const float* samples, int count) {
        while (count > 0)
        {
            // A reset point may fall inside a chunk. With consumed at 1000, skipUntil at 1300 and
            // 512 samples, 300 are skipped, the estimator is reset and the other 212 are analysed,
            // leaving consumed at 1512.
            if (consumed < skipUntil)
            {
                // Pushed before the reset: not part of the new estimate.
                const int skip = (int) std::min<juce::int64> (count, skipUntil - consumed);
                consumed += skip;
                samples += skip;
                count -= skip;
                continue;
            }
            if (resetPending)
            {
                estimator.reset();
                resetPending = false;
                changed = true;
            }
            estimator.process (samples, count);
            consumed += count;
            changed = true;
            return;
        }
    };

    // Handles a reset with nothing left to skip. Without it, the old reading would stay published
    // until more audio came in. A skip that ended exactly on the reset point in an earlier pass is
    // finished here too.
    if (resetPending && consumed >= skipUntil)
    {
        estimator.reset();
        resetPending = false;
        changed = true;
    }

    while (fifo.getNumReady() > 0 && ! threadShouldExit())
    {
        const auto scope = fifo.read (fifo.getNumReady());
        if (scope.blockSize1 > 0)
            analyse (ring.data() + scope.startIndex1, scope.blockSize1);
        if (scope.blockSize2 > 0)
            analyse (ring.data() + scope.startIndex2, scope.blockSize2);
    }

    if (changed)
        publish();
    // Stored after publish(), so a thread that sees this count also sees the reading that belongs
    // to it. Skipped samples count as analysed, or a wait across a reset would run out of time.
    analysed.store (consumed, std::memory_order_release);
}

void TrackKeyAnalysis::publish() noexcept
{
    published.store (pack (estimator.estimate()), std::memory_order_release);
}

bool TrackKeyAnalysis::waitUntilAnalysed (int milliseconds) const
{
    // The target is read once, so audio pushed during the wait does not lengthen it.
    const auto target = written.load (std::memory_order_acquire);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, milliseconds);
    while (analysed.load (std::memory_order_acquire) < target)
    {
        // A stopped worker ends the wait early, as the count would not move again.
        if (! isThreadRunning() || juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace vesk::plugin
