#pragma once

// Test signals and instance records of the mix measuring and rendering tests.

#include "brain/base/Instance.h"

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace vesk::brain::mixtest
{
inline std::vector<float> sine (double hz, double fs, std::size_t n, double amplitude)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) i / fs));
    return x;
}

// A sine whose level steps through (dBFS, seconds) pairs, phase continuous.
inline std::vector<float> steppedSine (double fs, const std::vector<std::pair<double, double>>& steps, double hz = 1000.0)
{
    std::vector<float> x;
    std::size_t i = 0;
    for (const auto& [db, seconds] : steps)
    {
        const double amplitude = std::pow (10.0, db / 20.0);
        const auto n = (std::size_t) std::llround (seconds * fs);
        for (std::size_t k = 0; k < n; ++k, ++i)
            x.push_back ((float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) i / fs)));
    }
    return x;
}

// Pink noise by Paul Kellet's filter of white noise.
inline std::vector<float> pink (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> white (0.0, 0.1);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> x (n);
    for (auto& v : x)
    {
        const double w = white (rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = (float) ((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11);
        b6 = w * 0.115926;
    }
    return x;
}
// An instance record with a mode parameter and these parameter values (a spec
// made for each).
// Gaussian white noise of this standard deviation.
inline std::vector<float> whiteNoise (std::size_t n, unsigned seed, float level)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, level);
    std::vector<float> x (n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

inline Instance instanceWith (const juce::String& id, const juce::String& track, int mode,
                              const std::vector<std::pair<const char*, double>>& values = {})
{
    Instance instance;
    instance.id = id;
    instance.trackName = track;
    ParamSpec modeSpec;
    modeSpec.id = "mode";
    modeSpec.max = 2;
    modeSpec.choices = { "Vocal", "Track", "Master" };
    instance.specs.push_back (modeSpec);
    instance.params["mode"] = mode;
    for (const auto& [paramId, value] : values)
    {
        ParamSpec spec;
        spec.id = paramId;
        spec.min = -1000;
        spec.max = 100000;
        instance.specs.push_back (spec);
        instance.params[paramId] = value;
    }
    return instance;
}
} // namespace vesk::brain::mixtest
