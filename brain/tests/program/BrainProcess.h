#pragma once

#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vesk::brain::testing
{
// A temporary home for one brain: its own runtime, data, state and home folders,
// and the environment that points the brain at them and at local stand-ins.
class BrainHome
{
public:
    BrainHome();

    juce::File root() const { return folder.path(); }
    juce::File support() const { return folder.file ("support"); }
    juce::File runtimeFile() const { return folder.file ("run/VeskEQ/brain.json"); }
    juce::File reportsFolder() const { return folder.file ("state/VeskEQ/DiagnosticReports"); }

    // Variables for the child; the brain never sees the tester's session bus.
    std::map<std::string, std::string> environment;

private:
    vesk::testing::TempFolder folder;
};

// VeskBrain started as a child process with an argument vector, its standard
// output and error collected in a file. Killed and reaped when the object goes.
class BrainProcess
{
public:
    BrainProcess() = default;
    ~BrainProcess();

    BrainProcess (const BrainProcess&) = delete;
    BrainProcess& operator= (const BrainProcess&) = delete;

    // The program beside this test program.
    static juce::File program();
    // A loopback port that was free a moment ago.
    static int freePort();

    bool start (const juce::StringArray& arguments, const std::map<std::string, std::string>& environment,
                const juce::File& workingDirectory = {});

    // Starts this file instead of program(), such as a copy outside the build tree.
    void useProgram (const juce::File& file) { executable = file; }

    // The exit status (negative: the signal that ended it), or none when it
    // still runs after the time.
    std::optional<int> waitForExit (int timeoutMs);
    void signal (int sig);
    bool running();

    juce::String output() const;
    // The child's memory map (/proc/<pid>/maps); empty once it has gone.
    juce::String memoryMap() const;

private:
    pid_t pid = -1;
    juce::File executable;
    std::optional<int> status;
    vesk::testing::TempFolder logs;
};
} // namespace vesk::brain::testing
