// Reading arrange_vocals' arguments, take references and trims.
#include "brain/jobs/JobArrange.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vesk::brain;
using Request = VocalArranger::Request;

namespace
{
// Malformed text does not fail here: JUCE's parser hands back a void var, so a typo in a table row
// reaches readRequest as if there were no arguments object.
juce::var json (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// The instance id is the lower-cased track name, so two takes on one track share an id, as takes
// recorded by one plug-in do. Bars, samples and section keep their defaults, which is enough for
// lookups by position, track and role but not for trimming.
analysis::SongModel::VocalTake modelTake (const juce::String& track, const juce::String& role)
{
    analysis::SongModel::VocalTake t;
    t.instanceId = track.toLowerCase();
    t.track = track;
    t.role = role;
    return t;
}
} // namespace

// Each row holds the arguments as JSON, the joined error text expected and a check on the request
// read from them. A new argument needs a row for its default, one for each accepted spelling and
// one for its sentence, and the last row fixes where that sentence comes in the order.
TEST (ArrangeRequest, ArgumentsReadIntoTheRequestOrGatherEverySentence)
{
    // A braced list cannot stand on the right of ==, so this turns it into a vector that can be
    // compared.
    const auto sections = [] (std::vector<int> v) { return v; };
    const struct
    {
        const char* what;
        const char* args;
        const char* error; // empty: the request is complete
        // Left as {} in the rows that expect an error, because there is no request to look at. An
        // empty std::function tests false, and the loop below relies on that.
        std::function<bool (const Request&)> holds;
    } cases[] = {
        { "defaults", "{}", "",
          [] (const Request& r) {
              // SameSlots together with patternGiven false means the pattern was defaulted, not
              // asked for; the NONE row below has the reverse, no pattern but patternGiven true.
              // In the same way a missing adlibSections differs from an empty list.
              return r.targetAllHooks && r.targetSections.empty() && ! r.adlibSections && r.pattern == arrange::AdlibPattern::SameSlots
                     && ! r.patternGiven && ! r.hooksNone && r.density == 1.0 && r.gainDb == 0.0 && r.hookTrackName == "Hook (VeskEQ)"
                     && r.adlibTrackName == "Adlibs (VeskEQ)" && r.muteSources && ! r.preview && ! r.allowOverExisting
                     && r.delivery == Delivery::automatic;
          } },
        { "an empty target list clears the hook default", R"({"target_sections": []})", "",
          [] (const Request& r) { return ! r.targetAllHooks && r.targetSections.empty(); } },
        { "all_hooks in capitals keeps the default", R"({"target_sections": " ALL_HOOKS "})", "",
          [] (const Request& r) { return r.targetAllHooks; } },
        { "a section label is not a list", R"({"target_sections": "chorus"})",
          "target_sections must be \"all_hooks\" or a list of section indices.", {} },
        { "targets keep order and repeats", R"({"target_sections": [3, 1, 3]})", "",
          [&] (const Request& r) { return ! r.targetAllHooks && r.targetSections == sections ({ 3, 1, 3 }); } },
        { "bad adlib sections give one sentence each", R"({"adlib_sections": [2, "x", 3.5]})",
          "adlib_sections must hold section indices from the song structure. adlib_sections must hold section indices from the song structure.",
          {} },
        { "adlib sections all_hooks is as if missing", R"({"adlib_sections": "all_hooks"})", "",
          [] (const Request& r) { return ! r.adlibSections; } },
        { "adlib sections as a list", R"({"adlib_sections": [0, 2]})", "",
          [&] (const Request& r) { return r.adlibSections == sections ({ 0, 2 }); } },
        { "pattern names are exact", R"({"adlib_pattern": "Fill-Gaps"})", "adlib_pattern must be same-slots, bar-ends, fill-gaps or none.", {} },
        { "NONE removes the pattern", R"({"adlib_pattern": "NONE"})", "", [] (const Request& r) { return ! r.pattern && r.patternGiven; } },
        { "a named pattern", R"({"adlib_pattern": "bar-ends"})", "",
          [] (const Request& r) { return r.pattern == arrange::AdlibPattern::BarEnds && r.patternGiven; } },
        { "hooks none", R"({"hooks": "None", "hook_takes": [" t1 ", "", 4]})", "",
          [] (const Request& r) { return r.hooksNone && r.hookTakes == juce::StringArray { "t1", "4" }; } },
        { "density 7 is 1, gain -120 is -96", R"({"adlib_density": 7, "adlib_gain_db": -120})", "",
          [] (const Request& r) { return r.density == 1.0 && r.gainDb == -96.0; } },
        { "density -0.2 is 0, gain true is 1", R"({"adlib_density": -0.2, "adlib_gain_db": true})", "",
          [] (const Request& r) { return r.density == 0.0 && r.gainDb == 1.0; } },
        { "a density in text is ignored", R"({"adlib_density": "0.5"})", "", [] (const Request& r) { return r.density == 1.0; } },
        { "a good trim", R"({"trims": [{"take": " t0 ", "start_bar": 9, "end_bar": 12.5}]})", "",
          [] (const Request& r) { return r.trims.size() == 1 && r.trims[0].take == "t0" && r.trims[0].endBar == 12.5; } },
        { "two bad trims, two sentences",
          R"({"trims": [{"take": "t0", "start_bar": 9, "end_bar": 9}, {"start_bar": 1, "end_bar": 2}, "t1"]})",
          "Each trim needs take, start_bar and end_bar, with end_bar after start_bar. Each trim needs take, start_bar and "
          "end_bar, with end_bar after start_bar. Each trim needs take, start_bar and end_bar, with end_bar after start_bar.",
          {} },
        { "moves truncate the clip index", R"j({"moves": [{"track": "Hook (VeskEQ)", "clip": 2.9, "to_bar": 17}, {"track": "x", "clip": -1, "to_bar": 1}]})j",
          "", [] (const Request& r) { return r.moves.size() == 2 && r.moves[0].clip == 2 && r.moves[1].clip == -1 && r.moves[0].toBar == 17.0; } },
        { "a move without a track", R"({"moves": [{"clip": 1, "to_bar": 5}]})", "Each move needs track, clip (index) and to_bar.", {} },
        { "track names are cleaned", R"({"hook_track_name": " Big/Hook ", "adlib_track_name": "***"})", "",
          [] (const Request& r) { return r.hookTrackName == "BigHook (VeskEQ)" && r.adlibTrackName == "Adlibs (VeskEQ)"; } },
        { "flags count only as booleans", R"({"mute_sources": 0, "preview": "true", "allow_over_existing": true})", "",
          [] (const Request& r) { return r.muteSources && ! r.preview && r.allowOverExisting; } },
        { "delivery in capitals with blanks", R"({"delivery": "  IMPORT "})", "",
          [] (const Request& r) { return r.delivery == Delivery::import; } },
        { "delivery in_plugin", R"({"delivery": "in_plugin", "mute_sources": false})", "",
          [] (const Request& r) { return r.delivery == Delivery::inPlugin && ! r.muteSources; } },
        { "every sentence in reading order",
          R"({"delivery": "tape", "moves": [{}], "trims": [{}], "adlib_pattern": "lots", "adlib_sections": {}, "target_sections": 3})",
          "target_sections must be \"all_hooks\" or a list of section indices. adlib_sections must be \"all_hooks\" or a list "
          "of section indices. adlib_pattern must be same-slots, bar-ends, fill-gaps or none. Each trim needs take, "
          "start_bar and end_bar, with end_bar after start_bar. Each move needs track, clip (index) and to_bar. delivery "
          "must be auto, import or in_plugin.",
          {} },
    };

    for (const auto& c : cases)
    {
        // New for each row, so one row's sentences cannot show up in the next row's comparison.
        juce::StringArray errors;
        const auto request = VocalArranger::readRequest (json (c.args), errors);
        // Joining with a space makes both the order and the repeats count: [2, "x", 3.5] has two
        // bad entries and must give the same sentence twice.
        EXPECT_EQ (errors.joinIntoString (" "), c.error) << c.what;
        // A request comes back exactly when no sentence was gathered, so a caller may use either
        // one to tell success from failure.
        EXPECT_EQ (request.has_value(), juce::String (c.error).isEmpty()) << c.what;
        // A missing request has already been reported above. The guard avoids dereferencing an
        // empty optional and lets the remaining rows run.
        if (request && c.holds)
        {
            EXPECT_TRUE (c.holds (*request)) << c.what;
        }
    }
}

// A lower-case t followed by digits is read as a position in the take list, and everything else as
// a track name compared without regard to case. That is why T3, t and t-1 get the track sentence
// while t4 gets the id sentence.
TEST (ArrangeRequest, TakeReferencesByIdOrTrackPreferringHookTakes)
{
    analysis::SongModel model;
    // The position in this list is the take's id: t0 and t1 are on Lead, t2 and t3 on Double. So
    // t3 is the last valid id and t4 the first one past the end. The two very long ids in the
    // table exceed a 32-bit int and must be refused, not wrapped round to a valid position.
    model.vocalTakes = { modelTake ("Lead", "verse"), modelTake ("Lead", "hook"), modelTake ("Double", "verse"),
                         modelTake ("Double", "bridge") };
    const struct
    {
        const char* reference;
        // Positions in vocalTakes, in ascending order; empty when the reference matches nothing,
        // and then error holds the sentence.
        std::vector<int> indices;
        const char* error;
    } cases[] = {
        { "t3", { 3 }, "" },
        { "t03", { 3 }, "" },
        { "t4", {}, "No take t4." },
        { "t99999999999999999999", {}, "No take t99999999999999999999." },
        { "t2147483648", {}, "No take t2147483648." },
        { "T3", {}, "No vocal take on a track called 'T3'. Use an id from get_song_structure." },
        { "t", {}, "No vocal take on a track called 't'. Use an id from get_song_structure." },
        { "t-1", {}, "No vocal take on a track called 't-1'. Use an id from get_song_structure." },
        { "lead", { 1 }, "" },    // the hook take only
        { "DOUBLE", { 2, 3 }, "" }, // no hook take: all of them
    };
    for (const auto& c : cases)
    {
        // Starts empty for each row, so the rows that resolve also prove that no error text is
        // written on success.
        juce::String error;
        EXPECT_EQ (VocalArranger::resolveTakeRef (model, c.reference, error), c.indices) << c.reference;
        EXPECT_EQ (error, c.error) << c.reference;
    }

    // The preference compares the role exactly.
    model.vocalTakes[1].role = "Hook";
    juce::String error;
    // With t1's role now "Hook", no Lead take counts as a hook take, so the lookup falls back to
    // both of them.
    EXPECT_EQ (VocalArranger::resolveTakeRef (model, "Lead", error), (std::vector<int> { 0, 1 }));
}

TEST (ArrangeRequest, TrimsCutTheTakeToTheirBars)
{
    // 4/4, 1000 samples a bar, bar 1 at sample 500.
    juce::StringArray songErrors;
    // With these numbers bar b starts at sample 500 + (b - 1) * 1000, which gives the sample
    // positions expected below.
    const auto song = arrange::Song::fromJson (
        json (R"({"sampleRate": 48000, "tempo": {"timeSigNum": 4, "timeSigDen": 4, "barSamples": 1000, "originSample": 500},
                 "sections": [{"index": 0, "label": "hook", "startBar": 13, "endBar": 17}]})"),
        songErrors);
    // Has to stop the test, since song is dereferenced from here on.
    ASSERT_TRUE (song) << songErrors.joinIntoString ("\n");

    arrange::VocalTake take;
    take.instanceId = "v";
    // The take overlaps its section, bars 13-17, by one bar at each end. In 4/4 that is the four
    // pickup beats and four tail beats set below.
    take.startBar = 12.0;
    take.endBar = 18.0;
    // Taken from the song so that samples and bars agree: 11500 for bar 12 and 17500 for bar 18.
    take.startSample = song->barToSample (12.0);
    take.endSample = song->barToSample (18.0);
    take.sectionIndex = 0;
    take.pickupBeats = 4.0;
    take.tailBeats = 4.0;

    juce::StringArray errors;
    // A trim can only shorten. Bars 10-20 are cut back to the take's own 12-18, and the start
    // sample stays at 11500.
    const auto wider = VocalArranger::trimmed (*song, take, { "t0", 10.0, 20.0 }, errors);
    ASSERT_TRUE (wider);
    EXPECT_EQ (wider->startBar, 12.0);
    EXPECT_EQ (wider->endBar, 18.0);
    EXPECT_EQ (wider->startSample, 11500);

    // Both edges move inwards. Bar 12.5 is sample 12000 and half a bar before the section, so two
    // pickup beats; bar 17.25 is sample 16750 and a quarter bar after it, so one tail beat.
    const auto inner = VocalArranger::trimmed (*song, take, { "t0", 12.5, 17.25 }, errors);
    ASSERT_TRUE (inner);
    EXPECT_EQ (inner->startSample, 12000);
    EXPECT_EQ (inner->endSample, 16750);
    EXPECT_DOUBLE_EQ (inner->pickupBeats, 2.0);
    EXPECT_DOUBLE_EQ (inner->tailBeats, 1.0);
    // Covers both trims above, which share this list. It must stay ahead of the trim that fails on
    // purpose below.
    EXPECT_TRUE (errors.isEmpty());

    // Without its section the beats stay as they were.
    auto loose = take;
    // The song's one section has index 0, so 7 matches nothing and there is no section edge to
    // measure beats from.
    loose.sectionIndex = 7;
    // The start moves from bar 12 to bar 14, yet the pickup is still the 4.0 it was given.
    EXPECT_DOUBLE_EQ (VocalArranger::trimmed (*song, loose, { "t0", 14.0, 15.0 }, errors)->pickupBeats, 4.0);

    // Bars 20-24 begin after the take ends at 18, so nothing is left to keep. The sentence names
    // the take by the trim's own reference, "Lead", not by the instance id "v".
    EXPECT_FALSE (VocalArranger::trimmed (*song, take, { "Lead", 20.0, 24.0 }, errors));
    EXPECT_EQ (errors.joinIntoString ("|"), "Trim 20-24 lies outside take Lead (bars 12.00-18.00).");
}
