#pragma once

#include "plugin/ara/AraModel.h"
#include "plugin/graph/BarMap.h"
#include "plugin/graph/NoteModel.h"
#include "plugin/graph/NoteRenderer.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace vesk::graph
{
// What the graph views and the processor see of the bound region's notes.
struct GraphState
{
    std::shared_ptr<const NoteAnalysis> analysis;
    NoteEdits edits;
    double timeOffset = 0.0; // song time minus source time, in seconds
    BarMap bars = BarMap::constant (120.0, 4, 4);
    bool barsFromHost = false;
    float defaultRetuneMs = 20.0f;
    juce::String status;
    bool hasRegion = false;
};

class GraphDocument : public juce::ChangeBroadcaster
{
public:
    ~GraphDocument() override = default;
    virtual GraphState getState() const = 0;
    virtual void setEdits (const NoteEdits& edits) = 0;
};

// The one change broadcaster of the process through which every document
// controller tells every graph document that notes, renders or edits moved on.
class GraphChangeHub : public juce::ChangeBroadcaster
{
};

// The graph document of an instance in an ARA host, bound to whatever region
// the processor reports at each call.
class AraGraphDocument final : public GraphDocument, private juce::ChangeListener
{
public:
    using RegionProvider = std::function<const vesk::ara::PlaybackRegion*()>;

    explicit AraGraphDocument (RegionProvider provider);
    ~AraGraphDocument() override;

    GraphState getState() const override;
    void setEdits (const NoteEdits& edits) override;
    void setRenderSettings (const NoteRenderer::Settings& settings, int inputType);
    void regionMayHaveChanged();

private:
    void refreshBars (const vesk::ara::PlaybackRegion& region) const;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::SharedResourcePointer<GraphChangeHub> hub;
    RegionProvider currentRegion;
    mutable BarMap bars = BarMap::constant (120.0, 4, 4);
    mutable bool barsFromHost = false;
    mutable juce::uint32 lastBarsRefreshMs = 0;
    mutable const vesk::ara::MusicalContext* lastBarsContext = nullptr;
};
} // namespace vesk::graph
