/*
 * Rewrites Turtle text so that the scale points of an enumerated parameter carry consecutive whole
 * numbers counted up from its minimum. The text is cut at blank lines, blocks with both an
 * enumeration and scale points are renumbered, and the others are copied through unchanged. One
 * block that can't be renumbered fails the whole call, with the reason left in `why`. A separate
 * pass drops predicate lines whose object is `<>`.
 */
#include "plugin/lv2/ScalePoints.h"

#include <cmath>
#include <regex>

namespace vesk::lv2
{
namespace
{
// The patterns' character class also admits text such as "-" or "e", on which stod throws; that
// counts as no number, like a missing match.
std::optional<double> number (const std::string& block, const std::regex& pattern)
{
    std::smatch m;
    if (! std::regex_search (block, m, pattern))
        return std::nullopt;
    try
    {
        return std::stod (m[1].str());
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::string subjectOf (const std::string& block)
{
    const auto start = block.find_first_not_of ("\n");
    if (start == std::string::npos)
        return {};
    // On a one-line block find gives npos, and substr then clamps the length to the end.
    return block.substr (start, block.find ('\n', start) - start);
}

std::optional<std::string> fixBlock (const std::string& block, std::string& why)
{
    static const std::regex minimum (R"(lv2:minimum\s+([-+0-9.eE]+))");
    static const std::regex maximum (R"(lv2:maximum\s+([-+0-9.eE]+))");
    static const std::regex value (R"(rdf:value\s+[-+0-9.eE]+)");

    const auto lo = number (block, minimum);
    const auto hi = number (block, maximum);
    if (! lo || ! hi || *lo != std::floor (*lo) || *hi != std::floor (*hi) || *hi < *lo)
    {
        why = subjectOf (block) + " has scale points but no whole-number range.";
        return std::nullopt;
    }

    const auto points = std::distance (std::sregex_iterator (block.begin(), block.end(), value), std::sregex_iterator());
    // Both ends count: a range of 0 to 3 needs four points.
    if (points != static_cast<long> (*hi - *lo) + 1)
    {
        why = subjectOf (block) + " has " + std::to_string (points) + " scale points for a range of "
              + std::to_string (static_cast<long> (*hi - *lo) + 1) + " values.";
        return std::nullopt;
    }

    std::string out;
    auto from = block.cbegin();
    long index = 0;
    for (auto it = std::sregex_iterator (block.begin(), block.end(), value); it != std::sregex_iterator(); ++it, ++index)
    {
        // Copies the text since the previous match, so labels and order survive. With minimum 2,
        // the third point becomes 4.
        out.append (from, (*it)[0].first);
        out += "rdf:value " + std::to_string (static_cast<long> (*lo) + index);
        from = (*it)[0].second;
    }
    out.append (from, block.cend());
    return out;
}
} // namespace

std::optional<std::string> plainScalePoints (const std::string& ttl, std::string& why)
{
    // JUCE writes one subject per paragraph; a parameter's points stay inside it.
    std::string out;
    std::size_t pos = 0;
    while (pos < ttl.size())
    {
        auto end = ttl.find ("\n\n", pos);
        // Keeping the separator in the block lets the joined blocks reproduce the original
        // spacing.
        end = end == std::string::npos ? ttl.size() : end + 2;
        const auto block = ttl.substr (pos, end - pos);
        if (block.find ("lv2:scalePoint") != std::string::npos && block.find ("lv2:enumeration") != std::string::npos)
        {
            const auto fixed = fixBlock (block, why);
            if (! fixed)
                return std::nullopt;
            out += *fixed;
        }
        else
        {
            out += block;
        }
        pos = end;
    }
    return out;
}
std::string withoutEmptyAddresses (const std::string& ttl)
{
    // The lookahead leaves the final newline unconsumed, so that it can start a match on the next
    // line.
    static const std::regex empty (R"(\n[ \t]*[A-Za-z][\w-]*:[\w-]+[ \t]+<>[ \t]*;[ \t]*(?=\n))");
    return std::regex_replace (ttl, empty, "");
}
} // namespace vesk::lv2
