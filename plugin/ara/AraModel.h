#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

// The model objects of an ARA document as the plug-in sees them: musical
// contexts, region sequences, audio sources, audio modifications and playback
// regions, created and destroyed by the host through the document controller.
namespace vesk::ara
{
using HostRef = std::uintptr_t;
class DocumentController;

enum ContentType
{
    tempoEntriesContent = 20,
    barSignaturesContent = 21,
};

// Which aspects of some content a change left as they were (bits as the host's
// content update flags: 1 samples, 2 notes, 4 timing, 8 tuning, 16 harmonies).
struct ContentUpdateScopes
{
    int unchangedFlags = 0;

    static ContentUpdateScopes everythingIsUnchanged() noexcept { return { 31 }; }
    static ContentUpdateScopes everythingChanged() noexcept { return { 0 }; }
    static ContentUpdateScopes samplesAreAffected() noexcept { return { 30 }; }
    bool affectSamples() const noexcept { return (unchangedFlags & 1) == 0; }
    bool affectNotes() const noexcept { return (unchangedFlags & 2) == 0; }
};

struct TempoEntry
{
    double seconds = 0.0;
    double quarters = 0.0;
};

struct BarSignature
{
    double quarters = 0.0;
    int numerator = 4;
    int denominator = 4;
};

// What the plug-in asks of the host: audio samples, musical content and the
// notifications of a model change or archive progress.
class Host
{
public:
    virtual ~Host() = default;

    // Fills the channels of count samples from start (a null channel is skipped);
    // false when it cannot.
    virtual bool readAudioSamples (HostRef audioSource, std::int64_t start, int count, float* const* channels, int numChannels) = 0;

    virtual bool isMusicalContextContentAvailable (HostRef, ContentType) { return false; }
    virtual std::vector<TempoEntry> readTempoEntries (HostRef) { return {}; }
    virtual std::vector<BarSignature> readBarSignatures (HostRef) { return {}; }

    virtual void notifyAudioSourceContentChanged (HostRef, ContentUpdateScopes) {}
    virtual void notifyAudioModificationContentChanged (HostRef, ContentUpdateScopes) {}
    virtual void notifyPlaybackRegionContentChanged (HostRef, ContentUpdateScopes) {}
    virtual void notifyDocumentArchivingProgress (float) {}
    virtual void notifyDocumentUnarchivingProgress (float) {}
};

class ModelObject
{
public:
    ModelObject (DocumentController& c, HostRef ref) : controller (c), hostRef (ref) {}
    virtual ~ModelObject() = default;
    ModelObject (const ModelObject&) = delete;
    ModelObject& operator= (const ModelObject&) = delete;

    DocumentController& getDocumentController() const noexcept { return controller; }
    HostRef getHostRef() const noexcept { return hostRef; }

private:
    DocumentController& controller;
    HostRef hostRef;
};

class MusicalContext : public ModelObject
{
public:
    using ModelObject::ModelObject;

    bool isContentAvailable (ContentType type) const;
    std::vector<TempoEntry> readTempoEntries() const;
    std::vector<BarSignature> readBarSignatures() const;
};

class RegionSequence : public ModelObject
{
public:
    RegionSequence (DocumentController& c, HostRef ref, MusicalContext* context) : ModelObject (c, ref), musicalContext (context) {}

    MusicalContext* getMusicalContext() const noexcept { return musicalContext; }

private:
    friend class DocumentController;
    MusicalContext* musicalContext;
};

class AudioModification;
class PlaybackRegion;

class AudioSource : public ModelObject
{
public:
    struct Properties
    {
        juce::String persistentId;
        double sampleRate = 0.0;
        std::int64_t sampleCount = 0;
        int channelCount = 0;
    };

    AudioSource (DocumentController& c, HostRef ref) : ModelObject (c, ref) {}
    ~AudioSource() override;

    const juce::String& getPersistentId() const noexcept { return properties.persistentId; }
    double getSampleRate() const noexcept { return properties.sampleRate; }
    std::int64_t getSampleCount() const noexcept { return properties.sampleCount; }
    int getChannelCount() const noexcept { return properties.channelCount; }
    bool isSampleAccessEnabled() const noexcept;
    // In the order the host created them.
    std::vector<AudioModification*> getAudioModifications() const;

    // Shared with every reader of the source: reads stop once access is
    // withdrawn or the source is gone, and withdrawing waits for a read under way.
    struct Access
    {
        std::shared_mutex mutex;
        Host* host = nullptr;
        HostRef hostRef = 0;
        bool enabled = false;
        bool alive = true;
    };
    std::shared_ptr<Access> getAccess() const noexcept { return access; }

private:
    friend class DocumentController;
    Properties properties;
    std::shared_ptr<Access> access = std::make_shared<Access>();
    std::vector<std::unique_ptr<AudioModification>> modifications;
};

class AudioModification : public ModelObject
{
public:
    AudioModification (DocumentController& c, HostRef ref, AudioSource& s) : ModelObject (c, ref), source (s) {}
    ~AudioModification() override;

    AudioSource& getAudioSource() const noexcept { return source; }
    const juce::String& getPersistentId() const noexcept { return persistentId; }
    std::vector<PlaybackRegion*> getPlaybackRegions() const;

private:
    friend class DocumentController;
    AudioSource& source;
    juce::String persistentId;
    std::vector<std::unique_ptr<PlaybackRegion>> regions;
};

class PlaybackRegion : public ModelObject
{
public:
    struct Properties
    {
        double startInModificationTime = 0.0;
        double durationInModificationTime = 0.0;
        double startInPlaybackTime = 0.0;
        double durationInPlaybackTime = 0.0;
        RegionSequence* regionSequence = nullptr;
    };

    PlaybackRegion (DocumentController& c, HostRef ref, AudioModification& m) : ModelObject (c, ref), modification (m) {}

    AudioModification& getAudioModification() const noexcept { return modification; }
    RegionSequence* getRegionSequence() const noexcept { return properties.regionSequence; }
    double getStartInAudioModificationTime() const noexcept { return properties.startInModificationTime; }
    double getDurationInAudioModificationTime() const noexcept { return properties.durationInModificationTime; }
    double getStartInPlaybackTime() const noexcept { return properties.startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept { return properties.durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept { return properties.startInPlaybackTime + properties.durationInPlaybackTime; }

private:
    friend class DocumentController;
    AudioModification& modification;
    Properties properties;
};

// Reads an audio source's samples from any thread through the host, without
// allocating; every read fails once the host withdrew access or destroyed the
// source. Sources of more than 64 channels cannot be read.
class AudioSourceReader final : public juce::AudioFormatReader
{
public:
    static constexpr int maxChannels = 64;

    explicit AudioSourceReader (const AudioSource& source);

    bool isValid() const;
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::shared_ptr<AudioSource::Access> access;
};
} // namespace vesk::ara
