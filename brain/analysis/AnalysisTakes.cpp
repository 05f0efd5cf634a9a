/*
 * Turns detected stretches of vocal sound into the song model's lead activity, takes and adlibs.
 * findVocals first merges the sound of every source except the adlibs into one ordered list,
 * because an adlib's slot depends on where that list is silent. It then walks the sources again,
 * matches each span to the section it overlaps longest and builds a take or an adlib from the
 * pair. The sections must be filled before this runs, and the results are sorted last because they
 * are gathered source by source.
 */
#include "brain/analysis/AnalysisTakes.h"

#include "brain/analysis/AnalysisVocals.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::analysis
{
namespace
{
// Points into the model's section list, so that list must not change while a place is in use; null
// means the span touches no section.
struct SectionPlace
{
    const SongModel::Section* section = nullptr;
    double start = 0.0;
    double end = 0.0;
};

// Bars count from 1 and a section's endBar is exclusive: bars 5 to 9 end where bar 9 starts. Only
// a strictly longer overlap replaces the best, so a tie keeps the section listed first.
SectionPlace sectionOf (const std::vector<SongModel::Section>& sections, const Activity& span, const BarGrid& grid)
{
    SectionPlace best;
    double most = 0.0;
    for (const auto& section : sections)
    {
        const double start = (section.startBar - 1) * grid.barSamples + grid.origin;
        const double end = (section.endBar - 1) * grid.barSamples + grid.origin;
        const double overlap = std::min (end, (double) span.end) - std::max (start, (double) span.start);
        if (overlap > most)
        {
            most = overlap;
            best = { &section, start, end };
        }
    }
    return best;
}

void fillRegion (SongModel::Region& region, const VocalSource& source, const Activity& span, const BarGrid& grid,
                 const SectionPlace& place)
{
    region.instanceId = source.info.get().instanceId;
    region.track = source.info.get().trackName;
    region.startBar = ((double) span.start - grid.origin) / grid.barSamples + 1.0;
    region.endBar = ((double) span.end - grid.origin) / grid.barSamples + 1.0;
    region.startSample = span.start;
    region.endSample = span.end;
    region.sectionIndex = place.section != nullptr ? place.section->index : -1;
}

// A section label from this list outranks the track name; with another label, or outside the
// sections, the name decides.
juce::String roleOf (const SectionPlace& place, const juce::String& trackName)
{
    if (place.section != nullptr)
        for (const char* label : { "hook", "verse", "prehook", "bridge", "intro", "outro" })
            if (place.section->label == label)
                return label;

    const auto name = trackName.toLowerCase().removeCharacters (" -_");
    // Tested before "hook", which "prehook" also contains.
    if (name.contains ("prehook") || name.contains ("prechorus"))
        return "prehook";
    if (name.contains ("hook") || name.contains ("chorus"))
        return "hook";
    for (const char* role : { "verse", "bridge", "intro", "outro" })
        if (name.contains (role))
            return role;
    return "lead";
}

juce::String slotOf (double startBar, const BarGrid& grid, const Activity& span, const std::vector<SongModel::Span>& lead)
{
    const double beatsPerBar = (double) grid.timeSigNum * 4.0 / (double) grid.timeSigDen;
    const double p = (startBar - 1.0 - std::floor (startBar - 1.0)) * beatsPerBar;
    if (std::min (p, beatsPerBar - p) <= 0.2)
        return "downbeat";
    if (p >= beatsPerBar - 1.25)
        return "bar-end";
    if (lead.empty())
        return "free";
    double covered = 0.0;
    for (const auto& l : lead)
        covered += (double) std::max<juce::int64> (0, std::min (span.end, l.endSample) - std::max (span.start, l.startSample));
    return covered / (double) (span.end - span.start) < 0.2 ? "gap" : "free";
}
} // namespace

void findVocals (const std::vector<VocalSource>& sources, const BarGrid& grid, SongModel& model)
{
    const double sr = grid.sampleRate;

    std::vector<Activity> spans;
    for (const auto& source : sources)
        if (source.contentClass != ContentClass::adlibVocal)
            for (const auto& span : detectActivity (source.audio.get(), sr, 0.1 * sr, 0.05 * sr, 35.0))
                spans.push_back (span);
    std::sort (spans.begin(), spans.end(), [] (const Activity& a, const Activity& b) { return a.start < b.start; });
    std::vector<SongModel::Span> lead;
    for (const auto& span : spans)
    {
        // Touching spans join too. The maximum matters when a span lies wholly inside the one
        // before, as with a double under a longer lead; the merged spans no longer overlap, so
        // slotOf can add them up without counting time twice.
        if (! lead.empty() && span.start <= lead.back().endSample)
            lead.back().endSample = std::max (lead.back().endSample, span.end);
        else
            lead.push_back ({ span.start, span.end });
    }
    model.leadActivity.insert (model.leadActivity.end(), lead.begin(), lead.end());

    for (const auto& source : sources)
    {
        if (source.contentClass == ContentClass::adlibVocal)
        {
            for (const auto& span : detectActivity (source.audio.get(), sr, 0.25 * grid.samplesPerBeat, 0.08 * sr, 35.0))
            {
                const auto place = sectionOf (model.sections, span, grid);
                // Two bars or less is an adlib with a slot; anything longer is kept as a take with
                // the role "adlib".
                if ((double) (span.end - span.start) <= 2.0 * grid.barSamples)
                {
                    SongModel::Adlib adlib;
                    fillRegion (adlib, source, span, grid, place);
                    adlib.slot = slotOf (adlib.startBar, grid, span, lead);
                    adlib.rmsDb = span.rmsDb;
                    model.adlibs.push_back (adlib);
                }
                else
                {
                    SongModel::VocalTake take;
                    fillRegion (take, source, span, grid, place);
                    take.role = "adlib";
                    model.vocalTakes.push_back (take);
                }
            }
            continue;
        }
        if (source.contentClass != ContentClass::leadVocal && source.contentClass != ContentClass::doubleOrHarmony)
            continue;

        for (const auto& span : detectActivity (source.audio.get(), sr, grid.samplesPerBeat, 0.15 * sr, 35.0))
        {
            const auto place = sectionOf (model.sections, span, grid);
            SongModel::VocalTake take;
            fillRegion (take, source, span, grid, place);
            take.role = roleOf (place, source.info.get().trackName);
            if (place.section != nullptr)
            {
                // A span starting 12000 samples before its section, at 24000 samples per beat, has
                // a pickup of 0.5 beats; starting inside the section gives 0.
                take.pickupBeats = std::max (0.0, (place.start - (double) span.start) / grid.samplesPerBeat);
                take.tailBeats = std::max (0.0, ((double) span.end - place.end) / grid.samplesPerBeat);
            }
            model.vocalTakes.push_back (take);
        }
    }

    const auto byStart = [] (const SongModel::Region& a, const SongModel::Region& b) { return a.startSample < b.startSample; };
    std::sort (model.vocalTakes.begin(), model.vocalTakes.end(), byStart);
    std::sort (model.adlibs.begin(), model.adlibs.end(), byStart);
}
} // namespace vesk::brain::analysis
