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
    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        const float w = widthValue.next();
        const float mid = (l[i] + r[i]) * 0.5f;
        const float side = (l[i] - r[i]) * 0.5f * w;
        l[i] = mid + side;
        r[i] = mid - side;
    }
}
} // namespace vesk::dsp
