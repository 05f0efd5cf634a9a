/*
 * Checks numeric tool arguments and turns move spans into the JSON that tool results carry. The
 * readers report a failure by filling error with a full sentence, which callers return as the
 * tool's error, and leave it untouched on success. The span reports are rounded for reading, so
 * they are not the values a plug-in receives.
 */
#include "brain/agent/MovesArgs.h"

#include "brain/agent/ToolHelpers.h"
#include "brain/base/Json.h"

#include <cstdio>

namespace vesk::brain::movesargs
{
bool validBars (std::optional<double> startBar, std::optional<double> endBar, juce::String& error)
{
    // Both optionals must be seen to hold a value before the branches below dereference them.
    if (! startBar || ! endBar)
        error = "start_bar and end_bar must be numbers.";
    else if (*startBar < 1.0)
        error = "start_bar must be 1 or more: Logic's bars start at 1.";
    else if (! (*startBar < *endBar))
        error = "end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 to 73 are "
                "start_bar 61, end_bar 74.";
    else
        return true;
    return false;
}

std::optional<double> numberArg (const juce::var& args, const juce::String& name, double fallback, double minimum,
                                 double maximum, juce::String& error)
{
    // A JSON null arrives as a void var, so it takes the fallback just like a missing argument.
    const auto value = args.getProperty (juce::Identifier (name), {});
    if (value.isVoid() || value.isUndefined())
        return fallback;
    // Both bounds are accepted, and NaN fails the comparisons and ends in the error.
    if (const auto x = json::number (value); x && *x >= minimum && *x <= maximum)
        return *x;
    error = name + " must be a number from " + general (minimum) + " to " + general (maximum) + ".";
    return std::nullopt;
}

juce::String general (double x)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", x);
    return text;
}

juce::var spanVar (const moves::MapSpan& span, const juce::String& note)
{
    using tooltext::roundTo;
    auto* o = new juce::DynamicObject();
    o->setProperty ("param", span.param);
    o->setProperty ("bars", moves::barRange (span.startBar, span.endBar));
    o->setProperty ("startBar", roundTo (span.startBar, 3));
    o->setProperty ("endBar", roundTo (span.endBar, 3));
    o->setProperty ("value", roundTo (span.value, 2));
    // Present for a ramp; a held value has no endValue property.
    if (span.endValue)
        o->setProperty ("endValue", roundTo (*span.endValue, 2));
    if (note.isNotEmpty())
        o->setProperty ("note", note);
    return juce::var (o);
}
juce::Array<juce::var> spanReports (const std::vector<moves::MapSpan>& spans)
{
    juce::Array<juce::var> report;
    for (const auto& span : spans)
    {
        if (report.size() >= reportedAtMost)
            break;
        report.add (spanVar (span));
    }
    return report;
}
} // namespace vesk::brain::movesargs
