#pragma once
// Letter-case helpers for the texts the DAW shows.

#include <cctype>
#include <string>

namespace vesk::logic
{
// ASCII letters lowered; other bytes (UTF-8 included) kept.
inline std::string lower (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

// Whether `text` contains `part`, ignoring the case of ASCII letters; the
// empty part is contained in nothing.
inline bool containsIgnoringCase (const std::string& text, const std::string& part)
{
    return ! part.empty() && lower (text).find (lower (part)) != std::string::npos;
}
} // namespace vesk::logic
