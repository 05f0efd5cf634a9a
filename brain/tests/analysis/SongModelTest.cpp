/*
 * Checks the JSON form of a song model and the rounding of its numbers. Two tests build a model in
 * memory, turn it into a var and compare it with a stored golden file, both sides passing through
 * one JSON writer. The rounding test calls roundToStep on a table first, then serialises a small
 * model to text to see that the same decimals reach the output.
 */
#include "brain/analysis/AnalysisSongModel.h"
#include "brain/base/Rounding.h"
#include "protocol/Json.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

namespace
{
using vesk::brain::analysis::SongModel;

juce::File golden (const char* name)
{
    // The path starts at the source tree, so the tests don't depend on the working directory.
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
    // Too large for 32 bits, so a narrowed sample position would not match the golden file.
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
    // Only the comparison with the whole golden file would show this text leaking into the JSON.
    song.notes.add ("not written");

    const auto written = song.toVar();
    EXPECT_EQ (normalised (written), normalised (juce::JSON::parse (golden ("song_model_full.json"))));
    EXPECT_FALSE (written["instances"][0].hasProperty ("separatedFrom"));
    // Key order matters: index 4 is zero-based, so a key added ahead of originSample in tempo
    // fails here.
    EXPECT_EQ (written["tempo"].getDynamicObject()->getProperties().getName (4).toString(), "originSample");
}

// Values at a step are the doubles nearest their decimals, so the JSON the model
// reads shows 0.57 and 8.95: a count multiplied back by the step gave
// 0.5700000000000001 and 8.950000000000001.
TEST (Rounding, ValuesAtAStepAreTheirShortestDecimals)
{
    struct Case
    {
        double x, step, written;
    };
    // Ties go away from zero: 0.125 at 0.01 becomes 0.13, and -12.75 at 0.1 becomes -12.8. The
    // double for 2.675 lies just under its tie, yet 2.68 is expected.
    const Case cases[] {
        { 0.57, 0.01, 0.57 },   { -0.57, 0.01, -0.57 }, { 1.13, 0.01, 1.13 },   { 0.5699, 0.01, 0.57 }, { 2.675, 0.01, 2.68 },
        { 0.125, 0.01, 0.13 },  { 8.95, 0.001, 8.95 },  { 1.001, 0.001, 1.001 }, { 2.3, 0.001, 2.3 },   { 8.9504, 0.001, 8.95 },
        { 0.3, 0.1, 0.3 },      { -0.3, 0.1, -0.3 },    { 0.7, 0.1, 0.7 },      { -12.75, 0.1, -12.8 }, { 88200.04, 0.1, 88200.0 },
        { 7.3, 0.5, 7.5 },      { 12.0, 5.0, 10.0 },
    };
    for (const auto& c : cases)
    {
        const double got = vesk::brain::roundToStep (c.x, c.step);
        // Equality is exact, and 17 digits are printed because a miss by one last bit would look
        // equal in fewer.
        EXPECT_EQ (got, c.written) << c.x << " at " << c.step << " gave " << juce::String::formatted ("%.17g", got);
    }

    SongModel song;
    song.sections.push_back ({ 0, "verse", "A", 1, 9, 0.57 });
    SongModel::VocalTake take;
    take.startBar = 0.7;
    take.endBar = 8.95;
    take.pickupBeats = 0.57;
    take.tailBeats = -0.004; // rounds to zero from below
    song.vocalTakes.push_back (take);
    const auto text = juce::String::fromUTF8 (vesk::wire::toJson (song.toVar(), true).c_str());
    // The closing comma or brace is part of the match, so 0.5700000000000001 can't pass as 0.57.
    for (const char* written : { "\"confidence\": 0.57}", "\"startBar\": 0.7,", "\"endBar\": 8.95,", "\"pickupBeats\": 0.57,",
                                 "\"tailBeats\": 0.0" })
        EXPECT_TRUE (text.contains (written)) << written << " in " << text;
    // This searches the whole text, so a value such as -0.016 added to this song would fail it
    // too.
    EXPECT_FALSE (text.contains ("-0.0")) << text;
}
} // namespace
