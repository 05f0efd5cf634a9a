// What running the driver program costs the brain: LogicDriver::run of a stand-in
// that prints one result, against a bare posix_spawn and waitpid of the same
// stand-in; and a run whose stand-in floods 4 MiB of progress lines, against
// spawning the same stand-in and piping its bytes away.

#include "brain/logic/LogicDriver.h"
#include "common/ArgumentVector.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vesk::brain;

namespace
{
struct StandIns
{
    juce::File folder = juce::File::createTempFile ("vesk-driver-bench");
    juce::File oneResult = folder.getChildFile ("one-result");
    juce::File flood = folder.getChildFile ("flood");
    juce::File floodLines = folder.getChildFile ("flood.txt");

    StandIns()
    {
        folder.createDirectory();
        write (oneResult, "#!/bin/sh\nprintf '{\"ok\": true}\\n'\n");
        write (flood, "#!/bin/sh\ncat \"$(dirname \"$0\")/flood.txt\"\nprintf '{\"ok\": true}\\n'\n");
        // 4 MiB of the driver's text-entry progress lines, which the brain ignores.
        const juce::String line ("{\"progress\": \"text-entry\", \"chars\": 12}\n");
        juce::MemoryOutputStream out;
        while (out.getDataSize() + (size_t) line.length() < 4u * 1024u * 1024u - 64u) // the result still fits under the cap
            out << line;
        floodLines.replaceWithData (out.getData(), out.getDataSize());
    }
    ~StandIns() { folder.deleteRecursively(); }

    static void write (const juce::File& f, const juce::String& text)
    {
        f.replaceWithText (text, false, false, "\n");
        ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    }
};

StandIns& standIns()
{
    static StandIns s;
    return s;
}

// Spawns the program with its output on a pipe, reads it all, waits for it.
void spawnAndDrain (const juce::File& program, const juce::StringArray& arguments)
{
    const vesk::ArgumentVector argv (program, arguments);

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    pid_t pid = 0;
    ::posix_spawn (&pid, argv.program(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    char buffer[4096];
    size_t total = 0;
    for (;;)
    {
        const auto n = ::read (fds[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        total += (size_t) n;
    }
    ::close (fds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    benchmark::DoNotOptimize (total);
}

void bareSpawnOfOneResult (benchmark::State& state)
{
    for (auto _ : state)
        spawnAndDrain (standIns().oneResult, { "status" });
}
BENCHMARK (bareSpawnOfOneResult)->Unit (benchmark::kMillisecond)->UseRealTime();

void driverRunOfOneResult (benchmark::State& state)
{
    LogicDriver driver (standIns().oneResult, 60000);
    for (auto _ : state)
    {
        const auto r = driver.run ({ "status" });
        if (! r.ok)
            state.SkipWithError ("the run failed");
    }
}
BENCHMARK (driverRunOfOneResult)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same stand-in, its bytes piped and dropped: what the flood costs without the runner.
void pipingTheFlood (benchmark::State& state)
{
    for (auto _ : state)
        spawnAndDrain (standIns().flood, { "status" });
}
BENCHMARK (pipingTheFlood)->Unit (benchmark::kMillisecond)->UseRealTime();

void driverRunOfTheFlood (benchmark::State& state)
{
    LogicDriver driver (standIns().flood, 60000);
    for (auto _ : state)
    {
        const auto r = driver.run ({ "status" });
        if (! r.ok)
            state.SkipWithError ("the run failed");
    }
}
BENCHMARK (driverRunOfTheFlood)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
