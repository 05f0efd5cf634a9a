#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace vesk::dsp
{
// 31 third-octave band levels of the mono sum over the last 16384 samples.
// pushSamples runs on the audio thread and only writes a lock-free FIFO;
// update runs on one other thread, drains it and runs the FFT.
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBands = 31;

    struct Band
    {
        int firstBin = 1, lastBin = 1;
    };

    SpectrumAnalyser();

    void prepare (double sampleRate);
    void pushSamples (const juce::AudioBuffer<float>& buffer) noexcept;
    int update() noexcept;

    static double bandCentreHz (int band) noexcept;
    const std::array<Band, numBands>& bands() const noexcept { return bandBins; }
    int getFifoSize() const noexcept { return static_cast<int> (fifoBuffer.size()); }

    // Reported band levels in dB, band 0 (about 20 Hz) first; -100 after prepare.
    std::array<std::atomic<float>, numBands> bandsDb;

private:
    // The transform and its window never change: one copy for every analyser
    // of the process (the transform serialises concurrent callers itself).
    struct Tables
    {
        Tables();
        juce::dsp::FFT fft { fftOrder };
        std::vector<float> window;
        double windowPower = 0.0;
    };
    static const Tables& tables();

    double sampleRate = 48000.0;
    const Tables& shared = tables();

    std::vector<float> fifoBuffer;
    juce::AbstractFifo fifo { 1 };

    std::vector<float> ring;
    int ringPos = 0;

    std::array<Band, numBands> bandBins {};
    std::array<float, numBands> smoothedDb {};
};
} // namespace vesk::dsp
