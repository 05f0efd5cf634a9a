/*
 * Fades twelve pitch-class bins on each hop, adds the hop's confidence to one once the note has
 * held steady, and on request matches a copy of the bins to a key; prepare must first set the fade
 * from the hop rate.
 */
#include "plugin/tune/KeyEstimator.h"

#include <algorithm>
#include <cmath>

namespace vesk::tune
{
void KeyEstimator::prepare (double hopRate) noexcept
{
    decay = (float) std::exp (-1.0 / (20.0 * hopRate));
    saturation = (float) (2.0 * hopRate);
    reset();
}

void KeyEstimator::reset() noexcept
{
    for (auto& bin : histogram)
        bin.store (0.0f, std::memory_order_relaxed);
    lastNote = 0.0f;
    stableHops = 0;
}

void KeyEstimator::update (float note, float confidence, bool voiced) noexcept
{
    for (auto& bin : histogram)
        bin.store (bin.load (std::memory_order_relaxed) * decay, std::memory_order_relaxed);

    const bool confident = voiced && confidence >= 0.8f;
    if (confident && std::abs (note - lastNote) < 0.5f)
    {
        // The reference follows each hop, so a slow glide still counts as stable.
        lastNote = note;
        // From the seventh hop of a run that stays within half a semitone.
        if (stableHops++ > 4)
        {
            auto& bin = histogram[(size_t) ((std::lround (note) % 12 + 12) % 12)];
            bin.store (bin.load (std::memory_order_relaxed) + confidence, std::memory_order_relaxed);
        }
        return;
    }
    stableHops = 0;
    // Forgetting the note makes the run start afresh even if the same pitch returns.
    lastNote = confident ? note : 0.0f;
}

vesk::dsp::keys::KeyReading KeyEstimator::estimate() const noexcept
{
    vesk::dsp::keys::Chroma chroma {};
    float total = 0.0f;
    for (size_t i = 0; i < 12; ++i)
    {
        chroma[i] = histogram[i].load (std::memory_order_relaxed);
        total += chroma[i];
    }
    const auto match = vesk::dsp::keys::bestKey (chroma);
    // Full scale takes two seconds' worth of hops at confidence 1; half that total halves the
    // result.
    return { match.tonic, match.mode, match.confidence * std::clamp (total / saturation, 0.0f, 1.0f) };
}
} // namespace vesk::tune
