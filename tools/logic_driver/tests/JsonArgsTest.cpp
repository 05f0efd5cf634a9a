// The result writer's bytes and the option parser.

#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::logic
{
namespace
{
// Pins the exact bytes of the driver's JSON encoders and the way its option parser sorts a command
// line. The encoder cases build a value in memory, pass it to encodeJson or encodeOrdered and
// compare the text, or expect no text at all. The parser cases go through the parsed helper, which
// expects success, while the refusal case calls Args::parse itself to look at the error. The tests
// share no state, so their order does not matter.
TEST (DriverJson, WritesTheSortedCompactFormOfThePlatform)
{
    struct Row
    {
        const char* what;
        Json value;
        const char* expected;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\xFF" "b"
    // is two bytes, while "\xFFb" would be one oversized escape. The value 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so it comes out intact only if whole numbers are kept
    // as integers.
    const Row rows[] = {
        { "keys sorted, nested too",
          JsonObject { { "b", 1 }, { "a", JsonObject { { "z", true }, { "y", nullptr } } } },
          R"({"a":{"y":null,"z":true},"b":1})" },
        { "solidus escaped", JsonObject { { "path", "/Users/me/Song.logicx" } }, R"({"path":"\/Users\/me\/Song.logicx"})" },
        { "raw UTF-8", Json ("Caf\xC3\xA9 \xE2\x80\x9C" "x" "\xE2\x80\x9D"), "\"Caf\xC3\xA9 \xE2\x80\x9Cx\xE2\x80\x9D\"" },
        { "line feed, tab, quote, backslash", Json ("a\nb\tc\"d\\"), R"("a\nb\tc\"d\\")" },
        { "other control characters", Json (std::string ("\x01\x1f", 2)), R"("\u0001\u001f")" },
        { "bytes that are not UTF-8", Json ("a\xFF" "b\xC3"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"" },
        { "decimals shortest, whole ones bare", JsonArray { 120.0, 0.1, -2.5, 1e21 }, "[120,0.1,-2.5,1e+21]" },
        { "whole numbers", JsonArray { 0, -3, 9007199254740993LL }, "[0,-3,9007199254740993]" },
        { "empty containers", JsonObject { { "a", JsonArray {} }, { "b", JsonObject {} } }, R"({"a":[],"b":{}})" },
    };
    for (const auto& row : rows)
    {
        const auto text = encodeJson (row.value);
        ASSERT_TRUE (text.has_value()) << row.what;
        EXPECT_EQ (*text, row.expected) << row.what;
    }
}

TEST (DriverJson, NumbersThatAreNotFiniteCannotBeEncoded)
{
    EXPECT_FALSE (encodeJson (JsonObject { { "a", std::nan ("") } }).has_value());
    // The valid 1 before the infinity does not lead to a partial array; the whole result is empty.
    EXPECT_FALSE (encodeJson (JsonArray { 1, std::numeric_limits<double>::infinity() }).has_value());
    EXPECT_FALSE (encodeOrdered ({ { "progress", -std::numeric_limits<double>::infinity() } }).has_value());
}

TEST (DriverJson, OrderedLinesKeepTheirKeyOrder)
{
    // In sorted order "input" would come before "progress", so this text also shows that
    // encodeOrdered does not sort as encodeJson does.
    EXPECT_EQ (encodeOrdered ({ { "progress", "waiting-for-musician" }, { "input", "keyboard" } }),
               R"({"progress":"waiting-for-musician","input":"keyboard"})");
}

TEST (DriverJson, InvalidUtf8BecomesOneReplacementPerBadRun)
{
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ (sanitiseUtf8 ("\xE2\x82"), replacement);                 // a truncated sequence is one
    // The x that cuts the sequence short is kept as a character of its own, not swallowed with the
    // bad bytes.
    EXPECT_EQ (sanitiseUtf8 ("\xE2\x82x"), replacement + "x");
    EXPECT_EQ (sanitiseUtf8 ("\xC0\xAF"), replacement + replacement);   // overlong: two bad bytes
    // After ED only 80 to 9F may follow, so A0 ends the run at once; A0 and 80 then count as stray
    // bytes, which makes three.
    EXPECT_EQ (sanitiseUtf8 ("\xED\xA0\x80"), replacement + replacement + replacement); // surrogate
    EXPECT_EQ (sanitiseUtf8 ("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5");  // a valid 4-byte sequence stays
}

// Gives the parser tests a plain Args. A failed parse is recorded as a test failure and an empty
// Args is returned, so the caller goes on without reading a value that is not there.
Args parsed (std::vector<std::string> arguments)
{
    auto args = Args::parse (arguments);
    EXPECT_TRUE (args.ok()) << (args ? "" : args.error().message);
    return args ? *args : Args {};
}

TEST (DriverArgs, ParsesValuesAndFlags)
{
    // An option takes the next argument as its value unless that one starts with two dashes. So
    // --stereo becomes a flag, -3 is a value, the second --index replaces the first, and --x ends
    // up both as a flag and with the value 5.
    const auto args = parsed ({ "--name", "", "--stereo", "--index", "1", "--index", "2", "--x", "--x", "5", "--delta", "-3", "--" });
    EXPECT_EQ (args.values.at ("name"), "");
    EXPECT_TRUE (args.flags.count ("stereo"));
    EXPECT_EQ (args.values.at ("index"), "2");
    EXPECT_EQ (args.values.at ("delta"), "-3");
    EXPECT_TRUE (args.flags.count ("x"));
    EXPECT_EQ (*args.integer ("x"), 5);
    EXPECT_TRUE (args.has ("x"));
    EXPECT_TRUE (args.flags.count (""));
    EXPECT_FALSE (args.has ("missing"));

    const auto nameThenOption = parsed ({ "--name", "--stereo" });
    EXPECT_TRUE (nameThenOption.flags.count ("name"));
    const auto missing = nameThenOption.requireString ("name");
    ASSERT_FALSE (missing.ok());
    EXPECT_EQ (missing.error().step, "args");
    EXPECT_EQ (missing.error().message, "missing --name");
    // An empty value is stored by the parser, yet requireString treats it like an absent one.
    EXPECT_EQ (parsed ({ "--name", "" }).requireString ("name").error().message, "missing --name");
    EXPECT_EQ (*parsed ({ "--name", "Lead" }).requireString ("name"), "Lead");
}

TEST (DriverArgs, RefusesAnArgumentWhereAnOptionBelongs)
{
    // The refused argument is the last one in each list, which is why back() gives the expected
    // message. In the second list --a has already taken 1, so 2 is left without an option.
    for (const auto& arguments : std::vector<std::vector<std::string>> { { "stray" }, { "--a", "1", "2" }, { "-x" } })
    {
        const auto args = Args::parse (arguments);
        ASSERT_FALSE (args.ok());
        EXPECT_EQ (args.error().step, "args");
        EXPECT_EQ (args.error().message, "unexpected argument: " + arguments.back());
        EXPECT_TRUE (args.error().details.empty());
    }
}

TEST (DriverArgs, IntegersAreDecimalWholeNumbersWithinSixtyFourBits)
{
    struct Row
    {
        const char* value;
        std::optional<std::int64_t> expected; // none: the integer failure
    };
    // Both ends of the range are covered: 9223372036854775807 is accepted and one more is refused,
    // while the negative limit reaches one further. A leading zero does not mean octal, and spaces
    // around the digits are not trimmed.
    const Row rows[] = {
        { "-3", -3 },
        { "+7", 7 },
        { "07", 7 },
        { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN },
        { "x", std::nullopt },
        { "3.0", std::nullopt },
        { " 3", std::nullopt },
        { "3 ", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "+-3", std::nullopt },
        { "0x10", std::nullopt },
        { "1e3", std::nullopt },
        { "9223372036854775808", std::nullopt },
    };
    for (const auto& row : rows)
    {
        const auto number = parsed ({ "--index", row.value }).integer ("index");
        if (row.expected)
        {
            ASSERT_TRUE (number.ok()) << row.value;
            EXPECT_EQ (*number, row.expected) << row.value;
        }
        else
        {
            ASSERT_FALSE (number.ok()) << row.value;
            EXPECT_EQ (number.error().message, "--index must be an integer") << row.value;
        }
    }
    // An option without a value, or not given, is a success holding nothing, unlike the empty
    // string above, which is a failure. Callers can so tell "not given" from "malformed".
    EXPECT_EQ (*parsed ({ "--index" }).integer ("index"), std::nullopt);
    EXPECT_EQ (*parsed ({}).integer ("index"), std::nullopt);
}
} // namespace
} // namespace vesk::logic
