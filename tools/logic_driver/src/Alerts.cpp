/*
 * Recognises open alerts by their text and presses the button that answers them. dismiss collects
 * the alerts, joins each one's text, looks for a row with match, finds the button and waits for
 * the alert to go; an alert that can't be answered is reported as unknown. Windows that block the
 * work are found by title and closed through their own close button. Texts are lowercased before
 * they are compared, so phrases and titles in the tables must be written in lowercase.
 */
#include "tools/logic_driver/src/Alerts.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Text.h"

#include <cctype>

namespace vesk::logic::alerts
{
namespace
{
// A row with an accepts function leaves the choice to it, and its button text is not consulted.
// Otherwise the title must equal the button text exactly, case included.
bool fits (const Known& row, const AX& element)
{
    if (element.textOrEmpty ("AXRole") != "AXButton")
        return false;
    const auto title = element.textOrEmpty ("AXTitle");
    return row.accepts ? row.accepts (title) : title == row.button;
}

// The open alerts, and the missing-audio dialog where it comes as a plain window.
std::vector<AX> collect (const Logic& logic)
{
    auto found = Logic::alerts (logic);
    // A window without any description passes the first test as well, since an empty optional
    // differs from "alert".
    for (const auto& window : logic.ax.windows())
        if (window.text ("AXDescription") != std::optional<std::string> ("alert")
            && lower (window.textOrEmpty ("AXTitle")) == "audio file not found")
            found.push_back (window);
    return found;
}
} // namespace

// match takes the first row that fits, so order matters if two phrases can occur in one alert.
// Rows may share a name, and one entry in a caller's `only` set then admits them all.
const std::vector<Known>& known()
{
    static const std::vector<Known> rows {
        { "audio-interface-unavailable", "audio interface is not available", "OK", {} },
        { "audio-interface-unavailable", "audio device is not available", "OK", {} },
        { "no-input-source", "no input source selected", "OK", {} },
        { "export-needs-stop", "necessary to stop playback in order to perform this export", "OK", {} },
        autoSaveRecovery(),
    };
    return rows;
}

// Looking for "saved" alone would also accept a title like "Auto-saved", so titles containing
// "auto" are refused. The row is a function-local static, so it is built on first use, even when
// known() asks for it while building its own table.
const Known& autoSaveRecovery()
{
    static const Known row { "auto-save-recovery", "has auto-saved a version of project", "Saved", [] (const std::string& title) {
                                const auto text = lower (title);
                                return text.find ("saved") != std::string::npos && text.find ("auto") == std::string::npos;
                            } };
    return row;
}

// Kept out of known() so that it applies only when a caller passes skipMissingAudio.
const Known& missingAudio()
{
    static const Known row { "missing-audio", "was not found in its expected location", "Skip All", {} };
    return row;
}

const std::vector<KnownWindow>& blockingWindows()
{
    static const std::vector<KnownWindow> rows { { "control-surface-setup", "control surface setup" } };
    return rows;
}

// Joins the static texts in walk order with single spaces, so a phrase split between two text
// elements can still match. The search goes four levels deep and visits at most 6000 elements.
std::string text (const AX& alert)
{
    std::string joined;
    bool first = true;
    for (const auto& element : alert.findAll (4, 6000, [] (const AX& e) { return e.textOrEmpty ("AXRole") == "AXStaticText"; }))
    {
        if (! first)
            joined += ' ';
        first = false;
        joined += element.stringValue();
    }
    return joined;
}

// Without `only` every row may match; with it only the named rows may, so an empty set matches
// nothing. The row is returned by value because the candidates are a local copy.
std::optional<Known> match (const std::string& alertText, const std::optional<std::set<std::string>>& only, bool skipMissingAudio)
{
    const auto text = lower (alertText);
    // A copy, so the missing-audio row can be added without changing the shared table. It goes
    // last, so the known rows win.
    auto candidates = known();
    if (skipMissingAudio)
        candidates.push_back (missingAudio());
    for (const auto& row : candidates)
    {
        if (text.find (row.match) == std::string::npos)
            continue;
        if (only && only->count (row.name) == 0)
            continue;
        return row;
    }
    return std::nullopt;
}

// Direct children are tried first; only when none fits is the alert searched deeper, and the first
// match in walk order is taken.
std::optional<AX> button (const Known& row, const AX& alert)
{
    for (const auto& child : alert.children())
        if (fits (row, child))
            return child;
    const auto nested = alert.findAll (4, 6000, [&] (const AX& e) { return fits (row, e); });
    if (nested.empty())
        return std::nullopt;
    return nested.front();
}

// Looks only at direct children and needs the exact title, unlike the search by row.
std::optional<AX> button (const std::string& title, const AX& alert)
{
    for (const auto& child : alert.children())
        if (child.textOrEmpty ("AXRole") == "AXButton" && child.text ("AXTitle") == std::optional<std::string> (title))
            return child;
    return std::nullopt;
}

// The alerts are collected once, so one that opens during the loop is not answered by this call.
Dismissed dismiss (Context& ctx, const Logic& logic, const std::optional<std::set<std::string>>& only, bool skipMissingAudio)
{
    Dismissed result;
    for (const auto& alert : collect (logic))
    {
        const auto alertText = text (alert);
        const auto row = match (alertText, only, skipMissingAudio);
        const auto press = row ? button (*row, alert) : std::nullopt;
        // An alert without a matching row, without its button, or whose press fails lands in
        // unknown with its text in the original case.
        if (! press || ! press->perform ("AXPress"))
        {
            result.unknown.push_back (alertText);
            continue;
        }
        // Recorded once the press succeeds, whether or not the alert is seen to close afterwards.
        result.handled.push_back (row->name);
        const double pressed = ctx.now();
        // An alert is recognised again by its text, so a second one with the same text keeps this
        // true until the wait below ends.
        auto stillOpen = [&] {
            for (const auto& open : collect (logic))
                if (text (open) == alertText)
                    return true;
            return false;
        };
        // Waits at most about two seconds in steps of 0.1, and less when the run's own time is up,
        // so that the next alert is handled after this one has gone.
        while (stillOpen() && ctx.now() - pressed < 2.0 && ! ctx.expired())
            ctx.pause (0.1);
    }
    return result;
}

// The whole lowercased title must match, not just a part of it.
std::vector<OpenWindow> openBlockingWindows (const Logic& logic)
{
    std::vector<OpenWindow> open;
    for (const auto& window : logic.ax.windows())
    {
        const auto title = lower (window.textOrEmpty ("AXTitle"));
        for (const auto& row : blockingWindows())
            if (title == row.title)
                open.push_back ({ row, window });
    }
    return open;
}

// Returns only the names of windows seen to be gone after the press; one that can't be closed is
// left out without an error.
std::vector<std::string> closeBlockingWindows (Context& ctx, const Logic& logic)
{
    std::vector<std::string> closed;
    for (const auto& open : openBlockingWindows (logic))
    {
        const auto close = open.window.element ("AXCloseButton");
        if (! close || ! close->perform ("AXPress"))
            continue;
        // An empty answer means a window of this name is still listed. Windows are compared by
        // name, so another one of the same kind also counts as still open.
        auto gone = [&]() -> std::optional<bool> {
            for (const auto& still : openBlockingWindows (logic))
                if (still.known.name == open.known.name)
                    return std::nullopt;
            return true;
        };
        const auto outcome = poll (ctx, 2.0, 0.1, gone);
        if (outcome && outcome->has_value())
            closed.push_back (open.known.name);
    }
    return closed;
}

// Finds the save question by its text and returns the alert without pressing anything.
std::optional<AX> saveSheet (const Logic& logic)
{
    for (const auto& alert : Logic::alerts (logic))
        if (lower (text (alert)).find ("do you want to save the changes") != std::string::npos)
            return alert;
    return std::nullopt;
}
} // namespace vesk::logic::alerts
