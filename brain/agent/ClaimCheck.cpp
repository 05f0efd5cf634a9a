/*
 * Matches what a reply says against what the tool calls of one prompt really did. record() turns
 * each relevant call into one or more Attempt entries and hands them to add(), which appends them
 * in call order. unresolved() then keeps a failure only if it is the latest attempt with its kind
 * and key, so a successful retry clears it. correct() goes through the reply sentence by sentence,
 * looks for words that claim such a failure, and appends a note, a correction or a not-confirmed
 * line. Calls must be recorded in the order they ran, and before correct() is asked.
 */
#include "brain/agent/ClaimCheck.h"

#include <map>
#include <set>

namespace vesk::brain
{
namespace
{
using Words = std::vector<juce::String>;

// For each attempt kind, the words that make a sentence sound like a claim about it. Entries are
// compared with normalised text, so they must be lower case with no punctuation but hyphens and
// apostrophes. Inflected forms need their own entry, since matching is by whole word. The kinds
// "notes" and "balance" have no entry, so correct() passes over them and their failures show up
// only through unresolvedFailures().
const std::map<juce::String, Words>& keywords()
{
    static const std::map<juce::String, Words> table {
        { "fader",
          { "fader", "faders", "volume", "level", "levels", "louder", "quieter", "turned down", "turned up",
            "brought down", "brought up", "pulled back", "pushed up", "pushed back", "lowered", "raised" } },
        { "pan",
          { "pan", "panned", "panning", "to the left", "to the right", "left", "right", "centre", "center",
            "wider" } },
        { "settings",
          { "eq",         "boost",     "boosted",   "cut",       "compression", "compressor", "compressed",
            "de-esser",   "de-essing", "deess",     "reverb",    "delay",       "echo",       "tuned",
            "tuning",     "retune",    "pitch",     "gain",      "limiter",     "limiting",   "glue",
            "width",      "saturation", "drive",    "high-pass", "low-cut",     "presence",   "warmth",
            "brightened", "tightened", "lifted",    "adjusted",  "added",       "set",        "changed",
            "tweaked",    "trimmed",   "shelf",     "key",       "scale",       "ceiling",    "loudness",
            "target",     "formant",   "transpose" } },
        { "mode",
          { "mode", "as a vocal", "as vocal", "as the beat", "as a beat", "as the master", "as master",
            "as an instrument", "as a track", "marked", "treated" } },
        { "levels",
          { "bars", "bar", "section", "sections", "verse", "hook", "chorus", "bridge", "span", "level", "levels",
            "turned down", "turned up", "quieter", "louder", "section level" } },
        { "moves",
          { "ride", "rode", "riding", "rides", "ridden", "throw", "threw", "thrown", "throws", "sweep", "swept",
            "sweeps", "opened", "opens", "opening", "moves", "automation", "automated", "phrase", "phrases",
            "space", "delay", "reverb" } },
        { "arrangement",
          { "arranged", "arrangement", "arrange", "adlib", "adlibs", "hook", "hooks", "copied", "placed",
            "imported", "stacked", "doubled" } },
        { "key", { "key", "scale", "tuned", "tuning", "detected" } },
        { "master", { "master", "mastering", "mastered", "stereo out" } },
        { "gate", { "gate", "gated", "gating", "noise gate", "expander", "bleed", "clean up", "cleaned up" } },
        { "capture",
          { "captured", "recorded", "capture", "recording", "heard the song", "played the song" } },
    };
    return table;
}

// Phrases that make a sentence count as owning up to a failure, or as saying nothing was changed.
// One of them anywhere in a sentence exempts that whole sentence in correct(), so a very common
// word added here would silence corrections. The same spelling rules hold as for the keyword
// table.
const Words& admissions()
{
    static const Words words {
        "could not",  "couldn't", "can't",     "cannot",       "did not",     "didn't",        "does not",
        "doesn't",    "was not",  "wasn't",    "were not",     "weren't",     "has not",       "hasn't",
        "have not",   "haven't",  "is not",    "isn't",        "unable",      "failed",        "fail",
        "failing",    "error",    "errors",    "not able",     "not confirmed", "no confirmation", "never",
        "won't",      "would not", "wouldn't", "skipped",      "skip",        "blocked",       "refused",
        "rejected",   "unsuccessful", "not applied", "not changed", "unchanged", "not done",    "no change",
        "left as",    "left it",  "kept as",   "as recorded",  "already",     "nothing to"
    };
    return words;
}

// Gives an empty string for anything that is not text, so a missing property and a number or
// object in its place both read as "no error" or "no name".
juce::String textOf (const juce::var& value)
{
    return value.isString() ? value.toString().trim() : juce::String();
}

// Lower case; every character but letters, digits, hyphens and apostrophes becomes a
// space; runs of spaces collapse; one space on each side. A typographic apostrophe
// reads as a straight one, so "couldn’t" is the admission "couldn't".
juce::String normalise (const juce::String& sentence)
{
    // Starting with a space and lastWasSpace set means leading punctuation adds no second space.
    // "Done: EQ, +2 dB!" becomes " done eq 2 db ".
    juce::String out (" ");
    bool lastWasSpace = true;
    for (auto c : sentence.toLowerCase())
    {
        if (c == 0x2019)
            c = '\'';
        const bool kept = juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' || c == '\'';
        if (kept)
        {
            out << juce::String::charToString (c);
            lastWasSpace = false;
        }
        else if (! lastWasSpace)
        {
            out << " ";
            lastWasSpace = true;
        }
    }
    if (! lastWasSpace)
        out << " ";
    return out;
}

bool containsWord (const juce::String& normalised, const juce::String& word)
{
    // The spaces on both sides make this a whole-word test: "pan" is not found in " panned left ".
    // It relies on normalise() having put a space at each end, or the first and last words could
    // not match. Phrases of several words work too, because runs of spaces are collapsed.
    return normalised.contains (" " + word + " ");
}

juce::StringArray sentencesOf (const juce::String& reply)
{
    // A semicolon or line break ends a sentence as well, so list items and half-sentences are
    // judged on their own, and an admission in one does not excuse a claim in the next.
    juce::StringArray sentences;
    juce::String current;
    for (auto c : reply)
    {
        current << juce::String::charToString (c);
        if (c == '.' || c == '!' || c == '?' || c == ';' || c == '\n')
        {
            sentences.add (current);
            current.clear();
        }
    }
    // A last sentence without an end mark still counts; trailing blanks alone do not.
    if (current.trim().isNotEmpty())
        sentences.add (current);
    return sentences;
}

juce::String lowerFirst (juce::String text)
{
    if (text.isEmpty())
        return text;
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}
} // namespace

void ClaimCheck::record (const juce::String& tool, const juce::var& args, const juce::var& result)
{
    // The flag is kept in a member because add() reads it for every attempt this call produces. It
    // is set afresh here, before any attempt is added, so the previous call's answer does not
    // carry over.
    const auto flag = result.getProperty ("nothingToDo", {});
    nothingToDo = flag.isBool() && static_cast<bool> (flag);
    // A nothing-to-do result explains itself under "reason" instead of "error". Either text lands
    // in Attempt::error, where an empty string means the change went through.
    const auto error = textOf (result.getProperty (nothingToDo ? "reason" : "error", {}));

    // Fills in the error of the whole call; branches that know better, such as one assignment of
    // set_mode, overwrite it before calling add().
    auto attempt = [&] (juce::String kind, juce::String key, juce::String target, juce::String label) {
        Attempt a;
        a.kind = std::move (kind);
        a.key = std::move (key);
        a.target = std::move (target);
        a.label = std::move (label);
        a.error = error;
        return a;
    };

    const auto instance = textOf (args.getProperty ("instance", {}));

    if (tool == "set_mode")
    {
        const auto asked = args.getProperty ("assignments", {});
        const auto answered = result.getProperty ("assignments", {});
        // Answers are paired with requests by position, which only makes sense when both arrays
        // have the same length. Each instance then gets its own attempt and its own error, so one
        // failed assignment does not mark the others as failed.
        if (asked.isArray() && answered.isArray() && asked.size() == answered.size())
        {
            for (int i = 0; i < asked.size(); ++i)
            {
                const auto who = textOf (asked[i].getProperty ("instance", {}));
                auto a = attempt ("mode", who.toLowerCase(), who.toLowerCase(), "the mode change on " + who);
                a.error = textOf (answered[i].getProperty ("error", {}));
                add (std::move (a));
            }
        }
        else if (error.isNotEmpty())
        {
            // With no usable pairing, a failed call is stored once without key or target. If there
            // is no error either, nothing is recorded.
            add (attempt ("mode", {}, {}, "the mode change"));
        }
        return;
    }

    if (tool == "set_logic_fader" || tool == "set_logic_pan")
    {
        const bool fader = tool == "set_logic_fader";
        const auto track = textOf (args.getProperty ("track", {}));
        // The lower-case track name is both key and target: a retry on the same track replaces the
        // earlier failure whatever its capitals, and the name can be found in normalised
        // sentences. The label keeps the spelling of the call.
        add (attempt (fader ? "fader" : "pan", track.toLowerCase(), track.toLowerCase(),
                      (fader ? "the fader move on " : "the pan move on ") + track));
        return;
    }

    if (tool == "set_plugin_params")
    {
        auto labelOf = [&] (const juce::StringArray& ids) {
            juce::String label = "the settings change on " + instance;
            if (! ids.isEmpty())
                label << " (" << ids.joinIntoString (", ") << ")";
            return label;
        };
        juce::StringArray ids;
        if (auto* params = args.getProperty ("params", {}).getDynamicObject())
            for (const auto& p : params->getProperties())
                ids.add (p.name.toString());
        bool changed = false;
        // An "applied" object with at least one property counts as a change; a missing or empty
        // one does not.
        if (auto* applied = result.getProperty ("applied", {}).getDynamicObject())
            changed = ! applied->getProperties().isEmpty();

        // Values that went out unconfirmed are their own attempt, after the part the
        // plug-in confirmed, so a correction names only what may not have happened.
        juce::StringArray unconfirmedIds;
        if (auto* unconfirmed = result.getProperty ("unconfirmed", {}).getDynamicObject())
            for (const auto& p : unconfirmed->getProperties())
                unconfirmedIds.add (p.name.toString());
        if (! unconfirmedIds.isEmpty())
        {
            if (changed)
            {
                // The confirmed part must be added first. Both parts share kind and key, and
                // unresolved() looks only at the latest, so in the other order this success would
                // hide the unconfirmed values.
                auto confirmedPart = attempt ("settings", instance.toLowerCase(), instance.toLowerCase(), labelOf (ids));
                confirmedPart.error = {};
                confirmedPart.changed = true;
                add (std::move (confirmedPart));
            }
            auto open = attempt ("settings", instance.toLowerCase(), instance.toLowerCase(), labelOf (unconfirmedIds));
            // The error text is what makes this attempt count as unresolved, while the unconfirmed
            // flag later steers it into its own wording instead of the "did not go through"
            // correction.
            open.error = "The plug-in did not confirm " + unconfirmedIds.joinIntoString (", ") + " in time";
            open.unconfirmed = true;
            add (std::move (open));
            return;
        }

        auto a = attempt ("settings", instance.toLowerCase(), instance.toLowerCase(), labelOf (ids));
        a.changed = changed;
        add (std::move (a));
        return;
    }

    if (tool == "set_section_level" || tool == "clear_section_levels")
    {
        // Setting and clearing share one key per instance, so a clear that works also settles an
        // earlier failed set, and the reverse.
        add (attempt ("levels", instance.toLowerCase(), instance.toLowerCase(),
                      "the section level change on " + instance));
        return;
    }

    if (tool == "edit_notes")
    {
        add (attempt ("notes", instance.toLowerCase(), instance.toLowerCase(), "the note edit on " + instance));
        return;
    }

    static const juce::StringArray movesTools { "set_section_params", "clear_section_params", "ride_vocal",
                                                "throw_delay",        "open_space",           "sweep",
                                                "accent_vocal" };
    if (movesTools.contains (tool))
    {
        // The tool name is part of the key, so a later sweep that works on an instance does not
        // settle a failed ride_vocal there. The label comes from the tool name: "ride_vocal" gives
        // "the ride vocal move on" plus the instance.
        add (attempt ("moves", tool + "/" + instance.toLowerCase(), instance.toLowerCase(),
                      "the " + tool.replaceCharacter ('_', ' ') + " move on " + instance));
        return;
    }

    struct StepTool
    {
        const char* name;
        const char* kind;
        const char* label;
    };
    // Steps without an instance. Their target stays empty, so correct() can tie a sentence to them
    // only when nothing of that kind went through. A tool missing from this table and the branches
    // above is not recorded.
    static const StepTool steps[] = {
        { "arrange_vocals", "arrangement", "the vocal arrangement" },
        { "apply_detected_key", "key", "setting the key" },
        { "prepare_master", "master", "preparing the master" },
        { "capture_song", "capture", "recording the song" },
        { "balance_vocals", "balance", "balancing the vocals" },
        { "gate_vocals", "gate", "switching on the gate" },
    };
    for (const auto& step : steps)
        if (tool == step.name)
        {
            add (attempt (step.kind, tool, {}, step.label));
            return;
        }
}

void ClaimCheck::add (Attempt attempt)
{
    // The flag applies only to attempts that carry an error text. An attempt with an empty error
    // went through and must not be marked, even when the call as a whole reported nothing to do.
    attempt.nothingToDo = attempt.nothingToDo || (nothingToDo && attempt.error.isNotEmpty());
    recorded.push_back (std::move (attempt));
}

std::vector<ClaimCheck::Attempt> ClaimCheck::unresolved() const
{
    // The first pass overwrites the index on every repeat, leaving the latest attempt per kind and
    // key. The second keeps an entry only if it is that latest one and has an error. A failure at
    // 0 and a success at 3 with the same key thus yield nothing; the other way round yields entry
    // 3. Results stay in recorded order.
    std::map<std::pair<juce::String, juce::String>, size_t> last;
    for (size_t i = 0; i < recorded.size(); ++i)
        last[{ recorded[i].kind, recorded[i].key }] = i;

    std::vector<Attempt> out;
    for (size_t i = 0; i < recorded.size(); ++i)
        if (recorded[i].error.isNotEmpty() && last[{ recorded[i].kind, recorded[i].key }] == i)
            out.push_back (recorded[i]);
    return out;
}

juce::StringArray ClaimCheck::unresolvedFailures() const
{
    juce::StringArray texts;
    for (const auto& a : unresolved())
        if (! a.nothingToDo)
            texts.add (a.label + " (" + shortError (a.error) + ")");
    return texts;
}

juce::String ClaimCheck::shortError (const juce::String& error)
{
    auto text = error.replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ').trim();
    // The search starts at index 1 so that a text opening with ". " is not cut to nothing. Only a
    // full stop followed by a space ends the sentence, so "Peak is 2.5 dB over. Try again" becomes
    // "Peak is 2.5 dB over".
    const int stop = text.indexOf (1, ". ");
    if (stop > 0)
        text = text.substring (0, stop);
    if (text.length() > 140)
        text = text.substring (0, 139).trimEnd() + "...";
    return text;
}

juce::String ClaimCheck::correct (const juce::String& reply) const
{
    // With nothing unresolved, or a blank reply, the text goes back untouched, trailing blanks
    // included.
    const auto open = unresolved();
    if (open.empty() || reply.trim().isEmpty())
        return reply;

    juce::StringArray normalised;
    for (const auto& sentence : sentencesOf (reply))
        normalised.add (normalise (sentence));

    std::vector<Attempt> claimed;
    for (const auto& attempt : open)
    {
        const auto found = keywords().find (attempt.kind);
        if (found == keywords().end())
            continue;

        // Looks at the whole prompt, not just this key. If another change of the same kind
        // succeeded, a general sentence may well be about that one, so the sentence must name the
        // target. With the kick fader failed and the snare fader moved, "The snare is louder"
        // passes but "The kick is louder" is a claim.
        bool noneWentThrough = true;
        for (const auto& a : recorded)
            if (a.kind == attempt.kind && a.error.isEmpty())
                noneWentThrough = false;

        for (const auto& sentence : normalised)
        {
            bool admits = false;
            for (const auto& word : admissions())
                if (containsWord (sentence, word))
                {
                    admits = true;
                    break;
                }
            if (admits)
                continue;

            bool named = false;
            for (const auto& word : found->second)
                if (containsWord (sentence, word))
                {
                    named = true;
                    break;
                }
            if (! named)
                continue;

            const bool onTarget = attempt.target.isNotEmpty() && containsWord (sentence, attempt.target);
            if (onTarget || noneWentThrough)
            {
                // One matching sentence is enough; stopping here keeps an attempt from being
                // listed twice.
                claimed.push_back (attempt);
                break;
            }
        }
    }

    if (claimed.empty())
        return reply;

    auto out = reply.trimEnd();

    juce::StringArray notes;
    // These point into claimed, so claimed must not grow or be reordered from here on.
    std::vector<const Attempt*> failures;
    juce::StringArray unconfirmed;
    for (const auto& a : claimed)
    {
        // Tested first, so an attempt carrying both flags is worded as unconfirmed.
        if (a.unconfirmed)
        {
            unconfirmed.add (a.label);
        }
        else if (a.nothingToDo)
        {
            // Several calls can give the same reason, so each text is listed once. The first
            // letter is lowered because the reason follows "Note: ".
            auto reason = lowerFirst (shortError (a.error).trim());
            if (reason.isNotEmpty() && ! notes.contains (reason))
                notes.add (reason);
        }
        else
        {
            failures.push_back (&a);
        }
    }

    if (! notes.isEmpty())
    {
        auto joined = notes.joinIntoString ("; ");
        out << "\n\nNote: " << joined;
        // shortError() leaves the final full stop on a one-sentence reason, so another is added
        // only when it is missing.
        if (! joined.endsWithChar ('.'))
            out << ".";
    }

    if (! failures.empty())
    {
        juce::StringArray parts;
        // Names at most six failures to keep the reply short; with eight, six are spelled out and
        // " and 2 more" follows.
        for (size_t i = 0; i < failures.size() && i < 6; ++i)
            parts.add (failures[i]->label + " (" + shortError (failures[i]->error) + ")");
        out << "\n\nCorrection: " << parts.joinIntoString ("; ");
        if (failures.size() > 6)
            out << " and " << juce::String ((int) failures.size() - 6) << " more";
        out << " did not go through, so that part is not done.";
    }

    if (! unconfirmed.isEmpty())
    {
        out << "\n\nNot confirmed: " << unconfirmed.joinIntoString ("; ")
            << (unconfirmed.size() == 1 ? " was sent, but the plug-in did not confirm it, so it may not have taken effect."
                                        : " were sent, but the plug-in did not confirm them, so they may not have taken "
                                          "effect.");
    }
    return out;
}
} // namespace vesk::brain
