/*
 * Checks the planner that decides what to do about the tuning of each note in a review. Notes are
 * first grouped into passages by the gaps between them, and a passage with too few sustained notes
 * is left as unpitched. In a sung passage a note is fixed, left, or left with a suggestion, unless
 * it already carries an edit. The counts in the plan must add up to the notes checked, with
 * suggestions counted among the notes left as sung. One test uses a literal review; the others
 * build theirs with noteObject.
 */
#include "brain/moves/NotePass.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;

namespace
{
// A note review as a plug-in in Graph mode reports it: a sung passage at 120 bpm
// in 4/4 (bar 6 starts at 10 s), then a rapped line; listed out of time order.
const char* const reviewFixture = R"({
  "notes": [
    {"id": 2, "startSec": 10.5, "endSec": 10.9, "startBar": 6.25, "endBar": 6.45, "bar": 6, "beat": 2.0, "midi": 56.7,
     "pitch": "A3", "centsFromSemitone": -30, "scaleNote": "A3", "centsFromScale": -30, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 1, "startSec": 10.0, "endSec": 10.4, "startBar": 6.0, "endBar": 6.2, "bar": 6, "beat": 1.0, "midi": 57.03,
     "pitch": "A3", "centsFromSemitone": 3, "scaleNote": "A3", "centsFromScale": 3, "driftCentsPerSecond": 2,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 3, "startSec": 11.0, "endSec": 11.6, "startBar": 6.5, "endBar": 6.8, "bar": 6, "beat": 3.0, "midi": 60.3,
     "pitch": "C4", "centsFromSemitone": 30, "scaleNote": "C4", "centsFromScale": 30, "driftCentsPerSecond": 4,
     "vibratoRateHz": 5.5, "vibratoDepthCents": 20},
    {"id": 4, "startSec": 11.7, "endSec": 12.5, "startBar": 6.85, "endBar": 7.25, "bar": 6, "beat": 4.4, "midi": 62.4,
     "pitch": "D4", "centsFromSemitone": 40, "scaleNote": "D4", "centsFromScale": 40, "driftCentsPerSecond": -100,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 5, "startSec": 12.6, "endSec": 13.6, "startBar": 7.3, "endBar": 7.8, "bar": 7, "beat": 2.2, "midi": 64.1,
     "pitch": "E4", "centsFromSemitone": 10, "scaleNote": "E4", "centsFromScale": 10, "driftCentsPerSecond": 30,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 5},
    {"id": 6, "startSec": 13.7, "endSec": 14.0, "startBar": 7.85, "endBar": 8.0, "bar": 7, "beat": 4.4, "midi": 62.75,
     "pitch": "D#4", "centsFromSemitone": -25, "scaleNote": "D4", "centsFromScale": 75, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 7, "startSec": 14.1, "endSec": 14.4, "startBar": 8.05, "endBar": 8.2, "bar": 8, "beat": 1.2, "midi": 63.8,
     "pitch": "E4", "centsFromSemitone": -20, "scaleNote": "E4", "centsFromScale": -20, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 8, "startSec": 14.5, "endSec": 14.6, "startBar": 8.25, "endBar": 8.3, "bar": 8, "beat": 2.0, "midi": 64.5,
     "pitch": "E4", "centsFromSemitone": 50, "scaleNote": "E4", "centsFromScale": 50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 9, "startSec": 14.7, "endSec": 15.1, "startBar": 8.35, "endBar": 8.55, "bar": 8, "beat": 2.4, "midi": 64.5,
     "pitch": "E4", "centsFromSemitone": 50, "scaleNote": "E4", "centsFromScale": 50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 10, "startSec": 15.2, "endSec": 15.6, "startBar": 8.6, "endBar": 8.8, "bar": 8, "beat": 3.4, "midi": 64.5,
     "pitch": "E4", "centsFromSemitone": 50, "scaleNote": "E4", "centsFromScale": 50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0, "targetMidi": 64.0, "retuneMs": 60.0},
    {"id": 11, "startSec": 20.0, "endSec": 20.3, "startBar": 11.0, "endBar": 11.15, "bar": 11, "beat": 1.0, "midi": 56.6,
     "pitch": "A3", "centsFromSemitone": -40, "scaleNote": "A3", "centsFromScale": -40, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 12, "startSec": 20.35, "endSec": 20.5, "startBar": 11.18, "endBar": 11.25, "bar": 11, "beat": 1.7, "midi": 55.5,
     "pitch": "G#3", "centsFromSemitone": -50, "scaleNote": "A3", "centsFromScale": -50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 13, "startSec": 20.55, "endSec": 20.7, "startBar": 11.28, "endBar": 11.35, "bar": 11, "beat": 2.1, "midi": 55.5,
     "pitch": "G#3", "centsFromSemitone": -50, "scaleNote": "A3", "centsFromScale": -50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 14, "startSec": 20.75, "endSec": 20.9, "startBar": 11.38, "endBar": 11.45, "bar": 11, "beat": 2.5, "midi": 55.5,
     "pitch": "G#3", "centsFromSemitone": -50, "scaleNote": "A3", "centsFromScale": -50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 15, "startSec": 20.95, "endSec": 21.1, "startBar": 11.48, "endBar": 11.55, "bar": 11, "beat": 2.9, "midi": 55.5,
     "pitch": "G#3", "centsFromSemitone": -50, "scaleNote": "A3", "centsFromScale": -50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0},
    {"id": 16, "startSec": 21.15, "endSec": 21.3, "startBar": 11.58, "endBar": 11.65, "bar": 11, "beat": 3.3, "midi": 55.5,
     "pitch": "G#3", "centsFromSemitone": -50, "scaleNote": "A3", "centsFromScale": -50, "driftCentsPerSecond": 0,
     "vibratoRateHz": 0.0, "vibratoDepthCents": 0}
  ],
  "edits": [{"id": 9, "targetMidi": null, "retuneMs": null}]
})";

// One note for the table of cases; fields of the review record.
struct Note
{
    // The defaults describe a steady, sustained note that is in tune, which yields neither a fix
    // nor a suggestion. The tables fill the fields by position, so their order matters: { 0.8, 40,
    // 100 } is 0.8 s, 40 cents and a drift of 100 cents per second.
    double seconds = 0.4;
    // Written as the distance from both the semitone and the scale note, so in built reviews the
    // two agree.
    int cents = 0;
    double drift = 0.0;
    double depth = 0.0;
    double rate = 0.0;
    const char* extraKey = nullptr;  // "targetMidi" or "retuneMs"
};

// Places a note on a grid where bar 1 starts at 0 s and a bar lasts 2 s. A start of 1.5 s gives
// startBar 1.75, bar 1 and beat 4.0, the position quoted in the expected texts further down.
juce::var noteObject (int id, double start, const Note& n)
{
    // The var made at the end takes over this object and counts references to it, so it must not
    // be deleted here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("startSec", start);
    o->setProperty ("endSec", start + n.seconds);
    o->setProperty ("startBar", 1.0 + start / 2.0);
    o->setProperty ("endBar", 1.0 + (start + n.seconds) / 2.0);
    o->setProperty ("bar", static_cast<int> (1.0 + start / 2.0));
    o->setProperty ("beat", 1.0 + std::fmod (start / 2.0, 1.0) * 4.0);
    o->setProperty ("midi", 57.0 + n.cents / 100.0);
    o->setProperty ("pitch", "A3");
    o->setProperty ("centsFromSemitone", n.cents);
    o->setProperty ("scaleNote", "A3");
    o->setProperty ("centsFromScale", n.cents);
    o->setProperty ("driftCentsPerSecond", n.drift);
    o->setProperty ("vibratoRateHz", n.rate);
    o->setProperty ("vibratoDepthCents", n.depth);
    // The tests use this to mark a note as edited by the presence of a key; the number matters to
    // none of them.
    if (n.extraKey != nullptr)
        o->setProperty (n.extraKey, 60.0);
    return juce::var (o);
}

// Three sustained in-tune notes make the passage sung; the note under test follows.
juce::var reviewWith (const Note& target, bool editedById = false)
{
    juce::Array<juce::var> notes;
    for (int k = 0; k < 3; ++k)
        notes.add (noteObject (k + 1, k * 0.5, Note {}));
    // The third note ends at 1.4 s, so the gap is 0.1 s and this note joins the same passage.
    // Without the three before it, a single note would be judged unpitched and never reach the
    // rule under test.
    notes.add (noteObject (4, 1.5, target));
    juce::Array<juce::var> edits;
    // The id must match the note added above for the edit to apply to it.
    if (editedById)
        edits.add (juce::JSON::parse (R"({"id": 4, "targetMidi": 57.0, "retuneMs": 60.0})"));
    auto* review = new juce::DynamicObject();
    review->setProperty ("notes", notes);
    review->setProperty ("edits", edits);
    return juce::var (review);
}
} // namespace

TEST (NotePass, PlansTheFixtureReview)
{
    // Notes 9 and 10 count as edited, one through the edits list, even with null values there, and
    // one through its own targetMidi. Notes 11 to 16 form the rapped line, where just one note is
    // sustained. Note 2 is fixed. The other seven are left: 1 is in tune, 4 slides by 80 cents, 8
    // is too short, and 3, 5, 6 and 7 get suggestions.
    const auto plan = notepass::plan (juce::JSON::parse (reviewFixture));

    EXPECT_EQ (plan.notesChecked, 16);
    EXPECT_EQ (plan.leftBecauseEdited, 2);
    EXPECT_EQ (plan.leftUnpitched, 6);
    ASSERT_EQ (plan.fixes.size(), 1u);
    EXPECT_EQ (plan.leftAsSung, 7);
    // A note falls into exactly one of these four groups. Here that is 7 + 2 + 6 + 1 = 16; a
    // suggestion adds nothing, because its note is already in leftAsSung.
    EXPECT_EQ (plan.notesChecked,
               plan.leftAsSung + plan.leftBecauseEdited + plan.leftUnpitched + static_cast<int> (plan.fixes.size()));

    // Note 2 comes first in the JSON but second in time. It is 0.4 s long, 30 cents flat, and has
    // no drift or vibrato that would rule out a fix.
    const auto& fix = plan.fixes[0];
    EXPECT_EQ (fix.id, 2);
    EXPECT_EQ (fix.bar, 6);
    EXPECT_DOUBLE_EQ (fix.beat, 2.0);
    EXPECT_EQ (fix.pitch, "A3");
    EXPECT_EQ (fix.scaleNote, "A3");
    EXPECT_EQ (fix.cents, -30);
    EXPECT_DOUBLE_EQ (fix.startBar, 6.25);
    EXPECT_EQ (fix.describe(), "A3 in bar 6, 30 cents flat");

    // The suggestions follow time. Note 5 drifts 30 cents per second for 1 s, hence "about 30
    // cents". Note 6 is 25 cents from its semitone but 75 from the scale note, and the scale
    // distance is what makes it off key.
    const std::vector<std::pair<juce::String, juce::String>> expected {
        { "vibrato_off_centre", "bar 6 beat 3.0: the vibrato on C4 is centred 30 cents sharp of C4; left as sung, since fixing it would flatten the vibrato" },
        { "straighten_drift", "bar 7 beat 2.2: E4 drifts about 30 cents across the note; I can straighten it" },
        { "off_key", "bar 7 beat 4.4: D#4 sits 75 cents from the nearest note of the key, outside it or between two; it may be intentional, so I left it" },
        { "harder_tune", "bar 8 beat 1.2: E4 is 20 cents flat; small enough to leave, or I can tune that note harder" },
    };
    ASSERT_EQ (plan.suggestions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (plan.suggestions[i].kind, expected[i].first);
        EXPECT_EQ (plan.suggestions[i].text, expected[i].second);
    }
    EXPECT_EQ (plan.suggestions[0].id, 3);
    EXPECT_EQ (plan.suggestions[0].bar, 6);
    EXPECT_DOUBLE_EQ (plan.suggestions[0].beat, 3.0);
}

TEST (NotePass, DecidesNoteByNote)
{
    struct Row
    {
        const char* what;
        Note note;
        const char* outcome;  // "fix", "edited", "unpitched", "left" or a suggestion kind
        bool editedById = false;
    };
    // Most rows sit on or near a limit. At 70 cents a note is fixed and at 75 it is just
    // mentioned; at 25 cents the outcome depends on length, 0.25 s being enough for a suggestion
    // and 0.2 s not. Drift is judged by rate times length: 100 over 0.8 s is 80 cents, a slide,
    // while 30 over 1 s can be straightened. Vibrato needs both enough depth and a rate, otherwise
    // the note is treated as plain.
    const Row rows[] = {
        { "30 cents flat is fixed", { 0.4, -30 }, "fix" },
        { "75 cents off is only mentioned", { 0.4, 75 }, "off_key" },
        { "exactly 70 cents is still fixed", { 0.4, 70 }, "fix" },
        { "exactly 25 cents on a sustained note: tune harder", { 0.25, 25 }, "harder_tune" },
        { "exactly 25 cents on a shorter note: left", { 0.2, 25 }, "left" },
        { "14 cents is in tune", { 0.4, 14 }, "left" },
        { "a note under 0.15 s is left", { 0.1, 50 }, "left" },
        { "100 cents per second over 0.8 s is a slide", { 0.8, 40, 100 }, "left" },
        { "drift within the key is straightened", { 1.0, 10, 30 }, "straighten_drift" },
        { "drift on a note under 0.5 s is left", { 0.4, 10, 70 }, "left" },
        { "vibrato off centre is never fixed", { 0.6, 30, 0, 20, 5.5 }, "vibrato_off_centre" },
        { "vibrato off centre on a short note is left", { 0.4, 30, 0, 20, 5.5 }, "left" },
        { "shallow vibrato counts as none", { 0.4, 30, 0, 10, 5.5 }, "fix" },
        { "vibrato without a rate counts as none", { 0.4, 30, 0, 20, 0 }, "fix" },
        { "a note listed in the edits", { 0.4, -30 }, "edited", true },
        { "a note carrying targetMidi", { 0.4, -30, 0, 0, 0, "targetMidi" }, "edited" },
        { "a note carrying retuneMs", { 0.4, -30, 0, 0, 0, "retuneMs" }, "edited" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto plan = notepass::plan (reviewWith (row.note, row.editedById));
        // Reduces the plan to one word for the note under test. That works because the three notes
        // before it are in tune and unedited, so any fix, edit or suggestion must come from the
        // fourth.
        const juce::String outcome = plan.leftBecauseEdited > 0 ? "edited"
                                   : plan.leftUnpitched > 0     ? "unpitched"
                                   : ! plan.fixes.empty()       ? "fix"
                                   : ! plan.suggestions.empty() ? plan.suggestions[0].kind
                                                                : "left";
        EXPECT_EQ (outcome, row.outcome);
        EXPECT_EQ (plan.notesChecked, 4);
        EXPECT_EQ (plan.notesChecked,
                   plan.leftAsSung + plan.leftBecauseEdited + plan.leftUnpitched + static_cast<int> (plan.fixes.size()));
        // Fix, suggestion and edit exclude one another: a note that gets a fix is not also
        // mentioned, and an edited note gets neither.
        EXPECT_LE (plan.fixes.size() + plan.suggestions.size() + static_cast<size_t> (plan.leftBecauseEdited), 1u);
    }
}

TEST (NotePass, TextsCarryTheirNumbers)
{
    // Total drift of 26.5 cents rounds half to even.
    auto plan = notepass::plan (reviewWith ({ 1.0, 5, 26.5 }));
    ASSERT_EQ (plan.suggestions.size(), 1u);
    EXPECT_EQ (plan.suggestions[0].text, "bar 1 beat 4.0: A3 drifts about 26 cents across the note; I can straighten it");

    // These are the default values written out, so a note in tune must produce no text.
    plan = notepass::plan (reviewWith ({ 0.4, 0, 0, 0, 0 }));
    EXPECT_TRUE (plan.suggestions.empty());

    // Twenty cents on a sustained note is below what gets fixed but enough for a suggestion; the
    // sign of the cents picks "sharp" over "flat".
    plan = notepass::plan (reviewWith ({ 0.4, 20 }));
    ASSERT_EQ (plan.suggestions.size(), 1u);
    EXPECT_EQ (plan.suggestions[0].text, "bar 1 beat 4.0: A3 is 20 cents sharp; small enough to leave, or I can tune that note harder");

    // describe needs just these three fields, so a fix can be filled by hand without running the
    // planner.
    notepass::Fix fix;
    fix.pitch = "A3";
    fix.bar = 12;
    fix.cents = 31;
    EXPECT_EQ (fix.describe(), "A3 in bar 12, 31 cents sharp");
    // Zero takes the "sharp" wording; flat is used for negative cents.
    fix.cents = 0;
    EXPECT_EQ (fix.describe(), "A3 in bar 12, 0 cents sharp");
}

TEST (NotePass, RappedPassagesAreLeftUnpitched)
{
    struct Row
    {
        const char* what;
        std::vector<double> lengths;
        int unpitched;
    };
    // A sung passage needs at least three sustained notes and enough of the total time in them.
    // The second row has 0.7 s of 1.0 s sustained but just two such notes, so it fails on the
    // count. The third has three notes but 0.75 s of 1.95 s, about 38 %, and fails on the share.
    // The last has 0.9 s of 1.1 s and passes.
    const Row rows[] = {
        { "short syllables only", { 0.4, 0.15, 0.15, 0.15, 0.15, 0.15 }, 6 },
        { "two sustained notes are too few", { 0.4, 0.3, 0.15, 0.15 }, 4 },
        // Three sustained of 0.75 s against 1.2 s of short ones: under 40 %.
        { "sustained notes under 40 % of the time", { 0.25, 0.25, 0.25, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2 }, 9 },
        { "three sustained notes over 40 %", { 0.3, 0.3, 0.3, 0.2 }, 0 },
    };
    for (const auto& row : rows)
    {
        juce::Array<juce::var> notes;
        double at = 0.0;
        int id = 1;
        for (const double length : row.lengths)
        {
            // The notes are 30 cents flat, so being left alone in a rapped passage is not due to
            // good tuning.
            notes.add (noteObject (id++, at, { length, -30 }));
            // A gap of 0.05 s keeps the whole row in one passage, so the count is either none of
            // the notes or all of them.
            at += length + 0.05;
        }
        // No edits property is set, so the planner also has to cope with a review that lacks one.
        auto* review = new juce::DynamicObject();
        review->setProperty ("notes", notes);
        const auto result = notepass::plan (juce::var (review));
        EXPECT_EQ (result.leftUnpitched, row.unpitched) << row.what;
    }

    // A gap over 0.4 s starts a new passage.
    juce::Array<juce::var> notes;
    for (int k = 0; k < 3; ++k)
        notes.add (noteObject (k + 1, k * 0.5, Note {}));
    // The previous note ends at 1.4 s and this one starts 0.41 s later. Alone in its passage it
    // has too few sustained notes, so it stays unpitched and unfixed although the same note would
    // be fixed right after the others.
    notes.add (noteObject (4, 1.4 + 0.41, { 0.4, -30 }));
    auto* review = new juce::DynamicObject();
    review->setProperty ("notes", notes);
    const auto apart = notepass::plan (juce::var (review));
    EXPECT_EQ (apart.leftUnpitched, 1);
    EXPECT_TRUE (apart.fixes.empty());
}

TEST (NotePass, LimitsSortingAndBars)
{
    juce::Array<juce::var> notes;
    // Sixteen notes 80 cents off each qualify for an off-key suggestion, more than the plan will
    // hold.
    for (int k = 0; k < 16; ++k)
        notes.add (noteObject (k + 1, k * 0.5, { 0.4, 80 }));
    // Twenty notes to be fixed, added from 40 s backwards to 30.5 s, so the plan must sort them by
    // time itself. The long pause after the first group makes them a passage of their own.
    for (int k = 0; k < 20; ++k)
        notes.add (noteObject (100 + k, 40.0 - k * 0.5, { 0.4, -40 }));
    auto* review = new juce::DynamicObject();
    review->setProperty ("notes", notes);
    const auto plan = notepass::plan (juce::var (review));
    ASSERT_EQ (plan.suggestions.size(), static_cast<size_t> (notepass::maxSuggestions));
    // Ids rise with time in the first group, so a last id of 12 means the earliest twelve are kept
    // and the later ones dropped. Fixes are not cut at that limit: all twenty remain.
    EXPECT_EQ (plan.suggestions.back().id, 12);
    EXPECT_EQ (plan.fixes.size(), 20u);
    for (size_t i = 1; i < plan.fixes.size(); ++i)
        EXPECT_LE (plan.fixes[i - 1].startBar, plan.fixes[i].startBar);
    // The four notes whose suggestions were dropped still count as left, so the totals hold.
    EXPECT_EQ (plan.leftAsSung, 16);

    // barsOf reads just the bar, so the other fields keep their defaults.
    const auto fixesIn = [] (std::vector<int> bars) {
        std::vector<notepass::Fix> out;
        for (const int b : bars)
        {
            notepass::Fix f;
            f.bar = b;
            out.push_back (f);
        }
        return out;
    };
    // Bars are sorted and a repeated one is named once: 12, 3, 12, 7 becomes three bars, joined by
    // "and" before the last.
    EXPECT_EQ (notepass::barsOf (fixesIn ({ 12, 3, 12, 7 })), "bars 3, 7 and 12");
    EXPECT_EQ (notepass::barsOf (fixesIn ({ 4 })), "bar 4");
    EXPECT_EQ (notepass::barsOf (fixesIn ({ 9, 2 })), "bars 2 and 9");
    // With no fixes there is no leading word either, just an empty string.
    EXPECT_EQ (notepass::barsOf ({}), "");
}

TEST (NotePass, ReviewsWithoutNotesGiveAnEmptyPlan)
{
    // The root may be null, an array or an object without notes, and notes may be a number or an
    // object. An entry in edits that is not an object must not disturb the result either.
    for (const char* text : { "{}", "null", R"({"notes": 3})", R"({"notes": {}, "edits": [1]})", "[]" })
    {
        const auto plan = notepass::plan (juce::JSON::parse (text));
        EXPECT_EQ (plan.notesChecked, 0) << text;
        EXPECT_EQ (plan.leftAsSung + plan.leftBecauseEdited + plan.leftUnpitched, 0) << text;
        EXPECT_TRUE (plan.fixes.empty() && plan.suggestions.empty()) << text;
    }
    EXPECT_EQ (notepass::plan (juce::JSON::parse (R"({"notes": []})")).notesChecked, 0);
}
