/*
 * Runs small /bin/sh scripts through runChildProcess and checks the flags it returns for a normal
 * exit, a signal, a missing program, a reached limit and a stop from another thread. For the last
 * two, the script starts a background sleep and writes both process ids to a file, which
 * expectBothGone reads once the run has returned. Those two tests run with and without an output
 * callback, so the ending is checked for either kind of run.
 */
#include "brain/base/ChildProcessRun.h"

#include "testing/Eventually.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <future>

namespace
{
using vesk::ArgumentVector;
using vesk::brain::runChildProcess;

ArgumentVector shell (const juce::String& script)
{
    return ArgumentVector (juce::File ("/bin/sh"), { "-c", script });
}

// Running, not merely a zombie waiting for whoever adopted it.
bool processExists (int pid)
{
    // Signal 0 delivers nothing and just asks whether the process is there. Zero and negative ids
    // are turned away first because kill would take them as process groups. An error other than
    // ESRCH, such as missing permission, still means that the process exists.
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
        return false;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The stat line reads "id (name) state ...", and the name may itself contain spaces or
    // brackets, so the state letter is looked for after the last ")". For "12 (a) b) S 1" this
    // leaves "S 1".
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return afterName.isNotEmpty() && ! afterName.startsWithChar ('Z');
}

// The shell of a run and the sleep it started, from the file holding their ids
// (the sleep's first), are both gone.
void expectBothGone (const juce::File& pids, bool withOutput)
{
    juce::StringArray lines;
    pids.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2) << withOutput;
    // The shell is the run's own child, so it must be gone as soon as the run returns. The sleep
    // loses its parent and is reaped by whoever adopts it, which can take a moment, hence the
    // polling.
    EXPECT_FALSE (processExists (lines[1].getIntValue()));
    EXPECT_TRUE (vesk::testing::eventually ([&] { return ! processExists (lines[0].getIntValue()); }, 20000));
}

TEST (ChildProcessRun, ReportsHowTheProgramEnded)
{
    struct Case
    {
        const char* script;
        bool exited;
        int exitCode;
    };
    // A shell that kills itself still counts as exited, with -1 in place of a code. So exited
    // stays false for a program that never started or that the limit or a stop ended.
    for (const auto& c : { Case { "exit 0", true, 0 }, Case { "exit 3", true, 3 }, Case { "kill -9 $$", true, -1 } })
    {
        const auto r = runChildProcess (shell (c.script), 10000);
        EXPECT_TRUE (r.started) << c.script;
        EXPECT_FALSE (r.timedOut) << c.script;
        EXPECT_EQ (r.exited, c.exited) << c.script;
        EXPECT_EQ (r.exitCode, c.exitCode) << c.script;
    }
}

TEST (ChildProcessRun, AMissingProgramDoesNotStart)
{
    const ArgumentVector argv (juce::File ("/nonexistent/program"), {});
    const auto r = runChildProcess (argv, 1000);
    EXPECT_FALSE (r.started);
    EXPECT_FALSE (r.exited);
}

TEST (ChildProcessRun, PassesOnStandardOutputOnly)
{
    std::string seen;
    // Appending by pointer and length makes the result independent of how the output is split into
    // pieces.
    const auto r = runChildProcess (shell ("printf 'one\\ntwo'; echo noise >&2"), 10000,
                                    [&] (const char* d, std::size_t n) { seen.append (d, n); });
    EXPECT_TRUE (r.exited);
    EXPECT_EQ (seen, "one\ntwo");
}

// At the limit the program and whatever it started are killed and reaped.
TEST (ChildProcessRun, AHangIsKilledWithItsChildrenAtTheLimit)
{
    vesk::testing::TempFolder temp;
    const auto pids = temp.file ("pids");
    for (const bool withOutput : { false, true })
    {
        pids.deleteFile();
        // $! is the id of the sleep and $$ that of the shell, written in the order expectBothGone
        // reads them. The final wait keeps the shell alive, so the limit of 300 is reached with
        // both still running.
        const auto script = "sleep 30 & echo $! > '" + pids.getFullPathName() + "'; echo $$ >> '"
                            + pids.getFullPathName() + "'; wait";
        std::function<void (const char*, std::size_t)> sink;
        if (withOutput)
            sink = [] (const char*, std::size_t) {};
        const auto r = runChildProcess (shell (script), 300, sink);
        EXPECT_TRUE (r.started);
        EXPECT_TRUE (r.timedOut);
        EXPECT_FALSE (r.exited);
        expectBothGone (pids, withOutput);
    }
}
// A stop ends a run at once, long before its limit, with whatever the program
// started; a run after the stop never starts.
TEST (ChildProcessRun, AStopEndsTheRunningChildAndRefusesLaterRuns)
{
    vesk::testing::TempFolder temp;
    const auto pids = temp.file ("pids");
    for (const bool withOutput : { false, true })
    {
        pids.deleteFile();
        vesk::brain::ChildRunStop stop;
        // The ids go to a temporary name that is then moved into place, because this test polls
        // for the file while the script runs. Once the file is visible, both lines are in it.
        const auto script = "sleep 600 & echo $! > '" + pids.getFullPathName() + ".tmp'; echo $$ >> '" + pids.getFullPathName()
                            + ".tmp'; mv '" + pids.getFullPathName() + ".tmp' '" + pids.getFullPathName() + "'; wait";
        std::function<void (const char*, std::size_t)> sink;
        if (withOutput)
            sink = [] (const char*, std::size_t) {};
        // The run blocks until its child ends, so it needs its own thread for stopAll to be called
        // meanwhile. The lambda borrows script, sink and stop, which are declared before the
        // future and so outlive it.
        auto run = std::async (std::launch::async, [&] { return runChildProcess (shell (script), 600000, sink, &stop); });
        ASSERT_TRUE (vesk::testing::eventually ([&] { return pids.existsAsFile(); }, 20000));
        stop.stopAll();
        // Bounded so that a run left to its limit fails here instead of hanging.
        ASSERT_EQ (run.wait_for (std::chrono::seconds (60)), std::future_status::ready) << withOutput;
        const auto r = run.get();
        EXPECT_TRUE (r.started);
        EXPECT_TRUE (r.stopped);
        EXPECT_FALSE (r.timedOut);
        EXPECT_FALSE (r.exited);
        expectBothGone (pids, withOutput);

        // The same stop object is used again: it stays in force after stopAll. The absent file
        // shows that the script did not run at all, not merely that its result was marked as
        // stopped.
        const auto later = runChildProcess (shell ("echo ran > '" + temp.file ("later").getFullPathName() + "'"), 10000, {}, &stop);
        EXPECT_FALSE (later.started);
        EXPECT_TRUE (later.stopped);
        EXPECT_FALSE (temp.file ("later").exists());
    }
}
} // namespace
