/*
 * Checks the job that compares a song's Stereo Out capture with a reference record, from the
 * spelling of the file path to the findings and the JSON file kept beside the capture. Two tests
 * call the path parser and the current-value lookup directly; the others share a fixture that
 * writes synthetic signals as captures and WAV records and mostly goes through the rig's tool
 * call. Expected answers are either fixed texts or worked out again with the same decoder,
 * descriptor and comparison. A capture folder has to be made current with useFolder() before a
 * match, unless session_dir names one.
 */
#include "brain/jobs/JobReference.h"

#include "brain/base/ChildProcessRun.h"
#include "brain/jobs/JudgementShared.h"
#include "brain/mix/AudioFileDecoding.h"
#include "brain/mix/MixDescriptor.h"
#include "brain/mix/ReferenceMatch.h"
#include "brain/tests/jobs/JudgementRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::jobtest;
using vesk::brain::mixtest::pink;
using vesk::brain::mixtest::sine;

// The space at the end is part of the compared text: one test expects this string alone, another
// expects a note from the mix source straight after it.
const juce::String noStereoOut = "The captured session has no usable Stereo Out recording to compare with. Capture the song again with "
                                 "VeskEQ on the Stereo Out. ";

// Pink noise puts energy across the whole spectrum, and a quiet 440 Hz tone is added on top. The
// tone is made as long as the noise, so the index stays in range for both.
std::vector<float> mixSignal (std::size_t seconds)
{
    auto x = pink (seconds * (std::size_t) fs, 11);
    const auto tone = sine (440.0, fs, x.size(), 0.1);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += tone[i];
    return x;
}

// GoogleTest builds a new fixture for each test, so records, captures and live instances do not
// carry over from one to the next.
struct MatchReference : ::testing::Test
{
    JudgementRig rig;
    vesk::testing::TempFolder records;

    // A record in a folder of its own, as a 16-bit stereo WAV.
    juce::File record (const juce::String& name, const std::vector<float>& left, const std::vector<float>& right)
    {
        const auto file = records.file (name);
        vesk::testing::WavLayout layout;
        layout.encoding = vesk::testing::WavEncoding::pcm16;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE (vesk::testing::writeWav (file, { left, right }, fs, layout));
        return file;
    }

    // The song: a Stereo Out capture of this mix and a lead vocal.
    void song (const std::vector<float>& mix)
    {
        // Three separate steps: the audio goes to the capture folder, the instance joins the live
        // session, and useFolder() makes the folder the one a match reads by default.
        rig.capture ("out", "Stereo Out", 2, mix);
        rig.add ("out", "Stereo Out", 2);
        rig.useFolder();
    }

    // The extra text is spliced in before the closing brace, so it has to begin with its own
    // comma, as in , "session_dir": "...". The path goes through the JSON writer, which quotes and
    // escapes it.
    juce::var match (const juce::File& file, const juce::String& extra = {})
    {
        return rig.run ("match_reference", "{\"file\": " + juce::JSON::toString (file.getFullPathName()) + extra + "}");
    }
};

TEST (ReferenceFileArgument, EverySpellingOfOnePathGivesTheSameFile)
{
    // Spaces, a # and brackets give each spelling something to undo: quotes to strip, percent
    // codes to decode or backslashes to drop.
    const juce::String path = "/Users/me/My Music/Track #1 (Final).wav";
    struct Case
    {
        juce::String given;
        juce::String file; // empty: no absolute path
    };
    // In the URL forms %20 and + both become a space and %23 becomes #, and the scheme may be in
    // capitals. Relative paths, a leading ~ and a file URL with only two slashes name no absolute
    // path, so they give an empty file rather than a guess based on the working folder.
    const Case cases[] = {
        { path, path },
        { "  " + path + "\t", path },
        { "'" + path + "'", path },
        { "\"" + path + "\"", path },
        { "\" " + path + " \"", path },
        { "file:///Users/me/My%20Music/Track%20%231%20(Final).wav", path },
        { "FILE:///Users/me/My%20Music/Track%20%231%20(Final).wav", path },
        { "'file:///Users/me/My+Music/Track%20%231%20(Final).wav'", path },
        { "/Users/me/My\\ Music/Track\\ #1\\ (Final).wav", path },
        { "'/Users/me/a.wav\"", {} }, // quotes that do not pair are kept
        { "\"", {} },
        { "record.wav", {} },
        { "Music/record.wav", {} },
        { "~/Music/record.wav", {} },
        { "file://record.wav", {} },
        { "", {} },
    };
    for (const auto& c : cases)
    {
        // A default juce::File has an empty full path, so one comparison covers both the accepted
        // and the refused spellings.
        const auto file = ReferenceMatcher::fileFromArgument (c.given);
        EXPECT_EQ (file.getFullPathName(), c.file) << c.given;
    }
}

TEST (CurrentValueLookup, FirstInstanceOnTheTrackThatHasTheParameter)
{
    using mixtest::instanceWith;
    // Track names are compared trimmed and without regard to case, but as a whole: "Lead" does not
    // find "Lead Vox". For "Mix" and midGain, b matches by name but lacks the parameter, c gives
    // 1.5, and the 4.0 of d is not reached.
    const auto lookup = currentValueLookup ({ instanceWith ("a", " Lead Vox ", 0, { { "outputGain", -2.0 } }),
                                              instanceWith ("b", "Mix", 2), // no midGain: passed over
                                              instanceWith ("c", "mix", 2, { { "midGain", 1.5 } }),
                                              instanceWith ("d", "MIX", 2, { { "midGain", 4.0 } }) });
    struct Case
    {
        const char* track;
        const char* parameter;
        // Empty when no instance has that track, and also when the track is there without the
        // parameter.
        std::optional<double> value;
    };
    for (const auto& c : { Case { "lead vox", "outputGain", -2.0 }, Case { "  LEAD VOX", "outputGain", -2.0 },
                           Case { "Mix", "midGain", 1.5 }, Case { "Mix", "outputGain", std::nullopt },
                           Case { "Beat", "outputGain", std::nullopt }, Case { "Lead", "outputGain", std::nullopt } })
        EXPECT_EQ (lookup (c.track, c.parameter), c.value) << c.track << " " << c.parameter;
}

// The record's numbers are kept beside the capture in a fixed form; the comparison
// runs against the Stereo Out capture.
TEST_F (MatchReference, KeepsTheRecordsNumbersAndComparesWithTheStereoOut)
{
    const auto mix = mixSignal (4);
    song (mix);
    rig.add ("lead", "Lead Vox", 0);
    const auto file = record ("Track #1 (Final Mix).wav", scaled (mix, -0.5), scaled (mix, -0.5));

    const auto r = match (file);
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    // Pins the order of the answer's keys as well as their presence; a clean match carries no
    // warnings key.
    EXPECT_EQ (keysOf (r).joinIntoString (","), "reference,sessionDir,keptAs,differences,findings,basis,note");
    EXPECT_EQ (r["reference"]["name"].toString(), "Track #1 (Final Mix)");
    EXPECT_EQ ((int) r["reference"]["seconds"], 4);
    EXPECT_EQ (r["sessionDir"].toString(), rig.folder().getFullPathName());
    // Only the letters and digits of the record's name reach the file name: the spaces, the # and
    // the brackets are dropped.
    EXPECT_EQ (r["keptAs"].toString(), "reference-Track1FinalMix.json");
    // The same mix half a dB down: nothing to find.
    EXPECT_EQ (r["note"].toString(), "The mix is within a couple of dB of the record in every band, in width and in loudness.");
    EXPECT_EQ (rig.progress.joinIntoString ("|"), "Listening to Track #1 (Final Mix)...|Comparing it with the mix...");

    // The kept file: JUCE's multi-line layout with CR LF endings, features in key order, three decimals.
    const auto kept = rig.folder().getChildFile ("reference-Track1FinalMix.json");
    // Read as raw bytes, since loading the file as text could hide a byte-order mark.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (kept.loadFileAsData (bytes));
    const auto raw = bytes.toString();
    EXPECT_TRUE (raw.startsWith ("{\r\n  \"version\": 1,\r\n  \"name\": \"Track #1 (Final Mix)\",\r\n  \"seconds\": 4.0,\r\n  \"features\": {\r\n"))
        << raw.substring (0, 120);
    // With each CR LF pair removed, a line feed that is still there would be a bare one.
    EXPECT_EQ (raw.replace ("\r\n", "").indexOfChar ('\n'), -1);
    EXPECT_NE ((unsigned char) bytes[0], 0xEF); // no byte-order mark

    const auto parsed = juce::JSON::parse (raw);
    auto* features = parsed["features"].getDynamicObject();
    ASSERT_NE (features, nullptr);
    juce::StringArray keys;
    for (const auto& p : features->getProperties())
        keys.add (p.name.toString());
    auto sorted = keys;
    // The false keeps the sort case-sensitive, so this is plain character order.
    sorted.sort (false);
    EXPECT_EQ (keys, sorted);
    EXPECT_EQ (keys.size(), 50);
    // The order is that of text, not of numbers: at the first difference '0' comes before '2', so
    // 1000 stands between 100 and 125.
    EXPECT_LT (keys.indexOf ("spec_100"), keys.indexOf ("spec_1000"));
    EXPECT_LT (keys.indexOf ("spec_1000"), keys.indexOf ("spec_125"));
    EXPECT_TRUE (keys.contains ("spec_31.5"));
    for (const auto& p : features->getProperties())
    {
        // A value with three decimals, such as -12.345, becomes a whole number when multiplied by
        // 1000. The tolerance is there because most such decimals have no exact binary form.
        const double thousandths = (double) p.value * 1000.0;
        EXPECT_NEAR (thousandths, std::round (thousandths), 1e-6) << p.name.toString();
    }

    // The numbers are the record's own, as the descriptor measures the decoded file.
    const auto decoded = mix::decodeAudioFile (file, 1200.0);
    ASSERT_TRUE (decoded.audio.has_value());
    const auto expected = refmatch::Target::from ("Track #1 (Final Mix)", mix::describe (*decoded.audio));
    // Both sides are written by the same call with the same number of decimals, so a difference in
    // the text means a difference in keys, order or values.
    EXPECT_EQ (juce::JSON::toString (expected.toVar(), false, 15), juce::JSON::toString (parsed, false, 15));
    // A match only reads the mix, so it leaves nothing for Undo.
    EXPECT_TRUE (rig.changes.empty());
}

TEST_F (MatchReference, ADifferentRecordGivesFindingsWithTheInstancesMoves)
{
    const auto mix = mixSignal (4);
    song (mix);
    // The live value given here has to come back as "current" in the move suggested for this
    // track.
    rig.add ("lead", "Lead Vox", 0, R"({"outputGain": -1.5})");
    // A record that is all low tone: the mix is far too bright against it.
    const auto low = sine (80.0, fs, 4 * (std::size_t) fs, 0.5);
    const auto r = match (record ("Dark.wav", low, low));

    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_FALSE (r.hasProperty ("note"));
    const auto* findings = r["findings"].getArray();
    ASSERT_NE (findings, nullptr);
    ASSERT_FALSE (findings->isEmpty());
    juce::StringArray moveTracks;
    // Not every finding needs to carry moves, so those without an array are passed over. Each
    // track is noted once.
    for (const auto& f : *findings)
        if (const auto* moves = f["suggestedMoves"].getArray())
            for (const auto& m : *moves)
                moveTracks.addIfNotAlreadyThere (m["track"].toString());
    // The master's moves name the Master instance's track; the voice move the lead's.
    EXPECT_TRUE (moveTracks.contains ("Stereo Out")) << moveTracks.joinIntoString (",");
    for (const auto& f : *findings)
    {
        if (f["id"].toString() == "match.voice")
        {
            EXPECT_EQ (f["suggestedMoves"][0]["track"].toString(), "Lead Vox");
            EXPECT_EQ ((double) f["suggestedMoves"][0]["current"], -1.5);
        }
    }

    // The job's differences and findings are the service's, unchanged.
    juce::StringArray notes;
    // The expected answer is built from the same inputs the job has: the Master capture in the
    // folder, the decoded record and the live session.
    const auto captured = ReferenceMatcher::mixFromMasterCapture (rig.folder(), rig.tools.workspace(), {}, notes);
    ASSERT_TRUE (captured.has_value());
    const auto decoded = mix::decodeAudioFile (records.file ("Dark.wav"), 1200.0);
    ASSERT_TRUE (decoded.audio.has_value());
    refmatch::Context context;
    // The context has to mirror the job's own. Without the vocal track and the current values, the
    // moves would name other tracks or lack their "current", and the texts below would differ.
    context.vocalTrack = "Lead Vox";
    context.currentValue = currentValueLookup (rig.session.liveInstances());
    const auto expected = refmatch::compare (*captured, refmatch::Target::from ("Dark", mix::describe (*decoded.audio)), context);
    EXPECT_EQ (text (r["differences"]), text (expected.differences));
    // Checked before the loop, which indexes both lists by the same i.
    ASSERT_EQ ((size_t) findings->size(), expected.findings.size());
    for (size_t i = 0; i < expected.findings.size(); ++i)
        EXPECT_EQ (text ((*findings)[(int) i]), text (expected.findings[i].toVar()));
}

TEST_F (MatchReference, AnM4aRecordIsReadThroughTheConverter)
{
    const juce::File ffmpeg ("/usr/bin/ffmpeg");
    // A machine without the converter fails here with a hint, rather than later with an unclear
    // decoding error.
    ASSERT_TRUE (ffmpeg.existsAsFile()) << "ffmpeg is installed by scripts/install-deps";
    const auto mix = mixSignal (3);
    song (mix);
    const auto wav = record ("source.wav", mix, mix);
    const auto m4a = records.file ("My Record.m4a");
    // -nostdin and -y keep ffmpeg from waiting for an answer on the terminal, which would hold the
    // test until the timeout.
    const vesk::ArgumentVector make (ffmpeg, { "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName(), "-c:a", "aac", "-b:a", "192k",
                                               m4a.getFullPathName() });
    const auto made = runChildProcess (make, 60000);
    ASSERT_TRUE (made.exited && made.exitCode == 0);

    const auto r = match (m4a);
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_EQ (r["reference"]["name"].toString(), "My Record");
    // The cast drops any fraction, so a little padding added by the AAC encoder does not matter.
    EXPECT_EQ ((int) r["reference"]["seconds"], 3);
    EXPECT_EQ (r["keptAs"].toString(), "reference-MyRecord.json");
}

// Refusals, each before anything that follows it runs.
TEST_F (MatchReference, WhatIsRefusedAndWhen)
{
    const auto mix = mixSignal (2);
    const auto good = record ("good.wav", mix, mix);
    const auto fifo = records.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Takes the raw arguments, unlike match(), so that a missing, blank or wrongly typed file can
    // be sent.
    auto error = [this] (const juce::String& args) { return rig.run ("match_reference", args)["error"].toString(); };

    EXPECT_EQ (error ("{}"), "Missing 'file': the full path of the audio file to match.");
    EXPECT_EQ (error (R"({"file": "  "})"), "Missing 'file': the full path of the audio file to match.");
    EXPECT_EQ (error (R"({"file": 12})"), "Missing 'file': the full path of the audio file to match.");
    EXPECT_EQ (error (R"({"file": "good.wav"})"), "'file' must be the full path of an audio file on this Mac.");
    // A FIFO is refused at once (opening it would wait for a writer), and so is a folder.
    EXPECT_EQ (error ("{\"file\": " + juce::JSON::toString (fifo.getFullPathName()) + "}"), "There is no file at " + fifo.getFullPathName() + ".");
    EXPECT_EQ (error ("{\"file\": " + juce::JSON::toString (records.path().getFullPathName()) + "}"),
               "There is no file at " + records.path().getFullPathName() + ".");
    EXPECT_EQ (error (R"({"file": "/no/such/record.wav"})"), "There is no file at /no/such/record.wav.");

    // The folder: none yet, one outside the sessions folder, a relative one.
    EXPECT_EQ (match (good)["error"].toString(), "There is no captured session yet. Call capture_song first, with the mix playing.");
    // One text for every folder that is refused. The sessions folder itself is among them, and so
    // is a path that starts inside it and climbs out: s-1/../../ ends at its parent, so comparing
    // the beginning of the path would not be enough.
    const auto refusal = "session_dir must be a capture folder under " + rig.sessions.getFullPathName() + ".";
    for (const auto& dir : { records.path().getFullPathName(), juce::String ("s-1"), rig.sessions.getFullPathName(),
                             rig.sessions.getFullPathName() + "/s-1/../../" })
        EXPECT_EQ (match (good, ", \"session_dir\": " + juce::JSON::toString (dir))["error"].toString(), refusal) << dir;

    // A record under a second, then no Stereo Out: the first writes nothing, the second keeps the record's file.
    rig.capture ("beat", "Beat", 1, mix);
    rig.useFolder();
    // 40000 samples are less than a second at this rate, and the tone is well above silence, so it
    // is the length that is refused.
    const auto shortOne = record ("short.wav", sine (440.0, fs, 40000, 0.3), sine (440.0, fs, 40000, 0.3));
    EXPECT_EQ (match (shortOne)["error"].toString(), "That file is silent or shorter than a second, so there is nothing to match.");
    EXPECT_FALSE (rig.folder().getChildFile ("reference-short.json").exists());
    // The record is measured and kept before the mix is looked for, which is why its file exists
    // although the match itself was refused.
    EXPECT_EQ (match (good)["error"].toString(), noStereoOut);
    EXPECT_TRUE (rig.folder().getChildFile ("reference-good.json").existsAsFile());

    const auto bad = records.file ("bad.wav");
    // The .wav ending gets the file past the path checks; it is the content that fails to decode.
    bad.replaceWithText ("not audio");
    EXPECT_EQ (match (bad)["error"].toString(), "VeskEQ could not read that file as audio.");

    // The cancel comes with the first progress text, before the missing Stereo Out is noticed, so
    // the answer is "Cancelled." and not that refusal.
    rig.cancelOn = "Listening to good...";
    EXPECT_EQ (match (good)["error"].toString(), "Cancelled.");
}

TEST_F (MatchReference, AnOlderFolderByNameAndARecordThatCannotBeKept)
{
    const auto mix = mixSignal (2);
    vesk::testing::CaptureFolderWriter older { rig.sessions.getChildFile ("s-0") };
    // The last argument sends the capture to the older folder. useFolder() is not called in this
    // test, so the match can find the folder only through session_dir.
    rig.capture ("out", "Stereo Out", 2, mix, &older);
    rig.add ("out", "Stereo Out", 2);
    // A folder (not empty) where the kept file would go: the save fails, the match does not.
    ASSERT_TRUE (older.path().getChildFile ("reference-name.json/keep").create());

    // The spaces around the folder's path are deliberate: they are trimmed, and the answer gives
    // the plain path.
    const auto r = match (record ("name.wav", mix, mix), ", \"session_dir\": " + juce::JSON::toString (" " + older.path().getFullPathName() + " "));
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_EQ (r["sessionDir"].toString(), older.path().getFullPathName());
    // An empty name tells the caller that nothing was kept, while the warning below says what
    // follows from it.
    EXPECT_EQ (r["keptAs"].toString(), "");
    EXPECT_EQ (strings (r["warnings"]).joinIntoString ("|"),
               "The record's numbers could not be saved with the song, so it will have to be matched again next time.");
    EXPECT_FALSE (rig.tools.workspace().hasCapture()); // naming a folder does not make it current
}

// The mix source stops at the first valid Master capture and gives nothing on a cancel.
TEST_F (MatchReference, TheMixSourceReadsMasterCapturesInOrder)
{
    // The prefixes a, b and c set the order. The silent Master capture is passed over, the second
    // is valid although its track is called "Output", and the Beat capture is not a Master one.
    rig.capture ("a-silent", "Stereo Out", 2, std::vector<float> (2 * (std::size_t) fs, 0.0f));
    rig.capture ("b-out", "Output", 2, mixSignal (2));
    rig.capture ("c-beat", "Beat", 1, mixSignal (2));
    juce::StringArray warnings;
    const auto found = ReferenceMatcher::mixFromMasterCapture (rig.folder(), rig.tools.workspace(), {}, warnings);
    ASSERT_TRUE (found.has_value());
    EXPECT_NEAR (found->seconds, 2.0, 0.01);

    // Set before the call, so the source gives nothing even though the folder holds a valid
    // capture. The context keeps only a pointer, so the flag has to outlive it.
    std::atomic<bool> stopped { true };
    JobContext cancelled;
    cancelled.cancelled = &stopped;
    EXPECT_FALSE (ReferenceMatcher::mixFromMasterCapture (rig.folder(), rig.tools.workspace(), cancelled, warnings).has_value());

    // A given source replaces the default, and its warnings follow the save warning.
    const auto other = [] (const juce::File&, SongWorkspace&, const JobContext&, juce::StringArray& w) -> std::optional<mix::MixDescriptor> {
        // Gives a note but no mix, which leads to the missing Stereo Out refusal with the note
        // added to it.
        w.add ("A note from the source.");
        return std::nullopt;
    };
    rig.useFolder();
    // Built directly instead of through the rig's tool call, because the mix source is passed to
    // the constructor.
    ReferenceMatcher matcher (rig.tools.environment(), other);
    const auto file = record ("x.wav", mixSignal (2), mixSignal (2));
    const auto r = matcher.run (json ("{\"file\": " + juce::JSON::toString (file.getFullPathName()) + "}"), {}, rig.tools.workspace());
    // The record could be saved here, so no save warning comes before the source's note.
    EXPECT_EQ (r["error"].toString(), noStereoOut + "A note from the source.");
}
} // namespace
