/*
 * Cuts a mono stream into fixed hops and runs pitch detection, correction and shifting once per
 * full hop. process() passes samples to the shifter and pulls delayed output as they come; when
 * hopBuffer fills, analyseHop() turns the detector's and corrector's results into one frame for
 * the shifter, then reports to the listener. A count of voiced hops and a lock state carry over
 * between hops, and an unvoiced hop clears both. prepare() must run before process(), since it
 * sizes hopBuffer.
 */
#include "plugin/tune/TuneEngine.h"

#include "plugin/tune/FreeBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vesk::tune
{
namespace
{
// Infinities and NaN (every exponent bit set) become silence, four samples at a
// time as integer masks: each sample is kept or zeroed exactly as one by one.
void zeroNonFinite (const float* in, float* out, int n) noexcept
{
    int i = 0;
#if defined(__GNUC__)
    typedef std::int32_t Ints __attribute__ ((vector_size (16)));
    constexpr std::int32_t exponent = 0x7f800000;
    for (; i + 4 <= n; i += 4)
    {
        Ints v;
        std::memcpy (&v, in + i, sizeof v);
        // The comparison gives all ones in a lane to keep and zero in one to clear: the NaN
        // 0x7fc00000 masks to 0x7f800000, equals exponent and becomes 0.
        v &= (Ints) ((v & exponent) != exponent);
        std::memcpy (out + i, &v, sizeof v);
    }
#endif
    for (; i < n; ++i)
        out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
}
} // namespace

int TuneEngine::hopSizeFor (double sampleRate) noexcept
{
    // At 44100 Hz, 117.6 rounds to 118 and the doubling stops at 128.
    const long wanted = std::max (32L, std::lround (sampleRate / 375.0));
    int h = 1;
    while (h < wanted)
        h <<= 1;
    return h;
}

void TuneEngine::prepare (double sampleRate)
{
    rate = sampleRate;
    hop = hopSizeFor (sampleRate);
    hopBuffer.assign ((size_t) hop, 0.0f);
    pitchDetector.prepare (sampleRate, hop);
    pitchCorrector.prepare (sampleRate / hop);
    shifter.prepare (sampleRate, hop);
    fadeIn = std::max (1, (int) std::lround (sampleRate / hop * 0.012));
    // Makes the next setParameters() with any other type hand the detector its range again;
    // reset() alone does not.
    appliedInputType = -1;
    reset();
}

void TuneEngine::release()
{
    pitchDetector.release();
    shifter.release();
    freeBuffers (hopBuffer);
}

void TuneEngine::reset() noexcept
{
    pitchDetector.reset();
    pitchCorrector.reset();
    shifter.reset();
    collected = 0;
    voicedHops = 0;
    lockState = false;
}

void TuneEngine::setParameters (const Parameters& p) noexcept
{
    if (p.inputType != appliedInputType)
    {
        appliedInputType = p.inputType;
        pitchDetector.setRange (frequencyRangeForInputType (p.inputType));
    }
    pitchCorrector.setSettings ({ p.key, p.scale, p.detuneCents, p.retuneMs, p.humanize, p.flexTune, p.transpose });
    shifter.setFormantShift (p.formantSemitones);
}

void TuneEngine::process (const float* input, float* shifted, float* dry, int numSamples) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // Stopping at the hop's end keeps analysis at the same stream positions whatever the block
        // size: with hop 128 and 100 collected, 64 samples go as 28, then 36.
        const int chunk = std::min (numSamples - done, hop - collected);
        float* slot = hopBuffer.data() + collected;
        zeroNonFinite (input + done, slot, chunk);
        shifter.pushInput (slot, chunk);
        shifter.pullOutput (shifted + done, dry + done, chunk);
        collected += chunk;
        done += chunk;
        if (collected == hop)
        {
            analyseHop();
            collected = 0;
        }
    }
}

void TuneEngine::analyseHop() noexcept
{
    pitchDetector.push (hopBuffer.data());
    const auto detected = pitchDetector.analyse();
    const auto correction = pitchCorrector.process (detected.frequency, detected.voiced);

    PsolaShifter::Frame frame;
    // The shifter already holds this hop, so the count marks its end; the detector's delay leads
    // back to where the estimate applies.
    frame.position = shifter.pushedCount() - detected.delay;

    const bool voiced = correction.valid && detected.voiced;
    if (voiced)
    {
        frame.period = (float) (rate / detected.frequency);
        const float a = std::clamp ((float) voicedHops / (float) fadeIn, 0.0f, 1.0f);
        const float b = std::clamp ((detected.voicingProbability - 0.3f) / 0.4f, 0.0f, 1.0f);
        // Both weights are smoothsteps. The first voiced hop has a = 0, so nothing is applied and
        // it locks; b gives 0 up to probability 0.3, a half at 0.5 and 1 from 0.7.
        const float applied = correction.cents * a * a * (3.0f - 2.0f * a) * b * b * (3.0f - 2.0f * b);
        ++voicedHops;
        // Hysteresis: lock below 3 cents, unlock only at 5.
        const bool lock = lockState ? std::abs (applied) < 5.0f : std::abs (applied) < 3.0f;
        lockState = lock;
        frame.ratio = lock ? 1.0f : std::exp2 (applied / 1200.0f);
        frame.voiced = true;
        frame.lock = lock;
    }
    else
    {
        frame.period = 0.0f;
        frame.ratio = 1.0f;
        voicedHops = 0;
        lockState = false;
    }

    shifter.addFrame (frame);
    shifter.synthesise();

    if (listener != nullptr)
    {
        HopInfo info;
        info.voiced = voiced;
        info.confidence = detected.confidence;
        if (voiced)
        {
            // Taken before the fade-in and lock, so these can differ from the ratio the shifter
            // was given.
            info.detectedHz = detected.frequency;
            info.correctedHz = detected.frequency * correction.ratio;
            info.targetMidi = correction.targetNote;
            info.correctionCents = correction.cents;
        }
        info.shiftActive = shifter.isLocked() ? 0.0f : 1.0f;
        info.position = frame.position;
        listener->hopAnalysed (info);
    }
}
} // namespace vesk::tune
