// insert-plugin, remove-plugin and list-plugins: the Audio FX slots of a
// track's strip or of the output's.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Strips.h"

namespace vesk::logic::commands
{
namespace
{
// Holds what prepare has made ready for a command. The strip is a reading taken before any slot is
// scrolled into view, so insertPlugin and removePlugin take a fresh one from the target after
// their reveal, while listPlugins works from this one.
struct Prepared
{
    Logic logic;
    AX window;
    Target target;
    ChannelStrip strip;
};

// Everything from the activation on leaves its restore on the run's list, so
// every exit puts the window back.
Result<Prepared> prepare (Context& ctx, const EditingContext& editing, const Args& args)
{
    const auto& step = ctx.subcommand;
    VESK_TRY (Logic::activate (ctx, editing.logic));
    // A missing restore is no error: the command goes on with the window as it stands, and there
    // is simply nothing to put back later.
    if (auto restore = Logic::fillScreen (ctx, editing.window))
        ctx.addRestore (std::move (*restore));
    VESK_TRY_VALUE (inspector, Logic::showInspector (ctx, editing.logic, editing.window, step));
    if (inspector)
        ctx.addRestore (std::move (*inspector));
    std::optional<Target> target;
    // With --output the target is the output's strip; otherwise a track index is required. Giving
    // both is refused rather than letting one win, since the two name different strips.
    if (args.has ("output"))
    {
        if (args.has ("track-index"))
            return driverError ("args", "use either --output or --track-index");
        VESK_TRY_VALUE (output, outputTarget (ctx, editing.window, editing.logic, step));
        target = std::move (output);
    }
    else
    {
        VESK_TRY_VALUE (index, args.integer ("track-index"));
        if (! index)
            return driverError ("args", "missing --track-index");
        VESK_TRY_VALUE (track, trackTarget (ctx, editing.window, editing.logic, *index, step));
        target = std::move (track);
    }
    VESK_TRY_VALUE (strip, target->strip());
    return Prepared { editing.logic, editing.window, std::move (*target), std::move (strip) };
}

// Brings a slot into view before a command works on it. The strip in prepared is not refreshed
// here, so callers must ask the target for a new strip afterwards and look the slot up again.
Status revealKeepingUndo (Context& ctx, Prepared& prepared, std::int64_t slot)
{
    VESK_TRY_VALUE (undo, prepared.target.reveal (prepared.strip, slot));
    // Newest on the list, so it runs before the window's other restores.
    if (undo)
        ctx.addRestore (std::move (*undo));
    return success();
}

std::string count (size_t n) { return std::to_string (n); }

std::string slotMissing (std::int64_t slot, size_t shown)
{
    return "slot " + std::to_string (slot) + " does not exist; the strip shows " + count (shown) + " slots";
}

// Builds a command's answer on a copy of the target's details, so the target itself stays
// unchanged. The added object is taken by value, which lets its values be moved out.
JsonObject withDetails (const Target& target, JsonObject added)
{
    JsonObject out = target.details;
    for (auto& [key, value] : added)
        out.emplace (key, std::move (value));
    return out;
}

// Turns a slot number that counts from 1 into a pointer into the vector, so the vector must
// outlive the pointer. With 8 slots, 1 gives index 0 and 8 gives index 7, while 0 and 9 give null.
// The range is tested before the cast, because a negative number would become a huge index.
const ChannelStrip::Slot* numbered (const std::vector<ChannelStrip::Slot>& slots, std::int64_t slot)
{
    if (slot < 1 || slot > static_cast<std::int64_t> (slots.size()))
        return nullptr;
    return &slots[static_cast<size_t> (slot - 1)];
}

// The slot number from --slot, which counts from 1; nothing when not given.
Result<std::optional<std::int64_t>> slotOption (const Args& args, const char* belowOne)
{
    // A missing --slot is not an error here; insertPlugin then picks a slot itself and
    // removePlugin refuses. The caller supplies the message for numbers below 1, so each command
    // words it its own way.
    VESK_TRY_VALUE (slot, args.integer ("slot"));
    if (slot && *slot < 1)
        return driverError ("args", belowOne);
    return slot;
}
} // namespace

Result<JsonObject> insertPlugin (Context& ctx, const Args& args)
{
    const std::string step = "insert-plugin";
    VESK_TRY_VALUE (editing, context (ctx));
    std::string name;
    // Only the output has a default plug-in. For a track without --name, requireString is what
    // yields the error.
    if (const auto given = args.text ("name"))
        name = *given;
    else if (args.has ("output"))
        name = "VeskEQ";
    else
    {
        VESK_TRY_VALUE (required, args.requireString ("name"));
        name = required;
    }
    // The slot option is read before prepare, so a number below 1 fails before the DAW is
    // activated or its window changed.
    VESK_TRY_VALUE (wanted, slotOption (args, "--slot starts at 1"));
    VESK_TRY_VALUE (prepared, prepare (ctx, editing, args));

    std::int64_t slot = 0;
    if (wanted)
        slot = *wanted;
    else
    {
        // Takes the first slot without a loaded name. Slot numbers start at 1, so 0 can stand for
        // "none found yet" and also ends the loop: with the first two slots loaded, i is 2 at the
        // hit and slot becomes 3.
        const auto slots = prepared.strip.slots();
        for (size_t i = 0; i < slots.size() && slot == 0; ++i)
            if (! slots[i].loadedName)
                slot = static_cast<std::int64_t> (i) + 1;
        if (slot == 0)
            return driverError (step, "every Audio FX slot is occupied");
    }
    VESK_TRY (revealKeepingUndo (ctx, prepared, slot));
    VESK_TRY_VALUE (strip, prepared.target.strip());
    // Read after the reveal, so the element clicked below comes from the current strip. The
    // pointer chosen points into this vector, which therefore has to stay in scope until the menu
    // is open.
    const auto slots = strip.slots();
    const auto* chosen = numbered (slots, slot);
    if (! chosen)
        return driverError (step, slotMissing (slot, slots.size()));
    // Asking for a plug-in the slot already holds succeeds without touching anything, so repeating
    // a command with the same --slot does not insert twice.
    if (chosen->holds (name))
        return withDetails (prepared.target, { { "slot", static_cast<long long> (slot) },
                                               { "plugin", *chosen->loadedName },
                                               { "alreadyPresent", true } });
    // A slot holding something else is refused, because picking from its menu would replace that
    // plug-in.
    if (chosen->loadedName)
        return driverError (step, "slot " + std::to_string (slot) + " already holds \"" + *chosen->loadedName + "\"; choose an empty slot");

    // The menu is opened by a click at a point on the screen, so the DAW is activated again just
    // before it.
    VESK_TRY (Logic::activate (ctx, prepared.logic));
    VESK_TRY_VALUE (menu, openPluginMenu (ctx, chosen->element, prepared.logic));
    VESK_TRY_VALUE (audioUnits, submenu (ctx, "Audio Units", menu));
    // Only a button reading exactly "Mono" gives Mono; a strip without a mode button, or with
    // another value, is treated as Stereo.
    const auto mode = strip.channelModeButton();
    const std::string stripFormat = mode && mode->stringValue() == "Mono" ? "Mono" : "Stereo";
    VESK_TRY_VALUE (pressed, chooseAudioUnit (ctx, name, stripFormat, audioUnits));
    // Nothing comes back when the plug-in offered no format menu; the strip's own format is then
    // reported.
    const std::string format = pressed.value_or (stripFormat);

    // Success is judged by what the strip shows, not by the menu presses. For up to 6 seconds the
    // strip is read anew, and a strip that cannot be read or a slot not yet filled just means
    // another try.
    VESK_TRY_VALUE (shown, poll (ctx, 6.0, 0.1, [&]() -> std::optional<std::string> {
                        auto now = prepared.target.strip();
                        if (! now)
                            return std::nullopt;
                        const auto again = now->slots();
                        const auto* at = numbered (again, slot);
                        if (! at || ! at->holds (name))
                            return std::nullopt;
                        return *at->loadedName;
                    }));
    if (! shown)
        return driverError (step, "\"" + name + "\" does not appear in slot " + std::to_string (slot) + " after inserting");

    // Waits up to 3 seconds for a plug-in window to come up after the insertion. If none does,
    // that is no failure and there is nothing to close.
    VESK_TRY_VALUE (opened, poll (ctx, 3.0, 0.1, [&]() -> std::optional<bool> {
                        if (pluginWindows (prepared.logic).empty())
                            return std::nullopt;
                        return true;
                    }));
    if (opened)
    {
        closePluginWindows (prepared.logic);
        // Gives the windows time to go before the restores run. The outcome is dropped on purpose:
        // the plug-in is already confirmed in its slot, so a window that lingers does not turn the
        // insertion into an error.
        VESK_TRY_VALUE (closed, poll (ctx, 3.0, 0.1, [&]() -> std::optional<bool> {
                            if (! pluginWindows (prepared.logic).empty())
                                return std::nullopt;
                            return true;
                        }));
        (void) closed;
    }
    return withDetails (prepared.target, { { "slot", static_cast<long long> (slot) }, { "plugin", *shown }, { "format", format } });
}

Result<JsonObject> removePlugin (Context& ctx, const Args& args)
{
    const std::string step = "remove-plugin";
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (name, args.requireString ("name"));
    VESK_TRY_VALUE (given, slotOption (args, "--slot (from 1) is required"));
    if (! given)
        return driverError ("args", "--slot (from 1) is required");
    const std::int64_t slot = *given;
    VESK_TRY_VALUE (prepared, prepare (ctx, editing, args));

    // This first look uses the strip as prepared, so a missing, empty or differently filled slot
    // is settled without scrolling or opening a menu.
    const auto slots = prepared.strip.slots();
    const auto* chosen = numbered (slots, slot);
    if (! chosen)
        return driverError (step, slotMissing (slot, slots.size()));
    // An already empty slot counts as success. "removed" then repeats the name asked for, and
    // "alreadyEmpty" tells the caller that nothing was pressed.
    if (! chosen->loadedName)
        return withDetails (prepared.target, { { "slot", static_cast<long long> (slot) }, { "removed", name }, { "alreadyEmpty", true } });
    if (! chosen->holds (name))
        return driverError (step, "slot " + std::to_string (slot) + " holds \"" + *chosen->loadedName + "\", not \"" + name
                                      + "\"; nothing was removed");
    // The strip's own wording is kept now for the answer, as it can no longer be read from the
    // slot once the plug-in is gone.
    const std::string removed = *chosen->loadedName;

    VESK_TRY (revealKeepingUndo (ctx, prepared, slot));
    VESK_TRY_VALUE (strip, prepared.target.strip());
    const auto again = strip.slots();
    const auto* at = numbered (again, slot);
    std::optional<AX> button;
    // The name is checked again on the fresh reading. If the slot has changed since the first
    // look, button stays empty and the command stops before any menu opens.
    if (at && at->holds (name))
        button = at->element.firstChild ([] (const AX& c) {
            return c.textOrEmpty ("AXRole") == "AXButton" && c.textOrEmpty ("AXDescription") == "list";
        });
    if (! button)
        return driverError (step, "slot " + std::to_string (slot) + " has no plug-in menu button");

    VESK_TRY (Logic::activate (ctx, prepared.logic));
    VESK_TRY_VALUE (menu, openPluginMenu (ctx, *button, prepared.logic));
    VESK_TRY_VALUE (entry, poll (ctx, 2.0, 0.1, [&] { return item ("No Plug-in", menu); }));
    if (! entry)
        return driverError (step, "the slot menu has no \"No Plug-in\" entry");
    (void) entry->perform ("AXPress");

    // A strip that cannot be read counts as gone, as the slot it held.
    VESK_TRY_VALUE (gone, poll (ctx, 6.0, 0.1, [&]() -> std::optional<bool> {
                        auto now = prepared.target.strip();
                        if (! now)
                            return true;
                        const auto latest = now->slots();
                        const auto* still = numbered (latest, slot);
                        // The slot need not be empty to count as done: it is enough that it no
                        // longer exists or holds something other than the named plug-in.
                        if (! still || ! still->holds (name))
                            return true;
                        return std::nullopt;
                    }));
    if (! gone)
        return driverError (step, "\"" + name + "\" is still in slot " + std::to_string (slot) + " after removing it");
    return withDetails (prepared.target, { { "slot", static_cast<long long> (slot) }, { "removed", removed } });
}

Result<JsonObject> listPlugins (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (prepared, prepare (ctx, editing, args));
    JsonArray slots;
    long long number = 0;
    // Numbers are raised before use, so the first slot is 1, matching what --slot expects. Empty
    // slots stay in the list with a null plug-in, which keeps the numbering whole.
    for (const auto& slot : prepared.strip.slots())
        slots.emplace_back (JsonObject { { "slot", ++number }, { "plugin", slot.loadedName ? Json (*slot.loadedName) : Json() } });
    const auto mode = prepared.strip.channelModeButton();
    return withDetails (prepared.target,
                        { { "slots", slots }, { "mode", mode ? Json (mode->stringValue()) : Json() }, { "audio", prepared.strip.isAudio() } });
}
} // namespace vesk::logic::commands
