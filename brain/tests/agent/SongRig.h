/*
 * Builds a song model from a list of sections, then lets a test add captured tracks and the bars
 * the lead sings. Captured audio goes to disk through the writer, while the matching facts go into
 * model. The constructor and both adding methods finish with use(), which hands folder and model
 * to the tool workspace.
 */
#pragma once

// A tool desk whose song workspace holds a capture written the way the plug-in
// writes it, and the song model of it: 48 kHz, 120 BPM, two seconds a 4/4 bar.

#include "DeskRig.h"
#include "testing/CaptureFolderWriter.h"

#include <cmath>
#include <utility>
#include <vector>

namespace vesk::brain::agenttest
{
struct Section
{
    const char* label;
    int startBar, endBar;
};

struct SongRig : DeskRig
{
    static constexpr double rate = 48000.0;
    static constexpr double barSamples = 96000.0; // a 4/4 bar

    juce::File folder = support.path().getChildFile ("Sessions").getChildFile ("take-1");
    vesk::testing::CaptureFolderWriter writer { folder };
    analysis::SongModel model;

    // A section's end bar is the next one's start bar, so a verse from 1 to 9 lasts eight bars.
    // The last one ends at 21, short of the 24-bar song.
    SongRig (std::vector<Section> sections = { { "verse", 1, 9 }, { "hook", 9, 13 }, { "verse", 13, 17 }, { "Hook", 17, 21 } },
             int beatsPerBar = 4)
    {
        model.sampleRate = rate;
        model.bpm = 120.0;
        model.timeSigNum = beatsPerBar;
        // Three beats a bar give 96000 * 3 / 4 = 72000 samples.
        model.barSamples = barSamples * beatsPerBar / 4.0;
        model.lengthBars = 24;
        int index = 1;
        for (const auto& s : sections)
            model.sections.push_back ({ index++, s.label, "A", s.startBar, s.endBar, 0.9 });
        use();
    }

    void capture (const juce::String& id, const juce::String& track, std::vector<float> samples, const juce::String& kind)
    {
        writer.write ({ id, track, 0, rate, { vesk::testing::CaptureSegment::mono (0, std::move (samples)) } });
        analysis::SongModel::Instance instance;
        instance.instanceId = id;
        instance.track = track;
        instance.contentClass = kind;
        model.instances.push_back (instance);
        use();
    }

    // The lead sings these bars.
    void sings (std::vector<std::pair<double, double>> bars)
    {
        // Bars count from 1, so in 4/4 { 1, 2.5 } becomes samples 0 to 144000.
        for (const auto& [from, to] : bars)
            model.leadActivity.push_back ({ std::llround ((from - 1.0) * barSamples), std::llround ((to - 1.0) * barSamples) });
        use();
    }

    void use()
    {
        tools.workspace().folder = folder;
        tools.workspace().song = model;
    }
};
} // namespace vesk::brain::agenttest
