// Delay throws on phrase ends and more space over chosen sections, as moves over time.
#include "brain/agent/MovesTools.h"

#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/moves/MovesBasis.h"
#include "brain/moves/RidePlan.h"

namespace vesk::brain
{
using namespace tooltext;
using movesargs::numberArg;
using movesargs::validBars;

namespace
{
// The value the list plays for a parameter at a bar: the last span in list order
// that holds the bar, else the base.
double valueInEffect (const std::vector<moves::MapSpan>& list, const juce::String& param, double bar, double base)
{
    // The base stands only when no span for this parameter holds the bar.
    double value = base;
    for (const auto& span : list)
    {
        // Spans are half-open: a bar equal to endBar is already outside. Where one span ends at 13
        // and the next starts at 13, bar 13 therefore takes the next one's value.
        if (span.param != param || bar < span.startBar || bar >= span.endBar)
            continue;
        // There is no break after a match, so a later span in the list overwrites an earlier one
        // that overlaps it.
        value = span.value;
        // A span with an end value is a straight ramp. From 10 to 30 over bars 9 to 13, bar 11
        // gives 10 + 20 * 2 / 4 = 20. Without an end value the level is flat.
        if (span.endValue && span.endBar > span.startBar)
            value += (*span.endValue - span.value) * (bar - span.startBar) / (span.endBar - span.startBar);
    }
    return value;
}

// {start_bar, end_bar} of one bars element, or why it is no span.
std::optional<moves::BarSpan> exactSpan (const juce::var& element, juce::String& error)
{
    const auto start = json::number (element.getProperty ("start_bar", {}));
    const auto end = json::number (element.getProperty ("end_bar", {}));
    juce::String why;
    // Both numbers are dereferenced below with no other check, so validBars has to refuse a
    // missing start or end as well as a bad pair. It leaves its reason in why.
    if (! validBars (start, end, why))
    {
        error = "bars: " + why;
        return std::nullopt;
    }
    return moves::BarSpan { *start, *end };
}

// A song whose bars can be worked in; a song kept beside an error may have no tempo.
const arrange::Song* songWithBars (const movesbasis::Basis& basis)
{
    // The pointer looks into the caller's basis, so the basis must outlive each use of the song. A
    // null result sends the callers to their "no song model" replies.
    return basis.song && basis.song->tempo.barSamples > 0.0 ? &*basis.song : nullptr;
}
} // namespace

// Turns the request into bar spans, gives each a delay level, and hands the merged list to
// commitMoves. The spans come from bars when that is an array, otherwise from the lead vocal
// phrases of the song. Each refusal in this method comes before commitMoves.
juce::var MovesTools::throwDelay (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    std::optional<Instance> target;
    std::vector<moves::MapSpan> current;
    // With no error returned, target is dereferenced at once, and current holds the moves the new
    // spans are merged into.
    if (const auto error = movesTarget (args, true, juce::StringArray ("spaceDelayMix"), target, current))
        return errorResult (*error);
    const auto& instance = *target;

    const auto* delay = instance.findSpec ("spaceDelayMix");
    if (delay == nullptr)
        return errorResult (instance.label() + " has no delay to throw.");

    // When several are wrong the last one's message stands.
    juce::String argError;
    const auto mix = numberArg (args, "mix_percent", 25.0, 1.0, 100.0, argError);
    const auto before = numberArg (args, "last_word_beats", 0.75, 0.0, 8.0, argError);
    const auto after = numberArg (args, "tail_beats", 1.5, 0.25, 16.0, argError);
    if (! mix || ! before || ! after)
        return errorResult (argError);

    // The song is opened even when bars are given, because the throw lengths are in beats and need
    // its time signature. An error here matters only further down, where the phrases have to come
    // from the song.
    const auto basis = movesbasis::openBasis (songWorkspace.folder, songWorkspace.song);
    // Without a song a beat is a quarter of a bar.
    const double beatsPerBar = basis.song ? (double) basis.song->tempo.timeSigNum : 4.0;
    // The plug-in's own delay mix, which applies wherever no existing move covers the bar.
    const double base = instance.valueOf (*delay);

    std::vector<moves::BarSpan> throws;
    const auto bars = args.getProperty ("bars", {});
    if (bars.isArray())
    {
        for (const auto& element : *bars.getArray())
        {
            // An element may be a plain bar number, read as a phrase end and widened by throwSpan,
            // or an object with its own start and end. The number is tried first.
            if (const auto bar = json::number (element))
            {
                if (*bar < 1.0)
                    return errorResult ("bars must be bar numbers of 1 or more.");
                // A bar for which throwSpan finds no span is dropped without an error, and the
                // call is refused below only if nothing is left. No next phrase is known for a
                // bare bar number, hence nullopt.
                if (const auto span = moves::throwSpan (*bar, std::nullopt, beatsPerBar, *before, *after))
                    throws.push_back (*span);
                continue;
            }
            juce::String error;
            const auto span = exactSpan (element, error);
            if (! span)
                return errorResult (error);
            // An explicit span is used as given; last_word_beats and tail_beats do not shape it.
            throws.push_back (*span);
        }
        // An empty bars array also ends here, so it does not fall through to the song's phrases.
        if (throws.empty())
            return errorResult ("bars gave no usable throw. Give bar numbers where phrases end, or {start_bar, end_bar} "
                                "spans.");
    }
    else if (const auto* song = songWithBars (basis))
    {
        // Read only when bars is not an array. A missing or non-text value means "hook", while any
        // other text than the two choices is refused.
        const auto whereArg = args.getProperty ("where", {});
        const auto where = whereArg.isString() ? whereArg.toString().trim().toLowerCase() : juce::String ("hook");
        if (where != "hook" && where != "all")
            return errorResult ("where must be \"hook\" (the end of every hook phrase) or \"all\" (every section's "
                                "phrases), or give bars.");

        const auto phrases = moves::leadPhrases (*song, where == "hook" ? "hook" : "", 1.0);
        if (phrases.empty())
            return errorResult (where == "hook" ? "No hook with lead vocal was found in the song, so there is no phrase "
                                                  "end to throw on. Give bars, or where \"all\"."
                                                : "The song model shows no lead vocal phrases. Give bars.");
        // The next phrase's start goes along so that throwSpan can judge the gap after the phrase.
        // Phrases for which it returns nothing are left out.
        for (const auto& phrase : phrases)
            if (const auto span = moves::throwSpan (phrase.endBar, phrase.nextStartBar, beatsPerBar, *before, *after))
                throws.push_back (*span);
        if (throws.empty())
            return errorResult ("The phrases there leave no gap after them for a delay to ring in. Give bars to choose "
                                "the throws yourself.");
    }
    else
    {
        // Also reached when a song was loaded but has no usable bar length. The basis's own error
        // is preferred, since it says more than the general advice.
        return errorResult (basis.error.isNotEmpty()
                                ? basis.error
                                : juce::String ("There is no song model yet. Call capture_song and then "
                                                "get_song_structure first, or give bars."));
    }

    // A throw raises the delay to its level and never lowers what already plays there.
    std::vector<moves::MapSpan> spans;
    for (const auto& t : throws)
    {
        const double inEffect = valueInEffect (current, "spaceDelayMix", t.startBar, base);
        // The level in effect is read at the throw's first bar and the higher of the two is held
        // flat to its end. With mix 25, a bar playing 10 gets 25 and a bar already at 40 stays at
        // 40.
        spans.push_back ({ t.startBar, t.endBar, "spaceDelayMix", delay->clamp (std::max (inEffect, *mix)), std::nullopt });
    }

    // commitMoves gets both the old list and the merged one, while the span reports describe just
    // the spans added by this call.
    auto result = commitMoves (instance, current, moves::merge (current, spans),
                               cleanReason (args.getProperty ("reason", {})), "throw_delay", changes, ctx,
                               movesargs::spanReports (spans));
    // The extra fields belong to a successful reply. The throws number counts the spans built
    // here, not the entries left after merging.
    if (! result.hasProperty ("error"))
    {
        set (result, "throws", (int) spans.size());
        set (result, "delayMixBasePercent", roundTo (base, 1));
    }
    return result;
}

// Works like throwDelay but raises the reverb, and on request the delay and the decay time, over
// explicit spans or whole named sections. The rises are added to the plug-in's settings, whereas
// the decay is an absolute value.
juce::var MovesTools::openSpace (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    std::optional<Instance> target;
    std::vector<moves::MapSpan> current;
    if (const auto error = movesTarget (args, true, juce::StringArray ("spaceReverbMix"), target, current))
        return errorResult (*error);
    const auto& instance = *target;

    const auto* reverb = instance.findSpec ("spaceReverbMix");
    if (reverb == nullptr)
        return errorResult (instance.label() + " has no reverb to open.");

    juce::String argError;
    const auto reverbUp = numberArg (args, "reverb_up_percent", 8.0, 0.0, 100.0, argError);
    const auto delayUp = numberArg (args, "delay_up_percent", 0.0, 0.0, 100.0, argError);
    if (! reverbUp || ! delayUp)
        return errorResult (argError);

    // Stays empty when no decay was asked for, and then no decay span is written at all.
    std::optional<double> decay;
    if (const auto decayArg = args.getProperty ("decay_seconds", {}); ! decayArg.isVoid())
    {
        const auto* decaySpec = instance.findSpec ("spaceReverbDecay");
        // Parsing through the parameter's own spec applies its range. A plug-in without that
        // parameter yields the same refusal as an unreadable value.
        const auto parsed = decaySpec != nullptr ? decaySpec->parse (decayArg) : std::nullopt;
        if (! parsed)
            return errorResult ("decay_seconds must be a number of seconds in the reverb decay's range.");
        decay = parsed->value;
    }

    const auto* delay = instance.findSpec ("spaceDelayMix");
    // A missing delay matters only if a delay rise was requested. This check is also what allows
    // delay to be dereferenced in the loop below, which tests the same condition.
    if (*delayUp > 0.0 && delay == nullptr)
        return errorResult (instance.label() + " has no delay to open.");

    std::vector<moves::BarSpan> opened;
    const auto bars = args.getProperty ("bars", {});
    if (bars.isArray())
    {
        for (const auto& element : *bars.getArray())
        {
            juce::String error;
            // Each element must be a span object here. The bare bar numbers that throwDelay takes
            // name a phrase end, which has no meaning for a section.
            const auto span = exactSpan (element, error);
            if (! span)
                return errorResult (error);
            opened.push_back (*span);
        }
    }
    else
    {
        // The song is needed only in this branch, as explicit spans involve no beats and no
        // sections.
        const auto basis = movesbasis::openBasis (songWorkspace.folder, songWorkspace.song);
        const auto* song = songWithBars (basis);
        if (song == nullptr)
            return errorResult (basis.error.isNotEmpty()
                                    ? basis.error
                                    : juce::String ("There is no song model yet. Call get_song_structure first, or give bars."));

        juce::StringArray names;
        // Sections may be a list, a single value, or absent, which means the hook.
        const auto sections = args.getProperty ("sections", {});
        if (sections.isArray())
            for (const auto& s : *sections.getArray())
                names.add (s.toString().trim());
        else if (sections.isVoid())
            names.add ("hook");
        else
            names.add (sections.toString().trim());

        for (const auto& name : names)
        {
            // One name can match several places in the song, and each becomes its own span. One
            // unknown name refuses the whole call, even if the others were found.
            const auto found = moves::sectionSpans (*song, name);
            if (found.empty())
                return errorResult ("The song has no section '" + name
                                    + "'. Section labels and indexes come from get_song_structure.");
            opened.insert (opened.end(), found.begin(), found.end());
        }
    }

    // Raised from the plug-in's own settings, not from moves already over those bars.
    std::vector<moves::MapSpan> spans;
    for (const auto& o : opened)
    {
        // With the reverb set to 12 and a rise of 8 the span plays 20. Since the sum starts from
        // the setting, repeating the call gives 20 again and not 28. The clamp keeps the sum
        // within the parameter's range.
        spans.push_back ({ o.startBar, o.endBar, "spaceReverbMix", reverb->clamp (instance.valueOf (*reverb) + *reverbUp), std::nullopt });
        if (*delayUp > 0.0)
            spans.push_back ({ o.startBar, o.endBar, "spaceDelayMix", delay->clamp (instance.valueOf (*delay) + *delayUp), std::nullopt });
        if (decay)
            spans.push_back ({ o.startBar, o.endBar, "spaceReverbDecay", *decay, std::nullopt });
    }

    auto result = commitMoves (instance, current, moves::merge (current, spans),
                               cleanReason (args.getProperty ("reason", {})), "open_space", changes, ctx,
                               movesargs::spanReports (spans));
    // Counts the opened spans, not the names asked for: a hook that occurs three times counts as
    // 3.
    if (! result.hasProperty ("error"))
        set (result, "sections", (int) opened.size());
    return result;
}
} // namespace vesk::brain
