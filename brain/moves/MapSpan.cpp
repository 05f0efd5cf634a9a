/*
 * Spans come in as JSON through parseMap, are edited as plain lists, and go out through mapVar and
 * mapMessage. carveOut is the editing step that merge repeats for each new span, clearing the
 * parameter's bars before the span is added. The functions share no state and return new lists, so
 * their inputs stay as they were. barRange and describe turn spans into text.
 */
#include "brain/moves/MapSpan.h"

#include "brain/base/Json.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace vesk::brain::moves
{
namespace
{
double round4 (double x)
{
    return std::round (x * 10000.0) / 10000.0;
}

// Fixed notation, then trailing zeros and a trailing point removed: 3, 2.5, 10, 7.25.
juce::String number (double x, int decimals)
{
    char text[64];
    const auto [end, error] = std::to_chars (text, text + sizeof (text), x, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return juce::String (x);
    std::string out (text, end);
    // Only digits after a point may be stripped; without this check 10 at zero decimals would
    // become 1.
    if (out.find ('.') != std::string::npos)
    {
        while (! out.empty() && out.back() == '0')
            out.pop_back();
        while (! out.empty() && out.back() == '.')
            out.pop_back();
    }
    return juce::String (out);
}

// Linear between the two ends: a ramp from 0 to 8 over bars 1 to 5 is 2 at bar 2. A hold, or a
// span without positive length, gives its start value. The bar is not clamped, so it must lie
// inside the span, as carveOut's cuts do.
double rampValueAt (const MapSpan& span, double bar)
{
    const double length = span.endBar - span.startBar;
    if (! span.endValue || ! (length > 0.0))
        return span.value;
    return span.value + (bar - span.startBar) * (*span.endValue - span.value) / length;
}

// In bars; at 120 BPM in 4/4 a bar lasts 2 s, so this is 2 ms.
constexpr double shortestPiece = 0.001;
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
        // Without a readable end value the span is kept as a hold, not skipped.
        span.endValue = json::number (element.getProperty ("endValue", {}));
        out.push_back (span);
    }
    return out;
}

juce::var mapVar (const std::vector<MapSpan>& list)
{
    // mapMessage turns this void into a clear, so an empty list can be passed straight on.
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

// An empty array still counts as an array and goes out as a set; only a value of another kind
// clears.
juce::var mapMessage (const juce::var& spans)
{
    return spans.isArray() ? wire::paramMapSetMessage (*spans.getArray()) : wire::paramMapClearMessage();
}

// Spans are compared by position, so equal lists in a different order count as different. A hold
// never equals a ramp, even one whose two values are the same.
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

// One span can leave two pieces. Cutting bars 3 to 5 from a ramp of 0 to 8 over bars 1 to 9 leaves
// 0 to 2 over bars 1 to 3 and 4 to 8 over bars 5 to 9, so the remaining slopes do not change.
std::vector<MapSpan> carveOut (const std::vector<MapSpan>& spans, const juce::String& param, double fromBar, double toBar)
{
    if (! (fromBar < toBar))
        return spans;
    std::vector<MapSpan> out;
    out.reserve (spans.size() + 1);
    for (const auto& span : spans)
    {
        // Ends are exclusive, so a span that only touches the cut is kept whole.
        if (span.param != param || span.endBar <= fromBar || span.startBar >= toBar)
        {
            out.push_back (span);
            continue;
        }
        if (span.startBar < fromBar - shortestPiece)
        {
            auto left = span;
            left.endBar = fromBar;
            if (span.endValue)
                left.endValue = rampValueAt (span, fromBar);
            out.push_back (left);
        }
        if (span.endBar > toBar + shortestPiece)
        {
            auto right = span;
            right.startBar = toBar;
            if (span.endValue)
                right.value = rampValueAt (span, toBar);
            out.push_back (right);
        }
    }
    return out;
}

std::vector<MapSpan> merge (const std::vector<MapSpan>& existing, const std::vector<MapSpan>& incoming)
{
    auto result = existing;
    for (const auto& span : incoming)
    {
        // The cut runs on the growing result, so a later incoming span also cuts an earlier one of
        // the same parameter.
        result = carveOut (result, span.param, span.startBar, span.endBar);
        result.push_back (span);
    }
    // Stable, so spans that start together keep the order in which they were added.
    std::stable_sort (result.begin(), result.end(), [] (const MapSpan& a, const MapSpan& b) { return a.startBar < b.startBar; });
    return result;
}

juce::String barRange (double startBar, double endBar)
{
    // The end is exclusive, hence the 1 taken off. The two are compared as text, after rounding to
    // two decimals.
    const auto first = number (startBar, 2);
    const auto last = number (endBar - 1.0, 2);
    // A span shorter than a bar reads as the bar it starts in, never as a range running backward.
    return first == last || endBar - 1.0 < startBar ? first : first + "-" + last;
}

juce::String describe (const std::vector<MapSpan>& list)
{
    if (list.empty())
        return "no moves";

    struct Group
    {
        int count = 0;
        double first = 0.0, last = 0.0;
    };
    // UTF-8 byte order is code-point order.
    std::map<std::string, Group> groups;
    // The range runs from the earliest start to the latest end in whatever order the spans come,
    // and gaps do not show: bars 5 to 7 and 11 to 13 give "2 spans (bars 5-12)".
    for (const auto& span : list)
    {
        auto [it, added] = groups.try_emplace (span.param.toStdString());
        auto& g = it->second;
        g.first = added ? span.startBar : std::min (g.first, span.startBar);
        g.last = added ? span.endBar : std::max (g.last, span.endBar);
        ++g.count;
    }

    juce::StringArray parts;
    for (const auto& [param, g] : groups)
        parts.add (juce::String::fromUTF8 (param.c_str()) + " " + juce::String (g.count) + (g.count == 1 ? " span" : " spans")
                   + " (bars " + barRange (g.first, g.last) + ")");
    return parts.joinIntoString ("; ");
}
} // namespace vesk::brain::moves
