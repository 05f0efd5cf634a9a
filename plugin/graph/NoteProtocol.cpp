#include "plugin/graph/NoteProtocol.h"

namespace vesk::graph
{
namespace notes_wire
{
juce::var toMetrics (const GraphState& state, int, int)
{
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
    if (action != "clear" && ! message.getProperty ("edits", {}).isArray())
    {
        outcome.message = "note_edit needs an edits array.";
        return outcome;
    }
    if (state.analysis == nullptr)
    {
        outcome.message = "The notes of this region have not been found yet.";
        return outcome;
    }
    outcome.ok = action == "clear";
    return outcome;
}
} // namespace notes_wire
} // namespace vesk::graph
