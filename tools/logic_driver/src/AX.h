#pragma once
// One accessibility element with typed reads, and the bounded walks over the
// element tree below it. Reads never fail: what cannot be read is absent.

#include "tools/logic_driver/src/Platform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
class AX
{
public:
    AX() = default;
    explicit AX (ElementRef element) : el (std::move (element)) {}

    using Predicate = std::function<bool (const AX&)>;

    AttrValue raw (const std::string& name) const;
    std::optional<AX> element (const std::string& name) const;
    std::optional<std::string> text (const std::string& name) const;
    std::optional<std::vector<AX>> elements (const std::string& name) const;
    std::optional<Point> point (const std::string& name) const;
    std::optional<Size> size (const std::string& name) const;
    std::optional<bool> boolean (const std::string& name) const;
    // A text attribute, or the empty text when it cannot be read.
    std::string textOrEmpty (const std::string& name) const { return text (name).value_or (std::string()); }

    AttrValue value() const;
    std::string stringValue() const;
    std::vector<AX> children() const;
    std::optional<AX> firstChild (const Predicate& predicate) const;
    std::vector<AX> windows() const;
    std::optional<Rect> frame() const;
    std::vector<std::string> actions() const;

    bool perform (const std::string& action) const;
    bool set (const std::string& name, const AttrValue& value) const;

    std::optional<AX> find (int maxDepth, int budget, const Predicate& predicate) const;
    std::vector<AX> findAll (int maxDepth, int budget, const Predicate& predicate) const;
    std::string dump (int maxDepth, int budget) const;

    bool valid() const { return el != nullptr; }
    bool sameElement (const AX& other) const { return el == other.el; }

    ElementRef el;
};

// The text of a number or boolean as the platform describes it.
std::string numberText (const AttrValue& value);
} // namespace vesk::logic
