/*
 * Sorts a take's notes into those to correct, those to mention and those to leave. plan orders
 * them by time, decides passage by passage what is sung, then takes each note through a chain of
 * checks where the first that applies settles it. Nothing is changed here: the result holds fixes,
 * suggestions and counts for the caller. barsOf and Fix::describe put fixes into words.
 */
#include "brain/moves/NotePass.h"

#include "brain/base/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace vesk::brain::notepass
{
namespace
{
// A missing or unreadable field counts as 0, so a note without vibrato or drift data reads as
// having none.
double numberOf (const juce::var& note, const char* key)
{
    return json::number (note.getProperty (key, {})).value_or (0.0);
}

// Values beyond int are clamped before the conversion, which would otherwise be undefined. Halves
// round away from zero: -12.5 gives -13.
int intOf (const juce::var& note, const char* key)
{
    const double x = numberOf (note, key);
    return x >= static_cast<double> (std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
         : x <= static_cast<double> (std::numeric_limits<int>::min()) ? std::numeric_limits<int>::min()
                                                                     : static_cast<int> (std::lround (x));
}

juce::String centsText (int c)
{
    // Widened first, because the absolute value of the lowest int does not fit an int. Zero reads
    // as "0 cents sharp".
    return juce::String (std::abs (static_cast<long long> (c))) + " cents " + (c < 0 ? "flat" : "sharp");
}

juce::String oneDecimal (double x)
{
    char text[64];
    const auto [end, error] = std::to_chars (text, text + sizeof (text), x, std::chars_format::fixed, 1);
    return error == std::errc() ? juce::String (text, static_cast<size_t> (end - text)) : juce::String (x, 1);
}

// "bar 5 beat 2.0"
juce::String where (const juce::var& note)
{
    return "bar " + juce::String (intOf (note, "bar")) + " beat " + oneDecimal (numberOf (note, "beat"));
}

// Times come to two decimals; a difference of two of them is taken to the
// microsecond, so a note from 1.5 to 2.3 s lasts 0.8 s and not 0.7999999.
double secondsBetween (double from, double to)
{
    return std::round ((to - from) * 1.0e6) / 1.0e6;
}

// Keeps the times beside the note, so that sorting and grouping need not look them up again; sung
// is filled in once its passage is known.
struct Row
{
    juce::var note;
    double startSec = 0.0;
    double endSec = 0.0;
    bool sung = false;
};
} // namespace

juce::String Fix::describe() const
{
    return pitch + " in bar " + juce::String (bar) + ", " + centsText (cents);
}

Plan plan (const juce::var& review, const Options& options)
{
    Plan result;
    const auto notes = review.getProperty ("notes", {});
    if (! notes.isArray())
        return result;

    std::set<int> edited;
    if (const auto edits = review.getProperty ("edits", {}); edits.isArray())
        for (const auto& edit : *edits.getArray())
            edited.insert (intOf (edit, "id"));

    std::vector<Row> rows;
    rows.reserve (static_cast<size_t> (notes.size()));
    for (const auto& note : *notes.getArray())
        rows.push_back ({ note, numberOf (note, "startSec"), numberOf (note, "endSec"), false });
    // The passage search compares each note with the one before it, so it needs time order.
    // Suggestions also come out in this order.
    std::sort (rows.begin(), rows.end(), [] (const Row& a, const Row& b) { return a.startSec < b.startSec; });
    result.notesChecked = static_cast<int> (rows.size());

    // Passages: runs of notes with gaps of at most passageGapSeconds. A passage is
    // sung when enough of it is sustained; rapped or spoken lines are not.
    for (size_t first = 0; first < rows.size();)
    {
        size_t last = first + 1;
        // The gap runs from the previous note's end to the next start. Overlapping notes give a
        // negative gap and stay together.
        while (last < rows.size() && secondsBetween (rows[last - 1].endSec, rows[last].startSec) <= options.passageGapSeconds)
            ++last;
        int sustained = 0;
        double sustainedTime = 0.0, totalTime = 0.0;
        for (size_t k = first; k < last; ++k)
        {
            const double length = secondsBetween (rows[k].startSec, rows[k].endSec);
            totalTime += length;
            if (length >= options.sustainedSeconds)
            {
                ++sustained;
                sustainedTime += length;
            }
        }
        // The share is of sung time, not of notes: lengths of 0.1, 0.1 and 0.6 s with only the
        // last sustained give 0.6 of 0.8 s, or 75 %. The whole passage takes the verdict, so short
        // notes in a sung line still count as sung.
        const bool sung = sustained >= options.minSustainedNotes && sustainedTime >= options.sustainedShare * totalTime;
        for (size_t k = first; k < last; ++k)
            rows[k].sung = sung;
        first = last;
    }

    const auto suggest = [&result] (const juce::var& note, const char* kind, const juce::String& text) {
        // Once full, later notes are dropped, so the earliest in the song are the ones kept. Fixes
        // have no such limit.
        if (static_cast<int> (result.suggestions.size()) >= maxSuggestions)
            return;
        result.suggestions.push_back ({ intOf (note, "id"), intOf (note, "bar"), numberOf (note, "beat"), kind, text });
    };

    for (const auto& row : rows)
    {
        const auto& note = row.note;
        const double length = secondsBetween (row.startSec, row.endSec);
        // Negative is flat, positive sharp; h is the distance alone, which the thresholds use.
        const int c = intOf (note, "centsFromScale");
        const int h = std::abs (c);
        const double drift = numberOf (note, "driftCentsPerSecond");
        const bool vibrato = numberOf (note, "vibratoDepthCents") >= options.vibratoMinDepthCents && numberOf (note, "vibratoRateHz") > 0.0;
        const auto* object = note.getDynamicObject();

        // An edit shows either in the review's list of edits or on the note itself. This comes
        // before the sung check, so an edited note in a rapped line is counted once, as edited.
        if (edited.count (intOf (note, "id")) > 0
            || (object != nullptr && (object->hasProperty ("targetMidi") || object->hasProperty ("retuneMs"))))
        {
            ++result.leftBecauseEdited;
            continue;
        }
        if (! row.sung)
        {
            ++result.leftUnpitched;
            continue;
        }
        if (length < options.minNoteSeconds)
            continue;
        // Drift per second times length: 60 cents per second over 0.5 s moves 30 cents. A note
        // that moves as far as slideCents is taken for a slide, where a single pitch offset means
        // little.
        const double totalDrift = std::abs (drift) * length;
        if (totalDrift >= options.slideCents)
            continue;

        const auto w = where (note);
        const auto p = note.getProperty ("pitch", {}).toString();
        if (! vibrato)
        {
            // The largest offset is tested first, so a note too far from the key is only mentioned
            // and never reaches the fix below it. Smaller offsets may earn a suggestion, and drift
            // is looked at last.
            if (h > options.offKeyCents)
                suggest (note, "off_key", w + ": " + p + " sits " + juce::String (h)
                                              + " cents from the nearest note of the key, outside it or between two; it may be intentional, so I left it");
            else if (h > options.fixCents)
                result.fixes.push_back ({ intOf (note, "id"), intOf (note, "bar"), numberOf (note, "beat"), p,
                                          note.getProperty ("scaleNote", {}).toString(), c, numberOf (note, "startBar") });
            else if (h >= options.harderTuneCents && length >= options.sustainedSeconds)
                suggest (note, "harder_tune", w + ": " + p + " is " + centsText (c) + "; small enough to leave, or I can tune that note harder");
            else if (length >= options.longNoteSeconds && totalDrift >= options.straightenDriftCents)
                suggest (note, "straighten_drift", w + ": " + p + " drifts about " + juce::String (static_cast<long long> (std::nearbyint (totalDrift)))
                                                       + " cents across the note; I can straighten it");
        }
        else if (h > options.fixCents && length >= options.longNoteSeconds)
        {
            // Only long notes get this far, and the offset becomes a suggestion instead of a fix.
            suggest (note, "vibrato_off_centre", w + ": the vibrato on " + p + " is centred " + centsText (c) + " of "
                                                     + note.getProperty ("scaleNote", {}).toString()
                                                     + "; left as sung, since fixing it would flatten the vibrato");
        }
    }

    // What remains after the other three counts, so it includes notes that were too short, slid,
    // or only drew a suggestion. It adds up because each note enters at most one of those counts.
    result.leftAsSung = result.notesChecked - result.leftBecauseEdited - result.leftUnpitched - static_cast<int> (result.fixes.size());
    std::sort (result.fixes.begin(), result.fixes.end(), [] (const Fix& a, const Fix& b) { return a.startBar < b.startBar; });
    return result;
}

// The set drops repeats and sorts, so fixes in bars 7, 5, 5 and 9 give "bars 5, 7 and 9". No fixes
// give an empty string.
juce::String barsOf (const std::vector<Fix>& fixes)
{
    std::set<int> bars;
    for (const auto& fix : fixes)
        bars.insert (fix.bar);
    if (bars.empty())
        return {};
    if (bars.size() == 1)
        return "bar " + juce::String (*bars.begin());
    juce::StringArray all;
    for (const int bar : bars)
        all.add (juce::String (bar));
    const auto last = all[all.size() - 1];
    all.remove (all.size() - 1);
    return "bars " + all.joinIntoString (", ") + " and " + last;
}
} // namespace vesk::brain::notepass
