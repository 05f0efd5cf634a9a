#include "dsp/StereoWidth.h"

#include <algorithm>

namespace vesk::dsp
{
void StereoWidth::prepare (double sampleRate) noexcept
{
    widthValue.setRampLength (sampleRate, glideSeconds);
    widthValue.jumpTo (1.0f);
}

void StereoWidth::setWidth (float percent, bool immediate) noexcept
{
    widthValue.set (std::clamp (percent * 0.01f, 0.0f, 2.0f), immediate);
}

void StereoWidth::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 2)
        return;
    if (! widthValue.isGliding() && widthValue.current() == 1.0f)
        return;

    float* l = buffer.getWritePointer (0);
    float* r = buffer.getWritePointer (1);
    // The width a chunk at a time, so the sum and difference run as vectors.
    constexpr int chunk = 64;
    float w[chunk];
    for (int start = 0, n = buffer.getNumSamples(); start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        widthValue.fill (w, count);
        float* lc = l + start;
        float* rc = r + start;
        for (int i = 0; i < count; ++i)
        {
            const float mid = (lc[i] + rc[i]) * 0.5f;
            const float side = (lc[i] - rc[i]) * 0.5f * w[i];
            lc[i] = mid + side;
            rc[i] = mid - side;
        }
    }
}
} // namespace vesk::dsp
