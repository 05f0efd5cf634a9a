/*
 * Runs review_takes against capture folders written for each test and checks when the song
 * analysis behind it is run, reused or refused. The fixture writes a beat and a lead, sends the
 * call through the rig, and counts analyses by the progress lines the call leaves. Rig, workspace
 * and progress list are shared by the calls of one test, so counts add up from call to call, and a
 * later call finds the folder and model an earlier one left.
 */
#include "brain/jobs/JobReview.h"

#include "brain/analysis/AnalysisTakeReview.h"
#include "brain/tests/jobs/JudgementRig.h"
#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::jobtest;
using vesk::brain::mixtest::pink;

const juce::String analysing = "Listening back to the capture to find the song's sections...";
const juce::String reviewing = "Listening to the vocal takes...";

// The last phrase runs from 6.5 to 7.5 s, inside the 8 s rendered, which is also the length of the
// beat.
std::vector<float> sung()
{
    return vesk::testing::sungPhrases ({ { 0.5, 1.5, 220.0 }, { 2.5, 1.5, 246.9 }, { 4.5, 1.5, 261.6 }, { 6.5, 1.0, 220.0 } }, fs, 8.0);
}

struct ReviewTakes : ::testing::Test
{
    JudgementRig rig;

    // A beat and a sung lead in the folder, with their live instances.
    void song (const vesk::testing::CaptureFolderWriter& into)
    {
        rig.capture ("beat", "Beat", 1, scaled (pink (8 * (std::size_t) fs, 5), -6.0), &into);
        rig.capture ("lead", "Lead Vox", 0, sung(), &into);
    }

    juce::var review (const juce::String& args = "{}") { return rig.run ("review_takes", args); }

    // Compares whole progress lines with the text above, so a reworded message would make this
    // count 0. Clearing rig.progress restarts the count.
    int analyses() const
    {
        int n = 0;
        for (const auto& line : rig.progress)
            n += line == analysing ? 1 : 0;
        return n;
    }
};

TEST_F (ReviewTakes, AnalysesOnlyWhenTheModelIsMissingOrOfAnotherFolder)
{
    rig.add ("beat", "Beat", 1);
    rig.add ("lead", "Lead Vox", 0);
    song (rig.writer);
    rig.useFolder(); // as a capture leaves it: no model yet

    const auto first = review();
    ASSERT_FALSE (first.hasProperty ("error")) << text (first);
    EXPECT_EQ (analyses(), 1);
    EXPECT_EQ (rig.progress.getReference (rig.progress.size() - 1), reviewing);
    ASSERT_TRUE (rig.tools.workspace().song.has_value());
    EXPECT_EQ (first["tracks"][0]["track"].toString(), "Lead Vox");
    // The answer is the review's own JSON, unchanged.
    EXPECT_EQ (text (first), text (analysis::reviewTakes (rig.folder(), *rig.tools.workspace().song).toVar()));

    EXPECT_EQ (text (review()), text (first));
    EXPECT_EQ (analyses(), 1) << "the model of this folder is used again";

    // An older folder by name: analysed, and the workspace switches to it.
    vesk::testing::CaptureFolderWriter older { rig.sessions.getChildFile ("s-0") };
    song (older);
    // JSON::toString quotes and escapes the path, so the pieces join into valid JSON.
    const auto other = review ("{\"session_dir\": " + juce::JSON::toString (older.path().getFullPathName()) + "}");
    ASSERT_FALSE (other.hasProperty ("error")) << text (other);
    EXPECT_EQ (analyses(), 2);
    EXPECT_EQ (rig.tools.workspace().folder, older.path());
    EXPECT_TRUE (rig.changes.empty());
}

TEST_F (ReviewTakes, RunsToItsEndWhateverTheCancelFlagSays)
{
    rig.add ("lead", "Lead Vox", 0);
    song (rig.writer);
    rig.useFolder();
    // Set before the call, so the flag already stands when the analysis begins.
    rig.cancel = true;
    const auto r = review();
    EXPECT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_EQ (analyses(), 1);
}

TEST_F (ReviewTakes, FolderRefusalsAndAFailedAnalysisPassThrough)
{
    EXPECT_EQ (review()["error"].toString(), "There is no captured session yet. Call capture_song first.");
    const auto refusal = "session_dir must be a capture folder under " + rig.sessions.getFullPathName() + ".";
    EXPECT_EQ (review ("{\"session_dir\": " + juce::JSON::toString (rig.support.path().getFullPathName()) + "}")["error"].toString(), refusal);
    // The bare folder name gets the same refusal as a full path outside the sessions folder.
    EXPECT_EQ (review (R"({"session_dir": "s-1"})")["error"].toString(), refusal);
    EXPECT_TRUE (rig.progress.isEmpty()) << "nothing ran";

    // A model of this folder, then an older folder with no capture named: the analysis's failure is the answer,
    // and the other folder's model is never used for it.
    rig.add ("lead", "Lead Vox", 0);
    song (rig.writer);
    rig.useFolder();
    ASSERT_FALSE (review().hasProperty ("error"));
    vesk::testing::CaptureFolderWriter silent { rig.sessions.getChildFile ("s-0") };
    // The successful review above left its own lines; without this the check for the reviewing
    // line would see those.
    rig.progress.clear();
    const auto failed = review ("{\"session_dir\": " + juce::JSON::toString (silent.path().getFullPathName()) + "}");
    EXPECT_TRUE (failed["error"].toString().startsWith ("The capture holds no usable audio")) << text (failed);
    EXPECT_FALSE (rig.progress.contains (reviewing));
    // The failed call leaves the workspace on the folder it had before.
    EXPECT_EQ (rig.tools.workspace().folder, rig.folder());
}
} // namespace
