/*
 * Finds channel strips in Logic's accessibility tree, reads their Audio FX slots and brings a
 * strip's top into view when the window is too short to show it. trackTarget and outputTarget
 * bundle this into a Target, whose strip closure looks the strip up afresh on each call and whose
 * reveal closure goes through revealSlot to revealStripTop where folding can help. Toggles clicked
 * on the way are recorded with their former values, and putBack turns the record into an action:
 * revealStripTop hands it to its caller as an Undo, outputTarget registers it on the Context.
 * Closures that use the Context hold it by reference, so it must outlive them.
 */
#include "tools/logic_driver/src/Strips.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Text.h"
#include "tools/logic_driver/src/Tracks.h"

#include <algorithm>

namespace vesk::logic
{
namespace
{
bool is (const AX& e, const char* role, const char* description)
{
    return e.textOrEmpty ("AXRole") == role && e.textOrEmpty ("AXDescription") == description;
}

// The name rule comes in as a predicate because the callers differ: forSelectedTrack wants one
// exact name, outputItem accepts a whole set.
bool hasNameField (const AX& item, const std::function<bool (const std::string&)>& accepts)
{
    return item.firstChild ([&] (const AX& c) { return is (c, "AXTextField", "name") && accepts (c.stringValue()); }).has_value();
}

std::vector<AX> layoutItems (const AX& area)
{
    std::vector<AX> items;
    for (const auto& child : area.children())
        if (child.textOrEmpty ("AXRole") == "AXLayoutItem")
            items.push_back (child);
    return items;
}

// A toggle touched on the way, with the value it had: putting it back clicks
// it only while it still differs, so a toggle that never moved (or moved back)
// is left alone.
struct TouchedToggle
{
    AX element;
    std::string had;
};

// The action owns its copy of the record, so it can outlive the caller's list; ctx is only
// referenced and must still exist when the action runs.
RestoreAction putBack (Context& ctx, std::vector<TouchedToggle> touched)
{
    return [&ctx, touched = std::move (touched)] {
        // Last touched goes back first, and each frame is read at that moment, so a toggle that
        // has shifted since it was folded is clicked where it is now.
        for (auto it = touched.rbegin(); it != touched.rend(); ++it)
        {
            if (it->element.stringValue() == it->had)
                continue;
            // The action has no result to report through: a missing frame or a failed click is
            // passed over so that the remaining toggles still get their turn.
            if (const auto frame = it->element.frame())
                (void) input::click (ctx, frame->centre(), false);
        }
    };
}

// Waits for a toggle to read "0"; true when it did.
Result<bool> waitOff (Context& ctx, const AX& toggle, double seconds)
{
    // Running out of time is an answer here (false), not a failure; only an error from poll itself
    // is passed on.
    VESK_TRY_VALUE (off, poll (ctx, seconds, 0.1, [&]() -> std::optional<bool> {
                        if (toggle.stringValue() == "0")
                            return true;
                        return std::nullopt;
                    }));
    return off.has_value();
}

// Screen y grows downwards, so a smaller y lies higher: with the area's top at 400, a button at
// 380 is clipped and one at 400 is not. A missing area or frame counts as not clipped, which makes
// revealStripTop fold nothing.
bool clipped (const AX& root, const AX& button)
{
    const auto area = strips::mixerArea (root);
    if (! area)
        return false;
    const auto top = area->frame();
    const auto target = button.frame();
    return top && target && target->minY() < top->minY();
}

// True when the target came into view within the wait.
Result<bool> settle (Context& ctx, const AX& root, const AX& button, double seconds)
{
    // clipped looks up the area and both frames again on each try, so it sees the layout move
    // after a fold.
    VESK_TRY_VALUE (visible, poll (ctx, seconds, 0.1, [&]() -> std::optional<bool> {
                        if (! clipped (root, button))
                            return true;
                        return std::nullopt;
                    }));
    return visible.has_value();
}

Result<commands::Undo> revealSlot (Context& ctx, const AX& root, const Logic& logic, const ChannelStrip& strip, std::int64_t slot,
                         const std::string& step)
{
    VESK_TRY (Logic::activate (ctx, logic));
    const auto slots = strip.slots();
    // Slot numbers start at 1, so slot 3 is slots[2]. A number outside 1..size folds nothing and
    // answers an empty Undo instead of a failure.
    if (slot < 1 || slot > static_cast<std::int64_t> (slots.size()))
        return commands::Undo {};
    return commands::revealStripTop (ctx, root, slots[static_cast<size_t> (slot - 1)].element, "Audio FX slots", step);
}
} // namespace

bool ChannelStrip::Slot::holds (const std::string& name) const
{
    // An empty slot has no name, so this must come before the dereference below. With "Compressor"
    // loaded, "comp" matches, and so does "Compressor Stereo", which contains the loaded name.
    if (! loadedName || loadedName->empty() || name.empty())
        return false;
    return containsIgnoringCase (*loadedName, name) || containsIgnoringCase (name, *loadedName);
}

const std::set<std::string>& ChannelStrip::outputNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::set<std::string> names { "Stereo Out", "Output" };
    return names;
}

namespace strips
{
std::optional<AX> mixerArea (const AX& root)
{
    return root.find (10, 6000, [] (const AX& e) { return is (e, "AXLayoutArea", "Mixer"); });
}
} // namespace strips

Result<ChannelStrip> ChannelStrip::forSelectedTrack (Context& ctx, const AX& root, const std::string& trackName)
{
    // Prepared up front because two paths return it: no strip area at all, and no matching strip
    // by the end of the wait.
    const auto failure = driverError ("channel-strip", "the Inspector channel strip for \"" + trackName
                                                           + "\" is not showing even after View > Show Inspector");
    const auto area = strips::mixerArea (root);
    if (! area)
        return failure;
    // The area is looked up once, but its items are listed again on each try, since the strip may
    // follow the track selection with a delay. The name must match exactly, case included; of
    // several strips with the same name the first wins.
    VESK_TRY_VALUE (found, poll (ctx, 3.0, 0.1, [&]() -> std::optional<ChannelStrip> {
                        for (const auto& item : layoutItems (*area))
                            if (hasNameField (item, [&] (const std::string& name) { return name == trackName; }))
                                return ChannelStrip { item };
                        return std::nullopt;
                    }));
    // A failure of poll has already been passed on by the macro; this tests the optional inside,
    // which is empty when time ran out.
    if (! found)
        return failure;
    return *found;
}

std::optional<AX> ChannelStrip::outputItem (const AX& area)
{
    const auto items = layoutItems (area);
    // Names are checked across all items before the fallback starts, so a strip named "Stereo Out"
    // wins even when one with a bounce button stands ahead of it.
    for (const auto& item : items)
        if (hasNameField (item, [] (const std::string& name) { return outputNames().count (name) > 0; }))
            return item;
    for (const auto& item : items)
        if (item.firstChild ([] (const AX& c) { return c.textOrEmpty ("AXDescription") == "bounce"; }))
            return item;
    return std::nullopt;
}

Result<std::optional<ChannelStrip>> ChannelStrip::forInspectorOutput (Context& ctx, const AX& root)
{
    // Absence is an ordinary answer, told apart from failure: a successful Result holding an empty
    // optional means there is no output strip, which sends outputTarget on to the Mixer. Without a
    // strip area it answers at once and skips the wait.
    const auto area = strips::mixerArea (root);
    if (! area)
        return std::optional<ChannelStrip> {};
    VESK_TRY_VALUE (item, poll (ctx, 3.0, 0.1, [&] { return outputItem (*area); }));
    if (! item)
        return std::optional<ChannelStrip> {};
    return std::optional<ChannelStrip> (ChannelStrip { *item });
}

// Looks once without waiting; outputTarget wraps it in poll. Both passes of outputItem run on one
// area before the next is tried, so a bounce match in an earlier area beats a name match in a
// later one.
std::optional<ChannelStrip> ChannelStrip::forMixerOutput (const AX& root)
{
    for (const auto& area : root.findAll (12, 6000, [] (const AX& e) { return e.textOrEmpty ("AXRole") == "AXLayoutArea"; }))
        if (const auto item = outputItem (area))
            return ChannelStrip { *item };
    return std::nullopt;
}

std::vector<ChannelStrip::Slot> ChannelStrip::slots() const
{
    // Each slot is paired with its top edge because the order of the children is not relied on:
    // tops of 300, 260 and 280 come out as 260, 280, 300. Slot numbers elsewhere count in this
    // order.
    std::vector<std::pair<double, Slot>> found;
    for (const auto& child : root.children())
    {
        const auto role = child.textOrEmpty ("AXRole");
        std::optional<Slot> slot;
        // An empty slot is a bare button; an occupied one is a group holding an "open" button,
        // with the plug-in's name as the group's description. Children of other shapes are skipped
        // and take no slot number.
        if (role == "AXButton" && child.textOrEmpty ("AXDescription") == "audio plug-in")
            slot = Slot { child, std::nullopt };
        else if (role == "AXGroup" && child.firstChild ([] (const AX& c) { return is (c, "AXButton", "open"); }))
            slot = Slot { child, child.textOrEmpty ("AXDescription") };
        if (! slot)
            continue;
        const auto frame = child.frame();
        // A slot without a frame sorts as if its top were 0; the stable sort keeps slots with
        // equal tops in child order.
        found.emplace_back (frame ? frame->minY() : 0.0, std::move (*slot));
    }
    std::stable_sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Slot> ordered;
    for (auto& [top, slot] : found)
        ordered.push_back (std::move (slot));
    return ordered;
}

// Judged by the presence of a record control among the strip's children, whatever its value; both
// roles are accepted for it.
bool ChannelStrip::isAudio() const
{
    return root
        .firstChild ([] (const AX& c) {
            const auto role = c.textOrEmpty ("AXRole");
            return c.textOrEmpty ("AXDescription") == "record" && (role == "AXButton" || role == "AXCheckBox");
        })
        .has_value();
}

std::optional<AX> ChannelStrip::channelModeButton() const
{
    return root.firstChild ([] (const AX& c) { return c.textOrEmpty ("AXDescription") == "channel mode"; });
}

namespace commands
{
Result<Undo> revealStripTop (Context& ctx, const AX& root, const AX& button, const std::string& what, const std::string& step)
{
    // Nothing is in the way, so nothing is touched and the empty Undo tells the caller there is
    // nothing to put back.
    if (! clipped (root, button))
        return commands::Undo {};
    std::vector<TouchedToggle> touched;
    // Unfolds what was folded before a failure passes on.
    auto failWith = [&] (DriverError error) -> Result<Undo> {
        putBack (ctx, touched)();
        return error;
    };

    const auto quickHelp = root.find (6, 6000, [] (const AX& e) { return is (e, "AXCheckBox", "Quick Help"); });
    if (quickHelp && quickHelp->stringValue() == "1")
    {
        if (const auto frame = quickHelp->frame())
            if (auto clicked = input::click (ctx, frame->centre(), false); ! clicked)
                return failWith (std::move (clicked).error());
        // Recorded even when it turns off only later: putting back checks the value.
        touched.push_back ({ *quickHelp, "1" });
        // Whether it turned off in time is not examined: what counts is whether the button comes
        // into view, which settle checks next.
        auto off = waitOff (ctx, *quickHelp, 2.0);
        if (! off)
            return failWith (std::move (off).error());
        auto visible = settle (ctx, root, button, 1.0);
        if (! visible)
            return failWith (std::move (visible).error());
        // Stops at the first fold that suffices, so later sections stay as the user had them.
        if (*visible)
            return Undo (putBack (ctx, touched));
    }

    const auto inspector = root.find (6, 6000, [] (const AX& e) { return is (e, "AXGroup", "Inspector"); });
    for (const std::string title : { "Region", "Track" })
    {
        if (! inspector)
            continue;
        // The section is the group with a text child that starts with the title, so "Track: Bass"
        // is found for "Track".
        const auto section = inspector->find (4, 6000, [&] (const AX& e) {
            return e.textOrEmpty ("AXRole") == "AXGroup" && e.firstChild ([&] (const AX& c) {
                return c.textOrEmpty ("AXRole") == "AXStaticText" && c.stringValue().rfind (title, 0) == 0;
            });
        });
        if (! section)
            continue;
        const auto triangle = section->firstChild ([] (const AX& c) { return c.textOrEmpty ("AXRole") == "AXDisclosureTriangle"; });
        if (! triangle)
            continue;
        const auto had = triangle->stringValue();
        // Already folded: a click would unfold it, and leaving it unrecorded keeps the undo from
        // opening it.
        if (had == "0")
            continue;
        if (const auto frame = triangle->frame())
            if (auto clicked = input::click (ctx, frame->centre(), false); ! clicked)
                return failWith (std::move (clicked).error());
        touched.push_back ({ *triangle, had });
        auto off = waitOff (ctx, *triangle, 1.5);
        if (! off)
            return failWith (std::move (off).error());
        // Second way to fold the section, for when the click did not bring the triangle to "0" or
        // there was no frame to click. Its result is ignored because settle decides.
        if (! *off)
            (void) triangle->perform ("AXPress");
        auto visible = settle (ctx, root, button, 2.0);
        if (! visible)
            return failWith (std::move (visible).error());
        if (*visible)
            return Undo (putBack (ctx, touched));
    }
    // Everything folded so far is unfolded again before the failure is returned, so a failed
    // reveal leaves no Undo for the caller to run.
    return failWith (driverError (step, "the " + what
                                            + " stays hidden even with Quick Help and the Inspector's Region and Track sections "
                                              "folded; enlarge the Logic window"));
}

Result<Target> trackTarget (Context& ctx, const AX& root, const Logic& logic, std::int64_t index, const std::string& step)
{
    VESK_TRY_VALUE (track, tracks::select (ctx, logic, root, index));
    Target target;
    target.details = JsonObject { { "track", track.json() } };
    // Uses the name that select answered with, and searches again on each call, so the caller gets
    // the strip as it stands then and not an element kept from earlier.
    target.strip = [&ctx, root, name = track.name] { return ChannelStrip::forSelectedTrack (ctx, root, name); };
    target.reveal = [&ctx, root, logic, step] (const ChannelStrip& strip, std::int64_t slot) {
        return revealSlot (ctx, root, logic, strip, slot, step);
    };
    return target;
}

Result<Target> outputTarget (Context& ctx, const AX& root, const Logic& logic, const std::string& step)
{
    Target target;
    target.details = JsonObject { { "target", "Stereo Out" } };
    // The Inspector is tried first because its strip needs no change to the window.
    VESK_TRY_VALUE (inInspector, ChannelStrip::forInspectorOutput (ctx, root));
    if (inInspector)
    {
        target.strip = [&ctx, root, step]() -> Result<ChannelStrip> {
            VESK_TRY_VALUE (strip, ChannelStrip::forInspectorOutput (ctx, root));
            if (! strip)
                return driverError (step, "the Output strip left the Inspector");
            return *strip;
        };
        target.reveal = [&ctx, root, logic, step] (const ChannelStrip& strip, std::int64_t slot) {
            return revealSlot (ctx, root, logic, strip, slot, step);
        };
        return target;
    }
    VESK_TRY (Logic::activate (ctx, logic));
    const auto mixerButton = root.find (6, 6000, [] (const AX& e) { return is (e, "AXCheckBox", "Mixer"); });
    if (! mixerButton)
        return driverError (step, "the Output strip is not in the Inspector and the Mixer button was not found");
    // Read before the click, since it decides whether a click is needed and is the value to
    // restore.
    const auto had = mixerButton->stringValue();
    if (had != "1")
    {
        if (const auto frame = mixerButton->frame())
            VESK_TRY (input::click (ctx, frame->centre(), false));
        // Registered before the wait below, so the Mixer is hidden again even if no output strip
        // turns up.
        ctx.addRestore (putBack (ctx, { { *mixerButton, had } }));
    }
    // Only proves that the strip is there; target.strip finds it again when called.
    VESK_TRY_VALUE (shown, poll (ctx, 4.0, 0.1, [&] { return ChannelStrip::forMixerOutput (root); }));
    if (! shown)
        return driverError (step, "no \"Stereo Out\" strip found in the Inspector or the Mixer");
    target.strip = [root, step]() -> Result<ChannelStrip> {
        if (auto strip = ChannelStrip::forMixerOutput (root))
            return *strip;
        return driverError (step, "the Stereo Out strip left the Mixer");
    };
    // In the Mixer nothing is folded to reveal a slot, so the Undo is empty.
    target.reveal = [] (const ChannelStrip&, std::int64_t) -> Result<Undo> { return Undo {}; };
    return target;
}
} // namespace commands
} // namespace vesk::logic
