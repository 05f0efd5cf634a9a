/*
 * Adds a reverb and a tempo delay to a buffer as two parallel sends: both are fed the dry input,
 * and their outputs are scaled by gliding levels and summed onto it. Work goes in chunks that fit
 * a scratch buffer sized in prepare, which must come before process. Each effect runs only while
 * its send is up or still gliding, and a flag per effect records that it has run and needs
 * clearing once the send is down.
 */
#include "dsp/Space.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
void Space::prepare (double sampleRate, int maximumBlockSize, int)
{
    // At least 1, or the loop in process would never advance.
    chunkSize = std::max (maximumBlockSize, 1);
    scratch.setSize (scratchChannels, chunkSize);
    scratch.clear();
    reverb.prepare (sampleRate);
    delay.prepare (sampleRate);

    // 30 ms of glide, 1440 samples at 48 kHz.
    const int ramp = (int) std::floor (0.03 * sampleRate);
    reverbLevel.setRampLength (ramp);
    delayLevel.setRampLength (ramp);
    reverbLevel.jumpTo (0.0f);
    delayLevel.jumpTo (0.0f);
    reverbActive = delayActive = false;
}

void Space::setParams (const Params& p, bool immediate) noexcept
{
    // Mixes arrive in percent, so 35 becomes a gain of 0.35. The effects take their settings even
    // while their sends are at 0.
    reverbLevel.set (p.reverbMix * 0.01f, immediate);
    delayLevel.set (p.delayMix * 0.01f, immediate);
    reverb.setParams (p.reverbDecay, p.preDelayMs, p.reverbHighCutHz, immediate);
    delay.setParams (TempoDelay::secondsFor (p.delayDivision, p.tempoBpm), p.delayFeedback * 0.01f, p.delayHighCutHz,
                     p.pingPong, immediate);
}

// The send levels keep their values and glides. With the flags down, the next chunk does not clear
// the effects a second time.
void Space::reset() noexcept
{
    reverb.reset();
    delay.reset();
    reverbActive = delayActive = false;
}

void Space::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += chunkSize)
        processChunk (buffer, start, std::min (chunkSize, total - start));
}

void Space::processChunk (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels == 0 || n <= 0)
        return;

    // A send on its way to 0 still counts as on, so the tail fades along the ramp instead of being
    // cut.
    const bool reverbOn = reverbLevel.target() > 0.0f || reverbLevel.isGliding();
    const bool delayOn = delayLevel.target() > 0.0f || delayLevel.isGliding();

    // A send that reached 0 stops its effect; turned up later it starts from silence.
    if (reverbActive && ! reverbOn)
    {
        reverb.reset();
        reverbActive = false;
    }
    if (delayActive && ! delayOn)
    {
        delay.reset();
        delayActive = false;
    }
    if (! reverbOn && ! delayOn)
        return;

    float* left = buffer.getWritePointer (0, start);
    // In mono both pointers name the same samples, so the average below is the input itself.
    // Channels past the second are left as they are.
    float* right = channels > 1 ? buffer.getWritePointer (1, start) : left;

    if (reverbOn)
    {
        reverbActive = true;
        float* mono = scratch.getWritePointer (monoIn);
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;
        reverb.process (mono, scratch.getWritePointer (reverbLeft), scratch.getWritePointer (reverbRight), n);
    }
    if (delayOn)
    {
        delayActive = true;
        std::copy (left, left + n, scratch.getWritePointer (delayInLeft));
        std::copy (right, right + n, scratch.getWritePointer (delayInRight));
        delay.process (scratch.getReadPointer (delayInLeft), scratch.getReadPointer (delayInRight),
                       scratch.getWritePointer (delayLeft), scratch.getWritePointer (delayRight), n);
    }

    const float* rl = scratch.getReadPointer (reverbLeft);
    const float* rr = scratch.getReadPointer (reverbRight);
    const float* dl = scratch.getReadPointer (delayLeft);
    const float* dr = scratch.getReadPointer (delayRight);
    for (int i = 0; i < n; ++i)
    {
        // One step per sample serves both sides, keeping left and right at the same level. A send
        // that is off rests at 0 and needs no step.
        const float rs = reverbOn ? reverbLevel.next() : 0.0f;
        const float ds = delayOn ? delayLevel.next() : 0.0f;
        const float wetLeft = (reverbOn ? rl[i] * rs : 0.0f) + (delayOn ? dl[i] * ds : 0.0f);
        const float wetRight = (reverbOn ? rr[i] * rs : 0.0f) + (delayOn ? dr[i] * ds : 0.0f);
        // Averaged because left and right are one channel here: wet samples of 0.2 and 0.4 add
        // 0.3, where the stereo branch would add 0.6.
        if (channels == 1)
            left[i] += (wetLeft + wetRight) * 0.5f;
        else
        {
            left[i] += wetLeft;
            right[i] += wetRight;
        }
    }
}
} // namespace vesk::dsp
