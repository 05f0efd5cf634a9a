/*
 * Parses a whole JSON text by recursive descent. A single cursor moves forward through the view;
 * each step either consumes what it recognises or reports failure, and a failure anywhere makes
 * the whole parse return nothing. Values nest by calling back into the same function with a
 * growing depth, and the entry point finally checks that nothing but blanks is left over.
 */
#include "tools/logic_driver/testing/JsonRead.h"

#include <charconv>
#include <cctype>
#include <cstdlib>

namespace vesk::logic::fake
{
namespace
{
struct Reader
{
    // Only a view: the caller's characters must outlive the reader.
    std::string_view text;
    size_t at = 0;

    void blanks()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    // Skips blanks even when the character does not match, but consumes the character itself only
    // on a match.
    bool take (char c)
    {
        blanks();
        if (at < text.size() && text[at] == c)
            return ++at, true;
        return false;
    }
    // Skips no blanks and does not look at what follows the word. In "truex" the value is read as
    // true and the leftover x makes the caller fail.
    bool word (std::string_view w)
    {
        if (text.substr (at, w.size()) != w)
            return false;
        at += w.size();
        return true;
    }

    bool hex4 (unsigned& value)
    {
        if (at + 4 > text.size())
            return false;
        // Parsing stops at the first character that is not a hex digit, so the end pointer shows
        // whether all four were digits.
        const auto parsed = std::from_chars (text.data() + at, text.data() + at + 4, value, 16);
        if (parsed.ptr != text.data() + at + 4)
            return false;
        at += 4;
        return true;
    }

    // Returns the text between the quotes with escapes resolved, or nothing if there is no opening
    // quote, an unknown escape, or no closing quote before the end.
    std::optional<std::string> string()
    {
        if (! take ('"'))
            return std::nullopt;
        std::string out;
        while (at < text.size())
        {
            const char c = text[at++];
            if (c == '"')
                return out;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (at >= text.size())
                return std::nullopt;
            const char e = text[at++];
            switch (e)
            {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    unsigned cp = 0;
                    if (! hex4 (cp))
                        return std::nullopt;
                    if (cp >= 0xD800 && cp < 0xDC00 && word ("\\u"))
                    {
                        unsigned low = 0;
                        if (! hex4 (low))
                            return std::nullopt;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8 (out, cp);
                    break;
                }
                default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Json> value (int depth)
    {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
        // outermost value has depth 0.
        if (depth > 64)
            return std::nullopt;
        blanks();
        if (at >= text.size())
            return std::nullopt;
        const char c = text[at];
        if (c == '{')
        {
            ++at;
            JsonObject object;
            // The empty object is handled before the loop, which always expects a key. That is
            // also why a comma before the closing brace is refused.
            if (take ('}'))
                return Json (std::move (object));
            do
            {
                auto key = string();
                if (! key || ! take (':'))
                    return std::nullopt;
                auto item = value (depth + 1);
                if (! item)
                    return std::nullopt;
                // A repeated key replaces the earlier value.
                object[*key] = std::move (*item);
            } while (take (','));
            if (! take ('}'))
                return std::nullopt;
            return Json (std::move (object));
        }
        if (c == '[')
        {
            ++at;
            JsonArray array;
            if (take (']'))
                return Json (std::move (array));
            do
            {
                auto item = value (depth + 1);
                if (! item)
                    return std::nullopt;
                array.push_back (std::move (*item));
            } while (take (','));
            if (! take (']'))
                return std::nullopt;
            return Json (std::move (array));
        }
        if (c == '"')
        {
            auto s = string();
            if (! s)
                return std::nullopt;
            return Json (std::move (*s));
        }
        if (word ("true"))
            return Json (true);
        if (word ("false"))
            return Json (false);
        if (word ("null"))
            return Json();
        const size_t start = at;
        bool decimal = false;
        // Gathers every character a number could contain without checking their order; the
        // conversions below must then consume the entire run, so "1-2" is refused.
        while (at < text.size() && (std::isdigit (static_cast<unsigned char> (text[at])) || text[at] == '-' || text[at] == '+'
                                    || text[at] == '.' || text[at] == 'e' || text[at] == 'E'))
            decimal |= text[at] == '.' || text[at] == 'e' || text[at] == 'E', ++at;
        const auto number = text.substr (start, at - start);
        if (number.empty())
            return std::nullopt;
        // Numbers without a point or exponent stay integers. One too large for long long falls
        // through and is read as a decimal.
        if (! decimal)
        {
            long long whole = 0;
            const auto parsed = std::from_chars (number.data(), number.data() + number.size(), whole);
            if (parsed.ec == std::errc() && parsed.ptr == number.data() + number.size())
                return Json (whole);
        }
        double real = 0;
        const auto parsed = std::from_chars (number.data(), number.data() + number.size(), real);
        // Besides malformed text, this refuses a magnitude that a double cannot hold, such as
        // 1e999.
        if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
            return std::nullopt;
        return Json (real);
    }
};
} // namespace

std::optional<Json> parseJson (std::string_view text)
{
    Reader reader { text };
    auto value = reader.value (0);
    reader.blanks();
    // Text after the value is an error: "1 2" leaves the cursor on the 2.
    if (! value || reader.at != text.size())
        return std::nullopt;
    return value;
}
} // namespace vesk::logic::fake
