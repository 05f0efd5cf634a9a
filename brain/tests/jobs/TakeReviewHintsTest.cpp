// review_takes through the tool desk: a vocal track with a pitch finding is
// offered the note pass, as its instance's note graph allows.
#include "brain/tests/jobs/JudgementRig.h"
#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::jobtest;

// Two phrases of a C major arpeggio sung 40 cents flat, each note half a second.
std::vector<float> flatLead()
{
    std::vector<float> x ((size_t) (8.0 * fs), 0.0f);
    for (const double start : { 0.5, 4.0 })
    {
        std::vector<double> notes;
        for (const double midi : { 60.0, 64.0, 67.0, 64.0 })
            notes.push_back (midi - 0.4);
        vesk::testing::singLine (x, fs, (size_t) (start * fs), notes, { 0.5 });
    }
    return x;
}
} // namespace

TEST (TakeReviewHints, APitchFindingGainsTheNotePassHint)
{
    JudgementRig rig;
    rig.add ("lead", "Lead Vox", 0);
    rig.capture ("lead", "Lead Vox", 0, flatLead());

    analysis::SongModel song;
    song.sampleRate = fs;
    song.bpm = 120.0;
    song.barSamples = 2.0 * fs;
    song.key = { "C", "Major", 0.8, "Beat" };
    song.instances.push_back ({ "lead", "Lead Vox", "lead_vocal", 0.9, 0.0, {} });
    rig.tools.workspace().storeAnalysis (rig.folder(), {}, song);

    const auto review = rig.run ("review_takes");
    ASSERT_FALSE (review.hasProperty ("error")) << text (review);
    const auto& track = review["tracks"][0];
    bool pitch = false;
    for (const auto& take : *track["takes"].getArray())
        for (const auto& finding : *take["findings"].getArray())
            pitch = pitch || finding["kind"].toString() == "pitch";
    ASSERT_TRUE (pitch) << text (review);
    EXPECT_EQ (text (track["notePass"]),
               R"({"available": false, "reason": "Graph mode is not bound: Logic has not given this VeskEQ an audio region. Graph mode needs )"
               R"(VeskEQ in the first Audio FX slot of the track. ensure_graph_mode puts it there. The Tune parameters still correct it overall."})");
    EXPECT_TRUE (rig.changes.empty());
}
