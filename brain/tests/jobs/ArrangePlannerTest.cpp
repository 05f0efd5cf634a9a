// The arrangement planner as a pure function of the request, the analysed song
// and the capture audio.
#include "brain/jobs/JobArrange.h"

#include "brain/arrange/RenderCapture.h"
#include "brain/tests/jobs/ArrangeSongFixture.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::arrangetest;
using Built = VocalArranger::Built;

namespace
{
// Holds one song in the forms the planner needs: the parsed song, the analysis model made from it,
// and a capture folder with audio for the three instances. Planning keeps nothing between calls,
// so one Planner can serve many requests.
struct Planner
{
    // Declared first so that it is destroyed last: the store opened on this folder goes before the
    // folder does.
    vesk::testing::TempFolder folder;
    arrange::Song song;
    analysis::SongModel model;
    std::unique_ptr<arrange::CaptureStore> store;

    // An origin of -1 puts bar 1 at the start of the timeline. The model is derived from the
    // parsed song, so song must stay declared before model.
    Planner (const juce::String& takes, const juce::String& adlibs = "[]", juce::int64 origin = -1)
        : song (parseSong (songJson (takes, adlibs, origin))), model (modelOf (song))
    {
        // The song takes -1 as it is, but the capture needs a real sample position, so it is
        // raised to 0.
        writeCapture (folder.path(), { { "v1", "Lead" }, { "v2", "Double" }, { "a1", "Adlibs" } }, std::max<juce::int64> (0, origin));
        juce::StringArray problems;
        store = arrange::CaptureStore::open (folder.path(), problems);
    }

    // Takes the request as the JSON text a caller would send, so reading it is tested as well. The
    // default "{}" plans with every option left out.
    Built plan (const juce::String& args = "{}")
    {
        juce::StringArray errors;
        const auto request = VocalArranger::readRequest (juce::JSON::parse (args), errors);
        // EXPECT does not stop the test, so a request that cannot be read is reported here and
        // planning goes on with a default one.
        EXPECT_TRUE (request.has_value()) << errors.joinIntoString (" ");
        return VocalArranger::planArrangement (request.value_or (VocalArranger::Request {}), model, song, store.get());
    }

    // Bars count from 1 and may be fractions. A bar is 48000 samples, so with bar 1 at sample 0,
    // bar 5.75 is sample 228000.
    juce::int64 at (double b) const { return song.barToSample (b); }
};

// Each clip of a track as "source bar > destination bar".
juce::StringArray placements (const Built& built, const juce::String& track, const arrange::Song& song)
{
    juce::StringArray out;
    // The inverse of Planner::at. With bar 1 at sample 120000, sample 312000 gives 192000 / 48000
    // + 1 = 5.
    const auto barOf = [&] (juce::int64 sample) { return juce::String ((double) (sample - song.tempo.originSample) / bar + 1.0); };
    // A track the plan does not have gives an empty list. Clips come out in stored order, so the
    // comparisons below check the sorting too.
    if (const auto* t = built.plan.findTrack (track))
        for (const auto& c : t->clips)
            out.add (c.sourceInstanceId + "@" + barOf (c.srcStartSample) + ">" + barOf (c.dstStartSample));
    return out;
}

// Names in plan order, which the tests compare as well.
juce::StringArray trackNames (const Built& built)
{
    juce::StringArray names;
    for (const auto& t : built.plan.tracks)
        names.add (t.name);
    return names;
}
} // namespace

// Sections are numbered from 0 in requests: the hook sections are 1, 3 and 4, at bars 5 to 9, 13
// to 17 and 17 to 21.
TEST (ArrangePlanner, CopiesTheHookIntoOpenHookSectionsAndKeepsTheOtherTakes)
{
    // The same song with bar 1 at the start of the timeline and 2.5 bars in.
    for (const juce::int64 origin : { (juce::int64) -1, (juce::int64) 120000 })
    {
        Planner p (leadTakes(), twoAdlibs(), origin);
        const auto built = p.plan (R"({"adlib_pattern": "none"})");
        ASSERT_TRUE (built.errors.isEmpty()) << built.errors.joinIntoString ("\n");
        EXPECT_EQ (built.plan.sampleRate, rate);
        EXPECT_EQ (trackNames (built), juce::StringArray { "Hook (VeskEQ)" });
        // In place, then the copies into bars 13 and 17, with the verses kept, in destination order.
        EXPECT_EQ (placements (built, "Hook (VeskEQ)", p.song).joinIntoString (" "),
                   "v1@1>1 v1@5>5 v1@9>9 v1@5>13 v1@5>17") << origin;
        // The take's own section counts too: bars 5, 13 and 17 make 3, while the two verses kept
        // in place do not count.
        EXPECT_EQ (built.hookCopies, 3);
        EXPECT_EQ (built.adlibsPlaced, 0);
        EXPECT_EQ (built.sourceTracks, juce::StringArray { "Lead" }); // the adlib track is not muted
        EXPECT_EQ (built.outputSources, (std::map<juce::String, juce::String> { { "Hook (VeskEQ)", "v1" } }));
        // Lead is listed as a source to be muted, which would silence its verses as well. That is
        // why they are carried over to the new track, and each one is reported.
        EXPECT_EQ (built.warnings.joinIntoString ("\n"),
                   "Sections already sung at bars 5-9 were left as recorded; copies went only into sections that had no vocals.\n"
                   "Track Lead also holds a verse take (t0, bars 1.0-4.5); it was kept in place on Hook (VeskEQ).\n"
                   "Track Lead also holds a verse take (t2, bars 9.0-12.5); it was kept in place on Hook (VeskEQ).");

        const auto described = VocalArranger::describePlan (built.plan, p.song);
        ASSERT_EQ (described.size(), 1);
        EXPECT_EQ (described[0]["clipCount"], juce::var (5));
        // Clip 3 is the first copy, sung at bar 5 and placed at 13. Both are bar numbers relative
        // to the origin, so they stay the same when the song starts later on the timeline.
        EXPECT_EQ ((double) described[0]["clips"][3]["placedAtBar"], 13.0) << origin;
        EXPECT_EQ ((double) described[0]["clips"][3]["fromBar"], 5.0) << origin;
        EXPECT_EQ ((double) described[0]["clips"][3]["bars"], 3.5);

        // A move addresses clips in that order and does not sort again.
        const auto moved = p.plan (R"j({"adlib_pattern": "none", "moves": [{"track": "Hook (VeskEQ)", "clip": 0, "to_bar": 11}]})j");
        EXPECT_EQ (placements (moved, "Hook (VeskEQ)", p.song)[0], "v1@1>11");
        EXPECT_EQ (moved.plan.tracks[0].clips[0].dstStartSample, p.at (11));
    }
}

TEST (ArrangePlanner, SungHookSectionsAreLeftUnlessStackingWasAskedFor)
{
    const juce::String takes = R"([{"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 5, "endBar": 9, "sectionIndex": 1},
        {"instanceId": "v2", "track": "Double", "role": "verse", "startBar": 13, "endBar": 21, "sectionIndex": 3}])";
    Planner p (takes);
    // The verse on Double spans bars 13 to 21 and so fills sections 3 and 4. Any recorded vocal
    // closes a section to copies, whatever its role or instance. The outcome is a reason and not
    // an error.
    const auto left = p.plan();
    EXPECT_TRUE (left.errors.isEmpty());
    EXPECT_EQ (left.nothingReason,
               "Every hook section already has its vocals recorded, so there is nothing to copy. Leave the arrangement as "
               "it is and tell the musician so (pass allow_over_existing only if they asked to stack vocals).");
    EXPECT_TRUE (p.plan (R"({"target_sections": [3]})").nothingReason.startsWith ("Every target section already"));

    // Stacking opens both filled sections, so the count is the take's own section plus two copies.
    const auto stacked = p.plan (R"({"allow_over_existing": true})");
    EXPECT_TRUE (stacked.nothingReason.isEmpty());
    EXPECT_EQ (placements (stacked, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@5>5 v1@5>13 v1@5>17");
    EXPECT_EQ (stacked.hookCopies, 3);
}

TEST (ArrangePlanner, HookTakesPerInstanceNameTheirOutputTracks)
{
    // Two hook takes of the lead: the first is used and the second kept in place.
    {
        Planner p (R"([{"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 5, "endBar": 9, "sectionIndex": 1},
                       {"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 13, "endBar": 17, "sectionIndex": 3}])");
        const auto built = p.plan();
        // Sections 1 and 3 are sung, which leaves only bar 17 for a copy. The second take stays at
        // bar 13 so that muting Lead does not lose it.
        EXPECT_EQ (placements (built, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@5>5 v1@13>13 v1@5>17");
        EXPECT_EQ (built.warnings.joinIntoString ("\n"),
                   "Track Lead holds more than one hook take; used the first. Name another in hook_takes to use it instead.\n"
                   "Sections already sung at bars 5-9, bars 13-17 were left as recorded; copies went only into sections that "
                   "had no vocals.\n"
                   "Track Lead also holds a hook take (t1, bars 13.0-17.0); it was kept in place on Hook (VeskEQ).");
        // Named, the second one is the hook, and the track takes the musician's name.
        const auto named = p.plan (R"({"hook_takes": ["t1"], "hook_track_name": "Big Hook"})");
        EXPECT_EQ (trackNames (named), juce::StringArray { "Big Hook (VeskEQ)" });
        // Now the take from bar 13 is the source: it plays in place and is copied to 17. The first
        // take is kept at bar 5 and not replaced.
        EXPECT_EQ (placements (named, "Big Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@5>5 v1@13>13 v1@13>17");
    }

    // Hook takes of two instances make a track each; source tracks are unique ignoring case.
    {
        Planner p (R"([{"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 5, "endBar": 9, "sectionIndex": 1},
                       {"instanceId": "v2", "track": "lead", "role": "hook", "startBar": 5, "endBar": 9, "sectionIndex": 1}])");
        const auto built = p.plan();
        // With two hook instances each output track is named after its source track. The names may
        // differ in case alone, and looking one up has to tell them apart.
        EXPECT_EQ (trackNames (built), (juce::StringArray { "Lead Hook (VeskEQ)", "lead Hook (VeskEQ)" }));
        EXPECT_EQ (placements (built, "lead Hook (VeskEQ)", p.song).joinIntoString (" "), "v2@5>5 v2@5>13 v2@5>17");
        EXPECT_EQ (built.sourceTracks, juce::StringArray { "Lead" });
        EXPECT_EQ (built.outputSources.at ("lead Hook (VeskEQ)"), "v2");
        // Three places for each of the two instances: the recorded section and two copies.
        EXPECT_EQ (built.hookCopies, 6);
    }
}

TEST (ArrangePlanner, AHookSungAsSeveralPhrasesIsCopiedWhole)
{
    // The hook of bars 5-9 sung as four three-beat phrases with a beat's rest after each.
    Planner p (R"([{"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 5, "endBar": 5.75, "sectionIndex": 1},
                   {"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 6, "endBar": 6.75, "sectionIndex": 1},
                   {"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 7, "endBar": 7.75, "sectionIndex": 1},
                   {"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 8, "endBar": 8.75, "sectionIndex": 1}])");
    // Found by role, or every phrase named through the track.
    for (const auto* args : { R"({"adlib_pattern": "none"})", R"({"adlib_pattern": "none", "hook_takes": ["Lead"]})" })
    {
        SCOPED_TRACE (args);
        // All four phrases lie in section 1, so they count as one hook and there is no warning
        // about several hook takes.
        const auto built = p.plan (args);
        ASSERT_TRUE (built.errors.isEmpty()) << built.errors.joinIntoString ("\n");
        // Each phrase plays where it was sung; both copies hold all four.
        EXPECT_EQ (placements (built, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@5>5 v1@6>6 v1@7>7 v1@8>8 v1@5>13 v1@5>17");
        const auto& clips = built.plan.tracks.at (0).clips;
        ASSERT_EQ (clips.size(), 6u);
        // In place each phrase is a clip of its own, three beats or 0.75 bar long, so the rests
        // between them are not part of it.
        EXPECT_EQ (clips[0].length(), p.at (5.75) - p.at (5));
        // A copy is one clip from the first phrase's start to the last one's end, rests included:
        // 8.75 - 5 = 3.75 bars.
        EXPECT_EQ (clips[4].length(), p.at (8.75) - p.at (5));
        EXPECT_EQ (clips[5].length(), p.at (8.75) - p.at (5));
        EXPECT_EQ (built.warnings.joinIntoString ("\n"),
                   "Sections already sung at bars 5-9 were left as recorded; copies went only into sections that had no vocals.");
    }
    // Six clips but a count of 3: the four phrases in place are one rendition, and the two copies
    // add one each.
    EXPECT_EQ (p.plan (R"({"adlib_pattern": "none"})").hookCopies, 3);
}

TEST (ArrangePlanner, ALongTakeIsCopiedAsItsSectionAndABarEitherSide)
{
    // The hook take starts two bars early: in place it plays whole, the copies
    // start a bar before their section.
    Planner p (R"([{"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 3, "endBar": 9, "sectionIndex": 1, "pickupBeats": 8}])");
    // The take runs from bar 3 and section 1 from bar 5. A copy reaches back one bar at most, so
    // it is cut from bar 4 and lands at 12, a bar ahead of section 3.
    const auto built = p.plan (R"({"target_sections": [1, 3]})");
    ASSERT_TRUE (built.errors.isEmpty()) << built.errors.joinIntoString ("\n");
    EXPECT_EQ (placements (built, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@3>3 v1@4>12");
    EXPECT_EQ (built.plan.tracks[0].clips[1].length(), p.at (9) - p.at (4));
    EXPECT_EQ (built.hookCopies, 2);

    // Recorded outside the targets, the take is no longer heard where it was.
    const auto away = p.plan (R"({"target_sections": [3, 4]})");
    EXPECT_EQ (placements (away, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@4>12 v1@4>16");
    EXPECT_TRUE (away.warnings.contains ("The hook take on Lead was recorded outside the target sections, so it is no "
                                         "longer heard where it was recorded."));

    // A trim applies to the takes its reference resolves to.
    const auto cut = p.plan (R"({"target_sections": [1, 3], "trims": [{"take": "Lead", "start_bar": 4.5, "end_bar": 8}, {"take": "nobody", "start_bar": 1, "end_bar": 2}]})");
    ASSERT_TRUE (cut.errors.isEmpty()) << cut.errors.joinIntoString ("\n");
    EXPECT_EQ (placements (cut, "Hook (VeskEQ)", p.song).joinIntoString (" "), "v1@4.5>4.5 v1@4.5>12.5");
    EXPECT_EQ (cut.plan.tracks[0].clips[1].srcEndSample, p.at (8));
}

TEST (ArrangePlanner, AdlibsArePlacedAroundTheHookOrAlone)
{
    Planner p (leadTakes(), twoAdlibs());
    const auto withHook = p.plan (R"({"adlib_sections": [3, 4], "adlib_pattern": "bar-ends"})");
    ASSERT_TRUE (withHook.errors.isEmpty()) << withHook.errors.joinIntoString ("\n");
    EXPECT_EQ (trackNames (withHook), (juce::StringArray { "Hook (VeskEQ)", "Adlibs (VeskEQ)" }));
    EXPECT_GT (withHook.adlibsPlaced, 0);
    // Both recorded adlibs lie outside the adlib sections and stay where they were.
    const auto adlibClips = placements (withHook, "Adlibs (VeskEQ)", p.song);
    // The two recorded adlibs kept in place are clips on the track but are not counted as placed,
    // hence the 2.
    EXPECT_EQ (adlibClips.size(), withHook.adlibsPlaced + 2);
    EXPECT_TRUE (adlibClips.contains ("a1@6.5>6.5") && adlibClips.contains ("a1@10.5>10.5")) << adlibClips.joinIntoString (" ");
    // The kept adlibs now play from the new track, so the original adlib track joins the sources
    // to be muted.
    EXPECT_EQ (withHook.sourceTracks, (juce::StringArray { "Lead", "Adlibs" }));
    EXPECT_EQ (withHook.outputSources.at ("Adlibs (VeskEQ)"), "a1");

    // With nothing placed and every adlib in an adlib section, there is no adlib
    // track, and the recorded adlibs are not muted.
    const auto noRoom = p.plan (R"({"adlib_sections": [1, 2], "adlib_density": 0})");
    ASSERT_TRUE (noRoom.errors.isEmpty()) << noRoom.errors.joinIntoString ("\n");
    EXPECT_EQ (noRoom.adlibsPlaced, 0);
    EXPECT_EQ (trackNames (noRoom), juce::StringArray { "Hook (VeskEQ)" });
    EXPECT_EQ (noRoom.sourceTracks, juce::StringArray { "Lead" });

    // hooks none: the named hook takes are ignored and fill-gaps places adlibs in the sung sections.
    const auto alone = p.plan (R"({"hooks": "none", "hook_takes": ["t1"]})");
    ASSERT_TRUE (alone.errors.isEmpty()) << alone.errors.joinIntoString ("\n");
    EXPECT_EQ (trackNames (alone), juce::StringArray { "Adlibs (VeskEQ)" });
    EXPECT_EQ (alone.hookCopies, 0);
    EXPECT_EQ (alone.warnings[0], "hook_takes was ignored because hooks is none.");
    EXPECT_TRUE (alone.warnings.contains ("No hook was arranged: only adlibs were placed (fill-gaps, " + juce::String (alone.adlibsPlaced)
                                          + " new in 3 sections)."))
        << alone.warnings.joinIntoString ("\n");
    EXPECT_EQ (placements (alone, "Adlibs (VeskEQ)", p.song).size(), alone.adlibsPlaced + 2);
    // Lead is not among the sources: no hook track takes its place, so it has to stay audible.
    EXPECT_EQ (alone.sourceTracks, juce::StringArray { "Adlibs" });

    // With no hook take at all the planner goes the adlibs-only way; without a pattern there is nothing to do.
    Planner noHook (R"([{"instanceId": "v1", "track": "Lead", "role": "verse", "startBar": 1, "endBar": 4.5, "sectionIndex": 0}])", twoAdlibs());
    EXPECT_EQ (noHook.plan (R"({"adlib_pattern": "none"})").nothingReason,
               "There is no hook to copy and adlib_pattern is none, so there is nothing to arrange.");
    Planner nothing (R"([{"instanceId": "v1", "track": "Lead", "role": "verse", "startBar": 1, "endBar": 4.5, "sectionIndex": 0}])");
    EXPECT_TRUE (nothing.plan().nothingReason.startsWith ("There is no hook to copy and no adlib snippets were found."));
    // A list of sections that leaves nowhere to place adlibs is a problem with the request, so it
    // lands in errors and not in nothingReason.
    EXPECT_EQ (noHook.plan (R"({"target_sections": []})").errors.joinIntoString (" "),
               "No section has a lead vocal to place adlibs in. Give adlib_sections explicitly.");
}

TEST (ArrangePlanner, EveryProblemOfOneCallIsReportedTogether)
{
    Planner p (leadTakes());
    // Messages are compared joined and in order, so each case also fixes the sequence in which
    // problems are found. An empty target_sections is not the same as leaving it out: the first is
    // an error, the second uses the song's hook sections.
    const struct
    {
        const char* args;
        const char* errors;
    } cases[] = {
        { R"({"hook_takes": ["t9", "Nobody"], "target_sections": [7, 3]})",
          "No take t9. No vocal take on a track called 'Nobody'. Use an id from get_song_structure. Section 7 does not exist." },
        { R"({"target_sections": []})", "The song has no hook sections. Give target_sections explicitly." },
        { R"j({"moves": [{"track": "Hook (VeskEQ)", "clip": 9, "to_bar": 3}, {"track": "Other", "clip": 0, "to_bar": 3}]})j",
          "Move on Hook (VeskEQ): clipIndex: 9 is out of range (the track has 5 clips) Move on Other: track: no track named \"Other\"" },
        { R"({"trims": [{"take": "t1", "start_bar": 10, "end_bar": 12}]})", "Trim 10-12 lies outside take t1 (bars 5.00-8.50)." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.plan (c.args).errors.joinIntoString (" "), c.errors) << c.args;

    // A model take the arrangement song does not hold cannot be planned.
    p.model.vocalTakes[1].startSample += 1;
    EXPECT_EQ (p.plan().errors.joinIntoString (" "), "Take t1 is not usable by the arranger.");
}

TEST (ArrangePlanner, ClipsWithOneStartKeepTheirOrderAndPreviewsShowSixty)
{
    arrange::ArrangementPlan plan;
    plan.sampleRate = rate;
    auto& clips = plan.track ("Hook (VeskEQ)").clips;
    // Starts fall in pairs as i rises: 0 and 1 share 34 * 48000, and 68 and 69 share 0. Sorting
    // therefore has to reverse the pairs but keep the order inside each.
    for (int i = 0; i < 70; ++i)
        clips.push_back ({ "v" + juce::String (i), 0, 24000, (juce::int64) ((69 - i) / 2) * 48000 });
    VocalArranger::sortClips (clips);
    EXPECT_EQ (clips.front().sourceInstanceId, "v68"); // 68 and 69 share the first start
    EXPECT_EQ (clips[1].sourceInstanceId, "v69");

    // A song without takes whose bar 1 is at sample 96000, two bars in, so clips before it get bar
    // numbers below 1.
    const auto song = parseSong (songJson ("[]", "[]", 96000));
    const auto described = VocalArranger::describePlan (plan, song);
    // The count gives all 70 clips although only the first 60 are listed, so a reader can tell
    // that the list was cut.
    EXPECT_EQ ((int) described[0]["clipCount"], 70);
    ASSERT_EQ (described[0]["clips"].size(), 60);
    // After sorting, clip 2 is v66 at sample 48000: (48000 - 96000) / 48000 + 1 = 0. Its source
    // starts at sample 0, which is bar -1, and 24000 samples are half a bar.
    EXPECT_EQ (juce::JSON::toString (described[0]["clips"][2], true), R"({"clip": 2, "placedAtBar": 0.0, "fromBar": -1.0, "bars": 0.5})");
}
