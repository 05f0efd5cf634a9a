#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The bench's tables: for each reader, readings split into right-and-sure,
// right-unsure, wrong-and-sure and wrong-unsure at the threshold its callers
// use, printed as aligned text.
namespace vesk::accuracy
{
struct Reading
{
    bool right = false;
    double confidence = 0.0;
};

struct Confusion
{
    int rightSure = 0, rightUnsure = 0, wrongSure = 0, wrongUnsure = 0;

    void add (const Reading& r, double threshold);
    int total() const noexcept { return rightSure + rightUnsure + wrongSure + wrongUnsure; }
    int right() const noexcept { return rightSure + rightUnsure; }
};

Confusion confusionOf (const std::vector<Reading>& readings, double threshold);

// For a reader with a confidence scale of its own (the peer): the lowest
// threshold at which it has no more right-and-sure readings than `target`, so
// its wrong-and-sure count compares with ours at the same right-and-sure.
double matchedThreshold (const std::vector<Reading>& readings, int target);

class TextTable
{
public:
    explicit TextTable (juce::StringArray heading);
    void add (juce::StringArray row);
    juce::String text() const;

private:
    std::vector<juce::StringArray> rows;
};

// "12" or "12 (40 %)" style cells.
juce::String count (int n);
juce::String share (int n, int of);
juce::String fixed (double x, int decimals);
} // namespace vesk::accuracy
