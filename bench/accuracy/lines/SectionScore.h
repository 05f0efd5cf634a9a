// Found sections scored against a song's known form, the same way for every
// kind of section the readers give (bars, label, group and confidence).
#pragma once

#include "Tally.h"

#include "brain/analysis/AnalysisSections.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::accuracy::lines
{
// A section of a song's known form: its label, its material's letter, its
// length in bars and how many semitones it is played above the song's key (a
// last chorus raised a step).
struct FormPart
{
    const char* label;
    const char* group;
    int bars;
    int raise = 0;
};

struct SectionTruth
{
    int start, end; // bars, end exclusive
    std::string label, group;
};

// The three tables a section reader fills, by their headings.
struct SectionTables
{
    const char* boundaries;
    const char* labels;
    const char* groups;
};

// The same three tables by the generator family of the song's harmony and its
// form, so a rule fitted on one family is read on the others.
inline const SectionTables& familyTables()
{
    static const SectionTables tables { "sections by generator family: boundaries within a bar (sure at the reader's sure line)",
                                        "sections by generator family: labels (sure at the reader's sure line)",
                                        "sections by generator family: groups (sure: both at the reader's sure line)" };
    return tables;
}

// The sections a form's parts make, from bar 1.
inline std::vector<SectionTruth> truthOf (const std::vector<FormPart>& parts)
{
    std::vector<SectionTruth> truth;
    int at = 1;
    for (const auto& p : parts)
    {
        truth.push_back ({ at, at + p.bars, p.label, p.group });
        at += p.bars;
    }
    return truth;
}

template <typename Found>
juce::String describeFound (const std::vector<Found>& found)
{
    juce::String got;
    for (const auto& s : found)
        got << s.startBar << "-" << s.endBar << " " << s.label << " " << s.group << " " << juce::String (s.confidence, 2) << "; ";
    return got;
}

inline juce::String describeTruth (const std::vector<SectionTruth>& truth)
{
    juce::String want;
    for (const auto& t : truth)
        want << t.start << "-" << t.end << " " << t.label << " " << t.group << "; ";
    return want;
}

// Boundaries: every true one found within a bar, every found one near none
// wrong. Labels and groups through each true section's most-overlapping found
// one. Sure at the reader's sure line, a pair when both are.
template <typename Found>
void scoreSectionsAgainst (Tally& tally, const SectionTables& tables, const std::string& group, Half half,
                           const std::vector<SectionTruth>& truth, const std::vector<Found>& found, const std::string& why)
{
    constexpr double sure = vesk::brain::analysis::sections::sureConfidence;
    for (size_t t = 1; t < truth.size(); ++t)
    {
        const Found* near = nullptr;
        for (const auto& s : found)
            if (std::abs (s.startBar - truth[t].start) <= 1 && (near == nullptr || std::abs (s.startBar - truth[t].start) < std::abs (near->startBar - truth[t].start)))
                near = &s;
        tally.add (tables.boundaries, group, half, near != nullptr, near != nullptr && near->confidence >= sure,
                   why + " (bar " + std::to_string (truth[t].start) + ")");
    }
    for (size_t s = 1; s < found.size(); ++s)
    {
        bool near = false;
        for (size_t t = 1; t < truth.size(); ++t)
            near = near || std::abs (found[s].startBar - truth[t].start) <= 1;
        if (! near)
            tally.add (tables.boundaries, group, half, false, found[s].confidence >= sure,
                       why + " (extra boundary at bar " + std::to_string (found[s].startBar) + ")");
    }
    std::vector<const Found*> match;
    for (const auto& t : truth)
    {
        const Found* best = nullptr;
        int most = 0;
        for (const auto& s : found)
            if (const int overlap = std::min (t.end, s.endBar) - std::max (t.start, s.startBar); overlap > most)
            {
                most = overlap;
                best = &s;
            }
        match.push_back (best);
    }
    for (size_t t = 0; t < truth.size(); ++t)
        tally.add (tables.labels, group, half, match[t] != nullptr && match[t]->label.toStdString() == truth[t].label,
                   match[t] != nullptr && match[t]->confidence >= sure, why + " (" + truth[t].label + " at bar " + std::to_string (truth[t].start) + ")");
    for (size_t a = 0; a < truth.size(); ++a)
        for (size_t b = a + 1; b < truth.size(); ++b)
        {
            if (match[a] == nullptr || match[b] == nullptr)
                continue;
            const bool same = truth[a].group == truth[b].group;
            tally.add (tables.groups, group, half, same == (match[a]->group == match[b]->group),
                       std::min (match[a]->confidence, match[b]->confidence) >= sure,
                       why + " (" + truth[a].label + " at bar " + std::to_string (truth[a].start) + " and " + truth[b].label + " at bar "
                           + std::to_string (truth[b].start) + (same ? " are the same material)" : " differ)"));
        }
}
} // namespace vesk::accuracy::lines
