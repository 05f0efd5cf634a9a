#include "brain/moves/MapSpan.h"

#include "brain/Json.h"
#include "protocol/Messages.h"

#include <cmath>

namespace vesk::brain::moves
{
namespace
{
double round4 (double x)
{
    return std::round (x * 10000.0) / 10000.0;
}
} // namespace

std::vector<MapSpan> parseMap (const juce::var& spans)
{
    std::vector<MapSpan> out;
    if (! spans.isArray())
        return out;
    for (const auto& element : *spans.getArray())
    {
        const auto start = json::number (element.getProperty ("startBar", {}));
        const auto end = json::number (element.getProperty ("endBar", {}));
        const auto value = json::number (element.getProperty ("value", {}));
        const auto param = element.getProperty ("param", {});
        if (! start || ! end || ! value || ! param.isString())
            continue;
        MapSpan span;
        span.startBar = *start;
        span.endBar = *end;
        span.param = param.toString();
        span.value = *value;
        span.endValue = json::number (element.getProperty ("endValue", {}));
        out.push_back (span);
    }
    return out;
}

juce::var mapVar (const std::vector<MapSpan>& list)
{
    if (list.empty())
        return {};
    juce::Array<juce::var> out;
    for (const auto& s : list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("startBar", round4 (s.startBar));
        o->setProperty ("endBar", round4 (s.endBar));
        o->setProperty ("param", s.param);
        o->setProperty ("value", round4 (s.value));
        if (s.endValue)
            o->setProperty ("endValue", round4 (*s.endValue));
        out.add (juce::var (o));
    }
    return out;
}

juce::var mapMessage (const juce::var& spans)
{
    return spans.isArray() ? wire::paramMapSetMessage (*spans.getArray()) : wire::paramMapClearMessage();
}

bool sameMap (const std::vector<MapSpan>& a, const std::vector<MapSpan>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];
        if (std::abs (x.startBar - y.startBar) >= 1e-6 || std::abs (x.endBar - y.endBar) >= 1e-6 || x.param != y.param
            || std::abs (x.value - y.value) >= 0.001 || x.endValue.has_value() != y.endValue.has_value())
            return false;
        if (x.endValue && std::abs (*x.endValue - *y.endValue) >= 0.001)
            return false;
    }
    return true;
}
} // namespace vesk::brain::moves
