// get_song_structure: which folder, the modes and musician roles it hands the
// analysis, the compact answer and what it leaves in the workspace.
#include "brain/jobs/JobStructure.h"

#include "brain/Session.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/tests/agent/AgentFixture.h"
#include "testing/AnalysisSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using analysis::MarkedRole;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

// Two seconds make one 4/4 bar at the 120 BPM used here, so a bar is 88200 samples and the
// 32-second takes are 16 bars long.
constexpr double fs = 44100.0;

// Each test gets a fresh fixture. Members are initialised in the order they are declared, so the
// temp folder, session, mixer and logic must stay above env, which is built from them, and folder
// must stay below temp.
struct Structure : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    JobEnvironment env { session, mixer, logic, temp.file ("Sessions"), {} };
    SongWorkspace workspace;
    juce::File folder = temp.file ("Sessions/s-1");
    // Holds the fake plug-ins for the whole test. Declared after session, they are destroyed
    // before it.
    std::vector<std::shared_ptr<agenttest::FakePlugin>> plugins;
    // Collects every progress text from all runs in a test. Tests that expect an early refusal
    // check that it is still empty, because a run that reaches the analysis announces it first.
    juce::StringArray progress;

    Structure()
    {
        // Creates the parent Sessions folder as well, so env.sessionsDir exists from here on.
        folder.createDirectory();
        // The stem model is never there unless a test puts it there.
        environment.set ("VESKEQ_STEMS_MODEL", temp.file ("no-model.pt").getFullPathName().toStdString());
    }

    // Writes audio to disk as one mono segment starting at sample 0, on a 120 BPM grid. The mode
    // stored here is separate from the one a connected plug-in reports through live(), so a test
    // can make the two disagree.
    void capture (const char* id, const char* track, int mode, std::vector<float> audio)
    {
        auto segment = CaptureSegment::mono (0, std::move (audio));
        segment.onGrid (120.0, fs);
        CaptureFolderWriter (folder).write (CaptureInstance (id, track, mode, fs, { segment }));
    }

    // A beat and a lead, four phrases over 16 bars at 120 BPM.
    void song()
    {
        using namespace vesk::brain::analysis::testing;
        // The phrase starts below are 8 seconds apart, which is 4 bars, so the four phrases repeat
        // evenly over the 16 bars.
        capture ("b1", "Beat", 1, drums (fs, 32.0));
        capture ("v1", "Lead Vox", 0, voice (fs, 32.0, { 0.5, 8.5, 16.5, 24.5 }, 6.0, 220.0, 0.3f));
    }

    // Connects a plug-in without writing any audio, so a track can be live in the session and yet
    // have nothing in the capture folder.
    void live (const juce::String& id, const juce::String& track, int mode = 0)
    {
        plugins.push_back (agenttest::connect (session, id, track, mode));
    }

    // Calls the job directly with a new context each time, but workspace and progress belong to
    // the fixture, so a second run in the same test sees what the first one left.
    juce::var run (const juce::String& args)
    {
        JobContext ctx;
        ctx.progress = [this] (const juce::String& text) { progress.add (text); };
        return SongStructure (env).run (agenttest::json (args), ctx, workspace);
    }
};

TEST (SongStructureNames, RolesFromTrackNames)
{
    struct Row
    {
        const char* name;
        std::optional<MarkedRole> role;
    };
    // The rows pin down how words combine. "Lead" or "Hook" alone decides nothing and needs a
    // vocal word beside it, while "Verse" alone is enough. Hyphens, underscores, dots and brackets
    // separate words, and "Ad-Lib", "ad lib" and "Adlibs" all count as the same role.
    const Row rows[] = {
        { "Lead Vox", MarkedRole::lead },
        { "Hook Vocals 2", MarkedRole::lead },
        { "Verse", MarkedRole::lead },
        { "Verse 2", MarkedRole::lead },          // the digit word is dropped
        { "Verse Keys", MarkedRole::instrumental }, // not verse-only, and no vocal word
        { "Hook", std::nullopt },
        { "Lead", std::nullopt },
        { "Lead Guitar", MarkedRole::instrumental },
        { "BGV Harmonies", MarkedRole::doubleOrHarmony },
        { "Ad-Lib Vox", MarkedRole::adlib },
        { "ad lib 3", MarkedRole::adlib },
        { "Adlibs_Chorus", MarkedRole::adlib },
        { "Adlib Double", std::nullopt },         // two roles
        { "808 Bass", MarkedRole::instrumental },
        { "808", MarkedRole::instrumental },      // the one number that is a word
        { "Drums (VeskEQ)", MarkedRole::instrumental },
        { "Kick Vox", std::nullopt },             // a vocal word blocks the instrument rule
        { "Main Vox [Chorus]", MarkedRole::lead },
        { "Dbl.Vox", MarkedRole::doubleOrHarmony },
        { "", std::nullopt },
        { "2024", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ (SongStructure::roleFromName (row.name), row.role) << row.name;

    // These are the words the job writes in the role field of musicianRoles, so changing one
    // changes the answer's format.
    EXPECT_EQ (SongStructure::roleWord (MarkedRole::adlib), "adlibs");
    EXPECT_EQ (SongStructure::roleWord (MarkedRole::doubleOrHarmony), "double");
}

TEST_F (Structure, SessionDirMustNameAFolderStrictlyBelowTheSessionsFolder)
{
    const auto sessions = env.sessionsDir;
    const auto nested = sessions.getChildFile ("s-1/older");
    nested.createDirectory();
    const auto outside = temp.file ("elsewhere");
    // The folder has to exist, so that its rows are refused for where it lies and not because it
    // is missing.
    outside.createDirectory();
    sessions.getChildFile ("s-1/notes.txt").replaceWithText ("a file");
    // Asserted rather than expected: without the link, the s-link row would be refused merely as a
    // missing folder and would prove nothing about links.
    ASSERT_TRUE (outside.createSymbolicLink (sessions.getChildFile ("s-link"), true));
    // This is the fallback for the first row, where an empty session_dir selects the workspace's
    // own folder.
    workspace.folder = folder;

    const juce::String refused = "session_dir must be a capture folder under " + sessions.getFullPathName() + ".";
    struct Row
    {
        juce::String sessionDir;
        juce::String folder; // empty: refused with `error`
        juce::String error = {};
    };
    // Paths are compared after ".." is resolved. "s-1/../s-1" is therefore accepted as s-1, while
    // "s-1/../../elsewhere" climbs out of Sessions to the existing outside folder and is refused.
    // A nested folder counts as below Sessions, and surrounding spaces are trimmed.
    const Row rows[] = {
        { "", folder.getFullPathName() },
        { "  " + folder.getFullPathName() + "  ", folder.getFullPathName() },
        { nested.getFullPathName(), nested.getFullPathName() },
        { sessions.getFullPathName() + "/s-1/../s-1", folder.getFullPathName() },
        { "Sessions/s-1", "", refused },                       // relative: never resolved against the working folder
        { "~/s-1", "", refused },
        { sessions.getFullPathName(), "", refused },           // the Sessions folder itself
        { sessions.getFullPathName() + "/s-1/notes.txt", "", refused },
        { sessions.getFullPathName() + "/s-9", "", refused },  // not there
        { outside.getFullPathName(), "", refused },
        { sessions.getFullPathName() + "/s-link", "", refused }, // a link inside that leads outside
        { sessions.getFullPathName() + "/s-1/../../elsewhere", "", refused },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sessionDir);
        auto args = agenttest::json ("{}");
        // Set as a property instead of being pasted into JSON text, so the path needs no escaping.
        args.getDynamicObject()->setProperty ("session_dir", row.sessionDir);
        const auto choice = chooseCaptureFolder (args, sessions, workspace);
        EXPECT_EQ (choice.folder.has_value(), row.folder.isNotEmpty());
        if (choice.folder)
        {
            EXPECT_EQ (choice.folder->getFullPathName(), row.folder);
        }
        EXPECT_EQ (choice.error, row.error);
        // named tells whether the caller gave a non-blank session_dir. It stays true when that
        // folder is refused.
        EXPECT_EQ (choice.named, row.sessionDir.trim().isNotEmpty());
    }

    const juce::String noCapture = "There is no captured session yet. Call capture_song first.";
    // A value that is not a string is refused like a bad path. It does not fall back to the
    // workspace folder, although that folder is valid at this point.
    EXPECT_EQ (chooseCaptureFolder (agenttest::json (R"({"session_dir": 7})"), sessions, workspace).error, refused);
    EXPECT_EQ (chooseCaptureFolder ({}, sessions, SongWorkspace {}).error, noCapture);
    // A remembered folder that has since disappeared gives the same answer as never having
    // captured.
    workspace.folder = sessions.getChildFile ("s-gone");
    EXPECT_EQ (chooseCaptureFolder ({}, sessions, workspace).error, noCapture);

    // Through the job: nothing is analysed and the workspace stays as it was.
    workspace.song = analysis::SongModel {};
    // The workspace folder is also unusable here, yet the error is about session_dir: a named
    // folder is judged on its own, with no fallback.
    EXPECT_EQ (run (R"({"session_dir": "Sessions/s-1"})")["error"].toString(), refused);
    EXPECT_EQ (workspace.folder, sessions.getChildFile ("s-gone"));
    EXPECT_TRUE (workspace.song.has_value());
    EXPECT_TRUE (progress.isEmpty());
}

TEST_F (Structure, TheMusiciansWordsAndTrackNamesGiveModesAndRoles)
{
    song();
    live ("b1", "Beat", 0); // a beat the plug-in thinks is a vocal
    live ("v1", "Lead Vox", 0);
    for (const auto* track : { "A1", "A2", "D1", "L1", "I1", "I2", "X1" })
        live (juce::String (track).toLowerCase(), track);
    workspace.folder = folder;
    // A leftover entry, so that the check for an empty list below shows that a successful analysis
    // clears it.
    workspace.judgePasses.push_back (juce::var (1));

    // Track names match without regard to case or outer spaces, so " beat " reaches Beat and "i2"
    // reaches I2. "Nobody" matches no track and is ignored without an error. Role words are
    // matched loosely too: "Back-ing vocals" and "AD" both become adlibs, "Harmony" becomes double
    // and "Main" becomes lead.
    const auto result = run (R"({
        "roles": {" beat ": "track", "Nobody": "Master", "X1": "Vocal", "x1": "Master"},
        "adlib_tracks": [" a1 ", "X1"],
        "musician_roles": {"A1": "Back-ing vocals", "A2": "AD", "D1": "Harmony", "L1": "Main", "I1": "beat", "i2": "Instrumentals",
                           "X1": "lead_vocal"}
    })");
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    // The list is sorted by track name, not by connection order. Beat and Lead Vox were not
    // mentioned in musician_roles, so their roles come from their names and are marked that way.
    EXPECT_EQ (juce::JSON::toString (result["musicianRoles"], true),
               R"([{"track": "A1", "role": "adlibs", "from": "musician"}, {"track": "A2", "role": "adlibs", "from": "musician"}, )"
               R"({"track": "Beat", "role": "instrumental", "from": "track name"}, {"track": "D1", "role": "double", "from": "musician"}, )"
               R"({"track": "I1", "role": "instrumental", "from": "musician"}, {"track": "I2", "role": "instrumental", "from": "musician"}, )"
               R"({"track": "L1", "role": "lead", "from": "musician"}, {"track": "Lead Vox", "role": "lead", "from": "track name"}, )"
               R"({"track": "X1", "role": "lead", "from": "musician"}])");
    EXPECT_TRUE (result["musicianRolesNote"].toString().startsWith ("These roles were stated by the musician (from: musician)"));

    // What the analysis was told, kept for the jobs that read the capture again.
    std::map<juce::String, std::pair<int, bool>> told;
    // Keyed by track name, which works because all nine names differ.
    for (const auto& info : workspace.instances)
        told[info.trackName] = { info.mode, info.isAdlib };
    EXPECT_EQ (told["Beat"], std::make_pair (1, false));
    EXPECT_EQ (told["A1"], std::make_pair (0, true));
    EXPECT_EQ (told["X1"], std::make_pair (2, false)) << "the later of two matching entries wins; the stated role beats adlib_tracks";
    // Two captured tracks plus seven that are only live: tracks without audio are kept as well.
    EXPECT_EQ (workspace.instances.size(), 9u);

    EXPECT_EQ (workspace.folder, folder);
    ASSERT_TRUE (workspace.song.has_value());
    EXPECT_TRUE (workspace.judgePasses.empty());
    EXPECT_EQ (progress[0], "Listening back to the capture to find the song's sections...");
    EXPECT_EQ (result["sessionDir"].toString(), folder.getFullPathName());
    EXPECT_EQ (juce::JSON::toString (result["tempo"], true), R"({"bpm": 120.0, "timeSignature": "4/4"})");
    EXPECT_FALSE (result.hasProperty ("hint"));
    EXPECT_EQ (result["tracks"][0]["class"].toString(), "instrumental");
}

TEST_F (Structure, UnknownWordsFailBeforeAnythingIsAnalysed)
{
    // No capture is written, so the job can only give these errors if it checks the words before
    // it looks for audio.
    live ("t1", "T1");
    workspace.folder = folder;
    struct Row
    {
        const char* args;
        const char* error;
    };
    // The message uses the track's real name, T1, even when the key was " t1", and a number is
    // quoted as text, as in '2'.
    const Row rows[] = {
        { R"({"musician_roles": {" t1": "rap"}})", "Unknown musician role 'rap' for T1. Use adlibs, lead, double or instrumental." },
        { R"({"roles": {"T1": "Drums"}})", "Unknown role 'Drums' for T1. Use Vocal, Track or Master." },
        { R"({"roles": {"T1": 2}})", "Unknown role '2' for T1. Use Vocal, Track or Master." },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (run (row.args)["error"].toString(), row.error) << row.args;
        EXPECT_TRUE (progress.isEmpty());
        EXPECT_FALSE (workspace.song.has_value());
    }
}

TEST_F (Structure, ACaptureWithoutUsableAudioLeavesTheWorkspaceAsItWas)
{
    // The plug-ins wrote nothing usable: an index without a sample rate is skipped.
    CaptureFolderWriter (folder).write (CaptureInstance ("v1", "Lead Vox", 0, 0.0, { CaptureSegment::mono (0, std::vector<float> (4410)) }));
    live ("v1", "Lead Vox");
    // A different, existing folder, so that an unwanted switch to the named one would show in the
    // workspace.
    const auto older = temp.file ("Sessions/s-0");
    older.createDirectory();
    workspace.folder = older;
    analysis::SongModel model;
    // A recognisable value: if the old song were replaced by an empty model, the 12 would be lost.
    model.lengthBars = 12;
    workspace.song = model;
    workspace.judgePasses.push_back (juce::var (1));

    const auto result = run (R"({"session_dir": ")" + folder.getFullPathName() + R"("})");
    EXPECT_TRUE (result["error"].toString().startsWith ("The capture holds no usable audio: "));
    // Only the start and end of the message are fixed; whatever the job puts between them is left
    // open.
    EXPECT_TRUE (result["error"].toString().endsWith (" No captures found in " + folder.getFullPathName())) << result["error"].toString();
    EXPECT_EQ (workspace.folder, older);
    EXPECT_EQ (workspace.song->lengthBars, 12);
    EXPECT_EQ (workspace.judgePasses.size(), 1u);
}

TEST (SongStructureCompact, TheModelInTheFormTheModelReads)
{
    // Many values sit on or near a rounding edge. Tempo keeps one decimal (92.45 gives 92.5),
    // bars, beats and confidences keep two (5.125 gives 5.13, 8.994 gives 8.99), and medianHz is
    // whole (219.5 gives 220). Halves move away from zero, so -0.125 gives -0.13.
    analysis::SongModel model;
    model.sampleRate = 44100.0;
    model.bpm = 92.45;
    model.timeSigNum = 6;
    model.timeSigDen = 8;
    model.lengthBars = 33;
    model.key = { "F#", "Minor", 0.875, "Beat" };
    model.sections = { { 1, "intro", "A", 1, 5, 0.9 }, { 2, "hook", "B", 5, 13, 0.8 }, { 3, "verse", "C", 13, 21, 0.7 },
                       { 4, "hook", "B", 21, 29, 0.8 } };
    analysis::SongModel::VocalTake take;
    take.track = "Lead Vox";
    take.startBar = 5.125;
    take.endBar = 8.994;
    take.sectionIndex = 2;
    take.role = "hook";
    take.pickupBeats = 0.505;
    take.tailBeats = -0.125;
    // Two identical takes still get separate ids, t0 and t1, because the id comes from the
    // position in the list.
    model.vocalTakes = { take, take };
    // The last field names the instance a stem was separated from. When it is filled, the track
    // gets separatedFromMix; when it is empty, the property is left out.
    model.instances = { { "b1", "Beat", "instrumental", 0.915, 0.0, "" }, { "b1#vocals", "Beat", "lead_vocal", 0.5, 219.5, "b1" } };
    model.notes = { "First note.", "Second note." };

    // Comparing the whole text also fixes the property order and number format. Section
    // confidences are dropped, and hookSections lists the indexes of the sections labelled hook,
    // here 2 and 4.
    EXPECT_EQ (juce::JSON::toString (SongStructure::compact (model, juce::File ("/s/one")), true),
               R"({"sessionDir": "/s/one", "tempo": {"bpm": 92.5, "timeSignature": "6/8"}, "lengthBars": 33, )"
               R"("key": {"key": "F#", "scale": "Minor", "confidence": 0.88, "source": "Beat"}, )"
               R"("tracks": [{"track": "Beat", "class": "instrumental", "confidence": 0.92, "medianHz": 0}, )"
               R"({"track": "Beat", "class": "lead_vocal", "confidence": 0.5, "medianHz": 220, "separatedFromMix": true}], )"
               R"("sections": [{"index": 1, "label": "intro", "group": "A", "startBar": 1, "endBar": 5}, )"
               R"({"index": 2, "label": "hook", "group": "B", "startBar": 5, "endBar": 13}, )"
               R"({"index": 3, "label": "verse", "group": "C", "startBar": 13, "endBar": 21}, )"
               R"({"index": 4, "label": "hook", "group": "B", "startBar": 21, "endBar": 29}], "hookSections": [2, 4], )"
               R"("vocalTakes": [{"id": "t0", "track": "Lead Vox", "role": "hook", "startBar": 5.13, "endBar": 8.99, "section": 2, )"
               R"("pickupBeats": 0.51, "tailBeats": -0.13}, {"id": "t1", "track": "Lead Vox", "role": "hook", "startBar": 5.13, )"
               R"("endBar": 8.99, "section": 2, "pickupBeats": 0.51, "tailBeats": -0.13}], "adlibs": [], "adlibCount": 0, )"
               R"("warnings": ["First note.", "Second note."]})");

    // 55 adlibs, no key, no section.
    analysis::SongModel sparse;
    sparse.bpm = 120.0;
    for (int i = 0; i < 55; ++i)
    {
        analysis::SongModel::Adlib adlib;
        adlib.track = "Ad Libs";
        // Adlib i starts at bar 1 + i, so the last one listed, a39, must start at bar 40.
        adlib.startBar = 1.0 + i;
        adlib.endBar = 1.5 + i;
        adlib.slot = "gap";
        sparse.adlibs.push_back (adlib);
    }
    const auto compact = SongStructure::compact (sparse, juce::File ("/s/two"));
    EXPECT_TRUE (compact["key"].isVoid()) << "JSON null";
    EXPECT_EQ (juce::JSON::toString (compact["key"]), "null");
    // The list stops at 40 entries, while adlibCount still reports all 55, so a reader can tell
    // that 15 were left out.
    EXPECT_EQ (compact["adlibs"].size(), 40);
    EXPECT_EQ ((int) compact["adlibCount"], 55);
    EXPECT_EQ (juce::JSON::toString (compact["adlibs"][39], true),
               R"({"id": "a39", "track": "Ad Libs", "startBar": 40.0, "endBar": 40.5, "section": 0, "slot": "gap"})");
    EXPECT_EQ (compact["hookSections"].size(), 0);
    // Without notes the property is omitted altogether, unlike adlibs, which appears as an empty
    // list in the first model.
    EXPECT_FALSE (compact.hasProperty ("warnings"));
}
} // namespace
