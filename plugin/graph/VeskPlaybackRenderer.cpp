#include "plugin/graph/VeskPlaybackRenderer.h"

#include "plugin/graph/AraDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <map>

namespace vesk::graph
{
namespace
{
// One per process: fills the read-ahead buffers of every renderer's sources.
class SharedTimeSliceThread final : public juce::TimeSliceThread
{
public:
    SharedTimeSliceThread() : juce::TimeSliceThread ("VeskEQ ARA Sample Reading Thread")
    {
        startThread (juce::Thread::Priority::high);
    }
    ~SharedTimeSliceThread() override { stopThread (5000); }
};

class AsyncConfigurationCallback final : public juce::AsyncUpdater
{
public:
    explicit AsyncConfigurationCallback (std::function<void()> f) : callback (std::move (f)) {}
    ~AsyncConfigurationCallback() override { cancelPendingUpdate(); }

    void handleAsyncUpdate() override
    {
        const juce::SpinLock::ScopedLockType l (configurationLock);
        callback();
    }

    juce::SpinLock configurationLock;

private:
    std::function<void()> callback;
};

std::int64_t samplesAt (double seconds, double rate) noexcept
{
    return (std::int64_t) std::llround (seconds * rate);
}

// Adds k samples of source into target at offset, mapping channels: fewer
// target channels get the average of all source channels.
void addMapped (juce::AudioBuffer<float>& target, int targetChannels, int offset, const juce::AudioBuffer<float>& source, int k) noexcept
{
    const int S = source.getNumChannels();
    if (targetChannels < S)
    {
        const float scale = 1.0f / (float) S;
        for (int c = 0; c < targetChannels; ++c)
            for (int s = 0; s < S; ++s)
                target.addFrom (c, offset, source, s, 0, k, scale);
    }
    else
    {
        for (int c = 0; c < targetChannels; ++c)
            target.addFrom (c, offset, source, std::min (c, S - 1), 0, k);
    }
}
} // namespace

class VeskPlaybackRenderer::Impl
{
public:
    struct Entry
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::BufferingAudioReader* buffering = nullptr;
        juce::AudioBuffer<float> scratch;
        int channels = 1;
    };

    Impl (VeskPlaybackRenderer& r, VeskDocumentController& c)
        : renderer (r), controller (c), configuration ([this] { configure(); })
    {
    }

    void prepare (double rate, int maxBlock, int numChannels, bool alwaysNonRealtime)
    {
        const juce::SpinLock::ScopedLockType l (configuration.configurationLock);
        sampleRate = rate;
        maximumBlock = maxBlock;
        channels = numChannels;
        useBufferedReading = ! alwaysNonRealtime;
        const int wantChannels = std::max (1, channels), wantSamples = std::max (1, maxBlock);
        if (unedited.getNumChannels() != wantChannels || unedited.getNumSamples() != wantSamples)
            unedited.setSize (wantChannels, wantSamples);
        if (! unedited.hasBeenCleared())
            unedited.clear();
        // Entries made before this preparation (or for a smaller block) get
        // scratch buffers of the block size prepared now.
        for (auto& [source, entry] : readers)
            entry.scratch.setSize (entry.channels, std::max (0, maximumBlock));
        prepared = true;
        configureLocked();
    }

    void release()
    {
        const juce::SpinLock::ScopedLockType l (configuration.configurationLock);
        prepared = false;
        readers.clear();
        unedited.setSize (0, 0);
    }

    // Message thread, under the configuration lock.
    void configure() { configureLocked(); }

    void configureLocked()
    {
        for (const auto* region : renderer.getPlaybackRegions())
        {
            const auto& source = region->getAudioModification().getAudioSource();
            if (readers.count (&source) != 0)
                continue;
            Entry entry;
            auto* sourceReader = new vesk::ara::AudioSourceReader (source);
            if (useBufferedReading)
            {
                const int ahead = std::max ((int) std::lround (sampleRate * 2.0), maximumBlock * 4);
                auto* buffered = new juce::BufferingAudioReader (sourceReader, *readingThread, ahead);
                entry.reader.reset (buffered);
                entry.buffering = buffered;
            }
            else
            {
                entry.reader.reset (sourceReader);
            }
            entry.channels = std::max (1, source.getChannelCount());
            entry.scratch.setSize (entry.channels, std::max (0, maximumBlock));
            readers.emplace (&source, std::move (entry));
        }
    }

    bool render (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept
    {
        auto& documentLock = controller.getDocumentLock();
        const bool readLocked = documentLock.tryEnterRead();
        if (prepared && ! unedited.hasBeenCleared())
            unedited.clear();
        if (! readLocked)
        {
            if (! buffer.hasBeenCleared())
                buffer.clear();
            return true;
        }
        bool result = true;
        if (configuration.configurationLock.tryEnter())
        {
            if (prepared)
                result = renderRegions (buffer, realtime, position);
            else if (! buffer.hasBeenCleared())
                buffer.clear();
            configuration.configurationLock.exit();
        }
        else if (! buffer.hasBeenCleared())
        {
            buffer.clear();
        }
        documentLock.exitRead();
        return result;
    }

    bool renderRegions (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        const int n = buffer.getNumSamples();
        if (n > maximumBlock || buffer.getNumChannels() > std::max (1, channels))
            return false;
        if (! position.getIsPlaying())
            return true;
        const std::int64_t blockStart = position.getTimeInSamples().orFallback (0);
        const std::int64_t blockEnd = blockStart + n;

        bool result = true;
        for (const auto* region : renderer.getPlaybackRegions())
        {
            const std::int64_t playStart = samplesAt (region->getStartInPlaybackTime(), sampleRate);
            const std::int64_t playEnd = samplesAt (region->getEndInPlaybackTime(), sampleRate);
            std::int64_t from = std::max (playStart, blockStart), to = std::min (playEnd, blockEnd);
            if (to <= from)
                continue;
            const std::int64_t modStart = samplesAt (region->getStartInAudioModificationTime(), sampleRate);
            const std::int64_t modEnd = samplesAt (region->getStartInAudioModificationTime() + region->getDurationInAudioModificationTime(), sampleRate);
            to = std::min (to, playStart + (modEnd - modStart));
            if (to <= from)
                continue;

            auto& modification = static_cast<VeskAudioModification&> (region->getAudioModification());
            const auto& source = modification.getAudioSource();
            const auto it = readers.find (&source);
            if (it == readers.end() || source.getSampleRate() != sampleRate)
            {
                result = false;
                continue;
            }
            auto& entry = it->second;
            if (entry.buffering != nullptr)
                entry.buffering->setReadTimeout (realtime ? 0 : 100);
            const int k = (int) (to - from);
            if (entry.scratch.getNumSamples() < k)
            {
                result = false;
                continue;
            }
            const std::int64_t sourcePosition = from + (modStart - playStart);
            if (! entry.reader->read (&entry.scratch, 0, k, sourcePosition, true, true))
            {
                result = false;
                continue;
            }
            const int offset = (int) (from - blockStart);
            addMapped (unedited, std::min (buffer.getNumChannels(), unedited.getNumChannels()), offset, entry.scratch, k);
            {
                const RenderedNotesReader notes (modification.renderedNotes);
                if (const auto* rendered = notes.get())
                    NoteRenderer::apply (rendered->segments, entry.scratch, 0, k, sourcePosition);
            }
            addMapped (buffer, buffer.getNumChannels(), offset, entry.scratch, k);
        }
        return result;
    }

    void dropReader (const vesk::ara::AudioSource& source)
    {
        std::unique_ptr<juce::AudioFormatReader> old;
        {
            const juce::SpinLock::ScopedLockType l (configuration.configurationLock);
            const auto it = readers.find (&source);
            if (it == readers.end())
                return;
            old = std::move (it->second.reader); // freed outside the lock the audio thread tries
            readers.erase (it);
            configureLocked();
        }
    }

    void triggerConfiguration() { configuration.triggerAsyncUpdate(); }
    void configureNow() { configuration.handleUpdateNowIfNeeded(); }
    const juce::AudioBuffer<float>& uneditedBlock() const noexcept { return unedited; }

private:
    VeskPlaybackRenderer& renderer;
    VeskDocumentController& controller;
    AsyncConfigurationCallback configuration;
    juce::SharedResourcePointer<SharedTimeSliceThread> readingThread;
    std::map<const vesk::ara::AudioSource*, Entry> readers;
    juce::AudioBuffer<float> unedited;
    double sampleRate = 48000.0;
    int maximumBlock = 0;
    int channels = 0;
    bool useBufferedReading = true;
    std::atomic<bool> prepared { false };
};

VeskPlaybackRenderer::VeskPlaybackRenderer (VeskDocumentController& owner)
    : vesk::ara::PlaybackRenderer (owner), impl (std::make_unique<Impl> (*this, owner))
{
}

VeskPlaybackRenderer::~VeskPlaybackRenderer() = default;

void VeskPlaybackRenderer::prepareToPlay (double rate, int maxBlock, int channelCount, bool nonRealtime)
{
    vesk::ara::PlaybackRenderer::prepareToPlay (rate, maxBlock, channelCount, nonRealtime);
    impl->prepare (rate, maxBlock, channelCount, nonRealtime);
}

void VeskPlaybackRenderer::releaseResources()
{
    impl->release();
}

bool VeskPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, bool realtime,
                                         const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const bool result = impl->render (buffer, realtime, position);
    lastResult = result;
    return result;
}

const juce::AudioBuffer<float>& VeskPlaybackRenderer::getUneditedLastBlock() const noexcept
{
    return impl->uneditedBlock();
}

void VeskPlaybackRenderer::sourceAccessEnabled (const vesk::ara::AudioSource& source)
{
    impl->dropReader (source);
}

void VeskPlaybackRenderer::configureNowForTests()
{
    impl->configureNow();
}

void VeskPlaybackRenderer::didAddPlaybackRegion (vesk::ara::PlaybackRegion&)
{
    impl->triggerConfiguration();
}
} // namespace vesk::graph
