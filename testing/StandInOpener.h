#pragma once

#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vesk::testing
{
// A stand-in xdg-open first on PATH for the life of the object: it records the
// argument vector it was started with, one argument per line, and opens nothing.
class StandInOpener
{
public:
    StandInOpener()
    {
        auto bin = folder.file ("bin");
        bin.createDirectory();
        auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.getFullPathName() + ".part'\n"
                                "mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        const char* path = std::getenv ("PATH");
        environment.set ("PATH", bin.getFullPathName().toStdString() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // The arguments of the call, once it has been made; nothing when no call
    // came within the time.
    std::optional<juce::StringArray> waitForCall (int timeoutMs = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! record.existsAsFile())
        {
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    // Forgets the last call.
    void clear() const { record.deleteFile(); }

    // A file a command smuggled into an address would create; it must never exist.
    juce::File canary() const { return folder.file ("pwned"); }

private:
    TempFolder folder;
    juce::File record = folder.file ("argv.txt");
    ScopedEnvironment environment;
};
} // namespace vesk::testing
