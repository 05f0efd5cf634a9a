/*
 * Sets each figure of a run beside the one stored for the same table, half, group and column, and
 * can store the new set. The stored rows are read once, in the constructor, and never change
 * afterwards, so they are read without the lock. The mutex guards only this run's cells, which
 * cell() adds and write() reads back. BaselineTable sends every row through cell() and label()
 * before the text table gets it, so filling a table also collects what write() will save.
 */
#include "bench/accuracy/common/Baseline.h"

#include <cmath>
#include <optional>

namespace vesk::accuracy
{
namespace
{
// The number a cell starts with ("12", "0.84", "5/10"), if it starts with one.
std::optional<double> leadingNumber (const juce::String& text)
{
    const auto t = text.trim();
    // Only the leading number counts, so "5/10" gives 5. A lone "-" or "." passes this filter but
    // holds no digit, and the next test turns it away.
    const auto digits = t.initialSectionContainingOnly ("-+0123456789.");
    if (digits.isEmpty() || ! digits.containsAnyOf ("0123456789"))
        return std::nullopt;
    return digits.getDoubleValue();
}

int decimalsOf (const juce::String& text)
{
    const auto digits = text.trim().initialSectionContainingOnly ("-+0123456789.");
    const int point = digits.indexOfChar ('.');
    // "0.84" has its point at index 1 of 4 characters, which leaves 4 - 1 - 1 = 2 decimals.
    return point < 0 ? 0 : digits.length() - point - 1;
}
} // namespace

Baseline::Baseline (juce::File file) : where (std::move (file))
{
    if (where == juce::File() || ! where.existsAsFile())
        return;
    juce::StringArray lines;
    where.readLines (lines);
    for (const auto& line : lines)
    {
        if (line.startsWith ("#") || line.trim().isEmpty())
            continue;
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        // A row without exactly five fields is skipped. When a key comes twice, the later row
        // wins.
        if (fields.size() == 5)
            before[{ fields[0], fields[1], fields[2], fields[3] }] = fields[4];
    }
}

juce::String Baseline::cell (const juce::String& table, Half half, const juce::String& group, const juce::String& column, const juce::String& value)
{
    const Key key { table, nameOf (half), group, column };
    {
        // The plain value is kept before any comparison, so the saved file never holds a "(+3)"
        // note. The lock covers just this insertion.
        const std::scoped_lock hold (lock);
        now[key] = value;
    }
    const auto old = before.find (key);
    if (old == before.end())
        return value;
    const auto a = leadingNumber (value), b = leadingNumber (old->second);
    if (! a || ! b || *a == *b)
        return value;
    // The change is printed with the new value's decimals: "0.84" against a stored "0.86" gives
    // "0.84 (-0.02)". The minus comes with the number, so only a plus has to be added.
    const int decimals = decimalsOf (value);
    const double change = *a - *b;
    return value + " (" + (change > 0.0 ? "+" : "") + juce::String (change, decimals) + ")";
}

juce::String Baseline::label (const juce::String& table, Half half, const juce::String& group) const
{
    if (where == juce::File())
        return group;
    // An empty column sorts before all others, so this lands on the group's first row if there is
    // one. Otherwise it lands on a later group or the end, hence the check of all three parts.
    const auto from = before.lower_bound ({ table, nameOf (half), group, {} });
    const bool known = from != before.end() && std::get<0> (from->first) == table && std::get<1> (from->first) == nameOf (half)
                       && std::get<2> (from->first) == group;
    return known ? group : group + " (new)";
}

bool Baseline::write (bool keepOthers) const
{
    const std::scoped_lock hold (lock);
    // This run's cells are laid over the stored ones, so a key in both takes the new value.
    // Without `keepOthers`, stored rows this run did not produce are dropped.
    auto cells = keepOthers ? before : std::map<Key, juce::String> {};
    for (const auto& [key, value] : now)
        cells[key] = value;
    juce::String text ("# The accuracy bench's figures (bench/accuracy/run --write-baseline): table, half, group, column, value.\n");
    for (const auto& [key, value] : cells)
        text << std::get<0> (key) << "\t" << std::get<1> (key) << "\t" << std::get<2> (key) << "\t" << std::get<3> (key) << "\t" << value << "\n";
    // Unix line ends, as every other text in the repository.
    return where != juce::File() && where.replaceWithText (text, false, false, "\n");
}

// The printed table keeps the headings as given, while `columns` holds the longer keys. The
// baseline is held by reference and must outlive the table.
BaselineTable::BaselineTable (Baseline& b, juce::String t, Half h, juce::StringArray heading)
    : baseline (b), name (std::move (t)), half (h), table (heading)
{
    juce::String prefix;
    for (int i = 0; i < heading.size(); ++i)
    {
        const auto& title = heading[i];
        if (i > 0 && title.containsChar (' '))
            prefix = title.upToFirstOccurrenceOf (" ", false, false);
        columns.add (i == 0 || title.containsChar (' ') || prefix.isEmpty() ? title : prefix + " " + title);
    }
}

void BaselineTable::add (juce::StringArray row)
{
    if (row.isEmpty())
        return;
    const auto group = row[0];
    // Cells beyond the headings have no key, so they are printed as they are and not recorded.
    for (int i = 1; i < row.size() && i < columns.size(); ++i)
        row.set (i, baseline.cell (name, half, group, columns[i], row[i]));
    // The label is replaced last and from a copy, so "(new)" never gets into a key.
    row.set (0, baseline.label (name, half, group));
    table.add (std::move (row));
}
} // namespace vesk::accuracy
