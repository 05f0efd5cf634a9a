/*
 * Translates between the note model and juce::var messages. In one direction toMetrics reports the
 * notes, their musical position and the edits; in the other apply turns a note_edit message into a
 * new edit list. The apply function works on a copy and hands it back in the Outcome, so the state
 * passed in stays unchanged. Both directions share nearestScaleNote, so the reported scale note is
 * the one a snap to scale would choose.
 */
#include "plugin/graph/NoteProtocol.h"

#include "plugin/params/ParamLayout.h"
#include "plugin/tune/PitchCorrector.h"

#include <algorithm>
#include <cmath>

namespace vesk::graph::notes_wire
{
namespace
{
// Caps the notes written into one report. The full total still goes out as noteCount, so a reader
// can tell that the list was cut by comparing it with reportedNotes.
constexpr int reportedNoteLimit = 600;

double twoDecimals (double x)
{
    return std::round (x * 100.0) / 100.0;
}

double oneDecimal (double x)
{
    return std::round (x * 10.0) / 10.0;
}

bool present (const juce::var& object, const juce::Identifier& key)
{
    const auto& v = object.getProperty (key, juce::var());
    return ! v.isVoid() && ! v.isUndefined();
}

// Null or missing counts as absent.
bool given (const juce::var& record, const char* key)
{
    if (! record.isObject() || ! present (record, key))
        return false;
    const auto v = record.getProperty (key, juce::var());
    return ! (v.isVoid() || v.isUndefined());
}

// A JSON null arrives as void from our reader and from JUCE's: both are absent.
bool isNumber (const juce::var& v)
{
    // Strings and booleans pass because juce::var converts them when read as a double: "62.5"
    // becomes 62.5 and true becomes 1.
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString();
}

// Stricter than isNumber: text and booleans are refused, so an edit cannot land on a note through
// a loose conversion. The id is written only on success.
bool integerId (const juce::var& v, int& id)
{
    if (v.isInt() || v.isInt64())
    {
        const auto n = (juce::int64) v;
        // Checked while still 64 bits wide, since narrowing first would turn a large id into a
        // different one.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return false;
        id = (int) n;
        return true;
    }
    if (v.isDouble())
    {
        const double d = (double) v;
        // A whole number may arrive as a double, so 7.0 is accepted as 7 while 7.5 is refused. The
        // size limit keeps the cast to int in range.
        if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 2147483647.0)
            return false;
        id = (int) d;
        return true;
    }
    return false;
}

// Needs a state with an analysis; toMetrics calls it only from the loop that has checked this.
juce::var noteObject (const Note& n, const GraphState& state, int key, int scale)
{
    // The juce::var returned at the end takes over this reference-counted object, so it is not
    // deleted by hand.
    auto* o = new juce::DynamicObject();
    const double rate = state.analysis->sampleRate;
    // The sample position gives seconds within the source; the offset is added before asking for
    // bars, because barAtSeconds is given the shifted time.
    const double start = (double) n.startSample / rate + state.timeOffset;
    const double end = (double) n.endSample / rate + state.timeOffset;
    const double startBar = state.bars.barAtSeconds (start);
    const double endBar = state.bars.barAtSeconds (end);
    // Floor rather than a cast, so positions before bar 0 work too: -0.25 belongs to bar -1 with a
    // fraction of 0.75.
    const double barFloor = std::floor (startBar);
    const int nearest = roundHalfEven (n.midi);
    const int scaleNote = nearestScaleNote (n.midi, key, scale);

    o->setProperty ("id", n.id);
    o->setProperty ("startSec", twoDecimals (start));
    o->setProperty ("endSec", twoDecimals (end));
    o->setProperty ("startBar", twoDecimals (startBar));
    o->setProperty ("endBar", twoDecimals (endBar));
    o->setProperty ("bar", (int) barFloor);
    // Beats count from 1 within the bar. At bar position 5.5 with a numerator of 4 this gives 4 *
    // 0.5 + 1 = 3.
    o->setProperty ("beat", oneDecimal (state.bars.numeratorAtBar (startBar) * (startBar - barFloor) + 1.0));
    o->setProperty ("midi", twoDecimals (n.midi));
    o->setProperty ("pitch", vesk::eq::param::noteName (nearest));
    o->setProperty ("centsFromSemitone", roundHalfEven ((n.midi - (float) nearest) * 100.0f));
    o->setProperty ("scaleNote", vesk::eq::param::noteName (scaleNote));
    // Can exceed 50 cents, unlike the distance from the semitone. For a pitch of 61.25 whose scale
    // note is 62, the semitone distance is 25 and this one is -75.
    o->setProperty ("centsFromScale", roundHalfEven ((n.midi - (float) scaleNote) * 100.0f));
    o->setProperty ("driftCentsPerSecond", roundHalfEven (n.driftCentsPerSecond));
    o->setProperty ("vibratoRateHz", twoDecimals (n.vibratoRateHz));
    o->setProperty ("vibratoDepthCents", roundHalfEven (n.vibratoDepthCents));
    // Here an unset value is left out altogether, whereas editObject keeps the key with an empty
    // value.
    if (const auto* edit = state.edits.find (n.id))
    {
        if (edit->targetMidi >= 0.0f)
            o->setProperty ("targetMidi", twoDecimals (edit->targetMidi));
        if (edit->retuneMs >= 0.0f)
            o->setProperty ("retuneMs", twoDecimals (edit->retuneMs));
    }
    return juce::var (o);
}

// Writes the three keys even when a value is unset. The apply function accepts the same names and
// treats an empty value as absent, so a reported edit can be sent back as a record.
juce::var editObject (const NoteEdit& e)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", e.noteId);
    o->setProperty ("targetMidi", e.targetMidi >= 0.0f ? juce::var (twoDecimals (e.targetMidi)) : juce::var());
    o->setProperty ("retuneMs", e.retuneMs >= 0.0f ? juce::var (twoDecimals (e.retuneMs)) : juce::var());
    return juce::var (o);
}
} // namespace

// Rounds to the nearest semitone and, if that is not in the scale, searches outwards, trying the
// side the pitch leans to first. For 61.3 the order is 61, 62, 60; for 60.8 it is 61, 60, 62.
int nearestScaleNote (float midi, int key, int scale)
{
    const int c = roundHalfEven (midi);
    const bool below = midi < (float) c;
    // The double remainder maps negative notes into 0 to 11 as well: -1 becomes 11.
    auto fits = [key, scale] (int n) { return vesk::tune::isScaleNote (key, scale, ((n % 12) + 12) % 12); };
    if (fits (c))
        return c;
    // Six steps either way cover the twelve pitch classes, so the plain rounded note is returned
    // only when the scale accepts none of them.
    for (int d = 1; d <= 6; ++d)
    {
        const int first = below ? c - d : c + d;
        const int second = below ? c + d : c - d;
        if (fits (first))
            return first;
        if (fits (second))
            return second;
    }
    return c;
}

juce::var toMetrics (const GraphState& state, int key, int scale)
{
    // Without a region the result is an empty var, not an object with empty lists.
    if (! state.hasRegion)
        return {};
    juce::Array<juce::var> notes, edits;
    if (state.analysis != nullptr)
        for (const auto& n : state.analysis->notes)
        {
            if (notes.size() == reportedNoteLimit)
                break;
            notes.add (noteObject (n, state, key, scale));
        }
    // Edits are reported even while there is no analysis, when the note list is still empty.
    for (const auto& e : state.edits.edits)
        edits.add (editObject (e));

    auto* object = new juce::DynamicObject();
    // A status text set in the state takes precedence over the one derived from the analysis.
    object->setProperty ("status", state.status.isNotEmpty() ? state.status : juce::String (state.analysis != nullptr ? "ready" : "waiting"));
    object->setProperty ("ready", state.analysis != nullptr);
    object->setProperty ("noteCount", state.analysis != nullptr ? (int) state.analysis->notes.size() : 0);
    object->setProperty ("reportedNotes", notes.size());
    object->setProperty ("editedCount", (int) state.edits.edits.size());
    object->setProperty ("defaultRetuneMs", twoDecimals (state.defaultRetuneMs));
    object->setProperty ("barsFromHost", state.barsFromHost);
    object->setProperty ("notes", notes);
    object->setProperty ("edits", edits);
    return juce::var (object);
}

// Checks the analysis, the action and the edits array in that order, then handles the records one
// by one. On an error the returned edits equal the ones in the state.
Outcome apply (const juce::var& message, const GraphState& state, int key, int scale)
{
    Outcome outcome;
    outcome.edits = state.edits;
    if (state.analysis == nullptr)
    {
        outcome.error = "The notes of this region have not been found yet.";
        return outcome;
    }
    const auto action = message.getProperty ("action", juce::var()).toString();
    if (action == "clear")
    {
        // Counted before the clear, so it reports how many edits were removed.
        outcome.changed = (int) outcome.edits.edits.size();
        outcome.edits.edits.clear();
        outcome.ok = true;
        return outcome;
    }
    if (action != "set" && action != "replace")
    {
        outcome.error = "Unknown note_edit action.";
        return outcome;
    }
    const auto* records = message.getProperty ("edits", juce::var()).getArray();
    if (records == nullptr)
    {
        outcome.error = "note_edit needs an edits array.";
        return outcome;
    }
    // Done only once the array is known to exist, so a malformed replace does not wipe the edits.
    // From here records build on an empty list instead of the earlier edits.
    if (action == "replace")
        outcome.edits.edits.clear();

    for (const auto& record : *records)
    {
        int id = 0;
        // A record with an unusable id, or one naming an unknown note, is skipped and the rest
        // still apply.
        if (! record.isObject() || ! integerId (record.getProperty ("id", juce::var()), id))
            continue;
        const auto* note = state.analysis->findNote (id);
        if (note == nullptr)
            continue;

        // A true reset overrides the other keys of its record, and it counts as a change even if
        // the note had no edit.
        if (given (record, "reset") && (bool) record.getProperty ("reset", false))
        {
            outcome.edits.remove (id);
            ++outcome.changed;
            continue;
        }

        NoteEdit edit { id, -1.0f, -1.0f };
        // Starting from the current edit lets a record change one value and keep the other: with a
        // target of 62 stored, a record giving only retuneMs 50 ends as 62 and 50. A second record
        // for the same note builds on the first.
        if (const auto* current = outcome.edits.find (id))
            edit = *current;

        // Returns false and leaves out untouched unless the key holds a finite number, so the
        // chain below can fall through to the next key.
        auto number = [&record] (const char* name, float& out) {
            if (! given (record, name) || ! isNumber (record.getProperty (name, juce::var())))
                return false;
            const double v = record.getProperty (name, juce::var());
            if (! std::isfinite (v))
                return false;
            out = (float) v;
            return true;
        };
        float value = 0.0f;
        // The first usable key wins, in the order midi, targetMidi, cents, snap; a negative midi
        // or targetMidi falls through. Cents count from the analysed pitch, not the current
        // target, so sending 50 twice for a note at 60.2 gives 60.7 both times.
        if (number ("midi", value) && value >= 0.0f)
            edit.targetMidi = value;
        else if (number ("targetMidi", value) && value >= 0.0f)
            edit.targetMidi = value;
        else if (number ("cents", value))
            edit.targetMidi = note->midi + value / 100.0f;
        else if (given (record, "snap"))
        {
            // Snapping also starts from the analysed pitch. An unknown word leaves the target as
            // it was.
            const auto snap = record.getProperty ("snap", juce::var()).toString();
            if (snap == "scale")
                edit.targetMidi = (float) nearestScaleNote (note->midi, key, scale);
            else if (snap == "semitone")
                edit.targetMidi = (float) roundHalfEven (note->midi);
        }
        // A negative time returns to the default, stored as -1; other values are held within 0 to
        // 400, so 900 becomes 400.
        if (number ("retuneMs", value))
            edit.retuneMs = value < 0.0f ? -1.0f : std::clamp (value, 0.0f, 400.0f);
        // Runs after the choice above, so it also covers targets computed from cents or kept from
        // an earlier edit. A target of 10 is raised to 24, while one below zero becomes -1,
        // meaning no target.
        if (edit.targetMidi >= 0.0f)
            edit.targetMidi = std::clamp (edit.targetMidi, 24.0f, 108.0f);
        else
            edit.targetMidi = -1.0f;
        outcome.edits.set (edit);
        ++outcome.changed;
    }
    // True even if no record matched a note; the changed count tells how many took effect.
    outcome.ok = true;
    return outcome;
}
} // namespace vesk::graph::notes_wire
