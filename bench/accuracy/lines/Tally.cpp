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
    auto& c = counts[{ reader, half, group }];
    (right ? (sure ? c.rightSure : c.rightUnsure) : (sure ? c.wrongSure : c.wrongUnsure)) += 1;
    if (! right && sure)
        wrongSure[{ reader, half }].push_back (group + ": " + why);
}

void Tally::print() const
{
    const std::scoped_lock hold (lock);
    for (const auto half : { Half::tune, Half::heldOut })
        for (const auto& reader : readers)
        {
            std::printf ("\n%s, %s\n", reader.c_str(), nameOf (half));
            std::printf ("  %-44s %10s %12s %10s %12s %6s\n", "group", "right-sure", "right-unsure", "wrong-sure", "wrong-unsure", "n");
            Counts all;
            for (const auto& group : groupsInOrder)
                if (const auto c = counts.find ({ reader, half, group }); c != counts.end())
                {
                    const auto& k = c->second;
                    std::printf ("  %-44s %10d %12d %10d %12d %6d\n", group.c_str(), k.rightSure, k.rightUnsure, k.wrongSure, k.wrongUnsure, k.total());
                    all.rightSure += k.rightSure;
                    all.rightUnsure += k.rightUnsure;
                    all.wrongSure += k.wrongSure;
                    all.wrongUnsure += k.wrongUnsure;
                }
            std::printf ("  %-44s %10d %12d %10d %12d %6d\n", "all", all.rightSure, all.rightUnsure, all.wrongSure, all.wrongUnsure, all.total());
            if (const auto w = wrongSure.find ({ reader, half }); w != wrongSure.end())
                for (const auto& why : w->second)
                    std::printf ("    wrong and sure: %s\n", why.c_str());
        }
    std::fflush (stdout);
}
} // namespace vesk::accuracy::lines
