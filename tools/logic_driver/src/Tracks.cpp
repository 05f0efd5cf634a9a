/*
 * Reads the tracks of a Logic window from the macOS accessibility tree and selects one by
 * scrolling to its header and clicking it. The list is built by parsing each header's description
 * and working out type, mute and selection from its check boxes, with the inspector's name field
 * as a second source for the selection. Selecting reads the list, finds the index, reveals the
 * header, clicks and reads again until the change shows. Nothing is cached: a Track is a snapshot
 * with a handle to its header, so callers must read the list again after a change.
 */
#include "tools/logic_driver/src/Tracks.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"

#include <algorithm>
#include <charconv>

namespace vesk::logic
{
namespace
{
// Characters with a numeric value in Unicode: decimal digits of every script,
// and the other digits, fractions, Roman and enclosed numerals.
bool isNumeric (char32_t c)
{
    static const std::pair<char32_t, char32_t> ranges[] = {
        { 0x30, 0x39 },       { 0xB2, 0xB3 },       { 0xB9, 0xB9 },       { 0xBC, 0xBE },       { 0x660, 0x669 },
        { 0x6F0, 0x6F9 },     { 0x7C0, 0x7C9 },     { 0x966, 0x96F },     { 0x9E6, 0x9EF },     { 0x9F4, 0x9F9 },
        { 0xA66, 0xA6F },     { 0xAE6, 0xAEF },     { 0xB66, 0xB6F },     { 0xB72, 0xB77 },     { 0xBE6, 0xBF2 },
        { 0xC66, 0xC6F },     { 0xC78, 0xC7E },     { 0xCE6, 0xCEF },     { 0xD58, 0xD5E },     { 0xD66, 0xD78 },
        { 0xDE6, 0xDEF },     { 0xE50, 0xE59 },     { 0xED0, 0xED9 },     { 0xF20, 0xF33 },     { 0x1040, 0x1049 },
        { 0x1090, 0x1099 },   { 0x1369, 0x137C },   { 0x16EE, 0x16F0 },   { 0x17E0, 0x17E9 },   { 0x17F0, 0x17F9 },
        { 0x1810, 0x1819 },   { 0x1946, 0x194F },   { 0x19D0, 0x19DA },   { 0x1A80, 0x1A99 },   { 0x1B50, 0x1B59 },
        { 0x1BB0, 0x1BB9 },   { 0x1C40, 0x1C49 },   { 0x1C50, 0x1C59 },   { 0x2070, 0x2070 },   { 0x2074, 0x2079 },
        { 0x2080, 0x2089 },   { 0x2150, 0x2182 },   { 0x2185, 0x2189 },   { 0x2460, 0x249B },   { 0x24EA, 0x24FF },
        { 0x2776, 0x2793 },   { 0x2CFD, 0x2CFD },   { 0x3007, 0x3007 },   { 0x3021, 0x3029 },   { 0x3038, 0x303A },
        { 0x3192, 0x3195 },   { 0x3220, 0x3229 },   { 0x3248, 0x324F },   { 0x3251, 0x325F },   { 0x3280, 0x3289 },
        { 0x32B1, 0x32BF },   { 0xA620, 0xA629 },   { 0xA6E6, 0xA6EF },   { 0xA830, 0xA835 },   { 0xA8D0, 0xA8D9 },
        { 0xA900, 0xA909 },   { 0xA9D0, 0xA9D9 },   { 0xA9F0, 0xA9F9 },   { 0xAA50, 0xAA59 },   { 0xABF0, 0xABF9 },
        { 0xFF10, 0xFF19 },   { 0x10107, 0x10133 }, { 0x1D7CE, 0x1D7FF }, { 0x1F100, 0x1F10C },
    };
    // Both ends belong to a range, so a single character is entered with itself as low and high.
    for (const auto& [low, high] : ranges)
        if (c >= low && c <= high)
            return true;
    return false;
}

bool hasRole (const AX& e, const char* role) { return e.textOrEmpty ("AXRole") == role; }

// Looks at direct children only and returns the first match.
std::optional<AX> childWith (const AX& parent, const char* role, const std::string& description)
{
    for (const auto& child : parent.children())
        if (hasRole (child, role) && child.textOrEmpty ("AXDescription") == description)
            return child;
    return std::nullopt;
}

// Compares the vertical extent only, with 1 point of tolerance for rounding. In an area from 100
// to 500, a header from 99.5 to 140 is visible and one from 480 to 520 is not.
bool visibleIn (const Rect& header, const Rect& area)
{
    return header.minY() >= area.minY() - 1.0 && header.maxY() <= area.maxY() + 1.0;
}

// More than one match means that the name alone cannot tell which track is meant; both list and
// select depend on this.
size_t countNamed (const std::vector<Track>& list, const std::string& name)
{
    return static_cast<size_t> (std::count_if (list.begin(), list.end(), [&] (const Track& t) { return t.name == name; }));
}
} // namespace

JsonObject Track::json() const
{
    return { { "index", static_cast<long long> (index) }, { "name", name }, { "type", type }, { "muted", muted }, { "selected", selected } };
}

namespace tracks
{
// Splits a header description into index and name: Track 12 “Bass” gives 12 and Bass. Anything
// that does not fit gives an empty value, and list then leaves that element out.
std::optional<std::pair<std::int64_t, std::string>> parseHeaderDescription (const std::string& description)
{
    const std::string prefix = "Track ";
    if (description.rfind (prefix, 0) != 0)
        return std::nullopt;
    // The UTF-8 bytes of the curly quotes, three each. The name runs from the first opening to the
    // last closing quote, so a name that itself contains such quotes is kept whole.
    const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D";
    const auto first = description.find (open);
    const auto last = description.rfind (close);
    if (first == std::string::npos || last == std::string::npos || first >= last)
        return std::nullopt;
    // The run of numeric characters after the prefix, decoded one at a time.
    size_t at = prefix.size(), end = at;
    bool onlyAscii = true;
    while (at < description.size())
    {
        const auto lead = static_cast<unsigned char> (description[at]);
        // The first byte gives the length of the character: 0x32 means one byte, 0xD9 means two.
        // The loop must advance by whole characters, or the next decoding would start in the
        // middle of one.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const auto decoded = decodeUtf8 (std::string_view (description).substr (at, length));
        if (decoded.empty() || ! isNumeric (decoded.front()))
            break;
        // Other numerals are consumed as part of the run and then cause the description to be
        // rejected. "Track 1²" therefore gives no index at all, where stopping at the last ASCII
        // digit would have given 1.
        onlyAscii &= lead >= '0' && lead <= '9';
        at += length;
        end = at;
    }
    const std::string digits = description.substr (prefix.size(), end - prefix.size());
    if (digits.empty() || ! onlyAscii)
        return std::nullopt;
    std::int64_t index = 0;
    const auto parsed = std::from_chars (digits.data(), digits.data() + digits.size(), index);
    // A number too large for 64 bits is reported through ec and rejected, not cut short.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
        return std::nullopt;
    return std::make_pair (index, description.substr (first + open.size(), last - first - open.size()));
}

std::optional<AX> headerContainer (const AX& window)
{
    return window.find (9, 6000, [] (const AX& e) { return hasRole (e, "AXGroup") && e.textOrEmpty ("AXDescription") == "Tracks header"; });
}

// The name shown in the inspector's text field, or empty when the field is not found. It stands in
// as the sign of the selection where the headers do not show it.
std::optional<std::string> inspectorTrackName (const AX& window)
{
    const auto field = window.find (8, 6000, [] (const AX& e) { return hasRole (e, "AXTextField") && e.textOrEmpty ("AXIdentifier") == "_NS:10"; });
    if (! field)
        return std::nullopt;
    return field->stringValue();
}

std::optional<AX> checkBox (const AX& header, const std::string& description) { return childWith (header, "AXCheckBox", description); }

std::optional<AX> recordEnable (const AX& header) { return checkBox (header, "Record Enable"); }

// Judges one header by itself, so the answer is "audio" or "other". The list sees all headers
// together and can also answer "unknown".
std::string type (const std::vector<AX>& headerChildren)
{
    for (const auto& child : headerChildren)
        if (child.textOrEmpty ("AXDescription") == "Record Enable")
            return "audio";
    return "other";
}

// Climbs from the parent upwards and returns the nearest scroll area, or an empty value when the
// top is reached without one.
std::optional<AX> scrollArea (const AX& element)
{
    auto current = element.element ("AXParent");
    while (current)
    {
        if (hasRole (*current, "AXScrollArea"))
            return current;
        current = current->element ("AXParent");
    }
    return std::nullopt;
}

// Builds the list in the order of the header elements. It fails only when the Tracks header group
// is missing; a group without readable headers gives an empty list.
Result<std::vector<Track>> list (const AX& window)
{
    const auto container = headerContainer (window);
    if (! container)
        return driverError ("list-tracks", "Tracks area not found; show the Tracks window in Logic");
    const auto inspectorName = inspectorTrackName (window);

    // Each header's children are read once, with their roles and descriptions:
    // on a Mac every read is a message to the DAW.
    struct Child
    {
        AX element;
        std::string role;
        std::string description;
    };
    struct Header
    {
        std::int64_t index;
        std::string name;
        AX element;
        std::vector<Child> children;

        // Does the work of the free function of the same name on the children already read, which
        // saves asking for roles and descriptions again. The value of the box found is still read
        // live.
        std::optional<AX> checkBox (const std::string& wanted) const
        {
            for (const auto& child : children)
                if (child.role == "AXCheckBox" && child.description == wanted)
                    return child.element;
            return std::nullopt;
        }
        bool hasRecordEnable() const
        {
            return std::any_of (children.begin(), children.end(), [] (const Child& c) { return c.description == "Record Enable"; });
        }
    };
    std::vector<Header> headers;
    for (const auto& element : container->children())
    {
        if (! hasRole (element, "AXLayoutItem"))
            continue;
        if (auto parsed = parseHeaderDescription (element.textOrEmpty ("AXDescription")))
        {
            Header header { parsed->first, parsed->second, element, {} };
            for (const auto& child : element.children())
                header.children.push_back ({ child, child.textOrEmpty ("AXRole"), child.textOrEmpty ("AXDescription") });
            headers.push_back (std::move (header));
        }
    }

    // Has one entry per header, empty where there is no box, so that position i means the same
    // track here and in result.
    std::vector<std::optional<std::string>> recordEnableValues;
    bool selectionFromRecordEnable = false;
    for (const auto& header : headers)
    {
        const auto button = header.checkBox ("Record Enable");
        recordEnableValues.push_back (button ? std::optional<std::string> (button->stringValue()) : std::nullopt);
        // A single "2" anywhere makes the Record Enable boxes the source of the selection for the
        // whole list; the inspector name is then ignored.
        if (recordEnableValues.back() == std::optional<std::string> ("2"))
            selectionFromRecordEnable = true;
    }
    // If no header has a Record Enable box, its absence says nothing about a single track, so the
    // types are reported as "unknown" instead of "other".
    const bool typesKnown = std::any_of (headers.begin(), headers.end(), [] (const Header& h) { return h.hasRecordEnable(); });

    std::vector<Track> result;
    for (const auto& header : headers)
    {
        Track track;
        track.index = header.index;
        track.name = header.name;
        track.header = header.element;
        const auto mute = header.checkBox ("Mute");
        track.muted = mute && mute->stringValue() == "1";
        track.type = ! typesKnown ? "unknown" : header.hasRecordEnable() ? "audio" : "other";
        result.push_back (std::move (track));
    }
    // Needs a second pass, because the rule for the selection and the count of equal names depend
    // on the complete list. Values of "2", "0" and none select only the first track. Without any
    // "2", an inspector name of "Bass" selects the one track called that; if two share the name,
    // neither is marked.
    for (size_t i = 0; i < result.size(); ++i)
    {
        auto& track = result[i];
        if (selectionFromRecordEnable)
            track.selected = recordEnableValues[i] == std::optional<std::string> ("2");
        else
            track.selected = inspectorName && *inspectorName == track.name && countNamed (result, track.name) == 1;
    }
    return result;
}

// The index takes precedence, and a name given with it is not looked at. A name must match exactly
// one track: several matches are an error and not a choice of the first.
Result<Track> find (const std::vector<Track>& list, std::optional<std::int64_t> index, const std::optional<std::string>& name)
{
    if (index)
    {
        for (const auto& track : list)
            if (track.index == *index)
                return track;
        return driverError ("find-track", "no track with index " + std::to_string (*index) + "; project has "
                                              + std::to_string (list.size()) + " tracks");
    }
    if (! name)
        return driverError ("args", "specify --index or --name");
    std::vector<Track> named;
    for (const auto& track : list)
        if (track.name == *name)
            named.push_back (track);
    if (named.size() == 1)
        return named.front();
    if (named.empty())
        return driverError ("find-track", "no track named \"" + *name + "\"");
    return driverError ("find-track", std::to_string (named.size()) + " tracks are named \"" + *name + "\"; use --index");
}

// Scrolls the track list so that the header lies fully inside the visible area, which a click by
// screen position needs. A header that is already visible, or that has no scroll area around it,
// is left as it is.
Status reveal (Context& ctx, const Track& track)
{
    const auto area = scrollArea (track.header);
    if (! area)
        return success();
    const auto areaFrame = area->frame();
    if (! areaFrame)
        return success();
    if (const auto header = track.header.frame(); header && visibleIn (*header, *areaFrame))
        return success();

    const auto cannot = [] { return driverError ("reveal", "cannot scroll the track list"); };
    const auto parent = area->element ("AXParent");
    if (! parent)
        return cannot();
    // Searches from the parent, so a bar beside the scroll area is found as well. Being taller
    // than wide marks a bar as vertical.
    const auto bars = parent->findAll (3, 6000, [] (const AX& e) {
        if (! hasRole (e, "AXScrollBar"))
            return false;
        const auto frame = e.frame();
        return frame && frame->size.width < frame->size.height;
    });
    if (bars.empty())
        return cannot();
    const auto content = [&]() -> std::optional<AX> {
        for (const auto& child : area->children())
            if (hasRole (child, "AXGroup"))
                return child;
        return std::nullopt;
    }();
    if (! content)
        return cannot();
    const auto contentFrame = content->frame();
    const auto header = track.header.frame();
    if (! contentFrame || ! header)
        return cannot();

    // The distance the content can move. At zero or less everything fits, and the division below
    // would have no meaning.
    const double scrollable = contentFrame->size.height - areaFrame->size.height;
    if (scrollable <= 0.0)
        return success();
    const double margin = std::max ((areaFrame->size.height - header->size.height) / 2.0, 0.0);
    // Places the header in the middle of the area, as a fraction of the scrollable distance. With
    // an area of 400, content of 1200 and a header of 40 lying 600 below the content's top, the
    // margin is 180 and the target (600 - 180) / 800 = 0.525. At offset 0 the result would be
    // negative and becomes 0; at 1160 it would be 1.225 and becomes 1. Header and content move
    // together, so the current scroll position cancels out.
    const double target = std::clamp ((header->minY() - contentFrame->minY() - margin) / scrollable, 0.0, 1.0);
    bars.front().set ("AXValue", target);

    // Only the header's frame is read again, since scrolling moves the content and not the area.
    // The poll is also what shows whether setting the bar had any effect.
    VESK_TRY_VALUE (shown, poll (ctx, 2.0, 0.1, [&]() -> std::optional<bool> {
                        const auto now = track.header.frame();
                        if (now && visibleIn (*now, *areaFrame))
                            return true;
                        return std::nullopt;
                    }));
    if (! shown)
        return driverError ("reveal", "track " + std::to_string (track.index) + " did not scroll into view");
    return success();
}

// Selects the track with this index and returns it as read back afterwards. A track that already
// reads as selected is returned without a click. Each attempt starts from a fresh list, so a
// failed one does not leave an outdated header to click on.
Result<Track> select (Context& ctx, const Logic& logic, const AX& window, std::int64_t index)
{
    VESK_TRY (Logic::activate (ctx, logic));
    VESK_TRY (Logic::closeOpenMenus (ctx, logic));
    return retry (ctx, 3, [&]() -> Result<Track> {
        VESK_TRY_VALUE (before, list (window));
        VESK_TRY_VALUE (track, find (before, index, std::nullopt));
        if (track.selected)
            return track;
        VESK_TRY (reveal (ctx, track));
        const auto frame = track.header.frame();
        if (! frame)
            return driverError ("select-track", "track header has no frame");
        // Clicks 6 points in from the left edge at half height: a header at 200, 300 that is 40
        // high is clicked at 206, 320.
        VESK_TRY (input::click (ctx, { frame->minX() + 6.0, frame->minY() + frame->size.height / 2.0 }, false));
        VESK_TRY_VALUE (seen, poll (ctx, 2.0, 0.1, [&]() -> std::optional<Track> {
                            auto now = list (window);
                            if (! now)
                                return std::nullopt;
                            for (const auto& t : *now)
                                if (t.index == index && t.selected)
                                    return t;
                            // By the inspector rule, list marks none of several tracks with the
                            // same name, so the loop above could not succeed for them. For a
                            // shared name, the inspector showing that name after the click is
                            // accepted instead. A unique name gets no such allowance and must read
                            // as selected in the list.
                            const auto first = std::find_if (now->begin(), now->end(), [&] (const Track& t) { return t.index == index; });
                            if (first == now->end() || countNamed (*now, first->name) <= 1)
                                return std::nullopt;
                            if (inspectorTrackName (window) != std::optional<std::string> (first->name))
                                return std::nullopt;
                            Track chosen = *first;
                            // Set by hand, because the list just read has this track as not
                            // selected.
                            chosen.selected = true;
                            return chosen;
                        }));
        if (! seen)
            return driverError ("select-track", "track " + std::to_string (index) + " did not become selected");
        return *seen;
    });
}
} // namespace tracks
} // namespace vesk::logic
