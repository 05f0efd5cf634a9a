// new-audio-track and rename-track: a track added, named, set to mono or
// stereo and disarmed, each change read back from the track list.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Strips.h"
#include "tools/logic_driver/src/Tracks.h"

namespace vesk::logic::commands
{
namespace
{
// Modifier flags that newAudioTrack posts with key code 0. That chord is its first way to ask for
// a track; the Track menu comes second.
constexpr std::uint64_t optionCommand = 0x180000;

// Holds back until the musician is idle. If that took a wait and ctx.driving is set, that Logic is
// activated again, because another app may have come forward meanwhile. Call it right before a key
// press, since the key calls here name no element to receive the key.
Status idleAndFront (Context& ctx)
{
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (Logic::activate (ctx, *ctx.driving));
    return success();
}

// Turns a failed read of the list into an empty value, so a poll takes it as "not yet" and tries
// again instead of ending the command.
std::optional<std::vector<Track>> listed (const AX& window)
{
    auto list = tracks::list (window);
    if (! list)
        return std::nullopt;
    return std::move (*list);
}

// One try at the rename: select by index, open the name field through the menu, type, then wait
// for the list to show the name. Success is judged by the list and not by the typing, so text that
// was entered but not taken over still counts as a failure.
Result<Track> renameAttempt (Context& ctx, const Logic& logic, const AX& window, std::int64_t index, const std::string& name)
{
    VESK_TRY_VALUE (selected, tracks::select (ctx, logic, window, index));
    // A track that already has the name is done. This also ends a retry whose earlier attempt took
    // effect late, without typing again.
    if (selected.name == name)
        return selected;
    VESK_TRY (Logic::chooseMenu (ctx, logic, { "Track", "Rename Track" }));
    VESK_TRY_VALUE (field, Logic::requireTextFocus (ctx, logic, 2.0, "rename-track"));
    // Reads the focus afresh on each call and compares it with the field found above, so the text
    // entry can tell when the focus has gone elsewhere.
    const auto stillEditing = [&] {
        const auto focused = logic.ax.element ("AXFocusedUIElement");
        return focused && focused->sameElement (field);
    };
    VESK_TRY (text_entry::fill (ctx, name, field, "track name", stillEditing, text_entry::keystrokes (ctx, name, logic, "rename-track"), 0.5,
                                text_entry::progressReport (ctx)));
    // Index and name must both match, because another track may already carry the same name.
    VESK_TRY_VALUE (renamed, poll (ctx, 3.0, 0.1, [&]() -> std::optional<Track> {
                        if (const auto list = listed (window))
                            for (const auto& track : *list)
                                if (track.index == index && track.name == name)
                                    return track;
                        return std::nullopt;
                    }));
    if (renamed)
        return *renamed;
    // A name field may still be open after a failed try. Escape is sent to leave it before the
    // next attempt, and the wait comes first so that the key goes to Logic and not to whatever the
    // musician is using.
    VESK_TRY (idleAndFront (ctx));
    VESK_TRY (input::pressEscape (ctx));
    return driverError ("rename-track", "track " + std::to_string (index) + " is not named \"" + name + "\" after renaming");
}

// Hands renameAttempt to retry with a limit of 3. Each attempt selects the track by index again,
// so nothing found by an earlier one is reused.
Result<Track> rename (Context& ctx, const Logic& logic, const AX& window, std::int64_t index, const std::string& name)
{
    return retry (ctx, 3, [&] { return renameAttempt (ctx, logic, window, index, name); });
}

// Sets the selected track to "Stereo" or "Mono" and returns that word once the switch reads it.
// The strip is looked up for the selected track, so the track must be selected before the call;
// finishNewTrack ensures this by renaming first.
Result<std::string> setChannelFormat (Context& ctx, const Logic& logic, const AX& window, const Track& track, bool stereo)
{
    const std::string step = "new-audio-track";
    const std::string target = stereo ? "Stereo" : "Mono";
    // The strip is read in the Inspector: shown when it is hidden, and hidden again when the run ends.
    if (! strips::mixerArea (window))
    {
        VESK_TRY_VALUE (inspector, Logic::showInspector (ctx, logic, window, "channel-strip"));
        if (inspector)
            ctx.addRestore (std::move (*inspector));
    }
    VESK_TRY_VALUE (strip, ChannelStrip::forSelectedTrack (ctx, window, track.name));
    const auto first = strip.channelModeButton();
    if (! first)
        return driverError (step, "the channel strip has no mono/stereo switch");
    // The click below is the same whichever format is wanted, so it may only happen while the
    // switch shows the other one.
    if (first->stringValue() == target)
        return target;
    // A switch gone by now fails too: answering the format would report a switch never set.
    const auto button = strip.channelModeButton();
    if (! button)
        return driverError (step, "the channel strip has no mono/stereo switch");
    // The reveal may return an undo. From here to putBack no VESK_TRY is used, because its early
    // return would skip the undo; each way out below runs putBack first.
    VESK_TRY_VALUE (undo, revealStripTop (ctx, window, *button, "mono/stereo switch", step));
    const auto putBack = [&] {
        if (undo)
            (*undo)();
    };
    // Looks the strip up anew on each call, so the click uses the position after the reveal and
    // the poll does not depend on an element Logic may have replaced.
    const auto currentSwitch = [&]() -> std::optional<AX> {
        auto again = ChannelStrip::forSelectedTrack (ctx, window, track.name);
        if (! again)
            return std::nullopt;
        return again->channelModeButton();
    };
    // When the switch or its frame cannot be read, no click is made, and the poll below then
    // decides by the value alone.
    if (const auto again = currentSwitch())
        if (const auto frame = again->frame())
            if (auto clicked = input::click (ctx, frame->centre(), false); ! clicked)
            {
                putBack();
                return std::move (clicked).error();
            }
    // Kept as a Result so that putBack runs before either outcome is reported: an error of the
    // poll itself, or an empty value when 3 s pass without the wanted format.
    auto switched = poll (ctx, 3.0, 0.1, [&]() -> std::optional<bool> {
        const auto now = currentSwitch();
        if (now && now->stringValue() == target)
            return true;
        return std::nullopt;
    });
    putBack();
    if (! switched)
        return std::move (switched).error();
    if (! *switched)
        return driverError (step, "track \"" + track.name + "\" did not switch to " + target);
    return target;
}

// Collects the Record Enable and Input Monitoring check boxes of the track with this index. The
// result is empty when the list cannot be read, the index is absent or the header has neither box.
std::vector<AX> armButtons (const AX& window, std::int64_t index)
{
    std::vector<AX> buttons;
    const auto list = listed (window);
    if (! list)
        return buttons;
    for (const auto& track : *list)
        if (track.index == index)
            for (const auto& child : track.header.children())
                if (child.textOrEmpty ("AXRole") == "AXCheckBox"
                    && (child.textOrEmpty ("AXDescription") == "Record Enable" || child.textOrEmpty ("AXDescription") == "Input Monitoring"))
                    buttons.push_back (child);
    return buttons;
}

// Keeps the buttons that read "1". A value of "2", which disarmTracks reports as armed by
// selection, does not count as on here.
std::vector<AX> stillOn (const std::vector<AX>& buttons)
{
    std::vector<AX> on;
    for (const auto& button : buttons)
        if (button.stringValue() == "1")
            on.push_back (button);
    return on;
}

// Clicks the buttons that are on, in up to three rounds. Each round asks stillOn again, so a
// button that has gone off is not clicked a second time, which could switch it back on.
Status disarm (Context& ctx, const AX& window, std::int64_t index)
{
    const auto buttons = armButtons (window, index);
    for (int round = 0; round < 3; ++round)
    {
        const auto on = stillOn (buttons);
        if (on.empty())
            return success();
        for (const auto& button : on)
        {
            if (const auto frame = button.frame())
                VESK_TRY (input::click (ctx, frame->centre(), false));
            // A timeout here is no failure: the next round finds the button still on and clicks it
            // again. Only an error from the poll itself ends the function.
            VESK_TRY_VALUE (off, poll (ctx, 1.0, 0.1, [&]() -> std::optional<bool> {
                                if (button.stringValue() == "0")
                                    return true;
                                return std::nullopt;
                            }));
            (void) off;
        }
    }
    // Checks once more, since the loop ends right after the clicks of the third round.
    const auto on = stillOn (buttons);
    if (on.empty())
        return success();
    std::string descriptions;
    for (size_t i = 0; i < on.size(); ++i)
        descriptions += (i > 0 ? ", " : "") + on[i].textOrEmpty ("AXDescription");
    return driverError ("new-audio-track", "track " + std::to_string (index) + " is still armed after disarming: " + descriptions);
}
// The rename comes first because it leaves the track selected and returns it with its new name,
// and setChannelFormat needs both to find the strip. An error in any step is passed to
// newAudioTrack, which then tries to remove the track.
Result<JsonObject> finishNewTrack (Context& ctx, const Logic& logic, const AX& window, const Track& created, const std::string& name, bool stereo)
{
    VESK_TRY_VALUE (renamed, rename (ctx, logic, window, created.index, name));
    VESK_TRY_VALUE (format, setChannelFormat (ctx, logic, window, renamed, stereo));
    VESK_TRY (disarm (ctx, window, renamed.index));
    auto json = renamed.json();
    json["format"] = format;
    return JsonObject { { "track", json } };
}

// A new track that could not be finished is deleted again, so the failure
// leaves Logic as it found it; only while it is plainly still the new one.
DriverError withNewTrackRemoved (Context& ctx, const Logic& logic, const AX& window, const Track& created, const std::string& name,
                                 size_t countWithIt, DriverError failure)
{
    // The first failure stays the reported one; the reason the track remains is added to its
    // message.
    const auto left = [&] (const std::string& why) {
        failure.message += ", and the new track is still in Logic: " + why;
        return failure;
    };
    // With 5 tracks before, countWithIt is 6. Any other size means tracks came or went since, so
    // the index may now belong to another track.
    const auto list = listed (window);
    if (! list || list->size() != countWithIt)
        return left ("the track list changed, so it was not deleted");
    for (const auto& track : *list)
        if (track.index == created.index)
        {
            // Both names are accepted, because the failure may have come before or after the
            // rename. With any other name the track is left alone.
            if (track.name != created.name && track.name != name)
                break;
            // The list just read serves as the "before" list, so the names expected after the
            // deletion include a rename that did take effect.
            auto removed = deleteChosenTrack (ctx, logic, window, *list, track);
            if (! removed)
                return left (removed.error().message);
            return failure;
        }
    return left ("it is no longer where it was made, so it was not deleted");
}
} // namespace

// Adds a track by the chord, or by the menu if the list does not grow, then finishes it. The count
// taken at the start is the measure for every later step, so it must be read before anything is
// sent to Logic.
Result<JsonObject> newAudioTrack (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (name, args.requireString ("name"));
    const auto& logic = editing.logic;
    const auto& window = editing.window;
    VESK_TRY_VALUE (before, tracks::list (window));
    const size_t count = before.size();
    VESK_TRY (Logic::activate (ctx, logic));
    VESK_TRY (Logic::closeOpenMenus (ctx, logic));
    if (const auto again = listed (window))
        for (const auto& track : *again)
            if (track.selected)
            {
                VESK_TRY (tracks::select (ctx, logic, window, track.index));
                break;
            }
    VESK_TRY (idleAndFront (ctx));
    VESK_TRY (input::post (ctx, 0, optionCommand));

    // Any growth counts here, while the polls want exactly one more: even an unexpected extra
    // track is reason enough not to press the menu and add another.
    const auto grown = [&] {
        const auto list = listed (window);
        return list && list->size() > count;
    };
    VESK_TRY_VALUE (added, poll (ctx, 1.5, 0.1, [&]() -> std::optional<bool> {
                        const auto list = listed (window);
                        if (list && list->size() == count + 1)
                            return true;
                        return std::nullopt;
                    }));
    // The chord may act after its wait: the menu is pressed only while the list has not grown.
    if (! added)
        VESK_TRY (Logic::chooseMenu (ctx, logic, { "Track", "New Audio Track" }, grown));
    // The new track is the selected one in a list exactly one longer. With 5 tracks before, a list
    // of 6 with a selection is accepted; a list of 7 is not, because it no longer shows which one
    // was added here.
    VESK_TRY_VALUE (created, poll (ctx, 8.0, 0.1, [&]() -> std::optional<Track> {
                        const auto list = listed (window);
                        if (! list || list->size() != count + 1)
                            return std::nullopt;
                        for (const auto& track : *list)
                            if (track.selected)
                                return track;
                        return std::nullopt;
                    }));
    if (! created)
        return driverError ("new-audio-track", "Logic did not add a track within 8 s");
    // Without the stereo option the track is set to mono.
    auto finished = finishNewTrack (ctx, logic, window, *created, name, args.has ("stereo"));
    if (finished)
        return finished;
    return withNewTrackRemoved (ctx, logic, window, *created, name, count + 1, std::move (finished).error());
}

Result<JsonObject> renameTrack (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (name, args.requireString ("name"));
    VESK_TRY_VALUE (index, args.integer ("index"));
    // The index is optional to the parser, so its absence has to be turned into an error here
    // before it is dereferenced.
    if (! index)
        return driverError ("args", "missing --index");
    VESK_TRY_VALUE (renamed, rename (ctx, editing.logic, editing.window, *index, name));
    return JsonObject { { "track", renamed.json() } };
}
} // namespace vesk::logic::commands
