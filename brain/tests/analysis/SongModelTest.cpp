#include "brain/analysis/AnalysisSongModel.h"

#include <gtest/gtest.h>

namespace
{
using vesk::brain::analysis::SongModel;

juce::File golden (const char* name)
{
    return juce::File (VESK_SOURCE_DIR).getChildFile ("brain/tests/analysis/data").getChildFile (name);
}

// The JSON text normalised through the parser, so formatting does not matter
// but key order, nesting and values do.
juce::String normalised (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

TEST (SongModelJson, DefaultModel)
{
    EXPECT_EQ (normalised (SongModel().toVar()), normalised (juce::JSON::parse (golden ("song_model_default.json"))));
}

TEST (SongModelJson, FullModelWithItsRounding)
{
    SongModel song;
    song.sampleRate = 44100.0;
    song.bpm = 93.5;
    song.timeSigNum = 6;
    song.timeSigDen = 8;
    song.barSamples = 88200.04;
    song.origin = -1234.5;
    song.lengthBars = 33;
    song.key = { "F#", "Minor", 2.675, "Beat" };
    song.sections.push_back ({ 0, "intro", "A", 1, 5, 0.456 });
    song.sections.push_back ({ 1, "hook", "B", 5, 13, 0.125 });
    SongModel::VocalTake take;
    take.instanceId = "lead";
    take.track = "Lead Vox";
    take.startBar = 3.14159;
    take.endBar = 7.0006;
    take.startSample = 123456789012LL;
    take.endSample = 123456799012LL;
    take.sectionIndex = 1;
    take.role = "lead";
    take.pickupBeats = 0.125;
    take.tailBeats = -0.016;
    song.vocalTakes.push_back (take);
    song.leadActivity.push_back ({ 1000, 2000 });
    SongModel::Adlib adlib;
    adlib.instanceId = "ad";
    adlib.track = "";
    adlib.startBar = 9.5;
    adlib.endBar = 10.25;
    adlib.slot = "bar-end";
    adlib.rmsDb = -12.75;
    song.adlibs.push_back (adlib);
    song.instances.push_back ({ "lead", "Lead Vox", "lead_vocal", 0.874, 220.0, "" });
    song.instances.push_back ({ "mix#vocals", "Mix (vocals stem)", "lead_vocal", 0.5, 180.0, "mix" });
    song.notes.add ("not written");

    const auto written = song.toVar();
    EXPECT_EQ (normalised (written), normalised (juce::JSON::parse (golden ("song_model_full.json"))));
    EXPECT_FALSE (written["instances"][0].hasProperty ("separatedFrom"));
    EXPECT_EQ (written["tempo"].getDynamicObject()->getProperties().getName (4).toString(), "originSample");
}
} // namespace
