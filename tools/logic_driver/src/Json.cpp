/*
 * Turns Json values into compact one-line text and converts between UTF-8 bytes and code points.
 * encodeJson and encodeOrdered both end up in the recursive write, which appends to one shared
 * output string and reports failure by returning false, so a single number it cannot write makes
 * the whole encoding come back empty. Strings, keys included, go through sanitiseUtf8 before they
 * are escaped, which is why the output is valid UTF-8 whatever bytes came in. decodeUtf8 does no
 * checking of its own and relies on its caller for valid text.
 */
#include "tools/logic_driver/src/Json.h"

#include <charconv>
#include <cmath>

namespace vesk::logic
{
namespace
{
bool inRange (unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

void appendReplacement (std::string& out) { out += "\xEF\xBF\xBD"; }

// Returns true in every case, which is why writeMember ignores the result for its key. The bool
// lets write return this call directly.
bool writeString (std::string& out, std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    const std::string clean = sanitiseUtf8 (text);
    out += '"';
    for (const char ch : clean)
    {
        // Unsigned on purpose: where char is signed, a byte from 0x80 up would be negative, pass
        // the c < 0x20 test and index hex out of range.
        const auto c = static_cast<unsigned char> (ch);
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                }
                else
                {
                    out += ch;
                }
        }
    }
    out += '"';
    return true;
}

// Declared ahead because writeMember and write call each other for nested objects.
bool write (std::string& out, const Json& value);

bool writeMember (std::string& out, const std::string& key, const Json& value)
{
    writeString (out, key);
    out += ':';
    return write (out, value);
}

// Tries the variant's alternatives one after another and recurses into arrays and objects. On
// false, out is left with a half-written value, so callers have to drop it, as encodeJson and
// encodeOrdered do.
bool write (std::string& out, const Json& value)
{
    if (value.isNull())
    {
        out += "null";
        return true;
    }
    if (const auto* b = value.boolean())
    {
        out += *b ? "true" : "false";
        return true;
    }
    if (const auto* i = value.integer())
    {
        out += std::to_string (*i);
        return true;
    }
    if (const auto* d = value.decimal())
    {
        // JSON has no spelling for infinity or NaN.
        if (! std::isfinite (*d))
            return false;
        char buffer[64];
        // Gives the shortest text that reads back as the same double, independent of the locale:
        // 0.5 gives "0.5" and 2.0 gives "2", with no decimal point. No terminator is written, so
        // the length comes from result.ptr.
        const auto result = std::to_chars (buffer, buffer + sizeof buffer, *d);
        out.append (buffer, result.ptr);
        return true;
    }
    if (const auto* s = value.string())
        return writeString (out, *s);
    if (const auto* a = value.array())
    {
        out += '[';
        bool first = true;
        for (const auto& item : *a)
        {
            if (! first)
                out += ',';
            first = false;
            if (! write (out, item))
                return false;
        }
        out += ']';
        return true;
    }
    // The other six alternatives have returned by now, so the pointer cannot be null. A new
    // alternative in Json::value needs its own branch above this line.
    const auto& object = *value.object();
    out += '{';
    bool first = true;
    for (const auto& [key, item] : object)
    {
        if (! first)
            out += ',';
        first = false;
        if (! writeMember (out, key, item))
            return false;
    }
    out += '}';
    return true;
}
} // namespace

Json Json::texts (const std::vector<std::string>& items)
{
    JsonArray array;
    array.reserve (items.size());
    for (const auto& item : items)
        array.emplace_back (item);
    return array;
}

std::optional<std::string> encodeJson (const Json& value)
{
    std::string out;
    if (! write (out, value))
        return std::nullopt;
    return out;
}

// Only the top level keeps its order; objects nested in the members are maps and come out sorted.
// A key given twice is written twice.
std::optional<std::string> encodeOrdered (const JsonOrdered& members)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : members)
    {
        if (! first)
            out += ',';
        first = false;
        if (! writeMember (out, key, item))
            return std::nullopt;
    }
    out += '}';
    return out;
}

std::string sanitiseUtf8 (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n)
    {
        const auto lead = static_cast<unsigned char> (bytes[i]);
        if (lead < 0x80)
        {
            out += static_cast<char> (lead);
            ++i;
            continue;
        }
        int continuations = 0;
        // The range allowed for the first continuation byte. Some leads narrow it: 0xE0 and 0xF0
        // to shut out overlong forms, 0xED to shut out surrogates, 0xF4 to stop at U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (inRange (lead, 0xC2, 0xDF))
            continuations = 1;
        else if (lead == 0xE0)
            continuations = 2, low = 0xA0;
        else if (inRange (lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF)
            continuations = 2;
        else if (lead == 0xED)
            continuations = 2, high = 0x9F;
        else if (lead == 0xF0)
            continuations = 3, low = 0x90;
        else if (inRange (lead, 0xF1, 0xF3))
            continuations = 3;
        else if (lead == 0xF4)
            continuations = 3, high = 0x8F;
        else
        {
            // A stray continuation byte, or a lead that no valid sequence starts with (0xC0, 0xC1,
            // 0xF5 and up). One byte is consumed, so the loop moves on.
            appendReplacement (out);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool valid = true;
        for (int k = 0; k < continuations; ++k, ++j)
        {
            const unsigned char from = k == 0 ? low : 0x80;
            const unsigned char to = k == 0 ? high : 0xBF;
            if (j >= n || ! inRange (static_cast<unsigned char> (bytes[j]), from, to))
            {
                valid = false;
                break;
            }
        }
        if (valid)
            out.append (bytes.substr (i, j - i));
        else
            appendReplacement (out);
        // After a failure j is at the byte that did not fit, and that byte is read again as a
        // possible lead. E2 82 41 gives one U+FFFD for the first two bytes and then "A".
        i = j;
    }
    return out;
}

std::vector<char32_t> decodeUtf8 (std::string_view text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // The length comes from the lead byte alone, and the mask below keeps its payload bits. E2
        // 82 AC has length 3: 0x2, then 0x82, then 0x20AC.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char> (text[i + k]) & 0x3F);
        out.push_back (cp);
        i += length;
    }
    return out;
}

// The reverse of decodeUtf8, choosing the shortest form by range: 0x20AC falls below 0x10000 and
// is written as E2 82 AC.
void appendUtf8 (std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char> (cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xC0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char> (0xE0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (cp >> 18));
        out += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
}
} // namespace vesk::logic
