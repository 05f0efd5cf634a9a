/*
 * Checks the JSON side of note editing: how a GraphState is turned into metrics, and how note_edit
 * messages become a new list of edits. stateWith builds an analysis with known note positions, so
 * the tests can write out exact seconds, bars and rounded values. The two directions meet in the
 * edits array: what toMetrics reports is fed back to apply, so a change to one format has to be
 * matched in the other. apply returns its result and leaves the state it is given alone, so the
 * table cases can share one starting state.
 */
#include "plugin/graph/NoteProtocol.h"

#include <gtest/gtest.h>

using namespace vesk::graph;
namespace wire = vesk::graph::notes_wire;

namespace
{
// Notes 0, 1, 2 at the pitches given, 0.5 s each from 1 s into the source, at 48 kHz.
GraphState stateWith (std::vector<float> pitches, NoteEdits edits = {})
{
    auto analysis = std::make_shared<NoteAnalysis>();
    analysis->sampleRate = 48000.0;
    analysis->lengthSamples = 48000 * 60;
    int id = 0;
    for (const float p : pitches)
    {
        // Notes follow one another without a gap: note 2 starts at 48000 + 2 * 24000 = 96000 and
        // ends at 120000, which is 2.0 s to 2.5 s in the source.
        const std::int64_t start = 48000 + (std::int64_t) id * 24000;
        // start has to be computed before this line, because id++ already moves on to the next
        // note. The last three values have more digits than the metrics report, so the expected
        // JSON also pins the rounding: 3.4 to 3, 5.456 to 5.46 and 21.5 to 22.
        analysis->notes.push_back ({ id++, start, start + 24000, p, 3.4f, 5.456f, 21.5f });
    }
    GraphState s;
    s.analysis = analysis;
    s.edits = std::move (edits);
    s.hasRegion = true;
    return s;
}

juce::var parse (const char* json)
{
    return juce::JSON::parse (json);
}
} // namespace

// 60.6 and 61.4 both round to 61, which is not in the scale. The first lies below 61 and goes down
// to 60, the second lies above it and goes up to 62. A pitch exactly on a semitone outside the
// scale goes up, as 61.0 to 62 and 66.0 to 67.
TEST (NotesWire, NearestScaleNoteSearchesTowardsThePitch)
{
    const struct
    {
        float midi;
        int key, scale, expected;
    } cases[] = {
        { 60.4f, 0, 1, 60 }, { 61.4f, 0, 1, 62 }, { 61.0f, 0, 1, 62 }, { 60.6f, 0, 1, 60 },
        { 61.5f, 0, 0, 62 }, { 60.5f, 0, 0, 60 }, // halves to even
        { 66.0f, 0, 1, 67 }, { 65.9f, 0, 1, 65 }, { 66.1f, 0, 1, 67 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wire::nearestScaleNote (c.midi, c.key, c.scale), c.expected) << c.midi;
}

// The whole JSON text is compared, so member order, decimals and left-out members count too. An
// edit shows up twice: on its note, where an unset value is left out, and in the edits array,
// where an unset value is null.
TEST (NotesWire, MetricsDescribeEveryNoteOnTheBarGrid)
{
    NoteEdits edits;
    // -1 means not set, so note 1 gets just a retune time and note 2 just a target pitch. 62.004
    // is reported as 62.0.
    edits.edits = { { 1, -1.0f, 80.0f }, { 2, 62.004f, -1.0f } };
    auto state = stateWith ({ 60.4f, 61.4f, 61.5f }, edits);
    // The offset is added to the source time, so note 0 moves from 1 s to 3 s. Counted from bar 1
    // with 2 s a bar, that is 1 + 3 / 2 = 2.5, or bar 2, beat 3.
    state.timeOffset = 2.0;
    state.bars = BarMap::constant (120.0, 4, 4); // 2 s a bar
    state.defaultRetuneMs = 22.346f;

    // Note 1 at 61.4 is 40 cents above C#4 but 60 cents below D4, its scale note. Note 2 at 61.5
    // rounds to the even 62, so both of its distances are -50.
    const auto g = wire::toMetrics (state, 0, 1);
    EXPECT_EQ (juce::JSON::toString (g, true), juce::String (
               R"({"status": "ready", "ready": true, "noteCount": 3, "reportedNotes": 3, "editedCount": 2, "defaultRetuneMs": 22.35, "barsFromHost": false, "notes": [)"
               R"({"id": 0, "startSec": 3.0, "endSec": 3.5, "startBar": 2.5, "endBar": 2.75, "bar": 2, "beat": 3.0, "midi": 60.4, "pitch": "C4", "centsFromSemitone": 40, "scaleNote": "C4", "centsFromScale": 40, "driftCentsPerSecond": 3, "vibratoRateHz": 5.46, "vibratoDepthCents": 22}, )"
               R"({"id": 1, "startSec": 3.5, "endSec": 4.0, "startBar": 2.75, "endBar": 3.0, "bar": 2, "beat": 4.0, "midi": 61.4, "pitch": "C#4", "centsFromSemitone": 40, "scaleNote": "D4", "centsFromScale": -60, "driftCentsPerSecond": 3, "vibratoRateHz": 5.46, "vibratoDepthCents": 22, "retuneMs": 80.0}, )"
               R"({"id": 2, "startSec": 4.0, "endSec": 4.5, "startBar": 3.0, "endBar": 3.25, "bar": 3, "beat": 1.0, "midi": 61.5, "pitch": "D4", "centsFromSemitone": -50, "scaleNote": "D4", "centsFromScale": -50, "driftCentsPerSecond": 3, "vibratoRateHz": 5.46, "vibratoDepthCents": 22, "targetMidi": 62.0}], )"
               R"("edits": [{"id": 1, "targetMidi": null, "retuneMs": 80.0}, {"id": 2, "targetMidi": 62.0, "retuneMs": null}]})"));

    // Without a region the result is void. With a region but no analysis it is an object that is
    // not ready and passes the status text on, with "waiting" in place of an empty one.
    GraphState unbound;
    EXPECT_TRUE (wire::toMetrics (unbound, 0, 1).isVoid());
    unbound.hasRegion = true;
    unbound.status = "Finding notes, 43%";
    const auto waiting = wire::toMetrics (unbound, 0, 1);
    EXPECT_EQ (waiting["status"].toString(), "Finding notes, 43%");
    EXPECT_FALSE ((bool) waiting["ready"]);
    unbound.status = {};
    EXPECT_EQ (wire::toMetrics (unbound, 0, 1)["status"].toString(), "waiting");
}

// The cap applies to the notes array alone. noteCount keeps the true 750 and all 700 edits are
// listed, because a shortened list sent back as a replace would drop the rest.
TEST (NotesWire, MetricsReportAtMostSixHundredNotes)
{
    std::vector<float> pitches (750, 60.0f);
    NoteEdits edits;
    for (int i = 0; i < 700; ++i)
        edits.edits.push_back ({ i, 61.0f, -1.0f });
    const auto g = wire::toMetrics (stateWith (pitches, edits), 0, 1);
    EXPECT_EQ ((int) g["noteCount"], 750);
    EXPECT_EQ ((int) g["reportedNotes"], 600);
    EXPECT_EQ (g["notes"].size(), 600);
    EXPECT_EQ (g["edits"].size(), 700);
}

TEST (NotesWire, EditMessagesAsATable)
{
    NoteEdits earlier;
    earlier.edits = { { 0, 61.25f, -1.0f }, { 2, -1.0f, 35.0f } };
    const auto state = stateWith ({ 60.0f, 62.0f, 61.4f }, earlier);
    // A replace with the edits array an earlier graph object reported puts them back.
    const auto reported = wire::toMetrics (state, 0, 1)["edits"];
    // The juce::var made from this pointer below holds a counted reference, so the object is not
    // deleted by hand.
    auto replace = new juce::DynamicObject();
    replace->setProperty ("type", "note_edit");
    replace->setProperty ("action", "replace");
    replace->setProperty ("edits", reported);
    // This state starts without edits, so a match shows that null is read back as not set and that
    // 61.25 survives the rounding of the report.
    const auto restored = wire::apply (juce::var (replace), stateWith ({ 60.0f, 62.0f, 61.4f }), 0, 1);
    ASSERT_TRUE (restored.ok);
    EXPECT_EQ (restored.edits, earlier);
    EXPECT_EQ (restored.changed, 2);

    // cents counts from the detected pitch: note 1 at 62.0 with -250 gives 62 - 2.5 = 59.5.
    // Pitches are held to 24 to 108 and retune times to at most 400, while a negative retune time
    // means not set. changed counts entries that name an existing note, even when the edit ends up
    // the same, as with the unknown snap. An empty replace counts 0 although two edits go, whereas
    // clear counts those 2.
    const struct
    {
        const char* what;
        const char* message;
        bool ok;
        const char* error;
        std::vector<NoteEdit> edits;
        int changed;
    } cases[] = {
        { "midi above the range", R"({"action":"set","edits":[{"id":1,"midi":130}]})", true, "", { { 0, 61.25f, -1 }, { 1, 108, -1 }, { 2, -1, 35 } }, 1 },
        { "midi below the range", R"({"action":"set","edits":[{"id":1,"midi":10}]})", true, "", { { 0, 61.25f, -1 }, { 1, 24, -1 }, { 2, -1, 35 } }, 1 },
        { "cents from the note", R"({"action":"replace","edits":[{"id":1,"cents":-250}]})", true, "", { { 1, 59.5f, -1 } }, 1 },
        { "retune limits", R"({"action":"replace","edits":[{"id":1,"retuneMs":1000},{"id":2,"retuneMs":-5}]})", true, "", { { 1, -1, 400 }, { 2, -1, -1 } }, 2 },
        { "snap to the scale with a retune", R"({"action":"replace","edits":[{"id":2,"snap":"scale","retuneMs":50}]})", true, "", { { 2, 62, 50 } }, 1 },
        { "snap to the semitone", R"({"action":"replace","edits":[{"id":2,"snap":"semitone"}]})", true, "", { { 2, 61, -1 } }, 1 },
        { "an unknown snap keeps the target", R"({"action":"set","edits":[{"id":0,"snap":"octave"}]})", true, "", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 1 },
        { "midi -1 lets targetMidi apply", R"({"action":"replace","edits":[{"id":0,"midi":-1,"targetMidi":64}]})", true, "", { { 0, 64, -1 } }, 1 },
        { "reset removes the edit", R"({"action":"set","edits":[{"id":0,"reset":true,"midi":70}]})", true, "", { { 2, -1, 35 } }, 1 },
        { "unknown ids are skipped", R"({"action":"set","edits":[{"id":9,"midi":70}]})", true, "", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 0 },
        { "no integer id is skipped, never note 0", R"({"action":"set","edits":[{"midi":70},{"id":"0","midi":70},{"id":0.5,"midi":70}]})", true, "", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 0 },
        { "null midi, cents and reset count as absent", R"({"action":"set","edits":[{"id":0,"midi":null,"cents":null,"reset":null,"targetMidi":null,"retuneMs":null}]})", true, "", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 1 },
        { "replace with nothing clears", R"({"action":"replace","edits":[]})", true, "", {}, 0 },
        { "clear counts what it removed", R"({"action":"clear"})", true, "", {}, 2 },
        { "no action", R"({"edits":[]})", false, "Unknown note_edit action.", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 0 },
        { "an unknown action", R"({"action":"add","edits":[]})", false, "Unknown note_edit action.", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 0 },
        { "set without edits", R"({"action":"set"})", false, "note_edit needs an edits array.", { { 0, 61.25f, -1 }, { 2, -1, 35 } }, 0 },
    };
    for (const auto& c : cases)
    {
        // A refused message hands back the earlier edits, so the list is compared for failures as
        // well.
        const auto out = wire::apply (parse (c.message), state, 0, 1);
        EXPECT_EQ (out.ok, c.ok) << c.what;
        EXPECT_EQ (out.error, juce::String (c.error)) << c.what;
        EXPECT_EQ (out.changed, c.changed) << c.what;
        NoteEdits expected;
        expected.edits = c.edits;
        EXPECT_EQ (out.edits, expected) << c.what;
    }

    // The missing analysis is checked before the action: even "bogus" gets this error, not the one
    // for an unknown action, and clear is refused too.
    GraphState notYet;
    notYet.hasRegion = true;
    for (const char* message : { R"({"action":"clear"})", R"({"action":"set","edits":[]})", R"({"action":"bogus"})" })
    {
        const auto out = wire::apply (parse (message), notYet, 0, 1);
        EXPECT_FALSE (out.ok);
        EXPECT_EQ (out.error, "The notes of this region have not been found yet.");
    }
}
