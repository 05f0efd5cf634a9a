#include "brain/jobs/JobJudge.h"

#include "brain/mix/GenreReference.h"
#include "brain/tests/jobs/JudgementRig.h"
#include "brain/tests/jobs/LyingIndex.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::jobtest;
using vesk::brain::mixtest::pink;
using vesk::brain::mixtest::sine;

const juce::String twoPasses = "judge_mix has already run twice for this song. Report what it found; a third pass is not part of the job. "
                               "Calling get_song_structure again starts a fresh count.";
const juce::String staleStereoOut = "The Stereo Out capture is all there is to judge, and the settings have changed since it was judged: "
                                    "it does not carry those changes. Capture the tracks to hear them.";

constexpr std::size_t seconds4 = 4 * (std::size_t) fs;

// A voice: a 220 Hz buzz with its harmonics.
std::vector<float> voice (std::size_t n, double hz = 220.0)
{
    std::vector<float> x (n, 0.0f);
    for (int h = 1; h <= 12; ++h)
    {
        const auto partial = sine (hz * h, fs, n, 0.15 / h);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += partial[i];
    }
    return x;
}

// A voice with a loud 7 kHz hiss over it: sibilant by any limit.
std::vector<float> hissingVoice (std::size_t n)
{
    auto x = voice (n);
    const auto hiss = sine (7000.0, fs, n, 0.2);
    for (std::size_t i = 0; i < n; ++i)
        x[i] += hiss[i];
    return x;
}

analysis::SongModel::Instance classed (const juce::String& id, const juce::String& track, const juce::String& cls)
{
    analysis::SongModel::Instance i;
    i.instanceId = id;
    i.track = track;
    i.contentClass = cls;
    return i;
}

// An instance that announces only its mode, a ratio and an output gain.
std::shared_ptr<FakePlugin> addSmall (JudgementRig& rig, const juce::String& id, const juce::String& track, int mode, double ratio)
{
    auto plugin = std::make_shared<FakePlugin> (rig.session);
    plugin->id = id;
    rig.session.registerInstance (json (R"({"type": "hello", "kind": "veskeq", "instanceId": ")" + id + R"(", "trackName": ")" + track
                                        + R"(", "host": "logic", "sampleRate": 48000, "paramSpec": [
        {"id": "mode", "name": "Mode", "choices": ["Vocal", "Track", "Master"], "default": 0},
        {"id": "compRatio", "name": "Ratio", "unit": ":1", "min": 1, "max": 20, "default": 2},
        {"id": "outputGain", "name": "Output", "unit": "dB", "min": -24, "max": 24, "default": 0}],
        "params": {"mode": )" + juce::String (mode) + R"(, "compRatio": )" + juce::String (ratio) + "}}"),
                                  plugin);
    return plugin;
}

struct JudgeMix : ::testing::Test
{
    JudgementRig rig;

    // A beat, a lead vocal and the model the structure job would have made of them.
    void song (bool stereoOut = false)
    {
        rig.capture ("beat", "Beat", 1, pink (seconds4, 7));
        rig.capture ("lead", "Lead Vox", 0, voice (seconds4));
        addSmall (rig, "beat", "Beat", 1, 3.0);
        addSmall (rig, "lead", "Lead Vox", 0, 1.25);
        if (stereoOut)
        {
            rig.capture ("out", "Stereo Out", 2, pink (seconds4, 9));
            rig.add ("out", "Stereo Out", 2);
        }
        rig.useFolder();
        model ({ classed ("beat", "Beat", "instrumental"), classed ("lead", "Lead Vox", "lead_vocal") });
    }

    void model (std::vector<analysis::SongModel::Instance> instances)
    {
        analysis::SongModel m;
        m.sampleRate = fs;
        m.instances = std::move (instances);
        rig.tools.workspace().song = m;
    }

    juce::var judge (const juce::String& args = "{}") { return rig.run ("judge_mix", args); }
};

TEST (JudgeSource, ChosenFromTheTextAndWhatWasCaptured)
{
    using S = MixJudge::Source;
    struct Case
    {
        const char* text;
        bool stereoOut, tracks;
        S chosen;
    };
    const Case cases[] = {
        { "stereo_out", true, true, S::stereoOut },   { "stereo_out", true, false, S::stereoOut },
        { " Stereo_Out ", false, true, S::rebuilt },  { "stereo_out", false, false, S::none },
        { "auto", true, true, S::rebuilt },           { "", true, true, S::rebuilt },
        { "offline", true, true, S::rebuilt },        { "offline", true, false, S::stereoOut },
        { "auto", true, false, S::stereoOut },        { "", false, false, S::none },
        { "anything", false, true, S::rebuilt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MixJudge::chooseSource (c.text, c.stereoOut, c.tracks), c.chosen) << c.text << " " << c.stereoOut << c.tracks;
}

TEST (JudgePassComparison, IdsResolvedStillPresentAndNew)
{
    const auto pass = [] (std::initializer_list<const char*> ids) {
        juce::Array<juce::var> findings;
        for (const auto* id : ids)
            findings.add (json (juce::String ("{\"id\": \"") + id + "\"}"));
        findings.add (json ("{\"finding\": \"without an id\"}"));
        return json ("{\"findings\": " + juce::JSON::toString (juce::var (findings), true) + "}");
    };
    struct Case
    {
        juce::var before, after;
        const char* expected;
    };
    const Case cases[] = {
        { pass ({ "a", "b" }), pass ({ "a", "c" }),
          R"({"resolved": ["b"], "stillPresent": ["a", ""], "new": ["c"], "findingsBefore": 3, "findingsAfter": 3})" },
        { pass ({ "mix.low", "Mix.Low" }), pass ({ "mix.low" }),
          R"({"resolved": ["Mix.Low"], "stillPresent": ["mix.low", ""], "new": [], "findingsBefore": 3, "findingsAfter": 2})" },
        { pass ({}), pass ({ "x", "y" }), R"({"resolved": [], "stillPresent": [""], "new": ["x", "y"], "findingsBefore": 1, "findingsAfter": 3})" },
        { json ("{}"), json (R"({"findings": [{"id": "z"}]})"),
          R"({"resolved": [], "stillPresent": [], "new": ["z"], "findingsBefore": 0, "findingsAfter": 1})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (text (MixJudge::compare (c.before, c.after)), c.expected);
}

// Checked in this order: the reference set, the source, the folder.
TEST_F (JudgeMix, RefusalsComeInTheirOrder)
{
    const mix::ReferenceSet none;
    MixJudge withoutReferences (rig.tools.environment(), none);
    EXPECT_EQ (withoutReferences.run (json (R"({"source": "loud", "session_dir": "x"})"), {}, rig.tools.workspace())["error"].toString(),
               "No genre references are installed, so there is nothing to compare the mix with.");

    EXPECT_EQ (judge (R"({"source": "loud", "session_dir": "x"})")["error"].toString(), "source must be auto, offline or stereo_out.");
    const auto refusal = "session_dir must be a capture folder under " + rig.sessions.getFullPathName() + ".";
    EXPECT_EQ (judge (R"({"session_dir": "s-1"})")["error"].toString(), refusal);
    EXPECT_EQ (judge ("{\"session_dir\": " + juce::JSON::toString (rig.support.path().getFullPathName()) + "}")["error"].toString(), refusal);
    EXPECT_EQ (judge()["error"].toString(), "There is no captured session yet. Call capture_song first.");

    rig.useFolder(); // a folder with no capture in it
    EXPECT_EQ (judge (R"({"source": " STEREO_OUT "})")["error"].toString(), "The capture holds no audio to judge. Call capture_song first.");
    EXPECT_TRUE (rig.tools.workspace().judgePasses.empty());
}

// A capture index that lies about a segment's place or length: the mix is
// judged from what the files hold.
TEST_F (JudgeMix, ALyingCaptureIndexIsJudgedFromWhatTheFilesHold)
{
    song();
    for (const auto& lie : lies())
    {
        rig.writer.write (CaptureInstance ("lead", "Lead Vox", 0, fs, { CaptureSegment::mono (0, voice (seconds4)), lyingSegment (lie) }));
        rig.tools.workspace().judgePasses.clear();
        const auto r = judge();
        ASSERT_FALSE (r.hasProperty ("error")) << lie.what << ": " << text (r);
    }
}

// The pass list across calls: repeats answer the stored pass, a settings change
// makes the second pass, a third is refused until the structure is analysed again.
TEST_F (JudgeMix, TwoPassesPerSongAndRepeatsAnswerTheStoredPass)
{
    song();
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0, -3.0f, 0.25f), vesk::testing::strip ("Lead Vox", 1) };
    auto& passes = rig.tools.workspace().judgePasses;

    const auto first = judge();
    ASSERT_FALSE (first.hasProperty ("error")) << text (first);
    EXPECT_EQ ((int) first["passNumber"], 1);
    EXPECT_EQ (first["source"].toString(), "offline");
    EXPECT_EQ (first["sessionDir"].toString(), rig.folder().getFullPathName());
    EXPECT_EQ ((int) first["capturedSeconds"], 4);
    EXPECT_FALSE (first.hasProperty ("sincePreviousPass"));
    EXPECT_FALSE (first.hasProperty ("warnings")) << text (first["warnings"]); // no source warning on a first pass
    EXPECT_EQ (rig.progress.joinIntoString ("|"), "Rebuilding the mix from the captured tracks...|Listening to the beat...|Listening to the vocals...");
    EXPECT_TRUE (first["basis"].toString().startsWith ("The mix was rebuilt offline from the captured tracks"));

    // The settings text, exactly: every value with six decimals, fader two, pan three, mute 0 when unknown.
    const juce::String settings = "beat:Beat:1,compRatio=3.000000,mode=1.000000,outputGain=0.000000;f-3.00p0.250m0\n"
                                  "lead:Lead Vox:0,compRatio=1.250000,mode=0.000000,outputGain=0.000000;f0.00p0.000m0\n";
    EXPECT_EQ (first["settings"].toString(), juce::String::toHexString (settings.hashCode64()));
    const auto segments = rig.folder().getChildFile ("beat-0001.wav").getLastModificationTime().toMilliseconds();
    const auto newest = std::max (segments, rig.folder().getChildFile ("lead-0001.wav").getLastModificationTime().toMilliseconds());
    EXPECT_EQ (first["capture"].toString(), rig.folder().getFullPathName() + "|2|" + juce::String (newest));
    EXPECT_EQ (first["state"].toString(), first["capture"].toString() + "|" + first["settings"].toString());

    // The same capture, settings, source and genre: the stored pass, nothing measured.
    rig.progress.clear();
    EXPECT_EQ (text (judge (R"({"source": "auto"})")), text (first));
    EXPECT_TRUE (rig.progress.isEmpty());
    EXPECT_EQ (passes.size(), 1u);

    // A fader move changes the rebuilt mix: a second pass compared with the first.
    rig.mixer.strips[0].faderDb = -9.0f;
    const auto second = judge();
    EXPECT_EQ ((int) second["passNumber"], 2);
    ASSERT_TRUE (second.hasProperty ("sincePreviousPass"));
    EXPECT_EQ (text (second["sincePreviousPass"]), text (MixJudge::compare (first, second)));
    EXPECT_NE (second["settings"].toString(), first["settings"].toString());
    EXPECT_EQ (passes.size(), 2u);

    // An unchanged repeat still answers after two passes; anything new is refused.
    EXPECT_EQ (text (judge()), text (second));
    rig.session.updateParams ("lead", json (R"({"outputGain": 2})"));
    EXPECT_EQ (judge()["error"].toString(), twoPasses);
    EXPECT_EQ (passes.size(), 2u);

    // Only an analysis empties the list (the structure job does it); then it is pass 1 again.
    passes.clear();
    const auto fresh = judge();
    EXPECT_EQ ((int) fresh["passNumber"], 1);
    EXPECT_FALSE (fresh.hasProperty ("sincePreviousPass"));

    // A mute that Logic reports on is part of the text.
    rig.mixer.strips[1].mute = true;
    const juce::String muted = "beat:Beat:1,compRatio=3.000000,mode=1.000000,outputGain=0.000000;f-9.00p0.250m0\n"
                               "lead:Lead Vox:0,compRatio=1.250000,mode=0.000000,outputGain=2.000000;f0.00p0.000m1\n";
    EXPECT_EQ (judge()["settings"].toString(), juce::String::toHexString (muted.hashCode64()));
}

TEST_F (JudgeMix, TheStereoOutSourceAndItsWarnings)
{
    // Only a Stereo Out was captured (the tracks' instances are live but have no capture).
    rig.capture ("out", "Stereo Out", 2, pink (seconds4, 9));
    rig.add ("out", "Stereo Out", 2);
    rig.add ("beat", "Beat", 1);
    rig.useFolder();
    model ({});

    const auto offline = judge (R"({"source": "offline"})");
    ASSERT_FALSE (offline.hasProperty ("error")) << text (offline);
    EXPECT_EQ (offline["source"].toString(), "stereo_out");
    EXPECT_EQ (strings (offline["warnings"]).joinIntoString ("|"),
               "source offline was asked for but the capture holds no tracks, so the Stereo Out was used.");
    EXPECT_TRUE (offline["basis"].toString().startsWith ("The mix is the Stereo Out capture"));
    EXPECT_EQ (offline["state"].toString(), offline["capture"].toString()); // no settings in the Stereo Out's key
}

TEST_F (JudgeMix, AStereoOutJudgedAgainAfterTheSettingsChangedSaysItIsStale)
{
    song (true);
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0), vesk::testing::strip ("Lead Vox", 1) };
    const auto first = judge (R"({"source": "stereo_out"})");
    ASSERT_FALSE (first.hasProperty ("error")) << text (first);
    EXPECT_EQ (first["source"].toString(), "stereo_out");
    EXPECT_FALSE (first.hasProperty ("warnings"));
    EXPECT_EQ (rig.progress.joinIntoString ("|"), "Listening to the beat...|Listening to the mix...|Listening to the vocals...");

    // The same Stereo Out again after a change: the stored pass (its key holds no settings).
    rig.session.updateParams ("beat", json (R"({"compRatio": 6})"));
    EXPECT_EQ (text (judge (R"({"source": "stereo_out"})")), text (first));

    // With a genre named it is judged anew, and warned about.
    const auto named = judge (R"({"source": "stereo_out", "genre": "Trap"})");
    EXPECT_EQ ((int) named["passNumber"], 2);
    EXPECT_EQ (strings (named["warnings"]).joinIntoString ("|"), staleStereoOut);

    // auto rebuilds from the tracks when they were captured.
    rig.tools.workspace().judgePasses.clear();
    EXPECT_EQ (judge()["source"].toString(), "offline");
}

TEST_F (JudgeMix, GenreNamedByAliasUnknownOrLeftToTheJob)
{
    song();
    const auto& references = rig.tools.unit<SongJobTools>().references();

    const auto named = judge (R"({"genre": "  TRAP "})");
    ASSERT_FALSE (named.hasProperty ("error")) << text (named);
    const auto* trap = references.find ("trap");
    ASSERT_NE (trap, nullptr);
    EXPECT_EQ (named["genre"].toString(), trap->genre);
    EXPECT_EQ (named["genreChosen"].toString(), "named");
    EXPECT_EQ ((int) named["referenceTracks"], trap->trackCount);
    EXPECT_FALSE (named.hasProperty ("closestGenre"));
    EXPECT_TRUE (named["basis"].toString().endsWith ("Loudness, loudness range and crest are shown for context only: the references are fully mastered."));

    EXPECT_EQ (judge (R"({"genre": "polka"})")["error"].toString(),
               "No references for 'polka'. Available: " + references.genreNames().joinIntoString (", ")
                   + ". Leave genre out to judge against the closest, or on fundamentals when none is close.");

    // Left to the job, a mix of two bare tones is near no genre: it is judged on fundamentals.
    JudgementRig tones;
    tones.capture ("a", "Organ", 1, sine (110.0, fs, seconds4, 0.3));
    tones.capture ("b", "Whistle", 1, sine (3000.0, fs, seconds4, 0.1));
    tones.add ("a", "Organ", 1);
    tones.add ("b", "Whistle", 1);
    tones.mixer.strips = { vesk::testing::strip ("Organ", 0), vesk::testing::strip ("Whistle", 1) };
    tones.useFolder();
    analysis::SongModel empty;
    empty.sampleRate = fs;
    tones.tools.workspace().song = empty;
    const auto chosen = tones.run ("judge_mix");
    ASSERT_FALSE (chosen.hasProperty ("error")) << text (chosen);
    EXPECT_EQ (chosen["genre"].toString(), "none");
    EXPECT_EQ (chosen["genreChosen"].toString(), "none");
    EXPECT_EQ ((int) chosen["referenceTracks"], 0);
    EXPECT_TRUE (chosen["note"].toString().startsWith ("No genre reference is close to this song, so I judged it on fundamentals."));
    EXPECT_TRUE (chosen["basis"].toString().endsWith ("dynamics and the loudness range."));
    const auto closest = chosen["closestGenre"];
    EXPECT_EQ (keysOf (closest).joinIntoString (","), "genre,distance,closeEnoughBelow");
    EXPECT_TRUE (references.genreNames().contains (closest["genre"].toString()));
    EXPECT_GT ((double) closest["distance"], 1.15);
    EXPECT_EQ ((double) closest["closeEnoughBelow"], 1.15);
    EXPECT_EQ (keysOf (chosen).joinIntoString (","),
               "genre,genreChosen,referenceTracks,passNumber,source,sessionDir,capturedSeconds,findings,findingsFound,context,basis,capture,"
               "settings,state,note,closestGenre");
}
// The Stereo Out path reads vocals from their captures: a seventh vocal, however
// sibilant, changes nothing, while the same hiss on the first one is found.
TEST_F (JudgeMix, AtMostSixVocalsAreMeasured)
{
    rig.capture ("beat", "Beat", 1, pink (seconds4, 7));
    rig.capture ("out", "Stereo Out", 2, pink (seconds4, 9));
    rig.add ("out", "Stereo Out", 2);
    const auto vocals = [this] (int hissing) {
        for (int v = 1; v <= 7; ++v)
            rig.capture ("v" + juce::String (v), "Vox " + juce::String (v), 0, v == hissing ? hissingVoice (seconds4) : voice (seconds4));
    };
    rig.useFolder();
    model ({}); // every vocal's class comes from its Vocal mode
    const auto judged = [this] {
        rig.tools.workspace().judgePasses.clear();
        const auto r = judge (R"({"source": "stereo_out"})");
        EXPECT_FALSE (r.hasProperty ("error")) << text (r);
        return r;
    };

    vocals (0);
    const auto plain = judged();
    vocals (7);
    const auto seventh = judged();
    vocals (1);
    const auto firstHisses = judged();

    EXPECT_EQ (text (seventh["findings"]), text (plain["findings"]));
    EXPECT_EQ ((int) seventh["findingsFound"], (int) plain["findingsFound"]);
    EXPECT_GT ((int) firstHisses["findingsFound"], (int) plain["findingsFound"]);
    // More were found than are kept.
    EXPECT_GT ((int) plain["findingsFound"], 8);
    EXPECT_EQ (plain["findings"].size(), 8);
}

TEST_F (JudgeMix, ACancelFailsTheRebuildButOnlyShortensTheVocals)
{
    rig.capture ("beat", "Beat", 1, pink (seconds4, 7));
    rig.capture ("lead", "Lead Vox", 0, hissingVoice (seconds4));
    addSmall (rig, "beat", "Beat", 1, 2.0);
    addSmall (rig, "lead", "Lead Vox", 0, 2.0);
    rig.useFolder();
    model ({ classed ("beat", "Beat", "instrumental"), classed ("lead", "Lead Vox", "unknown") }); // unknown: Vocal mode decides
    const auto vocalScoped = [] (const juce::var& r) {
        for (const auto& f : *r["findings"].getArray())
            if (f["scope"].toString() == "Lead Vox")
                return true;
        return false;
    };

    rig.cancelOn = "Rebuilding the mix from the captured tracks...";
    EXPECT_EQ (judge()["error"].toString(), "Cancelled.");
    EXPECT_TRUE (rig.tools.workspace().judgePasses.empty());

    rig.cancel = false;
    rig.cancelOn = "Listening to the vocals...";
    const auto shortened = judge();
    ASSERT_FALSE (shortened.hasProperty ("error")) << text (shortened);
    EXPECT_FALSE (vocalScoped (shortened));

    rig.cancel = false;
    rig.cancelOn = {};
    rig.tools.workspace().judgePasses.clear();
    rig.session.updateParams ("beat", json (R"({"compRatio": 2.5})")); // a new state, so it is measured again
    EXPECT_TRUE (vocalScoped (judge()));

    // The Stereo Out path polls before each capture it reads.
    rig.capture ("out", "Stereo Out", 2, pink (seconds4, 9));
    rig.tools.workspace().judgePasses.clear();
    rig.cancelOn = "Listening to the beat...";
    EXPECT_EQ (judge (R"({"source": "stereo_out"})")["error"].toString(), "Cancelled.");
}

TEST_F (JudgeMix, WhatTheRebuildLeftOutTravelsAsAWarning)
{
    song();
    addSmall (rig, "keys", "Keys", 1, 2.0); // live, never captured
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0), vesk::testing::strip ("Lead Vox", 1, 0.0f, 0.0f, true) };
    const auto r = judge();
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_EQ (strings (r["warnings"]).joinIntoString ("|"),
               "Left out of the mix: Keys" + dot() + "Track: no capture (a copy Logic never played, or a track that was not captured); Lead Vox"
                   + dot() + "Vocal: muted in Logic.");
}

// A named older folder is judged with the model the workspace holds.
TEST_F (JudgeMix, AnOlderFolderIsJudgedWithTheCurrentModelsClasses)
{
    song();
    vesk::testing::CaptureFolderWriter older { rig.sessions.getChildFile ("s-0") };
    rig.capture ("beat", "Beat", 1, pink (seconds4, 3), &older);
    rig.capture ("lead", "Lead Vox", 1, hissingVoice (seconds4), &older); // Track mode here; the model says lead vocal
    rig.capture ("out", "Stereo Out", 2, pink (seconds4, 4), &older);

    const auto r = judge ("{\"source\": \"stereo_out\", \"session_dir\": " + juce::JSON::toString (older.path().getFullPathName()) + "}");
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    EXPECT_EQ (r["sessionDir"].toString(), older.path().getFullPathName());
    EXPECT_EQ (rig.tools.workspace().folder, rig.folder());
    bool vocalFinding = false;
    for (const auto& f : *r["findings"].getArray())
        vocalFinding = vocalFinding || f["scope"].toString() == "Lead Vox";
    EXPECT_TRUE (vocalFinding) << text (r["findings"]);
}
// The pass list across capture_song, get_song_structure and judge_mix: a new
// capture alone keeps the count, an analysis starts it again.
TEST_F (JudgeMix, PassesAcrossCapturesAndAnalyses)
{
    addSmall (rig, "beat", "Beat", 1, 2.0);
    addSmall (rig, "lead", "Lead Vox", 0, 2.0);
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0), vesk::testing::strip ("Lead Vox", 1) };
    LogicTempo tempo;
    tempo.ok = true;
    tempo.bpm = 120.0;
    tempo.numerator = 4;
    tempo.denominator = 4;
    rig.logic.setTempo (tempo);
    rig.logic.exporter = [] (const juce::File& into) {
        std::vector<juce::File> files { into.getChildFile ("Beat.wav"), into.getChildFile ("Lead Vox.wav") };
        vesk::testing::writeWav (files[0], { pink (seconds4, 1), pink (seconds4, 2) }, fs);
        vesk::testing::writeWav (files[1], { voice (seconds4), voice (seconds4) }, fs);
        return files;
    };
    auto& workspace = rig.tools.workspace();
    const auto capture = [&] {
        const auto r = rig.run ("capture_song");
        EXPECT_FALSE (r.hasProperty ("error")) << text (r);
        return workspace.folder;
    };

    const auto firstFolder = capture();
    const auto first = judge();
    ASSERT_FALSE (first.hasProperty ("error")) << text (first);
    EXPECT_EQ ((int) first["passNumber"], 1);
    EXPECT_TRUE (rig.progress.contains ("Listening back to the capture to find the song's sections...")) << "the structure job ran";
    ASSERT_TRUE (workspace.song.has_value());

    rig.mixer.strips[0].faderDb = -6.0f;
    EXPECT_EQ ((int) judge()["passNumber"], 2);

    // A new capture drops the model but not the passes: no third pass, and no analysis for it.
    capture();
    EXPECT_EQ (judge()["error"].toString(), twoPasses);
    EXPECT_FALSE (workspace.song.has_value());

    const auto analysed = rig.run ("get_song_structure");
    ASSERT_FALSE (analysed.hasProperty ("error")) << text (analysed);
    EXPECT_TRUE (workspace.judgePasses.empty());
    const auto fresh = judge();
    EXPECT_EQ ((int) fresh["passNumber"], 1);
    EXPECT_FALSE (fresh.hasProperty ("sincePreviousPass"));

    // One pass stored, then a new capture: the judge analyses it first, which starts the count again.
    capture();
    const auto afterCapture = judge();
    EXPECT_EQ ((int) afterCapture["passNumber"], 1);
    EXPECT_FALSE (afterCapture.hasProperty ("sincePreviousPass"));
    EXPECT_EQ (workspace.judgePasses.size(), 1u);

    // Without a model, a named older folder is analysed and becomes the workspace's.
    workspace.song.reset();
    const auto older = judge ("{\"session_dir\": " + juce::JSON::toString (firstFolder.getFullPathName()) + "}");
    EXPECT_EQ ((int) older["passNumber"], 1);
    EXPECT_EQ (older["sessionDir"].toString(), firstFolder.getFullPathName());
    EXPECT_EQ (workspace.folder, firstFolder);
}
} // namespace
