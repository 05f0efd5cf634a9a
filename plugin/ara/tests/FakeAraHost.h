#pragma once

#include "plugin/ara/AraDocumentController.h"
#include "plugin/ara/AraFactory.h"
#include "plugin/ara/AraRenderers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::ara::testing
{
// A scripted ARA host: it holds the samples of its audio sources and the tempo
// and signatures of its musical contexts, creates a document through a factory
// as a host would, and records what the plug-in tells it.
class FakeAraHost final : public Host
{
public:
    struct Notification
    {
        enum Kind
        {
            audioSource,
            audioModification,
            playbackRegion,
        } kind;
        HostRef ref;
        int unchangedFlags;
    };

    explicit FakeAraHost (const Factory& factory);
    ~FakeAraHost() override;

    DocumentController& controller() const noexcept { return *documentController; }
    // Destroys the document controller as a host closing the document does.
    void closeDocument();

    // Model edits, each inside its own editing bracket.
    AudioSource* addAudioSource (std::vector<std::vector<float>> channels, double sampleRate, const juce::String& persistentId = {});
    void replaceSamples (AudioSource* source, std::vector<std::vector<float>> channels, ContentUpdateScopes scopes);
    void enableAccess (AudioSource* source, bool enable);
    AudioModification* addAudioModification (AudioSource* source, const AudioModification* clone = nullptr,
                                             const juce::String& persistentId = {});
    MusicalContext* addMusicalContext (std::vector<TempoEntry> tempo, std::vector<BarSignature> signatures);
    RegionSequence* addRegionSequence (MusicalContext* context);
    PlaybackRegion* addPlaybackRegion (AudioModification* modification, double startInPlayback, double startInModification,
                                       double duration, RegionSequence* sequence = nullptr);
    void destroy (AudioSource* source);
    void destroy (AudioModification* modification);
    void destroy (PlaybackRegion* region);

    // Reads of audio fail while this is set; each read waits this long first.
    std::atomic<bool> failReads { false };
    std::atomic<int> readDelayMs { 0 };
    std::atomic<int> audioReads { 0 };
    int tempoReads (const MusicalContext* context) const;

    std::vector<Notification> notifications() const;
    void clearNotifications();

    // Runs the message loop until the condition holds or the time is up.
    static bool runUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

    // Host interface.
    bool readAudioSamples (HostRef audioSource, std::int64_t start, int count, float* const* channels, int numChannels) override;
    bool isMusicalContextContentAvailable (HostRef, ContentType) override;
    std::vector<TempoEntry> readTempoEntries (HostRef) override;
    std::vector<BarSignature> readBarSignatures (HostRef) override;
    void notifyAudioSourceContentChanged (HostRef, ContentUpdateScopes) override;
    void notifyAudioModificationContentChanged (HostRef, ContentUpdateScopes) override;
    void notifyPlaybackRegionContentChanged (HostRef, ContentUpdateScopes) override;

private:
    struct Context
    {
        std::vector<TempoEntry> tempo;
        std::vector<BarSignature> signatures;
        int tempoReads = 0;
    };

    HostRef nextRef();

    const Factory& factory;
    DocumentController* documentController = nullptr;
    mutable std::mutex mutex;
    std::map<HostRef, std::vector<std::vector<float>>> audio;
    std::map<HostRef, Context> contexts;
    std::vector<Notification> told;
    HostRef lastRef = 0x1000;
};
} // namespace vesk::ara::testing
