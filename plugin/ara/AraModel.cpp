/*
 * Passes musical content queries on to the host and reads audio samples through it. A source and
 * its readers share one Access record: a reader holds its mutex shared for a whole host read,
 * while the source's destructor takes it exclusively to mark the source gone. After construction a
 * reader uses only that record, so it can outlive the source and simply fail.
 */
#include "plugin/ara/AraModel.h"

#include "plugin/ara/AraDocumentController.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace vesk::ara
{
bool MusicalContext::isContentAvailable (ContentType type) const
{
    return getDocumentController().getHost().isMusicalContextContentAvailable (getHostRef(), type);
}

std::vector<TempoEntry> MusicalContext::readTempoEntries() const
{
    return getDocumentController().getHost().readTempoEntries (getHostRef());
}

std::vector<BarSignature> MusicalContext::readBarSignatures() const
{
    return getDocumentController().getHost().readBarSignatures (getHostRef());
}

AudioSource::~AudioSource()
{
    // Waits for reads under way, then makes later ones fail. The lock is released before the
    // members are destroyed, and readers keep the record alive through their own shared pointers.
    const std::unique_lock<std::shared_mutex> l (access->mutex);
    access->alive = false;
}

bool AudioSource::isSampleAccessEnabled() const noexcept
{
    return access->enabled;
}

std::vector<AudioModification*> AudioSource::getAudioModifications() const
{
    std::vector<AudioModification*> out;
    for (const auto& m : modifications)
        out.push_back (m.get());
    return out;
}

AudioModification::~AudioModification() = default;

std::vector<PlaybackRegion*> AudioModification::getPlaybackRegions() const
{
    std::vector<PlaybackRegion*> out;
    for (const auto& r : regions)
        out.push_back (r.get());
    return out;
}

AudioSourceReader::AudioSourceReader (const AudioSource& source)
    : juce::AudioFormatReader (nullptr, "ARA audio source"), access (source.getAccess())
{
    sampleRate = source.getSampleRate();
    lengthInSamples = source.getSampleCount();
    numChannels = (unsigned int) std::max (0, source.getChannelCount());
    bitsPerSample = 32;
    // readSamples writes floats into the int buffers; this flag tells JUCE not to convert them.
    usesFloatingPointData = true;
}

bool AudioSourceReader::isValid() const
{
    const std::shared_lock<std::shared_mutex> l (access->mutex);
    return access->alive && access->enabled;
}

bool AudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    const int channels = (int) numChannels;
    if (numSamples <= 0)
        return true;
    if (channels <= 0 || channels > maxChannels)
        return false;

    // Clips the request to the source: 100 samples from 950 of 1000 give count 50 and lead 0, so
    // the last 50 become silence.
    const auto from = std::max<juce::int64> (0, startSampleInFile);
    const auto to = std::min<juce::int64> (lengthInSamples, startSampleInFile + numSamples);
    const int count = (int) std::max<juce::int64> (0, to - from);
    const int lead = (int) (from - startSampleInFile);
    // Entries left null make the host skip channels that have no destination.
    std::array<float*, maxChannels> pointers {};
    for (int c = 0; c < channels && c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            pointers[(size_t) c] = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + lead;

    bool ok = true;
    if (count > 0)
    {
        // Held across the host call, so the source cannot go away midway; other readers can still
        // read alongside.
        const std::shared_lock<std::shared_mutex> l (access->mutex);
        ok = access->alive && access->enabled && access->host != nullptr
             && access->host->readAudioSamples (access->hostRef, from, count, pointers.data(), channels);
    }
    for (int c = 0; c < numDestChannels; ++c)
    {
        if (destChannels[c] == nullptr)
            continue;
        auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
        std::fill (dest, dest + lead, 0.0f);
        std::fill (dest + lead + count, dest + numSamples, 0.0f);
        // A failed read may have written part of the data, so it is silenced, as are destination
        // channels the source lacks.
        if (! ok || c >= channels)
            std::fill (dest + lead, dest + lead + count, 0.0f);
    }
    return ok;
}
} // namespace vesk::ara
