#pragma once

#include "brain/agent/ToolUnit.h"

#include <memory>
#include <vector>

namespace vesk::brain
{
// The unit types of a table, in the order their objects are built.
template <typename... Unit>
struct UnitList
{
};

// The tools of several units in one table: the unit types are named once, in the
// order their objects are built (a unit may use the ones before it), and calls
// find their row by exact name.
class ToolTable
{
public:
    using Units = std::vector<std::unique_ptr<ToolUnit>>;

    template <typename... Unit>
    static ToolTable of (UnitList<Unit...>)
    {
        ToolTable table;
        std::size_t index = 0;
        (table.append<Unit> (index++), ...);
        return table;
    }

    // The units of the table's types, built on the desk in their order.
    template <typename... Unit>
    static void build (UnitList<Unit...>, EngineerTools& desk, Units& units)
    {
        (units.push_back (std::make_unique<Unit> (desk)), ...);
    }

    // Runs the named tool on its unit (of units built in the table's order) and then
    // what that row does to its result. A fault inside a tool becomes its error; an
    // unknown name is refused.
    juce::var call (const juce::String& name, Units& units, const juce::var& args, ChangeSet& changes,
                    const JobContext& ctx) const;

    // The names, in the order they are compared; with a kind, only the tools of that kind.
    juce::StringArray names (unsigned kind = 0) const;
    // The toolkind bits of the named tool; 0 for an unknown name.
    unsigned kindOf (const juce::String& name) const;

private:
    struct Entry
    {
        const char* name;
        std::size_t unit; // index into the built units
        const void* row;  // the unit's ToolRow
        unsigned kind;
        juce::var (*run) (const void* row, ToolUnit& unit, const juce::var& args, ChangeSet& changes, const JobContext& ctx);
        void (*after) (const void* row, ToolUnit& unit, juce::var& result);
    };

    template <typename Unit>
    static juce::var runRow (const void* row, ToolUnit& unit, const juce::var& args, ChangeSet& changes,
                             const JobContext& ctx)
    {
        return static_cast<const ToolRow<Unit>*> (row)->run (static_cast<Unit&> (unit), args, changes, ctx);
    }

    template <typename Unit>
    static void afterRow (const void* row, ToolUnit& unit, juce::var& result)
    {
        if (const auto after = static_cast<const ToolRow<Unit>*> (row)->after)
            after (static_cast<Unit&> (unit), result);
    }

    template <typename Unit>
    void append (std::size_t unit)
    {
        for (const auto& row : Unit::tools())
            entries.push_back ({ row.name, unit, &row, row.kind, &runRow<Unit>, &afterRow<Unit> });
    }

    static juce::var runGuarded (const Entry& entry, ToolUnit& unit, const juce::var& args, ChangeSet& changes,
                                 const JobContext& ctx);

    std::vector<Entry> entries;
};
} // namespace vesk::brain
