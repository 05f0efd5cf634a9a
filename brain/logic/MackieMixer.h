/*
 * Lets callers that know just the LogicMixer interface work a MackieControl without choosing
 * time-outs. Each call goes straight through to the control, and its answer comes back unchanged,
 * so a failure looks here as the control reported it. The mixer keeps no copy of strips, names or
 * playback state.
 */
#pragma once

#include "brain/logic/LogicMixer.h"
#include "brain/logic/MackieControl.h"

namespace vesk::brain
{
// Logic's mixer over the emulated Mackie surface: fixes the time-outs and forwards.
class MackieMixer final : public LogicMixer
{
public:
    // Both limits are handed over as the control's time-out argument. Finding a track gets twice
    // as long as moving a fader, pan or mute.
    static constexpr int findTimeoutMs = 3000;
    static constexpr int moveTimeoutMs = 1500;

    // Keeps a reference and takes no ownership: the control has to outlive this mixer, since the
    // calls below use it unchecked.
    explicit MackieMixer (MackieControl& surface) : control (surface) {}

    bool isConnected() const override { return control.isConnected(); }
    juce::String surfaceProblem() const override { return control.surfaceProblem(); }
    std::vector<MackieStrip> getStrips() const override { return control.getStrips(); }
    std::optional<MackieStrip> findTrack (const juce::String& name) override { return control.findTrack (name, findTimeoutMs); }
    void noteTrackIndex (const juce::String& name, int position) override { control.noteTrackIndex (name, position); }
    void noteTrackInList (const juce::String& name, int index, const std::vector<std::string>& names) override
    {
        control.noteTrackInList (name, index, names);
    }
    void forgetTrackIndexes() override { control.forgetTrackIndexes(); }
    bool setFaderDb (const juce::String& name, float db) override { return control.setFaderDb (name, db, moveTimeoutMs); }
    bool setPan (const juce::String& name, float pan) override { return control.setPan (name, pan, moveTimeoutMs); }
    bool setMute (const juce::String& name, bool on) override { return control.setMute (name, on, moveTimeoutMs); }
    std::optional<bool> isPlaying() const override { return control.isPlaying(); }
    bool play() override { return control.play(); }
    bool stopPlayback() override { return control.stopPlayback(); }
    bool returnToZero() override { return control.returnToZero(); }

private:
    MackieControl& control;
};
} // namespace vesk::brain
