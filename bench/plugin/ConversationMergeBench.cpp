// Merging a large conversation message on the host's message thread: a 4 MiB
// line of small entries into a full list.
#include "plugin/link/LinkRecords.h"
#include "protocol/Messages.h"

#include <benchmark/benchmark.h>

namespace
{
// A conversation message of `entries` short requests (40,000 make about 4 MiB).
juce::var bigConversation (int entries)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < entries; ++i)
        list.add (vesk::wire::conversationEntry ("r-" + juce::String (i), i, "Vox", false, "warmer", "done", "Done.", {}));
    return vesk::wire::conversationMessage (false, list);
}

void ConversationMerge (benchmark::State& state)
{
    const auto message = bigConversation (static_cast<int> (state.range (0)));
    const auto bytes = juce::JSON::toString (message, true).getNumBytesAsUTF8();
    std::vector<vesk::ConversationItem> held;
    vesk::records::mergeConversation (held, bigConversation (50));
    for (auto _ : state)
    {
        auto list = held;
        vesk::records::mergeConversation (list, message);
        benchmark::DoNotOptimize (list.data());
    }
    state.counters["lineBytes"] = static_cast<double> (bytes);
}
BENCHMARK (ConversationMerge)->Arg (1000)->Arg (10000)->Arg (40000)->Unit (benchmark::kMillisecond);
} // namespace
