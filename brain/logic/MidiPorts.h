#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace vesk::brain
{
// The surface's two MIDI ports, one to receive from Logic and one to send to
// it, both under one name. The platform makes them virtual; tests use an
// in-memory pair.
class MidiPorts
{
public:
    using Receiver = std::function<void (const juce::MidiMessage&)>;

    virtual ~MidiPorts() = default;

    // Opens both ports; the receiver runs on the ports' input thread. False with
    // the reason (a clause for the musician) when they cannot be made.
    virtual bool open (const juce::String& name, Receiver receiver, juce::String& whyNot) = 0;
    virtual void send (const juce::MidiMessage& message) = 0;
    // Stops the input and closes both ports; no receiver call is running afterwards.
    virtual void close() = 0;
};

// Virtual ports of the platform's MIDI system (on Linux the ALSA sequencer).
std::unique_ptr<MidiPorts> makeVirtualMidiPorts();
} // namespace vesk::brain
