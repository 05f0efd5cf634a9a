/*
 * Turns takes and adlibs of a Song into clips with source range, timeline position, gain and
 * fades. Copying, trimming and adlib placement check the request first and gather the problems as
 * error lines, then compute edges, optionally move them to zero crossings through the AudioSource,
 * and return the clips in an OpResult; moveClip instead edits a plan in place. Adlib placement
 * runs in stages: snippets are prepared in song order, the lead spans are merged into a mask, and
 * one of three pattern functions generates slots and hands fitting clips to a shared Placer.
 * Source ranges and timeline positions use the same sample scale, so a clip left where it was
 * recorded has equal source and destination starts.
 */
#include "brain/arrange/ArrangeOps.h"

#include "brain/base/Rounding.h"
#include "brain/base/ToolText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace vesk::brain::arrange
{
using tooltext::quoted;

namespace
{
juce::String twoDecimals (double v)
{
    return juce::String (v, 2);
}

struct Edges
{
    juce::int64 start = 0, end = 0;
};

// Both edges snapped on their own; the pair is kept only when it stays non-empty.
Edges snapEdges (const Song& song, AudioSource* source, const juce::String& instanceId, Edges edges, double zeroCrossingMs)
{
    // The negated comparison also catches NaN, so an unusable search width leaves the edges as
    // they are, just like a null source.
    if (source == nullptr || ! (zeroCrossingMs > 0.0))
        return edges;
    const auto window = song.msToSamples (zeroCrossingMs);
    const Edges snapped { snapToZeroCrossing (*source, instanceId, edges.start, window), snapToZeroCrossing (*source, instanceId, edges.end, window) };
    return snapped.end > snapped.start ? snapped : edges;
}

// Callers cap both fades with this, so fade-in and fade-out together cannot exceed the clip. For
// example, 4800 samples at 48000 Hz last 100 ms, which allows at most 50 ms for each fade.
double halfLengthMs (const Song& song, juce::int64 length)
{
    return (double) length * 1000.0 / song.sampleRate * 0.5;
}

// Keeps a tail-derived fade between 15 and 150 ms: a take without a tail still gets a short fade,
// and a long tail does not produce an overlong one.
double limitedFadeOutCap (double ms)
{
    return std::clamp (ms, 15.0, 150.0);
}
} // namespace

// Looks up to window samples to either side for the nearest sign change and returns the quieter of
// the two samples around it. The input position comes back unchanged when the window is unusable,
// the read fails or no crossing is found.
juce::int64 snapToZeroCrossing (AudioSource& source, const juce::String& instanceId, juce::int64 sample, juce::int64 window)
{
    const auto s = sample, w = window;
    // The range must not begin before sample 0, and the last test keeps 2 * w + 2 within an int
    // before the cast below.
    if (w <= 0 || s - w < 0 || w > (INT_MAX - 2) / 2)
        return s;
    // There are 2w + 1 positions to test, and each is compared with its right neighbour, hence one
    // extra sample. With w = 3 that is 8 samples, from s - 3 to s + 4.
    const auto count = (int) (2 * w + 2);
    std::vector<float> x ((size_t) count, 0.0f);
    if (! source.readMono (instanceId, s - w, count, x.data()))
        return s;

    auto best = s;
    // Starting one past the window rejects s + w + 1, which is read only as a neighbour. The
    // strict comparison below also lets the earlier of two equally distant crossings win.
    auto bestDistance = w + 1;
    for (juce::int64 i = 0; i <= 2 * w; ++i)
    {
        // Computed in double, and a product of zero counts as a crossing. In digital silence the
        // search therefore settles on s itself, at distance 0.
        const double a = x[(size_t) i], b = x[(size_t) i + 1];
        if (a * b > 0.0)
            continue;
        const auto candidate = std::abs (a) <= std::abs (b) ? s - w + i : s - w + i + 1;
        const auto distance = std::abs (candidate - s);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

// Resolves indices to sections in timeline order and drops repeats, so naming a section twice does
// not fill it twice. Unknown indices add an error while the rest are still resolved, letting the
// caller report them together. The pointers come from song.findSection, so the song has to outlive
// them.
std::vector<const Section*> orderedSections (const Song& song, const std::vector<int>& indices, juce::StringArray& errors)
{
    std::vector<const Section*> ordered;
    for (const auto n : indices)
    {
        const auto* section = song.findSection (n);
        if (section == nullptr)
            errors.add ("targetSections: no section with index " + juce::String (n));
        else if (std::find (ordered.begin(), ordered.end(), section) == ordered.end())
            ordered.push_back (section);
    }
    std::stable_sort (ordered.begin(), ordered.end(), [] (const Section* a, const Section* b) { return a->startSample < b->startSample; });
    return ordered;
}

// Makes one clip per target, keeping the take's offset from its own section start. Request errors
// return before any clip is made, whereas a target where nothing fits adds an error and the loop
// goes on, so a result can hold both clips and errors.
OpResult copyTakeToSections (const Song& song, const VocalTake& take, const std::vector<int>& targetSections, const CopyOptions& options, AudioSource* source)
{
    OpResult result;
    const auto* section = song.findSection (take.sectionIndex);
    if (section == nullptr)
        result.errors.add ("take: sectionIndex " + juce::String (take.sectionIndex) + " is not a section of the song");
    if (take.endSample <= take.startSample)
        result.errors.add ("take: ends before it starts");
    if (targetSections.empty())
        result.errors.add ("targetSections: at least one section is required");
    const auto targets = orderedSections (song, targetSections, result.errors);
    if (! result.errors.isEmpty())
        return result;

    const double beat = song.tempo.barSamples / song.tempo.timeSigNum;
    const double sr = song.sampleRate;

    // Samples by which the take starts ahead of its section, 0 when it starts inside. This
    // measured value only feeds the warning; placement below uses the sample positions, not
    // pickupBeats.
    const auto lead = std::max<juce::int64> (0, section->startSample - take.startSample);
    if (std::abs ((double) lead - take.pickupBeats * beat) > 0.25 * beat)
        result.warnings.add ("take: pickupBeats (" + twoDecimals (take.pickupBeats) + ") disagrees with its start (" + twoDecimals ((double) lead / beat) + " beats before the section)");

    const auto tail = std::max<juce::int64> (0, take.endSample - section->endSample);
    // The measured overhang past the section end wins; tailBeats is used only when there is none.
    // The fade cap is three quarters of that length: a 4800-sample tail at 48000 Hz is 100 ms and
    // gives 75 ms.
    const double tailLength = tail > 0 ? (double) tail : beat * take.tailBeats;
    const double fadeOutCap = limitedFadeOutCap (tailLength * 1000.0 / sr * 0.75);

    for (const auto* target : targets)
    {
        const auto index = juce::String (target->index);
        if (target->group != section->group)
            result.warnings.add ("section " + index + " is in group " + quoted (target->group) + " but the take comes from group " + quoted (section->group));

        Edges edges { take.startSample, take.endSample };
        // The target's length laid over the source section, plus the tail, in source samples. With
        // the section at 96000, a target 192000 long and a tail of 4800, the take may run to
        // 292800.
        const auto limit = section->startSample + (target->endSample - target->startSample) + tail;
        if (edges.end > limit)
        {
            result.warnings.add ("section " + index + " is shorter than the take's section; the take is cut at the section end plus its tail");
            edges.end = limit;
        }
        edges = snapEdges (song, source, take.instanceId, edges, options.zeroCrossingMs);

        // Uses the snapped start, so moving the edge to a zero crossing shifts the clip by the
        // same amount and the audio keeps its timing.
        auto dst = target->startSample + (edges.start - section->startSample);
        if (dst < 0)
        {
            result.warnings.add ("section " + index + ": the pickup would start before bar 1; trimmed");
            // dst is negative here, so this moves the source start later by exactly the amount
            // that falls before sample 0. The rest of the take stays aligned with the target.
            edges.start -= dst;
            dst = 0;
        }
        if (edges.end - edges.start <= 0)
        {
            result.errors.add ("section " + index + ": nothing of the take fits");
            continue;
        }
        const auto half = halfLengthMs (song, edges.end - edges.start);
        result.clips.push_back ({ take.instanceId, edges.start, edges.end, dst, options.gainDb, std::min (half, options.fadeInMs), std::min (half, fadeOutCap) });
    }
    result.slotCount = (int) targets.size();
    return result;
}

// Cuts the take to a bar range and leaves it at its recorded position. Both the range and the take
// are half-open, so a range that merely touches the take counts as outside and is an error, while
// a partial overlap is clamped.
OpResult trimTake (const Song& song, const VocalTake& take, double startBar, double endBar, const CopyOptions& options, AudioSource* source)
{
    OpResult result;
    if (! (endBar > startBar))
    {
        result.errors.add ("endBar: must be greater than startBar (got " + juce::String (endBar) + " <= " + juce::String (startBar) + ")");
        return result;
    }
    const auto a = song.barToSample (startBar), b = song.barToSample (endBar);
    if (b <= take.startSample || a >= take.endSample)
    {
        result.errors.add ("bars " + juce::String (startBar) + " to " + juce::String (endBar) + " are outside the take (bars " + twoDecimals (take.startBar) + " to "
                           + twoDecimals (take.endBar) + ")");
        return result;
    }
    // Bars reach here rounded to a thousandth, so a take kept over its own bars
    // may land up to half a thousandth of a bar (and a sample) outside it.
    const double slack = 0.0005 * song.tempo.barSamples + 0.5;
    // With bars of 96000 samples the slack is 48.5 samples, so rounding alone does not raise the
    // warning.
    if ((double) (take.startSample - a) > slack || (double) (b - take.endSample) > slack)
        result.warnings.add ("the range extends beyond the take; clamped to the take");

    const Edges clamped { std::max (a, take.startSample), std::min (b, take.endSample) };
    const auto edges = snapEdges (song, source, take.instanceId, clamped, options.zeroCrossingMs);

    const double beat = song.tempo.barSamples / song.tempo.timeSigNum;
    // The tail-based cap applies only if the trim keeps the take's very end. A cut inside the take
    // has no tail to fade over and is capped at 25 ms. The test uses the clamped edge because
    // snapping may already have moved the other one.
    const double cap = clamped.end == take.endSample ? limitedFadeOutCap (beat * take.tailBeats * 0.75 * 1000.0 / song.sampleRate) : 25.0;
    const auto half = halfLengthMs (song, edges.end - edges.start);
    result.clips.push_back ({ take.instanceId, edges.start, edges.end, edges.start, options.gainDb, std::min (half, options.fadeInMs), std::min (half, cap) });
    return result;
}

// Reports the problems together and changes the plan only when there are none. An empty list also
// implies that track was found, which makes the dereference below valid. The clips are not
// re-sorted after the move.
juce::StringArray moveClip (ArrangementPlan& plan, const juce::String& trackName, int clipIndex, juce::int64 dstStartSample)
{
    juce::StringArray problems;
    auto* track = plan.findTrack (trackName);
    if (track == nullptr)
        problems.add ("track: no track named " + quoted (trackName));
    else if (clipIndex < 0 || clipIndex >= (int) track->clips.size())
        problems.add ("clipIndex: " + juce::String (clipIndex) + " is out of range (the track has " + juce::String ((int) track->clips.size()) + " clips)");
    if (dstStartSample < 0)
        problems.add ("dstStartSample: must be >= 0 (got " + juce::String (dstStartSample) + ")");
    if (problems.isEmpty())
        track->clips[(size_t) clipIndex].dstStartSample = dstStartSample;
    return problems;
}

// Matches exactly against patternName, so the two stay inverse. A new pattern has to be added to
// this list as well as to the switch below.
std::optional<AdlibPattern> parsePattern (const juce::String& text)
{
    for (const auto p : { AdlibPattern::SameSlots, AdlibPattern::BarEnds, AdlibPattern::FillGaps })
        if (text == patternName (p))
            return p;
    return std::nullopt;
}

juce::String patternName (AdlibPattern pattern)
{
    switch (pattern)
    {
        case AdlibPattern::SameSlots: return "same-slots";
        case AdlibPattern::BarEnds:   return "bar-ends";
        case AdlibPattern::FillGaps:  return "fill-gaps";
    }
    return {};
}

//==============================================================================
namespace
{
struct Snippet
{
    const Adlib* adlib = nullptr;
    juce::int64 srcStart = 0, srcEnd = 0;
    // Signed distance from the nearest bar line to the recorded end, at most one beat either way.
    // Bar-end placement reproduces it at other bar lines.
    juce::int64 barOffset = 0;

    juce::int64 length() const noexcept { return srcEnd - srcStart; }
};

// The spans must be sorted and merged, since the gap search walks them in a single pass.
struct LeadMask
{
    std::vector<Span> spans;
    juce::int64 guardSamples = 0;
    bool ignoreLead = false;
};

// The share of candidates kept: item k is used when the running count of
// density × items steps past a whole number there.
bool densityKeeps (double density, int k)
{
    if (density >= 1.0)
        return true;
    // At density 0.5 the running count passes a whole number at k = 1, 3, 5, so every second item
    // is kept, starting with the second. The small term keeps a product that lands just under a
    // whole number from being lost to rounding. Density 0 keeps nothing.
    return std::floor (density * (k + 1) + 1e-9) > std::floor (density * k + 1e-9);
}

// Skips empty adlibs, notes how each one ends relative to the bar grid and snaps its edges. The
// snippets point into adlibs, which must stay alive and unchanged while they are used.
std::vector<Snippet> prepareSnippets (const Song& song, const std::vector<Adlib>& adlibs, double zeroCrossingMs, AudioSource* source)
{
    const auto beatSamples = roundHalfAway (song.tempo.barSamples / song.tempo.timeSigNum);
    std::vector<Snippet> snippets;
    for (const auto& adlib : adlibs)
    {
        if (adlib.endSample <= adlib.startSample)
            continue;
        // Bar lines lie at whole multiples of the bar length from bar 1.
        const auto r = roundHalfAway ((double) (adlib.endSample - song.tempo.originSample) / song.tempo.barSamples);
        // r counts whole bars from bar 1, and bar numbers start at 1, hence the + 1. With the
        // origin at 0 and bars of 96000, an end at 193000 gives r = 2, so bar 3 at 192000 and an
        // offset of 1000.
        const auto barLine = song.barToSample ((double) r + 1.0);
        Snippet snippet;
        snippet.adlib = &adlib;
        snippet.barOffset = std::clamp (adlib.endSample - barLine, -beatSamples, beatSamples);
        const auto edges = snapEdges (song, source, adlib.instanceId, { adlib.startSample, adlib.endSample }, zeroCrossingMs);
        snippet.srcStart = edges.start;
        snippet.srcEnd = edges.end;
        snippets.push_back (snippet);
    }
    // The pattern functions number snippets and take turns in this order, so it decides which ones
    // the density keeps.
    std::stable_sort (snippets.begin(), snippets.end(), [] (const Snippet& a, const Snippet& b) { return a.adlib->startSample < b.adlib->startSample; });
    return snippets;
}

// Builds clips and collects the accepted ones. It holds references to the song, options and mask,
// which must outlive it.
class Placer
{
public:
    Placer (const Song& s, const PlacementOptions& o, const LeadMask& m) : song (s), options (o), mask (m) {}

    Clip clipAt (const Snippet& snippet, juce::int64 dst) const
    {
        const auto half = halfLengthMs (song, snippet.length());
        return { snippet.adlib->instanceId, snippet.srcStart, snippet.srcEnd, dst, options.gainDb, std::min (half, options.fadeInMs), std::min (half, options.fadeOutMs) };
    }

    // Compares against what has been placed so far, so the order in which clips are tried affects
    // the outcome. Ranges are half-open: a clip may start exactly where another clip or an
    // occupied span ends.
    bool collides (const Clip& clip) const
    {
        const auto dst = clip.dstStartSample, dstEnd = dst + clip.length();
        for (const auto& other : placed)
            if (dst < other.dstStartSample + other.length() && dstEnd > other.dstStartSample)
                return true;
        for (const auto& span : options.occupied)
            if (dst < span.endSample && dstEnd > span.startSample)
                return true;
        if (! mask.ignoreLead)
            for (const auto& span : mask.spans)
                if (span.startSample > dst - mask.guardSamples && span.startSample < dstEnd + mask.guardSamples)
                    return true;
        return false;
    }

    void place (Clip clip) { placed.push_back (std::move (clip)); }

    std::vector<Clip> placed;

private:
    const Song& song;
    const PlacementOptions& options;
    const LeadMask& mask;
};

// Snippets take turns over the slots: never the same one twice running, and a
// lone snippet only every second kept slot.
class Turns
{
public:
    explicit Turns (int count) : n (count) {}

    // Tries the candidates for one kept slot; fits(index) tests and places.
    template <typename Fits>
    bool fill (Fits&& fits)
    {
        // The rest is armed only by a successful placement. If the lone snippet did not fit, it is
        // tried again at the next kept slot.
        if (n == 1 && skipNext)
        {
            skipNext = false;
            return false;
        }
        for (int r = 0; r < std::max (1, n); ++r)
        {
            // cursor may equal n after the last snippet was used, and the modulo wraps it. n has
            // to be at least 1, which placeAdlibPattern ensures by returning early when there are
            // no snippets.
            const int index = (cursor + r) % n;
            // With two snippets this forces strict alternation: if the other one does not fit, the
            // slot stays empty.
            if (n >= 2 && index == last)
                continue;
            if (fits (index))
            {
                cursor = index + 1;
                last = index;
                skipNext = n == 1;
                return true;
            }
        }
        return false;
    }

private:
    int n = 0, cursor = 0, last = -1;
    bool skipNext = false;
};

// Copies adlibs to the same offset in sections that repeat the one they were recorded in. The
// density choice is made once per snippet, before the loop over targets, so repeats of a section
// keep the same selection.
void placeSameSlots (const Song& song, const std::vector<Snippet>& snippets, const std::vector<const Section*>& targets, const PlacementOptions& options, Placer& placer,
                     OpResult& result)
{
    // Snippets are numbered separately within each source section, so the density thins every
    // section on its own rather than the song as a whole.
    std::map<int, int> numberInSection, countInSection;
    std::vector<bool> kept;
    for (const auto& snippet : snippets)
    {
        const auto k = numberInSection[snippet.adlib->sectionIndex]++;
        kept.push_back (densityKeeps (options.density, k));
        ++countInSection[snippet.adlib->sectionIndex];
    }

    // Sections without a group match only themselves; otherwise all ungrouped sections would count
    // as repeats of one another.
    const auto repeats = [] (const Section& source, const Section& target) {
        return &source == &target || (source.group.isNotEmpty() && source.group == target.group);
    };

    for (const auto* target : targets)
    {
        // Counts the slots before thinning, so slotCount also includes snippets the density or a
        // collision drops.
        for (const auto& [index, count] : countInSection)
            if (const auto* source = song.findSection (index); source != nullptr && repeats (*source, *target))
                result.slotCount += count;

        for (size_t i = 0; i < snippets.size(); ++i)
        {
            if (! kept[i])
                continue;
            const auto& snippet = snippets[i];
            const auto* source = song.findSection (snippet.adlib->sectionIndex);
            if (source == nullptr)
            {
                result.warnings.add ("adlib at sample " + juce::String (snippet.adlib->startSample) + ": unknown sectionIndex");
                continue;
            }
            if (! repeats (*source, *target))
                continue;
            const auto clip = placer.clipAt (snippet, snippet.srcStart + (target->startSample - source->startSample));
            if (source == target)
                placer.place (clip); // where it was recorded
            else if (clip.dstStartSample < 0 || placer.collides (clip))
                result.warnings.add ("section " + juce::String (target->index) + ": dropped an adlib at sample " + juce::String (clip.dstStartSample)
                                     + " (it collides with the lead or another adlib)");
            else
                placer.place (clip);
        }
    }
}

// Ends snippets at the bar lines of the targets, with the snippets taking turns. A clip may not
// start before its section or before sample 0, but it may run past the section end by its bar
// offset.
void placeBarEnds (const Song& song, const std::vector<Snippet>& snippets, const std::vector<const Section*>& targets, const PlacementOptions& options, Placer& placer,
                   OpResult& result)
{
    struct Slot
    {
        juce::int64 sample;
        const Section* section;
    };
    std::vector<Slot> slots;
    for (const auto* target : targets)
    {
        // The first slot is the line that closes the first bar, and the last one is the section
        // end. A section from bar 5 to bar 9 gives the lines of bars 6, 7, 8 and 9. A section
        // shorter than a bar still gets one slot.
        const auto bars = std::max<long> (1, std::lround (target->endBar - target->startBar));
        for (long b = 1; b <= bars; ++b)
            slots.push_back ({ song.barToSample (target->startBar + (double) b), target });
    }
    result.slotCount = (int) slots.size();

    Turns turns ((int) snippets.size());
    int empty = 0;
    for (size_t z = 0; z < slots.size(); ++z)
    {
        if (! densityKeeps (options.density, (int) z))
            continue;
        const auto& slot = slots[z];
        const auto filled = turns.fill ([&] (int index) {
            const auto& snippet = snippets[(size_t) index];
            const auto dst = slot.sample + snippet.barOffset - (snippet.adlib->endSample - snippet.srcStart);
            const auto clip = placer.clipAt (snippet, dst);
            if (dst < std::max<juce::int64> (0, slot.section->startSample) || placer.collides (clip))
                return false;
            placer.place (clip);
            return true;
        });
        if (! filled)
            ++empty;
    }
    if (empty > 0)
        result.warnings.add (juce::String (empty) + " bar-end slot(s) left empty (no snippet fits there without colliding with the lead, another adlib or the section start)");
}

// Finds the stretches of each target free of mask spans, offers every second beat in them as a
// slot and lets the snippets take turns. ignoreLead has no effect on the gaps, which are cut from
// the spans either way. Slots that stay empty add no warning.
void placeFillGaps (const Song& song, const std::vector<Snippet>& snippets, const std::vector<const Section*>& targets, const PlacementOptions& options, const LeadMask& mask,
                    Placer& placer, OpResult& result)
{
    const auto shortest = std::min_element (snippets.begin(), snippets.end(), [] (const Snippet& a, const Snippet& b) { return a.length() < b.length(); });
    // A position becomes a slot if the shortest snippet fits there; longer ones are checked
    // against the gap end when tried. The snippets must not be empty, as the iterator is
    // dereferenced.
    const auto minLen = shortest->length();
    const double beat = song.tempo.barSamples / song.tempo.timeSigNum;
    const auto origin = song.tempo.originSample;

    struct Slot
    {
        juce::int64 sample, gapStart, gapEnd;
    };
    std::vector<Slot> slots;
    for (const auto* target : targets)
    {
        std::vector<Span> gaps;
        auto cursor = target->startSample;
        for (const auto& span : mask.spans)
        {
            if (span.endSample <= target->startSample || span.startSample >= target->endSample)
                continue;
            if (span.startSample > cursor)
                gaps.push_back ({ cursor, span.startSample });
            // The maximum keeps the cursor from moving back to a span that began before the
            // section.
            cursor = std::max (cursor, span.endSample);
        }
        if (cursor < target->endSample)
            gaps.push_back ({ cursor, target->endSample });

        for (auto gap : gaps)
        {
            // Only edges at the lead are guarded, never the section's own.
            if (gap.startSample > target->startSample)
                gap.startSample += mask.guardSamples;
            if (gap.endSample < target->endSample)
                gap.endSample -= mask.guardSamples;
            // First beat at or after the gap start, counted from bar 1. With beats of 24000,
            // origin 0, a gap from 30000 to 150000 and a shortest length of 20000, k starts at 2
            // and the slots are 48000 and 96000; 144000 would overrun the gap. Each position is
            // recomputed from k, so rounding of fractional beats does not add up.
            auto k = (juce::int64) std::ceil ((double) (gap.startSample - origin) / beat - 1e-9);
            for (auto position = origin + roundHalfAway ((double) k * beat); position + minLen <= gap.endSample; position = origin + roundHalfAway ((double) k * beat))
            {
                slots.push_back ({ position, gap.startSample, gap.endSample });
                k += 2;
            }
        }
    }
    result.slotCount = (int) slots.size();

    Turns turns ((int) snippets.size());
    for (size_t z = 0; z < slots.size(); ++z)
    {
        if (! densityKeeps (options.density, (int) z))
            continue;
        const auto& slot = slots[z];
        turns.fill ([&] (int index) {
            const auto& snippet = snippets[(size_t) index];
            // Puts the recorded start on the beat, and a snapped edge keeps its small shift from
            // it. A start snapped earlier can thus fall before the gap and be refused.
            const auto dst = slot.sample + (snippet.srcStart - snippet.adlib->startSample);
            const auto clip = placer.clipAt (snippet, dst);
            if (dst < slot.gapStart || dst < 0 || dst + clip.length() > slot.gapEnd || placer.collides (clip))
                return false;
            placer.place (clip);
            return true;
        });
    }
}
} // namespace

// Validates, prepares snippets and mask, then runs one pattern. Nothing is placed if the request
// has an error; collisions and unfilled slots are not errors.
OpResult placeAdlibPattern (const Song& song, const std::vector<Adlib>& adlibs, AdlibPattern pattern, const std::vector<int>& targetSections,
                            const PlacementOptions& options, AudioSource* source)
{
    OpResult result;
    // Written as a negated range test so that NaN is rejected too.
    if (! (options.density >= 0.0 && options.density <= 1.0))
        result.errors.add ("density: must be between 0 and 1 (got " + juce::String (options.density) + ")");
    if (adlibs.empty())
        result.errors.add ("adlibs: at least one adlib snippet is required");
    if (targetSections.empty())
        result.errors.add ("targetSections: at least one section is required");
    const auto targets = orderedSections (song, targetSections, result.errors);
    if (! result.errors.isEmpty())
        return result;

    const auto snippets = prepareSnippets (song, adlibs, options.zeroCrossingMs, source);
    if (snippets.empty())
    {
        result.errors.add ("adlibs: every snippet is empty");
        return result;
    }

    LeadMask mask;
    mask.spans = song.leadSpans();
    mask.spans.insert (mask.spans.end(), options.extraLeadSpans.begin(), options.extraLeadSpans.end());
    // Extra spans are appended unsorted, so this merge must come before the mask is used.
    mask.spans = mergeSpans (std::move (mask.spans));
    mask.guardSamples = song.msToSamples (options.leadGuardMs);
    mask.ignoreLead = options.ignoreLead;

    Placer placer (song, options, mask);
    switch (pattern)
    {
        case AdlibPattern::SameSlots: placeSameSlots (song, snippets, targets, options, placer, result); break;
        case AdlibPattern::BarEnds:   placeBarEnds (song, snippets, targets, options, placer, result); break;
        case AdlibPattern::FillGaps:  placeFillGaps (song, snippets, targets, options, mask, placer, result); break;
        default:                      return result;
    }

    result.clips = std::move (placer.placed);
    // Clips were added in the order they were tried, which need not be timeline order. The stable
    // sort keeps that order for equal starts.
    std::stable_sort (result.clips.begin(), result.clips.end(), [] (const Clip& a, const Clip& b) { return a.dstStartSample < b.dstStartSample; });
    return result;
}
} // namespace vesk::brain::arrange
