/*
 * Builds test audio by running a dry signal through a reverb and a delay and adding their output
 * back. Both effects read the untouched dry line, so they run side by side and the delay doesn't
 * repeat the reverb. They share one pair of return buffers, so each return is mixed in before the
 * next effect runs.
 */
#pragma once

// A dry line with the plate reverb and the tempo delay mixed in under it, as
// a send would: each return `returnDb` under the dry line's power.

#include "dsp/PlateReverb.h"
#include "dsp/TempoDelay.h"
#include "testing/HalfPeak.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::testing
{
struct Sends
{
    double plateSeconds = 0.0; // 0: no plate
    double delayFeedback = 0.0; // 0: no delay
    double returnDb = -6.0;
    vesk::dsp::TempoDelay::Division division = vesk::dsp::TempoDelay::Division::eighth;
    double bpm = 120.0;
};

// Peak-normalised to 0.5.
inline std::vector<float> withSends (const std::vector<float>& dry, const Sends& sends, double rate)
{
    std::vector<float> out (dry), left (dry.size()), right (dry.size());
    double dryPower = 0.0;
    for (float v : dry)
        dryPower += (double) v * v;
    const auto mixIn = [&] {
        double wetPower = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
            wetPower += (double) (left[i] + right[i]) * (left[i] + right[i]);
        // Amplitude gain is the square root of a power ratio: with dryPower 4, wetPower 1 and
        // returnDb -6 it is sqrt(4 * 0.251), about 1.0. The 1e-12 floor avoids dividing by zero
        // when an effect returns silence.
        const auto gain = (float) std::sqrt (dryPower / std::max (wetPower, 1e-12) * std::pow (10.0, sends.returnDb / 10.0));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += gain * (left[i] + right[i]);
    };
    if (sends.plateSeconds > 0.0)
    {
        vesk::dsp::PlateReverb plate;
        plate.prepare (rate);
        plate.setParams ((float) sends.plateSeconds, 20.0f, 8000.0f, true);
        plate.process (dry.data(), left.data(), right.data(), (int) dry.size());
        mixIn();
    }
    if (sends.delayFeedback > 0.0)
    {
        vesk::dsp::TempoDelay delay;
        delay.prepare (rate);
        delay.setParams (vesk::dsp::TempoDelay::secondsFor (sends.division, sends.bpm), (float) sends.delayFeedback, 6000.0f, false, true);
        delay.process (dry.data(), dry.data(), left.data(), right.data(), (int) dry.size());
        mixIn();
    }
    scaleToHalfPeak (out);
    return out;
}
} // namespace vesk::testing
