#include "plugin/tune/TuneStage.h"

#include "plugin/params/ParamLayout.h"

#include <algorithm>
#include <cmath>

namespace vesk::eq
{
TuneStage::TuneStage (juce::AudioProcessorValueTreeState& parameters)
    : mixParameter (parameters.getRawParameterValue (param::mix)),
      mixSlot (param::slotOf (param::mix))
{
}

void TuneStage::prepare (double sampleRate, int maximumBlockSize)
{
    const int size = std::max (1, maximumBlockSize);
    scratch.assign ((size_t) (3 * size), 0.0f);
    blockSize = size;
    latency = (int) std::lround (0.02 * sampleRate);
    delayLine.assign ((size_t) std::max (1, latency), 0.0f);
    mixRamp.reset (std::max (1, (int) std::floor (0.02 * sampleRate)));
    prepared = true;
    reset();
}

void TuneStage::reset() noexcept
{
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    writePosition = 0;
    mixRamp.setCurrentAndTargetValue (mixParameter != nullptr ? mixParameter->load() * 0.01f : 0.0f);
}

void TuneStage::process (juce::AudioBuffer<float>& buffer, const vesk::plugin::ParamMap::Frame& frame) noexcept
{
    const int channels = buffer.getNumChannels();
    if (! prepared || channels == 0)
        return;

    const float rawMix = mixParameter != nullptr ? mixParameter->load() : 0.0f;
    mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, frame.apply (mixSlot, rawMix) * 0.01f));

    float* mono = scratch.data();
    const float channelScale = 1.0f / (float) channels;
    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += buffer.getReadPointer (c)[start + i];
            mono[i] = sum * channelScale;
        }

        // Tuned and untuned signals are the same delayed mono here, so the mix
        // ramp only has to keep moving to stay in step with the real stage.
        for (int i = 0; i < n; ++i)
        {
            float delayed = mono[i];
            if (latency > 0)
            {
                delayed = delayLine[(size_t) writePosition];
                delayLine[(size_t) writePosition] = mono[i];
                writePosition = (writePosition + 1) % latency;
            }
            const float amount = mixRamp.getNextValue();
            mono[i] = delayed * amount + delayed * (1.0f - amount);
        }

        for (int c = 0; c < channels; ++c)
            std::copy (mono, mono + n, buffer.getWritePointer (c) + start);
    }
}

std::array<float, 4> TuneStage::getTelemetry() const noexcept
{
    return { 0.0f, 0.0f, 0.0f, 0.0f };
}
} // namespace vesk::eq
