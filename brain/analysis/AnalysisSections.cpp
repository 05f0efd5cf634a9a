#include "brain/analysis/AnalysisSections.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <map>
#include <set>

namespace vesk::brain::analysis
{
namespace sections
{
namespace
{
struct Candidate
{
    int bar = 0; // 0-based index
    double score = 0.0;
};

struct SectionStats
{
    int group = 0;
    double meanLevel = 0.0;
    double meanOnsets = 0.0;
    int bars = 0;
};

struct GroupStats
{
    std::vector<int> members;
    double meanLevel = 0.0;
    double meanOnsets = 0.0;
    double meanBars = 0.0;
    double coherence = 1.0;
    double hookScore = -1.0;
};

// Chroma, bands and the last three columns weigh alike in a row: 1/sqrt(12)
// for each pitch class, 1/sqrt(6) for each band, 0.5 for each of the rest.
constexpr double chromaWeight = 0.2886751345948129, bandWeight = 0.4082482904638631;

// The checkerboard kernels: a phrase of four bars each side, and of eight,
// each Gaussian-tapered to about two thirds of its width.
constexpr int phraseKernelBars = 4, longKernelBars = 8;
constexpr double phraseKernelSigma = 2.8, longKernelSigma = 5.6;

// Novelty peaks under this share of the highest, or under the floor, are
// wobble inside a section.
constexpr double boundaryShareOfPeak = 0.15, boundaryFloor = 0.1;

// Spans' average likeness at or above this is one group of material.
constexpr double groupLinkage = 0.7;

// Bars with this share of the song's median onsets or fewer are sparse.
constexpr double sparseShare = 0.6;

// The hook group's score: level against the song's range, repetition (up to
// four plays), and an eight-bar length, weighted as the listener hears them.
constexpr double hookLevelWeight = 0.35, hookRepeatWeight = 0.45 * 0.25, hookLengthWeight = 0.2, hookLengthFalloff = 0.6;
constexpr int hookRepeatsCounted = 4;

// Confidences by label: the hook's from its group's coherence, its score and
// its margin over the runner-up (full at 0.3); intro and outro surer when
// quieter than the median span and surer again when heard once; a verse from
// its coherence and how often it is heard; fixed for the rest.
constexpr double hookCoherenceWeight = 0.15, hookScoreWeight = 0.55, hookMarginWeight = 0.3, hookFullMargin = 0.3;
constexpr double edgeHeardOnce = 0.15, edgeQuieter = 0.75, edgeLouder = 0.55;
constexpr double verseCoherenceBase = 0.6, verseCoherenceWeight = 0.4, verseOnce = 0.45, versePerRepeat = 0.1;
constexpr double prehookConfidence = 0.5, bridgeConfidence = 0.55, otherConfidence = 0.3;
constexpr double lowestConfidence = 0.2, highestConfidence = 0.97;

double novelty (const Matrix& m, int i, int halfWidth, double sigma)
{
    const int n = m.size;
    const int p = std::min (i, halfWidth);
    const int f = std::min (n - i, halfWidth);
    if (p < 2 || f < 2)
        return 0.0;
    const auto w = [sigma] (int k) { return std::exp (-0.5 * ((double) k / sigma) * ((double) k / sigma)); };

    const auto block = [&] (int countA, int countB, auto rowOf, auto columnOf) {
        double sum = 0.0, weights = 0.0;
        for (int a = 1; a <= countA; ++a)
            for (int b = 1; b <= countB; ++b)
            {
                const double weight = w (a) * w (b);
                sum += weight * (double) m.at (rowOf (a), columnOf (b));
                weights += weight;
            }
        return sum / weights;
    };
    const double pp = block (p, p, [i] (int a) { return i - a; }, [i] (int b) { return i - b; });
    const double ff = block (f, f, [i] (int a) { return i + a - 1; }, [i] (int b) { return i + b - 1; });
    const double pf = block (p, f, [i] (int a) { return i - a; }, [i] (int b) { return i + b - 1; });
    return 0.5 * (pp + ff) - pf;
}

// Phrases are counted from the song's first bar, not from the grid's bar 1, so a
// song that starts later on the timeline keeps its sections.
double positionWeight (int barsIntoSong)
{
    if (barsIntoSong % 8 == 0)
        return 1.0;
    if (barsIntoSong % 4 == 0)
        return 0.9;
    if (barsIntoSong % 2 == 0)
        return 0.7;
    return 0.5;
}

// Below these a column's spread is rounding and wobble, not new material:
// 0.05 of chroma, 1 dB of band level and bar level, half an onset per quarter
// note, 2 units of flux.
double deviationFloor (size_t column)
{
    if (column < 12)
        return 0.05;
    if (column < 19)
        return 1.0;
    if (column == 19)
        return 0.5;
    return 2.0;
}

double spanSimilarity (const Span& a, const Span& b, const Matrix& m)
{
    const int la = a.end - a.start;
    const int lb = b.end - b.start;
    const int shorter = std::min (la, lb);
    if (shorter < 1)
        return 0.0;
    const double ratio = (double) std::max (la, lb) / (double) shorter;
    if (ratio > 2.0)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k < shorter; ++k)
        sum += (double) m.at (a.start + k, b.start + k);
    return sum / (double) shorter * (1.0 - 0.1 * (ratio - 1.0));
}

// How far a bar's held tones stand above its level: a harmony entering over the
// same beat raises it, the whole band playing louder does not.
std::optional<double> heldAboveLevel (const BarFeatures& features, int bar)
{
    if (features.heldToneDb.size() != (size_t) features.numBars || features.levelDb.size() != (size_t) features.numBars)
        return std::nullopt;
    return (double) features.heldToneDb[(size_t) bar] - (double) features.levelDb[(size_t) bar];
}

std::optional<double> heldAboveLevel (const BarFeatures& features, const Span& span)
{
    if (span.end <= span.start || ! heldAboveLevel (features, span.start))
        return std::nullopt;
    double sum = 0.0;
    for (int bar = span.start; bar < span.end; ++bar)
        sum += *heldAboveLevel (features, bar);
    return sum / (double) (span.end - span.start);
}

// Held tones this much further above the level in one span than in the other:
// the harmony plays in one and not the other, however alike the beat under both.
constexpr double harmonyStepDb = 1.5;

bool heldTonesDiffer (const Span& a, const Span& b, const BarFeatures& features)
{
    const auto x = heldAboveLevel (features, a), y = heldAboveLevel (features, b);
    return x && y && std::abs (*x - *y) >= harmonyStepDb;
}

// How alike two standardised bars are: their cosine, with bars near the
// song's average bar alike whatever their cosine says.
double rowSimilarity (const FeatureRow& x, const FeatureRow& y)
{
    double dot = 0.0, xx = 0.0, yy = 0.0;
    for (size_t c = 0; c < x.size(); ++c)
    {
        dot += (double) x[c] * (double) y[c];
        xx += (double) x[c] * (double) x[c];
        yy += (double) y[c] * (double) y[c];
    }
    const double nx = std::sqrt (xx), ny = std::sqrt (yy);
    const double product = nx * ny;
    const double cosine = product > 1e-9 ? dot / product : 0.0;
    const double departure = std::clamp ((std::max (nx, ny) - 0.5) / 0.5, 0.0, 1.0);
    return departure * cosine + (1.0 - departure);
}

// A part added to a repeat (strings, a pad, an organ, a second guitar) raises
// its band levels, its level and its flux over the same chords and beat; the
// bars are compared with that rise taken back. Only a rise counts: a span with
// a band lower than the other's lost a part, and a span much louder, or with
// the harmony only in it, is other material.
constexpr double addedPartMaxRiseDb = 2.0;
constexpr double addedPartBandDropDb = 0.5;

double addedPartSimilarity (const Span& a, const Span& b, const std::vector<FeatureRow>& rows, const BarFeatures& features)
{
    const int la = a.end - a.start, lb = b.end - b.start;
    const int shorter = std::min (la, lb);
    if (shorter < 1 || (double) std::max (la, lb) / (double) shorter > 2.0 || heldTonesDiffer (a, b, features))
        return 0.0;
    const auto mean = [&] (const Span& s, auto value) {
        double sum = 0.0;
        for (int k = 0; k < shorter; ++k)
            sum += (double) value (s.start + k);
        return sum / (double) shorter;
    };
    const double rise = mean (b, [&] (int bar) { return features.levelDb[(size_t) bar]; })
                        - mean (a, [&] (int bar) { return features.levelDb[(size_t) bar]; });
    const Span& plain = rise >= 0.0 ? a : b;
    const Span& fuller = rise >= 0.0 ? b : a;
    if (std::abs (rise) > addedPartMaxRiseDb)
        return 0.0;
    for (size_t band = 0; band < 6; ++band)
        if (mean (fuller, [&] (int bar) { return features.bands[(size_t) bar][band]; })
                - mean (plain, [&] (int bar) { return features.bands[(size_t) bar][band]; })
            < -addedPartBandDropDb)
            return 0.0;

    // Band levels, level, onsets and flux: what an added part raises.
    FeatureRow offset {};
    for (size_t c = 12; c < offset.size(); ++c)
        offset[c] = (float) std::max (0.0, mean (fuller, [&] (int bar) { return rows[(size_t) bar][c]; })
                                                   - mean (plain, [&] (int bar) { return rows[(size_t) bar][c]; }));
    double sum = 0.0;
    for (int k = 0; k < shorter; ++k)
    {
        auto taken = rows[(size_t) (fuller.start + k)];
        for (size_t c = 0; c < taken.size(); ++c)
            taken[c] -= offset[c];
        sum += rowSimilarity (rows[(size_t) (plain.start + k)], taken);
    }
    const double ratio = (double) std::max (la, lb) / (double) shorter;
    return sum / (double) shorter * (1.0 - 0.1 * (ratio - 1.0));
}

// Bars where the harmony enters: over the four bars from i the held tones stand
// at least harmonyStepDb further above the level than over the four before, and
// more so than at the bars beside.
std::vector<int> harmonyEntries (const BarFeatures& features)
{
    const int n = features.numBars;
    std::vector<int> entries;
    if (n < 8 || ! heldAboveLevel (features, 0))
        return entries;
    const auto rise = [&] (int i) {
        if (i < 4 || i > n - 4)
            return 0.0;
        return *heldAboveLevel (features, Span { i, i + 4 }) - *heldAboveLevel (features, Span { i - 4, i });
    };
    for (int i = 4; i <= n - 4; ++i)
        if (const double r = rise (i); r >= harmonyStepDb && r >= rise (i - 1) && r > rise (i + 1))
            entries.push_back (i);
    return entries;
}

// How well the four bars from i repeat the four before them.
double phraseRepeat (const Matrix& m, int i)
{
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
        sum += (double) m.at (i + k, i - 4 + k);
    return sum / 4.0;
}

// How well the four bars from i repeat the four before them, by the bar that
// repeats least: a phrase that starts a bar late does not repeat whole.
double phraseRepeatWhole (const Matrix& m, int i)
{
    double least = 1.0;
    for (int k = 0; k < 4; ++k)
        least = std::min (least, (double) m.at (i + k, i - 4 + k));
    return least;
}

// A phrase repeats this much less than both the phrase before it and the one
// after it do: new material starts there.
constexpr double phraseChangeDrop = 0.3;

// Phrase starts (every fourth bar from the song's first) where the phrase
// stops repeating: the four bars before i repeat the four before them, the
// four after i + 4 repeat the four from i, and the four from i do not repeat
// the four before them.
// A single phrase between two that repeat, like neither of its neighbours (a
// pre-chorus between verse and hook), changes at both its ends.
std::vector<int> phraseChanges (const Matrix& m)
{
    std::vector<int> changes;
    const auto add = [&changes] (int bar) {
        if (std::find (changes.begin(), changes.end(), bar) == changes.end())
            changes.push_back (bar);
    };
    for (int i = 8; i + 8 <= m.size; i += 4)
    {
        if (std::min (phraseRepeat (m, i - 4), phraseRepeat (m, i + 4)) - phraseRepeat (m, i) >= phraseChangeDrop)
            add (i);
        if (i + 12 <= m.size
            && std::min (phraseRepeatWhole (m, i - 4), phraseRepeatWhole (m, i + 8)) - std::max (phraseRepeat (m, i), phraseRepeat (m, i + 4))
                   >= phraseChangeDrop)
        {
            add (i);
            add (i + 4);
        }
    }
    std::sort (changes.begin(), changes.end());
    return changes;
}

// What the span comparisons of one song share.
struct SpanMaterial
{
    const Matrix& m;
    const std::vector<FeatureRow>& rows;
    const BarFeatures& features;
};

// An intro that plays before the harmony enters (the four bars after it hold
// their tones harmonyStepDb higher), or an outro after it has gone, is not the
// material it leads into. Other spans whose held tones differ are the same
// material with a part added or left out (strings, a pad).
bool harmonyDiffers (const Span& a, const Span& b, const SpanMaterial& song)
{
    const auto& f = song.features;
    if (! heldTonesDiffer (a, b, f))
        return false;
    const auto held = [&] (const Span& s) { return *heldAboveLevel (f, s); };
    const auto& sparser = held (a) < held (b) ? a : b;
    const int n = f.numBars;
    const bool beforeHarmony = sparser.start == 0 && sparser.end < n
                               && held ({ sparser.end, std::min (n, sparser.end + 4) }) - held (sparser) >= harmonyStepDb;
    const bool afterHarmony = sparser.end == n && sparser.start > 0
                              && held ({ std::max (0, sparser.start - 4), sparser.start }) - held (sparser) >= harmonyStepDb;
    return beforeHarmony || afterHarmony;
}

// How well the chords of span a follow those of span b, bar by bar: the mean
// cosine of their chroma, each taken about its own mean (a distorted or
// sustained sound raises every pitch class alike), the best of b entered up to
// three bars later (a section may take up the progression anywhere in its four
// bars), b's chords read `raise` semitones down.
double chordLikeness (const Span& a, const Span& b, const BarFeatures& features, int raise)
{
    const auto mean = [&] (int bar) {
        double sum = 0.0;
        for (size_t c = 0; c < 12; ++c)
            sum += features.chroma[(size_t) bar][c];
        return sum / 12.0;
    };
    const auto cosine = [&] (int x, int y) {
        double dot = 0.0, xx = 0.0, yy = 0.0;
        const double mx = mean (x), my = mean (y);
        for (size_t c = 0; c < 12; ++c)
        {
            const double p = features.chroma[(size_t) x][c] - mx, q = features.chroma[(size_t) y][(c + (size_t) raise) % 12] - my;
            dot += p * q;
            xx += p * p;
            yy += q * q;
        }
        return xx * yy > 1e-12 ? dot / std::sqrt (xx * yy) : 0.0;
    };
    double best = 0.0;
    for (int shift = 0; shift < 4; ++shift)
    {
        const int bars = std::min (a.end - a.start, b.end - b.start - shift);
        if (bars < 1 || (shift > 0 && bars < 4))
            break;
        double sum = 0.0;
        for (int k = 0; k < bars; ++k)
            sum += cosine (a.start + k, b.start + shift + k);
        best = std::max (best, sum / bars);
    }
    return best;
}

// Chords this alike bar by bar are the same progression, however thinned the
// arrangement over them.
constexpr double sameChords = 0.75;

// A last chorus is raised a semitone or a whole step; further than this is a
// new key, and the chords are told apart as they sound.
constexpr int largestRaise = 2;

// The semitones (0 to largestRaise) the later span plays the earlier one's
// progression above it; none when they play other chords. Comparing the chords
// under every such shift is what keeps a raised last chorus with its hooks.
std::optional<int> keyShift (const Span& a, const Span& b, const BarFeatures& features)
{
    const Span& earlier = a.start <= b.start ? a : b;
    const Span& later = a.start <= b.start ? b : a;
    std::optional<int> shift;
    double best = sameChords;
    for (int raise = 0; raise <= largestRaise; ++raise)
    {
        const double likeness = std::max (chordLikeness (earlier, later, features, raise), chordLikeness (later, earlier, features, (12 - raise) % 12));
        if (likeness >= best && (! shift || likeness > best))
        {
            best = likeness;
            shift = raise;
        }
        if (raise == 0 && shift)
            break; // the chords as they sound come first
    }
    return shift;
}

// Whether either span follows the other's chords as the same progression, in
// its key or raised.
bool sameProgression (const Span& a, const Span& b, const BarFeatures& features)
{
    return keyShift (a, b, features).has_value();
}

// The similarity of two spans' bars with the later span's chroma read `raise`
// semitones down: a raised repeat compared as it would sound in the key of the
// first.
double raisedSimilarity (const Span& a, const Span& b, const std::vector<FeatureRow>& rows, const BarFeatures& features, int raise)
{
    const Span& earlier = a.start <= b.start ? a : b;
    const Span& later = a.start <= b.start ? b : a;
    const int la = a.end - a.start, lb = b.end - b.start;
    const int shorter = std::min (la, lb);
    const double ratio = shorter < 1 ? 0.0 : (double) std::max (la, lb) / (double) shorter;
    if (shorter < 1 || ratio > 2.0)
        return 0.0;
    // Each lowered pitch class standardised as its own column is.
    const int n = features.numBars;
    std::array<double, 12> mean {}, deviation {};
    for (size_t c = 0; c < 12; ++c)
    {
        for (int bar = 0; bar < n; ++bar)
            mean[c] += (double) features.chroma[(size_t) bar][c];
        mean[c] /= (double) n;
        double variance = 0.0;
        for (int bar = 0; bar < n; ++bar)
            variance += ((double) features.chroma[(size_t) bar][c] - mean[c]) * ((double) features.chroma[(size_t) bar][c] - mean[c]);
        deviation[c] = std::max (std::sqrt (variance / (double) n), deviationFloor (c));
    }
    double sum = 0.0;
    for (int k = 0; k < shorter; ++k)
    {
        auto lowered = rows[(size_t) (later.start + k)];
        for (size_t c = 0; c < 12; ++c)
            lowered[c] = (float) (((double) features.chroma[(size_t) (later.start + k)][(c + (size_t) raise) % 12] - mean[c]) / deviation[c]
                                  * chromaWeight);
        sum += rowSimilarity (rows[(size_t) (earlier.start + k)], lowered);
    }
    return sum / (double) shorter * (1.0 - 0.1 * (ratio - 1.0));
}

double spanSimilarity (const Span& a, const Span& b, const SpanMaterial& song)
{
    if (harmonyDiffers (a, b, song))
        return 0.0;
    const double asPlayed = std::max (spanSimilarity (a, b, song.m), addedPartSimilarity (a, b, song.rows, song.features));
    if (const auto raise = keyShift (a, b, song.features); raise && *raise > 0)
        return std::max (asPlayed, raisedSimilarity (a, b, song.rows, song.features, *raise));
    return asPlayed;
}

// A later span of a group that lasts a whole number of times the group's first
// span, of eight bars or more, is that material played again and again
// (repeats run together by the merging): it becomes that many spans of the
// group. The first play sets the length: a long first verse is one verse, not
// the shorter second verse twice. The first and the last span stay whole, so
// an intro or outro stays at the edge of the song.
void splitRepeats (std::vector<Span>& spans, std::vector<std::vector<int>>& clusters)
{
    std::vector<int> groupOf (spans.size()), firstLength (clusters.size(), 0);
    for (size_t g = 0; g < clusters.size(); ++g)
    {
        for (const int member : clusters[g])
            groupOf[(size_t) member] = (int) g;
        const auto& first = spans[(size_t) clusters[g].front()];
        firstLength[g] = first.end - first.start;
    }
    std::vector<Span> split;
    std::vector<std::vector<int>> members (clusters.size());
    for (size_t k = 0; k < spans.size(); ++k)
    {
        const auto g = (size_t) groupOf[k];
        const int length = spans[k].end - spans[k].start, unit = firstLength[g];
        const bool edge = k == 0 || k + 1 == spans.size();
        const int times = ! edge && clusters[g].size() > 1 && unit >= 8 && length % unit == 0 ? length / unit : 1;
        for (int t = 0; t < times; ++t)
        {
            members[g].push_back ((int) split.size());
            split.push_back ({ spans[k].start + t * length / times, spans[k].start + (t + 1) * length / times });
        }
    }
    spans = std::move (split);
    clusters = std::move (members);
}

// A pre-chorus is a phrase of four bars at most.
constexpr int prehookBars = 4;

// Neighbouring spans this alike are one section played on.
constexpr double mergeSimilarity = 0.9;

// Spans on other chords are never this alike: no group takes them together.
constexpr double otherChordsSimilarity = 0.5;

std::vector<std::vector<int>> clusterSections (const std::vector<Span>& spans, const SpanMaterial& song)
{
    const auto count = spans.size();
    std::vector<std::vector<double>> s (count, std::vector<double> (count, 1.0));
    for (size_t x = 0; x < count; ++x)
        for (size_t y = x + 1; y < count; ++y)
        {
            s[x][y] = spanSimilarity (spans[x], spans[y], song);
            s[y][x] = spanSimilarity (spans[y], spans[x], song);
            // However alike the beat and the band, other chords are other material.
            if (! sameProgression (spans[x], spans[y], song.features))
            {
                s[x][y] = std::min (s[x][y], otherChordsSimilarity);
                s[y][x] = std::min (s[y][x], otherChordsSimilarity);
            }
        }

    std::vector<std::vector<int>> clusters;
    for (size_t x = 0; x < count; ++x)
        clusters.push_back ({ (int) x });

    for (;;)
    {
        double best = groupLinkage;
        int bestP = -1, bestQ = -1;
        for (size_t p = 0; p < clusters.size(); ++p)
            for (size_t q = p + 1; q < clusters.size(); ++q)
            {
                double sum = 0.0;
                for (const int x : clusters[p])
                    for (const int y : clusters[q])
                        sum += s[(size_t) x][(size_t) y];
                const double average = sum / (double) (clusters[p].size() * clusters[q].size());
                if (average >= best)
                {
                    best = average;
                    bestP = (int) p;
                    bestQ = (int) q;
                }
            }
        if (bestP < 0)
            break;
        auto& into = clusters[(size_t) bestP];
        into.insert (into.end(), clusters[(size_t) bestQ].begin(), clusters[(size_t) bestQ].end());
        clusters.erase (clusters.begin() + bestQ);
    }
    for (auto& cluster : clusters)
        std::sort (cluster.begin(), cluster.end());
    std::sort (clusters.begin(), clusters.end(), [] (const auto& a, const auto& b) { return a.front() < b.front(); });
    return clusters;
}
} // namespace

std::vector<FeatureRow> standardisedRows (const BarFeatures& features, bool smoothChroma)
{
    const int n = features.numBars;
    std::vector<FeatureRow> rows ((size_t) std::max (n, 0));
    for (int i = 0; i < n; ++i)
    {
        auto& row = rows[(size_t) i];
        for (int c = 0; c < 12; ++c)
        {
            if (! smoothChroma)
            {
                row[(size_t) c] = features.chroma[(size_t) i][(size_t) c];
                continue;
            }
            const int from = std::max (0, i - 2);
            const int to = std::min (i + 1, n - 1);
            const auto size = (float) (to - from + 1);
            float sum = 0.0f;
            for (int j = from; j <= to; ++j)
                sum += features.chroma[(size_t) j][(size_t) c] / size;
            row[(size_t) c] = sum;
        }
        for (int b = 0; b < 6; ++b)
            row[(size_t) (12 + b)] = features.bands[(size_t) i][(size_t) b];
        row[18] = features.levelDb[(size_t) i];
        row[19] = features.onsetRate[(size_t) i];
        row[20] = features.flux[(size_t) i];
    }

    for (size_t c = 0; c < 21; ++c)
    {
        if (n == 0)
            break;
        double mean = 0.0;
        for (const auto& row : rows)
            mean += (double) row[c];
        mean /= (double) n;
        double variance = 0.0;
        for (const auto& row : rows)
            variance += ((double) row[c] - mean) * ((double) row[c] - mean);
        // A column that hardly moves is not divided up to the scale of one that
        // does: each deviation has a floor on its own column's scale.
        const double deviation = std::max (std::sqrt (variance / (double) n), deviationFloor (c));
        const double weight = c < 12 ? chromaWeight : c < 18 ? bandWeight : 0.5;
        for (auto& row : rows)
            row[c] = (float) (((double) row[c] - mean) / deviation * weight);
    }
    return rows;
}

Matrix cosineMatrix (const std::vector<FeatureRow>& rows)
{
    Matrix m;
    m.size = (int) rows.size();
    m.values.assign ((size_t) m.size * (size_t) m.size, 0.0f);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i; j < rows.size(); ++j)
        {
            const auto value = (float) rowSimilarity (rows[i], rows[j]);
            m.values[i * rows.size() + j] = value;
            m.values[j * rows.size() + i] = value;
        }
    return m;
}

std::vector<int> pickBoundaries (const Matrix& a)
{
    const int n = a.size;
    if (n < 8)
        return {};
    std::vector<double> curve ((size_t) n, 0.0);
    for (int i = 4; i <= n - 4; ++i)
        curve[(size_t) i] = 0.5 * (novelty (a, i, phraseKernelBars, phraseKernelSigma) + novelty (a, i, longKernelBars, longKernelSigma));

    std::vector<Candidate> candidates;
    for (int i = 4; i <= n - 4; ++i)
    {
        const double v = curve[(size_t) i];
        const double after = i + 1 < n ? curve[(size_t) i + 1] : 0.0;
        if (v > 0.0 && v >= curve[(size_t) i - 1] && v > after)
            candidates.push_back ({ i, v * positionWeight (i) });
    }
    std::sort (candidates.begin(), candidates.end(), [] (const Candidate& x, const Candidate& y) { return x.score > y.score; });

    std::vector<int> taken;
    if (candidates.empty())
        return taken;
    const double threshold = std::max (boundaryShareOfPeak * candidates.front().score, boundaryFloor);
    for (const auto& candidate : candidates)
    {
        if (candidate.score < threshold)
            break;
        const bool near = std::any_of (taken.begin(), taken.end(), [&] (int b) { return std::abs (b - candidate.bar) < 4; });
        if (! near)
            taken.push_back (candidate.bar);
    }
    std::sort (taken.begin(), taken.end());
    return taken;
}

juce::String groupLetters (int group)
{
    juce::String letters;
    for (int g = group;;)
    {
        letters = juce::String::charToString ((juce::juce_wchar) ('A' + g % 26)) + letters;
        if (g < 26)
            break;
        g = g / 26 - 1;
    }
    return letters;
}

std::vector<int> placeBoundaries (const BarFeatures& features, const Matrix& a, const Matrix& b)
{
    const int n = features.numBars;
    auto boundaries = pickBoundaries (a);
    // Boundaries placed where they are heard, which refinement leaves alone.
    std::vector<int> heard;
    const auto near = [&] (int bar, int except) {
        return std::any_of (boundaries.begin(), boundaries.end(), [&] (int taken) { return taken != except && std::abs (taken - bar) < 4; });
    };
    // Where a repeating phrase stops repeating and the next one repeats again
    // (a new progression, a new beat), the section changes on that phrase's
    // first bar, though the bars one by one differ as much inside a section as
    // across it. A boundary the novelty put a bar or two off moves there.
    for (const int change : phraseChanges (b))
    {
        const auto nearest = std::min_element (boundaries.begin(), boundaries.end(),
                                               [change] (int x, int y) { return std::abs (x - change) < std::abs (y - change); });
        if (nearest == boundaries.end() || std::abs (*nearest - change) >= 4)
            boundaries.insert (std::upper_bound (boundaries.begin(), boundaries.end(), change), change);
        else if (! near (change, *nearest))
            *nearest = change;
        else
            continue;
        heard.push_back (change);
    }
    // An entry of the harmony starts a section even where the beat runs on
    // unchanged and the novelty hardly moves.
    for (const int entry : harmonyEntries (features))
        if (! near (entry, -1))
        {
            boundaries.insert (std::upper_bound (boundaries.begin(), boundaries.end(), entry), entry);
            heard.push_back (entry);
        }
    for (size_t k = 0; k < boundaries.size(); ++k)
    {
        const int previous = k == 0 ? 0 : boundaries[k - 1];
        const int next = k + 1 < boundaries.size() ? boundaries[k + 1] : n;
        if (std::find (heard.begin(), heard.end(), boundaries[k]) != heard.end())
            continue;
        const int from = std::max (boundaries[k] - 2, previous + 4);
        const int to = std::min (boundaries[k] + 2, next - 4);
        if (from > to)
            continue;
        double best = -1.0;
        int chosen = boundaries[k];
        for (int u = from; u <= to; ++u)
        {
            const double score = novelty (b, u, phraseKernelBars, phraseKernelSigma) * positionWeight (u);
            if (score > best)
            {
                best = score;
                chosen = u;
            }
        }
        boundaries[k] = chosen;
    }

    return boundaries;
}

std::vector<Span> mergedSpans (const std::vector<int>& boundaries, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows)
{
    const int n = features.numBars;
    const SpanMaterial material { b, rows, features };
    std::vector<Span> spans;
    int start = 0;
    for (const int boundary : boundaries)
    {
        spans.push_back ({ start, boundary });
        start = boundary;
    }
    spans.push_back ({ start, n });

    while (spans.size() >= 2)
    {
        double best = 0.0;
        size_t at = 0;
        for (size_t k = 0; k + 1 < spans.size(); ++k)
        {
            const double similarity = spanSimilarity (spans[k], spans[k + 1], material);
            if (similarity > best)
            {
                best = similarity;
                at = k;
            }
        }
        if (best < mergeSimilarity)
            break;
        spans[at].end = spans[at + 1].end;
        spans.erase (spans.begin() + (std::ptrdiff_t) at + 1);
    }

    return spans;
}

Grouping groupSpans (std::vector<Span> spans, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows)
{
    const SpanMaterial material { b, rows, features };
    auto clusters = clusterSections (spans, material);
    splitRepeats (spans, clusters);
    return { std::move (spans), std::move (clusters) };
}

namespace
{
// What the labels read of the spans and their groups.
struct SongStats
{
    std::vector<SectionStats> spans;
    std::vector<GroupStats> groups;
    double minLevel = 0.0, levelRange = 1.0, medianLevel = 0.0, sparseLimit = 0.0;
};

SongStats statisticsOf (const Grouping& grouping, const SpanMaterial& material)
{
    const auto& features = material.features;
    const auto& spans = grouping.spans;
    const auto& clusters = grouping.clusters;
    const auto count = (int) spans.size();
    std::vector<SectionStats> stats ((size_t) count);
    for (size_t g = 0; g < clusters.size(); ++g)
        for (const int member : clusters[g])
            stats[(size_t) member].group = (int) g;
    for (int k = 0; k < count; ++k)
    {
        auto& s = stats[(size_t) k];
        s.bars = spans[(size_t) k].end - spans[(size_t) k].start;
        for (int bar = spans[(size_t) k].start; bar < spans[(size_t) k].end; ++bar)
        {
            s.meanLevel += (double) (features.levelDb[(size_t) bar] / (float) s.bars);
            s.meanOnsets += (double) (features.onsetRate[(size_t) bar] / (float) s.bars);
        }
    }

    std::vector<GroupStats> groups (clusters.size());
    for (size_t g = 0; g < clusters.size(); ++g)
    {
        auto& group = groups[g];
        group.members = clusters[g];
        for (const int member : group.members)
        {
            group.meanLevel += stats[(size_t) member].meanLevel;
            group.meanOnsets += stats[(size_t) member].meanOnsets;
            group.meanBars += stats[(size_t) member].bars;
        }
        const auto size = (double) group.members.size();
        group.meanLevel /= size;
        group.meanOnsets /= size;
        group.meanBars /= size;
        if (group.members.size() > 1)
        {
            double sum = 0.0;
            int pairs = 0;
            for (size_t x = 0; x < group.members.size(); ++x)
                for (size_t y = x + 1; y < group.members.size(); ++y)
                {
                    sum += spanSimilarity (spans[(size_t) group.members[x]], spans[(size_t) group.members[y]], material);
                    ++pairs;
                }
            group.coherence = std::clamp (sum / pairs, 0.0, 1.0);
        }
    }

    std::vector<double> levels, onsets;
    for (const auto& s : stats)
    {
        levels.push_back (s.meanLevel);
        onsets.push_back (s.meanOnsets);
    }
    const double minLevel = *std::min_element (levels.begin(), levels.end());
    const double maxLevel = *std::max_element (levels.begin(), levels.end());
    const double levelRange = std::max (maxLevel - minLevel, 1.0);
    std::sort (levels.begin(), levels.end());
    std::sort (onsets.begin(), onsets.end());
    const double medianLevel = levels[levels.size() / 2];
    const double sparseLimit = sparseShare * onsets[onsets.size() / 2];

    return { std::move (stats), std::move (groups), minLevel, levelRange, medianLevel, sparseLimit };
}

// The hook group (its score and the runner-up's kept in the groups): first
// among groups heard away from the song's edges, else among all repeated ones;
// -1 when no group repeats.
int hookGroupOf (SongStats& song)
{
    const auto count = (int) song.spans.size();
    auto& groups = song.groups;
    const double minLevel = song.minLevel, levelRange = song.levelRange;
    const auto isEdge = [count] (int span) { return span == 0 || span == count - 1; };
    const auto hookScore = [&] (const GroupStats& g) {
        return std::clamp ((g.meanLevel - minLevel) / levelRange, 0.0, 1.0) * hookLevelWeight
               + (double) std::min ((int) g.members.size(), hookRepeatsCounted) * hookRepeatWeight
               + hookLengthWeight * std::exp (-hookLengthFalloff * std::abs (std::log2 (g.meanBars / 8.0)));
    };
    int hookGroup = -1;
    for (int pass = 0; pass < 2 && hookGroup < 0; ++pass)
    {
        double best = -1.0;
        bool any = false;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            auto& group = groups[g];
            if (group.members.size() < 2)
                continue;
            if (pass == 0 && std::all_of (group.members.begin(), group.members.end(), isEdge))
                continue;
            group.hookScore = hookScore (group);
            any = true;
            if (group.hookScore > best)
            {
                best = group.hookScore;
                hookGroup = (int) g;
            }
        }
        if (any)
            break;
    }
    return hookGroup;
}
} // namespace

std::vector<SectionSpan> labelSpans (const Grouping& grouping, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows)
{
    const SpanMaterial material { b, rows, features };
    const auto& spans = grouping.spans;
    auto song = statisticsOf (grouping, material);
    const int hookGroup = hookGroupOf (song);
    const auto& stats = song.spans;
    const auto& groups = song.groups;
    const auto count = (int) spans.size();
    const double medianLevel = song.medianLevel, sparseLimit = song.sparseLimit;
    const auto isEdge = [count] (int span) { return span == 0 || span == count - 1; };
    double runnerUp = 0.0;
    for (size_t g = 0; g < groups.size(); ++g)
        if ((int) g != hookGroup)
            runnerUp = std::max (runnerUp, groups[g].hookScore);

    // Material heard once between two hooks on chords no other section plays
    // is the bridge, whatever its drums do; a sparse section on a verse's or
    // hook's chords is a breakdown.
    const auto betweenHooks = [&] (int i) {
        bool before = false, after = false;
        for (int k = 0; k < count; ++k)
            if (hookGroup >= 0 && stats[(size_t) k].group == hookGroup)
            {
                before = before || k < i;
                after = after || k > i;
            }
        return before && after;
    };
    // New as heard: a bridge may take up the verse's chords in another key.
    const auto newChords = [&] (int i) {
        for (int k = 0; k < count; ++k)
            if (k != i && keyShift (spans[(size_t) i], spans[(size_t) k], features) == 0)
                return false;
        return true;
    };

    // Short spans, each directly before a hook, on material of their own: the
    // pre-chorus, played once or before every hook.
    const auto leadsIntoHooks = [&] (const GroupStats& g) {
        return hookGroup >= 0 && std::all_of (g.members.begin(), g.members.end(), [&] (int k) {
                   return k + 1 < count && stats[(size_t) k + 1].group == hookGroup && stats[(size_t) k].bars <= prehookBars;
               });
    };

    std::vector<SectionSpan> out;
    for (int i = 0; i < count; ++i)
    {
        const auto& s = stats[(size_t) i];
        const auto& group = groups[(size_t) s.group];
        const bool edgeOnly = group.members.size() == 1 || std::all_of (group.members.begin(), group.members.end(), isEdge);
        juce::String label;
        if (s.group == hookGroup)
            label = "hook";
        else if (i == 0 && count > 1 && edgeOnly)
            label = "intro";
        else if (i == count - 1 && count > 1)
            label = edgeOnly ? "outro" : "verse";
        else if (leadsIntoHooks (group))
            label = "prehook";
        else if (group.members.size() >= 2)
            label = "verse";
        else if (betweenHooks (i) && newChords (i))
            label = "bridge";
        else if (sparseLimit > s.meanOnsets)
            label = "breakdown";
        else if (hookGroup >= 0 && groups[(size_t) hookGroup].meanLevel > s.meanLevel)
            label = "bridge";
        else
            label = "other";

        double confidence = otherConfidence;
        if (label == "hook")
            confidence = hookCoherenceWeight * group.coherence + hookScoreWeight * group.hookScore
                         + hookMarginWeight * std::clamp ((group.hookScore - runnerUp) / hookFullMargin, 0.0, 1.0);
        else if (label == "intro" || label == "outro")
            confidence = (group.members.size() == 1 ? edgeHeardOnce : 0.0) + (medianLevel > s.meanLevel ? edgeQuieter : edgeLouder);
        else if (label == "verse")
            confidence = (verseCoherenceBase + verseCoherenceWeight * group.coherence)
                         * (verseOnce + versePerRepeat * (double) (std::min ((int) group.members.size(), hookRepeatsCounted) - 1));
        else if (label == "prehook")
            confidence = prehookConfidence;
        else if (label == "breakdown" || label == "bridge")
            confidence = bridgeConfidence;

        out.push_back ({ features.firstBar + spans[(size_t) i].start + 1, features.firstBar + spans[(size_t) i].end + 1, label,
                         groupLetters (s.group), std::clamp (confidence, lowestConfidence, highestConfidence) });
    }
    return out;
}
} // namespace sections

std::vector<SectionSpan> detectSections (const BarFeatures& features)
{
    using namespace sections;
    if (features.numBars <= 0)
        return {};
    // The smoothed matrix finds the boundaries; the plain one places, compares
    // and groups the spans.
    const auto a = cosineMatrix (standardisedRows (features, true));
    const auto rows = standardisedRows (features, false);
    const auto b = cosineMatrix (rows);
    const auto boundaries = placeBoundaries (features, a, b);
    return labelSpans (groupSpans (mergedSpans (boundaries, features, b, rows), features, b, rows), features, b, rows);
}
} // namespace vesk::brain::analysis

namespace vesk::brain::analysis
{
namespace sections
{
namespace
{
// A bar whose vocal is this many dB under the loudest is not sung.
constexpr double voicedRangeDb = 30.0;

// Checkerboard novelty of the vocal alone at least this high: its tune changes
// there as clearly as from one sung tune to another.
constexpr double clearVocalEdge = 0.35;

// A hook the instrumental is this sure of (its group well above the
// runner-up) is told from the verses by the band alone.
constexpr double clearInstrumentalHook = 0.7;

// A section longer than this holds more than one phrase pair: the vocal may
// part it where its tune changes.
constexpr int longSectionBars = 8;

// The lift of a section the structure features do not reach.
constexpr double silentLiftDb = -200.0;

// A section is sung when at least this share of its bars is.
constexpr double sungCoverage = 0.5;

// Pairs of sung sections at least this alike, and 0.2 above the upper median,
// sing one tune.
constexpr double repeatedTuneFloor = 0.6;
constexpr double repeatedTuneAboveMedian = 0.2;

// What the vocal makes sure: a hook it hears repeated, an unsung section of a
// hook's group, a verse its tune tells from the hook; and how sure a section
// stays that the vocal takes a hook label from.
constexpr double vocalHookConfidence = 0.8;
constexpr double unsungHookConfidence = 0.6;
constexpr double vocalVerseConfidence = 0.55;
constexpr double demotedConfidence = 0.5;

// Unsung windows this like the sung hooks (against their likeness to each
// other), and at least the floor, with a quarter of their bars sung at most,
// are hooks too.
constexpr double unsungLikeness = 0.8, unsungLikenessFloor = 0.4, unsungCoverage = 0.25;

// Vocal cells this far above the median of the voiced cells, and at least the
// floor, repeat; runs under this share of the best one are not kept.
constexpr double stretchAboveMedian = 0.25, stretchFloor = 0.5, runShareOfBest = 0.4;

// A boundary where the vocal changes less than this share of a clear edge
// beside it moves to the edge.
constexpr double edgeOverBoundary = 0.5;

struct Run
{
    int lag = 0;
    int start = 0;
    int length = 0;
    double score = 0.0;
};

struct HookCandidate
{
    int bar = 0; // 1-based first bar of a window
    double score = 0.0;
};

bool overlaps (const Range& a, const Range& b) { return a.start < b.end && b.start < a.end; }

// The instrumental's boundaries are sure to within a phrase of four bars (no
// two lie nearer): a vocal edge nearer than that to one is that boundary.
constexpr int snapBars = 4;

int snap (int value, const std::vector<SectionSpan>& sections)
{
    int chosen = value;
    int nearest = snapBars;
    const auto consider = [&] (int boundary) {
        const int distance = std::abs (boundary - value);
        if (distance < nearest)
        {
            nearest = distance;
            chosen = boundary;
        }
    };
    for (const auto& s : sections)
        consider (s.startBar);
    for (const auto& s : sections)
        consider (s.endBar);
    return chosen;
}

// Every vocal bar index is b - firstBar - 1 of a 1-based bar b.
struct VocalBars
{
    const BarFeatures& features;
    const std::vector<bool>& voiced;

    int indexOf (int bar) const { return bar - features.firstBar - 1; }
    bool valid (int index) const { return index >= 0 && index < features.numBars; }
    bool isVoiced (int index) const { return valid (index) && voiced[(size_t) index]; }

    double coverage (int start, int end) const
    {
        if (end <= start)
            return 0.0;
        int count = 0;
        for (int b = start; b < end; ++b)
            count += isVoiced (indexOf (b)) ? 1 : 0;
        return (double) count / (double) (end - start);
    }
};

bool crossesASectionStart (const std::vector<SectionSpan>& sections, const Range& range)
{
    return std::any_of (sections.begin(), sections.end(),
                        [&] (const SectionSpan& s) { return s.startBar > range.start && s.startBar < range.end; });
}

// A repeated vocal stretch adds its edges as boundaries where the instrumental
// has none near, and never takes one away: the part of a section inside the
// stretch becomes a section of its own. An edge where the voice sings on as it
// sang before it (a verse of its tune twice) is no new section.
void addStretchEdges (std::vector<SectionSpan>& work, const Range& stretch, const VocalBars& vocal, const Matrix& v, double repeatAt)
{
    const auto singsOn = [&] (const SectionSpan& s, int edge) {
        const int bars = std::min (edge - s.startBar, s.endBar - edge);
        double sum = 0.0;
        int cells = 0;
        for (int j = 0; j < bars; ++j)
        {
            const int a = vocal.indexOf (edge - bars + j), b = vocal.indexOf (edge + j);
            if (vocal.isVoiced (a) && vocal.isVoiced (b))
            {
                sum += (double) v.at (a, b);
                ++cells;
            }
        }
        return cells > 3 && sum / cells >= repeatAt;
    };
    for (const bool atStart : { true, false })
    {
        const int edge = atStart ? stretch.start : stretch.end;
        const auto inside = std::find_if (work.begin(), work.end(),
                                          [edge] (const SectionSpan& s) { return s.startBar < edge && edge < s.endBar; });
        if (inside == work.end() || singsOn (*inside, edge))
            continue;
        const Range piece = atStart ? Range { edge, inside->endBar } : Range { inside->startBar, edge };
        carveSection (work, piece);
    }
}

void addUnsungHooks (std::vector<SectionSpan>& work, const BarFeatures& structure, const VocalBars& vocal)
{
    std::vector<const SectionSpan*> sungHooks;
    for (const auto& s : work)
        if (s.label == "hook" && vocal.coverage (s.startBar, s.endBar) >= sungCoverage)
            sungHooks.push_back (&s);
    if (sungHooks.size() < 2)
        return;
    int length = sungHooks.front()->endBar - sungHooks.front()->startBar;
    for (const auto* h : sungHooks)
        length = std::min (length, h->endBar - h->startBar);
    const auto group = sungHooks.front()->group;

    const auto ms = cosineMatrix (standardisedRows (structure, false));
    const int n = structure.numBars;
    const auto indexOf = [&] (int bar) { return bar - structure.firstBar - 1; };
    const auto validStart = [&] (int bar) { return indexOf (bar) >= 0 && indexOf (bar) + length - 1 < n; };

    std::vector<int> starts;
    for (const auto* h : sungHooks)
        if (validStart (h->startBar))
            starts.push_back (indexOf (h->startBar));
    double likeness = 0.0;
    int pairs = 0;
    for (size_t i = 0; i < starts.size(); ++i)
        for (size_t j = i + 1; j < starts.size(); ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < length; ++k)
                sum += (double) ms.at (starts[i] + k, starts[j] + k);
            likeness += sum / length;
            ++pairs;
        }
    if (pairs == 0)
        return;
    const double threshold = std::max (unsungLikeness * likeness / pairs, unsungLikenessFloor);

    std::vector<HookCandidate> candidates;
    for (int q = 0; q + length - 1 < n; ++q)
    {
        const int c = structure.firstBar + 1 + q;
        if (vocal.coverage (c, c + length) > unsungCoverage)
            continue;
        double score = 0.0;
        for (const int start : starts)
        {
            double sum = 0.0;
            for (int k = 0; k < length; ++k)
                sum += (double) ms.at (q + k, start + k);
            score += sum / length;
        }
        candidates.push_back ({ c, score / (double) starts.size() });
    }
    std::sort (candidates.begin(), candidates.end(), [] (const HookCandidate& a, const HookCandidate& b) { return a.score > b.score; });
    for (const auto& candidate : candidates)
    {
        if (candidate.score < threshold)
            break;
        const Range window { candidate.bar, candidate.bar + length };
        if (std::any_of (work.begin(), work.end(),
                         [&] (const SectionSpan& s) { return s.label == "hook" && overlaps (window, { s.startBar, s.endBar }); }))
            continue;
        const Range snapped { snap (window.start, work), snap (window.end, work) };
        // Sections the instrumental keeps apart stay apart.
        if (crossesASectionStart (work, snapped))
            continue;
        carveSection (work, snapped);
        for (auto& s : work)
            if (s.startBar == snapped.start && s.endBar == snapped.end)
            {
                s.label = "hook";
                s.group = group;
                s.confidence = unsungHookConfidence;
            }
    }
}
} // namespace

void carveSection (std::vector<SectionSpan>& sections, Range range)
{
    SectionSpan carved { range.start, range.end, "other", {}, otherConfidence };
    int most = 0;
    for (const auto& s : sections)
    {
        const int overlap = std::min (s.endBar, range.end) - std::max (s.startBar, range.start);
        if (overlap > most)
        {
            most = overlap;
            carved.group = s.group;
        }
    }

    std::vector<SectionSpan> out;
    for (const auto& s : sections)
    {
        if (std::min (s.endBar, range.end) - std::max (s.startBar, range.start) <= 0)
        {
            out.push_back (s);
            continue;
        }
        if (s.startBar < range.start)
        {
            auto before = s;
            before.endBar = range.start;
            out.push_back (before);
        }
        if (s.endBar > range.end)
        {
            auto after = s;
            after.startBar = range.end;
            out.push_back (after);
        }
    }
    out.push_back (carved);
    std::sort (out.begin(), out.end(), [] (const SectionSpan& a, const SectionSpan& b) { return a.startBar < b.startBar; });

    for (size_t p = 0; p < out.size();)
    {
        if (out.size() >= 2 && out[p].endBar - out[p].startBar <= 1 && out[p].startBar != range.start)
        {
            if (p == 0)
                out[1].startBar = out[0].startBar;
            else
                out[p - 1].endBar = out[p].endBar;
            out.erase (out.begin() + (std::ptrdiff_t) p);
            continue;
        }
        ++p;
    }
    sections = std::move (out);
}

namespace
{
// Cells of the vocal similarity at least this high repeat: 0.25 above the
// median of the voiced cells four bars or more apart, and at least 0.5; none
// without such cells.
std::optional<double> stretchThreshold (const Matrix& v, const std::vector<bool>& voiced, int n)
{
    std::vector<float> values;
    for (int r = 0; r < n; ++r)
        for (int c = r + 4; c < n; ++c)
            if (voiced[(size_t) r] && voiced[(size_t) c])
                values.push_back (v.at (r, c));
    if (values.empty())
        return std::nullopt;
    std::sort (values.begin(), values.end());
    return std::max ((double) values[values.size() / 2] + stretchAboveMedian, stretchFloor);
}
} // namespace

std::vector<Range> repeatedVocalStretches (const BarFeatures& vocal, const Matrix& v, const std::vector<bool>& voiced)
{
    const int n = vocal.numBars;
    const auto threshold = stretchThreshold (v, voiced, n);
    if (! threshold || n < 8)
        return {};
    const double t = *threshold;
    const auto good = [&] (int r, int lag) {
        return voiced[(size_t) r] && voiced[(size_t) (r + lag)] && (double) v.at (r, r + lag) >= t;
    };

    std::vector<Run> runs;
    for (int lag = 4; lag <= n - 4; ++lag)
    {
        int r = 0;
        while (r + lag < n)
        {
            if (! good (r, lag))
            {
                ++r;
                continue;
            }
            const int s = r;
            int e = r;
            double sum = 0.0;
            int count = 0;
            int at = r;
            while (at + lag < n)
            {
                if (good (at, lag))
                {
                    sum += (double) v.at (at, at + lag);
                    ++count;
                    e = at;
                    ++at;
                    continue;
                }
                // One bad cell between good ones is stepped over.
                if (at - 1 == e && at + 1 + lag < n && good (at + 1, lag))
                {
                    ++at;
                    continue;
                }
                break;
            }
            const int length = e - s + 1;
            if (length >= 4 && length <= lag)
                runs.push_back ({ lag, s, length, length * (sum / count - t) });
            r = e + 1;
        }
    }
    std::sort (runs.begin(), runs.end(), [] (const Run& a, const Run& b) { return a.score > b.score; });

    std::vector<Range> taken;
    const int vf = vocal.firstBar;
    for (const auto& run : runs)
    {
        if (run.score < runShareOfBest * runs.front().score)
            break;
        for (const Range range : { Range { vf + run.start + 1, vf + run.start + run.length + 1 },
                                   Range { vf + run.start + run.lag + 1, vf + run.start + run.lag + run.length + 1 } })
            if (std::none_of (taken.begin(), taken.end(), [&] (const Range& other) { return overlaps (range, other); }))
                taken.push_back (range);
    }
    std::sort (taken.begin(), taken.end(), [] (const Range& a, const Range& b) { return a.start < b.start; });
    return taken;
}
namespace
{
double vocalNovelty (const Matrix& v, int index)
{
    return index >= 0 && index < v.size ? novelty (v, index, phraseKernelBars, phraseKernelSigma) : 0.0;
}

// How high the voice sings in a bar: its upper bands against its lower ones.
double vocalHeight (const BarFeatures& vocal, int index)
{
    const auto& b = vocal.bands[(size_t) index];
    return ((double) b[3] + (double) b[4] + (double) b[5] - (double) b[0] - (double) b[1] - (double) b[2]) / 3.0;
}
} // namespace

std::vector<bool> voicedBars (const BarFeatures& vocal)
{
    std::vector<bool> voiced ((size_t) std::max (vocal.numBars, 0));
    if (vocal.numBars <= 0)
        return voiced;
    const double maxLevel = *std::max_element (vocal.levelDb.begin(), vocal.levelDb.end());
    for (int i = 0; i < vocal.numBars; ++i)
        voiced[(size_t) i] = (double) vocal.levelDb[(size_t) i] > maxLevel - voicedRangeDb;
    return voiced;
}

std::vector<int> vocalEdges (const BarFeatures& vocal, const Matrix& v, const std::vector<bool>& voiced)
{
    std::vector<int> edges;
    const int n = v.size;
    const auto sungAround = [&] (int i) {
        for (int k = i - 2; k < i + 2; ++k)
            if (k < 0 || k >= n || ! voiced[(size_t) k])
                return false;
        return true;
    };
    for (int i = 2; i + 2 <= n; ++i)
    {
        const double here = vocalNovelty (v, i);
        if (here >= clearVocalEdge && here >= vocalNovelty (v, i - 1) && here > vocalNovelty (v, i + 1) && sungAround (i))
            edges.push_back (vocal.firstBar + i + 1);
    }
    return edges;
}

void placeVocalEdges (std::vector<SectionSpan>& work, const std::vector<int>& edges, const BarFeatures& vocal, const Matrix& v)
{
    const auto noveltyAt = [&] (int bar) { return vocalNovelty (v, bar - vocal.firstBar - 1); };
    for (const int edge : edges)
    {
        // The boundary nearest the edge, other than the song's first bar.
        size_t nearest = 0;
        for (size_t k = 1; k < work.size(); ++k)
            if (nearest == 0 || std::abs (work[k].startBar - edge) < std::abs (work[nearest].startBar - edge))
                nearest = k;
        if (nearest > 0 && std::abs (work[nearest].startBar - edge) < snapBars)
        {
            // A clear edge where the vocal hardly changes at the boundary moves it,
            // when both sections keep two bars or more.
            auto& before = work[nearest - 1];
            auto& after = work[nearest];
            if (after.startBar != edge && before.group != after.group && noveltyAt (after.startBar) < edgeOverBoundary * noveltyAt (edge)
                && edge - before.startBar >= 2 && after.endBar - edge >= 2)
            {
                before.endBar = edge;
                after.startBar = edge;
            }
            continue;
        }
        const auto inside = std::find_if (work.begin(), work.end(), [edge] (const SectionSpan& s) { return s.startBar < edge && edge < s.endBar; });
        // Sections last whole phrases: a long one parts only on its own phrase grid.
        if (inside != work.end() && inside->endBar - inside->startBar > longSectionBars && (edge - inside->startBar) % phraseKernelBars == 0
            && edge - inside->startBar >= phraseKernelBars && inside->endBar - edge >= phraseKernelBars)
            carveSection (work, { edge, inside->endBar });
    }
}

std::vector<VocalHookEvidence::Pair> sungPairs (const std::vector<SectionSpan>& work, const BarFeatures& vocal, const Matrix& v,
                                                const std::vector<bool>& voiced)
{
    const VocalBars bars { vocal, voiced };
    std::vector<bool> sung (work.size());
    for (size_t k = 0; k < work.size(); ++k)
        sung[k] = bars.coverage (work[k].startBar, work[k].endBar) >= sungCoverage;
    std::vector<VocalHookEvidence::Pair> pairs;
    for (size_t k = 0; k < work.size(); ++k)
        for (size_t l = k + 1; l < work.size(); ++l)
        {
            if (! sung[k] || ! sung[l])
                continue;
            double best = 0.0;
            for (int d = -2; d <= 2; ++d)
            {
                double sum = 0.0;
                int cells = 0;
                for (int j = 0; j < work[k].endBar - work[k].startBar; ++j)
                {
                    const int a = bars.indexOf (work[k].startBar) + j;
                    const int barB = work[l].startBar + d + j;
                    const int b = bars.indexOf (barB);
                    if (! bars.isVoiced (a) || ! bars.isVoiced (b) || barB < work[l].startBar || barB >= work[l].endBar)
                        continue;
                    sum += (double) v.at (a, b);
                    ++cells;
                }
                if (cells > 3)
                    best = std::max (best, sum / cells);
            }
            pairs.push_back ({ (int) k, (int) l, best });
        }
    return pairs;
}

std::vector<int> tunesOf (size_t sections, const std::vector<VocalHookEvidence::Pair>& pairs)
{
    std::vector<int> tune (sections, -1);
    if (pairs.empty())
        return tune;
    std::vector<double> similarities;
    for (const auto& pair : pairs)
        similarities.push_back (pair.similarity);
    const auto middle = similarities.begin() + (std::ptrdiff_t) (similarities.size() / 2);
    std::nth_element (similarities.begin(), middle, similarities.end());
    const double threshold = std::max (*middle + repeatedTuneAboveMedian, repeatedTuneFloor);

    std::vector<int> root (sections);
    std::iota (root.begin(), root.end(), 0);
    const auto find = [&] (int k) {
        while (root[(size_t) k] != k)
            k = root[(size_t) k];
        return k;
    };
    std::vector<bool> repeated (sections, false);
    for (const auto& pair : pairs)
        if (pair.similarity >= threshold)
        {
            repeated[(size_t) pair.first] = repeated[(size_t) pair.second] = true;
            root[(size_t) find (pair.second)] = find (pair.first);
        }
    for (size_t k = 0; k < sections; ++k)
        if (repeated[k])
            tune[k] = find ((int) k);
    return tune;
}

std::vector<bool> toldApartByTheInstrumental (const std::vector<SectionSpan>& sections)
{
    const auto last = sections.size() - 1;
    std::map<juce::String, int> verses, hooks;
    std::set<juce::String> hooksInTheMiddle;
    for (size_t k = 0; k < sections.size(); ++k)
    {
        const auto& s = sections[k];
        if (s.label == "verse")
            ++verses[s.group];
        if (s.label == "hook")
        {
            ++hooks[s.group];
            if (k > 0 && k < last && s.confidence >= clearInstrumentalHook)
                hooksInTheMiddle.insert (s.group);
        }
    }
    const bool hookHeardAgain = std::any_of (hooks.begin(), hooks.end(), [&] (const auto& h) { return h.second >= 2 && hooksInTheMiddle.count (h.first) != 0; });
    std::vector<bool> told (sections.size(), false);
    for (size_t k = 0; k < sections.size() && hookHeardAgain; ++k)
        told[k] = sections[k].label == "verse" && verses[sections[k].group] >= 2;
    return told;
}
std::vector<double> sectionLifts (const std::vector<SectionSpan>& work, const BarFeatures& vocal, const std::vector<bool>& voiced,
                                  const BarFeatures* structure)
{
    const VocalBars bars { vocal, voiced };
    const auto& f = structure != nullptr ? *structure : vocal;
    std::vector<double> lifts;
    for (const auto& s : work)
    {
        double sum = 0.0, height = 0.0;
        int counted = 0, sungBars = 0;
        for (int b = s.startBar; b < s.endBar; ++b)
        {
            if (const int i = b - f.firstBar - 1; i >= 0 && i < f.numBars)
            {
                sum += (double) f.levelDb[(size_t) i];
                ++counted;
            }
            if (const int i = bars.indexOf (b); bars.isVoiced (i))
            {
                height += vocalHeight (vocal, i);
                ++sungBars;
            }
        }
        lifts.push_back ((counted > 0 ? sum / counted : silentLiftDb) + (sungBars > 0 ? height / sungBars : 0.0));
    }
    return lifts;
}

int hookTuneOf (const std::vector<int>& tune, const std::vector<double>& lifts)
{
    int hookTune = -1, mostSections = 0;
    double mostLift = 0.0;
    for (size_t k = 0; k < tune.size(); ++k)
    {
        if (tune[k] != (int) k)
            continue;
        int sections = 0;
        double liftSum = 0.0;
        for (size_t l = 0; l < tune.size(); ++l)
            if (tune[l] == (int) k)
            {
                ++sections;
                liftSum += lifts[l];
            }
        const double meanLift = liftSum / sections;
        if (sections > mostSections || (sections == mostSections && meanLift > mostLift))
        {
            hookTune = (int) k;
            mostSections = sections;
            mostLift = meanLift;
        }
    }
    return hookTune;
}

void relabelByTune (std::vector<SectionSpan>& work, const std::vector<SectionSpan>& sectionList, const std::vector<bool>& flagged,
                    const std::vector<bool>& sung, const std::vector<int>& tune)
{
    // A hook the instrumental heard more than once, not only at the song's
    // edges, is a repeat of the hook.
    const auto lastIndex = (int) sectionList.size() - 1;
    const auto repeatOfAHook = [&] (const SectionSpan& s) {
        int hooks = 0;
        bool inMiddle = false;
        for (int k = 0; k <= lastIndex; ++k)
            if (const auto& o = sectionList[(size_t) k]; o.label == "hook" && o.group == s.group)
            {
                ++hooks;
                inMiddle = inMiddle || (k > 0 && k < lastIndex);
            }
        return hooks >= 2 && inMiddle;
    };

    std::set<juce::String> hookGroups;
    for (size_t k = 0; k < work.size(); ++k)
        if (flagged[k])
            hookGroups.insert (work[k].group);
    for (size_t k = 0; k < work.size(); ++k)
    {
        auto& s = work[k];
        if (! sung[k] && hookGroups.count (s.group) != 0)
        {
            s.label = "hook";
            s.confidence = std::max (s.confidence, unsungHookConfidence);
        }
        else if (flagged[k])
        {
            s.label = "hook";
            s.confidence = std::max (s.confidence, vocalHookConfidence);
        }
        else if (s.label == "hook" && (! repeatOfAHook (s) || (tune[k] >= 0 && s.confidence < clearInstrumentalHook)))
        {
            // A hook the band alone was unsure of, sung on a tune of its own
            // that comes back, is a verse.
            s.label = sung[k] ? "verse" : k == 0 ? "intro" : k + 1 == work.size() ? "outro" : "other";
            s.confidence = tune[k] >= 0 ? vocalVerseConfidence : std::min (s.confidence, demotedConfidence);
        }
        else if (s.label == "other" && tune[k] >= 0)
        {
            // A tune sung again that is not the hook's, where the instrumental
            // heard nothing of its own: a verse.
            s.label = "verse";
            s.confidence = std::max (s.confidence, vocalVerseConfidence);
        }
    }
}

void hooksShareOneGroup (std::vector<SectionSpan>& work)
{
    const auto firstHook = std::find_if (work.begin(), work.end(), [] (const SectionSpan& s) { return s.label == "hook"; });
    if (firstHook != work.end())
    {
        // A hook cut out of a longer section keeps that section's group, which
        // the rest of it still holds: the hooks then are a group of their own.
        auto group = firstHook->group;
        const auto holds = [&] (const juce::String& g, bool hooks) {
            return std::any_of (work.begin(), work.end(), [&] (const SectionSpan& s) { return s.group == g && (s.label == "hook") == hooks; });
        };
        if (holds (group, false))
            for (int g = 0;; ++g)
                if (const auto letters = groupLetters (g); ! holds (letters, false) && ! holds (letters, true))
                {
                    group = letters;
                    break;
                }
        for (auto& s : work)
            if (s.label == "hook")
                s.group = group;
    }

}
} // namespace sections

VocalHookEvidence relabelHooksFromVocals (std::vector<SectionSpan>& sectionList, const BarFeatures& vocal, const BarFeatures* structure)
{
    using namespace sections;
    VocalHookEvidence evidence;
    if (vocal.numBars < 4 || sectionList.size() < 2)
        return evidence;

    const auto voiced = voicedBars (vocal);
    const VocalBars bars { vocal, voiced };
    const auto v = cosineMatrix (standardisedRows (vocal, false));
    auto work = sectionList;

    // Where the vocal repeats across a section start, and where its tune changes.
    const double repeatAt = stretchThreshold (v, voiced, vocal.numBars).value_or (0.5);
    for (const auto& range : repeatedVocalStretches (vocal, v, voiced))
    {
        const Range snapped { snap (range.start, work), snap (range.end, work) };
        if (snapped.end - snapped.start >= 4)
            addStretchEdges (work, snapped, bars, v, repeatAt);
    }
    placeVocalEdges (work, vocalEdges (vocal, v, voiced), vocal, v);

    std::vector<bool> sung (work.size());
    for (size_t k = 0; k < work.size(); ++k)
        sung[k] = bars.coverage (work[k].startBar, work[k].endBar) >= sungCoverage;
    evidence.pairs = sungPairs (work, vocal, v, voiced);
    if (evidence.pairs.empty())
        return evidence;

    // Sections whose vocals repeat each other sing one tune. A verse tune sung
    // again repeats as well as the hook's; the hook is the tune that comes back
    // most, in the sections with the most lift (the band louder, the voice
    // higher). Verses the instrumental tells from its hooks stay verses.
    auto tune = tunesOf (work.size(), evidence.pairs);
    const auto told = toldApartByTheInstrumental (work);
    for (size_t k = 0; k < work.size(); ++k)
        if (told[k])
            tune[k] = -1;
    if (std::all_of (tune.begin(), tune.end(), [] (int t) { return t < 0; }))
        return evidence;

    const int hookTune = hookTuneOf (tune, sectionLifts (work, vocal, voiced, structure));
    std::vector<bool> flagged (work.size(), false);
    for (size_t k = 0; k < work.size(); ++k)
        flagged[k] = tune[k] >= 0 && tune[k] == hookTune;

    relabelByTune (work, sectionList, flagged, sung, tune);
    hooksShareOneGroup (work);

    if (structure != nullptr)
        addUnsungHooks (work, *structure, bars);

    sectionList = std::move (work);
    evidence.applied = true;
    return evidence;
}
} // namespace vesk::brain::analysis
