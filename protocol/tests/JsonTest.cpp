/*
 * Pins the JSON text that goes over the wire: writer tests compare toJson and toLine output
 * character by character, and reader tests check which kind of juce::var parseJson yields and
 * which texts it refuses. Values that must be read go through parsed(), while refusals look at the
 * empty optional directly. parseMessage adds the rule that the top level is an object. The tests
 * share no state, so they can run in any order.
 */
#include "protocol/Json.h"
#include "protocol/Limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;

namespace
{
// A refusal is recorded but does not stop the test: the caller gets a void var and its own checks
// go on with that, instead of reading an empty optional.
juce::var parsed (std::string_view text)
{
    auto value = wire::parseJson (text);
    EXPECT_TRUE (value.has_value()) << text;
    return value.value_or (juce::var());
}

// nested (3) gives [[[]]], closed properly, so depth is the only thing that can get it refused.
std::string nested (int depth)
{
    return std::string (static_cast<size_t> (depth), '[') + std::string (static_cast<size_t> (depth), ']');
}
} // namespace

TEST (WireJson, WritesStrictCompactJson)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("text", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80")));
    // The literal is split because a hex escape takes every hex digit after it: \x01f would be one
    // character, not 0x01 and an f.
    object->setProperty ("ctl", juce::String ("a\"b\\c\nd\te\x01" "f"));
    object->setProperty ("int", 42);
    // The cast picks var's 64-bit constructor; a plain long literal would be ambiguous on
    // platforms where juce::int64 is long long.
    object->setProperty ("big", (juce::int64) 1700000000123);
    object->setProperty ("whole", 2.0);
    object->setProperty ("neg", -0.25);
    // JSON has no way to write NaN or infinity, so these come out as null, as undefined and void
    // do.
    object->setProperty ("nan", std::nan (""));
    object->setProperty ("inf", std::numeric_limits<double>::infinity());
    object->setProperty ("undef", juce::var::undefined());
    object->setProperty ("none", juce::var());
    object->setProperty ("flag", true);
    object->setProperty ("list", juce::Array<juce::var> { 1, "two", juce::var() });

    const juce::var value (object);
    const auto text = wire::toJson (value);
    // Keys keep the order they were set in, UTF-8 goes out unescaped, and 2.0 keeps its point so
    // that it reads back as a double.
    EXPECT_EQ (text,
               "{\"text\":\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\","
               "\"ctl\":\"a\\\"b\\\\c\\nd\\te\\u0001f\","
               "\"int\":42,\"big\":1700000000123,\"whole\":2.0,\"neg\":-0.25,"
               "\"nan\":null,\"inf\":null,\"undef\":null,\"none\":null,\"flag\":true,"
               "\"list\":[1,\"two\",null]}");
    EXPECT_EQ (wire::toLine (value), text + "\n");
}

TEST (WireJson, NumbersKeepAtMostFifteenDecimalPlaces)
{
    const struct { double value; const char* expected; } cases[] = {
        { 0.1, "0.1" },
        { 1.0 / 3.0, "0.333333333333333" },
        { 1.0e-20, "0.0" },
        { -1.0e-20, "0.0" },
        { -0.0, "0.0" },      // a value rounded to zero from below
        { 123456.789, "123456.789" },
        { -48.5, "-48.5" },
        { 1.0e20, "1e+20" },
        { 0.57, "0.57" },     // the doubles nearest short decimals keep their short text
        { 8.95, "8.95" },
        { 9.751, "9.751" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wire::toJson (c.value), c.expected) << c.value;

    // Spaced, as the brain's request bodies are laid out.
    auto* o = new juce::DynamicObject();
    o->setProperty ("endBar", 8.95);
    o->setProperty ("list", juce::Array<juce::var> { 0.57, 1, "x" });
    EXPECT_EQ (wire::toJson (juce::var (o), true), R"({"endBar": 8.95, "list": [0.57, 1, "x"]})");
}

TEST (WireJson, RoundTripsEveryKindOfValue)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("emoji", juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xa4 take 2")));
    inner->setProperty ("levels", juce::Array<juce::var> { -12.5, 0.0, 3, (juce::int64) 5000000000 });
    auto* outer = new juce::DynamicObject();
    outer->setProperty ("inner", juce::var (inner));
    outer->setProperty ("empty", juce::Array<juce::var>());
    outer->setProperty ("blank", juce::var (new juce::DynamicObject()));

    const juce::var original (outer);
    const auto back = parsed (wire::toJson (original));
    // Texts are compared because object vars are equal only when they hold the same DynamicObject.
    EXPECT_EQ (wire::toJson (back), wire::toJson (original));
    EXPECT_EQ (back["inner"]["emoji"].toString(), inner->getProperty ("emoji").toString());
    EXPECT_TRUE (back["inner"]["levels"][3].isInt64());
    EXPECT_TRUE (back["inner"]["levels"][2].isInt());
    EXPECT_TRUE (back["inner"]["levels"][1].isDouble());
}

TEST (WireJson, DecodesEscapes)
{
    EXPECT_EQ (parsed ("\"\\u00e9\\n\\/\"").toString(), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\n/")));
    // A surrogate pair is one character; halves alone and NUL become U+FFFD.
    EXPECT_EQ (parsed ("\"\\ud83d\\ude00\"").toString(), juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")));
    EXPECT_EQ (parsed ("\"a\\ud83db\"").toString(), juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd" "b")));
    EXPECT_EQ (parsed ("\"\\ude00\\u0000\"").toString(), juce::String (juce::CharPointer_UTF8 ("\xef\xbf\xbd\xef\xbf\xbd")));
}

TEST (WireJson, ReadsNumbers)
{
    EXPECT_TRUE (parsed ("2147483647").isInt());
    EXPECT_TRUE (parsed ("2147483648").isInt64());
    // Its digits without the sign exceed the int64 maximum by one, so reading them as positive
    // first and negating would overflow.
    EXPECT_TRUE (parsed ("-9223372036854775808").isInt64());
    const auto huge = parsed ("123456789012345678901234567890");
    ASSERT_TRUE (huge.isDouble());
    // Doubles of this size lie about 1.8e13 apart, so the tolerance allows some fifty steps of
    // rounding.
    EXPECT_NEAR (static_cast<double> (huge), 1.2345678901234568e29, 1e15);
    EXPECT_TRUE (std::isinf (static_cast<double> (parsed ("1e999"))));
    EXPECT_EQ (static_cast<double> (parsed ("-1e-999")), 0.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (parsed ("-0.5e1")), -5.0);
}

TEST (WireJson, RefusesWhatIsNotStrictJson)
{
    // std::string rather than const char*, so that the case with a NUL inside keeps its full 11
    // bytes.
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "{\"a\":1",
        "{\"a\":1}}",
        "{\"a\":1} x",
        "{\"a\":1,}",
        "[1,]",
        "{'a':1}",
        "{\"a\":'x'}",
        "{a:1}",
        "{\"a\" 1}",
        "\"unterminated",
        "\"tab\there\"",
        "\"bad \\a escape\"",
        "\"bad \\u12g4\"",
        "\"short \\u12\"",
        "01",
        "1.",
        ".5",
        "+1",
        "-",
        "1e",
        "NaN",
        "Infinity",
        "tru",
        "nul",
        std::string ("{\"a\":\"x\0y\"}", 11),
        "{\"a\":\"\xc3\"}",             // truncated sequence
        "{\"a\":\"\xc0\xaf\"}",         // overlong "/"
        "{\"a\":\"\xed\xa0\x80\"}",     // surrogate written as UTF-8
        "{\"a\":\"\xf4\x90\x80\x80\"}", // above U+10FFFF
        "{\"a\":\"\xff\"}",
        nested (wire::limits::maxJsonDepth + 1),
    };
    for (const auto& c : cases)
        EXPECT_FALSE (wire::parseJson (c).has_value()) << "accepted: " << c;

    // Exactly the limit passes; one level more, the last case above, does not.
    EXPECT_TRUE (wire::parseJson (nested (wire::limits::maxJsonDepth)).has_value());
}

TEST (WireJson, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // A megabyte of brackets must come back as a refusal, not a crash.
    const std::string deep (1 << 20, '[');
    EXPECT_FALSE (wire::parseJson (deep).has_value());
    // Objects are tried apart from arrays, as a parser may count depth or recurse for each in its
    // own place.
    std::string deepObjects;
    for (int i = 0; i < 100000; ++i)
        deepObjects += "{\"a\":";
    EXPECT_FALSE (wire::parseJson (deepObjects).has_value());
}

TEST (WireJson, MessagesMustBeObjects)
{
    EXPECT_TRUE (wire::parseMessage ("{\"type\":\"hello\"}").has_value());
    // Blanks and a trailing carriage return are JSON whitespace, so a line whose CR was kept still
    // parses.
    EXPECT_TRUE (wire::parseMessage (" {\"type\":\"hello\"} \r").has_value());
    for (const auto* line : { "[1,2]", "\"hello\"", "42", "null", "true" })
        EXPECT_FALSE (wire::parseMessage (line).has_value()) << line;
}

TEST (WireJson, DuplicateAndEmptyKeys)
{
    const auto v = parsed ("{\"a\":1,\"a\":2,\"\":3}");
    EXPECT_EQ (static_cast<int> (v["a"]), 2);
    // The later value replaced the first, and the empty key was dropped, since a juce::Identifier
    // must not be empty: one property remains of three.
    EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 1);
}
