#pragma once

// Test signals and measurements shared by the kernel tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <numbers>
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
} // namespace vesk::dsp::test
