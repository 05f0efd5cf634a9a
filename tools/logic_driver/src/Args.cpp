/*
 * Splits the command line into named values and bare flags, then reads them back with checks.
 * parse tells the two apart only by the word that follows an option, so it knows nothing of which
 * options exist. Malformed input becomes an "args" error, not an exception.
 */
#include "tools/logic_driver/src/Args.h"

#include <charconv>

namespace vesk::logic
{
namespace
{
bool isOption (const std::string& argument) { return argument.rfind ("--", 0) == 0; }
} // namespace

// For example, --depth 3 --ask gives values["depth"] = "3" and the flag "ask". A word that neither
// starts with "--" nor follows an option is an error.
Result<Args> Args::parse (const std::vector<std::string>& arguments)
{
    Args args;
    for (size_t i = 0; i < arguments.size();)
    {
        const auto& argument = arguments[i];
        if (! isOption (argument))
            return driverError ("args", "unexpected argument: " + argument);
        const auto name = argument.substr (2);
        // Only "--" marks an option, so "-1" is accepted as a value.
        if (i + 1 < arguments.size() && ! isOption (arguments[i + 1]))
        {
            // When an option is repeated with values, the last one wins.
            args.values[name] = arguments[i + 1];
            i += 2;
        }
        else
        {
            args.flags.insert (name);
            i += 1;
        }
    }
    return args;
}

// A missing option succeeds with an empty result; only a value that is present but unusable is an
// error. An option given as a bare flag counts as missing, since only values are searched.
Result<std::optional<std::int64_t>> Args::integer (const std::string& name) const
{
    const auto found = values.find (name);
    if (found == values.end())
        return std::optional<std::int64_t> {};
    const std::string& text = found->second;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no "+", and a sign must be followed by digits.
    const bool plus = begin != end && *begin == '+';
    if (plus)
        ++begin;
    const bool minus = begin != end && *begin == '-';
    const char* digits = begin + (minus ? 1 : 0);
    // Refuses a lone sign and "+-5", which would otherwise parse as -5 once the plus is skipped.
    bool allDigits = digits != end && ! (plus && minus);
    for (const char* p = digits; p != end && allDigits; ++p)
        allDigits = *p >= '0' && *p <= '9';
    std::int64_t number = 0;
    if (allDigits)
    {
        // Parsing starts at the minus, if there is one, but after a plus. A number too large for
        // 64 bits sets ec and falls through to the error.
        const auto parsed = std::from_chars (begin, end, number);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            return std::optional<std::int64_t> { number };
    }
    return driverError ("args", "--" + name + " must be an integer");
}

// An empty value or a bare flag is reported as missing too.
Result<std::string> Args::requireString (const std::string& name) const
{
    const auto found = values.find (name);
    if (found == values.end() || found->second.empty())
        return driverError ("args", "missing --" + name);
    return found->second;
}

// True for both forms, so "--ask" and "--ask yes" count alike.
bool Args::has (const std::string& name) const { return flags.count (name) > 0 || values.count (name) > 0; }

std::optional<std::string> Args::text (const std::string& name) const
{
    const auto found = values.find (name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}
} // namespace vesk::logic
