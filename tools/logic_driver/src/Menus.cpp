// Menu commands by their title paths, closing open menus, the Inspector, and
// the common start of the editing subcommands.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Strips.h"

namespace vesk::logic
{
namespace
{
// Joins the first `count` titles, so an error can end at the title that failed: for { "View",
// "Show Inspector" }, a count of 1 gives "View" and 2 gives "View > Show Inspector".
std::string joined (const Logic::MenuPath& path, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < path.size(); ++i)
        out += (i > 0 ? " > " : "") + path[i];
    return out;
}

// Items are not direct children of the entry that opens them; an AXMenu element lies between. An
// entry without one has no submenu.
std::optional<AX> submenu (const AX& item)
{
    return item.firstChild ([] (const AX& c) { return c.textOrEmpty ("AXRole") == "AXMenu"; });
}

// Waits until no menu is open; true when none is.
bool waitMenusClosed (Context& ctx, const Logic& logic, double seconds)
{
    const double deadline = std::min (ctx.now() + seconds, ctx.deadline());
    while (ctx.now() < deadline)
    {
        if (! Logic::openMenuTitle (logic))
            return true;
        ctx.pause (0.05);
    }
    // One last look after the deadline, so the answer is right even if the time had run out before
    // the first check.
    return ! Logic::openMenuTitle (logic);
}


std::optional<AX> inspectorButton (const AX& window)
{
    return window.find (6, 6000, [] (const AX& e) {
        return e.textOrEmpty ("AXRole") == "AXCheckBox" && e.textOrEmpty ("AXDescription") == "Inspector";
    });
}

bool mixerArea (const AX& window) { return strips::mixerArea (window).has_value(); }
} // namespace

// A menu counts as open while its entry in the menu bar is selected. An open menu whose title
// cannot be read gives an empty string, not none, so callers that test for a value still see it as
// open.
std::optional<std::string> Logic::openMenuTitle (const Logic& logic)
{
    const auto bar = logic.ax.element ("AXMenuBar");
    if (! bar)
        return std::nullopt;
    const auto open = bar->firstChild ([] (const AX& c) { return c.boolean ("AXSelected") == std::optional<bool> (true); });
    if (! open)
        return std::nullopt;
    return open->textOrEmpty ("AXTitle");
}

// Each of up to three attempts tries the accessibility cancel first, which needs no keyboard
// focus, and then Escape, which does. A missing or empty menu bar counts as nothing open.
Status Logic::closeOpenMenus (Context& ctx, const Logic& logic)
{
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const auto bar = logic.ax.element ("AXMenuBar");
        if (! bar || bar->children().empty())
            return success();
        const auto open = bar->firstChild ([] (const AX& c) { return c.boolean ("AXSelected") == std::optional<bool> (true); });
        if (! open)
            return success();
        // The cancel goes to the menu and then to its entry in the bar. Neither result is checked;
        // the wait below decides whether it worked.
        if (const auto menu = submenu (*open))
            menu->perform ("AXCancel");
        open->perform ("AXCancel");
        if (waitMenusClosed (ctx, logic, 0.6))
            return success();
        VESK_TRY (ctx.checkBudget());
        // Escape reaches whatever application is in front, so Logic must be there first. If the
        // musician stepped in meanwhile, the focus may have moved during the wait, hence the
        // second activation before the key is sent.
        VESK_TRY (activate (ctx, logic));
        VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
        if (waited && ctx.driving)
            VESK_TRY (activate (ctx, *ctx.driving));
        VESK_TRY (input::pressEscape (ctx));
        if (waitMenusClosed (ctx, logic, 0.4))
            return success();
        VESK_TRY (ctx.checkBudget());
    }
    // The menu may have closed after the last attempt, so only one that is still open now is an
    // error.
    if (const auto title = openMenuTitle (logic))
        return driverError ("menu", "the " + *title + " menu stays open and cannot be closed");
    return success();
}

// Walks down the titles through the accessibility tree without opening the menus on the way; only
// the last item is pressed. For { "View", "Show Inspector" } it finds "View" in the bar, steps
// into its menu and presses the entry there. An empty path ends in the "could not press" error.
Status Logic::pressMenuPath (const Logic& logic, const MenuPath& path)
{
    const auto bar = logic.ax.element ("AXMenuBar");
    if (! bar)
        return driverError ("menu", "Logic has no menu bar");
    AX container = *bar;
    std::optional<AX> item;
    for (size_t i = 0; i < path.size(); ++i)
    {
        // `item` is set here because a title that was not found has already returned. Without an
        // AXMenu child, the search goes on among the item's own children.
        if (i > 0)
            container = submenu (*item).value_or (*item);
        item = container.firstChild ([&] (const AX& c) { return c.text ("AXTitle") == std::optional<std::string> (path[i]); });
        if (! item)
            return driverError ("menu", "menu item not found: " + joined (path, i + 1));
        // Only a clear false stops the walk; an item whose enabled state cannot be read is still
        // tried.
        if (item->boolean ("AXEnabled") == std::optional<bool> (false))
            return driverError ("menu", "menu item is disabled: " + joined (path, i + 1));
    }
    if (! item || ! item->perform ("AXPress"))
        return driverError ("menu", "could not press menu item: " + joined (path, path.size()));
    return success();
}

// Success means that no menu is open within 1.5 s of the press, not that the command took effect,
// so callers check the effect themselves. If a menu stays open, the command is pressed a second
// time; pass `done` for a command that must not run twice.
Status Logic::chooseMenu (Context& ctx, const Logic& logic, const MenuPath& path, const EffectCheck& done)
{
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (activate (ctx, *ctx.driving));
    VESK_TRY (closeOpenMenus (ctx, logic));
    for (int press = 1; press <= 2; ++press)
    {
        // The open menu is closed and the effect gets 0.3 s to show before `done` is asked again.
        if (press == 2)
        {
            VESK_TRY (closeOpenMenus (ctx, logic));
            VESK_TRY (ctx.sleep (0.3));
        }
        // An open menu does not prove that an earlier press did nothing.
        if (done && done())
            return success();
        VESK_TRY (pressMenuPath (logic, path));
        if (waitMenusClosed (ctx, logic, 1.5))
            return success();
        VESK_TRY (ctx.checkBudget());
    }
    // Clears the menu left by the second press, so the error does not leave it open over the
    // project.
    VESK_TRY (closeOpenMenus (ctx, logic));
    return driverError ("menu", "menu item did not run (menu stayed open): " + joined (path, path.size()));
}

std::optional<AX> Logic::openPanel (const Logic& logic)
{
    for (const auto& window : logic.ax.windows())
        if (window.text ("AXIdentifier") == std::optional<std::string> ("open-panel"))
            return window;
    return std::nullopt;
}

// The title doubles as the state: "Hide Inspector" means that the Inspector is showing. None means
// that the menu or the item could not be found, which says nothing about the state.
std::optional<std::string> Logic::inspectorMenuTitle (const Logic& logic)
{
    const auto bar = logic.ax.element ("AXMenuBar");
    if (! bar)
        return std::nullopt;
    const auto view = bar->firstChild ([] (const AX& c) { return c.text ("AXTitle") == std::optional<std::string> ("View"); });
    if (! view)
        return std::nullopt;
    const auto menu = submenu (*view);
    if (! menu)
        return std::nullopt;
    const auto item = menu->firstChild ([] (const AX& c) {
        const auto title = c.textOrEmpty ("AXTitle");
        return title == "Show Inspector" || title == "Hide Inspector";
    });
    if (! item)
        return std::nullopt;
    return item->textOrEmpty ("AXTitle");
}

// An empty answer means the Inspector was showing already and there is nothing to undo; otherwise
// the caller gets an action that hides it again. The View menu is used only when the window has no
// Inspector button. Both actions hold the context by reference, so they must run while it still
// exists.
Result<std::optional<RestoreAction>> Logic::showInspector (Context& ctx, const Logic& logic, const AX& window, const std::string& step)
{
    using Answer = std::optional<RestoreAction>;
    if (const auto button = inspectorButton (window))
    {
        if (button->stringValue() == "1")
            return Answer {};
        if (const auto frame = button->frame())
            VESK_TRY (input::click (ctx, frame->centre(), false));
        // The button alone is not enough: the mixer area must be found too before callers can work
        // with it. The button is looked up afresh in each round. If it had no frame, nothing was
        // clicked and this normally ends in the error below.
        VESK_TRY_VALUE (shown, poll (ctx, 4.0, 0.1, [&]() -> std::optional<bool> {
                            const auto again = inspectorButton (window);
                            if (again && again->stringValue() == "1" && mixerArea (window))
                                return true;
                            return std::nullopt;
                        }));
        if (! shown)
            return driverError (step, "the Inspector did not appear after pressing the control bar's Inspector button");
        // This click toggles without looking at the state, so the action should run once, while
        // the Inspector is still showing. A failed click is ignored.
        return Answer (RestoreAction ([&ctx, window] {
            if (const auto again = inspectorButton (window))
                if (const auto frame = again->frame())
                    (void) input::click (ctx, frame->centre(), false);
        }));
    }
    const auto title = inspectorMenuTitle (logic);
    if (! title)
        return driverError (step, "neither the control bar's Inspector button nor a View > Show Inspector item was found");
    if (*title == "Hide Inspector")
        return Answer {};
    // A second press cannot hide the Inspector again, because once it shows, the item no longer
    // bears this title.
    VESK_TRY (chooseMenu (ctx, logic, { "View", "Show Inspector" }));
    VESK_TRY_VALUE (shown, poll (ctx, 4.0, 0.1, [&]() -> std::optional<bool> {
                        if (inspectorMenuTitle (logic) == std::optional<std::string> ("Hide Inspector") && mixerArea (window))
                            return true;
                        return std::nullopt;
                    }));
    if (! shown)
        return driverError (step, "the Inspector did not appear after View > Show Inspector");
    // Naming "Hide Inspector" ties the action to the state: if the Inspector is hidden already, no
    // such item is found and nothing is pressed.
    return Answer (RestoreAction ([&ctx, logic] { (void) chooseMenu (ctx, logic, { "View", "Hide Inspector" }); }));
}

namespace commands
{
// Common start of an editing command. Menus are closed before alerts are handled, and an alert
// that is not recognised stops the command, leaving the answer to the musician. The window is
// picked before the blocking windows are closed, and that same one is handed on.
Result<EditingContext> context (Context& ctx)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    const auto window = Logic::projectWindow (logic);
    if (! window)
        return driverError ("project", "no Logic project window is open (an alert or the start dialog may be blocking)");
    VESK_TRY (Logic::closeOpenMenus (ctx, logic));
    const auto dismissed = alerts::dismiss (ctx, logic, std::nullopt, false);
    if (! dismissed.unknown.empty())
        return driverError ("alert", "an unexpected alert is open: " + quotedList (dismissed.unknown) + "; answer it in Logic");
    alerts::closeBlockingWindows (ctx, logic);
    return EditingContext { logic, *window };
}
} // namespace commands
} // namespace vesk::logic
