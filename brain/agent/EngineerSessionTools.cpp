/*
 * Answers questions about the plug-in instances of a session: a listing, the details of one or
 * more tracks, and a report of tracks that mask each other. The replies are built from the live
 * instances and the metrics they last reported, so ghosts appear only as a count or in an error
 * text. An instance argument first passes through resolve, which yields either one instance or an
 * error worded for the caller. Metrics are condensed before they go out, with the spectrum and
 * graph replaced by summaries. The queries read the session, mixer, driver and song state without
 * changing an instance.
 */
#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GraphMode.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/mix/Spectrum.h"

#include <cmath>
#include <set>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
juce::String entryOf (const Instance& instance)
{
    return instance.label() + " (id " + instance.id + ")";
}

// An empty list becomes "none", so the sentences built around it still read properly.
juce::String entriesOf (const std::vector<Instance>& instances)
{
    juce::StringArray entries;
    for (const auto& i : instances)
        entries.add (entryOf (i));
    return entries.isEmpty() ? juce::String ("none") : entries.joinIntoString ("; ");
}

juce::String ghostMessage (const juce::String& asked, const Instance& ghost, const std::vector<Instance>& live)
{
    return "'" + asked + "' is a copy of " + ghost.label()
         + " that Logic loaded but has never played audio, so changing it would do nothing. Instances that are "
           "playing: "
         + entriesOf (live) + ".";
}

// The model-facing summary of an instance's metrics.
juce::var summariseMetrics (const Instance& instance)
{
    // The var takes a counted reference to the object at once, so out stays valid for as long as
    // result lives.
    auto* out = new juce::DynamicObject();
    juce::var result (out);

    if (auto* metrics = instance.metrics.getDynamicObject())
    {
        for (const auto& property : metrics->getProperties())
        {
            const auto key = property.name.toString();
            const auto& value = property.value;

            // The graph is left out here and added in condensed form as graphMode after the loop.
            if (key == "graph")
                continue;

            // A spectrum that cannot be parsed is dropped; its raw value is not passed on.
            if (key == "spectrum")
            {
                if (const auto levels = spectrum::parse (value))
                    out->setProperty ("bandsDb", spectrum::summariseToVar (*levels));
                continue;
            }

            // The estimate is rebuilt with just its key, scale and confidence, plus readable names
            // where they can be found. Other fields in it are not passed on.
            if (key == "keyEstimate" && value.isObject())
            {
                auto* estimate = new juce::DynamicObject();
                estimate->setProperty ("key", value.getProperty ("key", {}));
                estimate->setProperty ("scale", value.getProperty ("scale", {}));
                estimate->setProperty ("confidence", value.getProperty ("confidence", {}));
                for (const char* id : { "key", "scale" })
                {
                    // The key and scale parameters' own specs turn the numbers into text, stored
                    // as keyName and scaleName. An instance without those specs gets no names, and
                    // a bool is refused so that it is not shown as a choice.
                    const auto* spec = instance.findSpec (id);
                    const auto number = json::number (value.getProperty (id, {}));
                    if (spec != nullptr && number && ! value.getProperty (id, {}).isBool())
                        estimate->setProperty (juce::String (id) + "Name", spec->display (*number));
                }
                out->setProperty (property.name, juce::var (estimate));
                continue;
            }

            // Numbers are rounded to two decimals, so -14.237 goes out as -14.24. Other values
            // pass through as they are.
            if (const auto number = json::number (value))
                out->setProperty (property.name, roundTo (*number, 2));
            else
                out->setProperty (property.name, value);
        }
    }

    // Set even when the metrics are not an object; the summary then receives an empty value.
    out->setProperty ("graphMode", graphmode::summary (instance.metrics.getProperty ("graph", {})));
    return result;
}
} // namespace

// Decides by id whether a role uses a parameter, both for scoring in resolve and for filtering in
// detailOf. An id outside the named groups is taken as used by vocal and track, so a new parameter
// meant for one role must be added to a set or share a prefix.
bool EngineerTools::paramUsedIn (const juce::String& id, Role role)
{
    static const std::set<juce::String> masterOnly { "midFreq", "midGain", "midQ", "width", "targetLufs" };
    static const std::set<juce::String> vocalOnly { "key",     "scale",  "inputType", "retuneSpeed", "humanize",
                                                    "flexTune", "formant", "transpose", "detune",     "mix",
                                                    "deessFreq", "deessAmount" };
    if (id == "mode")
        return true;
    if (id.startsWith ("master") || id.startsWith ("glue") || id.startsWith ("limiter") || masterOnly.count (id) > 0)
        return role == Role::Master;
    if (id.startsWith ("space") || vocalOnly.count (id) > 0)
        return role == Role::Vocal;
    return role != Role::Master;
}

// Narrows step by step: exact id, then live instances on a track of that name, then the parameters
// about to be set. It stops with an error rather than choosing when more than one instance still
// fits.
EngineerTools::Resolution EngineerTools::resolve (const juce::var& instanceArg, const juce::var& roleArg,
                                                  const juce::StringArray& paramIds) const
{
    Resolution out;
    const auto asked = text (instanceArg);
    if (asked.isEmpty())
    {
        out.error = "Missing 'instance': give an instance id or a track name.";
        return out;
    }

    std::optional<Role> role;
    const auto roleText = text (roleArg);
    if (roleText.isNotEmpty())
    {
        role = parseRole (roleText);
        if (! role)
        {
            out.error = "Unknown role '" + roleText + "'. Use vocal, track or master.";
            return out;
        }
    }

    const auto live = session.liveInstances();

    // The role acts as a filter on the id too. On a mismatch, the search carries on by track name.
    if (const auto byId = session.find (asked); byId && (! role || byId->role() == *role))
    {
        for (const auto& i : live)
            if (i.id == byId->id)
            {
                out.instance = i;
                return out;
            }

        // A ghost: redirect to the one instance really playing on its track.
        if (byId->trackName.isNotEmpty())
        {
            std::vector<Instance> onTrack;
            for (const auto& i : live)
                if (i.trackName.equalsIgnoreCase (byId->trackName))
                    onTrack.push_back (i);
            // With one vocal and one track instance live on the ghost's track, a vocal ghost leads
            // to the vocal one. Two live vocals leave the choice open, and the ghost error is
            // returned.
            if (onTrack.size() > 1)
            {
                std::vector<Instance> sameRole;
                for (const auto& i : onTrack)
                    if (i.role() == byId->role())
                        sameRole.push_back (i);
                onTrack = sameRole;
            }
            if (onTrack.size() == 1)
            {
                out.instance = onTrack.front();
                return out;
            }
        }
        out.error = ghostMessage (asked, *byId, live);
        return out;
    }

    // Names are compared without regard to case, and a given role removes instances of other roles
    // before they are counted.
    std::vector<Instance> candidates;
    for (const auto& i : live)
        if (i.trackName.equalsIgnoreCase (asked) && (! role || i.role() == *role))
            candidates.push_back (i);

    if (candidates.empty())
    {
        const auto all = session.findByTrack (asked, role);
        if (! all.empty())
        {
            out.error = ghostMessage (asked, all.front(), live);
            return out;
        }
        juce::StringArray labels;
        for (const auto& i : live)
            labels.add (i.label());
        out.error = "No plug-in instance matches '" + asked + "'. Instances in the session: "
                  + (labels.isEmpty() ? juce::String ("none") : labels.joinIntoString ("; ")) + ".";
        return out;
    }

    if (candidates.size() == 1)
    {
        out.instance = candidates.front();
        return out;
    }

    if (! paramIds.isEmpty())
    {
        // Starting at -1 lets the first candidate take the lead even with a score of 0. For
        // "deessFreq" and "mix", a vocal instance that has both scores 2 and a track instance
        // scores 0, so the vocal one is chosen.
        int best = -1, bestScore = -1;
        bool tie = false;
        for (int c = 0; c < (int) candidates.size(); ++c)
        {
            int score = 0;
            for (const auto& id : paramIds)
                if (candidates[(size_t) c].findSpec (id) != nullptr && paramUsedIn (id, candidates[(size_t) c].role()))
                    ++score;
            if (score > bestScore)
            {
                best = c;
                bestScore = score;
                tie = false;
            }
            else if (score == bestScore)
            {
                tie = true;
            }
        }
        // The winner needs at least one usable parameter and no equal rival; otherwise the caller
        // is asked for a role or id.
        if (bestScore >= 1 && ! tie)
        {
            out.instance = candidates[(size_t) best];
            return out;
        }
    }

    out.error = "'" + asked + "' matches several plug-ins: " + entriesOf (candidates) + ". Pass 'role' or the instance id.";
    return out;
}

// Lists every live instance with its metrics and the parameters that differ from their defaults,
// followed by the state of the mixer, driver and song.
juce::var EngineerTools::getSession() const
{
    const auto now = juce::Time::currentTimeMillis();
    const auto live = session.liveInstances();

    juce::Array<juce::var> list;
    for (const auto& instance : live)
    {
        auto* nonDefault = new juce::DynamicObject();
        for (const auto& spec : instance.specs)
        {
            const double value = instance.valueOf (spec);
            // The small tolerance keeps floating-point noise from showing an untouched parameter
            // as changed.
            if (std::abs (value - spec.defaultValue) > 1e-6)
                nonDefault->setProperty (spec.id, spec.display (value));
        }

        auto entry = object ({ { "id", instance.id },
                               { "processing", instance.processing },
                               { "role", roleName (instance.role()) },
                               { "track", instance.trackName },
                               { "nonDefaultParams", juce::var (nonDefault) },
                               { "metrics", summariseMetrics (instance) } });
        // A time of 0 means no usable timestamp, and an age worked out from it would be the whole
        // clock value. The field is left out instead.
        if (instance.metricsAt != 0)
            set (entry, "metricsAgeMs", (double) (now - instance.metricsAt));
        list.add (entry);
    }

    auto result = object ({ { "instances", list },
                            { "logicMixerConnected", mixer.isConnected() },
                            { "logicDriverAvailable", logic.isAvailable() },
                            { "songCaptured", songWorkspace.hasCapture() },
                            { "songAnalysed", songWorkspace.song.has_value() } });
    if (! logic.isAvailable())
        set (result, "logicDriverNote", logic.unavailableReason());

    // The live list omits some instances, so the difference is reported: 5 known and 3 live give
    // 2. When nothing is hidden the field is absent.
    const int hidden = (int) session.instances().size() - (int) live.size();
    if (hidden > 0)
        set (result, "hiddenInactiveInstances", hidden);
    return result;
}

// Describes one instance with the parameters its role uses. The full form adds the band levels,
// which are left out when all tracks are listed together to keep that reply short.
juce::var EngineerTools::detailOf (const Instance& instance, bool full) const
{
    juce::Array<juce::var> params;
    for (const auto& spec : instance.specs)
    {
        if (! paramUsedIn (spec.id, instance.role()))
            continue;
        auto p = object ({ { "id", spec.id },
                           { "name", spec.name },
                           { "value", spec.display (instance.valueOf (spec)) },
                           { "default", spec.display (spec.defaultValue) } });
        // A choice parameter lists its options in place of a numeric range; the others carry min
        // and max rounded to three decimals.
        if (spec.isChoice())
        {
            juce::Array<juce::var> choices;
            for (const auto& c : spec.choices)
                choices.add (c);
            set (p, "choices", choices);
        }
        else
        {
            set (p, "min", roundTo (spec.min, 3));
            set (p, "max", roundTo (spec.max, 3));
        }
        if (spec.unit.isNotEmpty())
            set (p, "unit", spec.unit);
        params.add (p);
    }

    auto out = object ({ { "id", instance.id },
                         { "role", roleName (instance.role()) },
                         { "track", instance.trackName },
                         { "params", params } });

    if (full)
    {
        if (const auto levels = spectrum::parse (instance.metrics.getProperty ("spectrum", {})))
        {
            // Third-octave centre frequencies, matched to the levels by index. The table holds 31
            // entries, so a parsed spectrum must not have more bands than that, and its bands must
            // run in the same order.
            static const double centres[] = { 20,   25,   31.5, 40,   50,   63,    80,    100,   125,   160,  200,
                                              250,  315,  400,  500,  630,  800,   1000,  1250,  1600,  2000, 2500,
                                              3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000 };
            juce::Array<juce::var> db, hz;
            for (size_t i = 0; i < levels->size(); ++i)
            {
                db.add (roundTo ((*levels)[i], 1));
                hz.add (centres[i]);
            }
            set (out, "spectrumDb", db);
            set (out, "spectrumCentresHz", hz);
        }
    }
    set (out, "metrics", summariseMetrics (instance));
    return out;
}

// With an instance named, returns that one in full or the error from resolve. Without one, returns
// the shorter form for each live instance.
juce::var EngineerTools::getTrackDetail (const juce::var& args) const
{
    const auto asked = args.getProperty ("instance", {});
    if (text (asked).isNotEmpty())
    {
        // No parameter ids are passed, so two instances on the same track cannot be told apart by
        // score. The caller must then give a role or an id.
        const auto resolution = resolve (asked, args.getProperty ("role", {}), {});
        if (! resolution.instance)
            return errorResult (resolution.error);
        return detailOf (*resolution.instance, true);
    }

    juce::Array<juce::var> tracks;
    for (const auto& instance : session.liveInstances())
        tracks.add (detailOf (instance, false));
    return object ({ { "tracks", tracks } });
}

// Compares the spectra of the live tracks and lists the pairs that cover each other, with the
// frequency ranges concerned.
juce::var EngineerTools::getMaskingReport() const
{
    std::vector<spectrum::Track> tracks;
    for (const auto& instance : session.liveInstances())
    {
        // The master carries the sum of the other tracks, so comparing it with them would report
        // overlaps that say nothing about the mix.
        if (instance.role() == Role::Master)
            continue;
        if (const auto levels = spectrum::parse (instance.metrics.getProperty ("spectrum", {})))
            tracks.push_back ({ instance.id, instance.label(), *levels });
    }

    // The pairs field is present but empty, so the reply keeps its shape, and the note explains
    // why.
    if (tracks.size() < 2)
        return object ({ { "pairs", juce::Array<juce::var>() },
                         { "note", "Need spectra from at least two tracks to compare." } });

    const auto pairs = spectrum::findMasking (tracks, 6.0, 2);
    juce::Array<juce::var> out;
    // At most ten pairs go out, in the order findMasking returns them.
    for (size_t i = 0; i < pairs.size() && i < 10; ++i)
    {
        const auto& pair = pairs[i];
        juce::Array<juce::var> overlaps;
        for (const auto& o : pair.overlaps)
        {
            juce::Array<juce::var> bands;
            for (const auto& b : o.bands)
                bands.add (b);
            overlaps.add (object ({ { "fromHz", o.fromHz }, { "toHz", o.toHz }, { "bands", bands } }));
        }
        // The pair holds positions in tracks, not instance ids, so tracks must keep its order
        // between the search and this lookup.
        out.add (object ({ { "a", tracks[(size_t) pair.a].label },
                           { "b", tracks[(size_t) pair.b].label },
                           { "score", roundTo (pair.score, 2) },
                           { "overlaps", overlaps } }));
    }
    return object ({ { "pairs", out } });
}
} // namespace vesk::brain
