// The built-in styles against the plug-in's own parameter layout.
#include "brain/mix/StyleTable.h"
#include "plugin/params/ParamLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
namespace param = vesk::eq::param;

// Walks style, group, role and move, and holds each value against the layout the plug-in itself
// uses. A parameter renamed or narrowed there therefore fails here, before a style can ask for
// something the plug-in does not have.
TEST (StyleTable, EveryMoveIsAParameterOfThePlugInInItsRange)
{
    const auto table = StyleTable::embedded();
    ASSERT_EQ (table.styles().size(), 14u);
    int checked = 0;
    for (const auto& style : table.styles())
        for (const auto* group : { "tuning", "tone", "space", "dynamics", "balance" })
        {
            auto* roles = style.moves[group].getDynamicObject();
            // A style must carry an object for each of the five groups, even where the group has
            // no moves.
            ASSERT_NE (roles, nullptr) << style.name << " " << group;
            for (const auto& role : roles->getProperties())
                for (const auto& move : role.value.getDynamicObject()->getProperties())
                {
                    const auto id = move.name.toString();
                    const auto& value = move.value;
                    // Puts the style, group and parameter into any failure message below, which
                    // would otherwise show just a bare number.
                    SCOPED_TRACE ((style.name + " " + group + " " + id).toStdString());
                    ++checked;
                    if (id == param::spaceDelayTime)
                    {
                        // The one parameter written as a text, so it is checked against the list
                        // of names and skips the numeric checks.
                        EXPECT_TRUE (value.isString());
                        EXPECT_TRUE (param::delayTimeNames.contains (value.toString())) << value.toString();
                        continue;
                    }
                    // Checked before the conversion, because a var holding a text or a boolean
                    // would also convert to a double without complaint.
                    ASSERT_TRUE (value.isInt() || value.isInt64() || value.isDouble());
                    const double v = value;
                    if (id == param::spaceDelayPingPong || id == param::gateOn)
                    {
                        // On/off parameters are written as numbers, and a value such as 0.5 has no
                        // meaning for them.
                        EXPECT_TRUE (v == 0.0 || v == 1.0);
                        continue;
                    }
                    if (id == param::transpose)
                    {
                        // Whole steps only; the floor comparison rejects something like 2.5.
                        EXPECT_TRUE (v >= -12.0 && v <= 12.0 && v == std::floor (v));
                        continue;
                    }
                    // Stays null when no spec has this id, which is how a misspelled parameter is
                    // caught.
                    const vesk::plugin::FloatSpec* spec = nullptr;
                    for (const auto& s : param::floatSpecs)
                        if (id == s.id)
                            spec = &s;
                    ASSERT_NE (spec, nullptr) << "not a float parameter of the plug-in";
                    EXPECT_GE (v, spec->minimum);
                    EXPECT_LE (v, spec->maximum);
                }
        }
    // Guards against passing for nothing: with empty groups the loops would run without checking a
    // single move.
    EXPECT_GT (checked, 100);
}
