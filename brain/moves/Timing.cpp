/*
 * Plans how to move sung phrases in time without changing their length, either towards a note grid
 * or towards a lead vocal. Both planners detect phrases in a mono rendering, turn them into pieces
 * with spare audio around them and set a wanted shift for each. layOut then settles the shifts
 * from left to right so that pieces do not run into each other, and clipsOf cuts the source clips
 * accordingly. planAlign may also split a phrase, withdraw moves that do not help and render the
 * result to measure what offset is left. Reports refer to pieces by phrase and part index, so
 * those must stay in step.
 */
#include "brain/moves/Timing.h"

#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Rounding.h"
#include "brain/moves/EnvelopeAlign.h"
#include "brain/moves/PhraseDetection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::brain::timing
{
namespace
{
// The project's rounding helpers, as the signed 64-bit sample counts here.
std::int64_t roundHalfAway (double x) noexcept
{
    // The brain:: qualifier is needed: without it the name would resolve to this function and
    // recurse.
    return (std::int64_t) brain::roundHalfAway (x);
}

std::int64_t truncateToInt (double x) noexcept
{
    return (std::int64_t) brain::truncateToInt (x);
}

constexpr int readChunk = 65536;

// A stretch of the unmoved rendering that shifts as one block, in samples.
struct Piece
{
    std::int64_t start = 0, end = 0;
    // Audio outside the sung part that may be carried along on each side, if the layout leaves
    // space.
    std::int64_t leadRoom = 0, tailRoom = 0;
    // Positive is later. wanted is the request, while applied is what layOut allows.
    std::int64_t wanted = 0;
    // True for a later part of a split phrase, which begins where the previous piece ends.
    bool joined = false;
    int phrase = 0, part = 0;
    // Written by layOut on each run. leadExtra goes negative when a joined piece must lose its
    // beginning to avoid an overlap.
    std::int64_t applied = 0, leadExtra = 0, tailExtra = 0;
};

std::vector<analysis::DetectedPhrase> phrasesOf (const std::vector<float>& mono, double rate)
{
    return analysis::detectPhrases (mono.data(), (std::int64_t) mono.size(), rate, { 0.25, 0.2 });
}

// Makes one piece per phrase, in order, so that pieces[i] belongs to phrases[i].
std::vector<Piece> piecesFor (const std::vector<analysis::DetectedPhrase>& phrases, std::int64_t total, double rate)
{
    const std::int64_t leadCap = roundHalfAway (0.1 * rate), tailCap = roundHalfAway (0.25 * rate);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < phrases.size(); ++i)
    {
        const auto& p = phrases[i];
        Piece piece;
        piece.start = std::min (p.startSample, p.onsetSample);
        piece.end = p.endSample;
        const std::int64_t previousEnd = i == 0 ? 0 : phrases[i - 1].endSample;
        // Each side takes at most 40% of the gap, so two neighbours never claim the same audio. A
        // 300 ms gap gives a tail of 120 ms and a lead of 100 ms, its cap.
        piece.leadRoom = std::min<std::int64_t> (leadCap, truncateToInt (0.4 * (double) (piece.start - previousEnd)));
        const std::int64_t nextStart = i + 1 < phrases.size() ? std::min (phrases[i + 1].startSample, phrases[i + 1].onsetSample) : total;
        piece.tailRoom = std::min<std::int64_t> (tailCap, truncateToInt (0.4 * (double) std::max<std::int64_t> (0, nextStart - piece.end)));
        piece.phrase = (int) i;
        pieces.push_back (piece);
    }
    return pieces;
}

// Places the pieces in order, where m is the padding to keep on each side of a gap if the room
// allows. Safe to run again after changing wanted, since it derives the results afresh.
void layOut (std::vector<Piece>& pieces, std::int64_t m)
{
    std::int64_t prevEnd = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        auto& P = pieces[i];
        const Piece* N = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
        std::int64_t w = P.wanted;
        // A later shift is limited against the next piece's unmoved start. With a 2000-sample gap
        // and 480 of padding on each side, at most 1040 samples remain.
        if (N != nullptr && ! N->joined)
            w = std::min (w, N->start - P.end - std::min (P.tailRoom, m) - std::min (N->leadRoom, m));
        if (P.joined)
        {
            // A joined piece takes its shift even if it runs into the piece before it; the overlap
            // is trimmed from its beginning. If it moves away instead, a gap opens.
            P.applied = w;
            P.leadExtra = std::min<std::int64_t> (0, P.start + P.applied - prevEnd);
        }
        else
        {
            // An earlier shift stops at the previous piece's placed end plus padding; for the
            // first piece that is the start of the timeline.
            P.applied = std::max (w, prevEnd + std::min (P.leadRoom, m) - P.start);
            P.leadExtra = std::min (P.start + P.applied - prevEnd, P.leadRoom);
        }
        if (N == nullptr)
            P.tailExtra = P.tailRoom;
        else if (N->joined)
            P.tailExtra = 0;
        else
            P.tailExtra = std::clamp (N->start - (P.end + P.applied + std::min (N->leadRoom, m)), (std::int64_t) 0, P.tailRoom);
        prevEnd = P.end + P.applied + P.tailExtra;
    }
}

// Keeps only the pieces and their extras; audio between them is dropped.
std::vector<arrange::Clip> clipsOf (const std::vector<arrange::Clip>& clips, const std::vector<Piece>& pieces, double rate)
{
    std::vector<arrange::Clip> out;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto& P = pieces[i];
        const bool nextJoined = i + 1 < pieces.size() && pieces[i + 1].joined;
        // The fade is no longer than the extra audio, so it stays off the sung part: 240 extra
        // samples at 48 kHz give 5 ms. Joined edges have no extra and get a fixed 5 ms against
        // clicks.
        const double fadeIn = P.leadExtra > 0 ? std::min ((double) P.leadExtra * 1000.0 / rate, 8.0) : (P.joined ? 5.0 : 0.0);
        const double fadeOut = P.tailExtra > 0 ? std::min ((double) P.tailExtra * 1000.0 / rate, 8.0) : (nextJoined ? 5.0 : 0.0);
        const auto cut = cutClips (clips, P.start - P.leadExtra, P.end + P.tailExtra, P.applied, fadeIn, fadeOut);
        out.insert (out.end(), cut.begin(), cut.end());
    }
    return out;
}
} // namespace

double Grid::barAt (std::int64_t sample) const noexcept
{
    // Bars count from 1. Without a tempo every sample reports bar 1.
    return barSamples > 0.0 ? (double) (sample - originSample) / barSamples + 1.0 : 1.0;
}

Grid Grid::fromBarGrid (const analysis::BarGrid& g)
{
    Grid grid;
    grid.sampleRate = g.sampleRate;
    grid.barSamples = g.barSamples;
    grid.timeSigNum = g.timeSigNum;
    grid.timeSigDen = g.timeSigDen;
    grid.originSample = (std::int64_t) std::llround (g.origin);
    return grid;
}

moves::Grid Grid::toMovesGrid() const noexcept
{
    moves::Grid g;
    g.sampleRate = sampleRate;
    g.barSamples = barSamples;
    g.originSample = (double) originSample;
    return g;
}

juce::String statusName (MoveStatus status)
{
    switch (status)
    {
        case MoveStatus::moved: return "moved";
        case MoveStatus::onGrid: return "on_grid";
        case MoveStatus::tooShort: return "too_short";
        case MoveStatus::excluded: return "excluded";
        case MoveStatus::limitedByNeighbour: return "limited_by_neighbour";
        case MoveStatus::noMatch: return "no_match";
        case MoveStatus::atCap: return "at_cap";
    }
    return {};
}

// The number is the note value that planQuantise divides a whole note by; other text gives
// nothing.
std::optional<int> parseGridDivision (const juce::String& text)
{
    const auto t = text.trim();
    if (t == "1/8")
        return 8;
    if (t == "1/16")
        return 16;
    return std::nullopt;
}

// One clip from the first to the last captured sample, gaps included, placed at its own host
// position. Anything before host sample 0 is cut off.
std::vector<arrange::Clip> wholeCapture (const arrange::CaptureStore& store, const juce::String& instanceId)
{
    const auto* capture = store.find (instanceId);
    if (capture == nullptr || capture->segments.empty())
        return {};
    std::int64_t a = std::numeric_limits<std::int64_t>::max(), b = std::numeric_limits<std::int64_t>::min();
    for (const auto& s : capture->segments)
    {
        a = std::min<std::int64_t> (a, std::max<std::int64_t> (0, s.hostStartSample));
        b = std::max<std::int64_t> (b, s.hostStartSample + s.numSamples);
    }
    if (a >= b)
        return {};
    // Source start and destination start are both a, so the clip plays where it was recorded.
    return { { instanceId, a, b, a, 0.0, 0.0, 0.0 } };
}

// Sums the clips into one buffer that starts at sample 0, so overlapping clips add up. Anything
// placed before 0 is dropped.
std::vector<float> renderMono (const std::vector<arrange::Clip>& clips, arrange::AudioSource& source, double rate)
{
    std::int64_t length = 0;
    for (const auto& c : clips)
        length = std::max<std::int64_t> (length, (std::int64_t) (c.dstStartSample + (c.srcEndSample - c.srcStartSample)));
    std::vector<float> out ((size_t) std::max<std::int64_t> (0, length), 0.0f);
    std::vector<float> buffer ((size_t) readChunk);
    for (const auto& c : clips)
    {
        const std::int64_t n = c.srcEndSample - c.srcStartSample;
        if (n <= 0)
            continue;
        const double g = std::pow (10.0, c.gainDb / 20.0);
        const auto fi = (std::int64_t) std::trunc (c.fadeInMs * rate / 1000.0);
        const auto fo = (std::int64_t) std::trunc (c.fadeOutMs * rate / 1000.0);
        for (std::int64_t offset = 0; offset < n; offset += readChunk)
        {
            const int k = (int) std::min<std::int64_t> (readChunk, n - offset);
            // A failed read leaves the rest of this clip silent and goes on with the next clip.
            if (! source.readMono (c.sourceInstanceId, c.srcStartSample + offset, k, buffer.data()))
                break;
            // Whole stretches without a fade take the plain gain.
            const auto g32 = (float) g;
            for (int j = 0; j < k;)
            {
                const std::int64_t p = offset + j;
                const std::int64_t at = c.dstStartSample + p;
                // Samples placed before 0 also take the slow path, because the fast one writes
                // without checking the index.
                const bool inFade = (fi > 0 && p < fi) || (fo > 0 && n - p <= fo) || at < 0;
                if (! inFade)
                {
                    // The run stops where the fade-out begins or the chunk ends. It holds at least
                    // one sample, since p is outside the fade, so the loop advances.
                    const std::int64_t plainEnd = std::min<std::int64_t> (offset + k, fo > 0 ? n - fo : n);
                    const int run = (int) (plainEnd - p);
                    float* dst = out.data() + at;
                    const float* src = buffer.data() + j;
                    for (int r = 0; r < run; ++r)
                        dst[r] += g32 * src[r];
                    j += run;
                    continue;
                }
                if (at >= 0)
                {
                    // Fades are linear. In a clip shorter than its two fades the weights multiply.
                    double w = g;
                    if (fi > 0 && p < fi)
                        w *= (double) p / (double) fi;
                    if (fo > 0 && n - p <= fo)
                        w *= (double) (n - p) / (double) fo;
                    out[(size_t) at] += (float) (w * buffer[(size_t) j]);
                }
                ++j;
            }
        }
    }
    return out;
}

// from and to are positions on the timeline, not in the source; clips that miss the range
// contribute nothing.
std::vector<arrange::Clip> cutClips (const std::vector<arrange::Clip>& clips, std::int64_t from, std::int64_t to,
                                     std::int64_t shift, double fadeInMs, double fadeOutMs)
{
    std::vector<arrange::Clip> out;
    for (const auto& clip : clips)
    {
        const std::int64_t n = clip.srcEndSample - clip.srcStartSample;
        const std::int64_t d0 = clip.dstStartSample, d1 = clip.dstStartSample + n;
        const std::int64_t c = std::max (d0, from), e = std::min (d1, to);
        if (c >= e)
            continue;
        arrange::Clip piece = clip;
        // A clip of source 0-4000 placed at 1000, cut to 2000-6000 with shift 100, becomes source
        // 1000-4000 placed at 2100.
        piece.srcStartSample = clip.srcStartSample + (c - d0);
        piece.srcEndSample = clip.srcStartSample + (e - d0);
        piece.dstStartSample = c + shift;
        // An edge the cut did not touch keeps the clip's own fade; only new edges get the given
        // one.
        piece.fadeInMs = c == d0 ? clip.fadeInMs : fadeInMs;
        piece.fadeOutMs = e == d1 ? clip.fadeOutMs : fadeOutMs;
        out.push_back (piece);
    }
    return out;
}

// Moves each phrase's onset towards its nearest grid line by the given strength. Phrases that stay
// keep a wanted shift of 0 but still limit their neighbours in layOut.
TimingPlan planQuantise (const std::vector<arrange::Clip>& clips, const std::vector<float>& mono, const Grid& grid,
                         const QuantiseOptions& options)
{
    TimingPlan plan;
    const double rate = grid.sampleRate;
    const auto phrases = phrasesOf (mono, rate);
    if (phrases.empty())
    {
        plan.message = "No vocal phrases were found in that audio, so there is nothing to tighten.";
        plan.nothingToDo = true;
        return plan;
    }
    auto pieces = piecesFor (phrases, (std::int64_t) mono.size(), rate);
    // A whole note divided by the division. At 96000 samples a bar, an eighth is 12000 in 4/4 and
    // 16000 in 6/8.
    const double step = grid.barSamples * grid.timeSigDen / grid.timeSigNum / options.division;
    for (size_t i = 0; i < phrases.size(); ++i)
    {
        const auto& p = phrases[i];
        const std::int64_t o = p.onsetSample;
        const double k = (double) roundHalfAway ((double) (o - grid.originSample) / step);
        // With a step of 12000 and origin 0, an onset at 25000 is nearest to 24000; half strength
        // gives -500 samples, not -1000.
        const std::int64_t shift = roundHalfAway ((k * step + (double) grid.originSample - (double) o) * options.strength);
        const double wantedMs = (double) shift * 1000.0 / rate;
        const int number = (int) i + 1;
        MoveStatus status = MoveStatus::moved;
        // The first match decides: shorter than a beat, then under 3 ms off, then the exclusions.
        // The limits apply to the shift after strength, so a low strength brings more phrases
        // under them.
        if (grid.barSamples / grid.timeSigNum > (double) (p.endSample - p.startSample))
            status = MoveStatus::tooShort;
        else if (std::abs (wantedMs) < 3.0)
            status = MoveStatus::onGrid;
        else if (options.exclude.count (number) != 0)
            status = MoveStatus::excluded;
        else if (std::abs (wantedMs) > 60.0 && options.excludeLarge)
            status = MoveStatus::excluded;
        else
            pieces[i].wanted = shift;
        // Without a tempo the step is no use, so whatever was computed from it is discarded.
        if (! (step > 0.0) || ! std::isfinite (step))
        {
            status = MoveStatus::onGrid;
            pieces[i].wanted = 0;
        }
        PhraseReport report { number, grid.barAt (o), o, {} };
        // The residual stays NaN because this planner does not measure its result.
        report.parts.push_back ({ pieces[i].start, pieces[i].end, wantedMs, 0.0, 1.0, status, std::numeric_limits<double>::quiet_NaN() });
        plan.phrases.push_back (report);
    }
    layOut (pieces, roundHalfAway (0.01 * rate));
    for (const auto& P : pieces)
    {
        auto& part = plan.phrases[(size_t) P.phrase].parts[0];
        part.movedMs = (double) P.applied * 1000.0 / rate;
        if (part.status == MoveStatus::moved && P.applied != P.wanted)
            part.status = MoveStatus::limitedByNeighbour;
    }
    plan.clips = clipsOf (clips, pieces, rate);
    return plan;
}

// Shifts a double towards the lead by matching their envelopes, phrase by phrase or in parts.
// Without a source the plan is complete but the residuals stay NaN.
TimingPlan planAlign (const std::vector<arrange::Clip>& clips, const std::vector<float>& doubleMono,
                      const std::vector<float>& leadMono, const Grid& grid, const AlignOptions& options,
                      arrange::AudioSource* source)
{
    TimingPlan plan;
    const double rate = grid.sampleRate;
    const auto phrases = phrasesOf (doubleMono, rate);
    if (phrases.empty())
    {
        plan.message = "No vocal phrases were found in the double, so there is nothing to align.";
        plan.nothingToDo = true;
        return plan;
    }
    const auto doubleEnvelope = detail::makeEnvelope (doubleMono.data(), (std::int64_t) doubleMono.size(), rate);
    const auto leadEnvelope = detail::makeEnvelope (leadMono.data(), (std::int64_t) leadMono.size(), rate);
    const double hopMs = (double) doubleEnvelope.hop * 1000.0 / rate;
    // The same cap in two units: maxLag in envelope hops for the search, maxShift in samples for
    // the move.
    const int maxLag = (int) std::ceil (options.maxShiftMs / hopMs);
    const std::int64_t maxShift = roundHalfAway (options.maxShiftMs * rate / 1000.0);
    const detail::Aligner aligner (doubleEnvelope, leadEnvelope, { options.minCorrelation, options.splitMs }, rate, maxLag);
    const auto base = piecesFor (phrases, (std::int64_t) doubleMono.size(), rate);
    // A lag found within the cap can be a neighbouring syllable's echo of a true
    // offset beyond it; offsets and residuals are read over three times the range.
    const int wideLag = 3 * maxLag;
    const auto hop = doubleEnvelope.hop;

    std::vector<Piece> pieces;
    std::vector<double> offsets; // per piece: the lead's lag behind the unmoved double, samples; NaN when unmatched
    for (size_t i = 0; i < phrases.size(); ++i)
    {
        const auto& B = base[i];
        std::vector<detail::Segment> segments;
        // Under 300 ms the phrase is not matched and gets a score of 0, which a positive
        // minCorrelation turns into noMatch.
        if ((double) (B.end - B.start) >= 0.3 * rate)
            aligner.align (B.start, B.end, 0, segments);
        else
            segments.push_back ({ B.start, B.end, 0.0, 0.0, false });

        PhraseReport report { (int) i + 1, grid.barAt (phrases[i].onsetSample), phrases[i].onsetSample, {} };
        for (size_t j = 0; j < segments.size(); ++j)
        {
            const auto& s = segments[j];
            const std::int64_t D = roundHalfAway (s.lagSamples);
            // The reported wish is the lag as found, before the cap is applied.
            PartReport part { s.from, s.to, (double) D * 1000.0 / rate, 0.0, s.score, MoveStatus::moved,
                              std::numeric_limits<double>::quiet_NaN() };
            std::int64_t shift = 0;
            if (options.minCorrelation > s.score)
                part.status = MoveStatus::noMatch;
            else
            {
                shift = std::clamp (D, -maxShift, maxShift);
                // A match on the edge of the search range counts as capped too, since the true lag
                // may lie beyond it.
                part.status = s.atEdge || std::abs (s.lagSamples) > (double) maxShift ? MoveStatus::atCap : MoveStatus::moved;
            }
            report.parts.push_back (part);
            // The chosen lag stands unless a lag beyond the cap matches strictly better.
            double offset = std::numeric_limits<double>::quiet_NaN();
            if (part.status != MoveStatus::noMatch)
            {
                const auto wide = detail::measureLag (doubleEnvelope.detail, leadEnvelope.detail, s.from / hop, s.to / hop, wideLag);
                offset = wide.score > s.score ? wide.lag * (double) hop : s.lagSamples;
            }
            offsets.push_back (offset);
            Piece piece;
            piece.start = s.from;
            piece.end = s.to;
            // Only the outer edges of a phrase have room; inside it the parts touch and have no
            // silence to carry.
            piece.leadRoom = j == 0 ? B.leadRoom : 0;
            piece.tailRoom = j + 1 == segments.size() ? B.tailRoom : 0;
            piece.wanted = shift;
            piece.joined = j > 0;
            piece.phrase = (int) i;
            piece.part = (int) j;
            pieces.push_back (piece);
        }
        plan.phrases.push_back (report);
    }

    // A move that would leave a part no closer to the lead is not made; the
    // others are laid out again without it.
    const auto closer = [&] (size_t k) {
        // If the wide search puts the lead 3000 samples later but the move is -1000, the distance
        // grows to 4000 and the move is refused. NaN compares false, but unmatched pieces have
        // wanted 0 and are skipped before this is asked.
        return std::abs (offsets[k] - (double) pieces[k].applied) < std::abs (offsets[k]);
    };
    // Each repeat has set at least one non-zero wanted to 0, so the loop ends. All pieces are
    // checked again because a withdrawn move changes the space of its neighbours.
    for (bool refused = true; refused;)
    {
        layOut (pieces, roundHalfAway (0.01 * rate));
        refused = false;
        for (size_t k = 0; k < pieces.size(); ++k)
        {
            auto& P = pieces[k];
            if (P.wanted == 0 || P.applied == 0 || closer (k))
                continue;
            P.wanted = 0;
            plan.phrases[(size_t) P.phrase].parts[(size_t) P.part].status =
                std::abs (offsets[k]) > (double) maxShift ? MoveStatus::atCap : MoveStatus::limitedByNeighbour;
            refused = true;
        }
    }
    for (const auto& P : pieces)
    {
        auto& part = plan.phrases[(size_t) P.phrase].parts[(size_t) P.part];
        part.movedMs = (double) P.applied * 1000.0 / rate;
        // Runs after the loop, when the shifts are final. A refused move has wanted 0, so it
        // normally keeps the status given there.
        if ((part.status == MoveStatus::moved || part.status == MoveStatus::atCap) && P.applied != P.wanted)
            part.status = MoveStatus::limitedByNeighbour;
    }
    plan.clips = clipsOf (clips, pieces, rate);

    // Renders the finished clips and measures each part at its new place, so the residual includes
    // the effect of trims and fades.
    if (source != nullptr)
    {
        const auto rendered = renderMono (plan.clips, *source, rate);
        const auto after = detail::makeEnvelope (rendered.data(), (std::int64_t) rendered.size(), rate);
        for (size_t k = 0; k < pieces.size(); ++k)
        {
            const auto& P = pieces[k];
            auto& part = plan.phrases[(size_t) P.phrase].parts[(size_t) P.part];
            if (part.status == MoveStatus::noMatch)
                continue;
            const auto m = detail::measureLag (after.detail, leadEnvelope.detail, std::max<std::int64_t> (0, P.start + P.applied) / hop,
                                               (P.end + P.applied) / hop, wideLag);
            // Where the rendering no longer matches, what is left is the offset less the move.
            part.residualMs = options.minCorrelation <= m.score ? m.lag * hopMs : (offsets[k] - (double) P.applied) * 1000.0 / rate;
        }
    }
    return plan;
}
} // namespace vesk::brain::timing
