/*
 * Holds the description of a song and the plan of an arrangement, reads both from JSON and checks
 * them. ObjectReader gathers errors with the path of the faulty value instead of stopping at the
 * first, and each fromJson returns nothing when its caller's list has grown. A song's rate and
 * tempo are settled before its sections, takes and adlibs, because bar positions are turned into
 * samples through them. A plan is first read for its shape and types, then passed to validate for
 * ranges, names and instance ids.
 */
#include "brain/arrange/ArrangeModel.h"

#include "brain/base/Rounding.h"
#include "brain/base/ToolText.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::arrange
{
using tooltext::quoted;

std::vector<Span> mergeSpans (std::vector<Span> spans)
{
    // Empty and reversed spans go first, so the pass below can rely on each span having a positive
    // length.
    spans.erase (std::remove_if (spans.begin(), spans.end(), [] (const Span& s) { return s.endSample <= s.startSample; }), spans.end());
    std::sort (spans.begin(), spans.end(), [] (const Span& a, const Span& b) { return a.startSample < b.startSample; });
    std::vector<Span> merged;
    for (const auto& span : spans)
    {
        // Touching spans join: [0, 100) and [100, 200) become [0, 200), while a start at 101 would
        // open a new span. The maximum below matters for a span lying inside an earlier one: [100,
        // 200) after [0, 500) must not shorten it.
        if (merged.empty() || span.startSample > merged.back().endSample)
            merged.push_back (span);
        else
            merged.back().endSample = std::max (merged.back().endSample, span.endSample);
    }
    return merged;
}

// Bars count from 1 and may be fractional. With the origin at 1000 and 96000 samples to a bar, bar
// 2.5 lies at 1000 + 144000 = 145000. Each position is worked out from the origin, so rounding
// does not add up from bar to bar.
juce::int64 Song::barToSample (double bar) const
{
    return tempo.originSample + roundHalfAway ((bar - 1.0) * tempo.barSamples);
}

juce::int64 Song::msToSamples (double ms) const
{
    return roundHalfAway (ms * 0.001 * sampleRate);
}

// Searches by the section's own index field, which the JSON may set apart from its place in the
// list. The first match wins, null means none, and the pointer holds as long as the sections
// vector is not changed.
const Section* Song::findSection (int index) const
{
    for (const auto& section : sections)
        if (section.index == index)
            return &section;
    return nullptr;
}

std::vector<Span> Song::leadSpans() const
{
    // Measured lead activity is preferred because takes can include pauses; the take bounds stand
    // in when there is none. Both ways return merged spans, which sungShare relies on.
    if (! leadActivity.empty())
        return mergeSpans (leadActivity);
    std::vector<Span> spans;
    spans.reserve (vocalTakes.size());
    for (const auto& take : vocalTakes)
        spans.push_back ({ take.startSample, take.endSample });
    return mergeSpans (std::move (spans));
}

// Gives a share from 0 to 1. The spans are already merged, so overlapping takes are not counted
// twice. For a section [0, 1000) with spans [200, 500) and [900, 1200), the overlaps are 300 and
// 100, giving 0.4.
double Song::sungShare (const Section& section) const
{
    const auto length = section.endSample - section.startSample;
    if (length <= 0)
        return 0.0;
    juce::int64 sung = 0;
    // A span outside the section gives a negative overlap, which is raised to 0 so that it takes
    // nothing from the sum.
    for (const auto& span : leadSpans())
        sung += std::max<juce::int64> (0, std::min (span.endSample, section.endSample) - std::max (span.startSample, section.startSample));
    return (double) sung / (double) length;
}

//==============================================================================
ObjectReader::ObjectReader (const juce::var& v, juce::String path, juce::StringArray& errorList)
    : value (v), object (v.getDynamicObject()), where (std::move (path)), errors (errorList)
{
    // Arrays and strings are not objects, whatever juce::var thinks of them.
    if (object == nullptr || v.isArray())
    {
        // With the pointer cleared, the getters return nothing without adding errors, so a value
        // of the wrong kind is reported once and not again for each field asked of it.
        object = nullptr;
        errors.add (where + ": expected an object");
    }
}

juce::String ObjectReader::indexed (const juce::String& path, int i)
{
    return path + "[" + juce::String (i) + "]";
}

// Separates an absent key from one that is present with a null value. The typed getters call the
// first missing, and the second a value of the wrong type.
std::optional<juce::var> ObjectReader::find (const juce::Identifier& key) const
{
    if (object == nullptr || ! object->hasProperty (key))
        return std::nullopt;
    return object->getProperty (key);
}

std::optional<double> ObjectReader::number (const juce::Identifier& key, bool required)
{
    if (object == nullptr)
        return std::nullopt;
    const auto v = find (key);
    if (! v)
    {
        if (required)
            errors.add (where + "." + key.toString() + ": missing (expected a number)");
        return std::nullopt;
    }
    // Booleans and numeric strings are refused rather than converted. A wrong type is an error
    // even for an optional key, since "optional" covers absence alone.
    if ((v->isInt() || v->isInt64() || v->isDouble()) && std::isfinite ((double) *v))
        return (double) *v;
    errors.add (where + "." + key.toString() + ": expected a number");
    return std::nullopt;
}

// Takes whole numbers in either form, so 48000 and 48000.0 both pass while 0.5 is an error. Values
// stored as 64-bit integers are returned directly; the others go through number, which also
// reports missing keys and wrong types.
std::optional<juce::int64> ObjectReader::integer (const juce::Identifier& key, bool required)
{
    if (object == nullptr)
        return std::nullopt;
    const auto v = find (key);
    if (v && v->isInt64())
    {
        // Beyond a double's exact range a 64-bit integer is read exactly.
        const auto n = (juce::int64) *v;
        // The bound of 9.0e15 lies just under 2 to the power 53, up to which a double holds every
        // whole number. A 64-bit value beyond it falls through to the double path and is refused
        // there.
        if (n >= -9000000000000000LL && n <= 9000000000000000LL)
            return n;
    }
    const auto n = number (key, required);
    if (! n)
        return std::nullopt;
    if (std::trunc (*n) != *n || std::abs (*n) > 9.0e15)
    {
        errors.add (where + "." + key.toString() + ": expected a whole number of samples (got " + juce::String (*n) + ")");
        return std::nullopt;
    }
    return (juce::int64) *n;
}

std::optional<juce::String> ObjectReader::string (const juce::Identifier& key, bool required)
{
    if (object == nullptr)
        return std::nullopt;
    const auto v = find (key);
    if (! v)
    {
        if (required)
            errors.add (where + "." + key.toString() + ": missing (expected a string)");
        return std::nullopt;
    }
    if (v->isString())
        return v->toString();
    errors.add (where + "." + key.toString() + ": expected a string");
    return std::nullopt;
}

// The returned pointer refers to the array held by the JSON value, so that value must outlive its
// use. An empty array is returned as such, while null stands for absent or of the wrong type.
const juce::Array<juce::var>* ObjectReader::array (const juce::Identifier& key, bool required)
{
    if (object == nullptr)
        return nullptr;
    if (! object->hasProperty (key))
    {
        if (required)
            errors.add (where + "." + key.toString() + ": missing (expected an array)");
        return nullptr;
    }
    const auto* items = object->getProperty (key).getArray();
    if (items == nullptr)
        errors.add (where + "." + key.toString() + ": expected an array");
    return items;
}

//==============================================================================
namespace
{
int truncated (double v)
{
    return (int) truncateToInt (v);
}

// Fills the bounds shared by takes and adlibs. The bars are required, but explicit sample
// positions win over them, each end on its own. The fallback of bar 1 merely lets reading go on:
// the recorded error already makes the whole song fail.
template <typename T>
void readBounds (ObjectReader& r, const Song& song, T& item)
{
    item.startBar = r.number ("startBar", true).value_or (1.0);
    item.endBar = r.number ("endBar", true).value_or (1.0);
    const auto start = r.integer ("startSample", false);
    const auto end = r.integer ("endSample", false);
    item.startSample = start ? *start : song.barToSample (item.startBar);
    item.endSample = end ? *end : song.barToSample (item.endBar);
}
} // namespace

std::optional<Song> Song::fromJson (const juce::var& json, juce::StringArray& errors)
{
    const int before = errors.size();
    // The caller's list may already hold messages from elsewhere, so failure is judged by growth
    // and not by the list being non-empty.
    const auto grown = [&] { return errors.size() > before; };

    Song song;
    ObjectReader root (json, "song", errors);
    if (! root.isObject())
        return std::nullopt;

    if (const auto rate = root.number ("sampleRate", true))
        song.sampleRate = *rate;

    if (const auto tempoValue = root.find ("tempo"); ! tempoValue)
    {
        errors.add ("song.tempo: missing (expected an object with barSamples)");
    }
    else
    {
        ObjectReader t (*tempoValue, "song.tempo", errors);
        if (const auto v = t.number ("bpm", false))
            song.tempo.bpm = *v;
        if (const auto v = t.number ("timeSigNum", false))
            song.tempo.timeSigNum = truncated (*v);
        if (const auto v = t.number ("timeSigDen", false))
            song.tempo.timeSigDen = truncated (*v);
        // A given bar length wins over one derived from the tempo. The derivation takes bpm as
        // quarter notes: at 120 bpm and 48000 Hz a quarter is 24000 samples, so 4/4 gives 96000
        // and 6/8 gives 6 * 24000 * 4 / 8 = 72000.
        const auto barSamples = t.number ("barSamples", false);
        if (barSamples)
            song.tempo.barSamples = *barSamples;
        else if (song.tempo.bpm > 0.0)
            song.tempo.barSamples = song.tempo.timeSigNum * ((60.0 / song.tempo.bpm) * song.sampleRate) * 4.0 / song.tempo.timeSigDen;
        if (const auto v = t.integer ("originSample", false))
            song.tempo.originSample = *v;
    }

    // A derived bar length can be infinite or NaN (a denominator of 0).
    if (! (std::isfinite (song.tempo.barSamples) && song.tempo.barSamples > 0.0 && song.tempo.timeSigNum > 0 && song.sampleRate > 0.0))
        errors.add ("song: sampleRate, tempo.barSamples and tempo.timeSigNum must be positive");

    if (const auto v = root.number ("lengthBars", false))
        song.lengthBars = truncated (*v);

    // Reading stops here on a bad rate or tempo, since the bar positions below would be computed
    // from it and give misleading follow-up errors.
    if (grown())
        return std::nullopt;

    if (const auto* items = root.array ("sections", true))
    {
        for (int i = 0; i < items->size(); ++i)
        {
            ObjectReader r ((*items)[i], ObjectReader::indexed ("song.sections", i), errors);
            Section s;
            const auto index = r.number ("index", false);
            // Without an index of its own, a section takes its zero-based place in the list.
            s.index = index ? truncated (*index) : i;
            s.label = r.string ("label", false).value_or ("other");
            s.group = r.string ("group", false).value_or (juce::String());
            s.startBar = r.number ("startBar", true).value_or (1.0);
            s.endBar = r.number ("endBar", true).value_or (1.0);
            // A value that is not an object leaves both bars at 1 and has been reported already;
            // the isObject test avoids a second message about its order.
            if (r.isObject() && s.startBar >= s.endBar)
                errors.add (r.path() + ": endBar must be greater than startBar");
            // Section bounds come from the bars alone, unlike those of takes and adlibs, which may
            // carry sample positions.
            s.startSample = song.barToSample (s.startBar);
            s.endSample = song.barToSample (s.endBar);
            song.sections.push_back (std::move (s));
        }
    }

    if (const auto* items = root.array ("vocalTakes", false))
    {
        for (int i = 0; i < items->size(); ++i)
        {
            ObjectReader r ((*items)[i], ObjectReader::indexed ("song.vocalTakes", i), errors);
            VocalTake take;
            take.instanceId = r.string ("instanceId", true).value_or (juce::String());
            take.track = r.string ("track", false).value_or (juce::String());
            take.role = r.string ("role", false).value_or (juce::String());
            readBounds (r, song, take);
            if (const auto v = r.number ("sectionIndex", false))
                take.sectionIndex = truncated (*v);
            take.pickupBeats = r.number ("pickupBeats", false).value_or (0.0);
            take.tailBeats = r.number ("tailBeats", false).value_or (0.0);
            // The order is tested in samples and not in bars, because explicit sample positions
            // may have replaced those derived from the bars.
            if (r.isObject() && take.endSample <= take.startSample)
                errors.add (r.path() + ": take ends before it starts");
            song.vocalTakes.push_back (std::move (take));
        }
    }

    if (const auto* items = root.array ("adlibs", false))
    {
        for (int i = 0; i < items->size(); ++i)
        {
            ObjectReader r ((*items)[i], ObjectReader::indexed ("song.adlibs", i), errors);
            Adlib adlib;
            adlib.instanceId = r.string ("instanceId", true).value_or (juce::String());
            adlib.track = r.string ("track", false).value_or (juce::String());
            adlib.slot = r.string ("slot", false).value_or ("free");
            readBounds (r, song, adlib);
            if (const auto v = r.number ("sectionIndex", false))
                adlib.sectionIndex = truncated (*v);
            adlib.rmsDb = r.number ("rmsDb", false).value_or (0.0);
            if (r.isObject() && adlib.endSample <= adlib.startSample)
                errors.add (r.path() + ": adlib ends before it starts");
            song.adlibs.push_back (std::move (adlib));
        }
    }

    if (const auto* items = root.array ("leadActivity", false))
    {
        for (int i = 0; i < items->size(); ++i)
        {
            ObjectReader r ((*items)[i], ObjectReader::indexed ("song.leadActivity", i), errors);
            const auto start = r.integer ("startSample", true);
            const auto end = r.integer ("endSample", true);
            // A missing end has been reported by then. An empty or reversed span is accepted here,
            // and mergeSpans drops it when leadSpans is called.
            if (start && end)
                song.leadActivity.push_back ({ *start, *end });
        }
    }

    // This second check comes after all the lists, so one attempt reports the errors in sections,
    // takes, adlibs and lead activity together.
    if (grown())
        return std::nullopt;
    return song;
}

//==============================================================================
const OutputTrack* ArrangementPlan::findTrack (const juce::String& name) const
{
    // In a plan that passes validate at most one track can match, because names there must differ
    // even when letter case is ignored.
    for (const auto& t : tracks)
        if (t.name == name) // exact, letter case included
            return &t;
    return nullptr;
}

OutputTrack* ArrangementPlan::findTrack (const juce::String& name)
{
    // Reuses the const search. Casting the const away is allowed because this overload runs on a
    // plan that is not const.
    return const_cast<OutputTrack*> (std::as_const (*this).findTrack (name));
}

// Returns the track of that name, adding an empty one at the end when there is none. The reference
// may dangle after a later call that adds a track, as the vector can move its elements. A track
// left without clips fails validate.
OutputTrack& ArrangementPlan::track (const juce::String& name)
{
    if (auto* existing = findTrack (name))
        return *existing;
    tracks.push_back ({ name, {} });
    return tracks.back();
}

// Writes the same keys that fromJson reads, and does so without validating, so an unfinished plan
// can be written but may be refused when read back.
juce::var ArrangementPlan::toJson() const
{
    juce::Array<juce::var> trackList;
    for (const auto& t : tracks)
    {
        juce::Array<juce::var> clipList;
        for (const auto& c : t.clips)
        {
            // The object is reference counted, and the juce::var built around it below takes over
            // its lifetime, so there is no delete.
            auto* clip = new juce::DynamicObject();
            clip->setProperty ("sourceInstanceId", c.sourceInstanceId);
            clip->setProperty ("srcStartSample", c.srcStartSample);
            clip->setProperty ("srcEndSample", c.srcEndSample);
            clip->setProperty ("dstStartSample", c.dstStartSample);
            clip->setProperty ("gainDb", c.gainDb);
            clip->setProperty ("fadeInMs", c.fadeInMs);
            clip->setProperty ("fadeOutMs", c.fadeOutMs);
            clipList.add (juce::var (clip));
        }
        auto* track = new juce::DynamicObject();
        track->setProperty ("name", t.name);
        track->setProperty ("clips", clipList);
        trackList.add (juce::var (track));
    }
    auto* plan = new juce::DynamicObject();
    plan->setProperty ("version", formatVersion);
    plan->setProperty ("sampleRate", sampleRate);
    plan->setProperty ("tracks", trackList);
    return juce::var (plan);
}

// Returns a plan when both the reading and validate found nothing wrong. A null knownInstanceIds
// skips the check that each clip's source has a capture.
std::optional<ArrangementPlan> ArrangementPlan::fromJson (const juce::var& json, juce::StringArray& errors, const InstanceIdSet* knownInstanceIds)
{
    const int before = errors.size();
    ObjectReader root (json, "plan", errors);
    if (! root.isObject())
        return std::nullopt;

    ArrangementPlan plan;
    // An unsupported version is recorded but does not end the reading, so errors further down are
    // reported in the same attempt.
    if (const auto version = root.number ("version", true); version && truncateToInt (*version) != formatVersion)
        errors.add ("plan.version: unsupported version " + juce::String (*version) + " (this build reads version " + juce::String (formatVersion) + ")");
    plan.sampleRate = root.number ("sampleRate", true).value_or (0.0);

    if (const auto* items = root.array ("tracks", true))
    {
        for (int i = 0; i < items->size(); ++i)
        {
            ObjectReader r ((*items)[i], ObjectReader::indexed ("plan.tracks", i), errors);
            OutputTrack track;
            track.name = r.string ("name", true).value_or (juce::String());
            if (const auto* clips = r.array ("clips", true))
            {
                for (int j = 0; j < clips->size(); ++j)
                {
                    ObjectReader c ((*clips)[j], ObjectReader::indexed (r.path() + ".clips", j), errors);
                    Clip clip;
                    clip.sourceInstanceId = c.string ("sourceInstanceId", true).value_or (juce::String());
                    clip.srcStartSample = c.integer ("srcStartSample", true).value_or (0);
                    clip.srcEndSample = c.integer ("srcEndSample", true).value_or (0);
                    clip.dstStartSample = c.integer ("dstStartSample", true).value_or (0);
                    clip.gainDb = c.number ("gainDb", false).value_or (0.0);
                    clip.fadeInMs = c.number ("fadeInMs", false).value_or (0.0);
                    clip.fadeOutMs = c.number ("fadeOutMs", false).value_or (0.0);
                    track.clips.push_back (std::move (clip));
                }
            }
            plan.tracks.push_back (std::move (track));
        }
    }

    // Validation waits for a clean read. Otherwise the zeros put in for missing numbers would
    // raise further errors, such as a source range of 0 to 0, that hide the real cause.
    if (errors.size() == before)
        errors.addArray (plan.validate (knownInstanceIds));
    if (errors.size() > before)
        return std::nullopt;
    return plan;
}

// Collects every problem it finds instead of stopping at the first; an empty result means the plan
// passed. It also serves plans built in code, which have not gone through fromJson.
juce::StringArray ArrangementPlan::validate (const InstanceIdSet* knownInstanceIds) const
{
    juce::StringArray problems;

    // The range is tested in the positive and then negated, because comparisons with NaN are false
    // and a NaN is thus refused. The gain and fade checks below depend on the same form.
    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        problems.add ("sampleRate: must be between 8000 and 384000 (got " + juce::String (sampleRate) + ")");
    if (tracks.empty())
        problems.add ("tracks: the plan has no tracks");

    // Holds the names in lower case, so "Lead" and "lead" count as duplicates. Blank names are
    // reported as empty and do not enter the set.
    std::set<juce::String> seen;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& t = tracks[i];
        const auto path = "tracks[" + juce::String ((int) i) + "]";
        if (t.name.trim().isEmpty())
            problems.add (path + ".name: must not be empty");
        else if (! seen.insert (t.name.toLowerCase()).second)
            problems.add (path + ".name: duplicate track name " + quoted (t.name));
        if (t.clips.empty())
            problems.add (path + ".clips: track " + quoted (t.name) + " has no clips");

        for (size_t j = 0; j < t.clips.size(); ++j)
        {
            const auto& c = t.clips[j];
            const auto clipPath = path + ".clips[" + juce::String ((int) j) + "]";
            if (c.sourceInstanceId.isEmpty())
                problems.add (clipPath + ".sourceInstanceId: must not be empty");
            else if (knownInstanceIds != nullptr && knownInstanceIds->count (c.sourceInstanceId) == 0)
                problems.add (clipPath + ".sourceInstanceId: no capture for instance " + quoted (c.sourceInstanceId));
            if (c.srcStartSample < 0)
                problems.add (clipPath + ".srcStartSample: must be >= 0 (got " + juce::String (c.srcStartSample) + ")");
            // Source ranges are half-open, so equal ends mean an empty clip and are refused along
            // with reversed ones.
            if (c.srcStartSample >= c.srcEndSample)
                problems.add (clipPath + ".srcEndSample: must be greater than srcStartSample (got " + juce::String (c.srcEndSample) + " <= " + juce::String (c.srcStartSample) + ")");
            if (c.dstStartSample < 0)
                problems.add (clipPath + ".dstStartSample: must be >= 0 (got " + juce::String (c.dstStartSample) + "); a render starts at bar 1");
            if (! (c.gainDb >= -96.0 && c.gainDb <= 24.0))
                problems.add (clipPath + ".gainDb: must be between " + juce::String (-96.0) + " and " + juce::String (24.0) + " (got " + juce::String (c.gainDb) + ")");
            if (! (c.fadeInMs >= 0.0 && c.fadeInMs <= 10000.0))
                problems.add (clipPath + ".fadeInMs: must be between 0 and " + juce::String (10000.0));
            if (! (c.fadeOutMs >= 0.0 && c.fadeOutMs <= 10000.0))
                problems.add (clipPath + ".fadeOutMs: must be between 0 and " + juce::String (10000.0));
        }
    }
    return problems;
}
} // namespace vesk::brain::arrange
