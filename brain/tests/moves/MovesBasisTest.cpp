/*
 * Checks how a song model and a capture folder are opened as a basis, and what is then read from
 * it. The Workspace fixture writes short constant captures to a temporary folder and pairs them
 * with a model in memory. openBasis yields an error text, a song and a store; basisOf and beatMono
 * take their audio from that store, so the tests assert it is not null before using it.
 */
#include "brain/arrange/RenderJob.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/moves/MovesBasis.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using vesk::testing::CaptureSegment;

// Shared by the captures, the model and the manifests, so seconds times fs gives matching sample
// counts everywhere.
constexpr double fs = 48000.0;

// A flat signal lets one sample stand for a whole stretch. The levels used are powers of two, so
// their sums are exact in float and can be compared with EXPECT_EQ.
std::vector<float> constant (double seconds, float value)
{
    return std::vector<float> ((std::size_t) (seconds * fs), value);
}

analysis::SongModel modelWith (std::vector<std::pair<const char*, const char*>> instances)
{
    analysis::SongModel model;
    model.sampleRate = fs;
    model.bpm = 120.0;
    // At 120 bpm a bar of four beats lasts 2 s, which is 96000 samples at 48000 Hz. This has to
    // agree with bpm and sampleRate above.
    model.barSamples = 96000.0;
    model.lengthBars = 8;
    // The end bar is exclusive: 1 to 9 covers the eight bars of lengthBars.
    model.sections.push_back ({ 1, "verse", "A", 1, 9, 0.9 });
    for (const auto& [id, kind] : instances)
    {
        analysis::SongModel::Instance instance;
        instance.instanceId = id;
        instance.track = id;
        instance.contentClass = kind;
        model.instances.push_back (instance);
    }
    return model;
}

// A capture folder with a vocal and three instrumental tracks of known lengths.
struct Workspace
{
    vesk::testing::TempFolder temp;
    SongWorkspace workspace;

    Workspace()
    {
        vesk::testing::CaptureFolderWriter writer (temp.path());
        writer.write ({ "lead", "Lead", 0, fs, { CaptureSegment::mono (0, constant (4.0, 0.5f)) } });
        writer.write ({ "drums", "Drums", 0, fs, { CaptureSegment::mono (0, constant (10.0, 0.25f)) } });
        // Starts one second in, so it sounds from 1 s to 12 s and outlasts the drums by two
        // seconds.
        writer.write ({ "keys", "Keys", 0, fs, { CaptureSegment::mono (fs, constant (11.0, 0.125f)) } });
        writer.write ({ "bass", "Bass", 0, fs, { CaptureSegment::mono (0, constant (20.0, 0.0625f)) } });
        workspace.folder = temp.path();
        workspace.song = modelWith ({ { "lead", "vocal" }, { "drums", "instrumental" }, { "keys", "instrumental" },
                                      { "bass", "instrumental" } });
    }

    // A finished render whose plan holds clips of the lead on two output tracks.
    void writeJob (const juce::String& id, const juce::String& source)
    {
        arrange::RenderManifest manifest;
        manifest.jobId = id;
        manifest.sampleRate = fs;
        manifest.plan.sampleRate = fs;
        // The drums clip shares a track with the source, which shows that clips of other instances
        // are left out of the result.
        manifest.plan.tracks.push_back ({ "Vox A", { { source, 0, 1000, 5000, 0.0, 0.0, 0.0 }, { "drums", 0, 10, 0, 0.0, 0.0, 0.0 } } });
        manifest.plan.tracks.push_back ({ "Vox B", { { source, 2000, 3000, 100, -3.0, 5.0, 5.0 } } });
        const auto folder = temp.path().getChildFile ("renders").getChildFile (id);
        // A failed ASSERT here leaves just this helper; the calling test carries on.
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("manifest.json").replaceWithText (juce::JSON::toString (manifest.toJson())));
    }
};

TEST (MovesBasis, OpenGivesTheFirstSentenceThatApplies)
{
    Workspace w;
    const auto noSong = "There is no song model yet. Call capture_song and then get_song_structure first.";

    // A missing folder and a missing song lead to the same sentence.
    SongWorkspace noFolder;
    noFolder.song = w.workspace.song;
    EXPECT_EQ (movesbasis::openBasis (noFolder.folder, noFolder.song).error, noSong);
    SongWorkspace noModel;
    noModel.folder = w.temp.path();
    EXPECT_EQ (movesbasis::openBasis (noModel.folder, noModel.song).error, noSong);

    // Each broken case is a copy, so w itself stays intact for the good case at the end.
    auto noTempo = w.workspace;
    noTempo.song->bpm = 0.0;
    noTempo.song->barSamples = 0.0;
    const auto untimed = movesbasis::openBasis (noTempo.folder, noTempo.song);
    EXPECT_EQ (untimed.error, "The song model has no tempo, so there are no bars to work in.");
    EXPECT_EQ (untimed.store, nullptr);

    auto broken = w.workspace;
    broken.song->sections[0].endBar = 1; // ends where it starts
    // The error names the offending element by its path, and no song is handed back.
    const auto unusable = movesbasis::openBasis (broken.folder, broken.song);
    EXPECT_TRUE (unusable.error.startsWith ("The song model cannot be used: song.sections[0]")) << unusable.error;
    EXPECT_FALSE (unusable.song);

    // Unlike the unusable model above, an unreadable capture still returns the song, with a null
    // store. A caller must therefore test the store and not infer it from the song.
    auto missing = w.workspace;
    missing.folder = w.temp.path().getChildFile ("gone");
    const auto unread = movesbasis::openBasis (missing.folder, missing.song);
    EXPECT_TRUE (unread.error.startsWith ("The capture cannot be read: ")) << unread.error;
    EXPECT_GT (unread.error.length(), juce::String ("The capture cannot be read: ").length());
    ASSERT_TRUE (unread.song); // kept for the metre
    EXPECT_EQ (unread.song->tempo.timeSigNum, 4);
    EXPECT_EQ (unread.store, nullptr);

    const auto good = movesbasis::openBasis (w.workspace.folder, w.workspace.song);
    EXPECT_TRUE (good.error.isEmpty()) << good.error;
    ASSERT_NE (good.store, nullptr);
    EXPECT_EQ (good.song->tempo.barSamples, 96000.0);
    EXPECT_EQ (good.song->sections.size(), 1u);
}

TEST (MovesBasis, ArrangedClipsOrTheWholeCapture)
{
    Workspace w;
    w.writeJob ("job-1", "lead");
    // This render holds clips of keys and drums but none of the lead, so it counts as no
    // arrangement for the lead.
    w.writeJob ("job-other", "keys");
    const auto basis = movesbasis::openBasis (w.workspace.folder, w.workspace.song);
    ASSERT_NE (basis.store, nullptr);

    // The var takes over the released object and counts references to it, so nothing here needs
    // deleting.
    const auto instance = [] (juce::var arrangement) {
        Instance i;
        i.id = "lead";
        auto metrics = std::make_unique<juce::DynamicObject>();
        metrics->setProperty ("arrangement", arrangement);
        i.metrics = juce::var (metrics.release());
        return i;
    };
    const auto arrangement = [] (bool loaded, const juce::String& jobId) {
        auto o = std::make_unique<juce::DynamicObject>();
        o->setProperty ("loaded", loaded);
        o->setProperty ("jobId", jobId);
        return juce::var (o.release());
    };

    // Clips come in the order of the plan's tracks, not by destination: the one at 5000 precedes
    // the one at 100.
    const auto arranged = movesbasis::basisOf (instance (arrangement (true, "job-1")), *basis.store, w.temp.path());
    ASSERT_EQ (arranged.size(), 2u); // first track first
    EXPECT_EQ (arranged[0].dstStartSample, 5000);
    EXPECT_EQ (arranged[1].dstStartSample, 100);
    EXPECT_EQ (arranged[1].gainDb, -3.0);

    // The fallback is the full 4 s capture, 192000 samples, placed at 0 with no gain or fades.
    const auto whole = arrange::Clip { "lead", 0, (juce::int64) (4.0 * fs), 0, 0.0, 0.0, 0.0 };
    // The arrangement is not loaded, its id leads to no usable render, the render lacks the lead,
    // or the value is no object at all. In these cases the whole capture is used.
    for (const auto& metrics : { arrangement (false, "job-1"), arrangement (true, "../x"), arrangement (true, ".x"),
                                 arrangement (true, "job-2"), arrangement (true, "job-other"), juce::var ("loaded"), juce::var() })
    {
        SCOPED_TRACE (juce::JSON::toString (metrics, true).toStdString());
        const auto clips = movesbasis::basisOf (instance (metrics), *basis.store, w.temp.path());
        ASSERT_EQ (clips.size(), 1u);
        EXPECT_EQ (clips[0], whole);
    }
    // An instance the store does not hold has no capture to fall back on, so the list is empty.
    Instance nobody;
    nobody.id = "nobody";
    EXPECT_TRUE (movesbasis::basisOf (nobody, *basis.store, w.temp.path()).empty());
}

TEST (MovesBasis, BeatIsTheSumOfTheOtherInstrumentals)
{
    Workspace w;
    const auto basis = movesbasis::openBasis (w.workspace.folder, w.workspace.song);
    ASSERT_NE (basis.store, nullptr);

    // drums 10 s from 0, keys 11 s from 1 s: 12 s of their sum
    const auto beat = movesbasis::beatMono (w.workspace.song, basis, "bass", 1000);
    ASSERT_EQ (beat.size(), (std::size_t) (12.0 * fs));
    EXPECT_EQ (beat[0], 0.25f);
    // Both tracks sound at 5 s, 0.25 + 0.125; at 11 s the drums are over and the keys remain.
    EXPECT_EQ (beat[(std::size_t) (5.0 * fs)], 0.375f);
    EXPECT_EQ (beat[(std::size_t) (11.0 * fs)], 0.125f);

    // The last argument is a minimum length: 12 s of sound is padded with silence to 15 s, while
    // the 1000 above changed nothing.
    const auto padded = movesbasis::beatMono (w.workspace.song, basis, "bass", (std::size_t) (15.0 * fs));
    ASSERT_EQ (padded.size(), (std::size_t) (15.0 * fs));
    EXPECT_EQ (padded[(std::size_t) (13.0 * fs)], 0.0f);

    // With the lead excluded the bass joins in, so the start is 0.25 + 0.0625 and the length
    // follows its 20 s.
    const auto withBass = movesbasis::beatMono (w.workspace.song, basis, "lead", 0);
    ASSERT_EQ (withBass.size(), (std::size_t) (20.0 * fs));
    EXPECT_EQ (withBass[0], 0.3125f);

    // The basis is not reopened: the song passed in decides which instances are summed. With none
    // matching, the result stays empty despite the minimum length.
    auto vocalsOnly = w.workspace;
    vocalsOnly.song = modelWith ({ { "lead", "vocal" }, { "drums", "Instrumental" } }); // the class must match exactly
    EXPECT_TRUE (movesbasis::beatMono (vocalsOnly.song, basis, "", 96000).empty());
}
} // namespace
