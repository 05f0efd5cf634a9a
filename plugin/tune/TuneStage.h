#pragma once

#include "dsp/Glide.h"
#include "plugin/timeline/ParamMap.h"
#include "plugin/tune/KeyEstimator.h"
#include "plugin/tune/PitchTraceFifo.h"
#include "plugin/tune/TuneEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace vesk::eq
{
// The Vocal chain's pitch-correction stage: reads the ten tune parameters
// (with sample-accurate automation), tunes the mono sum of the track, mixes
// tuned and delayed dry signal and writes the result to every channel. It also
// gathers the telemetry, the pitch trace and the sung key.
class TuneStage : private vesk::tune::TuneEngine::Listener
{
public:
    struct Telemetry
    {
        float voiced = 0.0f; // 0..1, about a second's average of voiced hops
        float detectedHz = 0.0f;
        float targetMidi = 0.0f;
        float centsOff = 0.0f;
    };

    explicit TuneStage (juce::AudioProcessorValueTreeState& parameters);
    ~TuneStage() override = default;

    // Allocates; host preparing thread only.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;
    // Frees the engine's buffers, keeping the latency; prepare again before the next process.
    void release();
    void process (juce::AudioBuffer<float>& buffer, const vesk::plugin::ParamMap::Frame& frame) noexcept;

    // Any thread: each value is stored and loaded whole.
    Telemetry getTelemetry() const noexcept;
    vesk::tune::TuneEngine::Parameters readParameters (const vesk::plugin::ParamMap::Frame& frame) const noexcept;

    // 20 ms of the prepared rate; 0 before prepare.
    int getLatencySamples() const noexcept { return prepared ? engine.latency() : 0; }
    const vesk::tune::KeyEstimator& getKeyEstimator() const noexcept { return keyEstimator; }
    vesk::tune::PitchTraceFifo& getTraceFifo() noexcept { return traceFifo; }

private:
    struct Bound
    {
        std::atomic<float>* raw = nullptr;
        int slot = -1;
    };
    enum Index
    {
        key,
        scale,
        inputType,
        retuneSpeed,
        humanize,
        flexTune,
        formant,
        transpose,
        detune,
        mix,
        count
    };

    void hopAnalysed (const vesk::tune::TuneEngine::HopInfo& info) override;
    float value (Index i, const vesk::plugin::ParamMap::Frame& frame, float fallback) const noexcept;
    float rawMix() const noexcept;

    std::array<Bound, count> bound {};
    vesk::tune::TuneEngine engine;
    vesk::tune::KeyEstimator keyEstimator;
    vesk::tune::PitchTraceFifo traceFifo;

    std::atomic<float> telemetryVoiced { 0.0f }, telemetryHz { 0.0f }, telemetryTarget { 0.0f }, telemetryCents { 0.0f };
    float averaging = 0.01f;
    float voicedAverage = 0.0f, correctionAverage = 0.0f;
    int traceDecimation = 4;
    int traceCounter = 0;

    std::vector<float> scratch; // mono input, shifted, delayed dry
    int blockSize = 0;
    bool prepared = false;
    vesk::dsp::LinearGlide<float> mixRamp;
};
} // namespace vesk::eq
