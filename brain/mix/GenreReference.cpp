/*
 * Holds genre profiles, each a set of feature statistics (median and quartiles), and finds the one
 * that fits a name or a measured mix. Profiles come from measured mixes through aggregate or from
 * JSON through parseReference, which reads the layout that toVar writes. A ReferenceSet gathers
 * the parsed ones, from embedded data or a folder, and leaves out whatever parseReference refuses.
 * Lookups return pointers into the set's own list, so a result must not outlive the set.
 */
#include "brain/mix/GenreReference.h"

#include "brain/base/Rounding.h"
#include <VeskReferenceData.h>

#include <algorithm>
#include <cmath>

namespace vesk::brain::mix
{
namespace
{
// A missing JSON member arrives as a void var and is refused here, so it can't pass for a real 0.
// Text is refused even when it spells a number.
bool numberOf (const juce::var& v, double& out)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble() || v.isBool()))
        return false;
    out = (double) v;
    return std::isfinite (out);
}

juce::var statToVar (const FeatureStat& s)
{
    // The object is reference counted: the returned var takes hold of it and frees it with the
    // last copy.
    auto* o = new juce::DynamicObject();
    o->setProperty ("median", roundToDecimals (s.median, 2));
    o->setProperty ("q1", roundToDecimals (s.q1, 2));
    o->setProperty ("q3", roundToDecimals (s.q3, 2));
    return juce::var (o);
}
} // namespace

// "Hip-Hop" and "hip hop" both become "hiphop". A name without ASCII letters or digits becomes
// empty.
juce::String normaliseGenreName (const juce::String& name)
{
    juce::String out;
    const auto lower = name.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += juce::String::charToString (c);
    return out;
}

bool isShapeKey (const juce::String& key)
{
    return key.startsWith ("balance_") || key.startsWith ("width_") || key == "sibilance" || key == "mud";
}

const FeatureStat* Reference::find (const juce::String& key) const
{
    const auto it = features.find (key);
    return it == features.end() ? nullptr : &it->second;
}

bool Reference::answersTo (const juce::String& name) const
{
    const auto wanted = normaliseGenreName (name);
    // Without this, a name made only of punctuation would match any genre or alias that also
    // normalises to nothing.
    if (wanted.isEmpty())
        return false;
    if (normaliseGenreName (genre) == wanted)
        return true;
    return std::any_of (aliases.begin(), aliases.end(), [&] (const juce::String& a) { return normaliseGenreName (a) == wanted; });
}

juce::var Reference::toVar() const
{
    auto* o = new juce::DynamicObject();
    // Must stay equal to the version parseReference accepts, or written profiles could no longer
    // be read.
    o->setProperty ("version", 1);
    o->setProperty ("genre", genre);
    juce::Array<juce::var> aliasList;
    for (const auto& a : aliases)
        aliasList.add (a);
    o->setProperty ("aliases", aliasList);
    o->setProperty ("trackCount", trackCount);
    auto* f = new juce::DynamicObject();
    for (const auto& [key, stat] : features)
        f->setProperty (key, statToVar (stat));
    o->setProperty ("features", juce::var (f));
    return juce::var (o);
}

std::optional<Reference> parseReference (const juce::var& value)
{
    const auto* object = value.getDynamicObject();
    if (object == nullptr || (int) value["version"] != 1)
        return std::nullopt;
    Reference r;
    r.genre = value["genre"].toString();
    if (r.genre.isEmpty())
        return std::nullopt;
    r.trackCount = (int) value["trackCount"];
    if (const auto* aliases = value["aliases"].getArray())
        for (const auto& a : *aliases)
            r.aliases.add (a.toString());
    if (auto* features = value["features"].getDynamicObject())
        for (const auto& member : features->getProperties())
        {
            FeatureStat s;
            const auto& v = member.value;
            // A feature lacking one of its three numbers is dropped alone; the profile is refused
            // only when none remain.
            if (numberOf (v["median"], s.median) && numberOf (v["q1"], s.q1) && numberOf (v["q3"], s.q3))
                r.features[member.name.toString()] = s;
        }
    if (r.features.empty())
        return std::nullopt;
    return r;
}

Reference aggregate (const juce::String& genre, const juce::StringArray& aliases, const std::vector<MixDescriptor>& descriptors)
{
    Reference r;
    r.genre = genre;
    r.aliases = aliases;
    std::map<juce::String, std::vector<double>> values;
    for (const auto& d : descriptors)
    {
        if (! d.valid)
            continue;
        // Counts valid mixes, not values: a feature that was not finite in some mix has fewer
        // values than trackCount.
        ++r.trackCount;
        for (const auto& [key, v] : d.features())
            if (std::isfinite (v))
                values[key].push_back (v);
    }
    for (const auto& [key, list] : values)
        if (! list.empty())
            r.features[key] = { interpolatedPercentile (list, 0.5), interpolatedPercentile (list, 0.25), interpolatedPercentile (list, 0.75) };
    return r;
}

ReferenceSet ReferenceSet::embedded()
{
    std::vector<Reference> references;
    for (int i = 0; i < VeskReferenceData::namedResourceListSize; ++i)
    {
        int size = 0;
        const auto* data = VeskReferenceData::getNamedResource (VeskReferenceData::namedResourceList[i], size);
        if (data == nullptr)
            continue;
        if (auto r = parseReference (juce::JSON::parse (juce::String::fromUTF8 (data, size))))
            references.push_back (std::move (*r));
    }
    return ReferenceSet (std::move (references));
}

ReferenceSet ReferenceSet::fromDirectory (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json", juce::File::FollowSymlinks::yes);
    // List order matters: find returns the first match and closest keeps the earlier of two equal
    // distances, so sorting makes both repeatable.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    std::vector<Reference> references;
    for (const auto& file : files)
        if (auto r = parseReference (juce::JSON::parse (file.loadFileAsString())))
            references.push_back (std::move (*r));
    return ReferenceSet (std::move (references));
}

const Reference* ReferenceSet::find (const juce::String& name) const
{
    for (const auto& r : list)
        if (r.answersTo (name))
            return &r;
    return nullptr;
}

juce::StringArray ReferenceSet::genreNames() const
{
    juce::StringArray names;
    for (const auto& r : list)
        names.add (r.genre);
    return names;
}

// The distance is the root mean square of the deviations over the shape keys both sides have.
// Deviations of 3 and 4 give sqrt (25 / 2), about 3.54; dividing by the count keeps profiles with
// different numbers of keys comparable.
const Reference* ReferenceSet::closest (const MixDescriptor& descriptor, double* distance) const
{
    const auto f = descriptor.features();
    const Reference* best = nullptr;
    double bestDistance = 0.0;
    for (const auto& r : list)
    {
        double sum = 0.0;
        int count = 0;
        for (const auto& [key, x] : f)
            if (isShapeKey (key))
                if (const auto* s = r.find (key))
                {
                    // The floor of 1 stops a very narrow spread from dominating: 0.5 above the
                    // median with a spread of 0.2 counts as 0.5, not 2.5.
                    const double z = (x - s->median) / std::max (1.0, robustSpread (*s));
                    sum += z * z;
                    ++count;
                }
        // No shared key means no evidence, and the division below would be 0 / 0.
        if (count == 0)
            continue;
        const double d = std::sqrt (sum / count);
        if (best == nullptr || d < bestDistance)
        {
            best = &r;
            bestDistance = d;
        }
    }
    // With no candidate the distance is 0, the same as a perfect fit, so callers must test the
    // returned pointer first.
    if (distance != nullptr)
        *distance = best == nullptr ? 0.0 : bestDistance;
    return best;
}
} // namespace vesk::brain::mix
