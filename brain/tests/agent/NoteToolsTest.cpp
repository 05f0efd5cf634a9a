// The note tools of Graph mode over a plug-in that reports a note graph and
// applies note_edit: get_notes, edit_notes and its undo, fix_notes and the hints
// a take review gains.
#include "DeskRig.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// A note of a sung line: 0.4 s long, in a 120 bpm bar of 2 s, `cents` from A3.
juce::var note (int id, int bar, double beat, double cents = 0.0, double lengthSec = 0.4)
{
    // Turns bar and beat into a fractional bar: bar 4 beat 3 becomes 4 + 2/4 = 4.5.
    const double startBar = bar + (beat - 1.0) / 4.0;
    // A bar lasts 2 s and bar 1 starts at 0 s, so bar 4.5 starts at 7 s.
    const double startSec = (startBar - 1.0) * 2.0;
    // The raw pointer is not leaked: the object is reference counted and the var returned at the
    // end takes it over.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("startSec", startSec);
    o->setProperty ("endSec", startSec + lengthSec);
    o->setProperty ("startBar", startBar);
    // Seconds become bars by the same 2 s per bar: a 3 s note starting at 4.5 ends at 6.0.
    o->setProperty ("endBar", startBar + lengthSec / 2.0);
    o->setProperty ("bar", bar);
    o->setProperty ("beat", beat);
    // MIDI 57 is A3, and a hundred cents make one semitone, so -30 cents gives 56.7.
    o->setProperty ("midi", 57.0 + cents / 100.0);
    o->setProperty ("pitch", "A3");
    o->setProperty ("centsFromSemitone", cents);
    // Scale note and pitch are both A3 whatever the cents are, so the distance to the scale and
    // the distance to the semitone stay the same number.
    o->setProperty ("scaleNote", "A3");
    o->setProperty ("centsFromScale", cents);
    // No drift and no vibrato, which makes these steady sung notes. fix_notes leaves slides and
    // vibrato alone, so other values here could change what it picks.
    o->setProperty ("driftCentsPerSecond", 0.0);
    o->setProperty ("vibratoRateHz", 0.0);
    o->setProperty ("vibratoDepthCents", 0.0);
    return juce::var (o);
}

// A sung run of `count` notes, one every half beat... every 0.5 s, two per bar line.
juce::Array<juce::var> run (int count, double cents, int firstBar = 1)
{
    juce::Array<juce::var> notes;
    // Goes by four notes to a bar, with ids from 0: from bar 3, note 5 falls on bar 4 beat 2.
    // Notes start 0.5 s apart and last 0.4 s, so they never overlap.
    for (int i = 0; i < count; ++i)
        notes.add (note (i, firstBar + i / 4, 1.0 + (i % 4), cents));
    return notes;
}

// A desk with one Vocal instance that has no note graph yet. Graph mode counts as not bound until
// a test calls reportGraph.
struct NoteRig : DeskRig
{
    std::shared_ptr<FakePlugin> lead = add ("v1", "Lead", 0);

    juce::var args (const juce::String& text) { return json (text); }
};
} // namespace

// C4 is 60 here, so A4 is 69 and C-1 is 0. Since 0 is a real pitch, the table marks a refused name
// with -1.
TEST (NoteTools, PitchNamesAsATable)
{
    struct Row
    {
        const char* name;
        int midi; // -1: not a pitch
    };
    // The letter may be in either case, and a second B reads as a flat, so "BB3" is B flat 3.
    // Accidentals add up: E#4 is 64 + 1 and C##4 is 60 + 2. Spaces are allowed around the name but
    // not inside it, and the octave has to be a whole number.
    for (const auto& row : { Row { "A4", 69 }, Row { "C#5", 73 }, Row { "Bb3", 58 }, Row { "bb3", 58 }, Row { "BB3", 58 }, Row { " a4 ", 69 },
                             Row { "E#4", 65 }, Row { "C##4", 62 }, Row { "C-1", 0 }, Row { "C", -1 }, Row { "H4", -1 }, Row { "C4.5", -1 },
                             Row { "C4-", -1 }, Row { "C 4", -1 }, Row { "", -1 }, Row { "#4", -1 } })
    {
        const auto midi = NoteTools::midiOfPitchName (row.name);
        if (row.midi < 0)
            EXPECT_FALSE (midi.has_value()) << row.name;
        else
            EXPECT_EQ (midi.value_or (-1), row.midi) << row.name;
    }
}

// Covers the three states of the graph (not bound, still being analysed, ready), then the cap on
// the list and the bar range.
TEST (NoteTools, GetNotesListsEightyAndReadsRanges)
{
    NoteRig rig;
    auto result = rig.call ("get_notes", R"({"instance": "v1"})");
    // Compares just the start of the message, so the advice that follows it can be reworded
    // without breaking this test.
    EXPECT_TRUE (result["error"].toString().startsWith ("Lead" + dot() + "Vocal has no notes to read: Graph mode is not bound"));

    juce::Array<juce::var> many;
    // Four notes to a bar, so 200 notes fill bars 1 to 50 and go well past the 80 that one answer
    // lists.
    for (int i = 0; i < 200; ++i)
        many.add (note (i, 1 + i / 4, 1.0 + (i % 4)));
    // The last argument says that the analysis is not finished. Notes are already in the report,
    // and still none are handed out.
    rig.lead->reportGraph (many, {}, false);
    result = rig.call ("get_notes", R"({"instance": "v1"})");
    EXPECT_EQ (result["error"].toString(), "Lead" + dot() + "Vocal: Graph mode is bound and finding notes, 40%. Finding notes, 40% Try again in a moment.");

    rig.lead->reportGraph (many);
    result = rig.call ("get_notes", R"({"instance": "v1"})");
    // The count covers all notes in the range even though the list stops at 80, so the caller can
    // see that some are left out.
    EXPECT_EQ ((int) result["notesInRange"], 200);
    EXPECT_EQ (result["notes"].size(), 80);
    // The closing "note" key comes with a shortened list; the smaller range below has none.
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,notesInRange,notes,editedNotes,defaultRetuneMs,barsFromHost,note");
    EXPECT_EQ (keysOf (result["notes"][0]).joinIntoString (","),
               "note_id,at,startBar,endBar,pitch,midi,centsFromSemitone,scaleNote,centsFromScale,summary,vibratoRateHz,vibratoDepthCents,"
               "driftCentsPerSecond,targetMidi,retuneMs");
    EXPECT_EQ (result["notes"][1]["at"].toString(), "bar 1 beat 2.0");

    result = rig.call ("get_notes", R"({"instance": "v1", "start_bar": 10, "end_bar": 13})");
    // The end bar is exclusive, so 10 to 13 covers three bars of four notes. The last note of bar
    // 9 ends at 9.95 and stays out.
    EXPECT_EQ ((int) result["notesInRange"], 12);
    EXPECT_EQ (result["notes"].size(), 12);
    EXPECT_FALSE (result.hasProperty ("note"));

    // A note from bar 4.5 to 6 overlaps bars 5 to 6 but not 6 to 7.
    auto longNote = note (0, 4, 3.0, -31.0, 3.0);
    rig.lead->reportGraph ({ longNote });
    EXPECT_EQ ((int) rig.call ("get_notes", R"({"instance": "v1", "start_bar": 5, "end_bar": 6})")["notesInRange"], 1);
    // The note ends exactly where this range starts, and touching is not overlapping.
    EXPECT_EQ ((int) rig.call ("get_notes", R"({"instance": "v1", "start_bar": 6, "end_bar": 7})")["notesInRange"], 0);
    // The sign of the cents turns into a word: -31 reads as 31 cents flat.
    EXPECT_EQ (rig.call ("get_notes", R"({"instance": "v1"})")["notes"][0]["summary"].toString(), "A3, 31 cents flat of A3");

    struct Row
    {
        const char* args;
        const char* error;
    };
    // One bound without the other is refused, so the model does not get the whole region by
    // mistake. The last row gives its single bound as text, which counts as not given, and
    // therefore reads everything.
    for (const auto& row : { Row { R"({"instance": "v1", "start_bar": 8, "end_bar": 8})", "end_bar must come after start_bar. It is the bar after the span's last bar." },
                             Row { R"({"instance": "v1", "start_bar": 8})", "Give both start_bar and end_bar, or neither for the whole region." },
                             Row { R"({"instance": "v1", "end_bar": "9"})", nullptr } })
    {
        result = rig.call ("get_notes", row.args);
        if (row.error != nullptr)
            EXPECT_EQ (result["error"].toString(), row.error) << row.args;
        else
            EXPECT_FALSE (result.hasProperty ("error")) << "a text is no number, so no range";
    }
}

// All edits are matched to notes before the first one is sent, so a call either goes out whole or
// changes nothing.
TEST (NoteTools, EditNotesFindsEachNoteBeforeSendingAnything)
{
    NoteRig rig;
    // Bar 12 has three notes and bar 13 has one: a bar alone is enough to find a note in 13 but
    // not in 12.
    rig.lead->reportGraph ({ note (1, 12, 1.0), note (2, 12, 2.5), note (3, 12, 4.0), note (4, 13, 1.0) });
    rig.lead->clear();

    struct Row
    {
        const char* what;
        const char* edits;
        const char* error; // nullptr: edited, with this note id
        int noteId;
    };
    // Beat 3.2 is 0.7 from the note at 2.5 and 0.8 from the one at 4.0, so it picks note 2. Beat
    // 2.5 in bar 13 is 1.5 beats from the one note there, which is too far. Bar 13.9 is read as
    // 13. The limits 24 and 108 are C1 and C8, so B0, which is 23, just misses.
    for (const auto& row : {
             Row { "bar with several notes", R"([{"bar": 12, "snap": "scale"}])",
                   "Bar 12 has 3 notes: beat 1.0 (A3, note_id 1), beat 2.5 (A3, note_id 2), beat 4.0 (A3, note_id 3). Say which with beat or note_id. Nothing was changed.", 0 },
             Row { "nearest beat", R"([{"bar": 12, "beat": 3.2, "snap": "scale"}])", nullptr, 2 },
             Row { "a beat too far", R"([{"bar": 13, "beat": 2.5, "snap": "scale"}])", R"(No note matches {"bar": 13, "beat": 2.5, "snap": "scale"}. Call get_notes for the bars you mean. Nothing was changed.)", 0 },
             Row { "a fraction of a bar is cut off", R"([{"bar": 13.9, "snap": "scale"}])", nullptr, 4 },
             Row { "note id as text", R"([{"note_id": "2", "snap": "scale"}])", "Each edit needs a note_id (from get_notes) or a bar. Nothing was changed.", 0 },
             Row { "unknown id in the second request", R"([{"note_id": 1, "snap": "scale"}, {"note_id": 9, "snap": "scale"}])",
                   R"(No note matches {"note_id": 9, "snap": "scale"}. Call get_notes for the bars you mean. Nothing was changed.)", 0 },
             Row { "no operation", R"([{"note_id": 1, "snap": "octave"}])", "Each edit needs pitch, midi, cents, snap, retune_ms or reset. Nothing was changed.", 0 },
             Row { "midi above 108", R"([{"note_id": 1, "midi": 120}])", "pitch must be a note name such as A4 or C#5 (or midi 24 to 108). Nothing was changed.", 0 },
             Row { "a pitch below C1", R"([{"note_id": 1, "pitch": "B0"}])", "pitch must be a note name such as A4 or C#5 (or midi 24 to 108). Nothing was changed.", 0 },
             Row { "a pitch named H", R"([{"note_id": 1, "pitch": "H4"}])", "pitch must be a note name such as A4 or C#5 (or midi 24 to 108). Nothing was changed.", 0 },
             Row { "not a list", R"({"note_id": 1})", "edits must be a list of {note_id or bar (and beat), pitch / cents / snap / retune_ms / reset}.", 0 },
             Row { "an empty list", R"([])", "edits must be a list of {note_id or bar (and beat), pitch / cents / snap / retune_ms / reset}.", 0 },
         })
    {
        // The rig is shared by all rows, so the messages of an accepted row have to go before the
        // next row can expect none.
        rig.lead->clear();
        // The edits text goes in unquoted, which lets a row pass an object or an empty list where
        // a filled list belongs.
        const auto result = rig.call ("edit_notes", juce::String (R"({"instance": "v1", "reason": "r", "edits": )") + row.edits + "}");
        if (row.error != nullptr)
        {
            EXPECT_EQ (result["error"].toString(), row.error) << row.what;
            EXPECT_TRUE (rig.lead->messages ("note_edit").empty()) << row.what;
            continue;
        }
        ASSERT_FALSE (result.hasProperty ("error")) << row.what << ": " << result["error"].toString();
        EXPECT_EQ ((int) result["edited"][0]["note_id"], row.noteId) << row.what;
    }

    juce::String many = R"({"instance": "v1", "edits": [)";
    // One more than the limit of 64. All of them name the same note, so the limit counts edits and
    // not different notes.
    for (int i = 0; i < 65; ++i)
        many << (i > 0 ? "," : "") << R"({"note_id": 1, "snap": "scale"})";
    rig.lead->clear();
    EXPECT_EQ (rig.call ("edit_notes", many + "]}")["error"].toString(), "At most 64 note edits in one call.");
    // The call is refused as a whole; the first 64 edits are not sent ahead.
    EXPECT_TRUE (rig.lead->messages ("note_edit").empty());
}

// Each request is checked in two forms: the edit the plug-in gets, with values held to their
// limits, and the words the model reads back.
TEST (NoteTools, EditNotesSendsWireEditsAndTheirWords)
{
    NoteRig rig;
    rig.lead->reportGraph ({ note (1, 3, 1.0, -30.0) });

    struct Row
    {
        const char* request;
        const char* wire;
        const char* words;
    };
    // On the wire, cents stop at -1200 and retune at 400 ms, while the words repeat the numbers
    // asked for. When midi and pitch are both given, midi is sent and the pitch name is used in
    // the words. A reset of 1 is not true and is ignored, and an unknown snap is dropped if
    // another operation remains.
    for (const auto& row : {
             Row { R"({"note_id": 1, "reset": true})", R"({"id": 1, "reset": true})", "back to as sung" },
             Row { R"({"note_id": 1, "midi": 62})", R"({"id": 1, "midi": 62.0})", "to 62.00" },
             Row { R"({"note_id": 1, "midi": 62, "pitch": "D4"})", R"({"id": 1, "midi": 62.0})", "to D4" },
             Row { R"({"note_id": 1, "pitch": "Bb3"})", R"({"id": 1, "midi": 58})", "to Bb3" },
             Row { R"({"note_id": 1, "cents": -1500})", R"({"id": 1, "cents": -1200.0})", "down 1500 cents" },
             Row { R"({"note_id": 1, "cents": 12.5})", R"({"id": 1, "cents": 12.5})", "up 12.5 cents" },
             Row { R"({"note_id": 1, "snap": "semitone", "retune_ms": 900})", R"({"id": 1, "snap": "semitone", "retuneMs": 400.0})",
                   "onto the nearest semitone note, retune 900 ms" },
             Row { R"({"note_id": 1, "snap": "octave", "retune_ms": 80})", R"({"id": 1, "retuneMs": 80.0})", "retune 80 ms" },
             Row { R"({"note_id": 1, "reset": 1, "snap": "scale"})", R"({"id": 1, "snap": "scale"})", "onto the nearest scale note" },
         })
    {
        rig.lead->clear();
        const auto result = rig.call ("edit_notes", juce::String (R"({"instance": "v1", "reason": "r", "edits": [)") + row.request + "]}");
        ASSERT_FALSE (result.hasProperty ("error")) << row.request << ": " << result["error"].toString();
        const auto sent = rig.lead->messages ("note_edit");
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0]["action"].toString(), "set");
        // Compared as text, so the kind of number counts: midi goes out as 62.0 when given as a
        // number and as 58 when it came from a name.
        EXPECT_EQ (text (sent[0]["edits"][0]), row.wire) << row.request;
        EXPECT_EQ (result["edited"][0]["now"].toString(), row.words) << row.request;
        // Stays the same in all rows although earlier rows edited this very note: "was" describes
        // the note as sung, not its last edit.
        EXPECT_EQ (result["edited"][0]["was"].toString(), "A3, 30 cents flat of A3");
        EXPECT_EQ (result["edited"][0]["at"].toString(), "bar 3 beat 1.0");
    }
}

TEST (NoteTools, EditNotesRecordsOneChangeConfirmedOrNot)
{
    NoteRig rig;
    rig.lead->reportGraph ({ note (1, 3, 1.0, -30.0), note (2, 3, 2.0, 40.0) });
    // Catches the log, because a missing reason does not fail the call and is visible there alone.
    vesk::testing::LogCapture log;

    auto result = rig.call ("edit_notes", R"({"instance": "v1", "reason": "line\none", "edits": [{"note_id": 1, "snap": "scale"}]})");
    EXPECT_TRUE ((bool) result["confirmedByPlugin"]);
    EXPECT_FALSE (result.hasProperty ("note"));
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,edited,confirmedByPlugin");
    auto changes = rig.changes.effective().changes();
    ASSERT_EQ (changes.size(), 1u);
    auto c = changes[0];
    EXPECT_EQ (c.kind, ChangeKind::noteEdits);
    EXPECT_EQ (c.instanceId, "v1");
    EXPECT_EQ (c.paramId, "noteEdits");
    EXPECT_EQ (c.paramLabel, "Note edits");
    EXPECT_EQ (c.targetLabel, "Lead" + dot() + "Vocal");
    EXPECT_EQ (c.reason, "line one");
    // As with moves, the lists of edits before and after are kept in the level map fields of the
    // change.
    EXPECT_EQ (text (c.previousLevelMap), "[]");
    // This is the edit as the plug-in reports it, not as it was requested: the snap has become
    // MIDI 57, and retuneMs is -1 because no retune was asked for.
    EXPECT_EQ (text (c.newLevelMap), R"([{"id": 1, "targetMidi": 57.0, "retuneMs": -1.0}])");
    EXPECT_EQ (c.fromDisplay.toString(), "0 edited notes");
    EXPECT_EQ (c.toDisplay.toString(), "1 edited notes");
    EXPECT_FALSE (log.contains ("without a reason"));

    // A plug-in that never reports back: still sent, recorded and said so.
    rig.changes = {};
    // From here the plug-in takes messages but sends no report, so the wait runs out.
    rig.lead->mode = FakePlugin::Mode::Silent;
    result = rig.call ("edit_notes", R"({"instance": "v1", "edits": [{"note_id": 2, "cents": -40}]})");
    EXPECT_FALSE ((bool) result["confirmedByPlugin"]);
    EXPECT_TRUE (result["note"].toString().startsWith ("The plug-in has not reported the new notes yet"));
    changes = rig.changes.effective().changes();
    ASSERT_EQ (changes.size(), 1u);
    // The new list is taken from the plug-in's report. With no report it is still the earlier
    // list, so before and after are equal, yet the change is recorded because the edit was sent.
    EXPECT_EQ (text (changes[0].previousLevelMap), text (changes[0].newLevelMap));
    EXPECT_EQ (changes[0].toDisplay.toString(), "1 edited notes");
    EXPECT_TRUE (log.contains ("Warning: edit_notes changed Lead" + dot() + "Vocal without a reason"));

    // Refused sends change nothing.
    rig.changes = {};
    rig.lead->mode = FakePlugin::Mode::Refuse;
    // The send fails here, so unlike the silent case there is an error and no record.
    result = rig.call ("edit_notes", R"({"instance": "v1", "reason": "r", "edits": [{"note_id": 2, "cents": -40}]})");
    EXPECT_EQ (result["error"].toString(), "Could not reach Lead" + dot() + "Vocal. Nothing was changed.");
    EXPECT_TRUE (rig.changes.effective().empty());
}

// An undo counts as done when the plug-in reports the old edits again; sending them is not enough.
TEST (NoteTools, UndoOfNoteEditsWaitsForThePlugInToReportThem)
{
    NoteRig rig;
    // Note 2 starts out with an edit of its own. It has to survive the undo, which shows that the
    // undo goes back to the former list and does not simply remove all edits.
    rig.lead->reportGraph ({ note (1, 3, 1.0, -30.0), note (2, 3, 2.0, 40.0) }, { json (R"({"id": 2, "targetMidi": 57.0, "retuneMs": 60.0})") });
    rig.call ("edit_notes", R"({"instance": "v1", "reason": "r", "edits": [{"note_id": 1, "snap": "scale"}]})");
    const auto change = rig.changes.effective().changes().at (0);
    EXPECT_EQ (change.fromDisplay.toString(), "1 edited notes");
    EXPECT_EQ (change.toDisplay.toString(), "2 edited notes");

    rig.lead->clear();
    auto undone = rig.tools.restore (change);
    ASSERT_TRUE (undone.restored.has_value()) << undone.error;
    const auto sent = rig.lead->messages ("note_edit");
    ASSERT_EQ (sent.size(), 1u);
    // "replace" swaps the whole list. The edit on note 1 disappears because it is missing from the
    // list sent, with no reset for it.
    EXPECT_EQ (sent[0]["action"].toString(), "replace");
    EXPECT_EQ (text (sent[0]["edits"]), R"([{"id": 2, "targetMidi": 57.0, "retuneMs": 60.0}])");
    EXPECT_EQ (text (rig.session.find ("v1")->metrics["graph"]["edits"]), text (sent[0]["edits"]));
    EXPECT_EQ (undone.restored->fromDisplay.toString(), "2 edited notes");
    EXPECT_EQ (undone.restored->toDisplay.toString(), "1 edited notes");
    EXPECT_EQ (undone.restored->from, 1.0);

    // Sent but never reported: unconfirmed, worth another try.
    rig.lead->mode = FakePlugin::Mode::Silent;
    // Reports a graph without edits. Otherwise the session would still hold the list from the undo
    // above, the same one this undo asks for, and there would be nothing left to wait for.
    rig.lead->reportGraph ({ note (1, 3, 1.0, -30.0), note (2, 3, 2.0, 40.0) });
    undone = rig.tools.restore (change);
    EXPECT_FALSE (undone.restored.has_value());
    EXPECT_TRUE (undone.unconfirmed);
    // Trying again makes sense in both failures, but only here is it open whether the edits went
    // back. After a refused send it is known that they did not, so unconfirmed is false there.
    EXPECT_TRUE (undone.retryable);
    EXPECT_EQ (undone.error, "Lead" + dot() + "Vocal did not confirm its note edits going back.");

    rig.lead->mode = FakePlugin::Mode::Refuse;
    undone = rig.tools.restore (change);
    EXPECT_EQ (undone.error, "Could not reach Lead" + dot() + "Vocal to put its note edits back.");
    EXPECT_TRUE (undone.retryable);
    EXPECT_FALSE (undone.unconfirmed);

    auto elsewhere = change;
    // Both the id and the track name are changed, so neither matches an instance in the session.
    // The message still names the old target, as that label is stored in the change.
    elsewhere.instanceId = "gone";
    elsewhere.instanceTrack = "Nowhere";
    undone = rig.tools.restore (elsewhere);
    EXPECT_EQ (undone.error, "Lead" + dot() + "Vocal is no longer in the session, so its note edits were left as they are.");
    // With the instance gone, another try would end the same way.
    EXPECT_FALSE (undone.retryable);
}

// fix_notes keeps to the same 64 edits per message as edit_notes, so 130 notes go out as 64, 64
// and 2.
TEST (NoteTools, FixNotesInBatchesOfSixtyFour)
{
    NoteRig rig;
    // 30 cents is over the 25 cent threshold named in the recorded reason, so all 130 notes
    // qualify.
    rig.lead->reportGraph (run (130, -30.0));
    const auto result = rig.call ("fix_notes", R"({"instance": "v1"})");
    const auto sent = rig.lead->messages ("note_edit");
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (sent[0]["edits"].size(), 64);
    EXPECT_EQ (sent[1]["edits"].size(), 64);
    EXPECT_EQ (sent[2]["edits"].size(), 2);
    // Ids start at 0, so this also shows that note 0 is treated as a real note and not as a
    // missing id.
    EXPECT_EQ (text (sent[0]["edits"][0]), R"({"id": 0, "snap": "scale", "retuneMs": 60.0})");
    EXPECT_EQ ((int) result["notesFixed"], 130);
    EXPECT_EQ (result["tracks"][0]["status"].toString(), "fixed");
    EXPECT_EQ (result["tracks"][0]["fixed"].size(), 130);
    EXPECT_EQ (keysOf (result).joinIntoString (","), "preview,notesFixed,tracks,summary,undo");
    EXPECT_EQ (keysOf (result["tracks"][0]).joinIntoString (","),
               "track,notesChecked,leftAsSung,leftUnpitched,leftBecauseEdited,suggestions,status,fixed");
    EXPECT_EQ (rig.changes.effective().size(), 1u) << "the batches of one instance merge into one undo step";
    EXPECT_EQ (rig.changes.effective().changes()[0].reason, "sustained notes more than 25 cents off the key");
}

TEST (NoteTools, AFailingBatchKeepsWhatWasFixedBeforeIt)
{
    NoteRig rig;
    rig.lead->reportGraph (run (130, -30.0));
    int sends = 0;
    // Switches to refusing while the second batch is being sent. That batch still gets through, so
    // the third is the first to fail, which leaves 64 + 64 = 128 notes fixed. Other message types
    // are not counted.
    rig.lead->onSend = [&] (const juce::var& m) {
        if (m["type"].toString() == "note_edit" && ++sends == 2)
            rig.lead->mode = FakePlugin::Mode::Refuse;
    };
    const auto result = rig.call ("fix_notes", R"({"instance": "v1"})");
    const auto& entry = result["tracks"][0];
    EXPECT_EQ (entry["status"].toString(), "failed");
    // "Nothing was changed" speaks of the failed batch alone; the two before it stay applied and
    // are listed under fixed.
    EXPECT_EQ (entry["error"].toString(), "Could not reach Lead" + dot() + "Vocal. Nothing was changed.");
    EXPECT_EQ (entry["fixed"].size(), 128);
    EXPECT_EQ ((int) result["notesFixed"], 128);
    // The part that did work can still be undone, so the answer has to keep offering it.
    EXPECT_TRUE (result.hasProperty ("undo"));
    EXPECT_TRUE (result["summary"].toString().startsWith ("Lead: fixed 128 notes (bar 1 30 cents flat, ")) << result["summary"].toString();
    EXPECT_TRUE (result["summary"].toString().endsWith (") before a batch failed."));
    EXPECT_TRUE (result["skipped"].toString().startsWith ("Note pass skipped on Lead: "));
}

TEST (NoteTools, FixNotesSummariesPreviewAndSkippedTracks)
{
    NoteRig rig;
    // One note 30 cents flat in bar 12, in a sung run of otherwise clean notes.
    auto notes = run (4, 0.0, 12);
    // Replaces the note at index 1 and keeps its id and position, so the run stays whole with a
    // single note off.
    notes.set (1, note (1, 12, 2.0, -30.0));
    rig.lead->reportGraph (notes);
    auto result = rig.call ("fix_notes", R"({"instance": "v1"})");
    // The three clean notes are not mentioned, and a single bar is named together with its
    // deviation.
    EXPECT_EQ (result["summary"].toString(), "Lead: fixed 1 note (bar 12 30 cents flat).");
    EXPECT_EQ (text (result["tracks"][0]["fixed"][0]), R"({"note_id": 1, "at": "bar 12 beat 2.0", "was": "A3, 30 cents flat", "now": "on A3"})");

    // Preview: the same instance, after its fix was reported.
    rig.changes = {};
    rig.lead->clear();
    auto offKey = run (8, -30.0, 3);
    // 80 cents sharp is too far off to be pulled to the scale unasked. The note becomes an off_key
    // suggestion, which leaves 7 of the 8 to fix, in bars 3 and 4.
    offKey.set (7, note (7, 4, 4.0, 80.0));
    rig.lead->reportGraph (offKey);
    result = rig.call ("fix_notes", R"({"instance": "v1", "preview": true})");
    // A preview goes through the same choice of notes but sends no edit, and so has no undo to
    // offer either.
    EXPECT_TRUE (rig.lead->messages ("note_edit").empty());
    EXPECT_EQ (result["tracks"][0]["status"].toString(), "would_fix");
    EXPECT_EQ (result["tracks"][0]["wouldFix"].size(), 7);
    EXPECT_EQ (result["summary"].toString(), "Nothing was changed. Lead: would fix 7 (bars 3 and 4).");
    EXPECT_EQ (result["suggestionsToOffer"].toString(),
               "Offer these, do not apply them unasked: Lead: 1 suggestion. Each suggestion's text is in the track entry.");
    EXPECT_EQ (result["tracks"][0]["suggestions"][0]["kind"].toString(), "off_key");
    EXPECT_FALSE (result.hasProperty ("undo"));

    // Two vocals without a named instance: one fixed, one held back by an EQ in slot 1.
    auto other = rig.add ("v2", "Vox 2", 0);
    // Graph mode needs VeskEQ in the first slot. On Vox 2 an EQ stands before it, and moving
    // plug-ins is up to the musician, so that track is skipped and the other one is still fixed.
    rig.logic.setTracks ({ logicTrack ("Lead", { "VeskEQ" }), logicTrack ("Vox 2", { "EQ", "VeskEQ" }) });
    rig.lead->reportGraph (run (4, -30.0));
    result = rig.call ("fix_notes");
    // Without an instance in the call, each vocal gets an entry of its own, and the two are read
    // by index below.
    ASSERT_EQ (result["tracks"].size(), 2);
    EXPECT_EQ (result["tracks"][0]["status"].toString(), "fixed");
    EXPECT_EQ (result["tracks"][1]["status"].toString(), "skipped_not_bound");
    EXPECT_EQ (result["tracks"][1]["graphMode"]["status"].toString(), "needs_permission");
    EXPECT_EQ (result["skipped"].toString(),
               "Note pass skipped on Vox 2 (VeskEQ is not the first plug-in; the musician has to agree to move it): Graph mode is not "
               "available there. Say so plainly; the Tune parameters still do the overall correction.");

    // Previewing an unbound vocal moves nothing; a region still being analysed is not ready in time.
    result = rig.call ("fix_notes", R"({"instance": "v2", "preview": true})");
    // A preview does not set Graph mode up; it just says what would do so. The status is
    // not_bound, where a real run says skipped_not_bound.
    EXPECT_EQ (text (result["tracks"][0]), R"({"track": "Vox 2", "status": "not_bound", "note": "Graph mode is not bound here; ensure_graph_mode would set it up before the notes are read."})");
    EXPECT_EQ (result["summary"].toString(), "Nothing was changed. No notes were checked.");
    // Now bound, but with the analysis unfinished: the run waits for the notes, gives up when its
    // time is over and checks none.
    other->reportGraph (run (4, -30.0), {}, false);
    result = rig.call ("fix_notes", R"({"instance": "v2"})");
    EXPECT_EQ (result["tracks"][0]["status"].toString(), "skipped_not_ready");
    EXPECT_EQ (result["tracks"][0]["note"].toString(),
               "Graph mode is bound and finding notes, 40%. The notes were not ready in time, so none were checked.");

    // No vocal at all.
    DeskRig empty;
    // Mode 1 is a Track instance, so this session has a VeskEQ but no vocal to work on.
    empty.add ("t1", "Beat", 1);
    EXPECT_EQ (empty.call ("fix_notes")["error"].toString(), "No vocal VeskEQ to fix notes on. Pass instance, or set a track to Vocal mode first.");
}

TEST (NoteTools, TakeReviewHintsOnTracksWithPitchFindings)
{
    NoteRig rig;
    // Lead alone gets a graph. The two vocals added next stay unbound, so the hint is tried with
    // and without notes to read.
    rig.lead->reportGraph (run (8, -30.0, 3));
    rig.add ("v2", "Vox 2", 0);
    rig.add ("v3", "Double", 0);
    // On Lead the pitch finding is in the second take, so all takes of a track have to be
    // searched. "Nobody" has a pitch finding but no instance that could fix it.
    auto review = json (R"({"tracks": [
        {"track": "Lead", "takes": [{"findings": [{"kind": "timing"}]}, {"findings": [{"kind": "pitch"}]}]},
        {"track": "Vox 2", "takes": [{"findings": [{"kind": "pitch"}]}]},
        {"track": "Double", "takes": [{"findings": [{"kind": "timing"}, {"kind": "noise"}]}]},
        {"track": "Nobody", "takes": [{"findings": [{"kind": "pitch"}]}]}
    ], "summary": {}})");
    // Works on the review in place and adds notePass to the tracks concerned. It only counts what
    // fix_notes would do and offers it.
    rig.tools.unit<NoteTools>().annotateTakeReview (review);
    const auto& tracks = review["tracks"];
    EXPECT_EQ (text (tracks[0]["notePass"]),
               R"({"available": true, "wouldFix": 8, "bars": "bars 3 and 4", "offer": "fix_notes would fix 8 clearly off-key sustained notes (bars 3 and 4), leaving slides, vibrato and rapped lines as sung. Offer it."})");
    // The track still gets a hint when its notes cannot be read; it gives the reason and the way
    // to set Graph mode up in place of a count.
    EXPECT_EQ (text (tracks[1]["notePass"]),
               R"({"available": false, "reason": "Graph mode is not bound: Logic has not given this VeskEQ an audio region. Graph mode needs VeskEQ in the first Audio FX slot of the track. ensure_graph_mode puts it there. The Tune parameters still correct it overall."})");
    EXPECT_FALSE (tracks[2].hasProperty ("notePass")) << "timing findings only";
    EXPECT_FALSE (tracks[3].hasProperty ("notePass")) << "no vocal instance on the track";

    // The same review is annotated a second time after a clean graph, so the old hint has to be
    // replaced. With nothing to fix, the text leaves out the bars.
    rig.lead->reportGraph (run (8, 0.0, 3));
    rig.tools.unit<NoteTools>().annotateTakeReview (review);
    EXPECT_EQ (review["tracks"][0]["notePass"]["offer"].toString(),
               "fix_notes would fix 0 clearly off-key sustained notes, leaving slides, vibrato and rapped lines as sung. Offer it.");
}
