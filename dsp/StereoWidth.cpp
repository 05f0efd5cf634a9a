#include "dsp/StereoWidth.h"

#include "dsp/KernelClones.h"

#include <algorithm>

namespace vesk::dsp
{
namespace
{
// Restricted so the pair runs as vectors without checks for overlap.
inline void widen (float* __restrict l, float* __restrict r, const float* __restrict w, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float mid = (l[i] + r[i]) * 0.5f;
        const float side = (l[i] - r[i]) * 0.5f * w[i];
        l[i] = mid + side;
        r[i] = mid - side;
    }
}
} // namespace

void StereoWidth::prepare (double sampleRate) noexcept
{
    widthValue.setRampLength (sampleRate, glideSeconds);
    widthValue.jumpTo (1.0f);
}

void StereoWidth::setWidth (float percent, bool immediate) noexcept
{
    widthValue.set (std::clamp (percent * 0.01f, 0.0f, 2.0f), immediate);
}

// Unfused: the side's product and the sums round as written on every machine.
VESK_KERNEL_CLONES_UNFUSED
void StereoWidth::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 2)
        return;
    if (! widthValue.isGliding() && widthValue.current() == 1.0f)
        return;

    float* l = buffer.getWritePointer (0);
    float* r = buffer.getWritePointer (1);
    // The width a chunk at a time, so the sum and difference run as vectors.
    constexpr int chunk = 128;
    float w[chunk];
    for (int start = 0, n = buffer.getNumSamples(); start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        widthValue.fill (w, count);
        widen (l + start, r + start, w, count);
    }
}
} // namespace vesk::dsp
