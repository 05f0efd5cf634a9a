/*
 * Presents the region bound to an instance as a GraphState and passes edits back to its
 * modification. The region is asked for anew on each call, so no region, modification or source
 * pointer is kept between calls. A write stores the new values, starts the render or analysis they
 * call for, and for edits and settings posts a message on the shared hub. That message comes back
 * through changeListenerCallback and goes on to this document's own listeners, which then read the
 * state again.
 */
#include "plugin/graph/GraphDocument.h"

#include "plugin/graph/AraDocument.h"

#include <cmath>

namespace vesk::graph
{
namespace
{
constexpr juce::uint32 barsRefreshMs = 3000;

VeskDocumentController* controllerOf (const vesk::ara::PlaybackRegion& region)
{
    return vesk::ara::DocumentController::getSpecialisedDocumentController<VeskDocumentController> (region);
}

VeskAudioModification* modificationOf (const vesk::ara::PlaybackRegion& region)
{
    // Gives null for a modification of another type, which callers treat like having no region.
    return dynamic_cast<VeskAudioModification*> (&region.getAudioModification());
}
} // namespace

AraGraphDocument::AraGraphDocument (RegionProvider provider) : currentRegion (std::move (provider))
{
    hub->addChangeListener (this);
}

AraGraphDocument::~AraGraphDocument()
{
    // The hub can outlive this object, since others share it, so it must not keep a pointer to
    // this listener.
    hub->removeChangeListener (this);
}

GraphState AraGraphDocument::getState() const
{
    GraphState state;
    // The provider may be an empty std::function, and calling that would throw.
    const auto* region = currentRegion ? currentRegion() : nullptr;
    auto* modification = region != nullptr ? modificationOf (*region) : nullptr;
    if (modification == nullptr)
    {
        state.status = "No audio region is bound to this instance.";
        return state;
    }
    auto& source = modification->getSource();
    refreshBars (*region);
    state.bars = bars;
    state.barsFromHost = barsFromHost;
    state.hasRegion = true;

    state.analysis = source.getAnalysis();
    state.edits = modification->getEdits();
    state.defaultRetuneMs = modification->getSettings().retuneMs;
    // A region that starts at 10 s in the song and at 4 s in the modification gives 6: source time
    // plus 6 is song time.
    state.timeOffset = region->getStartInPlaybackTime() - region->getStartInAudioModificationTime();

    // An existing result comes first, so while a source with a result is analysed again its notes
    // stay and no progress is reported. An empty status means there are notes to show.
    if (state.analysis != nullptr)
    {
        if (state.analysis->notes.empty())
            state.status = "No notes were found in this audio.";
    }
    else if (source.analysing.load())
    {
        const float percent = source.progress.load() * 100.0f;
        state.status = "Finding notes, " + juce::String ((int) std::nearbyint (percent)) + "%";
    }
    else if (source.getChannelCount() > vesk::ara::AudioSourceReader::maxChannels)
    {
        state.status = "The note graph reads audio of up to " + juce::String (vesk::ara::AudioSourceReader::maxChannels)
                       + " channels; this audio has " + juce::String (source.getChannelCount()) + ".";
    }
    else
    {
        state.status = "Waiting for the host to give access to the audio.";
    }
    return state;
}

void AraGraphDocument::setEdits (const NoteEdits& edits)
{
    const auto* region = currentRegion ? currentRegion() : nullptr;
    auto* modification = region != nullptr ? modificationOf (*region) : nullptr;
    auto* controller = region != nullptr ? controllerOf (*region) : nullptr;
    if (modification == nullptr || controller == nullptr)
        return;
    // Stored before the render is started, so the render can pick up the new edits. The current
    // settings are passed back in, because the setter replaces both.
    modification->setEditsAndSettings (edits, modification->getSettings());
    controller->startRender (*modification);
    hub->sendChangeMessage();
}

void AraGraphDocument::setRenderSettings (const NoteRenderer::Settings& settings, int inputType)
{
    const auto* region = currentRegion ? currentRegion() : nullptr;
    auto* modification = region != nullptr ? modificationOf (*region) : nullptr;
    auto* controller = region != nullptr ? controllerOf (*region) : nullptr;
    if (modification == nullptr || controller == nullptr)
        return;
    const auto current = modification->getSettings();
    // Unchanged settings start no render and send no message, so repeated calls with the same
    // values cost little.
    if (current.retuneMs != settings.retuneMs || current.formantSemitones != settings.formantSemitones)
    {
        modification->setEditsAndSettings (modification->getEdits(), settings);
        controller->startRender (*modification);
        hub->sendChangeMessage();
    }
    auto& source = modification->getSource();
    // exchange returns the previous value, so a repeated input type does not start another
    // analysis.
    if (source.inputType.exchange (inputType) != inputType)
        controller->startAnalysis (source);
}

void AraGraphDocument::refreshBars (const vesk::ara::PlaybackRegion& region) const
{
    const auto* sequence = region.getRegionSequence();
    const auto* context = sequence != nullptr ? sequence->getMusicalContext() : nullptr;
    const auto now = juce::Time::getMillisecondCounter();
    // The host is asked again at most every 3 seconds unless the musical context changes. The
    // unsigned subtraction stays right when the millisecond counter wraps around. The old context
    // pointer is just compared, not dereferenced, as it may be stale.
    if (context == lastBarsContext && lastBarsRefreshMs != 0 && now - lastBarsRefreshMs < barsRefreshMs)
        return;
    lastBarsContext = context;
    // 0 is kept to mean "not read yet", so a counter that happens to be 0 is stored as 1.
    lastBarsRefreshMs = now == 0 ? 1 : now;
    // Cleared before the early returns, so the flag is true only after a full read from the
    // present context.
    barsFromHost = false;
    if (context == nullptr || ! context->isContentAvailable (vesk::ara::tempoEntriesContent))
        return;

    const auto tempo = context->readTempoEntries();
    if (tempo.size() < 2)
        return;
    std::vector<BarMap::TempoPoint> points;
    for (const auto& t : tempo)
        points.push_back ({ t.seconds, t.quarters });
    std::vector<BarMap::Signature> signatures;
    if (context->isContentAvailable (vesk::ara::barSignaturesContent))
        for (const auto& s : context->readBarSignatures())
            signatures.push_back ({ s.quarters, s.numerator, s.denominator });
    // fromHost may still drop points, and 120 bpm applies if fewer than two remain. With no
    // signatures it falls back to 4/4.
    bars = BarMap::fromHost (std::move (points), std::move (signatures), 120.0);
    barsFromHost = true;
}

void AraGraphDocument::regionMayHaveChanged()
{
    sendChangeMessage();
}

void AraGraphDocument::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Relays the hub's message to this document's own listeners, such as the editor.
    sendChangeMessage();
}
} // namespace vesk::graph
