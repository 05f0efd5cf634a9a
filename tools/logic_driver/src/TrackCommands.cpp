// list-tracks, select-track, preflight, mute-track and dismiss-alerts.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Tracks.h"

namespace vesk::logic::commands
{
namespace
{
// Turns a missing window into a failure, so commands that cannot work without a project stop here;
// preflight asks for the window directly because it has an answer for that case.
Result<AX> requireProjectWindow (const Logic& logic)
{
    if (auto window = Logic::projectWindow (logic))
        return *window;
    return driverError ("project", "no Logic project window is open (an alert or the start dialog may be blocking)");
}

JsonArray tracksJson (const std::vector<Track>& list)
{
    JsonArray out;
    for (const auto& track : list)
        out.emplace_back (track.json());
    return out;
}

// A track without the control gives null, which keeps "no such box" apart from a box that reads
// "0".
Json checkBoxValue (const std::optional<AX>& box) { return box ? Json (box->stringValue()) : Json(); }

// One try at the wanted state. It reads the track list afresh and clicks only when the state
// differs, because a click on Mute flips it: if an earlier try's click took effect late, the next
// try finds the state right and leaves it alone.
Result<Track> muteAttempt (Context& ctx, const AX& window, std::int64_t index, bool wanted)
{
    VESK_TRY_VALUE (before, tracks::list (window));
    VESK_TRY_VALUE (track, tracks::find (before, index, std::nullopt));
    if (track.muted != wanted)
    {
        const auto mute = tracks::checkBox (track.header, "Mute");
        const auto frame = mute ? mute->frame() : std::nullopt;
        if (! frame)
            return driverError ("mute-track", "could not click Mute on track " + std::to_string (index));
        VESK_TRY (input::click (ctx, frame->centre(), false));
    }
    VESK_TRY_VALUE (confirmed, poll (ctx, 2.0, 0.1, [&]() -> std::optional<Track> {
                        auto now = tracks::list (window);
                        // A list that cannot be read, or a track missing from it, counts as "not
                        // yet" while waiting and does not end the attempt.
                        if (! now)
                            return std::nullopt;
                        auto found = tracks::find (*now, index, std::nullopt);
                        if (! found || found->muted != wanted)
                            return std::nullopt;
                        return *found;
                    }));
    if (! confirmed)
        return driverError ("mute-track", "track " + std::to_string (index) + " did not reach muted=" + (wanted ? "true" : "false"));
    return *confirmed;
}
} // namespace

Result<JsonObject> listTracks (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    VESK_TRY_VALUE (window, requireProjectWindow (logic));
    VESK_TRY_VALUE (list, tracks::list (window));
    return JsonObject { { "project", projectName (window) }, { "tracks", tracksJson (list) } };
}

Result<JsonObject> selectTrack (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    VESK_TRY_VALUE (window, requireProjectWindow (logic));
    VESK_TRY_VALUE (list, tracks::list (window));
    VESK_TRY_VALUE (index, args.integer ("index"));
    // Index and name may each be absent; find settles which track is meant, and select then works
    // from that track's own index even when only a name was given.
    VESK_TRY_VALUE (track, tracks::find (list, index, args.text ("name")));
    VESK_TRY_VALUE (selected, tracks::select (ctx, logic, window, track.index));
    return JsonObject { { "track", selected.json() } };
}

Result<JsonObject> preflight (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, false));
    // Alerts and blocking windows are gathered before the project window is looked up, so they are
    // reported even when there is none.
    JsonArray alertTexts;
    for (const auto& alert : Logic::alerts (logic))
        alertTexts.emplace_back (alerts::text (alert));
    JsonArray blocking;
    for (const auto& open : alerts::openBlockingWindows (logic))
        blocking.emplace_back (open.window.textOrEmpty ("AXTitle"));
    const auto window = Logic::projectWindow (logic);
    // No project window is a finding here, not a failure: the answer has the same keys, with no
    // tracks and projectWindow false.
    if (! window)
        return JsonObject { { "tracks", JsonArray {} }, { "alerts", alertTexts }, { "blockingWindows", blocking }, { "projectWindow", false } };
    VESK_TRY_VALUE (list, tracks::list (*window));
    JsonArray rows;
    for (const auto& track : list)
        rows.emplace_back (JsonObject { { "index", static_cast<long long> (track.index) },
                                        { "name", track.name },
                                        { "selected", track.selected },
                                        { "recordEnable", checkBoxValue (tracks::recordEnable (track.header)) },
                                        { "inputMonitoring", checkBoxValue (tracks::checkBox (track.header, "Input Monitoring")) } });
    return JsonObject { { "tracks", rows }, { "alerts", alertTexts }, { "blockingWindows", blocking }, { "projectWindow", true } };
}

Result<JsonObject> muteTrack (Context& ctx, const Args& args)
{
    const bool on = args.has ("on"), off = args.has ("off");
    // Equal values mean both flags or neither were given. This is checked before Logic is looked
    // for, so a wrong call touches nothing.
    if (on == off)
        return driverError ("args", "specify exactly one of --on or --off");
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    VESK_TRY_VALUE (window, requireProjectWindow (logic));
    VESK_TRY_VALUE (index, args.integer ("index"));
    if (! index)
        return driverError ("args", "missing --index");
    VESK_TRY_VALUE (list, tracks::list (window));
    // A wrong index fails here, before anything is scrolled or clicked; reveal then brings the
    // track into reach for the click in muteAttempt.
    VESK_TRY_VALUE (track, tracks::find (list, index, std::nullopt));
    VESK_TRY (tracks::reveal (ctx, track));
    // Up to three tries; the track reported is the one read back in the wanted state, not the one
    // listed above.
    VESK_TRY_VALUE (muted, retry (ctx, 3, [&] { return muteAttempt (ctx, window, *index, on); }));
    return JsonObject { { "track", muted.json() } };
}

Result<JsonObject> dismissAlerts (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    // Alerts go first, then the windows that block. Alerts that were not recognised are only
    // reported, under "unrecognised".
    const auto dismissed = alerts::dismiss (ctx, logic, std::nullopt, args.has ("skip-missing-audio"));
    const auto closed = alerts::closeBlockingWindows (ctx, logic);
    auto all = dismissed.handled;
    // Closed windows count as dismissed too: with alert A handled and window B closed, "dismissed"
    // lists A and B while "closedWindows" lists B alone.
    all.insert (all.end(), closed.begin(), closed.end());
    return JsonObject { { "dismissed", Json::texts (all) },
                        { "closedWindows", Json::texts (closed) },
                        { "unrecognised", Json::texts (dismissed.unknown) } };
}
} // namespace vesk::logic::commands
