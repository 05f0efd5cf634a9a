#pragma once

#include "plugin/ara/AraRenderers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vesk::graph
{
class VeskDocumentController;

// Plays the bound regions of an ARA host: reads each region's source ahead on
// the process's sample reading thread, lays the rendered notes over it and
// mixes the regions into the block. Keeps the same audio before the notes were
// applied as the unedited last block. Never waits on the audio thread.
class VeskPlaybackRenderer final : public vesk::ara::PlaybackRenderer
{
public:
    explicit VeskPlaybackRenderer (VeskDocumentController& owner);
    ~VeskPlaybackRenderer() override;

    void prepareToPlay (double rate, int maxBlock, int channelCount, bool nonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept override;

    bool lastRenderResult() const noexcept { return lastResult.load(); }
    const juce::AudioBuffer<float>& getUneditedLastBlock() const noexcept;

    // Message thread: the host gave access to a source's samples again. Reads
    // buffered while it was withdrawn failed and would stay failed, so that
    // source's reader is made anew.
    void sourceAccessEnabled (const vesk::ara::AudioSource& source);

    // Runs a pending configuration now (tests; the host's message loop does it otherwise).
    void configureNowForTests();

protected:
    void didAddPlaybackRegion (vesk::ara::PlaybackRegion& region) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<bool> lastResult { false };
};
} // namespace vesk::graph
