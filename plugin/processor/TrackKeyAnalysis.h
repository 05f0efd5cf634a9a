#pragma once

#include "dsp/Keys.h"
#include "dsp/PolyKeyEstimator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vesk::plugin
{
// The Track strip's key analysis. One frame of the estimator costs an FFT of
// 16384 points, far more than a small host buffer allows, so the audio thread
// only mixes each block down into a lock-free ring and a worker thread
// ("VeskEQ key analysis") runs the estimator on exactly those samples. Each new
// reading is published as one atomic word, so any thread reads it whole.
class TrackKeyAnalysis : private juce::Thread
{
public:
    TrackKeyAnalysis();
    ~TrackKeyAnalysis() override;

    // While no audio runs: stops the worker, prepares the estimator for the
    // rate, sizes the ring (four seconds at least) and starts the worker.
    void prepare (double sampleRate, int maximumBlockSize);
    // Stops the worker and frees the ring and the estimator's buffers; what was
    // pushed and not yet analysed is dropped.
    void release();

    // Audio thread: the block's mono mix-down goes into the ring. A block that
    // does not fit (the worker more than four seconds behind) is dropped whole.
    void push (const juce::AudioBuffer<float>& block) noexcept;
    // Audio thread: the estimate starts over from the next pushed sample.
    void reset() noexcept;

    // Any thread.
    vesk::dsp::keys::KeyReading estimate() const noexcept;
    juce::int64 droppedSamples() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // Waits until everything pushed before the call has been analysed and its
    // reading published; false when the time ran out (tests, benchmarks).
    bool waitUntilAnalysed (int milliseconds) const;

private:
    void run() override;
    void drain();
    void publish() noexcept;

    static std::uint64_t pack (const vesk::dsp::keys::KeyReading& reading) noexcept;

    vesk::dsp::PolyKeyEstimator estimator; // worker thread only, once prepared

    std::vector<float> ring;
    juce::AbstractFifo fifo { 2 };
    std::atomic<juce::int64> written { 0 };   // samples pushed since prepare (audio thread writes)
    std::atomic<juce::int64> analysed { 0 };  // samples analysed and published (worker writes)
    std::atomic<juce::int64> dropped { 0 };
    std::atomic<juce::int64> resetPoint { 0 };
    std::atomic<std::uint32_t> resetGeneration { 0 };
    std::atomic<std::uint64_t> published;

    // Worker state.
    std::uint32_t seenGeneration = 0;
    juce::int64 consumed = 0;
    juce::int64 skipUntil = 0;
    bool resetPending = false;
};
} // namespace vesk::plugin
