/*
 * Keeps the region lists, the selection and the role pointers through which a bound plug-in
 * instance plays and shows regions. The host fills the lists and the selection, and the
 * processor's calls go through the extension to the playback renderer. Regions, listeners and
 * roles are held as plain pointers that are not owned here, so they must be taken out before they
 * are destroyed.
 */
#include "plugin/ara/AraRenderers.h"

#include <algorithm>

namespace vesk::ara
{
void RegionList::addPlaybackRegion (PlaybackRegion* region)
{
    // A null or repeated region is ignored without calling the hook, so one removal is enough to
    // take a region out.
    if (region == nullptr || std::find (regions.begin(), regions.end(), region) != regions.end())
        return;
    regions.push_back (region);
    didAddPlaybackRegion (*region);
}

void RegionList::removePlaybackRegion (PlaybackRegion* region)
{
    const auto it = std::find (regions.begin(), regions.end(), region);
    if (it == regions.end())
        return;
    // Called while the region is still listed, the mirror of adding, where the hook runs once it
    // is listed.
    willRemovePlaybackRegion (*region);
    regions.erase (it);
}

void PlaybackRenderer::prepareToPlay (double rate, int maxBlock, int channels, bool nonRealtime)
{
    sampleRate = rate;
    maximumSamplesPerBlock = maxBlock;
    numChannels = channels;
    alwaysNonRealtime = nonRealtime;
}

bool PlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, bool, const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // The base renderer plays silence and counts that as success; derived renderers override this.
    buffer.clear();
    return true;
}

void EditorView::notifySelection (const Selection& s)
{
    selection = s;
    // Goes through a copy, so a listener may add or remove listeners from its callback; one
    // removed meanwhile is still called in this pass.
    for (auto* l : std::vector<Listener*> (listeners))
        l->onNewSelection (selection);
}

void EditorView::forgetRegion (const PlaybackRegion* region)
{
    auto& r = selection.playbackRegions;
    // Listeners are not told of this change; they see it when they next read the selection.
    r.erase (std::remove (r.begin(), r.end(), region), r.end());
}

void EditorView::addListener (Listener* l)
{
    if (std::find (listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back (l);
}

void EditorView::removeListener (Listener* l)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), l), listeners.end());
}

void PluginExtension::bindToAra (DocumentController* controller, PlaybackRenderer* playback, EditorRenderer* editor,
                                 EditorView* view) noexcept
{
    documentController = controller;
    playbackRenderer = playback;
    editorRenderer = editor;
    editorView = view;
}

bool PluginExtension::prepareToPlayForAra (double rate, int maxBlock, int channels, bool nonRealtime)
{
    if (playbackRenderer == nullptr)
        return false;
    playbackRenderer->prepareToPlay (rate, maxBlock, channels, nonRealtime);
    return true;
}

bool PluginExtension::releaseResourcesForAra()
{
    if (playbackRenderer == nullptr)
        return false;
    playbackRenderer->releaseResources();
    return true;
}

bool PluginExtension::processBlockForAra (juce::AudioBuffer<float>& buffer, bool realtime,
                                          const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // False means either that no playback renderer is bound or that the bound one could not render
    // the block.
    return playbackRenderer != nullptr && playbackRenderer->processBlock (buffer, realtime, position);
}
} // namespace vesk::ara
