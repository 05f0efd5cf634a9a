#pragma once

#include "brain/analysis/AnalysisFeatures.h"

#include <juce_core/juce_core.h>

#include <vector>

// The song's sections from its bar features: boundaries from a checkerboard
// novelty curve on the phrase grid, groups of the same material by diagonal
// similarity and average linkage, labels from repetition, position and level.
namespace vesk::brain::analysis
{
struct SectionSpan
{
    int startBar = 1; // 1-based; bar 1 starts at the grid's origin
    int endBar = 1;   // exclusive
    juce::String label;
    juce::String group;
    double confidence = 0.0;
};

// Consecutive sections covering every analysed bar once; empty without bars.
std::vector<SectionSpan> detectSections (const BarFeatures& features);

struct VocalHookEvidence
{
    struct Pair
    {
        int first = 0;
        int second = 0;
        double similarity = 0.0;
    };

    bool applied = false; // the sections were replaced by the relabelled ones
    std::vector<Pair> pairs;
};

// Hooks where the vocals repeat, demoted hooks where they do not, repeated vocal
// stretches across a section start carved out, and unsung look-alikes of the sung
// hooks (only with the structure features).
VocalHookEvidence relabelHooksFromVocals (std::vector<SectionSpan>& sections, const BarFeatures& vocal, const BarFeatures* structure);

namespace sections
{
// A section at or above this confidence is sure: the callers and the bench
// read it as a label to act on.
constexpr double sureConfidence = 0.5;

struct Matrix
{
    int size = 0;
    std::vector<float> values; // row-major

    float at (int i, int j) const noexcept { return values[(size_t) i * (size_t) size + (size_t) j]; }
};

using FeatureRow = std::array<float, 21>;

std::vector<FeatureRow> standardisedRows (const BarFeatures& features, bool smoothChroma);
Matrix cosineMatrix (const std::vector<FeatureRow>& rows);
// Boundary bar indices (from the first analysed bar, the song's first), ascending.
std::vector<int> pickBoundaries (const Matrix& a);
// A half-open range of bar indices from the first analysed bar.
struct Span
{
    int start = 0;
    int end = 0;
};

// The stages of detectSections, in order; `a` is the matrix of rows with the
// chroma smoothed, `b` and `rows` the plain ones.
//
// Boundaries (bar indices, ascending, at least four bars from either end):
// the novelty's picks; a phrase start where a repeating phrase stops repeating
// (and the next repeats), or a single phrase between two repeating ones, moves
// the pick nearest it there or adds one; an entry of the harmony adds one; the
// picks left are refined within two bars on `b`.
std::vector<int> placeBoundaries (const BarFeatures& features, const Matrix& a, const Matrix& b);
// The spans between the boundaries, neighbours as alike as 0.9 merged.
std::vector<Span> mergedSpans (const std::vector<int>& boundaries, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows);

// Spans and the groups of the same material (span indices, each ascending,
// groups in order of first appearance).
struct Grouping
{
    std::vector<Span> spans;
    std::vector<std::vector<int>> clusters;
};

// Average-linkage groups at 0.7, spans on other chords (compared up to a whole
// step apart) never together; a later span a whole number of times its group's
// first (eight bars or more, not at the song's edge) split into that many.
Grouping groupSpans (std::vector<Span> spans, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows);
// The sections: the hook group by repetition, level and an 8-bar length; a
// group of short spans each before a hook the prehook; intro, outro, verse,
// bridge, breakdown and other by position, repetition, chords and density;
// confidences from 0.2 to 0.97.
std::vector<SectionSpan> labelSpans (const Grouping& grouping, const BarFeatures& features, const Matrix& b, const std::vector<FeatureRow>& rows);

// "A" ... "Z", "AA", "AB", ...
juce::String groupLetters (int group);

// 1-based bars, end exclusive.
struct Range
{
    int start = 0;
    int end = 0;
};

// The stages of relabelHooksFromVocals, in order. Vocal bars count from the
// vocal features' first bar; sections and edges are 1-based bars.

// Bars sung: within 30 dB of the loudest vocal bar.
std::vector<bool> voicedBars (const BarFeatures& vocal);
// Bars where the vocal's tune changes clearly, between sung bars: peaks of its
// own checkerboard novelty (four bars each side) of at least 0.35. Where the
// voice only starts or stops there is no edge: singers come in early and late.
std::vector<int> vocalEdges (const BarFeatures& vocal, const Matrix& v, const std::vector<bool>& voiced);
// Each edge moves the section boundary less than four bars from it, between
// sections of different groups, when the vocal hardly changes at that boundary
// (under half the edge's novelty); and parts a section of more than eight bars
// with none near, on the section's four-bar phrase grid (both parts four bars
// or more, the later one "other" of the same group). No boundary is removed.
void placeVocalEdges (std::vector<SectionSpan>& work, const std::vector<int>& edges, const BarFeatures& vocal, const Matrix& v);
// Every pair of sung sections (half their bars sung or more) with the mean
// vocal similarity of their bars, the best of the second entered up to two
// bars early or late.
std::vector<VocalHookEvidence::Pair> sungPairs (const std::vector<SectionSpan>& work, const BarFeatures& vocal, const Matrix& v,
                                                const std::vector<bool>& voiced);
// The tune of each section: the first section of the pairs that repeat (0.2
// above the upper median and at least 0.6) it is joined to; -1 when its vocal
// repeats no other.
std::vector<int> tunesOf (size_t sections, const std::vector<VocalHookEvidence::Pair>& pairs);
// Each section's lift: the structure's mean level over its bars (the vocal's
// without structure features) plus how high the voice sings there (its upper
// bands over its lower ones, in dB).
std::vector<double> sectionLifts (const std::vector<SectionSpan>& work, const BarFeatures& vocal, const std::vector<bool>& voiced,
                                  const BarFeatures* structure);
// The hook's tune: the one sung in the most sections, then with the highest
// mean lift; -1 without a repeated tune.
int hookTuneOf (const std::vector<int>& tunes, const std::vector<double>& lifts);
// Labels by tune: flagged (the hook's tune) "hook" at 0.8 or more, unsung
// sections of a flagged group "hook" at 0.6 or more; a hook of the band heard
// once, or only at the edges, or unsure (under 0.7) and sung on a repeated
// tune of its own, "verse" when sung (0.55 on a repeated tune, else at most
// 0.5), else "intro", "outro" or "other"; an "other" on a repeated tune
// "verse" at 0.55 or more.
void relabelByTune (std::vector<SectionSpan>& work, const std::vector<SectionSpan>& instrumental, const std::vector<bool>& flagged,
                    const std::vector<bool>& sung, const std::vector<int>& tunes);
// Every hook takes the first hook's group, or a group of its own when that
// group also holds sections that are no hook.
void hooksShareOneGroup (std::vector<SectionSpan>& work);
// Verses the instrumental tells from a hook it heard twice and is sure of
// (0.7 or more, once or more away from the song's edges): sections labelled
// "verse" of a group of two or more. The vocal never makes these hooks.
std::vector<bool> toldApartByTheInstrumental (const std::vector<SectionSpan>& sections);

// Cuts [start, end) out of the sections as a section of its own.
void carveSection (std::vector<SectionSpan>& sections, Range range);
std::vector<Range> repeatedVocalStretches (const BarFeatures& vocal, const Matrix& v, const std::vector<bool>& voiced);
} // namespace sections
} // namespace vesk::brain::analysis
