#pragma once

#include "plugin/ara/AraFactory.h"
#include "plugin/graph/BarMap.h"
#include "plugin/graph/NoteModel.h"
#include "plugin/graph/NoteRenderer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

// The note graph as the processor sees it. Hosts without ARA never bind a
// playback region, so the document reports no graph state ("not present").
namespace vesk::graph
{
struct GraphState
{
    std::shared_ptr<const NoteAnalysis> analysis;
    NoteEdits edits;
    double regionOffsetSeconds = 0.0;
    BarMap barMap;
    bool barsFromHost = false;
    float defaultRetuneMs = 20.0f;
    juce::String status;
    bool present = false;
};

class GraphDocument
{
public:
    virtual ~GraphDocument() = default;
    virtual GraphState getState() const = 0;
    virtual void setEdits (const NoteEdits& edits) = 0;
};

class AraGraphDocument final : public GraphDocument
{
public:
    using RegionProvider = std::function<const vesk::ara::PlaybackRegion*()>;

    explicit AraGraphDocument (RegionProvider provider);

    GraphState getState() const override;
    void setEdits (const NoteEdits& edits) override;
    void setRenderSettings (NoteRenderer::Settings settings, int inputType);

private:
    RegionProvider region;
    mutable juce::CriticalSection lock;
    NoteEdits edits;
    NoteRenderer::Settings renderSettings;
    int inputTypeIndex = 1;
};

namespace notes_wire
{
struct Outcome
{
    bool ok = false;
    juce::String message;
    NoteEdits edits;
};

juce::var toMetrics (const GraphState& state, int key, int scale);
Outcome apply (const juce::var& message, const GraphState& state, int key, int scale);
} // namespace notes_wire

class VeskDocumentController
{
public:
    static const vesk::ara::Factory* createFactory();
};

class VeskPlaybackRenderer
{
public:
    // Whether the last block holds valid renderer output.
    bool lastRenderResult() const noexcept { return false; }
};
} // namespace vesk::graph
