/*
 * Dispatches a tool call by name: the first matching entry picks the unit, its row runs inside a
 * catch-all, and the row's after step then edits the result in place. Entries hold untyped row
 * pointers, so the units passed in must come from the same unit list, in the same order, as the
 * table. The name and kind queries scan those entries without touching a unit.
 */
#include "brain/agent/ToolTable.h"

#include "brain/ToolResults.h"

#include <exception>
#include <new>

namespace vesk::brain
{
juce::var ToolTable::call (const juce::String& name, Units& units, const juce::var& args, ChangeSet& changes,
                           const JobContext& ctx) const
{
    for (const auto& entry : entries)
    {
        if (name != entry.name) // exact, case counts
            continue;

        auto& unit = *units[entry.unit];
        auto result = runGuarded (entry, unit, args, changes, ctx);
        // Runs outside the guard and on error results too, so an exception thrown here reaches the
        // caller.
        entry.after (entry.row, unit, result);
        return result;
    }
    return errorResult ("Unknown tool: " + name);
}

// Every requested bit must be set: kind 3 lists tools that are both logicOnly and job, while 0
// matches all.
juce::StringArray ToolTable::names (unsigned kind) const
{
    juce::StringArray out;
    for (const auto& entry : entries)
        if ((entry.kind & kind) == kind)
            out.add (entry.name);
    return out;
}

unsigned ToolTable::kindOf (const juce::String& name) const
{
    for (const auto& entry : entries)
        if (name == entry.name) // exact, case counts
            return entry.kind;
    // A known tool without kind bits gives 0 as well.
    return 0;
}

// One tool's fault ends that tool only: the model gets a sentence it can pass
// on, and the request carries on.
juce::var ToolTable::runGuarded (const Entry& entry, ToolUnit& unit, const juce::var& args, ChangeSet& changes,
                                 const JobContext& ctx)
{
    juce::String reason;
    try
    {
        return entry.run (entry.row, unit, args, changes, ctx);
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (entry.name) + " ran out of memory");
        reason = "VeskEQ ran out of memory for it (a capture may claim far more audio than it holds)";
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (entry.name) + " threw: " + juce::String (e.what()));
        reason = "it failed inside VeskEQ";
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (entry.name) + " threw an unknown error");
        reason = "it failed inside VeskEQ";
    }
    return errorResult (juce::String (entry.name) + " could not finish: " + reason
                        + ". Tell the musician it was not done, and carry on with the rest of the request.");
}
} // namespace vesk::brain
