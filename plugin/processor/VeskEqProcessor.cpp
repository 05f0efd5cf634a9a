#include "plugin/processor/VeskEqProcessor.h"

#include "plugin/params/ParamLayout.h"

VeskEqProcessor::VeskEqProcessor() : ProcessorBase ("veskeq", vesk::eq::param::createLayout())
{
    link.addListener (this);
    link.setProcessingSource (blockCounter);
    startHousekeeping();
}

VeskEqProcessor::~VeskEqProcessor() = default;

void VeskEqProcessor::prepareToPlay (double, int)
{
    engageBrain();
}

void VeskEqProcessor::releaseResources() {}

void VeskEqProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* head = getPlayHead())
        position = head->getPosition();
    beginBlock (position);
}

juce::AudioProcessorEditor* VeskEqProcessor::createEditor()
{
    engageBrain();
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::var VeskEqProcessor::buildMetrics()
{
    return juce::var (new juce::DynamicObject());
}
