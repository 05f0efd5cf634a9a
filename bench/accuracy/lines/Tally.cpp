/*
 * Collects right-or-wrong, sure-or-unsure readings from several threads and prints them as tables
 * per half and reader. Each reading lands in a cell keyed by reader, half and group, and
 * optionally in a second cell keyed by family. Printing walks the halves, then the readers in the
 * order first seen, and sums the group cells into an "all" row. One mutex guards the shared state,
 * so a print in progress holds up further readings.
 */
#include "Tally.h"

#include <algorithm>
#include <cstdio>

namespace vesk::accuracy::lines
{
void Tally::add (const std::string& reader, const std::string& group, Half half, bool right, bool sure, const std::string& why)
{
    const std::scoped_lock hold (lock);
    if (std::find (readers.begin(), readers.end(), reader) == readers.end())
        readers.push_back (reader);
    if (std::find (groupsInOrder.begin(), groupsInOrder.end(), group) == groupsInOrder.end())
        groupsInOrder.push_back (group);
    // Sureness goes in as 1.0 or 0.0, on either side of the 0.5 threshold. A first reading for a
    // key creates its cell.
    counts[{ reader, half, group }].add ({ right, sure ? 1.0 : 0.0 }, 0.5);
    if (! right && sure)
        wrongSure[{ reader, half }].push_back (group + ": " + why);
}

void Tally::add (const std::string& reader, const std::string& group, Half half, vesk::accuracy::Family family, bool right, bool sure,
                 const std::string& why)
{
    // Runs before this overload takes the lock: the mutex is not recursive, and the call locks it
    // itself.
    add (reader, group, half, right, sure, why);
    const std::scoped_lock hold (lock);
    byFamily[{ reader, half, family }].add ({ right, sure ? 1.0 : 0.0 }, 0.5);
}

void Tally::print (vesk::accuracy::Baseline& baseline, bool list) const
{
    const std::scoped_lock hold (lock);
    auto groups = groupsInOrder; // added from several threads: sorted, so runs compare
    std::sort (groups.begin(), groups.end());
    for (const auto half : { Half::tune, Half::heldOut })
        for (const auto& reader : readers)
        {
            vesk::accuracy::BaselineTable table (baseline, reader, half, { "group", "right-sure", "right-unsure", "wrong-sure", "wrong-unsure", "n" });
            Confusion all;
            const auto row = [&] (const std::string& name, const Confusion& k) {
                table.add ({ name, juce::String (k.rightSure), juce::String (k.rightUnsure), juce::String (k.wrongSure), juce::String (k.wrongUnsure),
                             juce::String (k.total()) });
            };
            // Looked up with find, so a group seen only in the other half gets no row here instead
            // of a row of zeros.
            for (const auto& group : groups)
                if (const auto c = counts.find ({ reader, half, group }); c != counts.end())
                {
                    const auto& k = c->second;
                    row (group, k);
                    all.rightSure += k.rightSure;
                    all.rightUnsure += k.rightUnsure;
                    all.wrongSure += k.wrongSure;
                    all.wrongUnsure += k.wrongUnsure;
                }
            // A reader with no readings in this half prints nothing, not even headings.
            if (all.total() == 0)
                continue;
            row ("all", all);
            std::printf ("\n%s - %s\n%s", nameOf (half), reader.c_str(), table.text().toRawUTF8());
            // Per family of generator, where the material was tagged with one.
            vesk::accuracy::TextTable families ({ "family", "right-sure", "right-unsure", "wrong-sure", "wrong-unsure", "n" });
            bool tagged = false;
            for (const auto family : vesk::accuracy::allFamilies())
                if (const auto f = byFamily.find ({ reader, half, family }); f != byFamily.end())
                {
                    const auto& k = f->second;
                    families.add ({ vesk::accuracy::nameOf (family), juce::String (k.rightSure), juce::String (k.rightUnsure), juce::String (k.wrongSure),
                                    juce::String (k.wrongUnsure), juce::String (k.total()) });
                    tagged = true;
                }
            if (tagged)
                std::printf ("%s - %s, by family\n%s", nameOf (half), reader.c_str(), families.text().toRawUTF8());
            if (const auto w = wrongSure.find ({ reader, half }); list && w != wrongSure.end())
            {
                // Sorted as a copy, since print is const and arrival order varies with the
                // threads. Each entry starts with its group, so cases of one group come together.
                auto cases = w->second;
                std::sort (cases.begin(), cases.end());
                for (const auto& why : cases)
                    std::printf ("  wrong and sure: %s\n", why.c_str());
            }
        }
    std::fflush (stdout);
}
} // namespace vesk::accuracy::lines
