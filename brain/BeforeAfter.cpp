/*
 * Works out what a request changed in the sound by comparing two snapshots of the instances'
 * metrics. take makes a snapshot before and another after, subjects picks the instances worth
 * reporting, moved pairs their readings by id and keeps the differences that are large enough, and
 * toVar turns those into JSON. Nothing is stored between calls, so the caller holds both
 * snapshots.
 */
#include "brain/BeforeAfter.h"

#include "brain/base/Json.h"
#include "brain/mix/Spectrum.h"

#include <cmath>

namespace vesk::brain
{
namespace
{
double roundTenth (double v)
{
    return std::round (v * 10.0) / 10.0;
}

// Rounding happens only here, after moved has compared the exact values. A move from -14.04 to
// -13.46 counts as 0.58 but is shown as -14.0 to -13.5.
Measure measure (const juce::String& scope, const juce::String& label, const juce::String& unit, double from, double to)
{
    return { scope, label, unit, roundTenth (from), roundTenth (to) };
}
} // namespace

// The order must match the one in which take fills bands, because moved uses one index for both.
const std::array<const char*, 6>& BeforeAfter::bandLabels()
{
    static const std::array<const char*, 6> labels { "Sub", "Low", "Low-mid", "Mid", "Presence", "Air" };
    return labels;
}

BeforeAfter::Snapshot BeforeAfter::take (const std::vector<Instance>& instances, std::int64_t nowMs)
{
    Snapshot snapshot;
    for (const auto& instance : instances)
    {
        // A reading exactly 3000 ms old still counts. nowMs must come from the same clock as
        // metricsAt.
        if (instance.metricsAt == 0 || nowMs - instance.metricsAt > 3000)
            continue;
        const auto lufs = json::number (instance.metrics["lufsS"]);
        if (! lufs || *lufs < -70.0)
            continue;
        Reading r;
        r.id = instance.id;
        r.trackName = instance.trackName;
        r.role = instance.role();
        r.lufsS = *lufs;
        // Without a readable spectrum the reading is kept with hasBands false, and moved then
        // compares only its loudness.
        if (const auto levels = spectrum::parse (instance.metrics["spectrum"]))
        {
            const auto s = spectrum::summarise (*levels);
            r.bands = { s.sub, s.low, s.lowMid, s.mid, s.presence, s.air };
            r.hasBands = true;
        }
        snapshot.readings.push_back (r);
    }

    // Levels in dB can't be added directly, so each Track reading is turned into power first. Two
    // at -20 give 0.01 + 0.01 = 0.02, or about -17, and a loudest vocal at -14 is then 3 dB above
    // the beat. With no Track reading the sum stays 0, and the check below keeps log10 from seeing
    // it.
    double beatPower = 0.0;
    std::optional<double> loudestVocal;
    for (const auto& r : snapshot.readings)
    {
        if (r.role == Role::Track)
            beatPower += std::pow (10.0, r.lufsS / 10.0);
        else if (r.role == Role::Vocal)
            loudestVocal = loudestVocal ? std::max (*loudestVocal, r.lufsS) : r.lufsS;
    }
    if (loudestVocal && beatPower > 0.0)
    {
        snapshot.vocalVsBeat = *loudestVocal - 10.0 * std::log10 (beatPower);
        snapshot.vocalVsBeatValid = true;
    }
    return snapshot;
}

std::set<juce::String> BeforeAfter::subjects (const std::vector<Instance>& instances, const std::vector<Change>& changes)
{
    std::set<juce::String> ids;
    for (const auto& instance : instances)
    {
        const auto role = instance.role();
        if (role == Role::Master)
        {
            ids.insert (instance.id);
            continue;
        }
        if (role != Role::Vocal)
            continue;
        for (const auto& c : changes)
        {
            // The instance's track name goes before the Logic track name. An empty name never
            // matches, or a change without a track would concern every unnamed instance.
            const auto& track = c.instanceTrack.isNotEmpty() ? c.instanceTrack : c.logicTrack;
            if (c.instanceId == instance.id || (track.isNotEmpty() && track.equalsIgnoreCase (instance.trackName)))
            {
                ids.insert (instance.id);
                break;
            }
        }
    }
    return ids;
}

std::vector<Measure> BeforeAfter::moved (const Snapshot& before, const Snapshot& after, const std::set<juce::String>& subjects)
{
    // Masters come first, then vocals, each in snapshot order. The pointers refer into
    // before.readings, which stays unchanged during the call.
    std::vector<const Reading*> order;
    for (auto role : { Role::Master, Role::Vocal })
        for (const auto& r : before.readings)
            if (r.role == role && subjects.count (r.id) > 0)
                order.push_back (&r);

    std::vector<Measure> measures;
    for (const auto* b : order)
    {
        const Reading* a = nullptr;
        for (const auto& r : after.readings)
        {
            if (r.id == b->id)
            {
                a = &r;
                break;
            }
        }
        // An instance with no reading in the later snapshot, for instance because its metrics were
        // too old, is left out.
        if (a == nullptr)
            continue;
        if (std::abs (a->lufsS - b->lufsS) >= 0.5)
            measures.push_back (measure (b->trackName, "Loudness", "LUFS", b->lufsS, a->lufsS));
        // A band at or below -90 dB on either side is skipped, so a nearly silent band can't
        // report a huge jump.
        if (b->hasBands && a->hasBands)
            for (size_t i = 0; i < 6; ++i)
                if (b->bands[i] > -90.0 && a->bands[i] > -90.0 && std::abs (a->bands[i] - b->bands[i]) >= 1.0)
                    measures.push_back (measure (b->trackName, bandLabels()[i], "dB", b->bands[i], a->bands[i]));
    }
    // This does not depend on subjects, so the mix can be reported even when no instance is.
    if (before.vocalVsBeatValid && after.vocalVsBeatValid && std::abs (after.vocalVsBeat - before.vocalVsBeat) >= 0.5)
        measures.push_back (measure ("Mix", "Vocal vs beat", "dB", before.vocalVsBeat, after.vocalVsBeat));
    return measures;
}

juce::var BeforeAfter::toVar (const std::vector<Measure>& measures)
{
    juce::Array<juce::var> items;
    for (const auto& m : measures)
        items.add (json::object ({ { "scope", m.scope }, { "label", m.label }, { "unit", m.unit }, { "from", m.from }, { "to", m.to } }));
    return json::array (items);
}
} // namespace vesk::brain
