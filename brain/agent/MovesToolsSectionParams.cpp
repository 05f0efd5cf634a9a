// Moves over time written by hand: values, ramps and cuts over chosen bars, and sweeps.
#include "brain/agent/MovesTools.h"

#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/ToolHelpers.h"

namespace vesk::brain
{
using namespace tooltext;
using movesargs::general;
using movesargs::spanVar;
using movesargs::validBars;

namespace
{
// Ids that no move over time may carry.
bool unmovable (const juce::String& id)
{
    // Refused by both the section and sweep tools, even when the instance lists a parameter with
    // this id.
    return id == "mode" || id == "targetLufs";
}

juce::var noChangeResult (const Instance& instance, const juce::var& setReport, const std::vector<moves::MapSpan>& list)
{
    return object ({ { "track", instance.trackName },
                     { "set", setReport },
                     { "summary", moves::describe (list) },
                     { "note", "The moves were already like this; nothing was sent." } });
}
} // namespace

// Applies every parameter to a working copy, gathers all problems, and commits once if there are
// none. A call with several parameters is therefore one Change, with level as a separate one.
juce::var MovesTools::setSectionParams (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool clear)
{
    const auto params = args.getProperty ("params", {});
    // May stay null when clearing, which needs no params. Past the clear branch it is known to be
    // set, so the loop below can dereference it.
    auto* props = params.isObject() ? params.getDynamicObject() : nullptr;
    if (! clear && (props == nullptr || props->getProperties().isEmpty()))
        return errorResult ("params must be an object of parameter id to value, such as {\"spaceReverbMix\": 20}.");

    // The ids are passed to the target lookup along with the instance and role arguments.
    juce::StringArray wanted;
    if (props != nullptr)
        for (const auto& p : props->getProperties())
            wanted.add (p.name.toString());

    std::optional<Instance> target;
    std::vector<moves::MapSpan> current;
    if (const auto error = movesTarget (args, false, wanted, target, current))
        return errorResult (*error);
    const auto& instance = *target;
    const auto reason = cleanReason (args.getProperty ("reason", {}));

    // Clearing empties the list for all bars and parameters; bar arguments are not read, and the
    // level map is left alone.
    if (clear)
    {
        // Without this, clearing an empty list would send a message and record a Change that
        // undoes nothing.
        if (current.empty())
            return noChangeResult (instance, juce::Array<juce::var>(), current);
        return commitMoves (instance, current, {}, reason, "clear_section_params", changes, ctx, juce::Array<juce::var>());
    }

    const auto start = json::number (args.getProperty ("start_bar", {}));
    const auto end = json::number (args.getProperty ("end_bar", {}));
    juce::String barsError;
    if (! validBars (start, end, barsError))
        return errorResult (barsError);

    juce::StringArray problems, unknown, idle;
    juce::Array<juce::var> report;
    std::optional<double> level;
    // Each parameter builds on the result of the ones before it, while current stays untouched as
    // the list to return to on undo.
    auto working = current;
    const auto role = instance.role();

    for (const auto& p : props->getProperties())
    {
        const auto id = p.name.toString();
        const auto& value = p.value;
        // Not looked up as a parameter: the value is put aside and written to the level map after
        // the commit.
        if (id == "level")
        {
            if (const auto db = json::number (value))
                level = *db;
            else
                problems.add ("level must be a number of dB.");
            continue;
        }
        const auto* spec = instance.findSpec (id);
        // Bad ids are collected instead of ending the loop, so one reply names them all.
        if (spec == nullptr || unmovable (id))
        {
            unknown.add (id);
            continue;
        }
        if (! EngineerTools::paramUsedIn (id, role))
        {
            idle.add (id);
            continue;
        }
        // A null value means remove: {"spaceReverbMix": null} takes that parameter's moves out of
        // the chosen bars. This must come before parsing, which is for real values.
        if (value.isVoid())
        {
            working = moves::carveOut (working, id, *start, *end);
            report.add (object ({ { "param", id }, { "bars", moves::barRange (*start, *end) }, { "removed", true } }));
            continue;
        }

        // Starts as a held value; endValue is filled for a sweep alone.
        moves::MapSpan span { *start, *end, id, 0.0, std::nullopt };
        // An object such as {"from": 10, "to": 40} is a ramp across the bars, and any other value
        // is held throughout.
        if (value.isObject())
        {
            const auto from = spec->parse (value.getProperty ("from", {}));
            const auto to = spec->parse (value.getProperty ("to", {}));
            if (! from || ! to)
            {
                problems.add (id + ": a sweep needs numbers for from and to.");
                continue;
            }
            // A choice has no values in between, so it is refused even when both ends parse.
            if (spec->isChoice())
            {
                problems.add (id + " is a choice, which cannot sweep: give one value.");
                continue;
            }
            span.value = from->value;
            span.endValue = to->value;
        }
        else if (const auto parsed = spec->parse (value))
        {
            span.value = parsed->value;
        }
        else
        {
            problems.add (id + ": " + juce::JSON::toString (value, true) + " is not a value this parameter takes.");
            continue;
        }
        working = moves::merge (working, { span });
        report.add (spanVar (span));
    }

    if (! unknown.isEmpty())
        problems.add ("Unknown or unmappable parameter ids: " + unknown.joinIntoString (", ")
                      + ". Use ids from get_track_detail (not mode or targetLufs), or level for the track's output level "
                        "in dB.");
    if (! idle.isEmpty())
        problems.add (idle.joinIntoString (", ") + " does nothing in " + roleName (role) + " mode.");
    // All or nothing: one bad entry among five stops the other four, and level has not been sent
    // yet either.
    if (! problems.isEmpty())
        return errorResult (problems.joinIntoString (" ") + " Nothing was changed.");

    // An unchanged list is neither sent nor recorded. This is also the path for a call that gives
    // level alone, since level never touches working.
    auto result = moves::sameMap (working, current)
                      ? noChangeResult (instance, report, working)
                      : commitMoves (instance, current, working, reason, "set_section_params", changes, ctx, report);

    // The level rides on the instance's level map, undone on its own.
    if (level && ! result.hasProperty ("error"))
    {
        // Uses the id of the instance already resolved, so the level lands on the same track as
        // the parameters even if the caller named only a role.
        const auto levelArgs = object ({ { "instance", instance.id },
                                         { "start_bar", *start },
                                         { "end_bar", *end },
                                         { "db", *level },
                                         { "reason", reason } });
        // The nested result keeps its own error, if any, under "level"; the parameter moves
        // committed above stay in place.
        set (result, "level", setSectionLevel (levelArgs, changes, ctx, true));
    }
    return result;
}

// Writes one ramp of one parameter. Unlike setSectionParams it returns at the first problem, and
// the parameter is checked before the bars and values.
juce::var MovesTools::sweepParam (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    const auto id = text (args.getProperty ("param", {}));
    if (id.isEmpty())
        return errorResult ("param is required: the id of the parameter to sweep.");

    std::optional<Instance> target;
    std::vector<moves::MapSpan> current;
    if (const auto error = movesTarget (args, false, juce::StringArray (id), target, current))
        return errorResult (*error);
    const auto& instance = *target;

    const auto* spec = instance.findSpec (id);
    if (spec == nullptr || unmovable (id))
        return errorResult ("Unknown or unmappable parameter '" + id
                            + "'. Use an id from get_track_detail (not mode or targetLufs).");
    if (! EngineerTools::paramUsedIn (id, instance.role()))
        return errorResult (id + " does nothing in " + roleName (instance.role()) + " mode. Nothing was changed.");
    // Checked before from and to are read, so the caller is pointed to the tool that can set a
    // choice.
    if (spec->isChoice())
        return errorResult (id + " is a choice, which cannot sweep. Use set_section_params with one value for the bars.");

    const auto start = json::number (args.getProperty ("start_bar", {}));
    const auto end = json::number (args.getProperty ("end_bar", {}));
    juce::String barsError;
    if (! validBars (start, end, barsError))
        return errorResult (barsError);

    const auto from = spec->parse (args.getProperty ("from", {}));
    const auto to = spec->parse (args.getProperty ("to", {}));
    // The two values are not compared, so from may be the higher one and the sweep then falls.
    if (! from || ! to)
        return errorResult ("from and to must be numbers in " + spec->unit + " (" + general (spec->min) + " to "
                            + general (spec->max) + ").");

    const moves::MapSpan span { *start, *end, id, from->value, to->value };
    // A sweep commits even when the list already holds it.
    auto result = commitMoves (instance, current, moves::merge (current, { span }), cleanReason (args.getProperty ("reason", {})),
                               "sweep", changes, ctx, juce::Array<juce::var> { spanVar (span) });
    // Parsing may have pulled a value into the parameter's range. The flag tells the caller that
    // the span in "set" differs from what was asked; it is left out when nothing was clamped.
    if (! result.hasProperty ("error") && (from->clamped || to->clamped))
        set (result, "clamped", true);
    return result;
}
} // namespace vesk::brain
