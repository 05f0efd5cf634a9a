#pragma once

#include "dsp/DelayLine.h"
#include "dsp/Glide.h"

#include <limits>

namespace vesk::dsp
{
// A tempo-synchronised stereo delay with a low-pass in the loop and a
// ping-pong amount that glides between independent lines (0) and a mono
// input bouncing between the sides (1).
class TempoDelay
{
public:
    // Note value of the delay; any other value counts as one beat.
    enum class Division : int
    {
        quarter = 0,
        eighth = 1,
        dottedEighth = 2,
        quarterTriplet = 3,
        sixteenth = 4
    };

    // Tempo limited to [30, 300] bpm (below 30, a 2 s beat).
    static double secondsFor (Division division, double bpm) noexcept;

    void prepare (double sampleRate);
    void setParams (double delaySeconds, float feedback, float highCutHz, bool pingPong, bool immediate) noexcept;
    void reset() noexcept;

    // Wet stereo out (the outputs are overwritten).
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count) noexcept;

    float longestDelay() const noexcept { return longest; }
    float delaySamples() const noexcept { return (float) delayGlide.target(); }
    float feedback() const noexcept { return feedbackGlide.target(); }
    float highCutCoefficient() const noexcept { return highCutGlide.target(); }
    int lineSize() const noexcept { return left.size(); }

private:
    double rate = 0.0;
    DelayLine left, right;
    float longest = 1.0f;
    // In double: float steps of a long glide drift by whole samples, and the
    // landing on the exact target would then click.
    LinearGlide<double> delayGlide;
    LinearGlide<float> feedbackGlide, highCutGlide, pingPongGlide;
    // The high cut the coefficient was worked out from: an unmoved one needs no exp.
    float coefficientFromCut = std::numeric_limits<float>::quiet_NaN(), cutCoefficient = 1.0f;
    float lowLeft = 0.0f, lowRight = 0.0f;
};
} // namespace vesk::dsp
