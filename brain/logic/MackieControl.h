#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vesk::brain
{
// The emulated Mackie Control surface Logic talks to: two virtual MIDI ports
// named "Vesk Control". This form makes the ports and reports whether Logic is
// connected; the surface protocol itself (handshake, strips, faders) is not
// spoken yet, so Logic never counts as connected.
class MackieControl : private juce::MidiInputCallback
{
public:
    static constexpr const char* portName = "Vesk Control";

    MackieControl() = default;
    ~MackieControl() override;

    // Called with true when Logic connects to the surface, false when it leaves.
    // Set before start() and cleared before stop().
    std::function<void (bool)> onConnectionChanged;

    // Makes the two virtual ports; false with the reason when they cannot be made.
    bool start (juce::String& error);
    void stop();

    bool isStarted() const;
    bool isConnected() const noexcept { return connected.load(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    mutable std::mutex lock;
    std::unique_ptr<juce::MidiInput> input;
    std::unique_ptr<juce::MidiOutput> output;
    std::atomic<bool> connected { false };
};
} // namespace vesk::brain
