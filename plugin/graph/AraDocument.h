/*
 * Binds the host's ARA document to note analysis, note edits and rendered notes. Sources and
 * modifications hand out their state as copies or as shared pointers to const results, so a caller
 * keeps a stable view while a newer result is installed. An edit is first stored in its
 * modification and then rendered through the controller, the order AraGraphDocument follows.
 * Rendered notes travel separately, through a snapshot slot whose reader the audio thread holds
 * for a block.
 */
#pragma once

#include "plugin/ara/AraDocumentController.h"
#include "plugin/ara/AraFactory.h"
#include "plugin/ara/AraRenderers.h"
#include "plugin/graph/DocumentLock.h"
#include "plugin/graph/GraphDocument.h"
#include "plugin/graph/SnapshotSlot.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <set>

namespace vesk::graph
{
// An audio source of the host's document with the notes found in it.
class VeskAudioSource final : public vesk::ara::AudioSource
{
public:
    using vesk::ara::AudioSource::AudioSource;

    // Atomic so a new value can be swapped in and compared with the old one in one step;
    // AraGraphDocument::setRenderSettings starts a new analysis only when the two differ.
    std::atomic<int> inputType { 1 };
    // Starts at -1 while inputType starts at 1, so the two differ on a fresh source.
    std::atomic<int> analysedInputType { -1 };
    // A fraction, not a percentage: AraGraphDocument::getState multiplies it by 100, so 0.25 is
    // shown as 25%.
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> analysing { false };

    // May return null, which readers must take as "no result yet". The returned pointer keeps its
    // result alive even if setAnalysis installs another one meanwhile.
    std::shared_ptr<const NoteAnalysis> getAnalysis() const;
    void setAnalysis (std::shared_ptr<const NoteAnalysis> next);

private:
    juce::CriticalSection lock;
    std::shared_ptr<const NoteAnalysis> analysis;
};

// An audio modification with the musician's note edits, its render settings
// and the rendered notes playback lays over the source.
class VeskAudioModification final : public vesk::ara::AudioModification
{
public:
    VeskAudioModification (vesk::ara::DocumentController& owner, vesk::ara::HostRef ref, vesk::ara::AudioSource& of,
                           const VeskAudioModification* clone);

    SnapshotSlot<RenderedNotes> renderedNotes;

    // The cast is unchecked, so the source given to the constructor has to be a VeskAudioSource.
    VeskAudioSource& getSource() const noexcept { return static_cast<VeskAudioSource&> (getAudioSource()); }
    NoteEdits getEdits() const;
    NoteRenderer::Settings getSettings() const;
    // Replaces both values together. A caller that changes one of them has to read the other back
    // and pass it in again, or it is lost.
    void setEditsAndSettings (const NoteEdits& edits, const NoteRenderer::Settings& settings);

private:
    juce::CriticalSection lock;
    NoteEdits edits;
    NoteRenderer::Settings settings;
};

// What the audio thread holds while it lays rendered notes over a block.
using RenderedNotesReader = SnapshotSlot<RenderedNotes>::Reader;

// A forward declaration is enough, since the controller below keeps just pointers to it.
class VeskPlaybackRenderer;

class VeskEditorRenderer final : public vesk::ara::EditorRenderer
{
public:
    using vesk::ara::EditorRenderer::EditorRenderer;
};

// The plug-in's document controller: one note analysis per source and one
// render per modification on its job thread, results installed on the
// message thread and announced through the change hub.
class VeskDocumentController final : public vesk::ara::DocumentController
{
public:
    class Jobs;

    explicit VeskDocumentController (vesk::ara::Host& host);
    ~VeskDocumentController() override;

    static const vesk::ara::Factory* createFactory();

    // The archive body for these sources and modifications, in their order.
    static void writeState (juce::OutputStream& out, const std::vector<const VeskAudioSource*>& sources,
                            const std::vector<const VeskAudioModification*>& modifications);

    void startAnalysis (VeskAudioSource& source);
    void startRender (VeskAudioModification& modification);
    void analysisFinished (VeskAudioSource& source, std::shared_ptr<const NoteAnalysis> analysis);
    void renderFinished (VeskAudioModification& modification);
    void setInputType (VeskAudioSource& source, int inputType);
    void setEdits (VeskAudioModification& modification, const NoteEdits& edits, const NoteRenderer::Settings& settings);

    DocumentLock& getDocumentLock() noexcept { return documentLock; }
    GraphChangeHub& getHub() noexcept { return *hub; }
    Jobs& getJobs() noexcept { return *jobs; }

protected:
    void willBeginEditing() override;
    void didEndEditing() override;
    vesk::ara::AudioSource* doCreateAudioSource (vesk::ara::HostRef ref) override;
    vesk::ara::AudioModification* doCreateAudioModification (vesk::ara::AudioSource& source, vesk::ara::HostRef ref,
                                                             const vesk::ara::AudioModification* clone) override;
    vesk::ara::PlaybackRenderer* doCreatePlaybackRenderer() override;
    vesk::ara::EditorRenderer* doCreateEditorRenderer() override;
    void didEnableAudioSourceSamplesAccess (vesk::ara::AudioSource& source, bool enable) override;
    void doUpdateAudioSourceContent (vesk::ara::AudioSource& source, vesk::ara::ContentUpdateScopes scopes) override;
    void willDestroyAudioSource (vesk::ara::AudioSource& source) override;
    void willDestroyAudioModification (vesk::ara::AudioModification& modification) override;
    void willDestroyPlaybackRenderer (vesk::ara::PlaybackRenderer& renderer) override;
    bool doStoreObjectsToStream (juce::OutputStream& out, const vesk::ara::StoreObjectsFilter* filter) override;
    bool doRestoreObjectsFromStream (juce::InputStream& in, const vesk::ara::RestoreObjectsFilter* filter) override;

private:
    using AliveToken = std::shared_ptr<std::atomic<VeskDocumentController*>>;

    // The same process-wide instance that AraGraphDocument listens to, kept alive as long as
    // somebody holds a pointer to it.
    juce::SharedResourcePointer<GraphChangeHub> hub;
    DocumentLock documentLock;
    // Jobs is an incomplete type here, so the controller's destructor has to be defined where Jobs
    // is complete.
    std::unique_ptr<Jobs> jobs;
    // These three sets hold raw pointers and own nothing, so an entry must leave its set before
    // the object behind it is deleted.
    std::set<VeskAudioSource*> sources;
    std::set<VeskAudioModification*> modifications;
    std::set<VeskPlaybackRenderer*> playbackRenderers;
    // A copy keeps the atomic alive beyond the controller, so a late holder can still load it; it
    // does not prolong the controller's own life.
    AliveToken aliveToken;
};
} // namespace vesk::graph
