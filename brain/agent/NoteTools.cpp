// The note tools of Graph mode: reading the notes a bound VeskEQ found, editing
// chosen notes, the automatic note pass and its hints on a take review.
#include "brain/agent/NoteTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GraphMode.h"
#include "brain/agent/LogicTrackTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/moves/NotePass.h"
#include "protocol/Messages.h"

#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Limits the length of the get_notes reply; notes beyond it are still counted.
constexpr int maxListedNotes = 80;
// editNotes refuses a longer list, and fixNotes uses the same number as its batch size, so its
// batches are accepted.
constexpr int maxEditsPerCall = 64;

// Shared by the midi and the pitch branch of checkEdit; the limits named in it must match the
// checks there.
const juce::String pitchError = "pitch must be a note name such as A4 or C#5 (or midi 24 to 108). Nothing was changed.";

// Cuts the fraction off, so 2.9 gives 2, and reads a missing value as 0. Callers that must tell
// "missing" from 0 have to test json::number themselves.
long long wholeNumber (const juce::var& value)
{
    const auto n = json::number (value);
    return n ? (long long) std::trunc (*n) : 0;
}

// A number as the model gave it, in its shortest form: 1500, 12.5.
juce::String shortest (double x)
{
    // The size limit keeps the cast to a 64-bit integer in range; larger whole numbers take the
    // decimal path.
    if (x == std::floor (x) && std::abs (x) < 1e15)
        return juce::String ((juce::int64) x);
    // 12.5 is written as 12.5000000000 and trimmed to 12.5. The zeros go first and the point
    // second, so a value that rounds to a whole number does not end in a bare point.
    auto t = juce::String (x, 10);
    return t.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String oneDecimal (double x)
{
    return juce::String (roundTo (x, 1), 1);
}

// "bar 12 beat 2.5"
juce::String barText (const juce::var& note)
{
    return "bar " + juce::String (wholeNumber (note.getProperty ("bar", {}))) + " beat "
           + oneDecimal (json::number (note.getProperty ("beat", {})).value_or (0.0));
}

// "A3, 31 cents flat of A3", or "A3, in tune with the scale".
juce::String describe (const juce::var& note)
{
    // Cents are rounded before the test, so 7.4 becomes 7 and still counts as in tune, while 8 is
    // named as flat or sharp. Negative values are flat.
    const auto pitch = note.getProperty ("pitch", {}).toString();
    const auto cents = (long long) roundHalfAway (json::number (note.getProperty ("centsFromScale", {})).value_or (0.0));
    if (std::abs (cents) > 7)
        return pitch + ", " + juce::String (std::abs (cents)) + " cents " + (cents < 0 ? "flat" : "sharp") + " of "
               + note.getProperty ("scaleNote", {}).toString();
    return pitch + ", in tune with the scale";
}

// Anything that is not an array becomes an empty one, so callers can loop without checking. The
// array is a copy, but object elements in it still refer to the same underlying objects.
juce::Array<juce::var> arrayOf (const juce::var& value)
{
    return value.isArray() ? *value.getArray() : juce::Array<juce::var>();
}

// The graph part of the instance's last known metrics. It is a snapshot: to see newer notes or
// edits, a caller needs a fresh Instance.
juce::var graphOf (const Instance& instance)
{
    return instance.metrics.getProperty ("graph", {});
}

bool isReady (const juce::var& graph)
{
    return graphmode::stateOf (graph) == graphmode::State::ready;
}

// The edits as the plug-in reports them, with and without small float noise.
bool sameEdits (const juce::var& a, const juce::var& b)
{
    // The lists are compared position by position, so the same edits in another order count as
    // different. A value that is not an array matches nothing, not even an empty list.
    const auto x = arrayOf (a), y = arrayOf (b);
    if (! a.isArray() || ! b.isArray() || x.size() != y.size())
        return false;
    for (int i = 0; i < x.size(); ++i)
    {
        if (wholeNumber (x[i].getProperty ("id", {})) != wholeNumber (y[i].getProperty ("id", {})))
            return false;
        // A missing number reads as -1, so missing equals missing but differs from 0. The
        // tolerance lets 57.0004 match 57, while 57.01 does not.
        for (const char* key : { "targetMidi", "retuneMs" })
            if (std::abs (json::number (x[i].getProperty (key, {})).value_or (-1.0) - json::number (y[i].getProperty (key, {})).value_or (-1.0))
                > 1e-3)
                return false;
    }
    return true;
}

// fixNotes and annotateTakeReview both plan with these options. Sharing them keeps the number of
// fixes offered on a take review in line with what the pass would do on the same notes.
notepass::Options notePassOptions()
{
    notepass::Options o;
    o.minNoteSeconds = 0.15;
    // The reason text that fixNotes records with its edits names this same 25 cents, so the two
    // have to change together.
    o.fixCents = 25.0;
    o.offKeyCents = 70.0;
    o.harderTuneCents = 15.0;
    o.slideCents = 80.0;
    o.vibratoMinDepthCents = 15.0;
    o.straightenDriftCents = 25.0;
    o.longNoteSeconds = 0.5;
    o.passageGapSeconds = 0.4;
    o.sustainedSeconds = 0.25;
    o.sustainedShare = 0.4;
    o.minSustainedNotes = 3;
    return o;
}

// The sign picks the word: -31 gives "31 cents flat" and 31 gives "31 cents sharp". Zero reads as
// sharp.
juce::String centsWords (int cents)
{
    return juce::String (std::abs (cents)) + " cents " + (cents < 0 ? "flat" : "sharp");
}

// Describes a planned fix in words. fixNotes builds these before sending anything and uses the
// same items for a preview's wouldFix list and for the fixed list.
juce::var fixItem (const notepass::Fix& fix)
{
    return object ({ { "note_id", fix.id },
                     { "at", "bar " + juce::String (fix.bar) + " beat " + oneDecimal (fix.beat) },
                     { "was", fix.pitch + ", " + centsWords (fix.cents) },
                     { "now", "on " + fix.scaleNote } });
}

// The words bring their own leading space, as in " note" and " notes".
juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + (n == 1 ? one : many);
}

// One edit request checked against the notes: the wire edit and its words, or why not.
struct CheckedEdit
{
    // The note as it was before the edit, kept so that the reply can say what it was.
    juce::var note;
    // The object sent to the plug-in, filled in only when the request passed every check.
    juce::var wire;
    juce::String words;
    // When this is not empty the edit must not be sent, and the caller gives up the whole call.
    juce::String error;
};

// Looks for the note by id, then by bar and beat, then by bar alone if the bar holds a single
// note. An empty result with an empty error means that nothing matched, and checkEdit then
// supplies the general message.
std::optional<juce::var> findNote (const juce::var& request, const juce::Array<juce::var>& notes, juce::String& error)
{
    // An id settles the matter: if no note has it, the bar and beat in the same request are not
    // tried.
    if (const auto id = json::number (request.getProperty ("note_id", {})))
    {
        for (const auto& note : notes)
            if (wholeNumber (note.getProperty ("id", {})) == (long long) std::trunc (*id))
                return note;
        return std::nullopt;
    }
    const auto bar = json::number (request.getProperty ("bar", {}));
    if (! bar)
    {
        error = "Each edit needs a note_id (from get_notes) or a bar. Nothing was changed.";
        return std::nullopt;
    }

    // Both sides are cut to whole bars, so a request for bar 12.5 searches bar 12.
    juce::Array<juce::var> candidates;
    for (const auto& note : notes)
        if (wholeNumber (note.getProperty ("bar", {})) == (long long) std::trunc (*bar))
            candidates.add (note);
    if (const auto beat = json::number (request.getProperty ("beat", {})))
    {
        // The nearest note in the bar wins, and on a tie the earlier one in the list, as a later
        // one must be strictly closer. Beat 2.5 with notes on 1 and 3 picks the one on 3.
        std::optional<juce::var> nearest;
        double best = 0.0;
        for (const auto& note : candidates)
        {
            const double distance = std::abs (json::number (note.getProperty ("beat", {})).value_or (0.0) - *beat);
            if (! nearest || distance < best)
            {
                nearest = note;
                best = distance;
            }
        }
        // A nearest note more than one beat away is treated as no match, so that a wrong beat does
        // not edit some other note in the bar.
        return nearest && best <= 1.0 ? nearest : std::nullopt;
    }
    if (candidates.size() == 1)
        return candidates[0];
    // Several notes and no beat is ambiguous. The reply lists each with its beat, pitch and id, so
    // the next call can name one.
    if (candidates.size() > 1)
    {
        juce::StringArray listed;
        for (const auto& note : candidates)
            listed.add ("beat " + oneDecimal (json::number (note.getProperty ("beat", {})).value_or (0.0)) + " ("
                        + note.getProperty ("pitch", {}).toString() + ", note_id " + juce::String (wholeNumber (note.getProperty ("id", {}))) + ")");
        error = "Bar " + shortest (*bar) + " has " + juce::String (candidates.size()) + " notes: " + listed.joinIntoString (", ")
                + ". Say which with beat or note_id. Nothing was changed.";
    }
    return std::nullopt;
}

// Builds the wire edit and its wording side by side. Nothing is sent from here, which lets
// editNotes check a whole list before it acts.
CheckedEdit checkEdit (const juce::var& request, const juce::Array<juce::var>& notes)
{
    CheckedEdit out;
    juce::String error;
    const auto note = findNote (request, notes, error);
    if (! note)
    {
        out.error = error.isNotEmpty() ? error
                                       : "No note matches " + juce::JSON::toString (request, true)
                                             + ". Call get_notes for the bars you mean. Nothing was changed.";
        return out;
    }
    out.note = *note;

    auto* wire = new juce::DynamicObject();
    wire->setProperty ("id", note->getProperty ("id", {}));
    juce::String words;
    const auto pitchText = text (request.getProperty ("pitch", {}));
    const auto snap = text (request.getProperty ("snap", {}));
    // One pitch instruction is used per edit, in the order reset, midi, pitch, cents, snap; the
    // first one present wins. Reset counts only as a true boolean, so false falls through to the
    // others.
    if (request.getProperty ("reset", {}).isBool() && (bool) request.getProperty ("reset", {}))
    {
        wire->setProperty ("reset", true);
        words = "back to as sung";
    }
    else if (const auto midi = json::number (request.getProperty ("midi", {})))
    {
        if (*midi < 24.0 || *midi > 108.0)
        {
            out.error = pitchError;
            return out;
        }
        wire->setProperty ("midi", *midi);
        // When midi and pitch are both given, midi decides the note and the pitch name serves as
        // its wording. Without a name, 69.5 is shown as 69.50.
        words = "to " + (pitchText.isNotEmpty() ? pitchText : juce::String (*midi, 2));
    }
    else if (request.getProperty ("pitch", {}).isString())
    {
        // A name that cannot be parsed and a note outside 24 to 108 get the same refusal. A4
        // parses to 69 and passes; C0 parses to 12 and does not.
        const auto parsed = NoteTools::midiOfPitchName (pitchText);
        if (! parsed || *parsed < 24 || *parsed > 108)
        {
            out.error = pitchError;
            return out;
        }
        wire->setProperty ("midi", *parsed);
        words = "to " + pitchText;
    }
    else if (const auto cents = json::number (request.getProperty ("cents", {})))
    {
        // A shift is limited to an octave either way instead of being refused: 1500 is sent as
        // 1200.
        wire->setProperty ("cents", juce::jlimit (-1200.0, 1200.0, *cents));
        words = (*cents >= 0.0 ? "up " : "down ") + shortest (std::abs (*cents)) + " cents";
    }
    else if (snap == "scale" || snap == "semitone")
    {
        wire->setProperty ("snap", snap);
        words = "onto the nearest " + snap + " note";
    }
    // Retune is separate from the choice above. It can accompany any of those instructions or be
    // the whole edit.
    if (const auto retune = json::number (request.getProperty ("retune_ms", {})))
    {
        wire->setProperty ("retuneMs", juce::jlimit (0.0, 400.0, *retune));
        words << (words.isNotEmpty() ? ", " : "") << "retune " << shortest (*retune) << " ms";
    }
    // Empty words mean that no instruction was recognised, for instance a snap value other than
    // scale or semitone with nothing else beside it.
    if (words.isEmpty())
    {
        out.error = "Each edit needs pitch, midi, cents, snap, retune_ms or reset. Nothing was changed.";
        return out;
    }
    out.wire = juce::var (wire);
    out.words = words;
    return out;
}
} // namespace

// The track tools come from the same desk; fixNotes needs them to seat the plug-in before it can
// read notes.
NoteTools::NoteTools (EngineerTools& deskToUse) : ToolUnit (deskToUse), trackTools (deskToUse.unit<LogicTrackTools>()) {}

const std::vector<ToolRow<NoteTools>>& NoteTools::tools()
{
    // The table is built once, on first use. Each row forwards to a method on the NoteTools it is
    // given, and get_notes takes neither the change set nor the job context because it changes
    // nothing.
    static const std::vector<ToolRow<NoteTools>> rows {
        { "get_notes", [] (NoteTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getNotes (a); }, toolkind::logicOnly },
        { "edit_notes", [] (NoteTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.editNotes (a, c, x); }, toolkind::logicOnly },
        { "fix_notes", [] (NoteTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.fixNotes (a, c, x); }, toolkind::logicOnly },
    };
    return rows;
}

// Reads a letter, any sharps or flats, then an octave where C4 is 60. A4 gives 9 + 48 + 12 = 69,
// and C-1 gives 0. The range is left to the caller; text that does not fit the form gives no
// value.
std::optional<int> NoteTools::midiOfPitchName (const juce::String& name)
{
    const auto t = name.trim();
    if (t.isEmpty())
        return std::nullopt;
    static const juce::String letters = "CDEFGAB";
    static const int values[] = { 0, 2, 4, 5, 7, 9, 11 };
    // The position in the letter string picks the semitone from the table beside it, so the two
    // must stay in the same order.
    const int letter = letters.indexOfChar (juce::CharacterFunctions::toUpperCase (t[0]));
    if (letter < 0)
        return std::nullopt;
    int midi = values[letter];
    int i = 1;
    // Signs add up, and the scan starts after the letter, so in "Bb3" the first B is the note and
    // the second lowers it: 11 - 1 + 36 + 12 = 58.
    for (; i < t.length() && (t[i] == '#' || t[i] == 'b' || t[i] == 'B'); ++i)
        midi += t[i] == '#' ? 1 : -1;
    const auto octave = t.substring (i);
    // A whole number, perhaps negative: "-1", "4"; nothing else reads as an octave.
    const auto digits = octave.startsWithChar ('-') ? octave.substring (1) : octave;
    // An octave is required, so "A" alone is refused. The length limit keeps the multiplication
    // below well inside an int.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 3)
        return std::nullopt;
    return midi + 12 * octave.getIntValue() + 12;
}

// Reads from the last reported graph and sends nothing. Without a bar range it covers all notes of
// that graph.
juce::var NoteTools::getNotes (const juce::var& args) const
{
    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), {});
    if (! resolution.instance)
        return errorResult (resolution.error);
    const auto& instance = *resolution.instance;
    const auto graph = graphOf (instance);
    // Not being bound is answered apart from the other states, because it has a remedy to suggest.
    // The remaining states that are not ready are answered with "try again".
    if (graphmode::stateOf (graph) == graphmode::State::notBound)
        return errorResult (instance.label() + " has no notes to read: " + graphmode::sentence (graph)
                            + " Logic binds VeskEQ to an audio region only when it is the first plug-in in the track's Audio FX. "
                              "Call ensure_graph_mode on this track to seat it, then read the notes again. If that cannot bind, "
                              "work with the Tune parameters (retuneSpeed, key, scale) instead and say so. Nothing was read.");
    if (! isReady (graph))
        return errorResult (instance.label() + ": " + graphmode::sentence (graph) + " " + graph.getProperty ("status", {}).toString()
                            + " Try again in a moment.");

    const auto start = json::number (args.getProperty ("start_bar", {}));
    const auto end = json::number (args.getProperty ("end_bar", {}));
    // Half a range is refused rather than guessed. After this check, testing start alone also
    // tells whether end has a value.
    if (start.has_value() != end.has_value())
        return errorResult ("Give both start_bar and end_bar, or neither for the whole region.");
    if (start && *end <= *start)
        return errorResult ("end_bar must come after start_bar. It is the bar after the span's last bar.");

    int inRange = 0;
    juce::Array<juce::var> listed;
    for (const auto& note : arrayOf (graph.getProperty ("notes", {})))
    {
        // A note is listed if any part of it lies in the range. For bars 9 to 13, a note from 8.75
        // to 9.25 is in, while one ending exactly at 9 or starting at 13 is out.
        if (start
            && (json::number (note.getProperty ("endBar", {})).value_or (0.0) <= *start
                || json::number (note.getProperty ("startBar", {})).value_or (0.0) >= *end))
            continue;
        // Counted before the list limit is applied, so notesInRange is the full number and the
        // comparison after the loop can tell that some were left out.
        ++inRange;
        if (listed.size() >= maxListedNotes)
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("note_id", note.getProperty ("id", {}));
        o->setProperty ("at", barText (note));
        for (const char* key : { "startBar", "endBar", "pitch", "midi", "centsFromSemitone", "scaleNote", "centsFromScale" })
            o->setProperty (key, note.getProperty (key, {}));
        o->setProperty ("summary", describe (note));
        // Copied as reported; a property the note does not have is passed on as an empty value.
        for (const char* key : { "vibratoRateHz", "vibratoDepthCents", "driftCentsPerSecond", "targetMidi", "retuneMs" })
            o->setProperty (key, note.getProperty (key, {}));
        listed.add (juce::var (o));
    }

    // The edited count and the default retune describe the whole graph, not just the bars asked
    // for.
    auto result = object ({ { "track", instance.trackName },
                            { "notesInRange", inRange },
                            { "notes", json::array (listed) },
                            { "editedNotes", graph.getProperty ("editedCount", {}) },
                            { "defaultRetuneMs", graph.getProperty ("defaultRetuneMs", {}) },
                            { "barsFromHost", graph.getProperty ("barsFromHost", {}) } });
    if (listed.size() < inRange)
        set (result, "note", "Only the first " + juce::String (maxListedNotes)
                                 + " notes are listed; narrow start_bar and end_bar to see the rest.");
    // Anything but a true boolean brings the warning, so a report that lacks the field is treated
    // as having no tempo map.
    if (! (graph.getProperty ("barsFromHost", {}).isBool() && (bool) graph.getProperty ("barsFromHost", {})))
        set (result, "barsNote", "Bars are worked out from the tempo Logic last played at, because it gave the plug-in no tempo map; "
                                 "if the song changes tempo, bar numbers may be off.");
    return result;
}

// Checks every request against the notes, sends them all in one message, waits for the plug-in to
// report new edits, and records one change for undo. fixNotes also sends its batches through here.
juce::var NoteTools::editNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), {});
    if (! resolution.instance)
        return errorResult (resolution.error);
    const auto& instance = *resolution.instance;
    const auto label = instance.label();
    const auto graph = graphOf (instance);
    if (! isReady (graph))
        return errorResult (label + " has no notes to edit: " + graphmode::sentence (graph)
                            + " Call ensure_graph_mode on this track first (it seats VeskEQ in the first Audio FX slot so Logic "
                              "binds it); if it cannot bind, use the Tune parameters (retuneSpeed, key, scale) instead. Nothing was "
                              "changed.");

    const auto requests = args.getProperty ("edits", {});
    if (! requests.isArray() || requests.size() == 0)
        return errorResult ("edits must be a list of {note_id or bar (and beat), pitch / cents / snap / retune_ms / reset}.");
    if (requests.size() > maxEditsPerCall)
        return errorResult ("At most " + juce::String (maxEditsPerCall) + " note edits in one call.");

    // Every request is checked before anything is sent.
    const auto notes = arrayOf (graph.getProperty ("notes", {}));
    std::vector<CheckedEdit> checked;
    for (const auto& request : *requests.getArray())
    {
        // One bad request ends the call with its error, so a list is sent whole or not at all.
        auto edit = checkEdit (request, notes);
        if (edit.error.isNotEmpty())
            return errorResult (edit.error);
        checked.push_back (std::move (edit));
    }

    juce::Array<juce::var> wireEdits;
    for (const auto& edit : checked)
        wireEdits.add (edit.wire);
    if (! session.sendTo (instance.id, wire::noteEditMessage ("set", wireEdits)))
        return errorResult ("Could not reach " + label + ". Nothing was changed.");

    // Confirmed once the plug-in reports edits that differ from those it held.
    const juce::var earlier = graph.getProperty ("edits", {}).isArray() ? graph.getProperty ("edits", {}) : juce::var (juce::Array<juce::var>());
    const auto earlierText = juce::JSON::toString (earlier, true);
    juce::var latest = earlier;
    // Each report that carries an edits list updates latest, even if it does not yet differ. If
    // the wait runs out or is cancelled, latest holds the last list seen, or the earlier one if
    // none came.
    const bool confirmed = desk.waitForReport (instance.id, [&] (const Instance& now) {
        const auto edits = graphOf (now).getProperty ("edits", {});
        if (! edits.isArray())
            return false;
        latest = edits;
        return juce::JSON::toString (edits, true) != earlierText;
    }, env.timing.reportWaitMs, ctx.cancelled);

    // Recorded whether or not the plug-in confirmed, since the message has been sent and undo must
    // be able to take it back.
    Change change;
    change.kind = ChangeKind::noteEdits;
    change.instanceId = instance.id;
    change.instanceTrack = instance.trackName;
    change.instanceRole = instance.role();
    // For this kind of change the level map fields carry the lists of note edits. restoreNoteEdits
    // reads previousLevelMap, so it has to be the full list and not just the notes touched here.
    change.previousLevelMap = earlier;
    change.newLevelMap = latest;
    change.reason = cleanReason (args.getProperty ("reason", {}));
    // A missing reason causes a warning, not a refusal.
    if (change.reason.isEmpty())
        warnNoReason ("edit_notes", label);
    change.paramId = "noteEdits";
    change.targetLabel = label;
    change.paramLabel = "Note edits";
    // A list of edits has no single number, so from and to are fixed at 0 and 1 and the display
    // texts tell the two states apart.
    change.from = 0.0;
    change.to = 1.0;
    // These are totals for the plug-in, not for this call: with 3 notes edited before and 2 new
    // ones added, they read 3 and 5.
    change.fromDisplay = juce::String (earlier.size()) + " edited notes";
    change.toDisplay = juce::String (latest.size()) + " edited notes";
    changes.record (change);

    // The old pitch is described from the notes read before sending, and the new one from the
    // wording of the request.
    juce::Array<juce::var> edited;
    for (const auto& edit : checked)
        edited.add (object ({ { "note_id", edit.note.getProperty ("id", {}) },
                              { "at", barText (edit.note) },
                              { "was", describe (edit.note) },
                              { "now", edit.words } }));
    auto result = object ({ { "track", instance.trackName }, { "edited", json::array (edited) }, { "confirmedByPlugin", confirmed } });
    // Setting a note to what it already has also ends here, because the reported list then does
    // not change.
    if (! confirmed)
        set (result, "note", "The plug-in has not reported the new notes yet (or the edit changed nothing); the edit was sent and is "
                             "recorded for undo. It is heard while Logic plays once the plug-in has rendered it.");
    return result;
}

// Sends the complete list held before the change with "replace", where editNotes uses "set" for
// single notes. An empty earlier list therefore asks for no edits at all.
NoteTools::RestoreResult NoteTools::restoreNoteEdits (const Change& change, const RestoreLimits& limits)
{
    // Must be an array even when nothing was stored, since sameEdits refuses anything else and the
    // restore could then not be confirmed.
    const auto previous = change.previousLevelMap.isArray() ? change.previousLevelMap : juce::var (juce::Array<juce::var>());
    return desk.restoreByMessage (change, wire::noteEditMessage ("replace", arrayOf (previous)), [&] (const Instance& now) {
        // Compared by value with a tolerance, so float noise in the reported numbers does not hide
        // a successful restore.
        return sameEdits (graphOf (now).getProperty ("edits", {}), previous);
    }, "its note edits", limits);
}

// Handles one track after another: bind if needed, wait for the notes, plan, then send the fixes
// in batches through editNotes. A track that cannot be done gets a status in its entry and the
// loop moves on to the next.
juce::var NoteTools::fixNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    // Only a true boolean turns the preview on; text such as "true" does not.
    const bool preview = args.getProperty ("preview", {}).isBool() && (bool) args.getProperty ("preview", {});
    std::vector<Instance> chosen;
    // A named instance is used without the Vocal filter that applies when the tool picks the
    // tracks itself.
    if (text (args.getProperty ("instance", {})).isNotEmpty())
    {
        const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), {});
        if (! resolution.instance)
            return errorResult (resolution.error);
        chosen.push_back (*resolution.instance);
    }
    else
    {
        for (const auto& i : session.liveInstances())
            if (i.role() == Role::Vocal)
                chosen.push_back (i);
    }
    if (chosen.empty())
        return errorResult ("No vocal VeskEQ to fix notes on. Pass instance, or set a track to Vocal mode first.");

    const auto options = notePassOptions();
    int notesFixed = 0;
    juce::Array<juce::var> entries;
    juce::StringArray parts, suggestionList, skipped;
    // Taken by value because the loop replaces it with fresher snapshots after seating and after
    // waiting.
    for (auto instance : chosen)
    {
        const auto track = instance.trackName;
        auto entry = object ({ { "track", track } });
        // Added before it is filled. The array and this variable refer to the same object, so the
        // fields set later appear in the reply on each way out of the loop.
        entries.add (entry);

        if (graphmode::stateOf (graphOf (instance)) == graphmode::State::notBound)
        {
            // Seating can move the plug-in in the track, so a preview reports the need and goes on
            // without doing it.
            if (preview)
            {
                set (entry, "status", "not_bound");
                set (entry, "note", "Graph mode is not bound here; ensure_graph_mode would set it up before the notes are read.");
                skipped.add (track);
                continue;
            }
            const auto seating = trackTools.ensureGraphFor (instance, false, ctx);
            // These two statuses mean that the plug-in is bound and the pass can go on. Each other
            // status skips the track, with the seating result kept in the entry.
            if (seating.status != "already_bound" && seating.status != "reseated")
            {
                set (entry, "status", "skipped_not_bound");
                set (entry, "graphMode", seating.result);
                set (entry, "note", "No notes were checked here. The Tune parameters (retuneSpeed, humanize, key, scale) still do the "
                                    "overall correction.");
                skipped.add (track
                             + (seating.status == "needs_permission"
                                    ? " (VeskEQ is not the first plug-in; the musician has to agree to move it)"
                                    : ""));
                continue;
            }
            // Looked up by the id that seating returned, which need not be the one the loop
            // started with.
            if (const auto seated = session.find (seating.instanceId))
                instance = *seated;
        }

        // The outcome of the wait is not used here. The state is read again below, so a timeout, a
        // cancel and a vanished instance all meet the same readiness check.
        waitUntil ([&] {
            const auto now = session.find (instance.id);
            return now && isReady (graphOf (*now));
        }, env.timing.graphBindMs, env.timing.pollMs, ctx.cancelled);
        // The snapshot from before the wait may lack the notes, so it is replaced before the graph
        // is read.
        if (const auto now = session.find (instance.id))
            instance = *now;
        const auto graph = graphOf (instance);
        if (! isReady (graph))
        {
            set (entry, "status", "skipped_not_ready");
            set (entry, "note", graphmode::sentence (graph) + " The notes were not ready in time, so none were checked.");
            skipped.add (track);
            continue;
        }

        const auto plan = notepass::plan (graph, options);
        set (entry, "notesChecked", plan.notesChecked);
        set (entry, "leftAsSung", plan.leftAsSung);
        set (entry, "leftUnpitched", plan.leftUnpitched);
        set (entry, "leftBecauseEdited", plan.leftBecauseEdited);
        // Suggestions are reported and not applied. They are gathered before the check for fixes,
        // so a track with nothing to fix can still offer some.
        juce::Array<juce::var> suggestions;
        for (const auto& s : plan.suggestions)
            suggestions.add (object ({ { "note_id", s.id }, { "kind", s.kind }, { "text", s.text } }));
        set (entry, "suggestions", json::array (suggestions));
        if (! plan.suggestions.empty())
            suggestionList.add (track + ": " + plural ((int) plan.suggestions.size(), " suggestion", " suggestions"));

        if (plan.fixes.empty())
        {
            set (entry, "status", "nothing_to_fix");
            parts.add (track + ": no note was clearly off the key");
            continue;
        }
        // Built in the order of plan.fixes, so an index means the same fix in both; the fixed list
        // below relies on this.
        juce::Array<juce::var> items;
        for (const auto& fix : plan.fixes)
            items.add (fixItem (fix));
        // The last exit for a preview: everything from here on sends edits.
        if (preview)
        {
            set (entry, "status", "would_fix");
            set (entry, "wouldFix", json::array (items));
            parts.add (track + ": would fix " + juce::String ((int) plan.fixes.size()) + " (" + notepass::barsOf (plan.fixes) + ")");
            continue;
        }

        // Batches of at most 64, in plan order; the first failed batch ends the pass.
        size_t applied = 0;
        juce::String error;
        while (applied < plan.fixes.size())
        {
            // With 150 fixes the batches are 64, 64 and 22.
            const auto count = std::min<size_t> ((size_t) maxEditsPerCall, plan.fixes.size() - applied);
            juce::Array<juce::var> edits;
            // Each fix snaps to the scale with a retune of 60 ms; the note id comes from the plan
            // and must still exist when editNotes looks it up.
            for (size_t k = applied; k < applied + count; ++k)
                edits.add (object ({ { "note_id", plan.fixes[k].id }, { "snap", "scale" }, { "retune_ms", 60 } }));
            // Going through editNotes gives each batch its own recorded change and its own check.
            // The fixed reason also avoids the missing-reason warning.
            const auto batch = editNotes (object ({ { "instance", instance.id },
                                                    { "edits", json::array (edits) },
                                                    { "reason", "sustained notes more than 25 cents off the key" } }),
                                          changes, ctx);
            if (batch.hasProperty ("error"))
            {
                error = batch["error"].toString();
                break;
            }
            // Advanced only after a batch went through, so it is both the number of fixes sent and
            // the index of the next one.
            applied += count;
        }

        juce::Array<juce::var> fixedItems;
        juce::StringArray fixedTexts;
        for (size_t k = 0; k < applied; ++k)
        {
            fixedItems.add (items[(int) k]);
            fixedTexts.add ("bar " + juce::String (plan.fixes[k].bar) + " " + centsWords (plan.fixes[k].cents));
        }
        const auto fixedPart = track + ": fixed " + plural ((int) applied, " note", " notes") + " (" + fixedTexts.joinIntoString (", ") + ")";
        // Includes the batches that went through before a failure, so the total and the undo note
        // cover them too.
        notesFixed += (int) applied;
        if (error.isNotEmpty())
        {
            // The batches sent before the failure stay applied, so they are reported and undoable.
            set (entry, "status", "failed");
            set (entry, "error", error);
            if (applied > 0)
            {
                // A failed track can show a fixed list next to its error. It is named among the
                // skipped tracks as well.
                set (entry, "fixed", json::array (fixedItems));
                parts.add (fixedPart + " before a batch failed");
            }
            skipped.add (track);
            continue;
        }
        set (entry, "status", "fixed");
        set (entry, "fixed", json::array (fixedItems));
        parts.add (fixedPart);
    }

    // The entries tell the story per track, and the summary joins one part for each track where
    // notes were planned. If no track got that far, it says that none were checked.
    auto result = object ({ { "preview", preview },
                            { "notesFixed", notesFixed },
                            { "tracks", json::array (entries) },
                            { "summary", (preview ? "Nothing was changed. " : "")
                                             + (parts.isEmpty() ? juce::String ("No notes were checked.") : parts.joinIntoString ("; ") + ".") } });
    if (! suggestionList.isEmpty())
        set (result, "suggestionsToOffer", "Offer these, do not apply them unasked: " + suggestionList.joinIntoString ("; ")
                                               + ". Each suggestion's text is in the track entry.");
    if (! skipped.isEmpty())
        set (result, "skipped", "Note pass skipped on " + skipped.joinIntoString (", ")
                                    + ": Graph mode is not available there. Say so plainly; the Tune parameters still do the overall "
                                      "correction.");
    // In a preview the total stays 0, so no undo is mentioned.
    if (notesFixed > 0)
        set (result, "undo", "Undo puts the notes back as sung, in one step with the rest of the request; Compare toggles them too.");
    return result;
}

// Adds a notePass hint to the tracks of a take review that have a pitch finding and a matching
// vocal instance. It plans with what is already known and sends nothing.
void NoteTools::annotateTakeReview (juce::var& result) const
{
    // The array is a temporary copy, but its objects are shared with result, so setting a property
    // on track changes the review itself.
    for (auto& track : arrayOf (result.getProperty ("tracks", {})))
    {
        bool pitch = false;
        // One finding of kind "pitch" in any take is enough.
        for (const auto& take : arrayOf (track.getProperty ("takes", {})))
            for (const auto& finding : arrayOf (take.getProperty ("findings", {})))
                pitch = pitch || finding.getProperty ("kind", {}).toString() == "pitch";
        // The hint is written into the track, so it has to be an object.
        if (! pitch || ! track.isObject())
            continue;
        const auto vocals = session.findByTrack (track.getProperty ("track", {}).toString(), Role::Vocal);
        if (vocals.empty())
            continue;

        // If several vocal instances match the track, the first one is used.
        const auto graph = graphOf (vocals.front());
        if (isReady (graph))
        {
            const auto plan = notepass::plan (graph, notePassOptions());
            const auto bars = notepass::barsOf (plan.fixes);
            const auto count = (int) plan.fixes.size();
            // The count can be 0; the offer then leaves out the bars in brackets.
            set (track, "notePass", object ({ { "available", true },
                                              { "wouldFix", count },
                                              { "bars", bars },
                                              { "offer", "fix_notes would fix " + juce::String (count) + " clearly off-key sustained notes"
                                                             + (count > 0 ? " (" + bars + ")" : juce::String())
                                                             + ", leaving slides, vibrato and rapped lines as sung. Offer it." } }));
        }
        else
        {
            // When the notes are not ready the hint says why and how to get there, so the review
            // does not leave the pitch finding without a next step.
            set (track, "notePass", object ({ { "available", false },
                                              { "reason", graphmode::sentence (graph) + " "
                                                              + "Graph mode needs VeskEQ in the first Audio FX slot of the track. "
                                                                "ensure_graph_mode puts it there."
                                                              + " The Tune parameters still correct it overall." } }));
        }
    }
}
} // namespace vesk::brain
