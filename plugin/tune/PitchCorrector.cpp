/*
 * Converts each voiced hop to a fractional note, picks an allowed note near it and glides the
 * correction towards the gap between them. The note held from earlier hops biases the next choice,
 * and the time spent on it slows the glide. Timers and glide count in hops, so prepare must be
 * given the real hop rate.
 */
#include "plugin/tune/PitchCorrector.h"

#include <algorithm>
#include <cmath>

namespace vesk::tune
{
bool isScaleNote (int key, int scale, int note) noexcept
{
    const int step = (((note - key) % 12) + 12) % 12;
    return ((scaleMasks[(size_t) std::clamp (scale, 0, 9)] >> step) & 1u) != 0;
}

double PitchCorrector::midiFromHz (double hz, double detuneCents) noexcept
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0) - detuneCents / 100.0;
}

void PitchCorrector::prepare (double hopRate) noexcept
{
    hopSeconds = 1.0 / hopRate;
    reset();
}

void PitchCorrector::reset() noexcept
{
    correction = 0.0;
    held = -1;
    heldTime = 0.0;
    unvoicedTime = 0.0;
}

int PitchCorrector::nearestAllowedNote (double x) const noexcept
{
    const int n = (int) std::lround (x);
    double bestDistance = 1e9;
    int best = n;
    // No scale mask has a gap wider than three semitones, so this span always contains an allowed
    // note.
    for (int m = n - 3; m <= n + 3; ++m)
        if (isScaleNote (settings.key, settings.scale, m) && std::abs (x - m) < bestDistance)
        {
            bestDistance = std::abs (x - m);
            best = m;
        }

    // Leave a held note only for one more than a quarter semitone closer.
    if (held >= 0 && isScaleNote (settings.key, settings.scale, held) && std::abs (x - held) <= bestDistance + 0.25)
        return held;
    return best;
}

float PitchCorrector::effectiveRetuneMs() const noexcept
{
    float r = settings.retuneMs;
    if (settings.humanize > 0.0f)
    {
        const double t = heldTime - 0.15;
        // With retuneMs 20 and humanize 1, this stays 20 ms for the first 0.15 s of a note, then
        // climbs to 180 ms at 0.45 s.
        r = (float) (r + (4.0 * r + 80.0) * settings.humanize * std::clamp (t / 0.3, 0.0, 1.0));
    }
    return r;
}

PitchCorrector::Output PitchCorrector::process (float hz, bool voiced) noexcept
{
    if (! (hz > 0.0f && voiced))
    {
        unvoicedTime += hopSeconds;
        // Shorter gaps keep the note and correction, so the glide resumes where it stopped.
        if (unvoicedTime > 0.03)
        {
            correction = 0.0;
            held = -1;
            heldTime = 0.0;
        }
        return {};
    }

    unvoicedTime = 0.0;
    const double x = midiFromHz (hz, settings.detuneCents);
    const int n = nearestAllowedNote (x);
    if (n == held)
        heldTime += hopSeconds;
    else
    {
        held = n;
        heldTime = 0.0;
    }

    const double error = (n - x) * 100.0;
    const double zone = settings.flexTune * 40.0;
    // Only the excess over the zone is corrected: flexTune 0.5 gives 20 cents, so an error of 30
    // leaves 10.
    const double outside = error - std::clamp (error, -zone, zone);

    const float r = effectiveRetuneMs();
    // Zero retune time jumps straight to the target and avoids the division.
    const double a = r <= 0.0f ? 1.0 : 1.0 - std::exp (-1000.0 * hopSeconds / r);
    const double target = settings.transpose * 100.0 + outside;
    correction = std::clamp (correction + (target - correction) * a, -2400.0, 2400.0);

    Output out;
    out.valid = true;
    out.cents = (float) correction;
    out.ratio = (float) std::exp2 (correction / 1200.0);
    out.targetNote = (float) (n + settings.transpose);
    return out;
}
} // namespace vesk::tune
