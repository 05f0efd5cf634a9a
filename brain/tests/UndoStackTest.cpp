/*
 * Checks how edits are folded into a ChangeSet, how an UndoStack keeps such sets per project, and
 * how change kinds map to names and back. The tests build changes from plain numbers with two
 * helpers, feed them in through record, push or restore, and read the outcome back. Order matters
 * throughout: a merge keeps the "from" side of the earliest change and the "to" side of the
 * latest, and the stack drops its oldest sets first.
 */
#include "brain/Change.h"
#include "brain/UndoStack.h"

#include <gtest/gtest.h>

using namespace vesk::brain;

namespace
{
Change change (int kind, double from, double to, const juce::String& paramId = {}, const juce::String& logicTrack = {},
               const juce::String& instanceId = {})
{
    Change c;
    c.kind = static_cast<ChangeKind> (kind);
    c.from = from;
    c.to = to;
    c.paramId = paramId;
    c.logicTrack = logicTrack;
    c.instanceId = instanceId;
    return c;
}

// Goes through record, so changes to the same target merge here too and the set can come out
// smaller than the list.
ChangeSet setOf (std::initializer_list<Change> changes)
{
    ChangeSet s;
    for (const auto& c : changes)
        s.record (c);
    return s;
}
} // namespace

TEST (ChangeSet, RepeatsMergeFromFirstToLast)
{
    ChangeSet s;
    auto first = change (1, -6, -3, {}, "Lead");
    first.reason = "Vocal up";
    first.fromDisplay = -6.0;
    s.record (first);
    // Same kind and track as the first apart from case, so the two merge: -6 to -3 followed by -3
    // to -1 becomes -6 to -1.
    auto second = change (1, -3, -1, {}, "lead");
    second.toDisplay = -1.0;
    s.record (second);
    s.record (change (1, 0, 2, {}, "Beat"));
    s.record (change (0, 0, 1, "outputGain", {}, "a"));
    s.record (change (0, 0, 1, "outputGain", {}, "b")) ; // another instance

    // Five records with one merge leave four entries: Lead, Beat, and outputGain once for each of
    // the instances a and b.
    ASSERT_EQ (s.size(), 4u);
    const auto& merged = s.changes()[0];
    EXPECT_EQ (merged.from, -6.0);
    EXPECT_EQ (merged.to, -1.0);
    EXPECT_EQ (static_cast<double> (merged.fromDisplay), -6.0);
    EXPECT_EQ (static_cast<double> (merged.toDisplay), -1.0);
    EXPECT_EQ (merged.reason, "Vocal up") << "an empty later reason keeps the earlier one";
    EXPECT_EQ (merged.logicTrack, "Lead");

    auto third = change (1, -1, 0, {}, "LEAD");
    third.reason = "Back a bit";
    s.record (third);
    EXPECT_EQ (s.changes()[0].reason, "Back a bit");
}

TEST (ChangeSet, MapsKeepTheirFirstBeforeAndLastAfter)
{
    ChangeSet s;
    auto a = change (9, 0, 1, "paramMap", {}, "v");
    a.previousLevelMap = "old";
    a.newLevelMap = "mid";
    auto b = a;
    b.previousLevelMap = "mid";
    b.newLevelMap = "new";
    s.record (a);
    s.record (b);
    EXPECT_EQ (s.changes()[0].previousLevelMap.toString(), "old");
    EXPECT_EQ (s.changes()[0].newLevelMap.toString(), "new");

    ChangeSet arrangement;
    auto first = change (7, 0, 1, "arrangement", {}, "v");
    first.previousArrangement = "none";
    first.newLevelMap = "x";
    // The copy keeps the kind, parameter and instance, so it merges into the first; its own
    // previousArrangement and newLevelMap are then both dropped.
    auto later = first;
    later.previousArrangement = "take 1";
    later.newLevelMap = "y";
    arrangement.record (first);
    arrangement.record (later);
    EXPECT_EQ (arrangement.changes()[0].previousArrangement.toString(), "none");
    EXPECT_EQ (arrangement.changes()[0].newLevelMap.toString(), "x") << "only kinds 8 to 10 take the new map";
}

TEST (ChangeSet, NoOpsStayButAreNotEffective)
{
    // 0 to 1 and back merges into one entry from 0 to 0, which counts in size() but not in
    // effective().
    const auto backAndForth = setOf ({ change (0, 0, 1, "x", {}, "a"), change (0, 1, 0, "x", {}, "a") });
    ASSERT_EQ (backAndForth.size(), 1u);
    EXPECT_TRUE (backAndForth.effective().empty());

    // The limit lies between these two: a difference of 1e-9 still counts as a change, half of
    // that does not.
    EXPECT_EQ (setOf ({ change (0, 0, 1e-9, "x") }).effective().size(), 1u);
    EXPECT_EQ (setOf ({ change (0, 0, 0.5e-9, "x") }).effective().size(), 0u);

    UndoStack stack;
    stack.push (backAndForth, "p");
    // push ignores a set with nothing effective in it, so it takes up no undo step.
    EXPECT_EQ (stack.size ("p"), 0u);
    const auto mixed = setOf ({ change (0, 0, 0, "x"), change (0, 0, 1, "y") });
    stack.push (mixed, "p");
    ASSERT_EQ (stack.size ("p"), 1u);
    EXPECT_EQ (stack.pop ("p")->size(), 2u) << "a pushed set keeps its no-op entries";
}

TEST (UndoStack, PerProjectWithACapOfTwenty)
{
    UndoStack stack;
    for (int i = 0; i < 21; ++i)
        stack.push (setOf ({ change (0, 0, i + 1, "x") }), "song");
    EXPECT_EQ (stack.size ("song"), 20u);
    // The "to" values pushed run from 1 to 21. With twenty kept, the set ending at 1 is gone and
    // the one ending at 2 is in front.
    EXPECT_EQ (stack.snapshot ("song").front().changes()[0].to, 2.0) << "the oldest went";
    EXPECT_EQ (stack.pop ("song")->changes()[0].to, 21.0);
    EXPECT_EQ (stack.pop ("song")->changes()[0].to, 20.0);
    EXPECT_FALSE (stack.pop ("other").has_value());
    EXPECT_EQ (stack.size ("other"), 0u);
    EXPECT_TRUE (stack.snapshot ("other").empty());

    stack.push (setOf ({ change (0, 0, 1, "x") }), "other");
    EXPECT_TRUE (stack.hasOtherProjects ("song"));
    stack.pop ("other");
    EXPECT_FALSE (stack.hasOtherProjects ("song")) << "an emptied stack does not count";
    EXPECT_TRUE (stack.hasOtherProjects ("other"));
}

TEST (UndoStack, RestoreKeepsTheNewestEffectiveSets)
{
    std::vector<ChangeSet> sets;
    // i = 3, 11 and 19 give pure no-op sets; the other 22 pair a real change of x with a no-op on
    // y.
    for (int i = 0; i < 25; ++i)
        sets.push_back (i % 8 == 3 ? setOf ({ change (0, 5, 5, "x") }) : setOf ({ change (0, 0, i + 1, "x"), change (0, 1, 1, "y") }));
    UndoStack stack;
    // Must be gone afterwards: restore replaces what the project held instead of adding to it.
    stack.push (setOf ({ change (0, 0, 99, "z") }), "p");
    stack.restore ("p", sets);
    const auto kept = stack.snapshot ("p");
    ASSERT_EQ (kept.size(), 20u); // 22 effective sets, the newest 20
    // Of the 22 effective sets those for i = 0 and 1 fall out, so the oldest one left is i = 2
    // with a "to" of 3.
    EXPECT_EQ (kept.front().changes()[0].to, 3.0);
    EXPECT_EQ (kept.back().changes()[0].to, 25.0);
    EXPECT_EQ (kept.back().size(), 1u) << "only effective changes are restored";

    stack.restore ("p", {});
    EXPECT_EQ (stack.size ("p"), 0u);
}

TEST (ChangeKinds, NamesForKindsZeroToTen)
{
    EXPECT_EQ (kindName (ChangeKind::pluginParam), juce::String ("pluginParam"));
    EXPECT_EQ (kindName (ChangeKind::noteEdits), juce::String ("noteEdits"));
    // graphSlot is an enumerator without a name, so its lookup comes back empty just as it does
    // for a value outside the enum.
    EXPECT_FALSE (kindName (ChangeKind::graphSlot).has_value());
    EXPECT_FALSE (kindName (static_cast<ChangeKind> (-1)).has_value());
    EXPECT_EQ (kindFromName ("levelMap"), ChangeKind::levelMap);
    // Names match by exact case, unlike track names in a merge.
    EXPECT_FALSE (kindFromName ("LevelMap").has_value());
}
