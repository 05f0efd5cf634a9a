#pragma once

#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace vesk::brain::testing
{
// A stand-in for the driver program: a small shell script in a temporary folder
// that answers each subcommand with scripted output and exit status, and keeps
// a log of its calls. Answers can differ per call: the nth call of a subcommand
// uses its nth answer when one was given, else the default answer.
class FakeDriverProgram
{
public:
    FakeDriverProgram()
    {
        program().replaceWithText (
            "#!/bin/sh\n"
            "dir=$(dirname \"$0\")\n"
            "cmd=\"$1\"\n"
            "printf '%s\\n' \"$*\" >> \"$dir/calls\"\n"
            ": > \"$dir/last-args\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/last-args\"; done\n"
            "ls /proc/$$/fd > \"$dir/last-fds\" 2>/dev/null\n"
            "n=$(cat \"$dir/$cmd.count\" 2>/dev/null || echo 0)\n"
            "n=$((n+1))\n"
            "echo \"$n\" > \"$dir/$cmd.count\"\n"
            "f=\"$dir/$cmd\"\n"
            "[ -f \"$dir/$cmd.$n.out\" ] && f=\"$dir/$cmd.$n\"\n"
            "[ -f \"$f.sh\" ] && . \"$f.sh\"\n"
            "[ -f \"$f.out\" ] && cat \"$f.out\"\n"
            "exit $(cat \"$f.code\" 2>/dev/null || echo 0)\n",
            false, false, "\n");
        ::chmod (program().getFullPathName().toRawUTF8(), 0755);
    }

    juce::File program() const { return folder.file ("veskeq-logic"); }

    // nth 0: the answer for every call without an answer of its own.
    void answer (const juce::String& subcommand, const juce::String& output, int exitCode, int nth = 0)
    {
        const auto base = nth == 0 ? subcommand : subcommand + "." + juce::String (nth);
        folder.file (base + ".out").replaceWithText (output, false, false, "\n");
        folder.file (base + ".code").replaceWithText (juce::String (exitCode));
    }

    void ok (const juce::String& subcommand, const juce::String& json = "{\"ok\": true}", int nth = 0)
    {
        answer (subcommand, json, 0, nth);
    }

    void fail (const juce::String& subcommand, const juce::String& step, const juce::String& error, int nth = 0)
    {
        answer (subcommand,
                "{\"ok\": false, \"step\": " + juce::JSON::toString (step) + ", \"error\": " + juce::JSON::toString (error) + "}", 1, nth);
    }

    // Shell lines run before the answer is printed (for a driver that hangs).
    void script (const juce::String& subcommand, const juce::String& lines)
    {
        folder.file (subcommand + ".sh").replaceWithText (lines, false, false, "\n");
    }

    juce::StringArray calls() const
    {
        juce::StringArray lines;
        lines.addLines (folder.file ("calls").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    int count (const juce::String& subcommand) const
    {
        return folder.file (subcommand + ".count").loadFileAsString().trim().getIntValue();
    }

    juce::StringArray lastArguments() const
    {
        juce::StringArray lines;
        lines.addLines (folder.file ("last-args").loadFileAsString());
        if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
        return lines;
    }

    juce::StringArray lastDescriptors() const
    {
        juce::StringArray lines;
        lines.addLines (folder.file ("last-fds").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    const juce::File& path() const { return folder.path(); }

private:
    vesk::testing::TempFolder folder;
};
} // namespace vesk::brain::testing
