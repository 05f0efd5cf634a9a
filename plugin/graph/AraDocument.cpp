/*
 * Connects an ARA host's document to note analysis and rendering. Once a source's samples can be
 * read, a background job mixes them to mono and analyses the notes; the result returns on the
 * message thread, where edits are rebound and a render job starts for each modification of that
 * source. Rendered notes are published from the job, and the host is then told that content
 * changed. Jobs hold raw object addresses, so the sets of live objects and the alive token are
 * checked before a queued callback touches anything. Analyses, edits and settings are archived,
 * rendered notes are not.
 */
#include "plugin/graph/AraDocument.h"

#include "common/Version.h"
#include "plugin/ara/AraArchive.h"
#include "plugin/graph/GraphJobs.h"
#include "plugin/graph/NoteAnalyser.h"
#include "plugin/graph/VeskPlaybackRenderer.h"

#include <string>

#ifndef VESK_ARA_INFORMATION_URL
 #error "The build gives VESK_ARA_INFORMATION_URL, the maker's web address."
#endif

namespace vesk::graph
{
namespace
{
// Samples read per step of the analysis, and so also the distance between two checks for
// cancellation.
constexpr int chunkSamples = 32768;
constexpr int publishWaitMs = 2000;

void initializeAra (int) {}
void uninitializeAra() {}

vesk::ara::DocumentController* createController (vesk::ara::Host& host, const char*)
{
    return new VeskDocumentController (host);
}

void destroyController (vesk::ara::DocumentController* controller)
{
    delete controller;
}

// Reads every reader channel of the source into the buffer from the sample given.
bool readInto (vesk::ara::AudioSourceReader& reader, juce::AudioBuffer<float>& buffer, int count, std::int64_t from)
{
    // An invalid reader counts as a failed read, which makes startAnalysis discard its unfinished
    // result.
    if (! reader.isValid())
        return false;
    return reader.read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), from, count);
}
} // namespace

// Hands out a shared pointer copied under the lock, so a job can go on using an analysis after
// setAnalysis has replaced it.
std::shared_ptr<const NoteAnalysis> VeskAudioSource::getAnalysis() const
{
    const juce::ScopedLock sl (lock);
    return analysis;
}

void VeskAudioSource::setAnalysis (std::shared_ptr<const NoteAnalysis> next)
{
    const juce::ScopedLock sl (lock);
    analysis = std::move (next);
}

VeskAudioModification::VeskAudioModification (vesk::ara::DocumentController& owner, vesk::ara::HostRef ref,
                                              vesk::ara::AudioSource& of, const VeskAudioModification* clone)
    : vesk::ara::AudioModification (owner, ref, of)
{
    // A clone takes over only edits and settings. They come through the getters because those take
    // the lock of the object being cloned.
    if (clone != nullptr)
    {
        edits = clone->getEdits();
        settings = clone->getSettings();
    }
}

NoteEdits VeskAudioModification::getEdits() const
{
    const juce::ScopedLock sl (lock);
    return edits;
}

NoteRenderer::Settings VeskAudioModification::getSettings() const
{
    const juce::ScopedLock sl (lock);
    return settings;
}

// Both values change under one lock, so a caller that wants to alter just one has to pass the
// other back in, as analysisFinished does.
void VeskAudioModification::setEditsAndSettings (const NoteEdits& e, const NoteRenderer::Settings& s)
{
    const juce::ScopedLock sl (lock);
    edits = e;
    settings = s;
}

VeskDocumentController::VeskDocumentController (vesk::ara::Host& h)
    : vesk::ara::DocumentController (h),
      jobs (std::make_unique<Jobs>()),
      aliveToken (std::make_shared<std::atomic<VeskDocumentController*>> (this))
{
}

VeskDocumentController::~VeskDocumentController()
{
    // The token is cleared before the jobs go: callbacks already queued on the message thread
    // outlive this object, and they find null and return instead of using it.
    aliveToken->store (nullptr);
    jobs.reset();
}

const vesk::ara::Factory* VeskDocumentController::createFactory()
{
    // Both objects are static because the factory keeps only the raw pointer from c_str(), and
    // callers keep the factory's address. The string must be declared first, since the factory is
    // built from it.
    static const std::string factoryId = std::string ("com.dralin.veskeq.arafactory.") + vesk::versionText();
    static const vesk::ara::Factory factory {
        3,
        4,
        factoryId.c_str(),
        "VeskEQ",
        "VeskEQ",
        VESK_ARA_INFORMATION_URL,
        vesk::versionText(),
        "com.dralin.veskeq.aradocumentarchive.1",
        nullptr,
        0,
        nullptr,
        0,
        0u,
        false,
        initializeAra,
        uninitializeAra,
        createController,
        destroyController,
    };
    return &factory;
}

void VeskDocumentController::willBeginEditing()
{
    // The write lock stays held across calls until didEndEditing releases it, so the two must come
    // in pairs; a missing end would shut out every other user of documentLock.
    documentLock.enterWrite();
}

void VeskDocumentController::didEndEditing()
{
    documentLock.exitWrite();
}

vesk::ara::AudioSource* VeskDocumentController::doCreateAudioSource (vesk::ara::HostRef ref)
{
    auto* source = new VeskAudioSource (*this, ref);
    // The set records which addresses are live. A finished analysis looks its source up here
    // before using the pointer.
    sources.insert (source);
    return source;
}

vesk::ara::AudioModification* VeskDocumentController::doCreateAudioModification (vesk::ara::AudioSource& source,
                                                                                vesk::ara::HostRef ref,
                                                                                const vesk::ara::AudioModification* clone)
{
    // The cast gives null when there is nothing to clone, and the constructor then leaves edits
    // and settings at their defaults.
    auto* modification = new VeskAudioModification (*this, ref, source, dynamic_cast<const VeskAudioModification*> (clone));
    modifications.insert (modification);
    return modification;
}

vesk::ara::PlaybackRenderer* VeskDocumentController::doCreatePlaybackRenderer()
{
    auto* renderer = new VeskPlaybackRenderer (*this);
    // Remembered so that didEnableAudioSourceSamplesAccess can tell each playback renderer that a
    // source became readable. Editor renderers are not recorded and get no such call.
    playbackRenderers.insert (renderer);
    return renderer;
}

void VeskDocumentController::willDestroyPlaybackRenderer (vesk::ara::PlaybackRenderer& renderer)
{
    playbackRenderers.erase (static_cast<VeskPlaybackRenderer*> (&renderer));
}

vesk::ara::EditorRenderer* VeskDocumentController::doCreateEditorRenderer()
{
    return new VeskEditorRenderer (*this);
}

void VeskDocumentController::didEnableAudioSourceSamplesAccess (vesk::ara::AudioSource& s, bool enable)
{
    if (! enable)
        return;
    auto& source = static_cast<VeskAudioSource&> (s);
    for (auto* renderer : playbackRenderers)
        renderer->sourceAccessEnabled (source);
    // An analysis is missing, or was made for another input type. Returning after the start avoids
    // rendering from outdated notes, since analysisFinished renders every modification of the
    // source anyway.
    if (source.getAnalysis() == nullptr || source.analysedInputType.load() != source.inputType.load())
    {
        startAnalysis (source);
        return;
    }
    // Rendered notes are not archived: rebuild them now that the samples are back.
    for (auto* m : source.getAudioModifications())
    {
        auto& modification = static_cast<VeskAudioModification&> (*m);
        if (! modification.getEdits().edits.empty())
            startRender (modification);
    }
}

void VeskDocumentController::doUpdateAudioSourceContent (vesk::ara::AudioSource& s, vesk::ara::ContentUpdateScopes scopes)
{
    if (! scopes.affectSamples())
        return;
    auto& source = static_cast<VeskAudioSource&> (s);
    // Marks the analysis as outdated without removing it. The old notes must stay until the new
    // ones arrive, because analysisFinished needs both to rebind the edits.
    source.analysedInputType = -1;
    startAnalysis (source);
}

void VeskDocumentController::willDestroyAudioSource (vesk::ara::AudioSource& s)
{
    auto* source = static_cast<VeskAudioSource*> (&s);
    // The job writes progress through the raw address, so it is stopped before the source goes
    // away. Erasing the address then makes a callback that is still queued return early.
    jobs->stop (source);
    sources.erase (source);
}

void VeskDocumentController::willDestroyAudioModification (vesk::ara::AudioModification& m)
{
    auto* modification = static_cast<VeskAudioModification*> (&m);
    jobs->stop (modification);
    modifications.erase (modification);
}

// Gathers what the job needs as copies on the calling thread, then analyses in the background. The
// source is touched from the job only to update its progress; results are stored in the message
// thread callback.
void VeskDocumentController::startAnalysis (VeskAudioSource& source)
{
    const double rate = source.getSampleRate();
    const std::int64_t length = source.getSampleCount();
    // Writing the test as a negated comparison also turns away a rate that is not a number, which
    // a plain "rate <= 0" would let through.
    if (length <= 0 || ! (rate > 0.0) || source.getChannelCount() > vesk::ara::AudioSourceReader::maxChannels)
        return;
    source.analysing = true;
    source.progress = 0.0f;

    auto reader = std::make_shared<vesk::ara::AudioSourceReader> (source);
    const int inputType = source.inputType.load();
    const int channels = std::max (1, source.getChannelCount());
    VeskAudioSource* address = &source;
    AliveToken alive = aliveToken;

    jobs->start (address, std::make_unique<Jobs::Task> ([=] (Jobs::Task& task) {
        NoteAnalyser analyser;
        analyser.prepare (rate, { inputType });
        juce::AudioBuffer<float> block (channels, chunkSamples);
        std::vector<float> mono ((size_t) chunkSamples);
        bool complete = true;
        for (std::int64_t s = 0; s < length; s += chunkSamples)
        {
            if (task.cancelled)
                return;
            // The last block is usually shorter. A length of 70000 gives blocks of 32768, 32768
            // and 4464 samples.
            const int n = (int) std::min<std::int64_t> (chunkSamples, length - s);
            if (! readInto (*reader, block, n, s))
            {
                // One failed read spoils the whole analysis, since the notes would otherwise cover
                // only part of the source.
                complete = false;
                break;
            }
            for (int i = 0; i < n; ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += block.getSample (c, i);
                // Dividing by the channel count gives the average, so the mix is no louder than
                // its loudest channel: 0.5 and 0.1 become 0.3.
                mono[(size_t) i] = sum / (float) channels;
            }
            analyser.process (mono.data(), n);
            // Counts from the start of the block just processed: with 70000 samples the values are
            // 0, about 0.47 and about 0.94. The end is signalled by clearing analysing, not by
            // reaching 1.
            address->progress = (float) s / (float) length;
        }
        std::shared_ptr<const NoteAnalysis> analysis = complete ? analyser.finish() : nullptr;
        // Posted even after a failed read, with a null analysis, so that analysing is cleared; the
        // previous analysis then stays in place.
        juce::MessageManager::callAsync ([alive, address, analysis, inputType] {
            auto* controller = alive->load();
            // The order matters: the controller must exist before its set can be searched, and the
            // address must be in the set before it is dereferenced.
            if (controller == nullptr || controller->sources.count (address) == 0)
                return;
            address->analysing = false;
            if (analysis == nullptr)
                return;
            // Stores the type this job ran with, not the current one. If the type changed
            // meanwhile, the two differ and the next enabling of sample access analyses again.
            address->analysedInputType = inputType;
            controller->analysisFinished (*address, analysis);
        });
    }));
}

void VeskDocumentController::analysisFinished (VeskAudioSource& source, std::shared_ptr<const NoteAnalysis> analysis)
{
    // Has to be fetched before setAnalysis replaces it, as rebindTo carries edits from the old
    // notes to the new. On a first analysis there is no old one and the edits stay as they are.
    const auto old = source.getAnalysis();
    source.setAnalysis (analysis);
    for (auto* m : source.getAudioModifications())
    {
        auto& modification = static_cast<VeskAudioModification&> (*m);
        auto edits = modification.getEdits();
        if (old != nullptr)
            edits.rebindTo (*old, *analysis);
        modification.setEditsAndSettings (edits, modification.getSettings());
        startRender (modification);
    }
    hub->sendChangeMessage();
}

void VeskDocumentController::startRender (VeskAudioModification& modification)
{
    auto analysis = modification.getSource().getAnalysis();
    // Nothing to render from yet. The edits are already stored, and analysisFinished calls this
    // again once notes exist.
    if (analysis == nullptr)
        return;
    const auto edits = modification.getEdits();
    const auto settings = modification.getSettings();
    auto reader = std::make_shared<vesk::ara::AudioSourceReader> (modification.getSource());
    const int channels = std::max (1, modification.getSource().getChannelCount());
    VeskAudioModification* address = &modification;
    AliveToken alive = aliveToken;

    jobs->start (address, std::make_unique<Jobs::Task> ([=] (Jobs::Task& task) {
        const NoteRenderer::Reader read = [reader] (juce::AudioBuffer<float>& buffer, std::int64_t from) {
            return readInto (*reader, buffer, buffer.getNumSamples(), from);
        };
        auto segments = NoteRenderer::render (*analysis, edits, read, channels, settings, &task.cancelled);
        // A cancelled render may be incomplete, so it is dropped and the notes published earlier
        // remain.
        if (task.cancelled)
            return;
        // Must be asked before publish puts the new notes in place of the current ones.
        const bool hadSegments = address->renderedNotes.inspectCurrent (
            [] (const RenderedNotes* current) { return current != nullptr && ! current->segments.empty(); });
        auto next = std::make_shared<RenderedNotes>();
        next->segments = std::move (segments);
        // False only when there were no segments before and there are none now, which spares the
        // host a needless update. Going from three segments to none still counts as a change,
        // because the sound differs.
        const bool changed = hadSegments || ! next->segments.empty();
        address->renderedNotes.publish (std::move (next), publishWaitMs);
        juce::MessageManager::callAsync ([alive, address, changed] {
            auto* controller = alive->load();
            if (controller == nullptr || controller->modifications.count (address) == 0 || ! changed)
                return;
            controller->renderFinished (*address);
        });
    }));
}

void VeskDocumentController::renderFinished (VeskAudioModification& modification)
{
    // The playback regions are notified as well as the modification, since they play its samples.
    const auto scopes = vesk::ara::ContentUpdateScopes::samplesAreAffected();
    notifyAudioModificationContentChanged (&modification, scopes);
    for (auto* region : modification.getPlaybackRegions())
        notifyPlaybackRegionContentChanged (region, scopes);
    hub->sendChangeMessage();
}

void VeskDocumentController::setInputType (VeskAudioSource& source, int inputType)
{
    // The exchange returns the previous value, so choosing the same type again starts nothing:
    // going from 0 to 2 analyses, 2 to 2 does not.
    if (source.inputType.exchange (inputType) != inputType)
        startAnalysis (source);
}

void VeskDocumentController::setEdits (VeskAudioModification& modification, const NoteEdits& edits,
                                       const NoteRenderer::Settings& settings)
{
    // Stored first because startRender reads edits and settings back from the modification. The
    // host hears of the change later, through renderFinished.
    modification.setEditsAndSettings (edits, settings);
    startRender (modification);
    hub->sendChangeMessage();
}
} // namespace vesk::graph

namespace vesk::graph
{
// Writes the layout that doRestoreObjectsFromStream reads field by field: version 1, then counted
// sources, then counted modifications. Any change in order or type must be made in both. The
// parameters hide the members of the same names, so only the objects passed in are written.
void VeskDocumentController::writeState (juce::OutputStream& out, const std::vector<const VeskAudioSource*>& sources,
                                         const std::vector<const VeskAudioModification*>& modifications)
{
    out.writeInt (1);
    out.writeInt64 ((juce::int64) sources.size());
    for (const auto* source : sources)
    {
        out.writeString (source->getPersistentId());
        out.writeInt (source->analysedInputType.load());
        const auto analysis = source->getAnalysis();
        out.writeBool (analysis != nullptr);
        if (analysis != nullptr)
        {
            // Written to memory first because the size has to precede the data, and the reader
            // uses it to take exactly one block.
            juce::MemoryOutputStream block;
            analysis->write (block);
            out.writeInt64 ((juce::int64) block.getDataSize());
            out.write (block.getData(), block.getDataSize());
        }
    }
    out.writeInt64 ((juce::int64) modifications.size());
    for (const auto* modification : modifications)
    {
        out.writeString (modification->getPersistentId());
        const auto settings = modification->getSettings();
        out.writeFloat (settings.retuneMs);
        out.writeFloat (settings.formantSemitones);
        juce::MemoryOutputStream block;
        modification->getEdits().write (block);
        out.writeInt64 ((juce::int64) block.getDataSize());
        out.write (block.getData(), block.getDataSize());
    }
}

bool VeskDocumentController::doStoreObjectsToStream (juce::OutputStream& out, const vesk::ara::StoreObjectsFilter* filter)
{
    std::vector<const VeskAudioSource*> storedSources;
    for (const auto* s : audioSourcesToStore (filter))
        if (const auto* source = dynamic_cast<const VeskAudioSource*> (s))
            storedSources.push_back (source);
    std::vector<const VeskAudioModification*> storedModifications;
    for (const auto* m : audioModificationsToStore (filter))
        if (const auto* modification = dynamic_cast<const VeskAudioModification*> (m))
            storedModifications.push_back (modification);

    // The whole state is built in memory, so the host's stream gets a single write whose result
    // tells whether storing worked.
    juce::MemoryOutputStream body (256);
    writeState (body, storedSources, storedModifications);
    notifyArchivingProgress (1.0f);
    return out.write (body.getData(), body.getDataSize());
}

bool VeskDocumentController::doRestoreObjectsFromStream (juce::InputStream& in, const vesk::ara::RestoreObjectsFilter* filter)
{
    vesk::ara::ArchiveReader reader (in);
    // Another version is refused before any object is altered. Later failures also return false,
    // but objects restored up to then keep their new state.
    if (reader.readInt32() != 1)
        return false;

    const auto sourceCount = reader.readInt64();
    for (std::int64_t i = 0; i < sourceCount && ! reader.failed(); ++i)
    {
        const auto id = reader.readString();
        const auto inputType = reader.readInt32();
        std::shared_ptr<const NoteAnalysis> analysis;
        if (reader.readBool())
        {
            const auto length = reader.readInt64();
            // Checked before the block is read, so a damaged size cannot ask for more than the
            // stream holds: 500 with 120 bytes left ends the restore.
            if (length < 0 || length > reader.remaining())
                return false;
            const auto block = reader.readBlock (length);
            // The stream reads straight from block without copying it, so block has to outlive it.
            juce::MemoryInputStream blockIn (block, false);
            analysis = NoteAnalysis::read (blockIn);
        }
        // Looked up only after the record has been read in full, so an unknown id is skipped and
        // the next record still starts at the right place.
        auto* source = dynamic_cast<VeskAudioSource*> (audioSourceToRestore (filter, id));
        // Note positions fit only audio of the same length and sample rate. On a mismatch the
        // source is left untouched.
        if (source != nullptr && analysis != nullptr && analysis->lengthSamples == source->getSampleCount()
            && analysis->sampleRate == source->getSampleRate())
        {
            // Setting both types alike keeps didEnableAudioSourceSamplesAccess from analysing
            // again what was just restored.
            source->inputType = inputType;
            source->analysedInputType = inputType;
            source->setAnalysis (analysis);
        }
    }

    // Modifications come after the sources because startRender below needs the source's analysis
    // to be in place.
    const auto modificationCount = reader.readInt64();
    for (std::int64_t i = 0; i < modificationCount && ! reader.failed(); ++i)
    {
        const auto id = reader.readString();
        NoteRenderer::Settings settings;
        settings.retuneMs = reader.readFloat();
        settings.formantSemitones = reader.readFloat();
        const auto length = reader.readInt64();
        if (length < 0 || length > reader.remaining())
            return false;
        const auto block = reader.readBlock (length);
        juce::MemoryInputStream blockIn (block, false);
        NoteEdits edits;
        const bool parsed = NoteEdits::read (blockIn, edits);
        auto* modification = dynamic_cast<VeskAudioModification*> (audioModificationToRestore (filter, id));
        // The reader is asked again here so that a record cut short does not overwrite the
        // existing edits with partial values.
        if (modification != nullptr && parsed && ! reader.failed())
        {
            modification->setEditsAndSettings (edits, settings);
            startRender (*modification);
        }
    }

    notifyUnarchivingProgress (1.0f);
    hub->sendChangeMessage();
    return ! reader.failed();
}
} // namespace vesk::graph
