/*
 * Plays the host's part for tests: it owns a document controller, creates and destroys model
 * objects through it, and answers the controller's requests from data held in memory. Audio and
 * musical content are stored under the same reference that is given to the model object, which is
 * how later reads find them. Changes to the model, apart from sample access, are wrapped in
 * beginEditing and endEditing. One mutex guards the stored data and the recorded notifications,
 * since reads may come from other threads.
 */
#include "plugin/ara/tests/FakeAraHost.h"

#include <algorithm>
#include <thread>

namespace vesk::ara::testing
{
FakeAraHost::FakeAraHost (const Factory& f) : factory (f)
{
    // Initialization comes before the first controller, and the destructor undoes the two in
    // reverse order.
    factory.initializeAra (factory.highestSupportedApiGeneration);
    documentController = factory.createDocumentControllerWithDocument (*this, "Fake document");
}

FakeAraHost::~FakeAraHost()
{
    closeDocument();
    factory.uninitializeAra();
}

void FakeAraHost::closeDocument()
{
    if (documentController != nullptr)
        factory.destroyDocumentController (documentController);
    // Cleared so that the destructor does not destroy the controller again after a test has closed
    // the document itself.
    documentController = nullptr;
}

HostRef FakeAraHost::nextRef()
{
    // One counter serves objects of every kind, so a reference is never shared between, say, a
    // source and a context.
    return ++lastRef;
}

AudioSource* FakeAraHost::addAudioSource (std::vector<std::vector<float>> channels, double sampleRate, const juce::String& persistentId)
{
    const auto ref = nextRef();
    AudioSource::Properties p;
    // Without a given id, the reference makes one: reference 3 gives "source-3".
    p.persistentId = persistentId.isNotEmpty() ? persistentId : juce::String ("source-") + juce::String ((juce::int64) ref);
    p.sampleRate = sampleRate;
    // The first channel sets the length; a shorter one reads as silence past its end.
    p.sampleCount = channels.empty() ? 0 : (std::int64_t) channels[0].size();
    p.channelCount = (int) channels.size();
    {
        // Stored before the source is created, so a read during creation finds the samples. The
        // lock ends with this block because the controller may call back into the host, which
        // takes the same non-recursive mutex.
        const std::lock_guard<std::mutex> l (mutex);
        audio[ref] = std::move (channels);
    }
    documentController->beginEditing();
    auto* source = documentController->createAudioSource (ref, p);
    documentController->endEditing();
    return source;
}

void FakeAraHost::replaceSamples (AudioSource* source, std::vector<std::vector<float>> channels, ContentUpdateScopes scopes)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        audio[source->getHostRef()] = std::move (channels);
    }
    documentController->beginEditing();
    // Only the content change is announced; the source's sample count and other properties stay as
    // they were.
    documentController->updateAudioSourceContent (source, scopes);
    documentController->endEditing();
}

void FakeAraHost::enableAccess (AudioSource* source, bool enable)
{
    documentController->enableAudioSourceSamplesAccess (source, enable);
}

AudioModification* FakeAraHost::addAudioModification (AudioSource* source, const AudioModification* clone,
                                                      const juce::String& persistentId)
{
    const auto ref = nextRef();
    documentController->beginEditing();
    auto* m = documentController->createAudioModification (
        source, ref, clone, persistentId.isNotEmpty() ? persistentId : juce::String ("modification-") + juce::String ((juce::int64) ref));
    documentController->endEditing();
    return m;
}

MusicalContext* FakeAraHost::addMusicalContext (std::vector<TempoEntry> tempo, std::vector<BarSignature> signatures)
{
    const auto ref = nextRef();
    {
        const std::lock_guard<std::mutex> l (mutex);
        // The last value starts the count of tempo reads at zero.
        contexts[ref] = { std::move (tempo), std::move (signatures), 0 };
    }
    documentController->beginEditing();
    auto* c = documentController->createMusicalContext (ref);
    documentController->endEditing();
    return c;
}

RegionSequence* FakeAraHost::addRegionSequence (MusicalContext* context)
{
    documentController->beginEditing();
    auto* s = documentController->createRegionSequence (nextRef(), context);
    documentController->endEditing();
    return s;
}

PlaybackRegion* FakeAraHost::addPlaybackRegion (AudioModification* modification, double startInPlayback,
                                                double startInModification, double duration, RegionSequence* sequence)
{
    PlaybackRegion::Properties p;
    p.startInPlaybackTime = startInPlayback;
    p.startInModificationTime = startInModification;
    // The same duration goes to both time lines, so these regions are never stretched.
    p.durationInPlaybackTime = duration;
    p.durationInModificationTime = duration;
    p.regionSequence = sequence;
    documentController->beginEditing();
    auto* r = documentController->createPlaybackRegion (modification, nextRef(), p);
    documentController->endEditing();
    return r;
}

void FakeAraHost::destroy (AudioSource* source)
{
    documentController->beginEditing();
    // The samples stay stored under the old reference, so a reader that fails afterwards does so
    // because of the plug-in's own guard and not for want of data.
    documentController->destroyAudioSource (source);
    documentController->endEditing();
}

void FakeAraHost::destroy (AudioModification* modification)
{
    documentController->beginEditing();
    documentController->destroyAudioModification (modification);
    documentController->endEditing();
}

void FakeAraHost::destroy (PlaybackRegion* region)
{
    documentController->beginEditing();
    documentController->destroyPlaybackRegion (region);
    documentController->endEditing();
}

int FakeAraHost::tempoReads (const MusicalContext* context) const
{
    const std::lock_guard<std::mutex> l (mutex);
    // Looked up with find, since indexing would add an entry; a context that is not stored reports
    // zero reads.
    const auto it = contexts.find (context->getHostRef());
    return it == contexts.end() ? 0 : it->second.tempoReads;
}

std::vector<FakeAraHost::Notification> FakeAraHost::notifications() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return told;
}

void FakeAraHost::clearNotifications()
{
    const std::lock_guard<std::mutex> l (mutex);
    told.clear();
}

bool FakeAraHost::runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before the clock, so it is checked at least once even with a timeout
    // of zero.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Delivers pending messages in slices of 5 ms, so work posted to the message thread can
        // make the condition true. It must therefore be called on that thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

bool FakeAraHost::readAudioSamples (HostRef ref, std::int64_t start, int count, float* const* channels, int numChannels)
{
    // Counts attempts, including those that go on to fail.
    ++audioReads;
    // Sleeps before taking the mutex, so a slow read does not hold up other calls into the host.
    if (const int delay = readDelayMs.load(); delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    if (failReads)
        return false;
    const std::lock_guard<std::mutex> l (mutex);
    const auto it = audio.find (ref);
    if (it == audio.end())
        return false;
    const auto& data = it->second;
    for (int c = 0; c < numChannels; ++c)
    {
        if (channels[c] == nullptr)
            continue;
        // Channels beyond the stored ones repeat the last: with two stored, index 3 reads channel
        // 1.
        const auto& channel = data[(size_t) std::min<int> (c, (int) data.size() - 1)];
        for (int i = 0; i < count; ++i)
        {
            const auto at = start + i;
            // Positions outside the stored samples give silence and still count as a successful
            // read.
            channels[c][i] = at >= 0 && at < (std::int64_t) channel.size() ? channel[(size_t) at] : 0.0f;
        }
    }
    return true;
}

bool FakeAraHost::isMusicalContextContentAvailable (HostRef ref, ContentType type)
{
    const std::lock_guard<std::mutex> l (mutex);
    const auto it = contexts.find (ref);
    if (it == contexts.end())
        return false;
    // A type other than tempo entries is answered from the bar signatures.
    return type == tempoEntriesContent ? ! it->second.tempo.empty() : ! it->second.signatures.empty();
}

std::vector<TempoEntry> FakeAraHost::readTempoEntries (HostRef ref)
{
    const std::lock_guard<std::mutex> l (mutex);
    // Indexing adds an empty context for an unknown reference, so such a read returns no entries
    // and is still counted.
    auto& c = contexts[ref];
    ++c.tempoReads;
    return c.tempo;
}

std::vector<BarSignature> FakeAraHost::readBarSignatures (HostRef ref)
{
    const std::lock_guard<std::mutex> l (mutex);
    return contexts[ref].signatures;
}

void FakeAraHost::notifyAudioSourceContentChanged (HostRef ref, ContentUpdateScopes scopes)
{
    const std::lock_guard<std::mutex> l (mutex);
    // Keeps the raw flags of what stayed unchanged: a change to the samples alone is recorded as
    // 30, a change to everything as 0.
    told.push_back ({ Notification::audioSource, ref, scopes.unchangedFlags });
}

void FakeAraHost::notifyAudioModificationContentChanged (HostRef ref, ContentUpdateScopes scopes)
{
    const std::lock_guard<std::mutex> l (mutex);
    told.push_back ({ Notification::audioModification, ref, scopes.unchangedFlags });
}

void FakeAraHost::notifyPlaybackRegionContentChanged (HostRef ref, ContentUpdateScopes scopes)
{
    const std::lock_guard<std::mutex> l (mutex);
    told.push_back ({ Notification::playbackRegion, ref, scopes.unchangedFlags });
}
} // namespace vesk::ara::testing
