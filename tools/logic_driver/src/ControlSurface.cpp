// remove-duplicate-control-surface: the brain's duplicate Mackie Control
// devices deleted from the DAW's open Control Surface Setup window, each only
// once it is selected, shown on the brain's ports, and the window is key.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/ControlSurface.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Text.h"

#include <charconv>

namespace vesk::logic
{
namespace control_surface_setup
{
// A listed device and the element that carried its name. That element may sit inside a table row,
// so selection goes through selectionTarget rather than using it directly.
struct Device
{
    std::string name;
    AX element;
};

namespace
{
const std::string step = "control-surface";
const std::string windowTitle = "Control Surface Setup";
const std::string ourPort = "Vesk Control";
const std::string plainName = "Mackie Control";

// Roles whose content may be read as a port's value. valueAfter skips other roles, so a plain
// label standing between the port's caption and its control is not taken for the port.
bool isPortValueRole (const std::string& role)
{
    return role == "AXPopUpButton" || role == "AXMenuButton" || role == "AXComboBox" || role == "AXTextField";
}

// Exact match on either attribute, because a text may be held as the title or as the value.
bool shows (const AX& element, const std::string& text) { return element.textOrEmpty ("AXTitle") == text || element.stringValue() == text; }

// Climbs from the element towards its row, at most five parents up. The loop tests the element and
// its first four ancestors; the test after the loop covers the fifth, which the last turn reached
// but did not check.
std::optional<AX> rowOf (const AX& element)
{
    AX current = element;
    for (int step = 0; step < 5; ++step)
    {
        const auto role = current.textOrEmpty ("AXRole");
        if (role == "AXRow" || role == "AXOutlineRow")
            return current;
        const auto parent = current.element ("AXParent");
        if (! parent)
            break;
        current = *parent;
    }
    const auto role = current.textOrEmpty ("AXRole");
    if (role == "AXRow" || role == "AXOutlineRow")
        return current;
    return std::nullopt;
}

// Falls back to the element itself when no row encloses it.
AX selectionTarget (const AX& element) { return rowOf (element).value_or (element); }

// A missing AXSelected attribute counts as not selected.
bool isSelected (const AX& element) { return element.boolean ("AXSelected") == std::optional<bool> (true); }

// Finds the first non-empty value control that follows `label` in the given order and precedes
// `stop`. The value is preferred to the title. If the label is absent, the first loop ends at the
// list's size, the second does not start, and the answer is nothing.
std::optional<std::string> valueAfter (const std::vector<AX>& elements, const std::string& label, const std::string& stop)
{
    size_t i = 0;
    while (i < elements.size() && ! shows (elements[i], label))
        ++i;
    for (++i; i < elements.size(); ++i)
    {
        const auto& element = elements[i];
        // Reaching the other label means this port had no readable value. Reading on would report
        // the other port's value as this one's.
        if (shows (element, stop))
            return std::nullopt;
        if (! isPortValueRole (element.textOrEmpty ("AXRole")))
            continue;
        if (auto value = element.stringValue(); ! value.empty())
            return value;
        if (auto title = element.textOrEmpty ("AXTitle"); ! title.empty())
            return title;
    }
    return std::nullopt;
}

// The main window is consulted only when no focused window is reported. If another window has the
// focus, the answer is false even when the Setup window is the main one.
bool setupIsKey (const Logic& logic)
{
    auto window = logic.ax.element ("AXFocusedWindow");
    if (! window)
        window = logic.ax.element ("AXMainWindow");
    return window && window->textOrEmpty ("AXTitle") == windowTitle;
}
} // namespace

// Tells a numbered copy from the plain device. "Mackie Control #2" leaves "2" after the
// 16-character prefix and passes; "Mackie Control #1" fails because 1 is not above 1, and "Mackie
// Control #" fails because nothing follows the prefix.
bool isDuplicateName (const std::string& name)
{
    const std::string prefix = plainName + " #";
    if (name.compare (0, prefix.size(), prefix) != 0 || name.size() == prefix.size())
        return false;
    const auto rest = std::string_view (name).substr (prefix.size());
    // Checked by hand because from_chars stops at the first character it cannot use: "2a" would
    // otherwise parse as 2.
    for (const char c : rest)
        if (c < '0' || c > '9')
            return false;
    std::int64_t number = 0;
    const auto parsed = std::from_chars (rest.data(), rest.data() + rest.size(), number);
    // A number too large for 64 bits sets an error code and is therefore not treated as a
    // duplicate.
    return parsed.ec == std::errc() && number > 1;
}

bool isMackieName (const std::string& name) { return name == plainName || isDuplicateName (name); }

std::optional<AX> window (const Logic& logic)
{
    for (const auto& candidate : logic.ax.windows())
        if (candidate.textOrEmpty ("AXTitle") == windowTitle)
            return candidate;
    return std::nullopt;
}

// Lists the Mackie devices in the order the search meets them. One device can show up as several
// elements with the same name, so only the first element for each name is kept.
std::vector<Device> devices (const AX& setup)
{
    std::vector<Device> found;
    for (const auto& element : setup.findAll (14, 8000, [] (const AX& e) {
             return isMackieName (e.textOrEmpty ("AXTitle")) || isMackieName (e.stringValue());
         }))
    {
        const auto title = element.textOrEmpty ("AXTitle");
        // The element matched by its title or by its value; the title wins when it is a Mackie
        // name itself.
        const auto name = isMackieName (title) ? title : element.stringValue();
        bool seen = false;
        for (const auto& device : found)
            seen = seen || device.name == name;
        if (! seen)
            found.push_back ({ name, element });
    }
    return found;
}

// Selects the device by attribute first and clicks its centre only if that did not take. The
// result of setting the attribute is ignored because the selection is read back, and the poll has
// the final word. An element without a frame cannot be clicked, so it gets just the wait.
Status select (Context& ctx, const Device& device, const AX&)
{
    const auto target = selectionTarget (device.element);
    (void) target.set ("AXSelected", true);
    if (! isSelected (target))
        if (const auto frame = device.element.frame())
            VESK_TRY (input::click (ctx, frame->centre(), false));
    VESK_TRY_VALUE (selected, poll (ctx, 1.5, 0.1, [&]() -> std::optional<bool> {
                        if (isSelected (target))
                            return true;
                        return std::nullopt;
                    }));
    if (! selected)
        return driverError (step, "could not select \"" + device.name + "\" in the device list");
    return success();
}

Result<std::pair<std::string, std::string>> ports (const std::string& name, const AX& setup)
{
    // The search predicate answers false each time, so the search does not stop at a match and
    // this list collects the elements in the order they were visited. valueAfter depends on that
    // order.
    std::vector<AX> visited;
    (void) setup.find (14, 8000, [&] (const AX& e) {
        visited.push_back (e);
        return false;
    });
    // Each label serves as the other's stop, so the pair is read correctly whichever port the
    // window shows first.
    const auto input = valueAfter (visited, "Input Port", "Output Port");
    const auto output = valueAfter (visited, "Output Port", "Input Port");
    // One unreadable port is enough to refuse, since the caller deletes a device only after
    // comparing both.
    if (! input || ! output)
        return driverError (step, "cannot read Input Port / Output Port for \"" + name + "\" in the Setup window; refusing to delete",
                            JsonObject { { "window", setup.dump (8, 1500) } });
    return std::make_pair (*input, *output);
}

// Raises the Setup window and waits up to 2 s for it to become key. The result of the raise is
// ignored; what counts is the window state that setupIsKey reads.
Status requireKey (Context& ctx, const AX& setup, const Logic& logic)
{
    (void) setup.perform ("AXRaise");
    VESK_TRY_VALUE (key, poll (ctx, 2.0, 0.1, [&]() -> std::optional<bool> {
                        if (setupIsKey (logic))
                            return true;
                        return std::nullopt;
                    }));
    if (! key)
        return driverError (step, "the Control Surface Setup window is not Logic's key window; Edit > Delete would act elsewhere, so it "
                                  "was not pressed");
    return success();
}

// Answers the alert that may follow Edit > Delete. No alert within 1 s is success, because the
// caller checks separately that the device has left the list. An alert is confirmed only if its
// text mentions a control surface or a device.
Status answerConfirmation (Context& ctx, const Logic& logic)
{
    VESK_TRY_VALUE (open, poll (ctx, 1.0, 0.1, [&]() -> std::optional<std::vector<AX>> {
                        auto found = Logic::alerts (logic);
                        if (found.empty())
                            return std::nullopt;
                        return found;
                    }));
    if (! open)
        return success();
    const auto text = alerts::text (open->front());
    const auto lowered = lower (text);
    if (lowered.find ("control surface") != std::string::npos || lowered.find ("device") != std::string::npos)
    {
        // "Delete" is preferred and "OK" is the fallback. If neither exists or the press does not
        // succeed, control falls through to the error below, which carries the alert's text.
        auto button = alerts::button ("Delete", open->front());
        if (! button)
            button = alerts::button ("OK", open->front());
        if (button && button->perform ("AXPress"))
            return success();
    }
    return driverError (step, "an unexpected alert appeared after Edit > Delete: " + text);
}
} // namespace control_surface_setup

namespace commands
{
namespace
{
Json names (const std::vector<std::string>& list) { return Json::texts (list); }
} // namespace

// Deletes one duplicate per pass and reads the list again each time, since a deletion changes it.
// The order within a pass matters: select the device, check both of its ports, make the window
// key, delete, answer the alert, then wait for the name to disappear.
Result<JsonObject> removeDuplicateControlSurface (Context& ctx, const Args&)
{
    namespace setup = control_surface_setup;
    const std::string step = "control-surface";
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    VESK_TRY (Logic::closeOpenMenus (ctx, logic));
    const auto window = setup::window (logic);
    if (! window)
        return driverError (step, "Logic's Control Surface Setup window is not open (Logic > Control Surfaces > Setup...); refusing "
                                  "to look for it elsewhere");

    std::vector<std::string> removed;
    // Four passes bound the work. A duplicate still left after them is caught by the final count
    // of Mackie devices.
    for (int pass = 1; pass <= 4; ++pass)
    {
        const auto listed = setup::devices (*window);
        std::optional<setup::Device> duplicate;
        // Takes the first duplicate in list order; the others wait for later passes.
        for (const auto& device : listed)
            if (setup::isDuplicateName (device.name))
            {
                duplicate = device;
                break;
            }
        if (! duplicate)
            break;
        const auto& name = duplicate->name;
        VESK_TRY (setup::select (ctx, *duplicate, *window));
        VESK_TRY_VALUE (ports, setup::ports (name, *window));
        // Both ports must match exactly. A numbered device on any other port belongs to something
        // else and stops the command, with the names already deleted in the error's details.
        if (ports.first != "Vesk Control" || ports.second != "Vesk Control")
            return driverError (step, "\"" + name + "\" uses Input Port \"" + ports.first + "\" and Output Port \"" + ports.second
                                          + "\", not \"Vesk Control\" on both; refusing to delete it",
                                JsonObject { { "removed", names (removed) } });
        VESK_TRY (setup::requireKey (ctx, *window, logic));
        // Pressed only while that device is still listed and selected in the key
        // Setup window: a second press must never delete the next device.
        const auto stillChosen = [&] {
            for (const auto& device : setup::devices (*window))
                if (device.name == name)
                    return setup::isSelected (setup::selectionTarget (device.element)) && setup::setupIsKey (logic);
            // The device is no longer listed, so there is nothing left that may be deleted.
            return false;
        };
        // The condition passed here is the reverse of stillChosen: it becomes true as soon as the
        // device is gone, is no longer selected, or the Setup window stops being key.
        VESK_TRY (Logic::chooseMenu (ctx, logic, { "Edit", "Delete" }, [&] { return ! stillChosen(); }));
        VESK_TRY (setup::answerConfirmation (ctx, logic));
        // The name is added to `removed` only after it has vanished from a freshly read list, so
        // the result reports observed deletions rather than key presses.
        VESK_TRY_VALUE (gone, poll (ctx, 3.0, 0.1, [&]() -> std::optional<bool> {
                            for (const auto& device : setup::devices (*window))
                                if (device.name == name)
                                    return std::nullopt;
                            return true;
                        }));
        if (! gone)
            return driverError (step, "\"" + name + "\" is still listed after Edit > Delete", JsonObject { { "removed", names (removed) } });
        removed.push_back (name);
    }

    std::vector<std::string> all;
    std::vector<std::string> mackie;
    for (const auto& device : setup::devices (*window))
    {
        all.push_back (device.name);
        if (setup::isMackieName (device.name))
            mackie.push_back (device.name);
    }
    // The size test comes first and keeps front() from being called on an empty list. A single
    // "Mackie Control" passes; a single "Mackie Control #2" fails, because the plain device must
    // be the one that remains.
    if (mackie.size() != 1 || setup::isDuplicateName (mackie.front()))
        return driverError (step, "expected exactly one Mackie Control device afterwards, found " + quotedList (mackie),
                            JsonObject { { "removed", names (removed) }, { "devices", names (all) } });
    const bool closed = ! alerts::closeBlockingWindows (ctx, logic).empty();
    return JsonObject { { "removed", names (removed) }, { "remaining", names (mackie) }, { "devices", names (all) }, { "windowClosed", closed } };
}
} // namespace commands
} // namespace vesk::logic
