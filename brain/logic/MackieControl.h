#pragma once

#include "brain/logic/LogicMixer.h"
#include "brain/logic/MackieEngine.h"
#include "brain/logic/MidiPorts.h"

#include <functional>
#include <memory>

namespace vesk::brain
{
// The emulated Mackie Control surface Logic talks to, on two MIDI ports named
// "Vesk Control": the ports, the surface engine behind them and the trace of
// every message when VESK_MACKIE_TRACE is "1".
class MackieControl
{
public:
    static constexpr const char* portName = "Vesk Control";

    explicit MackieControl (std::unique_ptr<MidiPorts> ports = makeVirtualMidiPorts(), MackieTiming timing = {});
    ~MackieControl();

    // Called when Logic connects to the surface or leaves it, with no surface
    // lock held. Set before start() and cleared before stop().
    std::function<void (bool)> onConnectionChange;

    // Makes the ports and starts the surface; false with the reason when the
    // ports cannot be made. True at once when already started.
    bool start (juce::String& error);
    void stop();

    bool isConnected() const;
    std::vector<MackieStrip> getStrips() const;
    juce::String surfaceProblem() const;
    std::optional<bool> isPlaying() const;
    bool play();
    bool stopPlayback();
    bool returnToZero();

    std::optional<MackieStrip> findTrack (const juce::String& name, int timeoutMs);
    bool setFaderDb (const juce::String& name, float db, int timeoutMs);
    bool setPan (const juce::String& name, float pan, int timeoutMs);
    bool setMute (const juce::String& name, bool on, int timeoutMs);
    void noteTrackIndex (const juce::String& name, int position);
    void noteTrackInList (const juce::String& name, int index, const std::vector<std::string>& trackNames);
    void forgetTrackIndexes();

    static int dbToFaderValue (float db);
    static float faderValueToDb (int value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesk::brain
