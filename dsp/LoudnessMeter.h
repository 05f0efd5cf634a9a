#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/BiquadState.h"
#include "dsp/TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vesk::dsp
{
// Programme loudness after ITU-R BS.1770 (K-weighting, 400 ms blocks every
// 100 ms, absolute gate -70 LUFS, relative gate -10 LU) with EBU R128 momentary
// and short-term values and the highest true peak.
//
// process() runs on one thread; the readings (the two public values and the
// getters) are published through atomics so any other thread may read them,
// and requestReset() may be called from any thread.
class LoudnessMeter
{
public:
    static constexpr int historySteps = 30;
    static constexpr int numBins = 800;
    static constexpr double binWidthLu = 0.1;
    static constexpr double absoluteGateLufs = -70.0;

    struct KWeighting
    {
        BiquadCoefficients shelf, highPass;
    };

    static KWeighting kWeighting (double sampleRate);

    // -100 when the energy is not above 0, else max(10 log10(energy) - 0.691, -100).
    static double energyToLufs (double energy) noexcept;

    // Without truePeak the meter leaves the interpolation out and its true
    // peak reads as the floor.
    void prepare (double sampleRate, int numChannels, bool truePeak = true);
    void clear() noexcept;
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }

    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    // What process does on each of two meters, for two stereo blocks of one
    // length (a programme and its dry input): with the rate and channels
    // alike, both are K-weighted in one pass.
    static void processPair (LoudnessMeter& first, const juce::AudioBuffer<float>& firstBuffer, LoudnessMeter& second,
                             const juce::AudioBuffer<float>& secondBuffer) noexcept;

    // Mean of the last n step energies (n limited to the steps there are).
    double recentMeanEnergy (int n) const noexcept;

    float getIntegratedLufs() const noexcept { return integratedLufs.load (std::memory_order_relaxed); }
    double getGatedSeconds() const noexcept { return gatedSeconds.load (std::memory_order_relaxed); }
    float getTruePeakDb() const noexcept;

    int getStepLength() const noexcept { return stepLength; }
    int getNumChannels() const noexcept { return numChannels; }
    double getChannelWeight() const noexcept { return channelWeight; }

    // Gating histogram, for inspection: blocks counted in bin b (loudness in
    // [-70 + 0.1 b, -70 + 0.1 (b + 1)) LUFS) and blocks that passed the absolute gate.
    std::uint32_t blocksInBin (int bin) const noexcept { return bins[(size_t) bin].count; }
    std::int64_t gatedBlockCount() const noexcept { return gatedBlocks; }

    std::atomic<float> momentaryLufs { -100.0f };
    std::atomic<float> shortTermLufs { -100.0f };

private:
    struct Bin
    {
        double energy = 0.0;
        std::uint32_t count = 0;
    };

    void advance (int samples) noexcept;
    void measureTruePeak (const float* const* data, int channels, int n) noexcept;
    void finishStep() noexcept;
    float computeIntegratedLufs() const noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int stepLength = 4800;
    int samplesInStep = 0;
    double channelWeight = 1.0;

    KWeighting k;
    std::array<BiquadState, 2> shelfState {}, highPassState {};
    std::array<double, 2> stepEnergy {};

    TruePeakDetector truePeak;
    bool measuresTruePeak = true;
    std::atomic<float> highestPeak { 0.0f };
    float previousSampleMax = 0.0f; // of the block before, for the true peak's bound

    std::array<double, historySteps> history {};
    int steps = 0;

    std::array<Bin, numBins> bins {};
    std::int64_t gatedBlocks = 0;

    std::atomic<float> integratedLufs { -100.0f };
    std::atomic<double> gatedSeconds { 0.0 };
    std::atomic<bool> resetRequested { false };
};
} // namespace vesk::dsp
