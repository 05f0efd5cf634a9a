#pragma once

// Test signals and measurements shared by the kernel tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace vesk::dsp::test
{
inline double dbToAmplitude (double db) { return std::pow (10.0, db / 20.0); }

inline double amplitudeToDb (double a) { return 20.0 * std::log10 (a); }

// A sine on every channel of the buffer, starting at sample `offset` of the tone.
inline void fillSine (juce::AudioBuffer<float>& b, double sampleRate, double frequency, double amplitude, long long offset = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto x = (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * double (offset + i) / sampleRate));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, x);
    }
}

inline juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double frequency, double amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    fillSine (b, sampleRate, frequency, amplitude);
    return b;
}

// Amplitude of one frequency in a run of samples (a single DFT bin; the run should
// hold a whole number of cycles).
inline double toneAmplitude (const float* x, int n, double sampleRate, double frequency)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * frequency * i / sampleRate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

inline float peakOf (const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline std::vector<float> copyOf (const juce::AudioBuffer<float>& b, int channel)
{
    return { b.getReadPointer (channel), b.getReadPointer (channel) + b.getNumSamples() };
}

// Stereo 1 kHz sine in bursts of 4800 samples, loud and quiet by turns, so a
// dynamics kernel's attack, hold and release all act.
inline juce::AudioBuffer<float> bursts (int samples, double sampleRate, float loud, float quiet)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const float level = (i / 4800) % 2 == 0 ? loud : quiet;
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, level * (float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / sampleRate));
    }
    return b;
}

// Settings p on a kernel that had other settings first, or that ran at another
// rate, must make of input, to the last bit, what they make on a fresh kernel:
// kernels work out what settings imply only when a setting moves.
template <typename Kernel, typename Params>
void expectSettingsActAsOnAFreshKernel (const Params& p, const Params& other, double sampleRate,
                                        const juce::AudioBuffer<float>& input)
{
    Kernel fresh, moved, rerated;
    fresh.prepare (sampleRate);
    fresh.setParams (p, true);
    moved.prepare (sampleRate);
    moved.setParams (other, true);
    moved.setParams (p, true);
    rerated.prepare (2.0 * sampleRate);
    rerated.setParams (p, true);
    rerated.prepare (sampleRate);
    rerated.setParams (p, true);

    auto expected = input;
    fresh.process (expected);
    for (const auto& [name, kernel] : { std::pair { "moved", &moved }, std::pair { "rerated", &rerated } })
    {
        auto out = input;
        kernel->process (out);
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << name << ", channel " << c << ", sample " << i;
    }
}
} // namespace vesk::dsp::test
