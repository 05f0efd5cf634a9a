#pragma once

#include "brain/logic/LogicMixer.h"
#include "brain/logic/MackieControl.h"

namespace vesk::brain
{
// Logic's mixer over the Mackie surface. Until the surface speaks the protocol
// it is never connected: every move returns false and every read is empty.
class MackieMixer final : public LogicMixer
{
public:
    explicit MackieMixer (MackieControl& surface) : control (surface) {}

    bool isConnected() const override { return control.isConnected(); }
    juce::String surfaceProblem() const override { return {}; }
    std::vector<MackieStrip> getStrips() const override { return {}; }
    std::optional<MackieStrip> findTrack (const juce::String&) override { return std::nullopt; }
    void noteTrackIndex (const juce::String&, int) override {}
    void noteTrackInList (const juce::String&, int, const std::vector<std::string>&) override {}
    void forgetTrackIndexes() override {}
    bool setFaderDb (const juce::String&, float) override { return false; }
    bool setPan (const juce::String&, float) override { return false; }
    bool setMute (const juce::String&, bool) override { return false; }
    std::optional<bool> isPlaying() const override { return std::nullopt; }
    bool play() override { return false; }
    bool stopPlayback() override { return false; }
    bool returnToZero() override { return false; }

private:
    MackieControl& control;
};
} // namespace vesk::brain
