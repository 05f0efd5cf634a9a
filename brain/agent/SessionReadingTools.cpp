/*
 * Answers the model's questions about the session without changing it. Each answer is built afresh
 * from the live instances: their specs and current values give the parameters, and their metrics
 * give the measurements. The session listing and the track detail both pass metrics through
 * summariseMetrics, so the two show them in the same condensed form. The masking report goes
 * straight to the spectra instead and compares them across tracks. The methods keep nothing
 * between calls, so they can run in whatever order the model asks.
 */
#include "brain/agent/SessionReadingTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GraphMode.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/mix/Spectrum.h"

#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The model-facing summary of an instance's metrics.
juce::var summariseMetrics (const Instance& instance)
{
    // The var takes shared ownership of the object, so out stays valid for writing as long as
    // result lives.
    auto* out = new juce::DynamicObject();
    juce::var result (out);

    // An instance whose metrics are not an object skips the loop and still gets a graphMode entry.
    if (auto* metrics = instance.metrics.getDynamicObject())
    {
        for (const auto& property : metrics->getProperties())
        {
            const auto key = property.name.toString();
            const auto& value = property.value;

            // The raw graph is left out because its condensed form is added as graphMode after the
            // loop.
            if (key == "graph")
                continue;

            if (key == "spectrum")
            {
                // Only the condensed bands go out. A spectrum that cannot be parsed is dropped,
                // not passed on raw.
                if (const auto levels = spectrum::parse (value))
                    out->setProperty ("bandsDb", spectrum::summariseToVar (*levels));
                continue;
            }

            // A keyEstimate that is not an object falls through to the plain handling at the end
            // of the loop.
            if (key == "keyEstimate" && value.isObject())
            {
                auto* estimate = new juce::DynamicObject();
                estimate->setProperty ("key", value.getProperty ("key", {}));
                estimate->setProperty ("scale", value.getProperty ("scale", {}));
                estimate->setProperty ("confidence", value.getProperty ("confidence", {}));
                for (const char* id : { "key", "scale" })
                {
                    // The readable name comes from the instance's own spec of the same id, so a
                    // key number is shown with the label that parameter uses. Without a spec, or
                    // with a bool or non-number, keyName or scaleName is left out and the raw
                    // value stands alone.
                    const auto* spec = instance.findSpec (id);
                    const auto number = json::number (value.getProperty (id, {}));
                    if (spec != nullptr && number && ! value.getProperty (id, {}).isBool())
                        estimate->setProperty (juce::String (id) + "Name", spec->display (*number));
                }
                out->setProperty (property.name, juce::var (estimate));
                continue;
            }

            // Numbers are shortened to two decimals, so -14.237 goes out as -14.24. Other values
            // pass through as they are.
            if (const auto number = json::number (value))
                out->setProperty (property.name, roundTo (*number, 2));
            else
                out->setProperty (property.name, value);
        }
    }

    // Set after the loop so that a metric that happens to be called graphMode cannot replace it.
    out->setProperty ("graphMode", graphmode::summary (instance.metrics.getProperty ("graph", {})));
    return result;
}
} // namespace

// Ties each tool name to its method. The table is built on the first call and reused, and the rows
// drop the change set and job context because reading needs neither.
const std::vector<ToolRow<SessionReadingTools>>& SessionReadingTools::tools()
{
    static const std::vector<ToolRow<SessionReadingTools>> rows {
        { "get_session", [] (SessionReadingTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getSession(); } },
        { "get_track_detail", [] (SessionReadingTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getTrackDetail (a); } },
        { "get_masking_report", [] (SessionReadingTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getMaskingReport(); } },
    };
    return rows;
}

juce::var SessionReadingTools::getSession() const
{
    // One clock reading serves the whole list, so the ages of different instances can be compared.
    const auto now = juce::Time::currentTimeMillis();
    const auto live = session.liveInstances();

    juce::Array<juce::var> list;
    for (const auto& instance : live)
    {
        auto* nonDefault = new juce::DynamicObject();
        for (const auto& spec : instance.specs)
        {
            // The small tolerance keeps rounding noise out of the list: a default of 0.5 read back
            // as 0.5000001 still counts as default. What differs is stored in display form, not as
            // the raw number.
            const double value = instance.valueOf (spec);
            if (std::abs (value - spec.defaultValue) > 1e-6)
                nonDefault->setProperty (spec.id, spec.display (value));
        }

        auto entry = object ({ { "id", instance.id },
                               { "processing", instance.processing },
                               { "role", roleName (instance.role()) },
                               { "track", instance.trackName },
                               { "nonDefaultParams", juce::var (nonDefault) },
                               { "metrics", summariseMetrics (instance) } });
        // A metricsAt of zero means there is no time to measure from. Subtracting it would report
        // the whole clock value as an age.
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

    // Both sizes are cast to int before subtracting, so a negative difference would stay negative
    // and not wrap to a huge count.
    const int hidden = (int) session.instances().size() - (int) live.size();
    if (hidden > 0)
        set (result, "hiddenInactiveInstances", hidden);
    return result;
}

// Describes one instance as its parameters, its condensed metrics and, when full is set, its
// spectrum band by band. getTrackDetail sets full only for a single named instance, which keeps
// the answer for the whole session shorter.
juce::var SessionReadingTools::detailOf (const Instance& instance, bool full) const
{
    juce::Array<juce::var> params;
    for (const auto& spec : instance.specs)
    {
        // Parameters this role does not use are hidden, by the same test that decides what a saved
        // style contains.
        if (! EngineerTools::paramUsedIn (spec.id, instance.role()))
            continue;
        auto p = object ({ { "id", spec.id },
                           { "name", spec.name },
                           { "value", spec.display (instance.valueOf (spec)) },
                           { "default", spec.display (spec.defaultValue) } });
        // A choice lists its labels in place of a range, since its minimum and maximum would only
        // be index numbers.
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
            // Band centres in Hz, matched to the levels by position: index 17 is 1000 Hz. The
            // table has 31 entries and the loop runs to the size of levels, so a parsed spectrum
            // must not have more bands than that.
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

juce::var SessionReadingTools::getTrackDetail (const juce::var& args) const
{
    // Naming an instance gives its full detail, or the resolver's error if it cannot be found.
    // Without a name, each live instance is described without its spectrum.
    const auto asked = args.getProperty ("instance", {});
    if (text (asked).isNotEmpty())
    {
        const auto resolution = desk.resolve (asked, args.getProperty ("role", {}), {});
        if (! resolution.instance)
            return errorResult (resolution.error);
        return detailOf (*resolution.instance, true);
    }

    juce::Array<juce::var> tracks;
    for (const auto& instance : session.liveInstances())
        tracks.add (detailOf (instance, false));
    return object ({ { "tracks", tracks } });
}

juce::var SessionReadingTools::getMaskingReport() const
{
    // The position in this vector is the track's identity for findMasking, whose pairs refer back
    // to it by index. It must not be reordered before the labels are read below.
    std::vector<spectrum::Track> tracks;
    for (const auto& instance : session.liveInstances())
    {
        // The master carries the mix of the other tracks, so it would seem to overlap with what
        // feeds it.
        if (instance.role() == Role::Master)
            continue;
        if (const auto levels = spectrum::parse (instance.metrics.getProperty ("spectrum", {})))
            tracks.push_back ({ instance.id, instance.label(), *levels });
    }

    // Too few spectra is not an error: pairs is still there, empty, with a note saying why.
    if (tracks.size() < 2)
        return object ({ { "pairs", juce::Array<juce::var>() },
                         { "note", "Need spectra from at least two tracks to compare." } });

    const auto pairs = spectrum::findMasking (tracks, 6.0, 2);
    juce::Array<juce::var> out;
    // At most ten pairs are reported, the first ten in the order findMasking returns them.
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
        out.add (object ({ { "a", tracks[(size_t) pair.a].label },
                           { "b", tracks[(size_t) pair.b].label },
                           { "score", roundTo (pair.score, 2) },
                           { "overlaps", overlaps } }));
    }
    return object ({ { "pairs", out } });
}
} // namespace vesk::brain
