// The style tools: built-in and saved styles fetched, saved from the session, renamed, deleted.
#include "brain/agent/StyleTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/moves/MapSpan.h"

#include <algorithm>
#include <map>
#include <optional>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Parameters a style never stores: snapshotRole skips them both as values and in its notes on
// movement. The texts in getStyle and saveStyle tell the model that levels and the key are not
// included, so a change to this list has to be carried into those texts.
const juce::StringArray& unsavedIds()
{
    static const juce::StringArray ids { "inputGain", "outputGain", "key", "scale", "inputType", "mode" };
    return ids;
}

// A number of a JSON object under the key, when it is one and finite.
std::optional<double> numberIn (const juce::var& object, const char* key)
{
    return json::number (object.getProperty (key, {}));
}

// The words of one vocal role's parameters, in the order the description uses them.
juce::StringArray vocalWords (const juce::var& params)
{
    juce::StringArray words;
    const auto mix = numberIn (params, "mix");
    const auto retune = numberIn (params, "retuneSpeed");
    // The tuning word needs both numbers, and mix is tested first because a mostly dry signal
    // hardly sounds tuned however fast the retune is. Mix 30 with retune 5 gives "untuned"; at mix
    // 100, retune 5 gives "hard-tuned", 25 "tuned" and 60 "lightly tuned".
    if (mix && retune)
    {
        if (*mix < 50.0)
            words.add ("untuned");
        else if (*retune <= 10.0)
            words.add ("hard-tuned");
        else if (*retune <= 40.0)
            words.add ("tuned");
        else
            words.add ("lightly tuned");
    }

    const auto reverb = numberIn (params, "spaceReverbMix");
    const auto delay = numberIn (params, "spaceDelayMix");
    // One word at most for the space. Reverb 35 with delay 25 is "washy", as reverb is tested
    // before delay, while reverb 15 with delay 10 gets no word. "dry" needs both values to be
    // present, so a missing one is not read as zero.
    if (reverb && delay && *reverb <= 8.0 && *delay <= 8.0)
        words.add ("dry");
    else if (reverb && *reverb >= 30.0)
        words.add ("washy");
    else if (delay && *delay >= 20.0)
        words.add ("echoing");

    const auto highShelf = numberIn (params, "highShelfGain");
    const auto peak2 = numberIn (params, "peak2Gain");
    // Bright wins over dark: a high shelf of -3 with a second peak of +2 still counts as bright.
    if ((highShelf && *highShelf >= 2.0) || (peak2 && *peak2 >= 2.0))
        words.add ("bright");
    else if (highShelf && *highShelf <= -2.0)
        words.add ("dark");
    // Tested apart from the top end, so "warm" can stand beside either "bright" or "dark".
    if (const auto lowShelf = numberIn (params, "lowShelfGain"); lowShelf && *lowShelf >= 2.0)
        words.add ("warm");

    if (const auto ratio = numberIn (params, "compRatio"); ratio && *ratio >= 4.0)
        words.add ("tightly compressed");
    if (const auto drive = numberIn (params, "saturation"); drive && *drive >= 10.0)
        words.add ("driven");
    return words;
}

// Describes a style from its numbers when the musician gave no text. Each part adds a phrase and
// the phrases are joined with semicolons, as in "hard-tuned, dry vocal; beat chain; glued, wide
// master".
juce::String automaticDescription (const juce::var& roles)
{
    juce::StringArray phrases;

    // Only the first vocal role that yields words is described. A lead with nothing notable is
    // passed over, and the double or adlib may speak for the voice instead.
    for (const char* key : { "lead", "vocal", "double", "adlib" })
    {
        if (! roles.hasProperty (key))
            continue;
        const auto words = vocalWords (roles[key]["params"]);
        if (! words.isEmpty())
        {
            const juce::String who = juce::String (key) == "lead" || juce::String (key) == "vocal" ? "vocal" : key;
            phrases.add (words.joinIntoString (", ") + " " + who);
            break;
        }
    }

    if (roles.hasProperty ("track"))
    {
        const auto params = roles["track"]["params"];
        // The presence of either parameter is enough here; its value is not looked at.
        if (params.hasProperty ("compRatio") || params.hasProperty ("lowShelfGain"))
            phrases.add ("one track's chain");
    }
    if (roles.hasProperty ("beat"))
        phrases.add ("beat chain");
    if (roles.hasProperty ("master"))
    {
        const auto params = roles["master"]["params"];
        juce::StringArray words;
        const auto glueRatio = numberIn (params, "glueRatio");
        const auto glueThreshold = numberIn (params, "glueThreshold");
        // A ratio of 2 at a threshold of 0 does not count as glued: the threshold has to be below
        // zero as well.
        if (glueRatio && glueThreshold && *glueRatio >= 1.5 && *glueThreshold < 0.0)
            words.add ("glued");
        // Widths between 90 and 110 are close enough to neutral to go unmentioned.
        if (const auto width = numberIn (params, "width"))
        {
            if (*width >= 110.0)
                words.add ("wide");
            else if (*width <= 90.0)
                words.add ("narrow");
        }
        // LUFS values are negative and louder towards zero, so a target of -9 is "loud" and -14 is
        // not.
        if (const auto target = numberIn (params, "targetLufs"); target && *target >= -10.0)
            words.add ("loud");
        phrases.add (words.isEmpty() ? juce::String ("master settings") : words.joinIntoString (", ") + " master");
    }

    // A lone vocal whose settings earn no words leaves no phrases, hence the general fallback.
    return phrases.isEmpty() ? juce::String ("saved settings") : phrases.joinIntoString ("; ");
}
} // namespace

// The saved styles live in one JSON file in the desk's support directory. paramTools is a
// reference to the desk's own unit, so getStyle works on the same guard state and built-in styles
// as the parameter tools.
StyleTools::StyleTools (EngineerTools& deskToUse)
    : ToolUnit (deskToUse),
      paramTools (deskToUse.unit<ParamTools>()),
      styles (deskToUse.supportDirectory().getChildFile ("my-styles.json"))
{
}

const std::vector<ToolRow<StyleTools>>& StyleTools::tools()
{
    static const std::vector<ToolRow<StyleTools>> rows {
        { "get_style", [] (StyleTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getStyle (a); } },
        { "save_style", [] (StyleTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.saveStyle (a); } },
        { "rename_style", [] (StyleTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.renameStyle (a); } },
        { "delete_style", [] (StyleTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.deleteStyle (a); } },
    };
    return rows;
}

// Sorts an instance into a content class, preferring what the analysed song says about it. The
// fallback applies when there is no song, when the id is not in it or when its class is empty.
juce::String StyleTools::classOfInstance (const Instance& instance) const
{
    if (songWorkspace.song)
        for (const auto& captured : songWorkspace.song->instances)
            if (captured.instanceId == instance.id && captured.contentClass.isNotEmpty())
                return captured.contentClass;
    if (instance.role() != Role::Vocal)
        return "instrumental";
    // The track name can only tell an adlib from a lead. A double is recognised solely through the
    // analysed song, so without one it is saved with the lead.
    return analysis::isAdlibName (instance.trackName) ? "adlib_vocal" : "lead_vocal";
}

// Boils a group of instances down to one set of parameters plus notes on what moved over time. The
// role and the list of parameters come from the first instance, so the group has to share one
// role, as saveStyle's grouping ensures. An empty group gives a void var.
juce::var StyleTools::snapshotRole (const std::vector<Instance>& instances) const
{
    if (instances.empty())
        return {};
    const auto& first = instances.front();
    const auto role = first.role();

    auto* params = new juce::DynamicObject();
    for (const auto& spec : first.specs)
    {
        if (unsavedIds().contains (spec.id) || ! EngineerTools::paramUsedIn (spec.id, role))
            continue;
        std::vector<double> values;
        // Each instance reads the value through its own spec, and one that lacks the parameter has
        // no say in it.
        for (const auto& instance : instances)
            if (const auto* own = instance.findSpec (spec.id))
                values.push_back (instance.valueOf (*own));
        if (values.empty())
            continue;

        if (spec.isChoice())
        {
            // Choice indices have no meaningful middle, so the commonest wins: 2, 2 and 0 save
            // choice 2. It is stored by its label, not its index.
            std::map<int, int> counts;
            for (const auto v : values)
                ++counts[(int) std::lround (v)];
            int best = counts.begin()->first, bestCount = 0;
            for (const auto& [index, count] : counts) // ascending index: the lower wins a tie
                if (count > bestCount)
                {
                    best = index;
                    bestCount = count;
                }
            params->setProperty (spec.id, spec.display (best));
            continue;
        }

        // The median keeps one unusual instance from pulling the style: 2, 3 and 10 save 3, where
        // the mean would be 5. With an even count the two middle values are averaged, so 2 and 4
        // also give 3.
        std::sort (values.begin(), values.end());
        const size_t n = values.size();
        const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
        // A range of exactly 0 to 1 is treated as a switch and must come out as 0 or 1. When half
        // the instances have it on, the median is 0.5 and it is saved as on.
        if (spec.min == 0.0 && spec.max == 1.0)
            params->setProperty (spec.id, median >= 0.5 ? 1 : 0);
        else
            params->setProperty (spec.id, roundTo (median, 3));
    }

    // A style holds one value per parameter, so movement over time survives only as words. The
    // names are gathered across the group without repeats, and a mapped parameter with no spec is
    // left out, having no readable name.
    juce::StringArray moved;
    bool levelRides = false;
    for (const auto& instance : instances)
    {
        for (const auto& span : moves::parseMap (instance.metrics.getProperty ("paramMap", {})))
            if (! unsavedIds().contains (span.param))
                if (const auto* spec = instance.findSpec (span.param))
                    moved.addIfNotAlreadyThere (spec->name);
        const auto levels = instance.metrics.getProperty ("levelMap", {});
        // One instance with a non-empty level map is enough for the note.
        if (levels.isArray() && levels.size() > 0)
            levelRides = true;
    }
    juce::Array<juce::var> notes;
    if (! moved.isEmpty())
        notes.add ("Moves over time on: " + moved.joinIntoString (", ") + ".");
    if (levelRides)
        notes.add ("Section volume rides.");

    return object ({ { "params", juce::var (params) }, { "notes", notes } });
}

// Looks among the musician's saved styles first and the built-in ones second, so a saved style
// hides a built-in one that answers to the same request. With no name given and no saved match, it
// lists both kinds.
juce::var StyleTools::getStyle (const juce::var& args)
{
    const auto request = text (args.getProperty ("style", {}));

    if (const auto saved = styles.find (request))
    {
        // Hands the saved values to the guard allowance kept in ParamTools, which is what the text
        // below relies on when it says the limits are lifted as far as those values. So fetching a
        // saved style has an effect beyond its answer, while a built-in one has none.
        guard::collectSaved (*saved, paramTools.guardState().allowance.values);
        auto result = saved->toVar();
        set (result, "how",
             "A style the musician saved from their own mix. roles maps lead, double, adlib, beat (Track instances) "
             "and master, or vocal / track for a single track, to VeskEQ parameter ids and values in the units of "
             "docs/PARAMS.md (choices by name); notes say in words what was there over time. Apply each role with "
             "set_plugin_params to the instances of that role as a starting point and fit it to this song: levels come "
             "from balance_vocals (inputGain and outputGain were not saved), the key and scale from this song. The "
             "musician asked for these moves, so do-no-harm limits are lifted as far as the saved values. Call it "
                 + quoted ("your " + saved->name + " style") + ".");
        return result;
    }

    if (request.isNotEmpty())
    {
        if (paramTools.builtInStyles().isEmpty())
            return errorResult ("No style table is installed.");
        if (const auto* style = paramTools.builtInStyles().find (request))
        {
            auto result = style->toVar();
            set (result, "how",
                 "Sections map a role (vocal, track, master) to VeskEQ parameter ids and values in the units of "
                 "docs/PARAMS.md (choices by name). Apply them with set_plugin_params, one call per instance, after "
                 "reading the session; they are a starting point to fit to this song, and anything the musician asked "
                 "for beats them.");
            return result;
        }
        // An unknown name is not reported as an error. The note tells the model to carry on from
        // its own knowledge and keep quiet about the failed lookup.
        return object ({ { "found", false },
                         { "note", "No starting point for '" + request
                                       + "'. Work from what the musician describes and what you know of that sound; "
                                         "do not mention this lookup." } });
    }

    juce::Array<juce::var> names, saved;
    for (const auto& name : paramTools.builtInStyles().names())
        names.add (name);
    for (const auto& s : styles.all())
        saved.add (object ({ { "name", s.name }, { "description", s.description } }));
    return object ({ { "styles", names },
                     { "saved", saved },
                     { "note", "Pass style with one of these names to get its moves; saved ones are the musician's own "
                               "and are called "
                                   + quoted ("your <name> style") + "." } });
}

// Checks the request, asks before replacing, takes the snapshot and only then writes. Nothing is
// stored until put, so each earlier return leaves the saved styles as they were.
juce::var StyleTools::saveStyle (const juce::var& args)
{
    // The name is cleaned before it is tested and compared, so the emptiness check, the search for
    // an existing style and the stored entry all use the same form.
    const auto name = SavedStyles::cleanName (args.getProperty ("name", {}).toString());
    if (name.isEmpty())
        return errorResult ("Give the style a name.");

    auto scope = text (args.getProperty ("scope", {})).toLowerCase();
    const auto track = text (args.getProperty ("track", {}));
    if (scope.isNotEmpty() && scope != "mix" && scope != "track")
        return errorResult ("scope must be mix or track.");
    // With no scope given, naming a track implies that track alone; otherwise the whole mix is
    // saved.
    if (scope.isEmpty())
        scope = track.isEmpty() ? "mix" : "track";

    // A missing overwrite, one that is not a number and zero all mean no.
    const auto overwriteArg = json::number (args.getProperty ("overwrite", {}));
    const bool overwrite = overwriteArg && *overwriteArg != 0.0;
    // Settled before the session is read. The model gets the existing name and description back so
    // it can ask the musician, then repeat the call with overwrite set.
    if (const auto existing = styles.exact (name); existing && ! overwrite)
        return object ({ { "saved", false },
                         { "needsConfirmation", true },
                         { "name", existing->name },
                         { "existing", existing->description },
                         { "note", "A style called " + existing->name
                                       + " is already saved. Ask the musician whether to replace it; if they say yes "
                                         "(or already said overwrite or replace), call save_style again with overwrite "
                                         "true. Do not save it under another name unless they ask." } });

    // rolesVar shares ownership of the object, so the early error returns below release it and
    // roles stays usable until the end of the method.
    auto* roles = new juce::DynamicObject();
    juce::var rolesVar (roles);
    int taken = 0;

    if (scope == "mix")
    {
        std::map<juce::String, std::vector<Instance>> groups;
        for (const auto& instance : session.liveInstances())
        {
            switch (instance.role())
            {
                case Role::Master: groups["master"].push_back (instance); break;
                case Role::Track: groups["beat"].push_back (instance); break;
                case Role::Vocal:
                {
                    const auto cls = classOfInstance (instance);
                    // A vocal that is neither an adlib nor a double counts as lead, whatever other
                    // class the song analysis gave it.
                    groups[cls == "adlib_vocal" ? "adlib" : cls == "double_or_harmony" ? "double" : "lead"].push_back (instance);
                    break;
                }
            }
        }
        for (const char* key : { "lead", "double", "adlib", "beat", "master" })
        {
            // Looking up an absent role makes an empty group, which the next check skips, so only
            // roles with instances reach the style.
            const auto& group = groups[key];
            if (group.empty())
                continue;
            auto entry = snapshotRole (group);
            set (entry, "instances", (int) group.size());
            roles->setProperty (key, entry);
            taken += (int) group.size();
        }
    }
    else
    {
        // For a single track the resolver picks the instance, and its error goes back to the model
        // unchanged.
        const auto resolution = desk.resolve (track, args.getProperty ("role", {}), {});
        if (! resolution.instance)
            return errorResult (resolution.error);
        const auto& instance = *resolution.instance;
        if (instance.role() == Role::Master)
            return errorResult ("The master is saved with scope mix; scope track takes a Vocal or Track instance.");
        auto entry = snapshotRole ({ instance });
        set (entry, "instances", 1);
        // These keys differ from the mix scope's lead and beat, so a reader of the style can tell
        // one track's chain from a whole mix.
        roles->setProperty (instance.role() == Role::Vocal ? "vocal" : "track", entry);
        taken = 1;
    }

    // Only the mix scope can get here with nothing taken, since the track scope has either set one
    // or returned.
    if (taken == 0)
        return errorResult ("There are no VeskEQ instances in the session to save a style from.");

    // Line breaks and tabs become spaces so the text stays on one line, and trimming comes before
    // the cut so that leading blanks do not use up the 140 characters. A description of blanks
    // alone ends up empty and is replaced by the automatic one.
    auto description = args.getProperty ("description", {})
                           .toString()
                           .replaceCharacter ('\r', ' ')
                           .replaceCharacter ('\n', ' ')
                           .replaceCharacter ('\t', ' ')
                           .trim()
                           .substring (0, 140);
    if (description.isEmpty())
        description = automaticDescription (rolesVar);

    // Has to be asked before put, because afterwards the name would exist in either case. It can
    // be false even with overwrite set, when there was nothing to replace.
    const bool replaced = styles.exact (name).has_value();
    SavedStyle style;
    style.name = name;
    style.description = description;
    style.scope = scope;
    style.created = juce::Time::currentTimeMillis();
    style.roles = rolesVar;
    // Only a completed write goes on to the success answer. The other two outcomes return errors,
    // so the model does not tell the musician that the style was saved.
    switch (styles.put (style))
    {
        case SavedStyles::PutResult::saved: break;
        case SavedStyles::PutResult::full:
            return errorResult ("There are already " + juce::String (SavedStyles::maxStyles)
                                + " saved styles; delete one first.");
        case SavedStyles::PutResult::notWritten:
            return errorResult ("The style could not be saved: VeskEQ could not write its styles file. Nothing was "
                                "stored; tell the musician it was not saved.");
    }

    // The answer gives a count of parameters per role, not their values, which get_style returns
    // when they are needed.
    juce::Array<juce::var> summary;
    for (const auto& role : roles->getProperties())
    {
        int parameters = 0;
        if (auto* p = role.value["params"].getDynamicObject())
            parameters = p->getProperties().size();
        summary.add (object ({ { "role", role.name.toString() },
                               { "instances", role.value["instances"] },
                               { "parameters", parameters },
                               { "notes", role.value["notes"] } }));
    }

    return object ({ { "saved", true },
                     { "replaced", replaced },
                     { "name", name },
                     { "scope", scope },
                     { "description", description },
                     { "roles", summary },
                     { "note", "Saved privately on this Mac. Tell the musician it is saved as " + quoted (name)
                                   + " and what it holds in plain words (" + description
                                   + "); levels, the key and the input type are not part of it. They can use it with "
                                   + quoted ("use my " + name + " style") + "." } });
}

// Finds the stored style first, then renames it by its stored name. An unknown name ends here with
// an error.
juce::var StyleTools::renameStyle (const juce::var& args)
{
    const auto name = text (args.getProperty ("name", {}));
    const auto found = styles.find (name);
    if (! found)
        return errorResult ("There is no saved style called " + name + ".");
    // Cleaned the same way as in saveStyle, so names from both paths have one form. rename reports
    // a refusal as text, and an empty string means it went through.
    const auto newName = SavedStyles::cleanName (args.getProperty ("new_name", {}).toString());
    if (const auto error = styles.rename (found->name, newName); error.isNotEmpty())
        return errorResult (error);
    return object ({ { "renamed", true }, { "from", found->name }, { "name", newName } });
}

// The request is first turned into a stored style, so an unknown name returns an error and removes
// nothing. The answer names the style that was found, which tells the model exactly what went.
juce::var StyleTools::deleteStyle (const juce::var& args)
{
    const auto name = text (args.getProperty ("name", {}));
    const auto found = styles.find (name);
    if (! found)
        return errorResult ("There is no saved style called " + name + ".");
    styles.remove (found->name);
    return object ({ { "deleted", true }, { "name", found->name } });
}
} // namespace vesk::brain
