// open-plugin and close-plugin: the windows that show a plug-in's own interface.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Strips.h"
#include "tools/logic_driver/src/Tracks.h"

namespace vesk::logic::commands
{
namespace
{
// With wanted true it waits until at least one plug-in window is open, with false until none is.
// The comparison reads inverted because it tests for emptiness: no windows and wanted false makes
// true != false, so the wait is over. Running out of time gives false, not an error.
Result<bool> waitForWindows (Context& ctx, const Logic& logic, double seconds, bool wanted)
{
    VESK_TRY_VALUE (reached, poll (ctx, seconds, 0.1, [&]() -> std::optional<bool> {
                        if (pluginWindows (logic).empty() != wanted)
                            return true;
                        return std::nullopt;
                    }));
    return reached.has_value();
}
} // namespace

Result<JsonObject> openPlugin (Context& ctx, const Args& args)
{
    const std::string step = "open-plugin";
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (index, args.integer ("track-index"));
    if (! index)
        return driverError ("args", "missing --track-index");
    VESK_TRY_VALUE (given, args.integer ("slot"));
    // Slot 1 is the default. A number out of range is not refused here; it finds no slot below and
    // ends in the "holds no plug-in" error.
    const std::int64_t slot = given.value_or (1);
    const auto& logic = editing.logic;
    const auto& window = editing.window;
    VESK_TRY (Logic::activate (ctx, logic));
    VESK_TRY_VALUE (inspector, Logic::showInspector (ctx, logic, window, step));
    if (inspector)
        ctx.addRestore (std::move (*inspector));
    VESK_TRY_VALUE (track, tracks::select (ctx, logic, window, *index));
    VESK_TRY_VALUE (strip, ChannelStrip::forSelectedTrack (ctx, window, track.name));
    const auto first = strip.slots();
    if (slot >= 1 && slot <= static_cast<std::int64_t> (first.size()))
    {
        // Scrolls the wanted slot into view and leaves the way back on the run's restore list.
        // This is skipped for a slot that does not exist, as there is no element to reveal.
        VESK_TRY_VALUE (undo, revealStripTop (ctx, window, first[static_cast<size_t> (slot - 1)].element, "Audio FX slots", step));
        if (undo)
            ctx.addRestore (std::move (*undo));
    }
    // The strip is read again after the reveal, so the button clicked below is found in its
    // current state.
    VESK_TRY_VALUE (again, ChannelStrip::forSelectedTrack (ctx, window, track.name));
    const auto slots = again.slots();
    // Stays empty when the slot is out of range, when it is empty, or when it has no child
    // described as "open"; all three end in the same error.
    std::optional<AX> open;
    std::string shown;
    if (slot >= 1 && slot <= static_cast<std::int64_t> (slots.size()))
        if (const auto& chosen = slots[static_cast<size_t> (slot - 1)]; chosen.loadedName)
        {
            open = chosen.element.firstChild ([] (const AX& c) { return c.textOrEmpty ("AXDescription") == "open"; });
            shown = *chosen.loadedName;
        }
    if (! open)
        return driverError (step, "slot " + std::to_string (slot) + " on track " + std::to_string (*index) + " holds no plug-in");
    VESK_TRY (Logic::activate (ctx, logic));
    // Existing plug-in windows have to go first. Otherwise the wait after the click would be met
    // at once by an old window, and its title would be reported as the new one.
    closePluginWindows (logic);
    VESK_TRY_VALUE (closed, waitForWindows (ctx, logic, 3.0, false));
    if (! closed)
        return driverError (step, "an existing plug-in window would not close");
    if (const auto frame = open->frame())
        VESK_TRY (input::click (ctx, frame->centre(), false));
    VESK_TRY_VALUE (opened, waitForWindows (ctx, logic, 5.0, true));
    if (! opened)
        return driverError (step, "no plug-in window opened for \"" + shown + "\"");
    // The windows are listed anew after the wait, so the list could be empty by now; the check
    // keeps front() from being called on an empty list.
    const auto windows = pluginWindows (logic);
    return JsonObject { { "plugin", shown }, { "window", windows.empty() ? std::string() : windows.front().textOrEmpty ("AXTitle") } };
}

Result<JsonObject> closePlugin (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    // Counted before any press, so the number pressed can be compared with it: 3 windows and 2
    // presses report 1 that could not be closed. With no window open both are 0, the wait ends at
    // once and the command succeeds with "closed" 0.
    const auto count = static_cast<int> (pluginWindows (logic).size());
    const int pressed = closePluginWindows (logic);
    if (pressed != count)
        return driverError ("close-plugin", "could not close " + std::to_string (count - pressed) + " plug-in window(s)");
    VESK_TRY_VALUE (closed, waitForWindows (ctx, logic, 3.0, false));
    if (! closed)
        return driverError ("close-plugin", "plug-in windows are still open");
    return JsonObject { { "closed", count } };
}
} // namespace vesk::logic::commands
