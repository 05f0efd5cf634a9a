/*
 * Reads a loosely typed graph value and reports it as a state, a summary object or a sentence.
 * stateOf makes the basic decision, and the summary and the sentence both build on it, so they
 * agree on the state. Progress is taken from the status text and left out when it cannot be read.
 */
#include "brain/agent/GraphMode.h"

#include <cmath>

namespace vesk::brain::graphmode
{
State stateOf (const juce::var& graph)
{
    if (! graph.isObject())
        return State::notBound;
    const auto ready = graph.getProperty ("ready", {});
    // Only a real boolean true counts as ready; a number 1 or the text "true" still reads as
    // analysing.
    return ready.isBool() && static_cast<bool> (ready) ? State::ready : State::analysing;
}

int analysingPercent (const juce::var& graph)
{
    const auto status = graph.getProperty ("status", {}).toString();
    if (! status.startsWith ("Finding notes"))
        return -1;
    // Only what follows the last comma is searched for digits, so "Finding notes, 42%" gives 42.
    const auto part = status.containsChar (',') ? status.fromLastOccurrenceOf (",", false, false) : status;
    const auto digits = part.retainCharacters ("0123456789");
    return digits.isEmpty() ? -1 : digits.getIntValue();
}

juce::var summary (const juce::var& graph)
{
    const auto state = stateOf (graph);
    auto* out = new juce::DynamicObject();
    out->setProperty ("bound", state != State::notBound);
    out->setProperty ("state", state == State::ready ? "ready" : state == State::analysing ? "analysing" : "not_bound");
    // The -1 for unknown progress never gets into the object; the property is simply absent.
    if (state == State::analysing)
        if (const int percent = analysingPercent (graph); percent >= 0)
            out->setProperty ("analysingPercent", percent);
    if (state != State::notBound)
    {
        out->setProperty ("noteCount", graph.getProperty ("noteCount", {}));
        out->setProperty ("editedCount", graph.getProperty ("editedCount", {}));
    }
    return juce::var (out);
}

juce::String sentence (const juce::var& graph)
{
    switch (stateOf (graph))
    {
        case State::notBound:
            return "Graph mode is not bound: Logic has not given this VeskEQ an audio region.";
        case State::ready:
        {
            const auto count = graph.getProperty ("noteCount", {});
            // A count that is missing or not a number reads as 0, and a fraction is cut off: 12.7
            // gives 12.
            const double n = count.isDouble() || count.isInt() || count.isInt64() ? static_cast<double> (count) : 0.0;
            return "Graph mode is on: " + juce::String ((juce::int64) std::trunc (n)) + " notes found.";
        }
        case State::analysing:
            break;
    }
    const int percent = analysingPercent (graph);
    return percent >= 0 ? "Graph mode is bound and finding notes, " + juce::String (percent) + "%."
                        : juce::String ("Graph mode is bound and finding notes.");
}
} // namespace vesk::brain::graphmode
