#pragma once

#include "plugin/ara/AraModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace vesk::ara
{
// The playback regions a renderer covers, in the order the host added them.
class RegionList
{
public:
    virtual ~RegionList() = default;

    void addPlaybackRegion (PlaybackRegion* region);
    void removePlaybackRegion (PlaybackRegion* region);
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

protected:
    virtual void didAddPlaybackRegion (PlaybackRegion&) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion&) {}

private:
    std::vector<PlaybackRegion*> regions;
};

// Plays the regions of a plug-in instance bound as a playback renderer.
class PlaybackRenderer : public RegionList
{
public:
    explicit PlaybackRenderer (DocumentController& c) : controller (c) {}

    DocumentController& getDocumentController() const noexcept { return controller; }

    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels, bool alwaysNonRealtime);
    virtual void releaseResources() {}
    // Fills the buffer with the regions' audio at the play position; false when
    // the block could not be rendered.
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept;

protected:
    double sampleRate = 44100.0;
    int maximumSamplesPerBlock = 512;
    int numChannels = 2;
    bool alwaysNonRealtime = false;

private:
    DocumentController& controller;
};

// A plug-in instance bound as an editor renderer previews the regions it is given.
class EditorRenderer : public RegionList
{
public:
    explicit EditorRenderer (DocumentController& c) : controller (c) {}
    DocumentController& getDocumentController() const noexcept { return controller; }

private:
    DocumentController& controller;
};

// What the host has selected in its arrangement, as told to the plug-in's view.
class EditorView
{
public:
    struct Selection
    {
        std::vector<PlaybackRegion*> playbackRegions;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onNewSelection (const Selection& selection) = 0;
    };

    explicit EditorView (DocumentController& c) : controller (c) {}
    virtual ~EditorView() = default;

    DocumentController& getDocumentController() const noexcept { return controller; }

    // Host call: the selection changed.
    void notifySelection (const Selection& selection);
    // A region going away leaves the selection.
    void forgetRegion (const PlaybackRegion* region);
    const Selection& getViewSelection() const noexcept { return selection; }

    void addListener (Listener* l);
    void removeListener (Listener* l);

private:
    DocumentController& controller;
    Selection selection;
    std::vector<Listener*> listeners;
};

// The processor's ARA side: the roles the host binds an instance to and the
// calls the processor forwards while bound.
class PluginExtension
{
public:
    void bindToAra (DocumentController* controller, PlaybackRenderer* playback, EditorRenderer* editor, EditorView* view) noexcept;
    bool isBoundToAra() const noexcept { return documentController != nullptr; }

    DocumentController* getDocumentController() const noexcept { return documentController; }
    PlaybackRenderer* getPlaybackRenderer() const noexcept { return playbackRenderer; }
    EditorRenderer* getEditorRenderer() const noexcept { return editorRenderer; }
    EditorView* getEditorView() const noexcept { return editorView; }

    // Each returns false when no playback renderer is bound.
    bool prepareToPlayForAra (double sampleRate, int maximumSamplesPerBlock, int numChannels, bool alwaysNonRealtime);
    bool releaseResourcesForAra();
    bool processBlockForAra (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept;

private:
    DocumentController* documentController = nullptr;
    PlaybackRenderer* playbackRenderer = nullptr;
    EditorRenderer* editorRenderer = nullptr;
    EditorView* editorView = nullptr;
};
} // namespace vesk::ara
