// Tracks.list on a 200-track fake project: attribute reads per header (each
// one a message to the DAW on a Mac), and its time against the same number of
// bare reads from the same fake.

#include "tools/logic_driver/src/Tracks.h"
#include "tools/logic_driver/testing/FakeProject.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vesk::logic;

struct Project : fake::FakeProject
{
    // Adds Track 1 to Track 200, with false as the second argument for every fifth one (5, 10 and
    // so on, 40 in all), then selects the entry at index 41.
    Project() : FakeProject (12)
    {
        for (int i = 1; i <= 200; ++i)
            logic.addTrack ("Track " + std::to_string (i), i % 5 != 0);
        logic.selectTrack (logic.tracks[41]);
    }

    // Appends the node and then everything below it, parents first. It follows the children member
    // and makes no attribute() call of its own.
    void allNodes (const fake::NodeRef& node, std::vector<fake::NodeRef>& out) const
    {
        out.push_back (node);
        for (const auto& child : node->children)
            allNodes (child, out);
    }
    std::vector<fake::NodeRef> nodes() const
    {
        std::vector<fake::NodeRef> out;
        allNodes (window, out);
        return out;
    }
    long reads() const
    {
        long total = 0;
        for (const auto& node : nodes())
            total += node->totalReads();
        return total;
    }
    void clearReads() const
    {
        for (const auto& node : nodes())
            node->clearReads();
    }
};

Project& project()
{
    static Project p;
    return p;
}

// The counts build up in the nodes of the one shared project, so they are cleared right before the
// call and summed right after it. Anything read in between would be counted as the list's.
long readsOfOneList()
{
    auto& p = project();
    p.clearReads();
    benchmark::DoNotOptimize (tracks::list (AX (p.window)));
    return p.reads();
}

void BM_TracksList (benchmark::State& state)
{
    // Counted over a single call before the timed loop, so the figure does not grow with the
    // number of iterations.
    const long reads = readsOfOneList();
    const AX window (project().window);
    for (auto _ : state)
        benchmark::DoNotOptimize (tracks::list (window));
    state.counters["reads"] = static_cast<double> (reads);
    state.counters["readsPerHeader"] = static_cast<double> (reads) / 200.0;
}
BENCHMARK (BM_TracksList);

void BM_SameNumberOfBareReads (benchmark::State& state)
{
    const long reads = readsOfOneList();
    const auto nodes = project().nodes();
    static const char* const names[] = { "AXRole", "AXDescription", "AXValue", "AXChildren", "AXIdentifier" };
    for (auto _ : state)
    {
        size_t kinds = 0;
        // Takes nodes and names in turn, starting again at the end of each: with more than 7
        // nodes, i = 7 reads AXValue (7 % 5 = 2) from node 7.
        for (long i = 0; i < reads; ++i)
            kinds += nodes[static_cast<size_t> (i) % nodes.size()]->attribute (names[i % 5]).index();
        benchmark::DoNotOptimize (kinds);
    }
    state.counters["reads"] = static_cast<double> (reads);
}
BENCHMARK (BM_SameNumberOfBareReads);
} // namespace
