#include "bench/accuracy/common/Baseline.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::accuracy;

const juce::StringArray heading { "group", "n", "song RS", "RU", "live RS", "RU", "AMLt hint", "free" };

juce::String tableOf (Baseline& baseline, Half half, const std::vector<juce::StringArray>& rows)
{
    BaselineTable table (baseline, "key", half, heading);
    for (const auto& row : rows)
        table.add (row);
    return table.text();
}

// Each cell beside its change from the baseline: counts and fractions by how
// much they moved, an unchanged or text cell alone, a group (or a half's
// group) the baseline lacks marked new; the song's and the live key's "RU"
// are kept apart.
TEST (Baseline, CellsShowTheirChangeAndGroupsItLacksAreNew)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("baseline.tsv");
    {
        Baseline first (file);
        tableOf (first, Half::tune, { { "piano", "12", "8", "4", "5", "7", "0.84", "0.80" } });
        ASSERT_TRUE (first.write (false));
    }
    Baseline baseline (file);
    const auto tune = tableOf (baseline, Half::tune, { { "piano", "12", "9", "3", "5", "7", "0.81", "-" }, { "organ", "12", "1", "1", "1", "1", "0.5", "0.5" } });
    for (const char* shown : { "9 (+1)", "3 (-1)", "0.81 (-0.03)", "organ (new)" })
        EXPECT_TRUE (tune.contains (shown)) << shown << " in\n" << tune;
    for (const char* notShown : { "piano (new)", "12 (", "5 (", "7 (", "(-4)" })
        EXPECT_FALSE (tune.contains (notShown)) << notShown << " in\n" << tune;
    EXPECT_TRUE (tableOf (baseline, Half::heldOut, { { "piano", "12", "9", "3", "5", "7", "0.81", "-" } }).contains ("piano (new)"));
}

// A run of one reader keeps the other readers' cells; a run of all replaces
// the file.
TEST (Baseline, APartialRunKeepsTheOtherReadersCells)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("baseline.tsv");
    {
        Baseline all (file);
        tableOf (all, Half::tune, { { "piano", "12", "8", "4", "5", "7", "0.84", "0.80" } });
        ASSERT_TRUE (all.write (false));
    }
    {
        Baseline songOnly (file);
        BaselineTable table (songOnly, "key", Half::tune, { "group", "n", "song RS", "RU" });
        table.add ({ "piano", "12", "10", "2" });
        ASSERT_TRUE (songOnly.write (true));
    }
    Baseline kept (file);
    const auto text = tableOf (kept, Half::tune, { { "piano", "12", "10", "2", "6", "7", "0.84", "0.80" } });
    EXPECT_TRUE (text.contains ("6 (+1)")) << text;
    EXPECT_FALSE (text.contains ("10 (")) << text;
    {
        Baseline songOnly (file);
        BaselineTable table (songOnly, "key", Half::tune, { "group", "n", "song RS", "RU" });
        table.add ({ "piano", "12", "10", "2" });
        ASSERT_TRUE (songOnly.write (false));
    }
    Baseline replaced (file);
    EXPECT_FALSE (tableOf (replaced, Half::tune, { { "piano", "12", "10", "2", "6", "7", "0.84", "0.80" } }).contains ("6 (+1)"));
}
} // namespace
