/*
 * Implements MidiPorts on JUCE's virtual devices. Opening makes an input and an output under one
 * name and then starts the input; from there messages flow from JUCE's callback to the stored
 * receiver, while sends go directly to the output. Closing undoes this, and opening begins with
 * it, so one object can be opened again.
 */
#include "brain/logic/MidiPorts.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <mutex>

namespace vesk::brain
{
namespace
{
    // Virtual ports through JUCE's MIDI devices. The ports need the ALSA
    // sequencer; without it (containers, machines without sound) they cannot be made.
    class JuceVirtualPorts final : public MidiPorts, private juce::MidiInputCallback
    {
    public:
        ~JuceVirtualPorts() override { close(); }

        bool open (const juce::String& name, Receiver newReceiver, juce::String& whyNot) override
        {
            // Drops any former pair first, so a failure further down leaves the object closed
            // instead of holding old ports.
            close();
            if (! juce::File ("/dev/snd/seq").exists())
            {
                whyNot = "this system has no MIDI sequencer (/dev/snd/seq is missing)";
                return false;
            }
            // Set before the input starts, so the first message already finds its receiver.
            receiver = std::move (newReceiver);
            auto in = juce::MidiInput::createNewDevice (name, this);
            auto out = juce::MidiOutput::createNewDevice (name);
            // If just one port was made, its local pointer destroys it on return, so a half-open
            // pair is never stored.
            if (in == nullptr || out == nullptr)
            {
                receiver = nullptr;
                whyNot = "the MIDI sequencer refused to make them";
                return false;
            }
            // CoreMIDI's fixed unique IDs have no ALSA counterpart: the ports are
            // found by their name.
            input = std::move (in);
            output = std::move (out);
            input->start();
            return true;
        }

        void send (const juce::MidiMessage& message) override
        {
            if (output != nullptr)
                output->sendMessageNow (message);
        }

        void close() override
        {
            // The input stops before the receiver is cleared, because the callback reads the
            // receiver without a lock.
            if (input != nullptr)
                input->stop();
            input.reset();
            output.reset();
            receiver = nullptr;
        }

    private:
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            if (receiver)
                receiver (message);
        }

        Receiver receiver;
        std::unique_ptr<juce::MidiInput> input;
        std::unique_ptr<juce::MidiOutput> output;
    };
} // namespace

std::unique_ptr<MidiPorts> makeVirtualMidiPorts()
{
    return std::make_unique<JuceVirtualPorts>();
}
} // namespace vesk::brain
