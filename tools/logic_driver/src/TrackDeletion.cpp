// disarm-tracks and delete-track, each change read back from the track list.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Tracks.h"

namespace vesk::logic::commands
{
namespace
{
const std::string deleteStep = "delete-track";

// Reads the list afresh and returns the raw value of the Record Enable box at this index. An
// unreadable list, a missing track and a missing box all give an empty value, which disarmTracks
// does not mistake for "0".
std::optional<std::string> recordValue (const AX& window, std::int64_t index)
{
    const auto list = tracks::list (window);
    if (! list)
        return std::nullopt;
    for (const auto& track : *list)
        if (track.index == index)
            if (const auto button = tracks::recordEnable (track.header))
                return button->stringValue();
    return std::nullopt;
}

// Recognises the alert by its text, so that deleteChosenTrack does not confirm some unrelated
// alert that happens to be open.
std::optional<AX> regionsQuestion (const Logic& logic)
{
    for (const auto& alert : Logic::alerts (logic))
        if (alerts::text (alert).find ("Delete Track and Regions") != std::string::npos)
            return alert;
    return std::nullopt;
}

// Keeps the order of the list, which the comparison after a deletion relies on.
std::vector<std::string> names (const std::vector<Track>& list)
{
    std::vector<std::string> out;
    for (const auto& track : list)
        out.push_back (track.name);
    return out;
}

// The guarded track is the one selected track, by the rule selecting verifies with.
bool onlyGuardedSelected (const AX& window, const Track& guarded)
{
    // An unreadable list counts as "not selected", so in doubt nothing is deleted.
    const auto list = tracks::list (window);
    if (! list)
        return false;
    // isGuarded describes the last selected track seen, which is enough because the answer is only
    // true when exactly one is selected.
    int selected = 0;
    bool isGuarded = false;
    for (const auto& track : *list)
        if (track.selected)
        {
            ++selected;
            isGuarded = track.index == guarded.index && track.name == guarded.name;
        }
    return selected == 1 && isGuarded;
}
} // namespace

// Walks one snapshot of the list and switches off each Record Enable box that does not read "0",
// confirming each before the next. Tracks without the box are passed over, and the first one that
// stays on ends the run with an error.
Result<JsonObject> disarmTracks (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY (Logic::activate (ctx, editing.logic));
    VESK_TRY_VALUE (list, tracks::list (editing.window));
    JsonArray disarmed;
    for (const auto& track : list)
    {
        const auto button = tracks::recordEnable (track.header);
        if (! button)
            continue;
        // Kept from before the click, because the result tells how the track had been armed.
        const auto was = button->stringValue();
        if (was == "0")
            continue;
        if (const auto frame = button->frame())
            VESK_TRY (input::click (ctx, frame->centre(), false));
        // Goes back to the list by index instead of asking the old button, so a header that Logic
        // has rebuilt is still read correctly.
        VESK_TRY_VALUE (off, poll (ctx, 2.0, 0.1, [&]() -> std::optional<bool> {
                            if (recordValue (editing.window, track.index) == std::optional<std::string> ("0"))
                                return true;
                            return std::nullopt;
                        }));
        if (! off)
            return driverError ("disarm-tracks", "track " + std::to_string (track.index) + " \xE2\x80\x9C" + track.name
                                                     + "\xE2\x80\x9D is still record-enabled after clicking it");
        disarmed.emplace_back (JsonObject { { "index", static_cast<long long> (track.index) },
                                            { "name", track.name },
                                            { "was", was == "2" ? "armed by selection" : "armed" } });
    }
    return JsonObject { { "disarmed", disarmed } };
}

// Decides whether the track may be deleted and leaves the deleting to deleteChosenTrack, which
// does not check the marker itself.
Result<JsonObject> deleteTrack (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (index, args.integer ("index"));
    if (! index)
        return driverError ("args", "missing --index");
    const auto& logic = editing.logic;
    const auto& window = editing.window;
    VESK_TRY_VALUE (before, tracks::list (window));
    VESK_TRY_VALUE (track, tracks::find (before, index, std::nullopt));
    const std::string marker = "(VeskEQ)";
    // The marker has 8 characters. A name of 13 is compared from offset 5; a name of 4 stops at
    // the size test, before the unsigned subtraction could wrap around.
    const bool marked = track.name.size() >= marker.size() && track.name.compare (track.name.size() - marker.size(), marker.size(), marker) == 0;
    if (! marked && ! args.has ("force"))
        return driverError (deleteStep, "refusing to delete \"" + track.name + "\": only tracks ending in \"(VeskEQ)\" are deletable without --force");
    return deleteChosenTrack (ctx, logic, window, before, track);
}

// Deletes the track by key, or by menu if the key shows no effect, and confirms it in the list.
// The caller must pass a current list that contains the track, since success is measured against
// it. The name is not restricted here, so that newAudioTrack can also remove its unfinished track.
Result<JsonObject> deleteChosenTrack (Context& ctx, const Logic& logic, const AX& window, const std::vector<Track>& before, const Track& track)
{
    const auto index = track.index;
    VESK_TRY (tracks::select (ctx, logic, window, index));
    VESK_TRY (Logic::activate (ctx, logic));
    VESK_TRY (Logic::closeOpenMenus (ctx, logic));
    // The guarded track again, by its index: never whichever track is selected now.
    VESK_TRY (tracks::select (ctx, logic, window, index));
    // The wait comes before the selection check and not after it, because the musician may select
    // something else meanwhile.
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (Logic::activate (ctx, *ctx.driving));
    const auto movedAway = driverError (deleteStep, "track " + std::to_string (index) + " is no longer the only selected track, so nothing was deleted");
    if (! onlyGuardedSelected (window, track))
        return movedAway;
    // The key press acts on the selection and names no track, so the check above must stay
    // directly before it.
    VESK_TRY (input::post (ctx, 51, event::commandFlag));

    // Success is the list before without the guarded track, names in order.
    std::vector<std::string> expected;
    // The track is left out by index, so another with the same name stays in the expected list.
    // From A, B, C without the second, A, C is expected; A, B would be shorter too but would not
    // pass. Indexes are not compared, because later tracks move up.
    for (const auto& t : before)
        if (t.index != track.index)
            expected.push_back (t.name);
    const auto removed = [&] {
        const auto now = tracks::list (window);
        return now && names (*now) == expected;
    };
    // A weaker test than removed: one track fewer is enough to show that Logic reacted, so the
    // menu is not used as well.
    const auto shorter = [&] {
        const auto now = tracks::list (window);
        return now && now->size() + 1 == before.size();
    };
    // Either the question about regions or a shorter list shows that the key press arrived.
    VESK_TRY_VALUE (reacted, poll (ctx, 1.5, 0.1, [&]() -> std::optional<bool> {
                        if (regionsQuestion (logic) || shorter())
                            return true;
                        return std::nullopt;
                    }));
    if (! reacted)
    {
        // A late Command-Delete may have acted; and the menu deletes only the guarded track.
        bool refused = false;
        // Answering true keeps the menu item from being pressed. This happens for two reasons, a
        // deletion already under way or a changed selection, and refused tells them apart
        // afterwards.
        VESK_TRY (Logic::chooseMenu (ctx, logic, { "Track", "Delete Track" }, [&] {
            if (regionsQuestion (logic) || shorter())
                return true;
            if (! onlyGuardedSelected (window, track))
            {
                refused = true;
                return true;
            }
            return false;
        }));
        if (refused)
            return movedAway;
    }
    // No question within 2 s is not an error; the check of the list below then decides.
    VESK_TRY_VALUE (question, poll (ctx, 2.0, 0.1, [&] { return regionsQuestion (logic); }));
    if (question)
    {
        const auto button = alerts::button ("Delete", *question);
        if (! button || ! button->perform ("AXPress"))
            return driverError (deleteStep, "could not confirm the delete-regions alert");
    }
    VESK_TRY_VALUE (gone, poll (ctx, 6.0, 0.1, [&]() -> std::optional<bool> {
                        if (removed())
                            return true;
                        return std::nullopt;
                    }));
    if (! gone)
        return driverError (deleteStep, "track " + std::to_string (index) + " still present after Delete Track");
    return JsonObject { { "deleted", track.name }, { "index", static_cast<long long> (index) } };
}
} // namespace vesk::logic::commands
