/*
 * Turns juce::var trees into strict JSON text and reads such text back. Writing recurses through
 * writeValue, which appends to one string and hands text and doubles to their own helpers. Reading
 * checks the input as UTF-8 and then runs a recursive-descent parser whose methods share one
 * cursor, pos: a parse method starts with pos on the first byte of its construct and, on success,
 * leaves it just past the last. A false from a parse method is passed straight up, so the caller
 * gets the whole document or nothing.
 */
#include "protocol/Json.h"

#include "protocol/Limits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::wire
{
namespace
{
// Encodes one code point in one to four bytes, with six payload bits in each continuation byte:
// U+20AC takes the third branch and becomes 0xe2 0x82 0xac. Surrogates and values above U+10FFFF
// are not checked here, so the callers replace them first.
void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    const auto u = static_cast<std::uint32_t> (c);
    if (u < 0x80)
    {
        out.push_back (static_cast<char> (u));
    }
    else if (u < 0x800)
    {
        out.push_back (static_cast<char> (0xc0 | (u >> 6)));
        out.push_back (static_cast<char> (0x80 | (u & 0x3f)));
    }
    else if (u < 0x10000)
    {
        out.push_back (static_cast<char> (0xe0 | (u >> 12)));
        out.push_back (static_cast<char> (0x80 | ((u >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (u & 0x3f)));
    }
    else
    {
        out.push_back (static_cast<char> (0xf0 | (u >> 18)));
        out.push_back (static_cast<char> (0x80 | ((u >> 12) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | ((u >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (u & 0x3f)));
    }
}

void writeString (std::string& out, const juce::String& text)
{
    out.push_back ('"');
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Decodes a whole code point, so a character above U+FFFF passes the switch once and not
        // as two halves.
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back (hex[(c >> 4) & 0xf]);
                    out.push_back (hex[c & 0xf]);
                }
                else if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                {
                    appendUtf8 (out, 0xfffd); // a lone surrogate cannot be written as UTF-8
                }
                else
                {
                    appendUtf8 (out, c);
                }
        }
    }
    out.push_back ('"');
}

// Picks one of four forms by value: null, scientific, fixed with one decimal, or the shortest
// fixed digits. std::to_chars ignores the locale, so the decimal separator is a point on every
// system.
void writeDouble (std::string& out, double d)
{
    // JSON has no spelling for infinity or NaN. parseNumber can yield an infinity from a literal
    // such as 1e999, and writing that value back gives null.
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }

    // Has to hold the longest fixed text made below, before any rounding: 5e-324 written without
    // an exponent needs 324 decimal places.
    char buffer[400];
    const auto magnitude = std::abs (d);

    // 1e15 comes out as 1e+15; the exponent makes parseNumber read it back as a double, though it
    // has no decimal point.
    if (magnitude >= 1.0e15)
    {
        const auto r = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::scientific);
        out.append (buffer, r.ptr);
        return;
    }

    // Integral values keep a ".0" so a reader still sees a floating-point number.
    // A zero is "0.0" whatever its sign: a value rounded to zero from below is
    // -0.0, which no reader should see as negative.
    if (d == 0.0)
    {
        out += "0.0";
        return;
    }
    // Integral values below 1e15 are exact in a double, so one decimal adds the ".0" and loses
    // nothing: 3 becomes 3.0.
    if (d == std::floor (d))
    {
        const auto r = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed, 1);
        out.append (buffer, r.ptr);
        return;
    }

    // The shortest digits are tried first. Only when they have more than maxDecimalPlaces decimals
    // is the number formatted again, this time rounded: 0.30000000000000004 has 17 and turns into
    // 0.300000000000000.
    auto r = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed);
    std::string_view text (buffer, static_cast<size_t> (r.ptr - buffer));
    const auto dot = text.find ('.');
    if (dot != std::string_view::npos && text.size() - dot - 1 > static_cast<size_t> (limits::maxDecimalPlaces))
    {
        r = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed, limits::maxDecimalPlaces);
        text = std::string_view (buffer, static_cast<size_t> (r.ptr - buffer));
        // Strips the padding that the fixed precision adds but keeps one digit after the point:
        // 0.300000000000000 shrinks to 0.3, and 0.000000000000000 stops at 0.0.
        while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.')
            text.remove_suffix (1);
        // A tiny negative such as -1e-20 is not equal to 0.0 above and becomes a signed zero only
        // through the rounding.
        if (text == "-0.0")
            text = "0.0";
    }
    out.append (text);
}

// Recurses for array items and property values and passes `spaced` down, so the whole text has one
// layout. Object members come out in the order the property set keeps them, which is the order of
// insertion.
void writeValue (std::string& out, const juce::var& v, bool spaced)
{
    if (v.isString())
    {
        writeString (out, v.toString());
    }
    else if (v.isBool())
    {
        out += static_cast<bool> (v) ? "true" : "false";
    }
    else if (v.isInt() || v.isInt64())
    {
        // Both integer widths go through int64. The text has no point or exponent, so parseNumber
        // reads it back as an integer.
        out += std::to_string (static_cast<juce::int64> (v));
    }
    else if (v.isDouble())
    {
        writeDouble (out, static_cast<double> (v));
    }
    else if (const auto* array = v.getArray())
    {
        out.push_back ('[');
        bool first = true;
        for (const auto& item : *array)
        {
            // The separator goes before an item, not after it, so an empty array is [] and no
            // trailing comma can appear.
            if (! first)
                out += spaced ? ", " : ",";
            first = false;
            writeValue (out, item, spaced);
        }
        out.push_back (']');
    }
    else if (auto* object = v.getDynamicObject())
    {
        out.push_back ('{');
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += spaced ? ", " : ",";
            first = false;
            writeString (out, property.name.toString());
            out += spaced ? ": " : ":";
            writeValue (out, property.value, spaced);
        }
        out.push_back ('}');
    }
    else
    {
        out += "null"; // void, undefined, methods, binary data
    }
}

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is malformed.
int sequenceLength (const unsigned char* p, size_t remaining) noexcept
{
    // `remaining` must be at least 1, because the first byte is read before any length check.
    // isValidUtf8 ensures this by looping only while bytes remain.
    const auto b0 = p[0];
    // A raw NUL counts as malformed although the encoding allows it; a NUL written as an escape is
    // replaced in parseString instead.
    if (b0 < 0x80)
        return b0 == 0 ? 0 : 1;

    int length = 0;
    std::uint32_t code = 0;
    // The lead byte gives the length and the top payload bits. A stray continuation byte (0x80 to
    // 0xbf) and bytes from 0xf8 up match no pattern and are refused.
    if ((b0 & 0xe0) == 0xc0)      { length = 2; code = b0 & 0x1fu; }
    else if ((b0 & 0xf0) == 0xe0) { length = 3; code = b0 & 0x0fu; }
    else if ((b0 & 0xf8) == 0xf0) { length = 4; code = b0 & 0x07u; }
    else return 0;

    // Must come before the loop, which would read past the end when the input stops in the middle
    // of a sequence.
    if (remaining < static_cast<size_t> (length))
        return 0;
    for (int i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3fu);
    }

    // Indexed by length: the lowest code point that needs that many bytes. The pair 0xc0 0xaf
    // decodes to 0x2f, below the 0x80 for length 2, so this overlong slash is refused.
    static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// Reads one document per instance, since pos is not reset between calls. It holds a view and not a
// copy, so the bytes must outlive the parser.
class Parser
{
public:
    explicit Parser (std::string_view text) : s (text) {}

    // White space may surround the value, but anything else after it fails the parse, because pos
    // then stops short of the end. Empty or blank input fails too: peek gives '\0' and parseNumber
    // finds no digit.
    std::optional<juce::var> parseDocument()
    {
        juce::var result;
        skipSpace();
        if (! parseValue (result, 0))
            return std::nullopt;
        skipSpace();
        if (pos != s.size())
            return std::nullopt;
        return result;
    }

private:
    std::string_view s;
    size_t pos = 0;

    bool atEnd() const noexcept { return pos >= s.size(); }
    // The '\0' at the end of input matches no token, so callers can test for a character without a
    // bounds check of their own. A real NUL byte cannot be mistaken for it, as parseJson has
    // refused such input.
    char peek() const noexcept { return atEnd() ? '\0' : s[pos]; }

    void skipSpace() noexcept
    {
        while (! atEnd() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    // Moves pos only on a full match. substr clips at the end of input, so a cut-off "tru"
    // compares unequal. The byte after the word is not examined: for "truex" this succeeds and the
    // caller then fails on the x.
    bool literal (std::string_view word) noexcept
    {
        if (s.substr (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    // `depth` is the number of containers already open around this value. Opening another passes
    // depth + 1, so with a limit of 64 the 64th level is accepted and the 65th refused. White
    // space is not skipped here; the callers do that first.
    bool parseValue (juce::var& out, int depth)
    {
        switch (peek())
        {
            case '{': return parseObject (out, depth + 1);
            case '[': return parseArray (out, depth + 1);
            case '"':
            {
                juce::String text;
                if (! parseString (text))
                    return false;
                out = text;
                return true;
            }
            // The value is set before the word is checked; on a mismatch the false return makes
            // the caller throw it away.
            case 't': out = true; return literal ("true");
            case 'f': out = false; return literal ("false");
            case 'n': out = juce::var(); return literal ("null");
            // Whatever starts no other value must be a number, so a stray bracket, a comma or the
            // end of input is refused there.
            default: return parseNumber (out);
        }
    }

    bool parseObject (juce::var& out, int depth)
    {
        if (depth > limits::maxJsonDepth)
            return false;
        ++pos; // '{'
        // `out` takes the reference at once, so the failing returns below leak nothing. The raw
        // pointer stays usable while `out` holds the object.
        auto* object = new juce::DynamicObject();
        out = juce::var (object);

        skipSpace();
        if (peek() == '}')
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipSpace();
            // Also reached after a comma, where a name is required: this is what refuses the
            // trailing comma in {"a":1,}.
            if (peek() != '"')
                return false;
            juce::String name;
            if (! parseString (name))
                return false;
            skipSpace();
            if (peek() != ':')
                return false;
            ++pos;
            skipSpace();
            // A name that occurs twice keeps its last value, since setProperty overwrites the
            // earlier one.
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            // An empty name cannot be a juce::Identifier; such a member is dropped.
            if (name.isNotEmpty())
                object->setProperty (juce::Identifier (name), value);
            skipSpace();
            if (peek() == ',')
            {
                ++pos;
                continue;
            }
            if (peek() == '}')
            {
                ++pos;
                return true;
            }
            return false;
        }
    }

    bool parseArray (juce::var& out, int depth)
    {
        if (depth > limits::maxJsonDepth)
            return false;
        ++pos; // '['
        juce::Array<juce::var> items;

        skipSpace();
        // The empty array needs its own exit, because the loop demands a value at the start of
        // each round and so refuses both [,] and [1,].
        if (peek() == ']')
        {
            ++pos;
            out = items;
            return true;
        }

        for (;;)
        {
            skipSpace();
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            items.add (std::move (value));
            skipSpace();
            if (peek() == ',')
            {
                ++pos;
                continue;
            }
            if (peek() == ']')
            {
                ++pos;
                out = std::move (items);
                return true;
            }
            return false;
        }
    }

    // Reads exactly four hex digits of either case. The subtraction cannot wrap, as pos does not
    // pass the end of s. After a bad digit pos has already moved, which does not matter because
    // the callers give up.
    bool hex4 (std::uint32_t& code) noexcept
    {
        if (s.size() - pos < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (s[pos++]));
            if (digit < 0)
                return false;
            code = (code << 4) | static_cast<std::uint32_t> (digit);
        }
        return true;
    }

    // Collects UTF-8 bytes and converts them once at the end; bytes above 0x7f are copied as they
    // stand. Serves values and member names alike, and the caller must have seen the opening
    // quote.
    bool parseString (juce::String& out)
    {
        ++pos; // opening quote
        std::string bytes;
        for (;;)
        {
            if (atEnd())
                return false;
            const auto c = static_cast<unsigned char> (s[pos]);
            if (c == '"')
            {
                ++pos;
                break;
            }
            // Strict JSON wants control characters escaped, so a raw tab or line feed between the
            // quotes ends the parse.
            if (c < 0x20)
                return false;
            if (c != '\\')
            {
                bytes.push_back (static_cast<char> (c));
                ++pos;
                continue;
            }

            ++pos;
            if (atEnd())
                return false;
            const auto e = s[pos++];
            switch (e)
            {
                case '"': bytes.push_back ('"'); break;
                case '\\': bytes.push_back ('\\'); break;
                case '/': bytes.push_back ('/'); break;
                case 'b': bytes.push_back ('\b'); break;
                case 'f': bytes.push_back ('\f'); break;
                case 'n': bytes.push_back ('\n'); break;
                case 'r': bytes.push_back ('\r'); break;
                case 't': bytes.push_back ('\t'); break;
                case 'u':
                {
                    std::uint32_t code = 0;
                    if (! hex4 (code))
                        return false;
                    if (code >= 0xd800 && code <= 0xdbff && s.substr (pos, 2) == "\\u")
                    {
                        const auto save = pos;
                        pos += 2;
                        std::uint32_t low = 0;
                        if (! hex4 (low))
                            return false;
                        if (low >= 0xdc00 && low <= 0xdfff)
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        else
                            pos = save; // the high half stands alone
                    }
                    // Lone surrogates and NUL cannot live in a juce::String.
                    if ((code >= 0xd800 && code <= 0xdfff) || code == 0)
                        code = 0xfffd;
                    appendUtf8 (bytes, static_cast<juce::juce_wchar> (code));
                    break;
                }
                default: return false;
            }
        }
        out = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
        return true;
    }

    // Walks the JSON grammar first and converts afterwards, because std::from_chars alone would
    // accept forms that JSON forbids, such as "01" or "1.".
    bool parseNumber (juce::var& out)
    {
        const auto start = pos;
        if (peek() == '-')
            ++pos;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller fails
        // on the leftover 1.
        if (peek() == '0')
        {
            ++pos;
        }
        else if (peek() >= '1' && peek() <= '9')
        {
            while (peek() >= '0' && peek() <= '9')
                ++pos;
        }
        else
        {
            return false;
        }

        bool integral = true;
        if (peek() == '.')
        {
            integral = false;
            ++pos;
            if (! (peek() >= '0' && peek() <= '9'))
                return false;
            while (peek() >= '0' && peek() <= '9')
                ++pos;
        }
        // std::from_chars reports too large and too small with the same error code, so the sign of
        // the exponent is kept to choose the result below.
        bool negativeExponent = false;
        if (peek() == 'e' || peek() == 'E')
        {
            integral = false;
            ++pos;
            if (peek() == '+' || peek() == '-')
                negativeExponent = s[pos++] == '-';
            if (! (peek() >= '0' && peek() <= '9'))
                return false;
            while (peek() >= '0' && peek() <= '9')
                ++pos;
        }

        const auto* first = s.data() + start;
        const auto* last = s.data() + pos;

        if (integral)
        {
            juce::int64 value = 0;
            const auto r = std::from_chars (first, last, value);
            if (r.ec == std::errc() && r.ptr == last)
            {
                // 5 is stored as an int and 3000000000 as an int64, so code that inspects the var
                // has to accept both types.
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    out = static_cast<int> (value);
                else
                    out = value;
                return true;
            }
            // Too large for 64 bits: read it as a floating-point number below.
        }

        double value = 0.0;
        const auto r = std::from_chars (first, last, value);
        if (r.ec == std::errc::result_out_of_range)
        {
            // 1e999 becomes infinity and 1e-999 becomes 0.0, each with the sign of the literal.
            const bool negative = s[start] == '-';
            value = negativeExponent ? (negative ? -0.0 : 0.0)
                                     : (negative ? -std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::infinity());
        }
        else if (r.ec != std::errc() || r.ptr != last)
        {
            return false;
        }
        out = value;
        return true;
    }
};
} // namespace

// Steps from sequence to sequence. Empty input is valid. A sequence is at least one byte and no
// longer than `remaining`, so the loop ends and the subtraction cannot wrap.
bool isValidUtf8 (std::string_view bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    size_t remaining = bytes.size();
    while (remaining > 0)
    {
        const auto length = sequenceLength (p, remaining);
        if (length == 0)
            return false;
        p += length;
        remaining -= static_cast<size_t> (length);
    }
    return true;
}

bool isObject (const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}

std::string toJson (const juce::var& value, bool spaced)
{
    std::string out;
    writeValue (out, value, spaced);
    return out;
}

// The line feed can mark the end of the line because writeString escapes those inside text and the
// layout itself adds none.
std::string toLine (const juce::var& value)
{
    auto line = toJson (value);
    line.push_back ('\n');
    return line;
}

// The check has to run first, since the parser copies bytes above 0x7f without looking at them.
std::optional<juce::var> parseJson (std::string_view bytes)
{
    if (! isValidUtf8 (bytes))
        return std::nullopt;
    return Parser (bytes).parseDocument();
}

// Valid JSON that is an array, a number or another non-object gives nothing, just as malformed
// text does, so the caller cannot tell the two apart.
std::optional<juce::var> parseMessage (std::string_view line)
{
    auto value = parseJson (line);
    if (! value || value->getDynamicObject() == nullptr)
        return std::nullopt;
    return value;
}
} // namespace vesk::wire
