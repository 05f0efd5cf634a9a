// Take copies, trims and moves, zero crossings and adlib placement over songs
// read from JSON, with bar 1 at sample 0 and elsewhere.
#include "brain/arrange/ArrangeOps.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace vesk::brain::arrange;

constexpr juce::int64 bar = 96000; // 120 bpm, 4/4, 48 kHz
constexpr juce::int64 beat = 24000;

// Captured audio held in arrays, each from timeline sample 0.
class ArraySource : public AudioSource
{
public:
    std::map<juce::String, std::vector<float>> audio;
    // Counts calls, including those for an unknown id, so a test can show that the source was
    // really consulted.
    int reads = 0;

    // An unknown id returns false and leaves out untouched. For a known one the whole buffer is
    // filled, with silence wherever the request reaches before sample 0 or past the end of the
    // recording.
    bool readMono (const juce::String& id, juce::int64 start, int count, float* out) override
    {
        ++reads;
        const auto it = audio.find (id);
        if (it == audio.end())
            return false;
        for (int i = 0; i < count; ++i)
        {
            const auto n = start + i;
            // The sign is tested before the cast, because a negative n would turn into a huge
            // size_t.
            out[i] = n >= 0 && n < (juce::int64) it->second.size() ? it->second[(size_t) n] : 0.0f;
        }
        return true;
    }
};

// Sections as (index, startBar, endBar, group); the rest of the JSON verbatim.
Song makeSong (juce::int64 origin, std::vector<std::tuple<int, double, double, const char*>> sections, const juce::String& rest = {})
{
    // The song is written as JSON and read back, so the sample positions of its sections come from
    // Song::fromJson and follow the origin, instead of being set by hand.
    juce::String json = "{\"sampleRate\": 48000, \"tempo\": {\"bpm\": 120, \"timeSigNum\": 4, \"timeSigDen\": 4, \"barSamples\": 96000, \"originSample\": " + juce::String (origin)
                        + "}, \"sections\": [";
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto& [index, start, end, group] = sections[i];
        json << (i > 0 ? ", " : "") << "{\"index\": " << index << ", \"startBar\": " << start << ", \"endBar\": " << end << ", \"group\": \"" << group << "\"}";
    }
    // The extra members follow the closing bracket directly, so they must start with a comma, as
    // in ", \"leadActivity\": [...]".
    json << "]" << rest << "}";
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (json, v).wasOk()) << json;
    juce::StringArray errors;
    auto song = Song::fromJson (v, errors);
    EXPECT_TRUE (song.has_value()) << errors.joinIntoString ("\n");
    // If the read failed, the failure is already recorded and an empty Song is returned, which
    // avoids reading an empty optional. Checks in the calling test may then fail as a consequence.
    return song.value_or (Song {});
}

// The bars span the whole take, pickup and tail included; pickupBeats and tailBeats only state how
// much of it lies outside the section and do not move the samples. With bars 9 to 17.25 and a tail
// of 1, the take ends 0.25 × 96000 = 24000 samples, one beat, after bar 17.
VocalTake takeOf (const Song& song, int section, double startBar, double endBar, double pickupBeats = 0.0, double tailBeats = 0.0)
{
    VocalTake take;
    take.instanceId = "lead";
    take.sectionIndex = section;
    take.startBar = startBar;
    take.endBar = endBar;
    take.startSample = song.barToSample (startBar);
    take.endSample = song.barToSample (endBar);
    take.pickupBeats = pickupBeats;
    take.tailBeats = tailBeats;
    return take;
}

TEST (ZeroCrossing, NearestQuietestEarliest)
{
    ArraySource source;
    auto& x = source.audio["a"];
    x.assign (200, 1.0f);
    x[97] = 0.0f; // offsets -3 and +3 from 100, equally near
    x[103] = 0.0f;
    // A tie in distance goes to the earlier sample.
    EXPECT_EQ (snapToZeroCrossing (source, "a", 100, 5), 97);
    // A radius of 2 reaches from 98 to 102, where every sample is 1.0. With nothing to snap to,
    // the position comes back unchanged.
    EXPECT_EQ (snapToZeroCrossing (source, "a", 100, 2), 100); // none in reach
    EXPECT_EQ (snapToZeroCrossing (source, "a", 100, 0), 100);
    // The window would reach back to sample -2, where this source returns zeros that could pass
    // for crossings. The result must not land before the recording.
    EXPECT_EQ (snapToZeroCrossing (source, "a", 3, 5), 3); // window before sample 0
    // A failed read also leaves the position as it was.
    EXPECT_EQ (snapToZeroCrossing (source, "missing", 100, 5), 100);

    x.assign (200, 0.5f);
    for (size_t i = 102; i < 200; ++i)
        x[i] = -0.2f; // a sign change between 101 and 102: the quieter side wins
    // 101 is nearer to 100, but of the two samples around the sign change 102 has the smaller
    // level, 0.2 against 0.5.
    EXPECT_EQ (snapToZeroCrossing (source, "a", 100, 5), 102);
}

TEST (TakeCopy, CopiesWithWarningsAndErrors)
{
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000 })
    {
        // Index 4 is left out, so indexes and list positions differ. Section 5 has the same group
        // as section 2 but only half its length.
        const auto song = makeSong (origin, { { 1, 1, 9, "A" }, { 2, 9, 17, "C" }, { 3, 17, 25, "C" }, { 5, 25, 29, "C" } });
        const auto s2 = song.findSection (2)->startSample;
        // A take from bar 9 to a beat past bar 17, the last beat its tail.
        auto take = takeOf (song, 2, 9, 17.25, 0.0, 1.0);

        CopyOptions options;
        // Section 3 is named twice but gets one copy, so there are two slots.
        auto r = copyTakeToSections (song, take, { 3, 5, 3 }, options, nullptr);
        ASSERT_TRUE (r.errors.isEmpty()) << r.errors.joinIntoString ("|");
        EXPECT_EQ (r.slotCount, 2);
        ASSERT_EQ (r.clips.size(), 2u);
        EXPECT_EQ (r.clips[0].dstStartSample, song.findSection (3)->startSample);
        EXPECT_EQ (r.clips[0].srcEndSample, take.endSample);
        // The half-length target cuts the take 4 bars after its section start plus the tail.
        EXPECT_EQ (r.clips[1].srcEndSample, s2 + 4 * bar + beat);
        // The tail rings on past the shorter section: the copy ends one beat after the end of
        // section 5.
        EXPECT_EQ (r.clips[1].dstStartSample + r.clips[1].length(), song.findSection (5)->endSample + beat);
        EXPECT_EQ (r.warnings, juce::StringArray { "section 5 is shorter than the take's section; the take is cut at the section end plus its tail" });
        EXPECT_EQ (r.clips[0].fadeInMs, 8.0);
        EXPECT_EQ (r.clips[0].fadeOutMs, 150.0); // 500 ms of tail × 0.75, capped

        // One unknown target refuses the whole request, even though section 1 exists.
        const auto bad = copyTakeToSections (song, take, { 7, 1 }, options, nullptr);
        EXPECT_TRUE (bad.clips.empty());
        EXPECT_EQ (bad.slotCount, 0);
        EXPECT_EQ (bad.errors, juce::StringArray { "targetSections: no section with index 7" });

        auto broken = take;
        broken.sectionIndex = 9;
        broken.endSample = broken.startSample;
        // All three problems are reported together, so the caller does not have to fix them one at
        // a time.
        EXPECT_EQ (copyTakeToSections (song, broken, {}, options, nullptr).errors,
                   (juce::StringArray { "take: sectionIndex 9 is not a section of the song", "take: ends before it starts", "targetSections: at least one section is required" }));

        // Another group, and a pickup that the take's start does not show.
        take.pickupBeats = 1.5;
        // Both disagreements are warnings, not errors: the take starts exactly on bar 9, so 0.00
        // beats of pickup are found against the stated 1.50, and the copy is made all the same.
        r = copyTakeToSections (song, take, { 1 }, options, nullptr);
        juce::StringArray expected { "take: pickupBeats (1.50) disagrees with its start (0.00 beats before the section)",
                                     "section 1 is in group \"A\" but the take comes from group \"C\"" };
        // With the origin at -96000, section 1 starts a whole bar before output sample 0, where no
        // clip may start. With the origin at 0 the copy starts exactly at 0 and nothing is
        // trimmed.
        if (origin < 0) // bar 1 lies before output sample 0
            expected.add ("section 1: the pickup would start before bar 1; trimmed");
        EXPECT_EQ (r.warnings, expected);
    }
}

TEST (TakeCopy, PickupIntoTheFirstSectionAndZeroCrossings)
{
    const auto song = makeSong (0, { { 0, 1, 5, "" }, { 1, 5, 9, "" } });
    // The take starts at 3.75 × 96000 = 360000, one beat before its section at 384000. Copied to
    // the section at sample 0 it would start at -24000, so that beat is cut from the front of the
    // source and the clip starts at 0. The sung downbeat keeps its place on bar 1.
    const auto take = takeOf (song, 1, 4.75, 9, 1.0);
    const auto r = copyTakeToSections (song, take, { 0 }, {}, nullptr);
    ASSERT_EQ (r.clips.size(), 1u);
    EXPECT_EQ (r.warnings, juce::StringArray { "section 0: the pickup would start before bar 1; trimmed" });
    EXPECT_EQ (r.clips[0].dstStartSample, 0);
    EXPECT_EQ (r.clips[0].srcStartSample, take.startSample + beat);
    EXPECT_EQ (r.clips[0].fadeOutMs, 15.0); // no tail: the floor

    // Edges move to the nearest crossing within 2 ms (96 samples); 0 ms turns it off.
    ArraySource source;
    // Ten bars cover the take, which ends at sample 768000. The constant level has no crossings of
    // its own, so the two zeros set below are the only places an edge can move to.
    source.audio["lead"].assign ((size_t) (10 * bar), 1.0f);
    source.audio["lead"][(size_t) (take.startSample + 40)] = 0.0f;
    source.audio["lead"][(size_t) (take.endSample - 90)] = 0.0f;
    auto snapped = copyTakeToSections (song, take, { 1 }, {}, &source);
    EXPECT_EQ (snapped.clips[0].srcStartSample, take.startSample + 40);
    EXPECT_EQ (snapped.clips[0].srcEndSample, take.endSample - 90);
    CopyOptions off;
    // The source is still passed in, so only the setting keeps the edges in place.
    off.zeroCrossingMs = 0.0;
    snapped = copyTakeToSections (song, take, { 1 }, off, &source);
    EXPECT_EQ (snapped.clips[0].srcStartSample, take.startSample);
    EXPECT_EQ (snapped.clips[0].srcEndSample, take.endSample);
}

TEST (TakeTrim, RangesAndFades)
{
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000 })
    {
        const auto song = makeSong (origin, { { 0, 5, 9, "" } });
        const auto take = takeOf (song, 0, 5, 9, 0.0, 2.0);
        // A range that does not touch the take at all is an error; one that only partly overlaps
        // it is clamped with a warning, as the 8 to 12 case shows.
        EXPECT_EQ (trimTake (song, take, 2, 3, {}, nullptr).errors, juce::StringArray { "bars 2 to 3 are outside the take (bars 5.00 to 9.00)" });
        EXPECT_EQ (trimTake (song, take, 6, 5.5, {}, nullptr).errors, juce::StringArray { "endBar: must be greater than startBar (got 5.5 <= 6)" });

        auto r = trimTake (song, take, 6, 7.5, {}, nullptr);
        ASSERT_EQ (r.clips.size(), 1u);
        EXPECT_TRUE (r.warnings.isEmpty());
        EXPECT_EQ (r.slotCount, 0);
        EXPECT_EQ (r.clips[0].srcStartSample, song.barToSample (6));
        // Source and destination start at the same sample: a trim keeps the rest of the take where
        // it was sung. It fills no slots, hence the slotCount of 0.
        EXPECT_EQ (r.clips[0].dstStartSample, song.barToSample (6));
        EXPECT_EQ (r.clips[0].srcEndSample, song.barToSample (7.5));
        // The end now cuts into the singing at bar 7.5, so the fade is a short fixed one. The
        // take's tail sets the fade only when its own end is kept, as in the next case.
        EXPECT_EQ (r.clips[0].fadeOutMs, 25.0);

        r = trimTake (song, take, 8, 12, {}, nullptr);
        EXPECT_EQ (r.warnings, juce::StringArray { "the range extends beyond the take; clamped to the take" });
        EXPECT_EQ (r.clips[0].srcEndSample, take.endSample);
        EXPECT_EQ (r.clips[0].fadeOutMs, 150.0); // two beats of tail: 750 ms, capped

        // Kept over its own bars as the song JSON rounds them (to a thousandth of a bar):
        // clamped without a word; a bar position a thousandth out still warns.
        auto offGrid = take;
        // A thousandth of a bar is 96 samples, so rounding to it moves an edge by at most 48. At
        // 47 samples the difference still counts as rounding, and the clip keeps the take's real
        // edges.
        offGrid.startSample += 47;
        offGrid.endSample -= 47;
        r = trimTake (song, offGrid, 5, 9, {}, nullptr);
        EXPECT_TRUE (r.warnings.isEmpty()) << r.warnings.joinIntoString ("\n");
        ASSERT_EQ (r.clips.size(), 1u);
        EXPECT_EQ (r.clips[0].srcStartSample, offGrid.startSample);
        EXPECT_EQ (r.clips[0].srcEndSample, offGrid.endSample);
        // Here the range sticks out by 0.001 × 96000 = 96 samples, once at each end, which is more
        // than rounding can explain.
        for (const auto& [from, to] : { std::pair { 4.999, 9.0 }, { 5.0, 9.001 } })
            EXPECT_EQ (trimTake (song, take, from, to, {}, nullptr).warnings,
                       juce::StringArray { "the range extends beyond the take; clamped to the take" })
                << from << " " << to;
    }
}

TEST (ClipMove, ProblemsLeaveThePlanAlone)
{
    ArrangementPlan plan;
    plan.track ("Hook").clips = { { "a", 0, 10, 0 }, { "a", 10, 20, 5 } };
    // The index is one past the last clip and the destination is negative; both problems are
    // listed.
    EXPECT_EQ (moveClip (plan, "Hook", 2, -1), (juce::StringArray { "clipIndex: 2 is out of range (the track has 2 clips)", "dstStartSample: must be >= 0 (got -1)" }));
    EXPECT_EQ (moveClip (plan, "hook", 0, 5), juce::StringArray { "track: no track named \"hook\"" });
    // Neither refused call has changed the clip's destination.
    EXPECT_EQ (plan.tracks[0].clips[1].dstStartSample, 5);
    EXPECT_TRUE (moveClip (plan, "Hook", 1, 700).isEmpty());
    EXPECT_EQ (plan.tracks[0].clips[1].dstStartSample, 700);
    // A move changes only the destination; the source range stays the same.
    EXPECT_EQ (plan.tracks[0].clips[1].srcStartSample, 10);
}

TEST (AdlibPatterns, Names)
{
    for (const auto p : { AdlibPattern::SameSlots, AdlibPattern::BarEnds, AdlibPattern::FillGaps })
        EXPECT_EQ (parsePattern (patternName (p)), p);
    EXPECT_EQ (patternName (AdlibPattern::BarEnds), "bar-ends");
    EXPECT_FALSE (parsePattern ("Bar-Ends").has_value());
    // A value outside the enumerators gives an empty name, so the function copes with an enum cast
    // from a bad number.
    EXPECT_EQ (patternName ((AdlibPattern) 7), "");
}

// Only the sample positions are set; the bar fields keep their defaults. A section of -1 means
// that none is named.
Adlib adlibAt (juce::int64 start, juce::int64 end, int section = -1, const char* id = "ad")
{
    Adlib a;
    a.instanceId = id;
    a.startSample = start;
    a.endSample = end;
    a.sectionIndex = section;
    return a;
}

// With snapping off the clip edges stay exactly where the snippets put them, so the tests can
// expect plain sums and pass no source.
PlacementOptions noSnap (double density = 1.0)
{
    PlacementOptions o;
    o.density = density;
    o.zeroCrossingMs = 0.0;
    return o;
}

TEST (AdlibPlacement, RequestErrors)
{
    const auto song = makeSong (0, { { 0, 1, 5, "" } });
    const std::vector<Adlib> one { adlibAt (1000, 5000) };
    struct
    {
        double density;
        std::vector<Adlib> adlibs;
        std::vector<int> targets;
        // The complete expected list. The second case breaks three rules at once and expects a
        // line for each.
        juce::StringArray errors;
    } cases[] = {
        { 1.5, one, { 0 }, { "density: must be between 0 and 1 (got 1.5)" } },
        { -0.1, {}, {}, { "density: must be between 0 and 1 (got -0.1)", "adlibs: at least one adlib snippet is required", "targetSections: at least one section is required" } },
        { 1.0, one, { 0, 4 }, { "targetSections: no section with index 4" } },
        { 1.0, { adlibAt (500, 500) }, { 0 }, { "adlibs: every snippet is empty" } },
    };
    for (const auto& c : cases)
    {
        const auto r = placeAdlibPattern (song, c.adlibs, AdlibPattern::BarEnds, c.targets, noSnap (c.density), nullptr);
        EXPECT_EQ (r.errors, c.errors);
        EXPECT_TRUE (r.clips.empty());
    }
    // A density of 0 is a valid request that places nothing. The slots are still counted: bars 1
    // to 5 hold four bar ends, at the lines of bars 2, 3, 4 and 5.
    const auto none = placeAdlibPattern (song, one, AdlibPattern::BarEnds, { 0 }, noSnap (0.0), nullptr);
    EXPECT_TRUE (none.errors.isEmpty());
    EXPECT_TRUE (none.clips.empty());
    EXPECT_EQ (none.slotCount, 4);
}

TEST (AdlibPlacement, SameSlotsRepeatInTheGroup)
{
    // Verse, chorus, verse, chorus, chorus, bridge; a lead entry in the second chorus.
    const auto song = makeSong (0, { { 0, 1, 5, "V" }, { 1, 5, 9, "C" }, { 2, 9, 13, "V" }, { 3, 13, 17, "C" }, { 4, 17, 21, "C" }, { 5, 21, 25, "" } },
                                ", \"leadActivity\": [{\"startSample\": " + juce::String (17 * bar + 10000) + ", \"endSample\": " + juce::String (18 * bar) + "}]");
    // The first snippet starts at 480000, one bar after the start of section 1 at 384000, and that
    // offset is what gets repeated. The second, starting at 530000, names section 9, which the
    // song does not have.
    const std::vector<Adlib> adlibs { adlibAt (5 * bar, 5 * bar + 20000, 1), adlibAt (5 * bar + 50000, 5 * bar + 60000, 9) };
    const auto r = placeAdlibPattern (song, adlibs, AdlibPattern::SameSlots, { 4, 1, 3, 5 }, noSnap(), nullptr);
    // Sections 1, 3 and 4 share the snippet's group and offer a slot each. Section 5 has no group
    // in common with it and offers none.
    EXPECT_EQ (r.slotCount, 3);
    ASSERT_EQ (r.clips.size(), 2u);
    EXPECT_EQ (r.clips[0].dstStartSample, 5 * bar);  // where it was recorded
    EXPECT_EQ (r.clips[1].dstStartSample, 13 * bar); // the second chorus; the third collides
    const juce::String unknown = "adlib at sample 530000: unknown sectionIndex"; // once per target
    // Targets were given as 4, 1, 3, 5 but are handled in song order, so the drop in section 4
    // comes third. That copy would run from 17 × 96000 = 1632000 to 1652000, across the lead entry
    // at 1642000.
    EXPECT_EQ (r.warnings, (juce::StringArray { unknown, unknown, "section 4: dropped an adlib at sample 1632000 (it collides with the lead or another adlib)", unknown, unknown }));
    EXPECT_EQ (r.clips[0].fadeInMs, 3.0);
    EXPECT_EQ (r.clips[0].fadeOutMs, 15.0);
}

TEST (AdlibPlacement, BarEndsKeepTheOffsetAndTakeTurns)
{
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000 })
    {
        const auto song = makeSong (origin, { { 0, 2, 6, "" }, { 1, 6, 10, "" } });
        const auto line = [&] (int b) { return song.barToSample (b); };
        // Ends 100 samples after the bar line of bar 3; another ends 1.5 beats before bar 4's.
        const std::vector<Adlib> two { adlibAt (line (3) - 20000, line (3) + 100), adlibAt (line (4) - 36000 - 10000, line (4) - 36000) };

        auto r = placeAdlibPattern (song, { two[0] }, AdlibPattern::BarEnds, { 1, 0 }, noSnap(), nullptr);
        // Each section of four bars has four bar ends: the lines of bars 3 to 6 and of bars 7 to
        // 10.
        EXPECT_EQ (r.slotCount, 8);
        ASSERT_EQ (r.clips.size(), 4u); // a lone snippet: every second bar line
        // The copies end at the lines of bars 3, 5, 7 and 9, each 100 samples late like the
        // original. The other four lines stay empty, which the warning counts.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (r.clips[i].dstStartSample + r.clips[i].length(), line (3 + 2 * (int) i) + 100) << origin;
        EXPECT_EQ (r.warnings, juce::StringArray { "4 bar-end slot(s) left empty (no snippet fits there without colliding with the lead, another adlib or the section start)" });

        r = placeAdlibPattern (song, two, AdlibPattern::BarEnds, { 0, 1 }, noSnap(), nullptr);
        ASSERT_EQ (r.clips.size(), 8u);
        EXPECT_TRUE (r.warnings.isEmpty());
        for (size_t i = 0; i < 8; ++i)
        {
            const bool first = i % 2 == 0; // turns: never the same snippet twice running
            EXPECT_EQ (r.clips[i].srcStartSample, first ? two[0].startSample : two[1].startSample);
            EXPECT_EQ (r.clips[i].dstStartSample + r.clips[i].length(), line (3 + (int) i) + (first ? 100 : -beat)) << i; // limited to one beat
        }

        // Lead entries block bar lines unless ignored.
        auto withLead = song;
        // At bar 5 the first snippet would end 1900 samples, about 40 ms, before this entry. One
        // of the section's four slots is lost.
        withLead.leadActivity = { { line (5) + 2000, line (5) + 50000 } };
        r = placeAdlibPattern (withLead, two, AdlibPattern::BarEnds, { 0 }, noSnap(), nullptr);
        EXPECT_EQ (r.clips.size(), 3u);
        auto ignoring = noSnap();
        ignoring.ignoreLead = true;
        EXPECT_EQ (placeAdlibPattern (withLead, two, AdlibPattern::BarEnds, { 0 }, ignoring, nullptr).clips.size(), 4u);
    }
}

TEST (AdlibPlacement, BarEndsRefuseToStartBeforeTheSection)
{
    const auto song = makeSong (0, { { 0, 3, 5, "" } });
    // Longer than a bar: at the section's first bar line it would start before bar 3.
    const std::vector<Adlib> longOne { adlibAt (bar / 2, 2 * bar) };
    // The snippet is 144000 samples long and the section starts at 192000. Ending at bar 4's line,
    // 288000, it would start at 144000 and is refused; ending at bar 5's line, 384000, it starts
    // at 240000 and fits.
    const auto r = placeAdlibPattern (song, longOne, AdlibPattern::BarEnds, { 0 }, noSnap(), nullptr);
    ASSERT_EQ (r.clips.size(), 1u);
    EXPECT_EQ (r.clips[0].dstStartSample, 2 * bar + bar / 2); // at bar 5's line, ending there
    EXPECT_EQ (r.warnings, juce::StringArray { "1 bar-end slot(s) left empty (no snippet fits there without colliding with the lead, another adlib or the section start)" });
}

TEST (AdlibPlacement, FillGapsOnEverySecondBeatOfTheGrid)
{
    // A half-beat origin moves the whole beat grid with it.
    for (const juce::int64 origin : { (juce::int64) 0, (juce::int64) -96000, (juce::int64) -12000 })
    {
        const auto song = makeSong (origin, { { 0, 2, 4, "" } });
        const auto s0 = song.findSection (0)->startSample;
        const std::vector<Adlib> two { adlibAt (origin + 1000, origin + 11000), adlibAt (origin + 50000, origin + 70000) };

        auto r = placeAdlibPattern (song, two, AdlibPattern::FillGaps, { 0 }, noSnap(), nullptr);
        // Two bars, no lead: beats 0, 2, 4, 6 of the section; the shortest fits before its end.
        EXPECT_EQ (r.slotCount, 4) << origin;
        ASSERT_EQ (r.clips.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            // Slots lie two beats, 48000 samples, apart, counted from the section's start. With
            // the origin at -12000 that start is 84000, so a grid counted from sample 0 would miss
            // these positions.
            EXPECT_EQ (r.clips[i].dstStartSample, s0 + 2 * beat * (juce::int64) i) << origin;
            EXPECT_EQ (r.clips[i].srcStartSample, two[i % 2].startSample);
        }
        EXPECT_TRUE (r.warnings.isEmpty());

        // Lead throughout: no slots at all.
        auto sung = song;
        // This entry covers the two-bar section on both sides, so no gap is left. Beats under the
        // lead are not counted as slots, which makes slotCount 0 instead of four slots left empty.
        sung.leadActivity = { { s0 - 1000, s0 + 3 * bar } };
        r = placeAdlibPattern (sung, two, AdlibPattern::FillGaps, { 0 }, noSnap(), nullptr);
        EXPECT_EQ (r.slotCount, 0);
        EXPECT_TRUE (r.clips.empty());
    }
}

TEST (AdlibPlacement, LeadGuardAndDensity)
{
    const auto song = makeSong (0, { { 0, 1, 2, "" }, { 1, 2, 12, "" } });
    const auto ms = [] (int m) { return (juce::int64) m * 48; };
    // Ends on bar 2's line, the only slot of the first section.
    const std::vector<Adlib> one { adlibAt (bar - 10000, bar) };

    // A lead phrase 50 ms after the candidate's end blocks it; 70 ms does not.
    for (const auto& [gapMs, placed] : { std::pair { 50, false }, std::pair { 70, true } })
    {
        auto s = song;
        // The entry starts 50 × 48 = 2400 or 70 × 48 = 3360 samples after the snippet ends, so the
        // distance kept from the lead lies between the two.
        s.leadActivity = { { bar + ms (gapMs), 2 * bar } };
        const auto r = placeAdlibPattern (s, one, AdlibPattern::BarEnds, { 0 }, noSnap(), nullptr);
        EXPECT_EQ (r.clips.size(), placed ? 1u : 0u) << gapMs;
    }

    // Density 0.5 over ten gaps' worth of slots keeps only the odd ones.
    const std::vector<Adlib> two { adlibAt (0, 1000), adlibAt (2000, 3000) };
    auto half = placeAdlibPattern (song, two, AdlibPattern::FillGaps, { 1 }, noSnap (0.5), nullptr);
    // Ten bars have 40 beats, and every second one gives 20 slots. Half of them are filled,
    // starting with the second: the first clip lies 48000 samples into the section, the next 96000
    // further on.
    EXPECT_EQ (half.slotCount, 20);
    ASSERT_EQ (half.clips.size(), 10u);
    for (size_t i = 0; i < half.clips.size(); ++i)
        EXPECT_EQ (half.clips[i].dstStartSample, bar + (juce::int64) (2 * i + 1) * 2 * beat) << i;

    // Occupied spans are kept clear; the result is sorted by destination.
    auto options = noSnap();
    // This blocks the whole first bar of section 1, from 96000 to 192000. Section 0 ends where it
    // begins and can still be filled.
    options.occupied = { { bar, bar + 4 * beat } };
    const auto r = placeAdlibPattern (song, two, AdlibPattern::FillGaps, { 1, 0 }, options, nullptr);
    ASSERT_FALSE (r.clips.empty());
    // The targets were given as 1, 0, yet the clip at sample 0 of section 0 comes first.
    EXPECT_EQ (r.clips.front().dstStartSample, 0);
    for (size_t i = 1; i < r.clips.size(); ++i)
        EXPECT_LT (r.clips[i - 1].dstStartSample, r.clips[i].dstStartSample);
    // Touching the blocked span is allowed: a clip may end exactly at its start or start exactly
    // at its end.
    for (const auto& c : r.clips)
        EXPECT_FALSE (c.dstStartSample < bar + 4 * beat && c.dstStartSample + c.length() > bar);
}

TEST (AdlibPlacement, ZeroCrossingsThroughTheSource)
{
    const auto song = makeSong (0, { { 0, 1, 3, "" } });
    ArraySource source;
    auto& x = source.audio["ad"];
    x.assign ((size_t) bar, 1.0f);
    x[1030] = 0.0f;
    x[10990] = 0.0f;
    auto options = noSnap();
    // 2 ms are 96 samples, so both zeros are in reach: one 30 samples after the snippet's start,
    // the other 10 before its end.
    options.zeroCrossingMs = 2.0;
    const auto r = placeAdlibPattern (song, { adlibAt (1000, 11000) }, AdlibPattern::FillGaps, { 0 }, options, &source);
    ASSERT_FALSE (r.clips.empty());
    EXPECT_EQ (r.clips[0].srcStartSample, 1030);
    EXPECT_EQ (r.clips[0].srcEndSample, 10990);
    // The start moved 30 samples later in the source, so the destination moves by the same 30.
    // Without that the sound would come 30 samples early.
    EXPECT_EQ (r.clips[0].dstStartSample, 30); // the recorded start still falls on the beat
    EXPECT_GT (source.reads, 0);
}
} // namespace
