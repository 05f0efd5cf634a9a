#pragma once

#include "bench/accuracy/common/Corpus.h"
#include "bench/accuracy/common/Tables.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

// The bench's figures as the code before a change gave them, kept in the
// repository (one file per program, bench/accuracy/*/baseline.tsv): every
// table's cells per half and group, printed beside this run's as the change
// from them, and written anew on request.
namespace vesk::accuracy
{
class Baseline
{
public:
    // None given: nothing to compare with. A file not there yet: every group
    // prints as new.
    explicit Baseline (juce::File file = {});

    // A cell's text with its change from the baseline beside it: "12 (+3)",
    // "0.84 (-0.02)", the text alone when unchanged or not a number.
    juce::String cell (const juce::String& table, Half half, const juce::String& group, const juce::String& column, const juce::String& value);
    // The group's label, marked "(new)" when the baseline has no row of it.
    juce::String label (const juce::String& table, Half half, const juce::String& group) const;

    // Writes this run's cells. A run of part of the readers keeps the other
    // readers' cells (`keepOthers`); a run of all of them replaces the file.
    // False when it could not be written.
    bool write (bool keepOthers) const;
    juce::File file() const { return where; }

private:
    using Key = std::tuple<juce::String, juce::String, juce::String, juce::String>; // table, half, group, column
    juce::File where;
    std::map<Key, juce::String> before;
    mutable std::mutex lock;
    std::map<Key, juce::String> now;
};

// A table whose cells are compared with the baseline: a column's key is its
// heading, with the last two-word heading's first word before a bare one
// ("song RS", "RU" -> "song RU"), so repeated headings stay apart.
class BaselineTable
{
public:
    BaselineTable (Baseline& baseline, juce::String table, Half half, juce::StringArray heading);
    void add (juce::StringArray row); // the group's label first
    juce::String text() const { return table.text(); }

private:
    Baseline& baseline;
    juce::String name;
    Half half;
    juce::StringArray columns;
    TextTable table;
};
} // namespace vesk::accuracy
