#pragma once

#include "plugin/ara/AraModel.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vesk::ara
{
class PlaybackRenderer;
class EditorRenderer;
class EditorView;

// Which objects a store or restore covers; null filters mean the whole document.
struct StoreObjectsFilter
{
    std::vector<const AudioSource*> audioSources;
    std::vector<const AudioModification*> audioModifications;
    bool documentData = true;
};

struct RestoreObjectsFilter
{
    // Archived persistent id -> the id of the object now in the document.
    std::vector<std::pair<juce::String, juce::String>> audioSourceIds;
    std::vector<std::pair<juce::String, juce::String>> audioModificationIds;
    bool documentData = true;
};

// The plug-in's side of one ARA document. The host edits the document through
// the public calls (always on its message thread, edits inside a begin/end
// bracket); a specialised controller overrides the hooks to add its own objects
// and behaviour. Objects it creates belong to the controller until the host
// destroys them.
class DocumentController
{
public:
    explicit DocumentController (Host& host);
    virtual ~DocumentController();

    DocumentController (const DocumentController&) = delete;
    DocumentController& operator= (const DocumentController&) = delete;

    Host& getHost() const noexcept { return host; }

    // Host calls.
    void beginEditing();
    void endEditing();
    bool isEditing() const noexcept { return editing; }

    MusicalContext* createMusicalContext (HostRef ref);
    void destroyMusicalContext (MusicalContext* context);
    RegionSequence* createRegionSequence (HostRef ref, MusicalContext* context);
    void destroyRegionSequence (RegionSequence* sequence);

    AudioSource* createAudioSource (HostRef ref, const AudioSource::Properties& properties);
    void updateAudioSourceContent (AudioSource* source, ContentUpdateScopes scopes);
    void enableAudioSourceSamplesAccess (AudioSource* source, bool enable);
    void destroyAudioSource (AudioSource* source);

    AudioModification* createAudioModification (AudioSource* source, HostRef ref, const AudioModification* clone,
                                                const juce::String& persistentId = {});
    void destroyAudioModification (AudioModification* modification);

    PlaybackRegion* createPlaybackRegion (AudioModification* modification, HostRef ref, const PlaybackRegion::Properties& properties);
    void updatePlaybackRegionProperties (PlaybackRegion* region, const PlaybackRegion::Properties& properties);
    void destroyPlaybackRegion (PlaybackRegion* region);

    bool storeObjectsToStream (juce::OutputStream& out, const StoreObjectsFilter* filter);
    bool restoreObjectsFromStream (juce::InputStream& in, const RestoreObjectsFilter* filter);

    PlaybackRenderer* createPlaybackRenderer();
    EditorRenderer* createEditorRenderer();
    EditorView* createEditorView();
    void destroyPlaybackRenderer (PlaybackRenderer* renderer);
    void destroyEditorRenderer (EditorRenderer* renderer);
    void destroyEditorView (EditorView* view);

    std::vector<AudioSource*> getAudioSources() const;
    std::vector<AudioModification*> getAudioModifications() const;
    AudioSource* findAudioSource (const juce::String& persistentId) const;
    AudioModification* findAudioModification (const juce::String& persistentId) const;

    // What a store covers (everything without a filter), and which object of the
    // document a restore writes an archived id into (the same id without one).
    std::vector<const AudioSource*> audioSourcesToStore (const StoreObjectsFilter* filter) const;
    std::vector<const AudioModification*> audioModificationsToStore (const StoreObjectsFilter* filter) const;
    AudioSource* audioSourceToRestore (const RestoreObjectsFilter* filter, const juce::String& archivedId) const;
    AudioModification* audioModificationToRestore (const RestoreObjectsFilter* filter, const juce::String& archivedId) const;

    // Plug-in to host.
    void notifyAudioSourceContentChanged (AudioSource* source, ContentUpdateScopes scopes);
    void notifyAudioModificationContentChanged (AudioModification* modification, ContentUpdateScopes scopes);
    void notifyPlaybackRegionContentChanged (PlaybackRegion* region, ContentUpdateScopes scopes);
    void notifyArchivingProgress (float progress);
    void notifyUnarchivingProgress (float progress);

    // The specialised controller behind any model object.
    template <typename Specialisation>
    static Specialisation* getSpecialisedDocumentController (const ModelObject& object)
    {
        return dynamic_cast<Specialisation*> (&object.getDocumentController());
    }

protected:
    virtual void willBeginEditing() {}
    virtual void didEndEditing() {}
    virtual AudioSource* doCreateAudioSource (HostRef ref);
    virtual AudioModification* doCreateAudioModification (AudioSource& source, HostRef ref, const AudioModification* clone);
    virtual PlaybackRegion* doCreatePlaybackRegion (AudioModification& modification, HostRef ref);
    virtual PlaybackRenderer* doCreatePlaybackRenderer();
    virtual EditorRenderer* doCreateEditorRenderer();
    virtual EditorView* doCreateEditorView();
    virtual void didEnableAudioSourceSamplesAccess (AudioSource&, bool) {}
    virtual void doUpdateAudioSourceContent (AudioSource&, ContentUpdateScopes) {}
    virtual void willDestroyAudioSource (AudioSource&) {}
    virtual void willDestroyAudioModification (AudioModification&) {}
    virtual void willDestroyPlaybackRegion (PlaybackRegion&) {}
    virtual void willDestroyPlaybackRenderer (PlaybackRenderer&) {}
    virtual bool doStoreObjectsToStream (juce::OutputStream&, const StoreObjectsFilter*) { return true; }
    virtual bool doRestoreObjectsFromStream (juce::InputStream&, const RestoreObjectsFilter*) { return true; }

private:
    Host& host;
    bool editing = false;
    std::vector<std::unique_ptr<MusicalContext>> contexts;
    std::vector<std::unique_ptr<RegionSequence>> sequences;
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<std::unique_ptr<PlaybackRenderer>> playbackRenderers;
    std::vector<std::unique_ptr<EditorRenderer>> editorRenderers;
    std::vector<std::unique_ptr<EditorView>> editorViews;
};
} // namespace vesk::ara
