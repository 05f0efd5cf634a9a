/*
 * Reads typed attributes off one accessibility element and walks the tree below it. The typed
 * reads go through raw and test which kind of AttrValue came back, so a missing attribute and one
 * of the wrong type both end as "absent". find, findAll and dump share one depth-first walk and
 * differ in the visitor they pass: find stops at the first match, while the other two go on until
 * the tree, the depth or the budget runs out.
 */
#include "tools/logic_driver/src/AX.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vesk::logic
{
namespace
{
// A frame number as a whole number, truncated toward zero; what is not
// finite or does not fit prints as 0.
long long wholeNumber (double v)
{
    // A cast of a double outside the range of long long is undefined. The limit 9.0e18 lies just
    // under 2^63 (about 9.22e18), so whatever passes can be cast.
    if (! std::isfinite (v) || std::fabs (v) >= 9.0e18)
        return 0;
    return static_cast<long long> (std::trunc (v));
}

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters (const std::string& text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Continuation bytes look like 10xxxxxx, so only the first byte of a character counts. For
        // "aéb" with count 2, "b" at byte 3 starts the third character and the first three bytes
        // are returned, never half of "é".
        if ((static_cast<unsigned char> (text[i]) & 0xC0) != 0x80)
        {
            if (seen == count)
                return text.substr (0, i);
            ++seen;
        }
    }
    return text;
}

struct Walk
{
    // The deepest level visited, with the starting element at 0. Zero or less still visits the
    // starting element, since the depth is checked after the visit.
    int maxDepth;
    // How many elements may still be visited. The whole recursion shares this one count, so a
    // large subtree leaves less for its later siblings.
    int budget;
};

// Visits an element before its children. True means the visitor asked to stop, and it travels up
// through each level to end the walk. A spent budget returns false just like a finished walk, so
// callers can't tell the two apart.
template <typename Visit>
bool walk (const AX& element, int depth, Walk& state, Visit& visit)
{
    if (state.budget <= 0)
        return false;
    --state.budget;
    if (visit (element, depth))
        return true;
    if (depth >= state.maxDepth)
        return false;
    // The children list is taken over as it comes: no copy per visited element.
    auto children = element.raw ("AXChildren");
    auto* list = std::get_if<std::vector<ElementRef>> (&children);
    if (list == nullptr)
        return false;
    for (auto& child : *list)
    {
        // Null entries are passed over before the recursive call, so they cost no budget.
        if (! child)
            continue;
        // Moving the reference out is fine because the list belongs to this call and each entry is
        // used once.
        const AX next (std::move (child));
        if (walk (next, depth + 1, state, visit))
            return true;
    }
    return false;
}
} // namespace

// Booleans become "1" or "0". A value that is neither a boolean nor a number gives the empty text,
// which stringValue passes on.
std::string numberText (const AttrValue& value)
{
    if (const auto* b = std::get_if<bool> (&value))
        return *b ? "1" : "0";
    if (const auto* i = std::get_if<std::int64_t> (&value))
        return std::to_string (*i);
    if (const auto* d = std::get_if<double> (&value))
    {
        if (std::isnan (*d))
            return "nan";
        if (std::isinf (*d))
            return *d > 0 ? "inf" : "-inf";
        char buffer[64];
        // Without a format, to_chars writes the shortest text that reads back as the same double:
        // 0.5 gives "0.5" and 3.0 gives "3". It writes no terminating zero, so the length comes
        // from result.ptr.
        const auto result = std::to_chars (buffer, buffer + sizeof buffer, *d);
        return std::string (buffer, result.ptr);
    }
    return {};
}

// With no element held this gives a default AttrValue, so the typed reads need no null check of
// their own.
AttrValue AX::raw (const std::string& name) const { return el ? el->attribute (name) : AttrValue {}; }

// A null reference counts as absent, so an AX returned from here is always valid().
std::optional<AX> AX::element (const std::string& name) const
{
    auto v = raw (name);
    if (auto* e = std::get_if<ElementRef> (&v); e && *e)
        return AX (*e);
    return std::nullopt;
}

std::optional<std::string> AX::text (const std::string& name) const
{
    auto v = raw (name);
    if (auto* s = std::get_if<std::string> (&v))
        return std::move (*s);
    return std::nullopt;
}

// Nothing means the attribute is not a list, while an empty vector means a list without usable
// entries. Null entries are dropped, so positions may differ from those in the platform's list.
std::optional<std::vector<AX>> AX::elements (const std::string& name) const
{
    auto v = raw (name);
    auto* list = std::get_if<std::vector<ElementRef>> (&v);
    if (! list)
        return std::nullopt;
    std::vector<AX> out;
    out.reserve (list->size());
    for (auto& item : *list)
        if (item)
            out.emplace_back (std::move (item));
    return out;
}

std::optional<Point> AX::point (const std::string& name) const
{
    auto v = raw (name);
    if (auto* p = std::get_if<Point> (&v))
        return *p;
    return std::nullopt;
}

std::optional<Size> AX::size (const std::string& name) const
{
    auto v = raw (name);
    if (auto* s = std::get_if<Size> (&v))
        return *s;
    return std::nullopt;
}

std::optional<bool> AX::boolean (const std::string& name) const
{
    auto v = raw (name);
    if (auto* b = std::get_if<bool> (&v))
        return *b;
    return std::nullopt;
}

AttrValue AX::value() const { return raw ("AXValue"); }

// Text comes back as it is and anything else goes through numberText, so a value that is neither
// text, number nor boolean reads as empty.
std::string AX::stringValue() const
{
    auto v = value();
    if (auto* s = std::get_if<std::string> (&v))
        return std::move (*s);
    return numberText (v);
}

std::vector<AX> AX::children() const { return elements ("AXChildren").value_or (std::vector<AX> {}); }

std::optional<AX> AX::firstChild (const Predicate& predicate) const
{
    for (const auto& child : children())
        if (predicate (child))
            return child;
    return std::nullopt;
}

std::vector<AX> AX::windows() const { return elements ("AXWindows").value_or (std::vector<AX> {}); }

// Needs both position and size; with only one of them there is no frame.
std::optional<Rect> AX::frame() const
{
    const auto position = point ("AXPosition");
    if (! position)
        return std::nullopt;
    const auto extent = size ("AXSize");
    if (! extent)
        return std::nullopt;
    return Rect { *position, *extent };
}

std::vector<std::string> AX::actions() const { return el ? el->actionNames() : std::vector<std::string> {}; }

// False covers both a missing element and an action the platform did not perform.
bool AX::perform (const std::string& action) const { return el && el->perform (action); }

bool AX::set (const std::string& name, const AttrValue& value) const { return el && el->setAttribute (name, value); }

// The starting element is tested too, at depth 0, so it can be its own result. An empty result may
// also mean that the budget ran out before a match was reached.
std::optional<AX> AX::find (int maxDepth, int budget, const Predicate& predicate) const
{
    std::optional<AX> found;
    Walk state { maxDepth, budget };
    auto visit = [&] (const AX& element, int) {
        if (! predicate (element))
            return false;
        found = element;
        return true;
    };
    walk (*this, 0, state, visit);
    return found;
}

// The visitor never asks to stop, so matches come in walk order, parents before their children.
// When the budget runs out, those found so far are returned.
std::vector<AX> AX::findAll (int maxDepth, int budget, const Predicate& predicate) const
{
    std::vector<AX> found;
    Walk state { maxDepth, budget };
    auto visit = [&] (const AX& element, int) {
        if (predicate (element))
            found.push_back (element);
        return false;
    };
    walk (*this, 0, state, visit);
    return found;
}

// Writes one line per element, indented two spaces per level, such as: AXButton title="OK" @10,20
// 80x24. Empty texts and missing frames are left out of the line.
std::string AX::dump (int maxDepth, int budget) const
{
    std::string out;
    Walk state { maxDepth, budget };
    auto quoted = [&] (const char* key, const std::string& text) {
        if (text.empty())
            return;
        out += ' ';
        out += key;
        out += "=\"";
        out += text;
        out += '"';
    };
    auto visit = [&] (const AX& element, int depth) {
        out.append (static_cast<size_t> (depth) * 2, ' ');
        out += element.textOrEmpty ("AXRole");
        if (const auto subrole = element.textOrEmpty ("AXSubrole"); ! subrole.empty())
            out += "/" + subrole;
        quoted ("title", element.textOrEmpty ("AXTitle"));
        quoted ("desc", element.textOrEmpty ("AXDescription"));
        quoted ("id", element.textOrEmpty ("AXIdentifier"));
        // The value is cut to 60 characters so that a long text field does not swamp the dump.
        quoted ("value", firstCharacters (element.stringValue(), 60));
        if (const auto f = element.frame())
            out += " @" + std::to_string (wholeNumber (f->minX())) + "," + std::to_string (wholeNumber (f->minY())) + " "
                   + std::to_string (wholeNumber (f->size.width)) + "x" + std::to_string (wholeNumber (f->size.height));
        out += '\n';
        return false;
    };
    walk (*this, 0, state, visit);
    return out;
}
} // namespace vesk::logic
