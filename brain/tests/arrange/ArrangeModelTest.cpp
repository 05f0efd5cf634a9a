// The arrangement song model and plan: JSON in, exact problem lines out, the
// grid with its bar origin, span merging and a plan's round trip.
#include "brain/arrange/ArrangeModel.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::arrange;

// A failed parse is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value; the test then carries on with whatever var is left.
juce::var parse (const juce::String& text)
{
    // juce::JSON::parse accepts only an object or an array at the top level, so the quoted text of
    // the "a string" case is unquoted by hand to give a string var.
    if (text.startsWith ("\""))
        return text.unquoted();
    juce::var v;
    const auto result = juce::JSON::parse (text, v);
    EXPECT_TRUE (result.wasOk()) << text << ": " << result.getErrorMessage();
    return v;
}

// A sound song header with the given origin, then the rest of the object.
juce::String song (juce::int64 origin, const juce::String& rest)
{
    // The bar length agrees with the tempo: at 120 bpm and 48 kHz a beat is 24000 samples, so four
    // beats make 96000. The caller's rest holds bare members, with no enclosing braces and no
    // leading comma, because this part already ends in one.
    return "{\"sampleRate\": 48000, \"tempo\": {\"bpm\": 120, \"timeSigNum\": 4, \"timeSigDen\": 4, \"barSamples\": 96000, \"originSample\": " + juce::String (origin) + "}, "
           + rest + "}";
}

struct SongCase
{
    const char* what;
    juce::String json;
    // The complete list in the order the reader adds it; a missing, extra or reordered line fails
    // the case.
    std::vector<juce::String> lines;
};

TEST (ArrangeSong, ProblemLines)
{
    // Only the rows built with song() change with the origin. Moving bar 1 a whole bar before
    // sample 0 must leave their problem lines as they are.
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000 })
    {
        // Problems are collected rather than ending at the first, but a tempo without a positive
        // bar length stops the read: the row with neither tempo nor sections gets no line about
        // sections. Values that cannot be read still reach later checks, so the section with no
        // startBar and a text endBar gets the order line as well. Equal ends are refused too, as
        // with bars 5 and 5 or samples 100 and 100. 1e16 is whole, yet it is refused with the same
        // line as 1.5, so size is limited as well.
        const SongCase cases[] = {
            { "an array", "[1, 2]", { "song: expected an object" } },
            { "a string", "\"song\"", { "song: expected an object" } },
            { "no tempo, no sections",
              "{\"sampleRate\": 48000}",
              { "song.tempo: missing (expected an object with barSamples)", "song: sampleRate, tempo.barSamples and tempo.timeSigNum must be positive" } },
            { "boolean rate",
              "{\"sampleRate\": true, \"tempo\": {\"barSamples\": 96000}, \"sections\": []}",
              { "song.sampleRate: expected a number" } },
            { "missing rate",
              "{\"tempo\": {\"barSamples\": 96000}, \"sections\": []}",
              { "song.sampleRate: missing (expected a number)" } },
            { "tempo not an object",
              "{\"sampleRate\": 48000, \"tempo\": 4, \"sections\": []}",
              { "song.tempo: expected an object" } }, // the default 120 bpm still derives a bar
            { "a denominator of 0 derives no finite bar",
              "{\"sampleRate\": 48000, \"tempo\": {\"bpm\": 120, \"timeSigDen\": 0}, \"sections\": []}",
              { "song: sampleRate, tempo.barSamples and tempo.timeSigNum must be positive" } },
            { "bad origin",
              "{\"sampleRate\": 48000, \"tempo\": {\"barSamples\": 96000, \"originSample\": 0.5}, \"sections\": []}",
              { "song.tempo.originSample: expected a whole number of samples (got 0.5)" } },
            { "missing sections", song (origin, "\"lengthBars\": 8"), { "song.sections: missing (expected an array)" } },
            { "sections not an array", song (origin, "\"sections\": {}"), { "song.sections: expected an array" } },
            { "section bars",
              song (origin, "\"sections\": [{\"startBar\": 5, \"endBar\": 5}, {\"endBar\": \"9\"}, 7]"),
              { "song.sections[0]: endBar must be greater than startBar", "song.sections[1].startBar: missing (expected a number)",
                "song.sections[1].endBar: expected a number", "song.sections[1]: endBar must be greater than startBar", "song.sections[2]: expected an object" } },
            { "take samples",
              song (origin, "\"sections\": [], \"vocalTakes\": [{\"instanceId\": \"a\", \"startBar\": 1, \"endBar\": 2, \"startSample\": 1.5}, "
                            "{\"instanceId\": \"a\", \"startBar\": 1, \"endBar\": 2, \"startSample\": 1e16}, "
                            "{\"instanceId\": \"a\", \"startBar\": 1, \"endBar\": 2, \"startSample\": 100, \"endSample\": 100}, "
                            "{\"startBar\": 2, \"endBar\": 3, \"track\": 5}]"),
              { "song.vocalTakes[0].startSample: expected a whole number of samples (got 1.5)", "song.vocalTakes[1].startSample: expected a whole number of samples (got 1e+16)",
                "song.vocalTakes[2]: take ends before it starts", "song.vocalTakes[3].instanceId: missing (expected a string)", "song.vocalTakes[3].track: expected a string" } },
            { "adlibs and lead activity",
              song (origin, "\"sections\": [], \"adlibs\": [{\"instanceId\": \"x\", \"startBar\": 3, \"endBar\": 2}], \"leadActivity\": [{\"startSample\": 1}, 2]"),
              { "song.adlibs[0]: adlib ends before it starts", "song.leadActivity[0].endSample: missing (expected a number)", "song.leadActivity[1]: expected an object" } },
        };
        for (const auto& c : cases)
        {
            // The seeded line shows that fromJson appends to the caller's list and keeps what is
            // already there. It is skipped when the lines are copied for comparison, so c.lines
            // holds only what this read added.
            juce::StringArray errors { "earlier line" };
            const auto read = Song::fromJson (parse (c.json), errors);
            EXPECT_FALSE (read.has_value()) << c.what;
            std::vector<juce::String> lines (errors.begin() + 1, errors.end());
            EXPECT_EQ (lines, c.lines) << c.what << " (origin " << origin << ")";
            EXPECT_EQ (errors[0], "earlier line");
        }
    }
}

// Bars count from 1, so a bar's sample is originSample + (bar - 1) × barSamples. Positions derived
// from bars are expected as origin plus a fixed distance, so the pass with -96000 fails if the
// origin is left out or applied twice.
TEST (ArrangeSong, GridDefaultsAndOrigin)
{
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000 })
    {
        juce::StringArray errors;
        const auto read = Song::fromJson (
            parse (song (origin, "\"lengthBars\": 12.7, \"sections\": [{\"startBar\": 1, \"endBar\": 3.5, \"label\": \"intro\"}, {\"index\": 7, \"group\": \"B\", \"startBar\": 3.5, \"endBar\": 9}], "
                                 "\"vocalTakes\": [{\"instanceId\": \"lead\", \"startBar\": 2, \"endBar\": 4, \"sectionIndex\": 7.9}, "
                                 "{\"instanceId\": \"dbl\", \"role\": \"double\", \"startBar\": 2, \"endBar\": 4, \"startSample\": 0, \"endSample\": 5}], "
                                 "\"adlibs\": [{\"instanceId\": \"ad\", \"startBar\": 5, \"endBar\": 5.25}]")),
            errors);
        ASSERT_TRUE (read.has_value()) << errors.joinIntoString ("\n");
        const auto& s = *read;
        EXPECT_EQ (s.tempo.originSample, origin);
        // Fractions are cut off, not rounded: 12.7 gives 12 here, and the sectionIndex of 7.9
        // gives 7 further down.
        EXPECT_EQ (s.lengthBars, 12);
        ASSERT_EQ (s.sections.size(), 2u);
        EXPECT_EQ (s.sections[0].index, 0);
        EXPECT_EQ (s.sections[0].label, "intro");
        EXPECT_EQ (s.sections[1].label, "other");
        EXPECT_EQ (s.sections[1].index, 7);
        EXPECT_EQ (s.sections[0].startSample, origin);
        // Bar 3.5 lies 2.5 bars after bar 1, and 2.5 × 96000 = 240000.
        EXPECT_EQ (s.sections[0].endSample, origin + 240000);
        // The lookup matches the index field, not the position in the list: 7 finds the second of
        // two sections. The result points into the song's own sections, and an unknown index gives
        // nullptr.
        EXPECT_EQ (s.findSection (7), &s.sections[1]);
        EXPECT_EQ (s.findSection (3), nullptr);
        EXPECT_EQ (s.vocalTakes[0].startSample, origin + 96000);
        EXPECT_EQ (s.vocalTakes[0].sectionIndex, 7);
        EXPECT_EQ (s.vocalTakes[1].startSample, 0); // given samples win over the bars
        // A take without a sectionIndex gets -1, so it cannot be mistaken for one in section 0.
        EXPECT_EQ (s.vocalTakes[1].sectionIndex, -1);
        EXPECT_EQ (s.adlibs[0].slot, "free");
        EXPECT_EQ (s.adlibs[0].startSample, origin + 384000);
        EXPECT_EQ (s.barToSample (1.5), origin + 48000);
        // 2.5 ms × 48 samples per ms = 120. This is a length, not a position, so the origin is not
        // added.
        EXPECT_EQ (s.msToSamples (2.5), 120);
    }

    juce::StringArray errors;
    // Without barSamples the bar is derived: three beats of 24000 samples give 72000. A missing
    // originSample reads as 0.
    const auto derived = Song::fromJson (parse ("{\"sampleRate\": 48000, \"tempo\": {\"bpm\": 120, \"timeSigNum\": 3, \"timeSigDen\": 4}, \"sections\": []}"), errors);
    ASSERT_TRUE (derived.has_value());
    EXPECT_EQ (derived->tempo.barSamples, 72000.0);
    EXPECT_EQ (derived->tempo.originSample, 0);
}

TEST (ArrangeSong, SpansAndSungShare)
{
    // Input order does not matter, spans that only touch (at 20) are joined, and the empty span at
    // 40 disappears.
    EXPECT_EQ (mergeSpans ({ { 10, 20 }, { 20, 30 }, { 5, 8 }, { 40, 40 } }), (std::vector<Span> { { 5, 8 }, { 10, 30 } }));
    // The contained span 10 to 20 must not pull the end back from 50, or 49 to 60 would no longer
    // join. The reversed span 70 to 65 is dropped like an empty one.
    EXPECT_EQ (mergeSpans ({ { 0, 50 }, { 10, 20 }, { 49, 60 }, { 70, 65 } }), (std::vector<Span> { { 0, 60 } }));

    Song s;
    s.vocalTakes = { { "a", "", "lead" }, { "b", "", "double" } };
    s.vocalTakes[0].startSample = 50;
    s.vocalTakes[0].endSample = 150;
    s.vocalTakes[1].startSample = 140;
    s.vocalTakes[1].endSample = 160;
    EXPECT_EQ (s.leadSpans(), (std::vector<Span> { { 50, 160 } })); // doubles count too
    Section section;
    section.startSample = 0;
    section.endSample = 100;
    // The lead covers 50 to 160 and the section 0 to 100, so 50 of its 100 samples are sung; what
    // lies past the section's end does not count.
    EXPECT_DOUBLE_EQ (s.sungShare (section), 0.5);
    section.endSample = 0;
    // A section of zero length gives 0 rather than a division by zero.
    EXPECT_EQ (s.sungShare (section), 0.0);

    // Once leadActivity has entries it replaces the takes as the source of the lead spans: their
    // 50 to 160 is gone from the result, although the takes are still in the song.
    s.leadActivity = { { 0, 10 }, { 5, 20 } };
    EXPECT_EQ (s.leadSpans(), (std::vector<Span> { { 0, 20 } }));
}

ArrangementPlan samplePlan()
{
    // This plan must stay valid, because a later test expects validate() to return no lines for
    // it. Its values sit at the edges: positions too large for 32 bits, and a gain of 24 dB and a
    // fade of 10000 ms, both the largest allowed.
    ArrangementPlan plan;
    plan.sampleRate = 44100.0;
    plan.track ("Hook").clips.push_back ({ "inst-1", 100, 9000, 48000, -3.5, 8.0, 12.25 });
    plan.track ("Hook").clips.push_back ({ "inst-2", 5000000000LL, 5000001000LL, 7000000000LL, 0.0, 0.0, 0.0 });
    plan.track ("Adlibs").clips.push_back ({ "inst-3", 0, 10, 0, 24.0, 10000.0, 0.0 });
    return plan;
}

TEST (ArrangePlan, RoundTripAndTracks)
{
    const auto plan = samplePlan();
    ASSERT_EQ (plan.tracks.size(), 2u); // "track" appended Hook once
    EXPECT_NE (plan.findTrack ("Hook"), nullptr);
    // Lookup is case-sensitive, although validation counts "Hook" and "hook" as duplicate names.
    EXPECT_EQ (plan.findTrack ("hook"), nullptr);

    // The second argument puts everything on one line, so the text can be compared as a prefix.
    // That pins the key order and the rate's form, 44100.0; the round trip below covers the rest.
    const auto text = juce::JSON::toString (plan.toJson(), true);
    EXPECT_TRUE (text.startsWith ("{\"version\": 1, \"sampleRate\": 44100.0, \"tracks\": [{\"name\": \"Hook\", \"clips\": [{\"sourceInstanceId\": \"inst-1\", \"srcStartSample\": 100,"))
        << text;
    juce::StringArray errors;
    const auto back = ArrangementPlan::fromJson (parse (text), errors);
    ASSERT_TRUE (back.has_value()) << errors.joinIntoString ("\n");
    // Exact equality means that 5000000000 must survive as a 64-bit number and the 12.25 ms fade
    // without rounding.
    EXPECT_EQ (*back, plan);
}

struct PlanCase
{
    const char* what;
    juce::String json;
    // Compared with the whole error list, which starts empty for each case.
    std::vector<juce::String> lines;
};

TEST (ArrangePlan, ReadAndValidationLines)
{
    // The extra text lands just before the closing brace, so it must bring its own leading comma.
    // Without it the clip is valid, which makes the gain and both fades optional keys.
    const auto clip = [] (const juce::String& extra) { return "{\"sourceInstanceId\": \"a\", \"srcStartSample\": 0, \"srcEndSample\": 10, \"dstStartSample\": 0" + extra + "}"; };
    // A given head replaces version and rate together, so a case that changes one has to repeat
    // the other.
    const auto plan = [] (const juce::String& tracks, const juce::String& head = "\"version\": 1, \"sampleRate\": 48000") { return "{" + head + ", \"tracks\": [" + tracks + "]}"; };
    const auto track = [] (const juce::String& name, const juce::String& clips) { return "{\"name\": \"" + name + "\", \"clips\": [" + clips + "]}"; };

    // Lines starting with "plan." come from reading, the others from checking the values, which
    // happens only when reading found no problem: the empty object gets three missing keys but no
    // line about having no tracks. An absent gainDb is accepted, while null is a wrong type. Track
    // names are compared without regard to case, and one made of spaces counts as empty. In the
    // last row the second clip's gain of -96 and fade of 10000 draw no line, so both limits are
    // inclusive, while 10000.5 is refused.
    const PlanCase cases[] = {
        { "not an object", "[]", { "plan: expected an object" } },
        { "version 2", plan (track ("Hook", clip ({}))), {} }, // placeholder, replaced below
        { "missing keys", "{}", { "plan.version: missing (expected a number)", "plan.sampleRate: missing (expected a number)", "plan.tracks: missing (expected an array)" } },
        { "clip that is a number", plan (track ("Hook", "5")), { "plan.tracks[0].clips[0]: expected an object" } },
        { "clip keys",
          plan (track ("Hook", "{\"srcStartSample\": 1.5, \"srcEndSample\": \"9\", \"dstStartSample\": 0, \"gainDb\": null}")),
          { "plan.tracks[0].clips[0].sourceInstanceId: missing (expected a string)", "plan.tracks[0].clips[0].srcStartSample: expected a whole number of samples (got 1.5)",
            "plan.tracks[0].clips[0].srcEndSample: expected a number", "plan.tracks[0].clips[0].gainDb: expected a number" } },
        { "track keys", plan ("{\"clips\": 3}"), { "plan.tracks[0].name: missing (expected a string)", "plan.tracks[0].clips: expected an array" } },
        { "7000 Hz", plan (track ("Hook", clip ({})), "\"version\": 1, \"sampleRate\": 7000"), { "sampleRate: must be between 8000 and 384000 (got 7000)" } },
        { "no tracks", plan ({}), { "tracks: the plan has no tracks" } },
        { "names", plan (track ("Hook", clip ({})) + "," + track ("hook", clip ({})) + "," + track ("  ", clip ({})) + "," + track ("Empty", {})),
          { "tracks[1].name: duplicate track name \"hook\"", "tracks[2].name: must not be empty", "tracks[3].clips: track \"Empty\" has no clips" } },
        { "clip values",
          plan (track ("Hook", "{\"sourceInstanceId\": \"\", \"srcStartSample\": -5, \"srcEndSample\": -5, \"dstStartSample\": -1, \"gainDb\": 30, \"fadeInMs\": -1, \"fadeOutMs\": 10000.5}, "
                               "{\"sourceInstanceId\": \"a\", \"srcStartSample\": 100, \"srcEndSample\": 100, \"dstStartSample\": 0, \"gainDb\": -96, \"fadeInMs\": 10000}")),
          { "tracks[0].clips[0].sourceInstanceId: must not be empty", "tracks[0].clips[0].srcStartSample: must be >= 0 (got -5)",
            "tracks[0].clips[0].srcEndSample: must be greater than srcStartSample (got -5 <= -5)", "tracks[0].clips[0].dstStartSample: must be >= 0 (got -1); a render starts at bar 1",
            "tracks[0].clips[0].gainDb: must be between -96 and 24 (got 30)", "tracks[0].clips[0].fadeInMs: must be between 0 and 10000",
            "tracks[0].clips[0].fadeOutMs: must be between 0 and 10000", "tracks[0].clips[1].srcEndSample: must be greater than srcStartSample (got 100 <= 100)" } },
    };
    for (const auto& c : cases)
    {
        // Wrapping the name in a juce::String compares the text rather than the pointers. This
        // row's empty list could not match the refusal, so versions are checked after the loop.
        if (juce::String (c.what) == "version 2")
            continue;
        juce::StringArray errors;
        EXPECT_FALSE (ArrangementPlan::fromJson (parse (c.json), errors).has_value()) << c.what;
        EXPECT_EQ (std::vector<juce::String> (errors.begin(), errors.end()), c.lines) << c.what;
    }

    // Versions: 2 refused alone, 1.9 read as 1; a bad version stops validation.
    juce::StringArray errors;
    EXPECT_FALSE (ArrangementPlan::fromJson (parse (plan (track ("Hook", clip ({})), "\"version\": 2, \"sampleRate\": 48000")), errors));
    EXPECT_EQ (errors, juce::StringArray { "plan.version: unsupported version 2 (this build reads version 1)" });
    errors.clear();
    EXPECT_TRUE (ArrangementPlan::fromJson (parse (plan (track ("Hook", clip ({})), "\"version\": 1.9, \"sampleRate\": 48000")), errors)) << errors.joinIntoString ("\n");
    errors.clear();
    // The version and the empty track list are both wrong here, yet only the version gets a line.
    EXPECT_FALSE (ArrangementPlan::fromJson (parse (plan ({}, "\"version\": 3, \"sampleRate\": 48000")), errors));
    EXPECT_EQ (errors.size(), 1);

    // Known instances: compared exactly, only when a set is given.
    const auto valid = samplePlan();
    EXPECT_TRUE (valid.validate().isEmpty());
    // The second id differs from the plan's only in case, which is enough to make its clip
    // unknown. The plain validate() call above passed because no ids were checked.
    const InstanceIdSet known { "inst-1", "INST-2", "inst-3" };
    EXPECT_EQ (valid.validate (&known), juce::StringArray { "tracks[0].clips[1].sourceInstanceId: no capture for instance \"inst-2\"" });
    errors.clear();
    // Given the set, fromJson runs the same check after reading, so a plan that reads well is
    // still refused, with the same line that validate() gives.
    EXPECT_FALSE (ArrangementPlan::fromJson (valid.toJson(), errors, &known));
    EXPECT_EQ (errors, juce::StringArray { "tracks[0].clips[1].sourceInstanceId: no capture for instance \"inst-2\"" });
}
} // namespace
