#pragma once

// Strings modelled as a tuned delay loop (the plucked-string model): excited by
// a burst of noise (plucked) or a short hammer pulse (struck), damped by a
// two-point average in the loop, with all-pass stages in the loop for a stiff
// string whose partials run sharp. No sample set: a make of sound of its own.

#include "testing/HalfPeak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk::testing
{
struct StringNote
{
    double start = 0.0;   // seconds
    double seconds = 0.5; // until it is damped
    double midi = 60.0;
    float velocity = 0.8f;
};

struct StringModel
{
    enum class Excitation
    {
        plucked, // a burst of noise one period long
        struck,  // a raised-cosine hammer pulse of about 1 ms
    };
    Excitation excitation = Excitation::plucked;
    double decay = 0.996;     // loop gain per period, before the averaging
    double brightness = 0.5;  // weight of the newer sample in the loop's average (0.5 is the classic model)
    double stiffness = 0.0;   // all-pass coefficient of the dispersion stages, 0 for an ideal string, up to about 0.6
    int dispersionStages = 4;
    double pluckPosition = 0.2; // comb on the excitation: share of the string from the bridge
    unsigned seed = 1;
};

// The notes on one string voice each, summed; `totalSeconds` long at `rate`.
inline std::vector<float> renderStrings (const std::vector<StringNote>& notes, const StringModel& model, double rate, double totalSeconds)
{
    std::vector<float> out ((size_t) (totalSeconds * rate), 0.0f);
    std::mt19937 rng (model.seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    constexpr double pi = 3.141592653589793;
    for (const auto& note : notes)
    {
        const double f0 = 440.0 * std::exp2 ((note.midi - 69.0) / 12.0);
        // The dispersion stages delay the loop too; the period is what is left.
        const double a = -model.stiffness;
        const double stageDelay = model.stiffness > 0.0 ? (1.0 - a) / (1.0 + a) * model.dispersionStages : 0.0;
        const double period = rate / f0 - 0.5 - stageDelay;
        const auto whole = std::max<int> (2, (int) std::floor (period));
        const double frac = period - whole;
        // A first-order all-pass for the fractional part of the period.
        const double tune = (1.0 - frac) / (1.0 + frac);
        std::vector<double> line ((size_t) whole, 0.0);
        std::vector<double> excite ((size_t) whole, 0.0);
        if (model.excitation == StringModel::Excitation::plucked)
            for (auto& v : excite)
                v = noise (rng);
        else
        {
            const int width = std::max (2, (int) (0.001 * rate));
            for (int i = 0; i < std::min (width, whole); ++i)
                excite[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / width);
        }
        // Plucked or struck at a point: the excitation minus itself delayed.
        const auto comb = (size_t) std::max (1.0, model.pluckPosition * whole);
        for (size_t i = excite.size(); i-- > comb;)
            excite[i] -= excite[i - comb];
        for (int i = 0; i < whole; ++i)
            line[(size_t) i] = excite[(size_t) i] * note.velocity;

        std::vector<double> stageX ((size_t) model.dispersionStages, 0.0), stageY ((size_t) model.dispersionStages, 0.0);
        double previous = 0.0, tuneX = 0.0, tuneY = 0.0;
        const auto from = (size_t) (note.start * rate);
        const auto length = (size_t) (note.seconds * rate);
        const auto release = (size_t) (0.03 * rate);
        size_t read = 0;
        for (size_t i = 0; i < length + release && from + i < out.size(); ++i)
        {
            const double y = line[read];
            out[from + i] += (float) y;
            // Loop filter: averaging low-pass, damping, then the dispersion and tuning all-passes.
            double v = model.decay * (model.brightness * y + (1.0 - model.brightness) * previous);
            previous = y;
            if (i >= length)
                v *= 0.9; // the damper
            if (model.stiffness > 0.0)
                for (size_t s = 0; s < stageX.size(); ++s)
                {
                    const double o = a * v + stageX[s] - a * stageY[s];
                    stageX[s] = v;
                    stageY[s] = o;
                    v = o;
                }
            const double tuned = tune * v + tuneX - tune * tuneY;
            tuneX = v;
            tuneY = tuned;
            line[read] = tuned;
            read = (read + 1) % (size_t) whole;
        }
    }
    scaleToHalfPeak (out);
    return out;
}
} // namespace vesk::testing
