/*
 * Applies a gain to a buffer's channels in place: a resting gain as one constant multiply, a
 * gliding one by writing up to 128 of the glide's values to a stack array and multiplying the
 * channels by them.
 */
#include "dsp/GainRamp.h"

#include "dsp/KernelClones.h"

#include <algorithm>

namespace vesk::dsp
{
namespace
{
// Restricted so the pair runs as vectors without checks for overlap.
inline void multiplyPair (float* __restrict l, float* __restrict r, const float* __restrict g, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        l[i] *= g[i];
        r[i] *= g[i];
    }
}

inline void multiplyOne (float* __restrict x, const float* __restrict g, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] *= g[i];
}
} // namespace

VESK_KERNEL_CLONES
void multiplyChannels (float* const* channels, int numChannels, int start, const float* gains, int n) noexcept
{
    int c = 0;
    // With three channels, 0 and 1 share a pass and 2 is left for multiplyOne. The two of a pair
    // must not share memory.
    for (; c + 1 < numChannels; c += 2)
        multiplyPair (channels[c] + start, channels[c + 1] + start, gains, n);
    if (c < numChannels)
        multiplyOne (channels[c] + start, gains, n);
}

void applyGainRamp (LinearGlide<float>& ramp, juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels(), n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();
    if (! ramp.isGliding())
    {
        // A resting unit gain (0 dB is exactly 1) leaves every sample as it is.
        const float g = ramp.target();
        if (g == 1.0f)
            return;
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (data[c], g, n);
        return;
    }
    constexpr int chunk = 128;
    float gains[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // Filled once per chunk, ahead of the channels, because fill advances the glide: a fill
        // per channel would give each a different stretch of it.
        ramp.fill (gains, count);
        multiplyChannels (data, channels, start, gains, count);
    }
}
} // namespace vesk::dsp
