// The vocal gate: its settings from measured levels, and gate_vocals through the
// tool desk (which tracks are gated, what is skipped and why, preview, failed
// writes, and one capture with noise between phrases).
#include "brain/agent/VocalGate.h"
#include "brain/jobs/JobStructure.h"

#include "DeskRig.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Builds evidence that counts as measured. A test that wants the opposite clears the flag on its
// copy, as the refusal test does.
analysis::GateEvidence evidence (double floor, double peak, double quietest, double gapSeconds)
{
    analysis::GateEvidence e;
    e.measured = true;
    e.noiseFloorDb = floor;
    e.noisePeakDb = peak;
    e.quietestPhraseDb = quietest;
    e.gapSeconds = gapSeconds;
    e.gaps = 3;
    return e;
}

// One accepted plan: four measured levels in, five settings out. Times come from the gap length, 3
// % for hold and 6 % for release, then the limits 40 to 150 ms and 80 to 350 ms. A 0.8 s gap gives
// 24 and 48 ms, which rise to 40 and 80.
struct PlanRow
{
    const char* shows;
    double floor, peak, quietest, gap;
    // When the phrase is too close for the usual rule, the threshold is the middle between floor
    // and phrase. With floor -60 and phrase -46 the lowest opening level would be -54, already
    // over the limit of -56, so -53 is expected.
    double threshold, range, hold, release, after;
};

// Every row is set; noiseFloorAfter is the floor less the range, unrounded.
const PlanRow planRows[] = {
    { "a quarter of the way from the floor towards the phrase limit; short times held up",
      -70, -66, -30, 0.8, -57, 27, 40, 80, -97 },
    { "exactly 14 dB over the floor passes, at the midpoint",
      -60, -60, -46, 1.0, -53, 21, 40, 80, -81 },
    { "the noise peak raises the lowest opening level", -70, -60, -20, 2.0, -50, 30, 60, 120, -100 },
    { "a threshold above 0 dB is held at 0, a range of 12 rises to 20", 2, 2, 30, 2.0, 0, 20, 60, 120, -18 },
    { "a threshold of -91 is held at -80, a range of 34 down to 30", -100, -100, -70, 2.0, -80, 30, 60, 120, -130 },
    { "a range of 35 becomes 30", -101, -101, -70, 2.0, -80, 30, 60, 120, -131 },
    { "a range between the limits stays as it is", -75, -75, -40, 2.0, -64, 25, 60, 120, -100 },
    { "a floor with decimals: threshold -57.25 rounds to -57, the range from it", -70.6, -66, -30, 2.0, -57, 28, 60, 120, -98.6 },
    { "no gap length: the default hold and release", -70, -66, -30, 0.0, -57, 27, 60, 120, -97 },
    { "a negative gap length counts as none", -70, -66, -30, -1.0, -57, 27, 60, 120, -97 },
    { "a 10 s gap: hold 300 held down to 150, release 600 down to 350", -70, -66, -30, 10.0, -57, 27, 150, 350, -97 },
    { "a 2.5 s gap: hold and release between their limits", -70, -66, -30, 2.5, -57, 27, 75, 150, -97 },
};

TEST (VocalGatePlan, SettingsFollowTheMeasuredLevels)
{
    for (const auto& row : planRows)
    {
        SCOPED_TRACE (row.shows);
        const auto p = gate::plan (evidence (row.floor, row.peak, row.quietest, row.gap));
        ASSERT_TRUE (p.ok) << p.reason;
        EXPECT_TRUE (p.reason.isEmpty());
        EXPECT_EQ (p.thresholdDb, row.threshold);
        // The range follows from the rounded and limited threshold. With floor -70.6 the threshold
        // -57 gives 13.6 + 14 = 27.6, so 28; the unrounded -57.25 would give 27.35, so 27.
        EXPECT_EQ (p.rangeDb, row.range);
        EXPECT_EQ (p.holdMs, row.hold);
        EXPECT_EQ (p.releaseMs, row.release);
        // The reduction promised to the user is the range itself, after its limits of 20 and 30
        // dB.
        EXPECT_EQ (p.expectedReductionDb, row.range);
        EXPECT_NEAR (p.noiseFloorAfterDb, row.after, 1e-9);
    }
}

TEST (VocalGatePlan, RefusalsSayWhyAndLeaveTheDefaults)
{
    struct Row
    {
        const char* shows;
        // Inside Row this member hides the evidence() function. The rows are filled outside the
        // struct, where the name still means the function.
        analysis::GateEvidence evidence;
        const char* reason;
    };
    auto unmeasured = evidence (-70, -66, -30, 0.8);
    unmeasured.measured = false;
    const Row rows[] = {
        { "too few gaps", unmeasured, "there are not enough gaps between phrases to measure the noise" },
        { "13.9 dB over the noise, quoted as measured", evidence (-70, -70, -56.1, 1.0),
          "the quietest phrase is only 13.9 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
        { "six significant digits, unrounded", evidence (-60, -60, -50.123457, 1.0),
          "the quietest phrase is only 9.87654 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
        { "a phrase under the noise", evidence (-40, -40, -51.25, 1.0),
          "the quietest phrase is only -11.25 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.shows);
        const auto p = gate::plan (row.evidence);
        EXPECT_FALSE (p.ok);
        // The whole sentence is compared because the desk passes it on word for word as the reason
        // for a skipped track.
        EXPECT_EQ (p.reason, juce::String (row.reason));
        // A refused plan must not carry half-worked settings, so each one is held against a newly
        // made Plan.
        const gate::Plan fresh;
        EXPECT_EQ (p.thresholdDb, fresh.thresholdDb);
        EXPECT_EQ (p.rangeDb, fresh.rangeDb);
        EXPECT_EQ (p.holdMs, fresh.holdMs);
        EXPECT_EQ (p.releaseMs, fresh.releaseMs);
        EXPECT_EQ (p.expectedReductionDb, 0.0);
        EXPECT_EQ (p.noiseFloorAfterDb, 0.0);
    }
}

// Opens at -57 dB and takes 27 dB off: the floor goes from -70 to -97.
const analysis::GateEvidence usual = evidence (-70, -66, -30, 0.8);

// A tool desk whose workspace holds a capture folder and a song model, with the
// take review handed in by the test.
struct GateRig : DeskRig
{
    // Initialised from support, which DeskRig has already constructed because a base comes before
    // the members of the derived struct.
    juce::File folder = support.path().getChildFile ("Sessions").getChildFile ("take-1");
    // Read by the reviewer at each call, so tracks added after the rig is built still count.
    analysis::TakeReview review;

    // Sets up what gate_vocals asks for before it measures: a folder that exists and a song model.
    // The reviewer captures this, so a GateRig must stay where it was built and outlive its tool
    // calls.
    GateRig()
    {
        folder.createDirectory();
        tools.workspace().folder = folder;
        // An empty model is enough, as the review does not come from it. With no model at all the
        // tool would first run the song-structure job.
        tools.workspace().song = analysis::SongModel {};
        tools.unit<BalanceTools>().setTakeReviewer ([this] (const juce::File& reviewed, const analysis::SongModel&) {
            EXPECT_EQ (reviewed, folder);
            return review;
        });
    }

    // Adds one track to the review. The noise flag decides whether automatic choice picks it; the
    // gate evidence is there either way, so a track named by the caller can still be gated without
    // a finding.
    void reviewed (const juce::String& id, const juce::String& track, const analysis::GateEvidence& gate, bool noise,
                   bool separated = false)
    {
        analysis::ReviewedTrack t;
        t.track = track;
        t.instanceId = id;
        t.gate = gate;
        t.separatedFromMix = separated;
        t.takes.resize (2);
        // This finding is on every reviewed track, so a tool that took any finding for bleed would
        // gate too much. The noise finding sits on the second take, so looking at the first take
        // alone would miss it.
        t.takes[0].findings.push_back ({ "pitch", 1, 1.0, 3.0, "A little flat." });
        if (noise)
            t.takes[1].findings.push_back ({ "noise", 1, 3.0, 5.0, "Bleed or noise between phrases." });
        review.tracks.push_back (t);
    }

    juce::var gate (const juce::String& args) { return call ("gate_vocals", args); }

    // Reads the value held by the session. An unknown instance or setting gives NaN, which equals
    // nothing, so EXPECT_EQ fails instead of passing on a made-up 0.
    double param (const juce::String& id, const juce::String& param) const
    {
        const auto instance = session.find (id);
        const auto* spec = instance ? instance->findSpec (param) : nullptr;
        return spec != nullptr ? instance->valueOf (*spec) : std::nan ("");
    }
};

// Joins one property of each entry in list order, so a single comparison checks both names and
// order. Anything that is not an array gives an empty string, the same as an empty list.
juce::String namesIn (const juce::var& list, const char* key)
{
    juce::StringArray names;
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
            names.add (entry[key].toString());
    return names.joinIntoString (", ");
}

// The eight measured and planned values of an entry, without braces, so that a test can put the
// track before them and "applied" after them.
const juce::String usualEntry =
    R"("noiseFloorDb": -70, "quietestPhraseDb": -30, "thresholdDb": -57, "rangeDb": 27, "holdMs": 40, "releaseMs": 80, )"
    R"("expectedReductionDb": 27, "noiseFloorAfterDb": -97)";
const juce::String usualLine = "Lead Vox: gate opens at -57 dB, takes the noise between phrases from -70 to about -97 dB";
} // namespace

// Runs the same five reviewed tracks first as a preview and then for real. One is gated and three
// are skipped with a reason. Vox Double has no noise finding, so automatic choice leaves it out
// without listing it as skipped.
TEST (GateVocals, AutoGatesTheVocalsWithBleedAndSaysWhyOthersAreSkipped)
{
    GateRig rig;
    auto lead = rig.add ("v1", "Lead Vox", 0);
    rig.add ("v2", "Vox Double", 0);
    rig.add ("v3", "Beat", 1);
    rig.add ("v5", "Quiet Vox", 0);
    // The review spells the name in lower case while the answer must say "Lead Vox", the name the
    // instance has in the session.
    rig.reviewed ("v1", "lead vox", usual, true);
    rig.reviewed ("v2", "Vox Double", usual, false);
    // The evidence is good and there is a noise finding, so being separated from a mix is the only
    // ground for the skip.
    rig.reviewed ("v3#vocals", "Beat (vocals stem)", usual, true, true);
    // v4 is never added to the session, so there is no plug-in to write to.
    rig.reviewed ("v4", "Ghost Vox", usual, true);
    rig.reviewed ("v5", "Quiet Vox", evidence (-70, -70, -56.1, 1.0), true);
    const auto skipped =
        R"j([{"track": "Beat (vocals stem)", "reason": "this vocal was separated from a mix, so the beat leaks into its gaps and a gate would chop it"}, )j"
        R"({"track": "Ghost Vox", "reason": "it has no VeskEQ in the session to set"}, )"
        R"({"track": "Quiet Vox", "reason": "the quietest phrase is only 13.9 dB over the noise between phrases, so a gate would chop the voice; recording it again is the fix"}])";

    // Preview measures and reports, and writes nothing.
    std::vector<juce::String> progress;
    // Calls the desk directly because rig.gate() takes no progress callback.
    auto result = rig.tools.call ("gate_vocals", json (R"({"preview": true})"), rig.changes,
                                  [&progress] (const juce::String& line) { progress.push_back (line); }, nullptr);
    EXPECT_EQ (text (result), text (json (R"({"preview": true, "tracks": [{"track": "Lead Vox", "instance": "v1", )" + usualEntry
                                          + R"(}], "skipped": )" + skipped + R"(, "headline": "Would switch on: )" + usualLine + R"("})")));
    EXPECT_NE (std::find (progress.begin(), progress.end(), "Measuring the noise between phrases..."), progress.end());
    // Checked before the second call, which does write; later these two checks would no longer say
    // anything about the preview.
    EXPECT_TRUE (lead->messages ("set_params").empty());
    EXPECT_TRUE (rig.changes.changes().empty());

    // A preview only counts as a JSON true.
    result = rig.gate (R"({"preview": "yes"})");
    // The string "yes" is not true, so this call writes. The entry gains "applied" and the
    // headline changes from "Would switch on" to "Switched on"; the skipped list stays the same.
    EXPECT_EQ (text (result), text (json (R"({"preview": false, "tracks": [{"track": "Lead Vox", "instance": "v1", )" + usualEntry
                                          + R"(, "applied": true}], "skipped": )" + skipped + R"(, "headline": "Switched on: )" + usualLine + R"("})")));
    EXPECT_EQ (rig.param ("v1", "gateOn"), 1.0);
    EXPECT_EQ (rig.param ("v1", "gateThreshold"), -57.0);
    EXPECT_EQ (rig.param ("v1", "gateRange"), 27.0);
    EXPECT_EQ (rig.param ("v1", "gateHold"), 40.0);
    EXPECT_EQ (rig.param ("v1", "gateRelease"), 80.0);
    // A plain 0 and not NaN: the double has the setting and it was left off.
    EXPECT_EQ (rig.param ("v2", "gateOn"), 0.0);

    // One change per value, all with the reason, undone with the request.
    const auto& changes = rig.changes.changes();
    // Five values make a gate: gateOn, gateThreshold, gateRange, gateHold and gateRelease.
    ASSERT_EQ (changes.size(), 5u);
    for (const auto& change : changes)
    {
        EXPECT_EQ (change.instanceId, "v1");
        EXPECT_EQ (change.reason, "bleed between phrases sits at -70 dB; the gate opens at -57 dB and takes 27 dB off the gaps");
    }
}

// An argument that yields no name, such as a number, an object or a list of blanks, falls back to
// automatic choice. Names are trimmed and matched without regard to case, but ids must match
// exactly: "v2" finds the double and "V2" is skipped. "auto" is special only as a plain string;
// inside a list it is a track name like any other.
TEST (GateVocals, TheInstancesArgumentChoosesTheTracks)
{
    struct Row
    {
        const char* instances; // the argument's JSON; empty for none
        // Names as namesIn() joins them, in the order of the review and not of the request: asking
        // for v2 and then " LEAD VOX" still gives "Lead Vox, Vox Double".
        const char* gated;
        const char* skipped;
    };
    // "lead vox" has no noise finding, "Vox Double" has one.
    const Row rows[] = {
        { "", "Vox Double", "" },
        { R"("auto")", "Vox Double", "" },
        { R"(" AUTO ")", "Vox Double", "" },
        { R"("")", "Vox Double", "" },
        { "[]", "Vox Double", "" },
        { R"(["", "  "])", "Vox Double", "" },
        { "7", "Vox Double", "" },
        { R"({"name": "Lead Vox"})", "Vox Double", "" },
        { R"(["Lead Vox"])", "Lead Vox", "" },
        { R"(" Lead Vox ")", "Lead Vox", "" },
        { R"(["v2", " LEAD VOX"])", "Lead Vox, Vox Double", "" },
        { R"(["Nobody", "vox double"])", "Vox Double", "Nobody" },
        { R"(["V2"])", "", "V2" },
        { R"(["auto"])", "", "auto" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.instances);
        // A new rig for each row, so reviewed tracks and messages from one row cannot reach the
        // next.
        GateRig rig;
        auto lead = rig.add ("v1", "Lead Vox", 0);
        auto dbl = rig.add ("v2", "Vox Double", 0);
        rig.reviewed ("v1", "lead vox", usual, false);
        rig.reviewed ("v2", "Vox Double", usual, true);

        // An empty row leaves the argument out altogether, which is a different case from the row
        // that passes an empty JSON string.
        const juce::String args = juce::String (row.instances).isEmpty() ? juce::String (R"({"preview": true})")
                                                                          : R"({"preview": true, "instances": )" + juce::String (row.instances) + "}";
        const auto result = rig.gate (args);
        // No "error" key, even when every requested name was skipped: a name that is not found is
        // reported, but the call does not fail.
        EXPECT_EQ (keysOf (result).joinIntoString (","), "preview,tracks,skipped,headline");
        EXPECT_EQ (namesIn (result["tracks"], "track"), row.gated);
        EXPECT_EQ (namesIn (result["skipped"], "track"), row.skipped);
        if (juce::String (row.skipped).isNotEmpty())
        {
            // The first entry is enough, as no row expects more than one skipped name.
            EXPECT_EQ (result["skipped"][0]["reason"].toString(),
                       "no lead or double vocal track with that name has a voice in the capture, so there is nothing to "
                       "measure a gate from");
        }
        const auto headline = result["headline"].toString();
        // The headline begins with the first gated track. For "Lead Vox, Vox Double" the text up
        // to the comma is "Lead Vox", so it must start with "Would switch on: Lead Vox: ".
        if (juce::String (row.gated).isEmpty())
            EXPECT_EQ (headline, "No gate was set.");
        else
            EXPECT_TRUE (headline.startsWith ("Would switch on: " + juce::String (row.gated).upToFirstOccurrenceOf (",", false, false) + ": "))
                << headline;
        EXPECT_TRUE (lead->messages ("set_params").empty());
        EXPECT_TRUE (dbl->messages ("set_params").empty());
    }
}

// With nothing to gate and nothing skipped the answer shrinks to an empty track list and a
// headline, the same with and without preview.
TEST (GateVocals, WithoutBleedTheAnswerIsThatNoGateIsNeeded)
{
    GateRig rig;
    rig.add ("v1", "Lead Vox", 0);
    const auto noBleed = text (json (
        R"({"tracks": [], "headline": "No bleed between phrases was found on any lead or double vocal, so no gate is needed."})"));
    // Must come before reviewed() is called, while the review is still empty.
    EXPECT_EQ (text (rig.gate ("{}")), noBleed) << "nothing reviewed";
    rig.reviewed ("v1", "Lead Vox", usual, false);
    EXPECT_EQ (text (rig.gate (R"({"preview": true})")), noBleed) << "reviewed, but no noise finding";
    EXPECT_TRUE (rig.changes.changes().empty());
}

// Two tracks fail in different ways: one plug-in refuses the message, the other lacks four of the
// five settings. Both stay in the track list with an error each, and since no track could be set,
// the answer as a whole also carries an error.
TEST (GateVocals, EveryWriteRejected)
{
    GateRig rig;
    auto lead = rig.add ("v1", "Lead Vox", 0);
    lead->mode = FakePlugin::Mode::Refuse;
    // A version of the plug-in without the gate's settings: only gateOn is known.
    auto h = hello ("v2", "Vox Double", 0);
    // Points into the array held by h, so the removals below change the hello that is registered
    // later.
    auto* specs = h["paramSpec"].getArray();
    // Runs from the back, since removing an entry shifts the ones behind it and a forward loop
    // would step over the next.
    for (int i = specs->size(); --i >= 0;)
        if ((*specs)[i]["id"].toString().startsWith ("gate") && (*specs)[i]["id"].toString() != "gateOn")
            specs->remove (i);
    // Built by hand because the list of settings has to be cut down before the instance is
    // registered.
    auto dbl = std::make_shared<FakePlugin> (rig.session);
    dbl->id = "v2";
    rig.session.registerInstance (h, dbl);
    rig.reviewed ("v1", "Lead Vox", usual, true);
    rig.reviewed ("v2", "Vox Double", usual, true);

    const auto result = rig.gate ("{}");
    EXPECT_EQ (keysOf (result).joinIntoString (","), "preview,tracks,skipped,headline,error");
    EXPECT_EQ (result["headline"].toString(), "No gate was set.");
    EXPECT_EQ (result["error"].toString(), "The gate could not be set on any track.");
    ASSERT_EQ (result["tracks"].size(), 2);
    for (const auto& entry : *result["tracks"].getArray())
    {
        EXPECT_FALSE (entry.hasProperty ("applied"));
        // Track, instance and the eight values fill places 0 to 9, so place 10 is where "applied"
        // would otherwise stand.
        EXPECT_EQ (keysOf (entry)[10], "error");
    }
    EXPECT_TRUE (result["tracks"][0]["error"].toString().contains ("no longer connected")) << text (result);
    // A refused message gives one text, while unknown settings give a list with one entry per
    // setting. gateOn is missing from that list because this plug-in does know it.
    const auto rejected = result["tracks"][1]["error"];
    ASSERT_TRUE (rejected.isArray()) << text (result);
    EXPECT_EQ (namesIn (rejected, "param"), "gateThreshold, gateRange, gateHold, gateRelease");
}

// Goes through what must be there before measuring: a folder that exists, then a song model. A
// track with bleed is in the review from the start, so an answer about missing bleed cannot hide
// these errors.
TEST (GateVocals, NeedsACaptureAndASongModel)
{
    GateRig rig;
    rig.reviewed ("v1", "Lead Vox", usual, true);
    const auto noCapture = text (json (R"({"error": "There is no captured session yet. Call capture_song first."})"));
    rig.tools.workspace().folder = rig.folder.getSiblingFile ("gone");
    EXPECT_EQ (text (rig.gate ("{}")), noCapture) << "a folder that does not exist";
    rig.tools.workspace().folder = juce::File();
    EXPECT_EQ (text (rig.gate (R"({"preview": true})")), noCapture) << "no folder";

    // No song model: the song-structure job runs over the capture folder, and
    // when it cannot make one its answer is the tool's.
    rig.tools.workspace().begin (rig.folder);
    // The direct run works on a copy, so the workspace the tool uses is still without a song when
    // gate_vocals is called.
    SongWorkspace copy = rig.tools.workspace();
    // Runs the job itself to get the expected answer, so this test does not depend on the wording
    // of its error. The folder exists but holds no captures.
    const auto expected = SongStructure (rig.tools.environment())
                              .run (json (R"({"session_dir": ")" + rig.folder.getFullPathName() + R"("})"), {}, copy);
    // Without an error here the comparison below would no longer be about a failed job.
    ASSERT_TRUE (expected.hasProperty ("error")) << text (expected);
    EXPECT_EQ (text (rig.gate ("{}")), text (expected));
    EXPECT_FALSE (rig.tools.workspace().song.has_value());
}

// The whole path with real audio: captures are written to disk, reviewed, planned and set. It uses
// DeskRig and not GateRig, so no review is handed in and the noise has to be found in the sound.
TEST (GateVocals, ACaptureWithNoiseBetweenPhrasesIsReviewedAndGated)
{
    DeskRig rig;
    constexpr double fs = 44100.0;
    const auto folder = rig.support.path().getChildFile ("Sessions").getChildFile ("take-1");
    folder.createDirectory();
    const auto at = [] (double seconds) { return (size_t) std::llround (seconds * fs); };

    // A lead over steady noise at -35 dB and a double on silence, both sung in
    // four phrases of a second and a half, two and a half seconds apart.
    auto lead = vesk::tune::testing::noise (fs, 16.0, (float) std::pow (10.0, -35.0 / 20.0), 3);
    // True silence between the phrases, so the double has nothing to gate. It must appear neither
    // among the gated tracks nor among the skipped ones.
    std::vector<float> dbl (at (16.0), 0.0f);
    // Three notes of half a second make each phrase 1.5 s, so the first runs from 0.5 to 2.0 s and
    // the next starts at 4.5 s. The last ends at 14.0 s, inside the 16 s buffers.
    for (double start : { 0.5, 4.5, 8.5, 12.5 })
    {
        vesk::testing::singLine (lead, fs, at (start), { 60.0, 64.0, 67.0 }, { 0.5 });
        vesk::testing::singLine (dbl, fs, at (start), { 64.0, 67.0, 71.0 }, { 0.5 });
    }
    analysis::SongModel song;
    song.sampleRate = fs;
    song.bpm = 120.0;
    // Four beats of half a second at 44100 Hz: 4 x 0.5 x 44100 = 88200.
    song.barSamples = 88200.0;
    song.key = { "C", "Major", 0.8, "Beat" };
    for (const auto& [id, track, samples] : { std::tuple { "v1", "Lead Vox", &lead }, std::tuple { "v2", "Vox Double", &dbl } })
    {
        auto segment = vesk::testing::CaptureSegment::mono (0, *samples);
        segment.onGrid (120.0, fs);
        vesk::testing::CaptureFolderWriter (folder).write (vesk::testing::CaptureInstance (id, track, 0, fs, { segment }));
        // The id and name are the same in the capture, the song model and the session; the id is
        // what ties the measured track to the plug-in that gets the settings.
        song.instances.push_back ({ id, track, juce::String (id) == "v1" ? "lead_vocal" : "double_or_harmony", 0.9, 0.0, {} });
        rig.add (id, track, 0);
    }
    // Stores the model beforehand, so the tool goes straight to the review without running the
    // song-structure job.
    rig.tools.workspace().storeAnalysis (folder, {}, song);

    const auto result = rig.call ("gate_vocals");
    ASSERT_EQ (namesIn (result["tracks"], "track"), "Lead Vox") << text (result);
    EXPECT_EQ (namesIn (result["skipped"], "track"), "");
    const auto& entry = result["tracks"][0];
    EXPECT_TRUE ((bool) entry["applied"]);
    const double floor = entry["noiseFloorDb"];
    const double threshold = entry["thresholdDb"];
    EXPECT_NEAR (floor, -35.0, 2.0);
    // The planner's two margins: at least 6 dB over the floor and at least 10 dB under the
    // quietest phrase. The exact value depends on the measured audio, so only the bounds are
    // checked.
    EXPECT_GE (threshold, floor + 6.0);
    EXPECT_LE (threshold, (double) entry["quietestPhraseDb"] - 10.0);
    EXPECT_GE ((double) entry["rangeDb"], 20.0);
    EXPECT_LE ((double) entry["rangeDb"], 30.0);
    // Hold and release at 3 % and 6 % of the gaps.
    EXPECT_NEAR ((double) entry["holdMs"], 75.0, 8.0);
    // 6 % of 2.5 s is 150 ms. The tolerance of 15 ms accepts measured gaps from 2.25 to 2.75 s.
    EXPECT_NEAR ((double) entry["releaseMs"], 150.0, 15.0);

    const auto instance = rig.session.find ("v1");
    EXPECT_EQ (instance->valueOf (*instance->findSpec ("gateOn")), 1.0);
    // Compared exactly: the threshold in the answer must be the very value the plug-in was given,
    // not a rounded form of it.
    EXPECT_EQ (instance->valueOf (*instance->findSpec ("gateThreshold")), threshold);
    EXPECT_EQ (rig.changes.changes().size(), 5u);
}
