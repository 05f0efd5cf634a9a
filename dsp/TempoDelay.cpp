/*
 * Runs two delay lines whose low-passed outputs are both the wet signal and the feedback. prepare
 * must come first, since setParams needs its sample rate and line length to turn seconds and hertz
 * into glide targets. process then advances the four glides once per sample, so changes in time,
 * feedback, cut and ping-pong arrive gradually unless set as immediate.
 */
#include "dsp/TempoDelay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::dsp
{
double TempoDelay::secondsFor (Division division, double bpm) noexcept
{
    // A NaN tempo fails the comparison and also gets 2 s. At 120 bpm a beat is 0.5 s and a dotted
    // eighth 0.375 s.
    const double beat = bpm >= 30.0 ? 60.0 / std::min (bpm, 300.0) : 2.0;
    switch (division)
    {
        case Division::eighth: return beat * 0.5;
        case Division::dottedEighth: return beat * 0.75;
        case Division::quarterTriplet: return beat * 2.0 / 3.0;
        case Division::sixteenth: return beat * 0.25;
        case Division::quarter:
        default: return beat;
    }
}

void TempoDelay::prepare (double sampleRate)
{
    rate = sampleRate;
    // The longest delay the space asks for is one beat at 30 bpm, 2 s.
    const int minimum = (int) std::lround (2.0 * sampleRate) + 3;
    left.allocate (minimum);
    right.allocate (minimum);
    longest = (float) (left.size() - 2);

    delayGlide.setRampLength ((int) std::floor (0.15 * sampleRate));
    const int ramp = (int) std::floor (0.05 * sampleRate);
    feedbackGlide.setRampLength (ramp);
    highCutGlide.setRampLength (ramp);
    pingPongGlide.setRampLength (ramp);

    delayGlide.jumpTo (std::clamp (0.25 * sampleRate, 1.0, (double) longest));
    feedbackGlide.jumpTo (0.3f);
    highCutGlide.jumpTo ((float) (1.0 - std::exp (-2.0 * std::numbers::pi * 6000.0 / sampleRate)));
    pingPongGlide.jumpTo (0.0f);
    // NaN equals nothing, so the next setParams recomputes the coefficient even for an unchanged
    // cut, as the sample rate may differ.
    coefficientFromCut = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void TempoDelay::setParams (double delaySeconds, float feedback, float highCutHz, bool pingPong, bool immediate) noexcept
{
    double delay = delaySeconds * rate;
    // Negated so that NaN lands here too. One sample is the shortest delay because process reads
    // the lines before writing the current input.
    if (! (delay >= 1.0))
        delay = 1.0;
    delayGlide.set (std::min (delay, (double) longest), immediate);
    // Staying below 1 makes the echoes die away, whatever the ping-pong amount.
    feedbackGlide.set (std::clamp (feedback, 0.0f, 0.9f), immediate);
    const float cut = std::clamp (highCutHz, 1000.0f, 20000.0f);
    if (! (cut == coefficientFromCut))
    {
        coefficientFromCut = cut;
        // One-pole coefficient: 6 kHz at 48 kHz gives about 0.54.
        cutCoefficient = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * cut / rate));
    }
    highCutGlide.set (cutCoefficient, immediate);
    pingPongGlide.set (pingPong ? 1.0f : 0.0f, immediate);
}

void TempoDelay::reset() noexcept
{
    left.clear();
    right.clear();
    lowLeft = lowRight = 0.0f;
}

void TempoDelay::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double d = delayGlide.next();
        const float f = feedbackGlide.next();
        const float h = highCutGlide.next();
        const float p = pingPongGlide.next();

        // The delay is at least 1, so the cast rounds down: 6000.25 splits into 6000 and 0.25.
        const int k = (int) d;
        const auto fraction = (float) (d - k);
        lowLeft += (left.readInterpolated (k, fraction) - lowLeft) * h;
        lowRight += (right.readInterpolated (k, fraction) - lowRight) * h;
        const float yl = lowLeft, yr = lowRight;

        const float l = inLeft[i], r = inRight[i];
        // With p at 0 each line takes its own input and feedback. With p at 1 the left takes the
        // mono input plus the right's echo, and the right takes only the left's echo, so repeats
        // start left and alternate.
        left.write (l + ((l + r) * 0.5f - l) * p + f * (yl + (yr - yl) * p));
        right.write ((1.0f - p) * r + f * (yr + (yl - yr) * p));
        outLeft[i] = yl;
        outRight[i] = yr;
    }
}
} // namespace vesk::dsp
