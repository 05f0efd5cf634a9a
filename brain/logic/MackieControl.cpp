#include "brain/logic/MackieControl.h"

namespace vesk::brain
{
MackieControl::~MackieControl()
{
    stop();
}

bool MackieControl::start (juce::String& error)
{
    std::lock_guard<std::mutex> g (lock);
    if (input != nullptr && output != nullptr)
        return true;

    auto newInput = juce::MidiInput::createNewDevice (portName, this);
    auto newOutput = juce::MidiOutput::createNewDevice (portName);
    if (newInput == nullptr || newOutput == nullptr)
    {
        error = juce::String ("the virtual MIDI ports \"") + portName
                + "\" could not be made (this system offers no MIDI sequencer to make them with)";
        return false;
    }
    newInput->start();
    input = std::move (newInput);
    output = std::move (newOutput);
    return true;
}

void MackieControl::stop()
{
    std::unique_ptr<juce::MidiInput> oldInput;
    std::unique_ptr<juce::MidiOutput> oldOutput;
    {
        std::lock_guard<std::mutex> g (lock);
        oldInput = std::move (input);
        oldOutput = std::move (output);
    }
    if (oldInput != nullptr)
        oldInput->stop();
    const bool wasConnected = connected.exchange (false);
    if (wasConnected && onConnectionChanged)
        onConnectionChanged (false);
}

bool MackieControl::isStarted() const
{
    std::lock_guard<std::mutex> g (lock);
    return input != nullptr && output != nullptr;
}

void MackieControl::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&)
{
    // The surface protocol is not spoken yet: messages from Logic are ignored.
}
} // namespace vesk::brain
