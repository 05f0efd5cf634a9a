// The moves that follow the song: ride_vocal, throw_delay and open_space over a
// captured song and its song model, through the tool desk and fake plug-ins.
#include "brain/ToolResults.h"
#include "brain/agent/MovesArgs.h"

#include "DeskRig.h"
#include "SongRig.h"
#include "MovesFixture.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureSegment;

namespace
{
// Both generators use this one rate, so a second in the vocal and a second in the beat are the
// same sample index. The two must stay aligned, because the tests compare the levels under each
// phrase.
constexpr double fs = 48000.0;
constexpr double barSamples = 96000.0; // 120 BPM in 4/4: two seconds a bar

// Identical sung phrases of the given length at whole-second starts.
std::vector<float> vocalAt (const std::vector<double>& starts, double length, double seconds)
{
    std::vector<vesk::testing::SungPhrase> phrases;
    for (auto t : starts)
        phrases.push_back ({ t, length, 220.0, 0.0, 0.3f });
    return vesk::testing::sungPhrases (phrases, fs, seconds);
}

// A steady 3 kHz tone at -20 dB plus, from each given second on, the given change in dB.
std::vector<float> beatWith (const std::vector<std::pair<double, double>>& changes, double seconds)
{
    // The cast drops any fraction of a sample, so the buffer never runs past the asked length.
    std::vector<float> beat ((std::size_t) (seconds * fs));
    for (std::size_t i = 0; i < beat.size(); ++i)
    {
        // Time comes from the index rather than from a running sum, so no rounding error builds up
        // over a long beat.
        const double t = (double) i / fs;
        // The last entry whose start has been reached wins, so the changes must be listed in
        // ascending time. A change replaces the one before it and is not added to it: with { 0.5,
        // 1 } and { 3.5, -1 }, the tone is at -19 dB up to 3.5 s and at -21 dB after.
        double db = -20.0;
        for (const auto& [from, change] : changes)
            if (t >= from)
                db = -20.0 + change;
        // The level is that of the sine's peak: -20 dB gives an amplitude of 10^(-20/20) = 0.1.
        beat[i] = (float) (std::pow (10.0, db / 20.0) * std::sin (2.0 * M_PI * 3000.0 * t));
    }
    return beat;
}

// A Vocal instance whose hello announces other parameters than the usual layout.
std::shared_ptr<FakePlugin> addVocal (Session& session, const juce::String& id, const juce::String& track,
                                      const juce::String& params, const juce::StringArray& without,
                                      const juce::String& extraSpec = {})
{
    auto h = hello (id, track, 0, "logic", params);
    auto* specs = h["paramSpec"].getArray();
    // Runs from the back because remove() shifts the later entries down. Going forwards would skip
    // the entry after each removed one.
    for (int i = specs->size(); --i >= 0;)
        if (without.contains ((*specs)[i]["id"].toString()))
            specs->remove (i);
    // The extra spec goes in after the removal loop, so an id listed in `without` can still be put
    // back with another range.
    if (extraSpec.isNotEmpty())
        specs->add (json (extraSpec));
    auto plugin = std::make_shared<FakePlugin> (session);
    plugin->id = id;
    session.registerInstance (h, plugin);
    // Starts the instance with an empty span list. A test that needs spans already in place
    // reports its own paramMap afterwards.
    plugin->reportMetrics ("paramMap", {});
    return plugin;
}

// A call on the track "Lead" with the given other arguments.
juce::var callOnLead (DeskRig& rig, const juce::String& tool, const juce::String& args)
{
    // The arguments must be a JSON object, at least "{}", because the pointer from
    // getDynamicObject is used straight away. It points at the object that `parsed` holds, so the
    // added property is part of what the tool receives. An "instance" already in the arguments is
    // overwritten.
    auto parsed = json (args);
    parsed.getDynamicObject()->setProperty ("instance", "Lead");
    return rig.tools.call (tool, parsed, rig.changes, {}, nullptr);
}

// Five 1.5-second phrases, three seconds apart, over a beat that changes by the
// given dB from half a second before each phrase on: a beat 1 dB louder puts
// the vocal 1 dB lower over it.
struct RideRig : SongRig
{
    std::shared_ptr<FakePlugin> vox;

    explicit RideRig (const std::vector<double>& beatDbs, const juce::String& params = "{}")
    {
        // The beat steps take their times from this list by index, so a rig can be given at most
        // five dB values. A phrase ends 1.5 s after its start and the next step comes a second
        // later, so no phrase has a step inside it.
        const std::vector<double> starts { 1.0, 4.0, 7.0, 10.0, 13.0 };
        std::vector<std::pair<double, double>> steps;
        for (std::size_t i = 0; i < beatDbs.size(); ++i)
            steps.push_back ({ starts[i] - 0.5, beatDbs[i] });
        // Sixteen seconds leave 1.5 s after the last phrase, which ends at 14.5 s. The capture
        // uses the same id and track name as the instance added below, which ties the audio to the
        // plug-in.
        capture ("v", "Lead", vocalAt (starts, 1.5, 16.0), "lead_vocal");
        capture ("b", "Beat", beatWith (steps, 16.0), "instrumental");
        vox = add ("v", "Lead", 0, params);
        vox->reportMetrics ("paramMap", {});
    }
};

// Needs a result that holds phraseDetail: an error result has no such array, and the pointer would
// be null. Callers therefore assert that there is no error first.
std::vector<double> gainsOf (const juce::var& result)
{
    std::vector<double> gains;
    for (const auto& d : *result["phraseDetail"].getArray())
        gains.push_back ((double) d["gainDb"]);
    return gains;
}

// The phrases sit at 0, -0.4, +0.6, 0 and +5 dB against the song's median.
const std::vector<double> offMedian { 0.0, 0.4, -0.6, 0.0, -5.0 };
} // namespace

// Sorted, the five levels are -0.4, 0, 0, 0.6 and 5, so the median is 0 and the loud last phrase
// does not pull it up. A mean would be about 1 dB and would move the phrases that should stay.
TEST (RideVocal, RidesEachPhraseTowardsTheMedian)
{
    struct Case
    {
        const char* name;
        const char* args;
        const char* params;
        std::vector<double> gains;
        double written; // the last span's value
    };
    // Each case uses the same audio, so the expected gains differ only through the arguments and
    // the plug-in's settings. With max_ride_db 2 the last phrase's -5 is cut to -2, while the -0.6
    // is within the limit and stays whole.
    const Case cases[] = {
        { "0.4 dB off is left, 0.6 dB off is ridden", R"({"instance": "Lead"})", "{}", { 0, 0, -0.6, 0, -5.0 }, -5.0 },
        { "at most 2 dB", R"({"instance": "Lead", "max_ride_db": 2})", "{}", { 0, 0, -0.6, 0, -2.0 }, -2.0 },
        { "around the track's own output, with its input in the levels", R"({"instance": "Lead"})",
          R"({"outputGain": -21, "inputGain": 3})", { 0, 0, -0.6, 0, -5.0 }, -24.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RideRig rig (offMedian, c.params);
        const auto result = rig.call ("ride_vocal", c.args);
        // Asserted rather than expected, because the lines below index into arrays that an error
        // result does not have.
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
        EXPECT_EQ (keysOf (result).joinIntoString (","),
                   "track,set,summary,previousSummary,confirmedByPlugin,targetDbOverBeat,targetSource,phrases,phrasesMoved,"
                   "phrasesAtTheLimit,phraseDetail,outputGainBaseDb,note");
        EXPECT_EQ (result["targetSource"].toString(), "the song's own median");
        EXPECT_EQ ((int) result["phrases"], 5);
        EXPECT_EQ ((int) result["phrasesMoved"], 2);
        // A phrase counts as limited only when max_ride_db cut its gain. In the third case the
        // written value stops at the parameter's floor of -24, yet the gain is still reported as
        // -5 and the phrase is not counted.
        const bool limited = std::abs (c.gains[4]) < 5.0;
        EXPECT_EQ ((int) result["phrasesAtTheLimit"], limited ? 1 : 0);
        EXPECT_EQ ((bool) result["phraseDetail"][4]["limited"], limited);
        const auto gains = gainsOf (result);
        ASSERT_EQ (gains.size(), c.gains.size());
        for (std::size_t i = 0; i < gains.size(); ++i)
            EXPECT_NEAR (gains[i], c.gains[i], 1e-9) << "phrase " << i;

        // The target is the median phrase's level over the beat, the track's gains in it.
        const auto& detail = *result["phraseDetail"].getArray();
        // The first phrase sits at the median, so its own measured level stands in for the target.
        // The tolerances here allow for measuring real audio.
        EXPECT_NEAR ((double) result["targetDbOverBeat"], (double) detail[0]["vocalOverBeatDb"], 0.1);
        EXPECT_NEAR ((double) detail[4]["vocalOverBeatDb"] - (double) detail[0]["vocalOverBeatDb"], 5.0, 0.15);

        // One outputGain span per ridden phrase around the base, each widened by 50 ms.
        const double base = rig.session.find ("v")->params.at ("outputGain");
        EXPECT_EQ ((double) result["outputGainBaseDb"], base);
        const auto sent = lastSpans (*rig.vox);
        ASSERT_EQ (sent.size(), 2);
        // Seconds become bars as 1 + t / 2, since a bar lasts two seconds. The third phrase runs
        // from 7.0 to 8.5 s, so its widened span goes from 6.95 s, bar 4.475, to 8.55 s, bar
        // 5.275.
        EXPECT_NEAR ((double) sent[0]["startBar"], 1.0 + (7.0 - 0.05) / 2.0, 0.01);
        EXPECT_NEAR ((double) sent[0]["endBar"], 1.0 + (8.5 + 0.05) / 2.0, 0.01);
        EXPECT_NEAR ((double) sent[0]["value"], base - 0.6, 1e-9);
        // Values are absolute: the base plus the ride, held at -24 from below. In the third case
        // the base is -21, so a ride of -5 would land on -26 and is written as -24.
        EXPECT_NEAR ((double) sent[1]["value"], juce::jmax (-24.0, base + c.written), 1e-9);
        EXPECT_EQ (result["set"].size(), 2);
        EXPECT_EQ (result["set"][1]["param"].toString(), "outputGain");
    }
}

TEST (RideVocal, AnAskedTargetMovesEveryPhraseAgainstIt)
{
    RideRig rig (offMedian);
    // The argument counts downwards and the result upwards: 3 dB under the beat is reported as -3
    // dB over it. The wide max_ride_db makes room for larger moves than the median needs.
    const auto result = rig.call ("ride_vocal", R"({"instance": "Lead", "target_db_under_beat": 3, "max_ride_db": 12})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ ((double) result["targetDbOverBeat"], -3.0);
    EXPECT_EQ (result["targetSource"].toString(), "asked");
    for (const auto& d : *result["phraseDetail"].getArray())
    {
        // The expected gain is worked out from each phrase's reported level, so the test does not
        // depend on the absolute loudness of the audio. A phrase at -1 dB over the beat should get
        // -3 - (-1) = -2 dB. Anything smaller than half a dB is expected as 0.
        const double want = juce::jlimit (-12.0, 12.0, -3.0 - (double) d["vocalOverBeatDb"]);
        EXPECT_NEAR ((double) d["gainDb"], std::abs (want) < 0.5 ? 0.0 : want, 0.11) << text (d);
    }

    // Both ends of the range are taken.
    for (const auto* under : { "40", "-40" })
        EXPECT_FALSE (rig.call ("ride_vocal", juce::String (R"({"instance": "Lead", "target_db_under_beat": )") + under + "}")
                          .hasProperty ("error"))
            << under;
}

TEST (RideVocal, ASecondRideReplacesTheFirstOverTheRiddenStretch)
{
    RideRig rig (offMedian);
    // An old ride between phrases and one after the song, and a sweep of another parameter.
    rig.vox->reportMetrics ("paramMap", json (R"([{"startBar": 1, "endBar": 9, "param": "hpfFreq", "value": 80, "endValue": 200},
                                                  {"startBar": 3.0, "endBar": 3.4, "param": "outputGain", "value": 4},
                                                  {"startBar": 20, "endBar": 21, "param": "outputGain", "value": 2}])"));
    // The stretch that is replaced reaches beyond the phrases that move: the first ridden span
    // starts near bar 4.475, yet the old outputGain span at bars 3 to 3.4 goes too. The span at
    // bar 20 lies after the last phrase, which ends at bar 8.25, and stays.
    const auto result = rig.call ("ride_vocal", R"({"instance": "Lead", "reason": "Even out the verse"})");
    EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"])) << text (result);
    const auto sent = spansOf (lastSpans (*rig.vox));
    // The sweep first, then the two phrases ridden (-0.6 and -5 dB), then the old span after the song.
    const auto parts = juce::StringArray::fromTokens (sent, " ", "");
    // Each span prints as a name and a range with its value, so four spans split into eight
    // tokens. Even positions hold the parameter name and odd ones the range.
    ASSERT_EQ (parts.size(), 8) << sent;
    EXPECT_EQ (parts[0] + " " + parts[1], "hpfFreq 1-9=80>200");
    // Only the start of the bar number is compared, because the edges are measured from audio:
    // 6.95 s is bar 4.475 and 12.95 s is bar 7.475.
    EXPECT_TRUE (parts[3].startsWith ("4.4") && parts[3].endsWith ("=-0.6")) << sent;
    EXPECT_TRUE (parts[5].startsWith ("7.4") && parts[5].endsWith ("=-5")) << sent;
    EXPECT_EQ (parts[6] + " " + parts[7], "outputGain 20-21=2");
    // The whole ride is logged as one change, however many spans it writes, and carries the
    // caller's reason.
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].reason, "Even out the verse");
}

TEST (RideVocal, ReportsSixtyPhrasesAndCommitsThemAll)
{
    // 80 half-second phrases a second apart over a beat alternately 1 dB up and down.
    SongRig rig;
    std::vector<double> starts;
    std::vector<std::pair<double, double>> steps;
    // The even count matters. Forty phrases sit 1 dB low and forty 1 dB high, so the median falls
    // midway and each phrase is about 1 dB off, past the half dB that is left alone. With an odd
    // count the median would land on one of the two groups, and that group would not move.
    for (int i = 0; i < 80; ++i)
    {
        starts.push_back (0.5 + i);
        // The step falls in the half-second gap between phrases, a quarter second ahead of the
        // next one, so the beat is steady under each phrase.
        steps.push_back ({ 0.25 + i, i % 2 == 0 ? 1.0 : -1.0 });
    }
    rig.capture ("v", "Lead", vocalAt (starts, 0.5, 81.0), "lead_vocal");
    rig.capture ("b", "Beat", beatWith (steps, 81.0), "instrumental");
    auto vox = rig.add ("v", "Lead", 0);

    const auto result = rig.call ("ride_vocal", R"({"instance": "Lead"})");
    EXPECT_EQ ((int) result["phrases"], 80) << text (result["phraseDetail"][0]);
    EXPECT_EQ ((int) result["phrasesMoved"], 80);
    // The lists in the answer stop at 60 entries, but the counts above and the spans sent to the
    // plug-in cover all 80. The widened spans stay apart, with 0.4 s between one end and the next
    // start. The first begins at 0.45 s, bar 1.225.
    EXPECT_EQ (result["set"].size(), 60);
    EXPECT_EQ (result["phraseDetail"].size(), 60);
    EXPECT_EQ (lastSpans (*vox).size(), 80);
    EXPECT_EQ (result["summary"].toString(), "outputGain 80 spans (bars 1.22-40.03)");
}

TEST (RideVocal, WhenNothingNeedsRidingNothingIsSent)
{
    // The levels are 0, -0.3, 0.3, 0 and -0.2 dB around a median of 0, so the largest distance is
    // 0.3 dB and stays under the half dB.
    RideRig rig ({ 0.0, 0.3, -0.3, 0.0, 0.2 });
    const auto result = rig.call ("ride_vocal", R"({"instance": "Lead"})");
    // The shorter key list is part of the contract: with nothing committed there is no summary and
    // no confirmation by the plug-in.
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,targetDbOverBeat,phrases,phrasesMoved,set,note");
    EXPECT_EQ ((int) result["phrasesMoved"], 0);
    EXPECT_EQ (text (result["set"]), "[]");
    EXPECT_EQ (result["note"].toString(),
               "Every phrase already sits within half a dB of the target over the beat; nothing needed riding.");
    EXPECT_TRUE (rig.vox->messages().empty());
    EXPECT_TRUE (rig.changes.changes().empty());

    // A silent vocal has nothing to ride.
    SongRig quiet;
    // The vector is filled with zeros, so the track is captured but holds no phrase. The answer is
    // a nothing-to-do result and not an error.
    quiet.capture ("v", "Lead", std::vector<float> ((std::size_t) (4 * fs)), "lead_vocal");
    quiet.capture ("b", "Beat", beatWith ({}, 4.0), "instrumental");
    quiet.add ("v", "Lead", 0);
    EXPECT_EQ (text (quiet.call ("ride_vocal", R"({"instance": "Lead"})")),
               text (nothingToDoResult ("rode", "No vocal phrases were found in that audio, so there is nothing to ride.")));
}

TEST (RideVocal, RefusesWhatItCannotMeasure)
{
    RideRig rig (offMedian);
    // This instance is in the session but has no capture behind it, which is how a track added
    // after the capture looks to the tool.
    rig.add ("late", "New Vox", 0);
    struct Case
    {
        const char* args;
        juce::String error;
    };
    // One message covers both a number out of range and a wrong type: the string "3" is refused,
    // not converted.
    const juce::String target = "target_db_under_beat must be a number of dB, from -40 (above the beat) to 40 (below it).";
    const Case cases[] = {
        { R"({"instance": "Lead", "max_ride_db": 0.4})", "max_ride_db must be a number from 0.5 to 12." },
        { R"({"instance": "Lead", "target_db_under_beat": 40.5})", target },
        { R"({"instance": "Lead", "target_db_under_beat": "3"})", target },
        { R"({"instance": "New Vox"})", "There is no captured audio for New Vox" + dot()
                                            + "Vocal, so its levels are unknown. A track added after the capture needs "
                                              "capture_song again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        EXPECT_EQ (text (rig.call ("ride_vocal", c.args)), text (errorResult (c.error)));
    }

    SongRig noBeat;
    noBeat.capture ("v", "Lead", vocalAt ({ 1.0 }, 1.5, 4.0), "lead_vocal");
    // A second captured track is not enough. The beat has to carry the "instrumental" role, and
    // this one is "unknown".
    noBeat.capture ("k", "Keys", beatWith ({}, 4.0), "unknown");
    noBeat.add ("v", "Lead", 0);
    EXPECT_EQ (noBeat.call ("ride_vocal", R"({"instance": "Lead"})")["error"].toString(),
               "No instrumental track was captured, so there is no beat to balance the vocal against. Nothing was changed.");

    DeskRig noSong;
    noSong.add ("v", "Lead", 0);
    EXPECT_EQ (noSong.call ("ride_vocal", R"({"instance": "Lead"})")["error"].toString(),
               "There is no song model yet. Call capture_song and then get_song_structure first.");

    DeskRig noGain;
    addVocal (noGain.session, "v", "Lead", "{}", { "outputGain" });
    // Borrows the workspace of the rig that has a song, so the call gets past the song check and
    // fails on the absent parameter instead.
    noGain.tools.workspace() = rig.tools.workspace();
    EXPECT_EQ (noGain.call ("ride_vocal", R"({"instance": "Lead"})")["error"].toString(),
               "Lead" + dot() + "Vocal has no outputGain parameter to ride.");
    EXPECT_TRUE (rig.changes.changes().empty());
}

TEST (ThrowDelay, ThrowsOnTheBarsGiven)
{
    struct Case
    {
        const char* name;
        int beatsPerBar; // 0: no song model at all
        const char* args;
        const char* sent;
    };
    // By default a throw starts 0.75 beats before the phrase end and lasts 1.5 beats after it. In
    // 4/4 that is 0.1875 and 0.375 bars, so bar 16 gives 15.8125 to 16.375; in 3/4 it is 0.25 and
    // 0.5 bars, giving 15.75 to 16.5. A span given with both ends is used as it stands. In the
    // last case the throw at 19 cuts the old span into three, and its middle keeps 40 because 25
    // would be lower.
    const Case cases[] = {
        { "a phrase end in 4/4", 4, R"({"bars": [16]})", "spaceDelayMix 15.8125-16.375=25" },
        { "without a song a bar has four beats", 0, R"({"bars": [16]})", "spaceDelayMix 15.8125-16.375=25" },
        { "a phrase end in 3/4", 3, R"({"bars": [16], "mix_percent": 30})", "spaceDelayMix 15.75-16.5=30" },
        { "an exact span", 4, R"({"bars": [{"start_bar": 9, "end_bar": 10}]})", "spaceDelayMix 9-10=25" },
        { "never lower than the delay already there", 4, R"({"bars": [16, 19]})",
          "spaceDelayMix 15.8125-16.375=25 spaceDelayMix 18-18.8125=40 spaceDelayMix 18.8125-19.375=40 spaceDelayMix 19.375-20=40" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto rig = c.beatsPerBar > 0 ? std::make_unique<SongRig> (std::vector<Section> { { "verse", 1, 24 } }, c.beatsPerBar)
                                     : std::make_unique<SongRig>();
        if (c.beatsPerBar == 0)
            rig->tools.workspace() = {};
        // The base of 10 shows that the mix of a throw is absolute: the spans are written at 25,
        // not at 35.
        auto vox = rig->add ("v", "Lead", 0, R"({"spaceDelayMix": 10})");
        vox->reportMetrics ("paramMap", json (R"([{"startBar": 18, "endBar": 20, "param": "spaceDelayMix", "value": 40}])"));
        const auto result = callOnLead (*rig, "throw_delay", c.args);
        EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"])) << text (result);
        auto sent = spansOf (lastSpans (*vox));
        // The old span is present in each case. Where no throw touches it, it comes back whole and
        // is taken out here, so the expected text names just the throws. In the last case it has
        // been split, so nothing matches and its pieces are compared.
        EXPECT_EQ (sent.replace (" spaceDelayMix 18-20=40", ""), c.sent);
        EXPECT_EQ ((double) result["delayMixBasePercent"], 10.0);
        // Only the last case mentions bar 19, and it is the one with two throws.
        EXPECT_EQ ((int) result["throws"], juce::String (c.args).contains ("19") ? 2 : 1);
    }
}

TEST (ThrowDelay, ThrowsAfterTheHookPhrases)
{
    SongRig rig;
    rig.capture ("v", "Lead", vocalAt ({ 1.0 }, 1.0, 2.0), "lead_vocal");
    // Verse 2-4; in the first hook two phrases half a beat apart, then one that sings
    // on past the hook; in the second hook one phrase.
    rig.sings ({ { 2, 4 }, { 9, 10 }, { 10.125, 11 }, { 12, 13.5 }, { 17.5, 19.75 } });
    auto vox = rig.add ("v", "Lead", 0);
    vox->reportMetrics ("paramMap", {});

    // The label is matched without regard to case or surrounding spaces, and leaving it out means
    // the hooks. The second call runs with no reset in between and must give the same two spans,
    // not pile up more.
    for (const auto* where : { R"("where": "  HOOK ")", R"("reason": "Echo the hook")" })
    {
        const auto result = rig.call ("throw_delay", juce::String (R"({"instance": "Lead", )") + where + "}");
        EXPECT_EQ ((int) result["throws"], 2) << text (result);
        EXPECT_EQ (spansOf (lastSpans (*vox)), "spaceDelayMix 10.8125-11.375=25 spaceDelayMix 19.5625-20.125=25");
    }

    // Empties the reported list, so the next check sees only the throws of its own call.
    vox->reportMetrics ("paramMap", {});
    const auto all = rig.call ("throw_delay", R"({"instance": "Lead", "where": "all", "last_word_beats": 0})");
    // Five phrases give four throws, since the short gap after bar 10 rules that phrase out here
    // as well. With last_word_beats 0 each throw starts exactly at the phrase end.
    EXPECT_EQ ((int) all["throws"], 4) << text (all);
    EXPECT_EQ (spansOf (lastSpans (*vox)), "spaceDelayMix 4-4.375=25 spaceDelayMix 11-11.375=25 "
                                           "spaceDelayMix 13.5-13.875=25 spaceDelayMix 19.75-20.125=25");
}

TEST (ThrowDelay, RefusesWithTheReason)
{
    SongRig rig;
    rig.capture ("v", "Lead", vocalAt ({ 1.0 }, 1.0, 2.0), "lead_vocal");
    auto vox = rig.add ("v", "Lead", 0);
    SongRig noHook ({ { "verse", 1, 9 } });
    noHook.add ("v", "Lead", 0);
    // The song ends with the hook at bar 13 while the phrase sings on to 13.5, so there is a hook
    // phrase but no place for a throw after it.
    SongRig cutOff ({ { "verse", 1, 9 }, { "hook", 9, 13 } });
    cutOff.sings ({ { 12, 13.5 } });
    cutOff.add ("v", "Lead", 0);
    DeskRig noSong;
    noSong.add ("v", "Lead", 0);
    DeskRig noDelay;
    addVocal (noDelay.session, "v", "Lead", "{}", { "spaceDelayMix" });

    struct Case
    {
        // A reference, so that the check after the call reads the change log of the very rig that
        // was called.
        DeskRig& rig;
        const char* args;
        juce::String error;
    };
    // One bad bar refuses the whole call, even beside a good one. An empty list is refused too,
    // unlike in open_space, where it commits the spans as they are. The last case has no song
    // model, but given bars do not need one, so it gets as far as the absent delay.
    const Case cases[] = {
        { rig, R"({"bars": [0]})", "bars must be bar numbers of 1 or more." },
        { rig, R"({"bars": [16, 0.5]})", "bars must be bar numbers of 1 or more." },
        { rig, R"({"bars": []})", "bars gave no usable throw. Give bar numbers where phrases end, or {start_bar, end_bar} spans." },
        { rig, R"({"bars": [16, {"start_bar": 9}]})", "bars: start_bar and end_bar must be numbers." },
        { rig, R"({"where": "verse"})",
          R"(where must be "hook" (the end of every hook phrase) or "all" (every section's phrases), or give bars.)" },
        { rig, R"({"mix_percent": 0, "tail_beats": 0.1})", "tail_beats must be a number from 0.25 to 16." },
        { rig, R"({"where": "all"})", "The song model shows no lead vocal phrases. Give bars." },
        { noHook, "{}", R"(No hook with lead vocal was found in the song, so there is no phrase end to throw on. Give bars, or where "all".)" },
        { cutOff, "{}", "The phrases there leave no gap after them for a delay to ring in. Give bars to choose the throws yourself." },
        { noSong, "{}", "There is no song model yet. Call capture_song and then get_song_structure first." },
        { noDelay, R"({"bars": [16]})", "Lead" + dot() + "Vocal has no delay to throw." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // Compares the whole result as text, so an extra field beside the error would fail as
        // well.
        EXPECT_EQ (text (callOnLead (c.rig, "throw_delay", c.args)), text (errorResult (c.error)));
        EXPECT_TRUE (c.rig.changes.changes().empty());
    }
    EXPECT_TRUE (vox->messages().empty());
}

TEST (OpenSpace, RaisesTheReverbOverTheSections)
{
    const juce::String decay = R"({"id": "spaceReverbDecay", "name": "Decay", "unit": "s", "min": 0.3, "max": 8, "default": 2})";
    struct Case
    {
        const char* name;
        const char* args;
        const char* params;
        const char* sent;
        int sections;
    };
    // Reverb and delay amounts are added to the plug-in's own setting, 8 for the reverb by
    // default: 20 becomes 28, and 95 becomes 103, held at 100. The old span at 50 is not the
    // starting point, and where a section covers it, 28 replaces it though it is lower. The decay
    // is an absolute value, so 12 is held at the spec's maximum of 8. Spans come back in order of
    // start bar, whatever order the sections were asked in.
    const Case cases[] = {
        { "the hooks by default, from the plug-in's own setting", "{}", R"({"spaceReverbMix": 20})",
          "spaceReverbMix 9-13=28 spaceReverbMix 17-21=28", 2 },
        { "labels in any case and section numbers", R"({"sections": ["HOOK", " 3 "], "reverb_up_percent": 5})",
          R"({"spaceReverbMix": 20})", "spaceReverbMix 9-13=25 spaceReverbMix 13-17=25 spaceReverbMix 17-21=25", 3 },
        { "delay and decay too, the decay held in its range", R"({"sections": "verse", "delay_up_percent": 10, "decay_seconds": 12})",
          R"({"spaceReverbMix": 20, "spaceDelayMix": 5})",
          "spaceReverbMix 1-9=28 spaceDelayMix 1-9=15 spaceReverbDecay 1-9=8 spaceReverbMix 9-13=50 spaceReverbMix 13-17=28 spaceDelayMix 13-17=15 spaceReverbDecay 13-17=8", 2 },
        { "a reverb at its maximum is written at its maximum", R"({"bars": [{"start_bar": 2, "end_bar": 3.5}]})",
          R"({"spaceReverbMix": 95})", "spaceReverbMix 2-3.5=100 spaceReverbMix 9-13=50", 1 },
        { "no bars commits the list as it is", R"({"bars": []})", R"({"spaceReverbMix": 20})", "spaceReverbMix 9-13=50", 0 },
        { "no sections too", R"({"sections": []})", R"({"spaceReverbMix": 20})", "spaceReverbMix 9-13=50", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongRig rig;
        rig.capture ("v", "Lead", vocalAt ({ 1.0 }, 1.0, 2.0), "lead_vocal");
        auto vox = addVocal (rig.session, "v", "Lead", c.params, {}, decay);
        vox->reportMetrics ("paramMap", json (R"([{"startBar": 9, "endBar": 13, "param": "spaceReverbMix", "value": 50}])"));
        const auto result = callOnLead (rig, "open_space", c.args);
        EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"])) << text (result);
        EXPECT_EQ (spansOf (lastSpans (*vox)), c.sent);
        EXPECT_EQ ((int) result["sections"], c.sections);
        // Even the cases that add no span are logged as one change, because the existing list is
        // still committed.
        EXPECT_EQ (rig.changes.changes().size(), 1u);
    }
}

TEST (OpenSpace, RefusesWithTheReason)
{
    SongRig rig;
    rig.capture ("v", "Lead", vocalAt ({ 1.0 }, 1.0, 2.0), "lead_vocal");
    auto vox = addVocal (rig.session, "v", "Lead", "{}", { "spaceDelayMix" });
    SongRig noHook ({ { "verse", 1, 9 } });
    noHook.add ("v", "Lead", 0);
    DeskRig noSong;
    noSong.add ("v", "Lead", 0);
    DeskRig noReverb;
    addVocal (noReverb.session, "v", "Lead", "{}", { "spaceReverbMix" });

    struct Case
    {
        DeskRig& rig;
        const char* args;
        juce::String error;
    };
    // When two values are bad, the answer names one of them, here the delay. One unknown label
    // refuses the call even though "hook" exists. A span whose end equals its start is empty,
    // because end_bar is exclusive.
    const Case cases[] = {
        { rig, R"({"delay_up_percent": 10})", "Lead" + dot() + "Vocal has no delay to open." },
        { rig, R"({"decay_seconds": 2})", "decay_seconds must be a number of seconds in the reverb decay's range." },
        { rig, R"({"reverb_up_percent": -1, "delay_up_percent": 101})", "delay_up_percent must be a number from 0 to 100." },
        { rig, R"({"sections": ["hook", "bridge"]})", "The song has no section 'bridge'. Section labels and indexes come from get_song_structure." },
        { rig, R"({"bars": [{"start_bar": 5, "end_bar": 5}]})",
          "bars: end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 to 73 are start_bar 61, end_bar 74." },
        { noHook, "{}", "The song has no section 'hook'. Section labels and indexes come from get_song_structure." },
        { noSong, "{}", "There is no song model yet. Call capture_song and then get_song_structure first." },
        { noReverb, "{}", "Lead" + dot() + "Vocal has no reverb to open." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        EXPECT_EQ (text (callOnLead (c.rig, "open_space", c.args)), text (errorResult (c.error)));
        EXPECT_TRUE (c.rig.changes.changes().empty());
    }
    // Must stay ahead of the final call, which succeeds on this same rig and does send a message.
    EXPECT_TRUE (vox->messages().empty());

    // Without a delay, no delay move is asked for by default.
    EXPECT_TRUE (static_cast<bool> (rig.call ("open_space", R"({"instance": "Lead"})")["confirmedByPlugin"]));
}
