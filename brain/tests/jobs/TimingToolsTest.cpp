// tighten_timing and align_to_lead through the tool desk, with the real timing
// planners on sung phrases.
#include "brain/jobs/JobTimingTools.h"

#include "brain/tests/agent/DeskRig.h"
#include "brain/tests/jobs/LyingIndex.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::SungPhrase;

namespace
{
constexpr double rate = 48000.0;

// A desk whose current song is a capture of sung phrases, at the given tempo
// (4/4) with bar 1 at the origin.
struct TimingRig : DeskRig
{
    // Built from the base class's support folder, which exists by the time this member is
    // initialised.
    juce::File capture = support.path().getChildFile ("Sessions").getChildFile ("s-20261219-090000");
    juce::StringArray progress;

    // The origin is in samples: 4800 is 0.1 s at this rate. A bar is four beats, so 120 bpm gives
    // 4 * 60 / 120 * 48000 = 96000 samples, or 2 s, and 240 bpm gives 48000. With folder and model
    // both set here, the tools get past the "no song model yet" refusal that a plain DeskRig
    // receives.
    explicit TimingRig (double bpm = 120.0, double origin = 0.0)
    {
        capture.createDirectory();
        analysis::SongModel model;
        model.sampleRate = rate;
        model.bpm = bpm;
        model.barSamples = 4.0 * 60.0 / bpm * rate;
        model.origin = origin;
        model.lengthBars = 8;
        model.sections.push_back ({ 0, "verse", "A", 1, 9, 0.9 });
        tools.workspace().begin (capture);
        tools.workspace().song = model;
    }

    // Writes one mono segment that starts at sample 0, so a phrase's start in seconds is also its
    // place in the capture. This makes only the recording; a test must still add the live instance
    // under the same id before a tool can be pointed at it.
    void sing (const juce::String& id, const juce::String& track, const std::vector<SungPhrase>& phrases, double seconds,
               unsigned seed = 1)
    {
        vesk::testing::CaptureFolderWriter (capture).write (vesk::testing::CaptureInstance (
            id, track, 0, rate, { vesk::testing::CaptureSegment::mono (0, vesk::testing::sungPhrases (phrases, rate, seconds, seed)) }));
    }

    // Progress and changes gather over all runs of one rig, so a test that checks them exactly
    // does so after its first run or expects them to be empty.
    juce::var run (const juce::String& tool, const juce::String& args)
    {
        return tools.call (tool, json (args), changes, [this] (const juce::String& t) { progress.add (t); }, nullptr);
    }
};

// Lead phrases of a second each: 20 ms late, on a line, 35 ms early, and one shorter than a beat.
std::vector<SungPhrase> leadPhrases()
{
    return { { 1.02, 1.0, 220.0 }, { 3.0, 1.0, 247.0 }, { 5.09, 1.0, 262.0 }, { 7.26, 0.3, 294.0 } };
}

// Takes the list by value, so the caller's phrases keep their places; lengths and pitches stay as
// they are.
std::vector<SungPhrase> shifted (std::vector<SungPhrase> phrases, double seconds)
{
    for (auto& p : phrases)
        p.startSeconds += seconds;
    return phrases;
}
} // namespace

TEST (TimingTools, ArgumentsAreCheckedInStepOrderBeforeAnythingIsRead)
{
    {
        // A plain desk has no song in its workspace. Both calls are otherwise incomplete too, as
        // neither v1 nor v2 exists here, which shows that the missing model is answered first.
        DeskRig bare;
        EXPECT_EQ (bare.call ("tighten_timing", R"({"instance": "v1"})")["error"].toString(),
                   "There is no song model yet. Call capture_song and then get_song_structure first.");
        EXPECT_EQ (bare.call ("align_to_lead", R"({"instance": "v1", "lead": "v2"})")["error"].toString(),
                   "There is no song model yet. Call capture_song and then get_song_structure first.");
    }

    TimingRig rig;
    rig.sing ("v1", "Lead", leadPhrases(), 9.0);
    rig.add ("old", "Lead", 0); // never plays: a ghost once v1 does
    rig.add ("v1", "Lead", 0);
    // Marks v1 as the instance that is playing. Without it the name "Lead" would fit both old and
    // v1, as "Doubles" fits both d1 and d2, and the rows that say "Lead" could not reach the later
    // checks.
    rig.session.updateMetrics ("v1", json (R"({"processing": true})"));
    rig.add ("d1", "Doubles", 0);
    rig.add ("d2", "Doubles", 0);
    rig.add ("m1", "Muted Vox", 0);
    rig.mixer.strips = { strip ("Muted Vox", 0, 0.0f, 0.0f, true), strip ("Lead", 1, 0.0f, 0.0f, false) };

    // Rows with two faults pin which check comes first: m1 with grid "1/4" gets the mute answer,
    // not the grid one. The row with "IMPORT " gets the missing capture as its answer, so delivery
    // is accepted with other case and a trailing space, just as " doubles " is for a track name.
    // When a check is added or moved, these rows show whether an earlier answer is now hidden.
    const struct
    {
        const char* tool;
        const char* args;
        const char* error;
    } cases[] = {
        { "tighten_timing", "{}", "Missing 'instance': give an instance id or a track name." },
        { "tighten_timing", R"({"instance": "Nobody"})",
          "No VeskEQ is on a track called 'Nobody'. Use an instance id or track name from get_session." },
        { "tighten_timing", R"({"instance": " doubles "})", "More than one VeskEQ is on a track called 'doubles'; give the instance id." },
        { "tighten_timing", R"({"instance": "Lead", "strength": 1.2})",
          "strength must be a number from 0 (leave phrases where they are) to 1 (onto the grid line)." },
        { "tighten_timing", R"({"instance": "Lead", "strength": -0.1})",
          "strength must be a number from 0 (leave phrases where they are) to 1 (onto the grid line)." },
        { "tighten_timing", R"({"instance": "Lead", "strength": "0.5"})",
          "strength must be a number from 0 (leave phrases where they are) to 1 (onto the grid line)." },
        // The muted track is refused before the grid is read.
        { "tighten_timing", R"({"instance": "m1", "grid": "1/4"})",
          "Muted Vox is muted in Logic, probably because an imported arrangement replaced it, so moving its phrases would "
          "not be heard. Nothing was changed." },
        { "tighten_timing", R"({"instance": "Lead", "grid": "1/4"})", "grid must be \"1/8\" or \"1/16\"." },
        { "tighten_timing", R"({"instance": "Lead", "exclude": [3, 0]})",
          "exclude must list phrase numbers (1 and up) from an earlier tighten_timing result." },
        { "tighten_timing", R"({"instance": "Lead", "exclude": [2.5]})",
          "exclude must list phrase numbers (1 and up) from an earlier tighten_timing result." },
        { "tighten_timing", R"({"instance": "Lead", "delivery": "tape"})", "delivery must be auto, import or in_plugin." },
        { "tighten_timing", R"({"instance": "d1"})",
          "There is no capture of Doubles \xc2\xb7 Vocal in this session, so there is nothing to tighten. Call capture_song first." },
        { "align_to_lead", R"({"instance": "v1"})", "Missing 'lead': give an instance id or a track name." },
        { "align_to_lead", R"({"instance": "m1", "lead": "v1"})",
          "Muted Vox is muted in Logic, probably because an imported arrangement replaced it, so moving its phrases would "
          "not be heard. Nothing was changed." },
        // Refused before any audio is read: d1 has no capture at all.
        { "align_to_lead", R"({"instance": "d1", "lead": "d1"})",
          "A track cannot be aligned to itself: lead must be a different instance from instance." },
        { "align_to_lead", R"({"instance": "d1", "lead": "v1"})",
          "There is no capture of Doubles \xc2\xb7 Vocal in this session, so there is nothing to align. Call capture_song first." },
        { "align_to_lead", R"({"instance": "v1", "lead": "d2", "delivery": "IMPORT "})",
          "There is no capture of Doubles \xc2\xb7 Vocal in this session, so there is nothing to align to." },
    };
    // The expected texts hold the middle dot as raw UTF-8 bytes, so they must be read with
    // fromUTF8 to compare equal.
    for (const auto& c : cases)
        EXPECT_EQ (rig.run (c.tool, c.args)["error"].toString(), juce::String::fromUTF8 (c.error)) << c.tool << " " << c.args;
    // None of the refusals above got as far as a progress line, a renders folder or a recorded
    // change.
    EXPECT_TRUE (rig.progress.isEmpty());
    EXPECT_FALSE (rig.capture.getChildFile ("renders").exists());
    EXPECT_TRUE (rig.changes.empty());

    // Once the mixer is gone the mute cannot be known and the check passes; a live
    // instance beside a ghost on its track is the one meant.
    rig.mixer.connected = false;
    // Strength 0 is the lower end of the allowed range, so it is accepted and plans no move, while
    // -0.1 in the table is refused.
    const auto preview = rig.run ("tighten_timing", R"({"instance": "Lead", "strength": 0, "preview": true})");
    EXPECT_EQ (preview["track"].toString(), "Lead") << text (preview);
    EXPECT_EQ ((int) preview["moved"], 0);
}

TEST (TimingTools, TightenPreviewReportsThePhrasesWithoutRendering)
{
    // The second round moves bar 1 and the phrases by the same 0.1 s, so each expected number
    // holds for both. A grid counted from the start of the file instead of from the origin would
    // fail it: the first phrase, at 1.12 s, would then be 5 ms from a line and not 20.
    for (const double origin : { 0.0, 4800.0 })
    {
        TimingRig rig (120.0, origin);
        rig.sing ("v1", "Lead", shifted (leadPhrases(), origin / rate), 9.5);
        rig.add ("v1", "Lead", 0);

        const auto result = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})");
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
        // Pins the keys and their order for a plain result: there is no warnings, excluded or
        // largeMoves key when there is nothing to say under them.
        EXPECT_EQ (keysOf (result).joinIntoString (","),
                   "plan,preview,delivery,note,tool,track,grid,strength,phrases,moved,alreadyOnGrid,leftAloneShorterThanABeat,"
                   "largestMoveMs,moves");
        // No delivery was asked for, and the preview still names the one that would be used.
        EXPECT_EQ (result["delivery"].toString(), "import");
        EXPECT_EQ (result["grid"].toString(), "1/16");
        EXPECT_EQ ((double) result["strength"], 1.0);
        // The three counts below add up to this one: two moved, one on its line, one shorter than
        // a beat.
        EXPECT_EQ ((int) result["phrases"], 4) << origin;
        EXPECT_EQ ((int) result["moved"], 2);
        EXPECT_EQ ((int) result["alreadyOnGrid"], 1);
        EXPECT_EQ ((int) result["leftAloneShorterThanABeat"], 1);
        const auto* moves = result["moves"].getArray();
        // Just the two phrases that move are listed. The one on its line and the short one appear
        // in the counts alone, so a position in this list is not a phrase number.
        ASSERT_EQ (moves->size(), 2);
        EXPECT_EQ ((int) (*moves)[0]["phrase"], 1);
        EXPECT_NEAR ((double) (*moves)[0]["movedMs"], -20.0, 3.0) << origin; // onsets are found a little into the voice
        // A start 1.02 s after bar 1, in bars of 2 s, is 0.51 of a bar in, hence 1.51.
        EXPECT_NEAR ((double) (*moves)[0]["bar"], 1.51, 0.01) << origin; // bars count from the song's bar 1
        // A positive value moves the phrase later, here from 5.09 toward 5.125; the first move is
        // negative, as that phrase came late.
        EXPECT_NEAR ((double) (*moves)[1]["movedMs"], 35.0, 3.0);
        EXPECT_EQ ((*moves)[1]["status"].toString(), "moved");
        EXPECT_NEAR ((double) result["largestMoveMs"], 35.0, 3.0);
        EXPECT_GT ((int) result["plan"]["clips"], 0);
        EXPECT_EQ (rig.progress, (juce::StringArray { "Finding the phrases on Lead...", "Moving Lead toward the grid..." }));
        EXPECT_FALSE (rig.capture.getChildFile ("renders").exists());
        EXPECT_TRUE (rig.changes.empty());
    }

    // On an eighth grid the third phrase wants 90 ms back: a large move, applied
    // unless excluded, by number or as large.
    TimingRig rig;
    rig.sing ("v1", "Lead", leadPhrases(), 9.0);
    rig.add ("v1", "Lead", 0);
    // The limit is held against the move after strength: half of 90 ms is 45 ms, under the 60 ms
    // named in the note. The leading space in " 1/8" is dropped, as the answer's grid shows.
    const auto large = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true, "grid": " 1/8", "strength": 0.5})");
    EXPECT_EQ (large["grid"].toString(), "1/8");
    ASSERT_EQ (large["largeMoves"].size(), 0) << text (large); // half of 90 ms is no large move
    const auto full = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true, "grid": "1/8"})");
    ASSERT_EQ (full["largeMoves"].size(), 1) << text (full);
    // This is the phrase's number in the song, and it is the number that exclude takes in the next
    // call.
    EXPECT_EQ ((int) full["largeMoves"][0]["phrase"], 3);
    EXPECT_NEAR ((double) full["largeMoves"][0]["wantedMs"], -90.0, 3.0);
    EXPECT_TRUE ((bool) full["largeMoves"][0]["applied"]);
    EXPECT_EQ (full["largeMovesNote"].toString(),
               "Moves over 60 ms may be the singer's feel rather than a slip. To keep any of them where they were, call "
               "again with exclude (phrase numbers) or exclude_large true.");
    // Both ways must hold back the same phrase, since the third is the one whose move is over 60
    // ms.
    for (const auto* args : { R"({"instance": "v1", "preview": true, "grid": "1/8", "exclude_large": true})",
                              R"({"instance": "v1", "preview": true, "grid": "1/8", "exclude": [3]})" })
    {
        const auto kept = rig.run ("tighten_timing", args);
        EXPECT_FALSE ((bool) kept["largeMoves"][0]["applied"]) << args;
        EXPECT_EQ ((int) kept["excluded"], 1) << args;
        const auto* listed = kept["moves"].getArray();
        // An excluded phrase stays in the list with a move of 0, unlike a phrase already on its
        // line, which is left out. It comes last here because the fourth phrase is too short to be
        // listed.
        EXPECT_EQ (listed->getLast()["status"].toString(), "excluded") << text (kept);
        EXPECT_EQ ((double) listed->getLast()["movedMs"], 0.0);
    }
}

TEST (TimingTools, TightenInThePluginThenWorksOnTheArrangementItPlays)
{
    TimingRig rig;
    rig.sing ("v1", "Lead", leadPhrases(), 9.0);
    // Kept so the test can read what the tool sent to this instance and later report metrics in
    // its name.
    auto lead = rig.add ("v1", "Lead", 0);

    const auto first = rig.run ("tighten_timing", R"({"instance": "Lead", "delivery": "in_plugin"})");
    ASSERT_EQ (first["delivery"].toString(), "in_plugin") << text (first);
    EXPECT_EQ ((int) first["moved"], 2);
    EXPECT_EQ (first["tool"].toString(), "tighten_timing");
    // The job id is also the name of the folder under renders, where the track's file lies. The
    // test uses it again below to delete that folder.
    const auto jobId = first["renderJob"].toString();
    const auto load = lead->messages ("arrangement").back();
    EXPECT_EQ (load["label"].toString(), "tightened to 1/16");
    EXPECT_EQ (load["file"].toString(), rig.capture.getChildFile ("renders").getChildFile (jobId).getChildFile ("Lead.wav").getFullPathName());
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    // Loading the render into the plugin is recorded as one change; the previews in the other
    // tests record none.
    EXPECT_EQ (rig.changes.changes()[0].kind, ChangeKind::arrangement);
    EXPECT_FALSE (first.hasProperty ("warnings"));

    // The instance now plays that render: the next edit starts from its clips.
    const auto again = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})");
    EXPECT_EQ (again["warnings"][0].toString(),
               juce::String::fromUTF8 ("Lead \xc2\xb7 Vocal already plays an arrangement (tightened to 1/16); the timing was "
                                       "worked on that, so its copies and cuts are kept."));
    EXPECT_EQ ((int) again["moved"], 0) << text (again); // already on the grid
    // The two phrases moved by the first run join the one that was on its line already. The fourth
    // is still shorter than a beat and is not counted here.
    EXPECT_EQ ((int) again["alreadyOnGrid"], 3);

    // Its job folder gone, the edit starts from the recording again.
    ASSERT_TRUE (rig.capture.getChildFile ("renders").getChildFile (jobId).deleteRecursively());
    const auto fresh = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})");
    EXPECT_EQ (fresh["warnings"][0].toString(),
               juce::String::fromUTF8 ("Lead \xc2\xb7 Vocal plays an arrangement that could not be read back, so this started "
                                       "from the recording as captured, and replaces that arrangement."));
    // From the recording the same two phrases are off the grid again, so the count returns to that
    // of the first run.
    EXPECT_EQ ((int) fresh["moved"], 2);

    // A report that is not loaded is no arrangement.
    lead->reportMetrics ("arrangement", json (R"({"loaded": false, "jobId": "job-x", "label": "old"})"));
    // The absence of warnings tells this case from both above: neither the note about working on
    // an arrangement nor the one about failing to read it back applies.
    EXPECT_FALSE (rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})").hasProperty ("warnings"));
}

TEST (TimingTools, ReportsListSixtyPhrasesAndCountThemAll)
{
    // 240 bpm: a beat of 0.25 s, a sixteenth of 62.5 ms. 64 phrases, each 20 ms late.
    TimingRig rig (240.0);
    std::vector<SungPhrase> phrases;
    for (int i = 0; i < 64; ++i)
        phrases.push_back ({ 1.02 + i, 0.4, 220.0 + 10.0 * (i % 3) });
    rig.sing ("v1", "Lead", phrases, 66.0);
    rig.add ("v1", "Lead", 0);
    const auto result = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})");
    ASSERT_EQ ((int) result["phrases"], 64) << text (result).substring (0, 400);
    EXPECT_EQ ((int) result["moved"], 64);
    // Only the list is cut, to the first sixty in song order; phrases and moved above still count
    // all 64.
    EXPECT_EQ (result["moves"].size(), 60);
    EXPECT_EQ ((int) result["moves"][59]["phrase"], 60);
}

TEST (TimingTools, AlignMovesTheDoubleOntoTheLead)
{
    TimingRig rig;
    const std::vector<SungPhrase> phrases { { 1.0, 0.6, 220.0 }, { 2.2, 0.6, 247.0 }, { 3.4, 0.6, 262.0 } };
    rig.sing ("lead", "Lead", phrases, 5.0);
    // The double sings the same phrases 30 ms late and is generated with another seed than the
    // lead.
    rig.sing ("dbl", "Double", shifted (phrases, 0.03), 5.0, 2);
    rig.add ("lead", "Lead", 0);
    auto dbl = rig.add ("dbl", "Double", 0);

    // The pair is given by track name here and by instance id in the later in_plugin call; both
    // forms lead to the same two instances.
    const auto preview = rig.run ("align_to_lead", R"({"instance": "Double", "lead": "Lead", "preview": true})");
    ASSERT_FALSE (preview.hasProperty ("error")) << text (preview);
    EXPECT_EQ (preview["tool"].toString(), "align_to_lead");
    EXPECT_EQ (preview["track"].toString(), "Double");
    EXPECT_EQ (preview["lead"].toString(), "Lead");
    EXPECT_EQ ((int) preview["phrases"], 3);
    EXPECT_EQ ((int) preview["shifted"], 3);
    // Negative because the double is late and has to come earlier, by the 30 ms it was shifted.
    EXPECT_NEAR ((double) preview["medianShiftMs"], -30.0, 2.5);
    const auto part = preview["shifts"][0]["parts"][0];
    // A perfect match shows no correlation; the residual is measured on the result.
    EXPECT_EQ (keysOf (part).joinIntoString (","), "fromBar,toBar,movedMs,status,residualMs");
    EXPECT_EQ (text (part["residualMs"]), "0.0");
    EXPECT_EQ (part["status"].toString(), "moved");
    // The phrase starts at 1.0 s on the lead and 1.03 s on the double, which is bar 1.5 or 1.515;
    // the tolerance takes either.
    EXPECT_NEAR ((double) part["fromBar"], 1.5, 0.02);
    EXPECT_EQ ((int) preview["measuredAfter"]["of"], 3);
    EXPECT_EQ ((int) preview["measuredAfter"]["withinTenMs"], 3);
    EXPECT_EQ (preview["note"].toString(), "Nothing was rendered or changed. Call again without preview to do it.");
    EXPECT_EQ (rig.progress, juce::StringArray { "Listening to Double against Lead..." });

    const auto played = rig.run ("align_to_lead", R"({"instance": "dbl", "lead": "lead", "delivery": "in_plugin"})");
    ASSERT_EQ (played["delivery"].toString(), "in_plugin") << text (played);
    EXPECT_EQ (dbl->messages ("arrangement").back()["label"].toString(), "aligned to Lead");
    // The preview moved nothing, so the real run still finds all three phrases to shift.
    EXPECT_EQ ((int) played["shifted"], 3);

    // A lead that sings something else gives the double nothing to follow.
    TimingRig other;
    // One phrase at 3.0 s and 330 Hz, against a double whose phrases start at 1.0, 2.2 and 3.4 s
    // on other pitches.
    other.sing ("lead", "Lead", { { 3.0, 0.6, 330.0 } }, 5.0);
    other.sing ("dbl", "Double", phrases, 5.0, 2);
    other.add ("lead", "Lead", 0);
    other.add ("dbl", "Double", 0);
    const auto lost = other.run ("align_to_lead", R"({"instance": "dbl", "lead": "lead", "preview": true})");
    // Asks for at least one part without a match, not for a set number, since the test does not
    // fix how the double is split into parts.
    EXPECT_GT ((int) lost["leftAloneNoMatch"], 0) << text (lost);
    EXPECT_EQ (lost["note"].toString(),
               "Parts the lead gives nothing to follow are left where they were; a part at the 80 ms cap may be further "
               "out than it could be moved.");
}

TEST (TimingTools, NothingToMoveAnswersNothingToDo)
{
    TimingRig rig;
    // An empty phrase list still writes a capture of 3 s, so v1 passes the check for a missing
    // capture and the tools get as far as looking for phrases.
    rig.sing ("v1", "Lead", {}, 3.0);
    rig.sing ("v2", "Lead 2", leadPhrases(), 9.0);
    rig.add ("v1", "Lead", 0);
    rig.add ("v2", "Lead 2", 0);
    // Neither call asks for a preview, so it is the lack of phrases that keeps anything from
    // changing. The answer has no error key, and each tool has its own first key, tightened or
    // aligned.
    EXPECT_EQ (text (rig.run ("tighten_timing", R"({"instance": "v1"})")),
               R"({"tightened": false, "changed": false, "nothingToDo": true, "reason": "No vocal phrases were found in that audio, so there is nothing to tighten."})");
    EXPECT_EQ (text (rig.run ("align_to_lead", R"({"instance": "v1", "lead": "v2"})")),
               R"({"aligned": false, "changed": false, "nothingToDo": true, "reason": "No vocal phrases were found in the double, so there is nothing to align."})");
    EXPECT_TRUE (rig.changes.empty());
}

// A capture index that lies about a segment's place or length: the tool works on
// what the files hold instead of ending the request.
TEST (TimingTools, ALyingCaptureIndexTightensWhatTheFilesHold)
{
    for (const auto& lie : vesk::brain::jobtest::lies())
    {
        TimingRig rig;
        // The truthful segment with the four lead phrases comes first and the lying one after it.
        // Finding exactly four phrases shows that the bad entry neither hides the good audio nor
        // adds phrases.
        vesk::testing::CaptureFolderWriter (rig.capture)
            .write (vesk::testing::CaptureInstance ("v1", "Lead", 0, rate,
                                                    { vesk::testing::CaptureSegment::mono (0, vesk::testing::sungPhrases (leadPhrases(), rate, 9.0, 1)),
                                                      vesk::brain::jobtest::lyingSegment (lie) }));
        rig.add ("v1", "Lead", 0);
        const auto result = rig.run ("tighten_timing", R"({"instance": "v1", "preview": true})");
        ASSERT_FALSE (result.hasProperty ("error")) << lie.what << ": " << text (result);
        EXPECT_EQ ((int) result["phrases"], 4) << lie.what;
    }
}

TEST (TimingTools, OutputTrackNames)
{
    // The suffix is not added twice, spaces around the name are dropped, and an instance without a
    // track name falls back to its id.
    const struct
    {
        const char* track;
        const char* id;
        const char* output;
    } cases[] = {
        { "Lead Vox", "v1", "Lead Vox (VeskEQ)" },
        { " Hook (VeskEQ) ", "v1", "Hook (VeskEQ)" },
        { "", "v1", "v1 (VeskEQ)" },
    };
    for (const auto& c : cases)
    {
        Instance instance;
        instance.id = c.id;
        instance.trackName = c.track;
        EXPECT_EQ (TimingTools::outputNameFor (instance), c.output) << c.track;
    }
    Instance longName;
    longName.trackName = juce::String::repeatedString ("x", 70);
    // The name is cut to 60 characters before the suffix goes on, so the suffix stays whole and
    // the result is 69 characters long.
    EXPECT_EQ (TimingTools::outputNameFor (longName), juce::String::repeatedString ("x", 60) + " (VeskEQ)");

    // The report joins only a result without an error.
    auto failed = json (R"({"error": "no"})");
    // A failed result must stay as it is, so that the error is not mixed with a report of moves
    // that did not happen.
    TimingTools::addReport (failed, json (R"({"tool": "x"})"));
    EXPECT_FALSE (failed.hasProperty ("tool"));
    auto done = json (R"({"delivery": "import", "tool": "old"})");
    TimingTools::addReport (done, json (R"({"tool": "x", "moved": 2})"));
    // A key present in both takes the report's value but keeps its place, new keys go to the end,
    // and delivery, which the report lacks, is untouched.
    EXPECT_EQ (text (done), R"({"delivery": "import", "tool": "x", "moved": 2})");
}
