#pragma once

#include "plugin/processor/ProcessorBase.h"


class VeskEqProcessor : public vesk::plugin::ProcessorBase
{
public:
    VeskEqProcessor();
    ~VeskEqProcessor() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;
    juce::var buildMetrics() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskEqProcessor)
};
