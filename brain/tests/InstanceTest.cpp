/*
 * Checks how parameter values are parsed, compared and displayed, and how an instance's role and
 * label follow from its mode parameter. Two sample parameters stand for the two kinds: continuous
 * has just a range, while keys has named choices whose value is the index of the name.
 */
#include "brain/base/Instance.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vesk::brain;

namespace
{
ParamSpec continuous (double lo, double hi)
{
    ParamSpec s;
    s.id = "gain";
    s.name = "Gain";
    s.min = lo;
    s.max = hi;
    return s;
}

ParamSpec keys()
{
    ParamSpec s;
    s.id = "key";
    s.choices = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    s.min = 0;
    s.max = 11;
    return s;
}
} // namespace

TEST (ParamSpec, ParseTable)
{
    struct Case
    {
        ParamSpec spec;
        juce::var value;
        std::optional<double> expected;
        bool clamped;
    };
    // Choice names match regardless of case and outer spaces, and numeric text works as an index.
    // Rounding counts as clamping: "4.6" gives 5 with the flag set, as 20 gives 11. Numeric text
    // must be a number throughout, so "3dB" is refused rather than read as 3. In the last row the
    // value is 1e-10 below the minimum, so it becomes -60 without the flag.
    const Case cases[] = {
        { keys(), "db", 1.0, false },           // enharmonic twin of C#
        { keys(), " f# ", 6.0, false },
        { keys(), "Gb", 6.0, false },
        { keys(), "4.6", 5.0, true },           // numeric text, rounded
        { keys(), 20, 11.0, true },
        { keys(), "H", std::nullopt, false },
        { continuous (0, 10), "1e3", 10.0, true },
        { continuous (0, 10), " 2.5 ", 2.5, false },
        { continuous (0, 10), "3dB", std::nullopt, false },
        { continuous (0, 10), "-", std::nullopt, false },
        { continuous (0, 10), true, 1.0, false },
        { continuous (0, 10), juce::var (std::numeric_limits<double>::infinity()), std::nullopt, false },
        { continuous (0, 10), juce::var (new juce::DynamicObject()), std::nullopt, false },
        { continuous (-60, 0), -60.0000000001, -60.0, false }, // within 1e-9
    };
    for (const auto& c : cases)
    {
        const auto parsed = c.spec.parse (c.value);
        const auto text = juce::JSON::toString (c.value, true);
        // Has to be an assertion, because the expected value is read below; rows without one end
        // here.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value()) << text;
        if (parsed)
        {
            EXPECT_DOUBLE_EQ (parsed->value, *c.expected) << text;
            EXPECT_EQ (parsed->clamped, c.clamped) << text;
        }
    }
}

TEST (ParamSpec, ToleranceAndDisplay)
{
    const auto db = continuous (-60, 0);
    EXPECT_TRUE (db.sameValue (-10.0, -10.29)); // tolerance 0.3 on a 60 dB range
    EXPECT_FALSE (db.sameValue (-10.0, -10.31));
    // Choices have a tolerance of their own: 0.25 of an index step still counts as the same value
    // and 0.26 does not, whatever the range.
    EXPECT_TRUE (keys().sameValue (3.0, 3.25));
    EXPECT_FALSE (keys().sameValue (3.0, 3.26));

    // Display rounds to three decimals but does not clamp: 2.71828 lies above the maximum of 0 and
    // is still shown. A choice index is rounded and kept within the list, so -1 shows the first
    // name and 99 the last.
    EXPECT_EQ (static_cast<double> (db.display (2.71828)), 2.718);
    EXPECT_EQ (static_cast<double> (db.display (-0.0005)), -0.001) << "halves away from zero";
    EXPECT_EQ (keys().display (-1).toString(), "C");
    EXPECT_EQ (keys().display (6.4).toString(), "F#");
    EXPECT_EQ (keys().display (99).toString(), "B");
}

TEST (Instance, RoleAndLabel)
{
    // The steps build on one instance, so their order matters. A set value takes precedence over
    // the default, and 0.5 rounds to 1, Track. The value 7 has no choice and gives Vocal, not the
    // default Master.
    Instance i;
    EXPECT_EQ (i.role(), Role::Vocal) << "no mode parameter";
    ParamSpec mode;
    mode.id = "mode";
    mode.choices = { "Vocal", "Track", "Master" };
    mode.max = 2;
    mode.defaultValue = 2;
    i.specs.push_back (mode);
    EXPECT_EQ (i.role(), Role::Master) << "falls back to the default";
    i.params["mode"] = 0.5;
    EXPECT_EQ (i.role(), Role::Track) << "rounded half away from zero";
    i.params["mode"] = 7;
    EXPECT_EQ (i.role(), Role::Vocal);
    EXPECT_EQ (i.label(), juce::String (juce::CharPointer_UTF8 ("Untitled track \xc2\xb7 Vocal")));
    i.trackName = "Lead";
    i.params["mode"] = 1;
    EXPECT_EQ (i.label(), juce::String (juce::CharPointer_UTF8 ("Lead \xc2\xb7 Track")));

    EXPECT_EQ (parseRole (" master "), Role::Master);
    // The whole word has to match once outer spaces and case are set aside. Unknown host names and
    // values that are not text give an empty string.
    EXPECT_EQ (parseRole ("Masters"), std::nullopt);
    EXPECT_EQ (roleName (static_cast<Role> (9)), "Vocal");
    EXPECT_EQ (parseHostApp (" Logic "), "logic");
    EXPECT_EQ (parseHostApp ("cubase"), "");
    EXPECT_EQ (parseHostApp (1), "");
}
