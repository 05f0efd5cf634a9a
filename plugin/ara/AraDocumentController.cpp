/*
 * Keeps the object tree of one document and runs the host's edits on it. Sources own their
 * modifications and modifications own their regions, while contexts, sequences, renderers and
 * views sit in lists of their own. Public calls do the bookkeeping and hand over to virtual hooks
 * at fixed points, so a derived controller can supply its own object types or react to a change.
 * Creation returns raw pointers that stay valid until the matching destroy call, which first
 * clears or removes references held elsewhere and takes children down before their parent.
 */
#include "plugin/ara/AraDocumentController.h"

#include "plugin/ara/AraRenderers.h"

#include <algorithm>
#include <mutex>

namespace vesk::ara
{
namespace
{
// Matches by address, and erasing the unique_ptr deletes the object, so the caller's pointer
// dangles afterwards. A pointer that is not in the list changes nothing.
template <typename T>
void eraseOwned (std::vector<std::unique_ptr<T>>& list, const T* object)
{
    list.erase (std::remove_if (list.begin(), list.end(), [object] (const auto& p) { return p.get() == object; }), list.end());
}
} // namespace

DocumentController::DocumentController (Host& h) : host (h) {}

DocumentController::~DocumentController()
{
    // Readers on other threads may still hold a source's access: end it first.
    for (auto& s : sources)
    {
        // The exclusive lock waits for readers that hold the mutex shared; alive is then false
        // before the member lists, and the sources in them, are destroyed after this body.
        const std::unique_lock<std::shared_mutex> l (s->access->mutex);
        s->access->alive = false;
    }
}

void DocumentController::beginEditing()
{
    // Edit brackets do not nest. The flag is set before the hook runs, so isEditing() is already
    // true inside willBeginEditing().
    jassert (! editing);
    editing = true;
    willBeginEditing();
}

void DocumentController::endEditing()
{
    jassert (editing);
    // Cleared before the hook, so didEndEditing() sees the edit as closed.
    editing = false;
    didEndEditing();
}

MusicalContext* DocumentController::createMusicalContext (HostRef ref)
{
    contexts.push_back (std::make_unique<MusicalContext> (*this, ref));
    return contexts.back().get();
}

void DocumentController::destroyMusicalContext (MusicalContext* context)
{
    // Sequences hold plain pointers to their context; they are cleared first because the context
    // is deleted below.
    for (auto& s : sequences)
        if (s->musicalContext == context)
            s->musicalContext = nullptr;
    eraseOwned (contexts, context);
}

RegionSequence* DocumentController::createRegionSequence (HostRef ref, MusicalContext* context)
{
    sequences.push_back (std::make_unique<RegionSequence> (*this, ref, context));
    return sequences.back().get();
}

void DocumentController::destroyRegionSequence (RegionSequence* sequence)
{
    // Sequences keep no list of their regions here, so the whole tree is walked to clear each
    // pointer to this one before it is deleted.
    for (auto& s : sources)
        for (auto& m : s->modifications)
            for (auto& r : m->regions)
                if (r->properties.regionSequence == sequence)
                    r->properties.regionSequence = nullptr;
    eraseOwned (sequences, sequence);
}

AudioSource* DocumentController::createAudioSource (HostRef ref, const AudioSource::Properties& properties)
{
    // The hook receives only the host reference: properties and the access's host fields are
    // filled in after it returns, so an override cannot rely on them yet. It must return a new,
    // non-null object, which is owned from here on.
    std::unique_ptr<AudioSource> source (doCreateAudioSource (ref));
    source->properties = properties;
    source->access->host = &host;
    source->access->hostRef = ref;
    sources.push_back (std::move (source));
    return sources.back().get();
}

void DocumentController::updateAudioSourceContent (AudioSource* source, ContentUpdateScopes scopes)
{
    if (source != nullptr)
        doUpdateAudioSourceContent (*source, scopes);
}

void DocumentController::enableAudioSourceSamplesAccess (AudioSource* source, bool enable)
{
    if (source == nullptr)
        return;
    {
        // The lock covers only the flag change. The hook below runs after its release, so it can
        // take the same mutex, or wait for a reader that does, without deadlock.
        const std::unique_lock<std::shared_mutex> l (source->access->mutex);
        source->access->enabled = enable;
    }
    didEnableAudioSourceSamplesAccess (*source, enable);
}

void DocumentController::destroyAudioSource (AudioSource* source)
{
    if (source == nullptr)
        return;
    // Each call erases the last element, which is what ends the loop. By the time
    // willDestroyAudioSource() runs the source has no modifications left, but is itself still in
    // the list.
    while (! source->modifications.empty())
        destroyAudioModification (source->modifications.back().get());
    willDestroyAudioSource (*source);
    eraseOwned (sources, source);
}

AudioModification* DocumentController::createAudioModification (AudioSource* source, HostRef ref, const AudioModification* clone,
                                                                const juce::String& persistentId)
{
    if (source == nullptr)
        return nullptr;
    // The clone goes to the hook alone; copying state from it is the override's job. The
    // persistent id is set afterwards, so the hook cannot read it.
    source->modifications.push_back (std::unique_ptr<AudioModification> (doCreateAudioModification (*source, ref, clone)));
    source->modifications.back()->persistentId = persistentId;
    return source->modifications.back().get();
}

void DocumentController::destroyAudioModification (AudioModification* modification)
{
    if (modification == nullptr)
        return;
    // Regions go first, so that renderers and views drop them while their modification still
    // exists.
    while (! modification->regions.empty())
        destroyPlaybackRegion (modification->regions.back().get());
    willDestroyAudioModification (*modification);
    // The list belongs to the source, so the reference stays valid while the modification is
    // deleted.
    eraseOwned (modification->getAudioSource().modifications, modification);
}

PlaybackRegion* DocumentController::createPlaybackRegion (AudioModification* modification, HostRef ref,
                                                          const PlaybackRegion::Properties& properties)
{
    if (modification == nullptr)
        return nullptr;
    std::unique_ptr<PlaybackRegion> region (doCreatePlaybackRegion (*modification, ref));
    region->properties = properties;
    modification->regions.push_back (std::move (region));
    return modification->regions.back().get();
}

void DocumentController::updatePlaybackRegionProperties (PlaybackRegion* region, const PlaybackRegion::Properties& properties)
{
    // Replaces the whole set rather than merging, and calls no hook.
    if (region != nullptr)
        region->properties = properties;
}

void DocumentController::destroyPlaybackRegion (PlaybackRegion* region)
{
    if (region == nullptr)
        return;
    // The order matters: the hook sees the region while renderers may still have it, then
    // renderers and views let go of their pointers, and only then is it deleted.
    willDestroyPlaybackRegion (*region);
    for (auto& r : playbackRenderers)
        r->removePlaybackRegion (region);
    for (auto& r : editorRenderers)
        r->removePlaybackRegion (region);
    for (auto& v : editorViews)
        v->forgetRegion (region);
    eraseOwned (region->getAudioModification().regions, region);
}

bool DocumentController::storeObjectsToStream (juce::OutputStream& out, const StoreObjectsFilter* filter)
{
    // The hook's result is returned unchanged; the base version writes nothing and reports
    // success.
    return doStoreObjectsToStream (out, filter);
}

bool DocumentController::restoreObjectsFromStream (juce::InputStream& in, const RestoreObjectsFilter* filter)
{
    return doRestoreObjectsFromStream (in, filter);
}

PlaybackRenderer* DocumentController::createPlaybackRenderer()
{
    playbackRenderers.push_back (std::unique_ptr<PlaybackRenderer> (doCreatePlaybackRenderer()));
    return playbackRenderers.back().get();
}

EditorRenderer* DocumentController::createEditorRenderer()
{
    editorRenderers.push_back (std::unique_ptr<EditorRenderer> (doCreateEditorRenderer()));
    return editorRenderers.back().get();
}

EditorView* DocumentController::createEditorView()
{
    editorViews.push_back (std::unique_ptr<EditorView> (doCreateEditorView()));
    return editorViews.back().get();
}

void DocumentController::destroyPlaybackRenderer (PlaybackRenderer* renderer)
{
    // The hook takes a reference, hence the null check, and runs while the renderer is still in
    // the list.
    if (renderer != nullptr)
        willDestroyPlaybackRenderer (*renderer);
    eraseOwned (playbackRenderers, renderer);
}

void DocumentController::destroyEditorRenderer (EditorRenderer* renderer)
{
    eraseOwned (editorRenderers, renderer);
}

void DocumentController::destroyEditorView (EditorView* view)
{
    eraseOwned (editorViews, view);
}

std::vector<AudioSource*> DocumentController::getAudioSources() const
{
    // A snapshot of plain pointers: later creations are not in it, and destroyed sources leave
    // dangling entries.
    std::vector<AudioSource*> out;
    for (const auto& s : sources)
        out.push_back (s.get());
    return out;
}

std::vector<AudioModification*> DocumentController::getAudioModifications() const
{
    // Grouped by source in creation order, and by creation order within each source.
    std::vector<AudioModification*> out;
    for (const auto& s : sources)
        for (const auto& m : s->modifications)
            out.push_back (m.get());
    return out;
}

AudioSource* DocumentController::findAudioSource (const juce::String& persistentId) const
{
    // If two sources share an id, the earlier one is returned.
    for (const auto& s : sources)
        if (s->getPersistentId() == persistentId)
            return s.get();
    return nullptr;
}

AudioModification* DocumentController::findAudioModification (const juce::String& persistentId) const
{
    for (auto* m : getAudioModifications())
        if (m->getPersistentId() == persistentId)
            return m;
    return nullptr;
}

std::vector<const AudioSource*> DocumentController::audioSourcesToStore (const StoreObjectsFilter* filter) const
{
    // A filter is taken literally: one with an empty list stores no sources, whereas a null filter
    // stores all of them.
    if (filter != nullptr)
        return filter->audioSources;
    std::vector<const AudioSource*> out;
    for (const auto& s : sources)
        out.push_back (s.get());
    return out;
}

std::vector<const AudioModification*> DocumentController::audioModificationsToStore (const StoreObjectsFilter* filter) const
{
    if (filter != nullptr)
        return filter->audioModifications;
    std::vector<const AudioModification*> out;
    for (auto* m : getAudioModifications())
        out.push_back (m);
    return out;
}

AudioSource* DocumentController::audioSourceToRestore (const RestoreObjectsFilter* filter, const juce::String& archivedId) const
{
    if (filter == nullptr)
        return findAudioSource (archivedId);
    // With the pair ("a", "b"), archived id "a" restores into the source whose id is now "b". An
    // archived id without a pair gives null even if the document has a source of that id, and so
    // does a pair whose target is absent. The first matching pair decides.
    for (const auto& [from, to] : filter->audioSourceIds)
        if (from == archivedId)
            return findAudioSource (to);
    return nullptr;
}

AudioModification* DocumentController::audioModificationToRestore (const RestoreObjectsFilter* filter,
                                                                   const juce::String& archivedId) const
{
    if (filter == nullptr)
        return findAudioModification (archivedId);
    // Same mapping as for sources; the target id is searched across the modifications of all
    // sources.
    for (const auto& [from, to] : filter->audioModificationIds)
        if (from == archivedId)
            return findAudioModification (to);
    return nullptr;
}

void DocumentController::notifyAudioSourceContentChanged (AudioSource* source, ContentUpdateScopes scopes)
{
    // The host knows the object by the reference it passed at creation, not by our pointer.
    if (source != nullptr)
        host.notifyAudioSourceContentChanged (source->getHostRef(), scopes);
}

void DocumentController::notifyAudioModificationContentChanged (AudioModification* modification, ContentUpdateScopes scopes)
{
    if (modification != nullptr)
        host.notifyAudioModificationContentChanged (modification->getHostRef(), scopes);
}

void DocumentController::notifyPlaybackRegionContentChanged (PlaybackRegion* region, ContentUpdateScopes scopes)
{
    if (region != nullptr)
        host.notifyPlaybackRegionContentChanged (region->getHostRef(), scopes);
}

void DocumentController::notifyArchivingProgress (float progress)
{
    host.notifyDocumentArchivingProgress (progress);
}

void DocumentController::notifyUnarchivingProgress (float progress)
{
    host.notifyDocumentUnarchivingProgress (progress);
}

AudioSource* DocumentController::doCreateAudioSource (HostRef ref)
{
    // Ownership of the raw pointer passes to the calling create function, which wraps it at once;
    // the other default factories below work the same way.
    return new AudioSource (*this, ref);
}

// The base version ignores the clone, so a derived modification with state of its own has to
// override this to copy it.
AudioModification* DocumentController::doCreateAudioModification (AudioSource& source, HostRef ref, const AudioModification*)
{
    return new AudioModification (*this, ref, source);
}

PlaybackRegion* DocumentController::doCreatePlaybackRegion (AudioModification& modification, HostRef ref)
{
    return new PlaybackRegion (*this, ref, modification);
}

PlaybackRenderer* DocumentController::doCreatePlaybackRenderer()
{
    return new PlaybackRenderer (*this);
}

EditorRenderer* DocumentController::doCreateEditorRenderer()
{
    return new EditorRenderer (*this);
}

EditorView* DocumentController::doCreateEditorView()
{
    return new EditorView (*this);
}
} // namespace vesk::ara
