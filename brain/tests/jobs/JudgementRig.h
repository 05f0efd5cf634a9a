#pragma once

// A tool desk with a capture folder under its Sessions folder, for the tests of
// the jobs that judge, measure and compare the captured song.

#include "brain/tests/agent/DeskRig.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"

#include <atomic>
#include <cmath>

namespace vesk::brain::jobtest
{
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

constexpr double fs = 48000.0;

inline std::vector<float> scaled (std::vector<float> x, double db)
{
    const auto g = (float) std::pow (10.0, db / 20.0);
    for (auto& v : x)
        v *= g;
    return x;
}

struct JudgementRig : DeskRig
{
    juce::File sessions = support.file ("Sessions");
    vesk::testing::CaptureFolderWriter writer { sessions.getChildFile ("s-1") };
    std::atomic<bool> cancel { false };
    juce::StringArray progress;
    juce::String cancelOn; // the progress text at which the musician stops

    juce::File folder() const { return writer.path(); }

    // A mono capture of one instance.
    void capture (const juce::String& id, const juce::String& track, int mode, std::vector<float> samples,
                  const vesk::testing::CaptureFolderWriter* into = nullptr)
    {
        (into != nullptr ? *into : writer).write (CaptureInstance (id, track, mode, fs, { CaptureSegment::mono (0, std::move (samples)) }));
    }

    void useFolder() { tools.workspace().begin (folder()); }

    juce::var run (const juce::String& tool, const juce::String& args = "{}")
    {
        return tools.call (tool, json (args), changes,
                           [this] (const juce::String& line) {
                               progress.add (line);
                               if (cancelOn.isNotEmpty() && line == cancelOn)
                                   cancel = true;
                           },
                           &cancel);
    }
};

inline juce::StringArray strings (const juce::var& array)
{
    juce::StringArray out;
    if (const auto* a = array.getArray())
        for (const auto& v : *a)
            out.add (v.toString());
    return out;
}
} // namespace vesk::brain::jobtest
