// AX.find and AX.dump over a 20000-element fake tree, against a bare walk
// that reads the same attributes from the same fake: the walks' own cost.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/testing/FakeDesktop.h"

#include <benchmark/benchmark.h>

#include <deque>

namespace
{
using vesk::logic::AttrValue;
using vesk::logic::AX;
using vesk::logic::ElementRef;
using vesk::logic::fake::FakeNode;
using vesk::logic::fake::NodeRef;

constexpr int treeSize = 20000;

// Builds the tree breadth first: the queue hands out the oldest node, which gets up to 8 children,
// until treeSize nodes exist. The root counts as the first, so the children are numbered 1 to
// 19999. The full levels hold 1, 8, 64, 512 and 4096 nodes, 4681 together, and the other 15319 lie
// in the fifth level below the root.
NodeRef makeTree()
{
    auto root = FakeNode::make ("AXWindow", { { "AXTitle", std::string ("Song.logicx - Tracks") } });
    std::deque<NodeRef> open { root };
    int count = 1;
    while (count < treeSize)
    {
        auto parent = open.front();
        open.pop_front();
        for (int i = 0; i < 8 && count < treeSize; ++i, ++count)
        {
            auto child = parent->add ("AXGroup", { { "AXDescription", std::string ("group ") + std::to_string (count) },
                                                   { "AXValue", std::int64_t (count) } });
            child->setFrame ({ { 10.0 * i, 20.0 }, { 100.0, 24.0 } });
            open.push_back (child);
        }
    }
    return root;
}

// Builds the tree on the first call and keeps it for the rest of the run, so the benchmarks here
// all walk the same nodes.
const NodeRef& tree()
{
    static const NodeRef root = makeTree();
    return root;
}

// Visits an element before its children. An AXChildren value that holds no element list ends the
// branch, since get_if then gives null.
template <typename Read>
void bareWalk (const ElementRef& element, Read& read)
{
    read (*element);
    const auto children = element->attribute ("AXChildren");
    if (const auto* list = std::get_if<std::vector<ElementRef>> (&children))
        for (const auto& child : *list)
            bareWalk (child, read);
}

void BM_BareWalkReadingRoles (benchmark::State& state)
{
    int buttons = 0;
    auto read = [&] (vesk::logic::Element& e) {
        const auto role = e.attribute ("AXRole");
        if (const auto* text = std::get_if<std::string> (&role); text && *text == "AXButton")
            ++buttons;
    };
    for (auto _ : state)
        bareWalk (tree(), read);
    benchmark::DoNotOptimize (buttons);
}
BENCHMARK (BM_BareWalkReadingRoles);

void BM_FindWithoutMatch (benchmark::State& state)
{
    const AX root (tree());
    // makeTree makes only AXWindow and AXGroup nodes, so no match ends the search early. The
    // tree's five levels and 20000 nodes also stay within the 20 and treeSize passed here.
    for (auto _ : state)
        benchmark::DoNotOptimize (root.find (20, treeSize, [] (const AX& e) { return e.textOrEmpty ("AXRole") == "AXButton"; }));
}
BENCHMARK (BM_FindWithoutMatch);

void BM_BareWalkReadingDumpAttributes (benchmark::State& state)
{
    // Sums the variant index of each value, so that all 8 reads per element, 160000 in a walk,
    // feed the result.
    size_t seen = 0;
    auto read = [&] (vesk::logic::Element& e) {
        for (const char* name : { "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXIdentifier", "AXValue", "AXPosition", "AXSize" })
            seen += e.attribute (name).index();
    };
    for (auto _ : state)
        bareWalk (tree(), read);
    benchmark::DoNotOptimize (seen);
}
BENCHMARK (BM_BareWalkReadingDumpAttributes);

void BM_Dump (benchmark::State& state)
{
    const AX root (tree());
    for (auto _ : state)
        benchmark::DoNotOptimize (root.dump (20, treeSize));
}
BENCHMARK (BM_Dump);
} // namespace
