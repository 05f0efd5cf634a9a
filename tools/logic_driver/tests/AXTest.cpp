// Typed reads and the bounded walks over an element tree.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/testing/FakeDesktop.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
using fake::FakeNode;
using fake::NodeRef;

// root
//   a
//     a1
//       a11 (match)
//   b (match)
//     b1
struct Tree
{
    // Members are initialised in the order they are declared, so a parent has to stand above the
    // nodes added to it. The order of the add calls also fixes the sibling order that the tests
    // expect, a before b.
    NodeRef root = FakeNode::make ("AXWindow", { { "AXTitle", std::string ("root") } });
    NodeRef a = root->add ("AXGroup", { { "AXTitle", std::string ("a") } });
    NodeRef a1 = a->add ("AXGroup", { { "AXTitle", std::string ("a1") } });
    NodeRef a11 = a1->add ("AXButton", { { "AXTitle", std::string ("a11") } });
    NodeRef b = root->add ("AXButton", { { "AXTitle", std::string ("b") } });
    NodeRef b1 = b->add ("AXButton", { { "AXTitle", std::string ("b1") } });

    // Wraps the same root node the struct holds, so reads made through the result show up in the
    // readCount of the nodes here.
    AX ax() const { return AX (root); }
    std::vector<NodeRef> all() const { return { root, a, a1, a11, b, b1 }; }
};

std::string titleOf (const AX& element) { return element.textOrEmpty ("AXTitle"); }

// Testing an element reads its AXRole, so a readCount of 0 for that attribute proves that the
// element was never tested.
bool isButton (const AX& element) { return element.textOrEmpty ("AXRole") == "AXButton"; }

// The read counts matter as much as the result: they show where the walk stopped, which the
// returned element alone cannot.
TEST (DriverAX, FindIsDepthFirstAndNeverReadsAMatchsChildren)
{
    Tree tree;
    const auto found = tree.ax().find (10, 6000, isButton);
    ASSERT_TRUE (found);
    EXPECT_EQ (titleOf (*found), "a11"); // deep in the first child before the second child
    EXPECT_EQ (tree.a11->readCount ("AXChildren"), 0);
    // b is a button as well and lies nearer the root, so a breadth-first walk would have answered
    // with b instead of a11.
    EXPECT_EQ (tree.b->readCount ("AXRole"), 0) << "no sibling after the match is visited";

    // A matching start is answered at once, at depth 0 too.
    Tree second;
    // Searches a fresh tree, because the first search has already left read counts on the other
    // one.
    const auto start = second.ax().find (0, 6000, [] (const AX&) { return true; });
    ASSERT_TRUE (start);
    EXPECT_TRUE (start->sameElement (AX (second.root)));
    EXPECT_EQ (second.root->readCount ("AXChildren"), 0);
}

// Unlike find, findAll goes on below a match: b1 is listed although its parent b matched, and it
// comes after b.
TEST (DriverAX, FindAllReturnsMatchesInsideMatchesAfterThem)
{
    Tree tree;
    std::vector<std::string> titles;
    for (const auto& element : tree.ax().findAll (10, 6000, isButton))
        titles.push_back (titleOf (element));
    EXPECT_EQ (titles, (std::vector<std::string> { "a11", "b", "b1" }));
}

// Runs find, findAll and dump under the same two limits. With a budget of 3, root, a and a1 use it
// up and a11, the fourth element, is never tested. With depth 1, a11 is out of reach but b is
// still found, being a direct child of the start.
TEST (DriverAX, BudgetsAndDepthsBoundTheWalk)
{
    struct Row
    {
        const char* what;
        int maxDepth;
        int budget;
        bool findsButton;
        std::vector<std::string> visited;
    };
    const Row rows[] = {
        { "a budget of 0 visits nothing", 10, 0, false, {} },
        { "a budget of 1 tests the start alone", 10, 1, false, { "root" } },
        { "the budget runs out before the first match", 10, 3, false, { "root", "a", "a1" } },
        { "just enough budget for the first match", 10, 4, true, { "root", "a", "a1", "a11" } },
        { "the whole tree", 10, 6000, true, { "root", "a", "a1", "a11", "b", "b1" } },
        { "depth 1 reads the start's children only", 1, 6000, true, { "root", "a", "b" } },
        { "depth 0 visits the start alone", 0, 6000, false, { "root" } },
    };
    for (const auto& row : rows)
    {
        Tree tree;
        EXPECT_EQ (tree.ax().find (row.maxDepth, row.budget, isButton).has_value(), row.findsButton) << row.what;
        Tree walked;
        std::vector<std::string> visited;
        // Records each element and rejects it, so the walk is ended by its limits alone and the
        // list shows the visiting order.
        walked.ax().findAll (row.maxDepth, row.budget, [&] (const AX& e) {
            visited.push_back (titleOf (e));
            return false;
        });
        EXPECT_EQ (visited, row.visited) << row.what;
        // The clamp comes before the cast because a negative budget would turn into a huge size_t
        // and the check could no longer fail.
        EXPECT_LE (visited.size(), static_cast<size_t> (std::max (row.budget, 0))) << row.what;
        EXPECT_EQ (walked.ax().dump (row.maxDepth, row.budget).empty(), row.visited.empty()) << row.what;
    }
}

TEST (DriverAX, ChildrenAreReadOnceAndNotAtTheDepthLimit)
{
    Tree tree;
    // With depth 2, a1 and b1 sit on the limit: they may be visited, but their children are not
    // read, so a11 at depth 3 is not touched.
    tree.ax().dump (2, 6000);
    for (const auto& node : tree.all())
        EXPECT_LE (node->readCount ("AXChildren"), 1);
    EXPECT_EQ (tree.a1->readCount ("AXChildren"), 0);
    EXPECT_EQ (tree.b1->readCount ("AXChildren"), 0);
    EXPECT_EQ (tree.a11->readCount ("AXRole"), 0);
}

TEST (DriverAX, DumpLinesNameRoleTextsValueAndFrame)
{
    auto root = FakeNode::make ("AXWindow", { { "AXSubrole", std::string ("AXStandardWindow") },
                                              { "AXTitle", std::string ("Song \"1\".logicx") },
                                              { "AXDescription", std::string ("") } });
    // Fractions are cut towards zero, not rounded down: 10.9 prints as 10 and -3.5 as -3, where a
    // floor would give -4.
    root->setFrame ({ { 10.9, -3.5 }, { 20.2, 4.0 } });
    // The value is longer than a dump line shows: 100 characters go in and the first 60 come out.
    root->add ("AXTextField", { { "AXValue", std::string (100, 'x') }, { "AXIdentifier", std::string ("tempo") } });
    root->add ("AXValueIndicator", { { "AXValue", std::int64_t (3) }, { "AXDescription", std::string ("Level") } });
    // An element with an empty role still gets its line, which holds just the indent.
    root->add ("");
    // Two spaces of indent per level. The empty AXDescription of the window leaves no desc part,
    // and the quotes inside its title are printed unescaped.
    const std::string expected = "AXWindow/AXStandardWindow title=\"Song \"1\".logicx\" @10,-3 20x4\n"
                                 "  AXTextField id=\"tempo\" value=\"" + std::string (60, 'x') + "\"\n"
                                 "  AXValueIndicator desc=\"Level\" value=\"3\"\n"
                                 "  \n";
    EXPECT_EQ (AX (root).dump (4, 300), expected);
}

TEST (DriverAX, ReadsAreTypedAndAbsentWhenTheKindDiffers)
{
    auto node = FakeNode::make ("AXCheckBox", { { "AXValue", true }, { "AXTitle", std::int64_t (5) },
                                                { "AXPosition", Point { 1, 2 } } });
    const AX ax (node);
    // stringValue turns other kinds into text, true into "1" here, whereas text answers with
    // nothing for the integer title below.
    EXPECT_EQ (ax.stringValue(), "1");
    EXPECT_FALSE (ax.text ("AXTitle"));
    EXPECT_FALSE (ax.frame()) << "a position without a size is no frame";
    EXPECT_FALSE (ax.element ("AXParent"));
    node->set ("AXValue", 120.5);
    EXPECT_EQ (ax.stringValue(), "120.5");
    node->set ("AXValue", OtherValue {});
    EXPECT_EQ (ax.stringValue(), "");
    // A node that has gone away yields empty lists instead of an error, and an AX without any
    // element reports a failed action.
    node->gone = true;
    EXPECT_TRUE (ax.children().empty());
    EXPECT_TRUE (ax.actions().empty());
    EXPECT_FALSE (AX().perform ("AXPress"));
}
} // namespace
} // namespace vesk::logic
