/*
 * Holds the note edits and render settings of the bound region, hands them out as state snapshots,
 * and turns those into metrics for the view. Edit messages are checked against such a snapshot
 * rather than against the live document. The setters and the snapshot share one lock, so a
 * snapshot never holds half-written edits.
 */
#include "plugin/ara/GraphDocument.h"

#include "common/Version.h"

#include <string>

namespace vesk::graph
{
AraGraphDocument::AraGraphDocument (RegionProvider provider) : region (std::move (provider)) {}

GraphState AraGraphDocument::getState() const
{
    GraphState state;
    // Stays held while the region provider runs, so the provider must not wait for a thread that
    // needs this lock.
    const juce::ScopedLock sl (lock);
    state.edits = edits;
    state.defaultRetuneMs = renderSettings.retuneMs;
    // Calling an empty std::function would throw, so a missing provider counts as no bound region.
    // The edits and the retune default are reported even then.
    const auto* bound = region ? region() : nullptr;
    state.present = bound != nullptr;
    if (bound != nullptr)
    {
        state.regionOffsetSeconds = bound->getStartInPlaybackSeconds();
        state.status = "Finding the notes of this region.";
    }
    return state;
}

void AraGraphDocument::setEdits (const NoteEdits& newEdits)
{
    const juce::ScopedLock sl (lock);
    edits = newEdits;
}

void AraGraphDocument::setRenderSettings (NoteRenderer::Settings settings, int inputType)
{
    const juce::ScopedLock sl (lock);
    renderSettings = settings;
    inputTypeIndex = inputType;
}

namespace notes_wire
{
juce::var toMetrics (const GraphState& state, int, int)
{
    // The var returned at the end takes over this reference-counted object, so it is not deleted
    // here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("status", state.status);
    object->setProperty ("ready", state.analysis != nullptr);
    object->setProperty ("noteCount", 0);
    object->setProperty ("reportedNotes", 0);
    object->setProperty ("editedCount", (int) state.edits.edits.size());
    object->setProperty ("defaultRetuneMs", state.defaultRetuneMs);
    object->setProperty ("barsFromHost", state.barsFromHost);
    object->setProperty ("notes", juce::Array<juce::var>());
    object->setProperty ("edits", juce::Array<juce::var>());
    return juce::var (object);
}

Outcome apply (const juce::var& message, const GraphState& state, int, int)
{
    Outcome outcome;
    const auto action = message.getProperty ("action", {}).toString();
    if (action != "set" && action != "replace" && action != "clear")
    {
        outcome.message = "Unknown note_edit action.";
        return outcome;
    }
    // A clear carries no edits, so it alone may come without the array.
    if (action != "clear" && ! message.getProperty ("edits", {}).isArray())
    {
        outcome.message = "note_edit needs an edits array.";
        return outcome;
    }
    // Tested last, so a malformed message gets its own error even before the analysis is there.
    if (state.analysis == nullptr)
    {
        outcome.message = "The notes of this region have not been found yet.";
        return outcome;
    }
    outcome.ok = action == "clear";
    return outcome;
}
} // namespace notes_wire

const vesk::ara::Factory* VeskDocumentController::createFactory()
{
    // Static like the factory and built before it, so the pointer from c_str() stays valid while
    // the factory is in use. The id contains the version text and so changes with it, unlike the
    // archive id below.
    static const std::string factoryId = std::string ("com.dralin.veskeq.arafactory.") + vesk::versionText();
    static const vesk::ara::Factory factory {
        3, 4,
        factoryId.c_str(),
        "VeskEQ",
        "VeskEQ",
        "",
        vesk::versionText(),
        "com.dralin.veskeq.aradocumentarchive.1",
        0u,
        false
    };
    return &factory;
}
} // namespace vesk::graph
