/*
 * Splits readings into four counts at a confidence threshold, finds the threshold that holds a
 * reader to a given right-and-sure count, and lays out rows of cells as text. Rows are only stored
 * as they arrive, and text() measures them all before it pads the first.
 */
#include "bench/accuracy/common/Tables.h"

#include <algorithm>

namespace vesk::accuracy
{
void Confusion::add (const Reading& r, double threshold)
{
    // A confidence equal to the threshold is sure, so matchedThreshold must step just above a
    // reading to shut it out.
    const bool sure = r.confidence >= threshold;
    if (r.right)
        ++(sure ? rightSure : rightUnsure);
    else
        ++(sure ? wrongSure : wrongUnsure);
}

Confusion confusionOf (const std::vector<Reading>& readings, double threshold)
{
    Confusion c;
    for (const auto& r : readings)
        c.add (r, threshold);
    return c;
}

double matchedThreshold (const std::vector<Reading>& readings, int target)
{
    std::vector<double> right;
    for (const auto& r : readings)
        if (r.right)
            right.push_back (r.confidence);
    // Highest first, so right[target] is the first reading too many. For 0.9, 0.8, 0.8, 0.5 and a
    // target of 2 the result is just over 0.8: both tied readings drop out and one stays sure.
    std::sort (right.begin(), right.end(), std::greater<double>());
    if (target <= 0 || right.empty())
        return right.empty() ? 0.0 : right.front() + 1e-9;
    if ((size_t) target >= right.size())
        return 0.0;
    // Just above the first right reading past the target.
    return right[(size_t) target] + 1e-9;
}

TextTable::TextTable (juce::StringArray heading)
{
    rows.push_back (std::move (heading));
}

void TextTable::add (juce::StringArray row)
{
    rows.push_back (std::move (row));
}

juce::String TextTable::text() const
{
    std::vector<int> widths;
    for (const auto& row : rows)
        for (int i = 0; i < row.size(); ++i)
        {
            // Rows may differ in length, so the widths grow to the longest one.
            if ((int) widths.size() <= i)
                widths.push_back (0);
            widths[(size_t) i] = std::max (widths[(size_t) i], row[i].length());
        }
    juce::String out;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        juce::String line;
        for (int i = 0; i < rows[r].size(); ++i)
        {
            const auto& cell = rows[r][i];
            line << (i == 0 ? cell.paddedRight (' ', widths[0]) : cell.paddedLeft (' ', widths[(size_t) i])) << "  ";
        }
        out << line.trimEnd() << "\n";
        if (r == 0)
            out << juce::String::repeatedString ("-", line.trimEnd().length()) << "\n";
    }
    return out;
}

juce::String count (int n)
{
    return juce::String (n);
}

juce::String share (int n, int of)
{
    // Gives "3/12", or a dash when there is nothing to count out of.
    return of <= 0 ? juce::String ("-") : juce::String (n) + "/" + juce::String (of);
}

juce::String fixed (double x, int decimals)
{
    return juce::String (x, decimals);
}
} // namespace vesk::accuracy
