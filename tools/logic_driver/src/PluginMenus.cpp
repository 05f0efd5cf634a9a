// The slots' plug-in menus (Audio Units by manufacturer, formats, "No
// Plug-in") and the plug-in windows the DAW floats.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Strips.h"

namespace vesk::logic::commands
{
namespace
{
bool hasRole (const AX& e, const char* role) { return e.textOrEmpty ("AXRole") == role; }

// Gives nothing while the entry has no menu among its children, which lets callers poll it until a
// submenu has opened.
std::optional<AX> menuOf (const AX& entry)
{
    return entry.firstChild ([] (const AX& c) { return hasRole (c, "AXMenu"); });
}

// The menu under a point of the screen, walking up from the element there.
std::optional<AX> menuAt (Context& ctx, Point point)
{
    // The element at the point is usually something inside the menu, such as an entry, hence the
    // walk through the parents. Reaching a window first means the point still lies on ordinary
    // window content and no menu covers it.
    auto element = ctx.platform.accessibility.elementAtPosition (point);
    if (! element)
        return std::nullopt;
    std::optional<AX> at = AX (element);
    while (at)
    {
        const auto role = at->textOrEmpty ("AXRole");
        if (role == "AXMenu")
            return at;
        if (role == "AXWindow")
            return std::nullopt;
        at = at->element ("AXParent");
    }
    return std::nullopt;
}

// Collects titles for error messages, at most the given number. Skipped empty titles do not use up
// that number: with a limit of 2, "A", "", "B" gives A and B, or A and "" when empty ones are
// kept.
std::vector<std::string> titles (const std::vector<AX>& entries, size_t most, bool keepEmpty)
{
    std::vector<std::string> out;
    for (const auto& entry : entries)
    {
        if (out.size() >= most)
            break;
        auto title = entry.textOrEmpty ("AXTitle");
        if (keepEmpty || ! title.empty())
            out.push_back (std::move (title));
    }
    return out;
}
} // namespace

Result<AX> openPluginMenu (Context& ctx, const AX& slot, const Logic&)
{
    const auto frame = slot.frame();
    if (! frame)
        return driverError ("plugin-menu", "plug-in slot has no frame");
    // The point where the menu is looked for, 12 to the right of the slot's left edge at mid
    // height. A slot starting at x 100 is probed at 112. It is fixed before the click and polled
    // afterwards.
    const Point probe { frame->minX() + 12.0, frame->centre().y };
    // The frame is read once more right before clicking, so the click follows a slot that has
    // moved since the first reading.
    if (const auto again = slot.frame())
        VESK_TRY (input::click (ctx, again->centre(), false));
    VESK_TRY_VALUE (menu, poll (ctx, 3.0, 0.1, [&] { return menuAt (ctx, probe); }));
    if (! menu)
        return driverError ("plugin-menu", "the plug-in menu did not open");
    return *menu;
}

std::optional<AX> item (const std::string& title, const AX& menu)
{
    return menu.firstChild ([&] (const AX& c) { return hasRole (c, "AXMenuItem") && c.textOrEmpty ("AXTitle") == title; });
}

Result<AX> submenu (Context& ctx, const std::string& title, const AX& menu)
{
    // Polls for the entry, then presses it and polls for its menu. The result of the press is
    // ignored because the submenu's appearance decides. On a missing entry the error quotes up to
    // 40 titles that were there.
    VESK_TRY_VALUE (entry, poll (ctx, 2.0, 0.1, [&] { return item (title, menu); }));
    if (! entry)
        return driverError ("plugin-menu", "menu entry \"" + title + "\" not found; saw " + quotedList (titles (menu.children(), 40, false)));
    (void) entry->perform ("AXPress");
    VESK_TRY_VALUE (opened, poll (ctx, 2.0, 0.1, [&] { return menuOf (*entry); }));
    if (! opened)
        return driverError ("plugin-menu", "\"" + title + "\" has no submenu");
    return *opened;
}

Result<std::optional<std::string>> chooseAudioUnit (Context& ctx, const std::string& name, const std::string& mode, const AX& audioUnits)
{
    // Splits the manufacturers so that "Vesk" is searched first and the rest follow in menu order:
    // A, Vesk, B becomes Vesk, A, B. This spares opening the other submenus when the plug-in is
    // found there. Entries without a title are left out.
    std::vector<AX> vesk, others;
    for (const auto& entry : audioUnits.children())
    {
        if (! hasRole (entry, "AXMenuItem"))
            continue;
        const auto title = entry.textOrEmpty ("AXTitle");
        if (! title.empty())
            (title == "Vesk" ? vesk : others).push_back (entry);
    }
    vesk.insert (vesk.end(), others.begin(), others.end());

    std::vector<std::string> notes;
    for (const auto& maker : vesk)
    {
        const auto title = maker.textOrEmpty ("AXTitle");
        (void) maker.perform ("AXPress");
        // A manufacturer whose submenu does not open within 1.5 seconds is noted and passed over,
        // so one silent entry does not end the search.
        VESK_TRY_VALUE (plugins, poll (ctx, 1.5, 0.1, [&] { return menuOf (maker); }));
        if (! plugins)
        {
            notes.push_back (title + ": no submenu");
            continue;
        }
        const auto entry = item (name, *plugins);
        if (! entry)
        {
            notes.push_back (title + ": " + quotedList (titles (plugins->children(), 6, true)));
            continue;
        }
        (void) entry->perform ("AXPress");
        VESK_TRY_VALUE (formats, poll (ctx, 1.5, 0.1, [&] { return menuOf (*entry); }));
        // Without a format menu the press on the plug-in was already the whole choice. The empty
        // value tells the caller that no format was picked.
        if (! formats)
            return std::optional<std::string> {};
        // The format is the entry pressed, so the answer never names one that was not set.
        std::optional<std::string> pressed = mode;
        // The strip's format is tried first, then Stereo. For a Mono strip whose plug-in lists
        // only Stereo, the Stereo entry is pressed and "Stereo" returned.
        auto format = item (mode, *formats);
        if (! format)
        {
            format = item ("Stereo", *formats);
            pressed = "Stereo";
        }
        if (! format || ! format->perform ("AXPress"))
            return driverError ("insert-plugin", "no " + mode + " format entry for \"" + name + "\"");
        return pressed;
    }

    // No manufacturer had the plug-in, so the menus are still to be closed. Escape is real
    // keyboard input: it waits for the musician to be idle, and if that took a wait, the DAW is
    // activated again first.
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (Logic::activate (ctx, *ctx.driving));
    VESK_TRY (input::pressEscape (ctx));
    // Keeps the message bounded: at most 12 manufacturers, each with up to 6 plug-in titles.
    if (notes.size() > 12)
        notes.resize (12);
    return driverError ("insert-plugin", "Audio Unit \"" + name
                                             + "\" was not found in Logic's Audio Units menu; is the component installed and validated? Saw "
                                             + quotedList (notes));
}

// Picks plug-in windows by exclusion: floating windows and dialogs that have a title and are
// neither an alert nor the open panel. Opening, closing and waiting all rest on this test, so a
// change here affects each of them.
std::vector<AX> pluginWindows (const Logic& logic)
{
    std::vector<AX> found;
    for (const auto& window : logic.ax.windows())
    {
        const auto subrole = window.textOrEmpty ("AXSubrole");
        if ((subrole == "AXFloatingWindow" || subrole == "AXDialog") && window.textOrEmpty ("AXDescription") != "alert"
            && window.textOrEmpty ("AXIdentifier") != "open-panel" && ! window.textOrEmpty ("AXTitle").empty())
            found.push_back (window);
    }
    return found;
}

// Returns how many close buttons accepted the press, not how many windows are gone; callers poll
// for that. A window without a close button is not counted, which is how closePlugin notices a
// shortfall.
int closePluginWindows (const Logic& logic)
{
    int pressed = 0;
    for (const auto& window : pluginWindows (logic))
        if (const auto close = window.firstChild ([] (const AX& c) {
                return hasRole (c, "AXButton") && c.textOrEmpty ("AXDescription") == "close";
            }))
            if (close->perform ("AXPress"))
                ++pressed;
    return pressed;
}
} // namespace vesk::logic::commands
