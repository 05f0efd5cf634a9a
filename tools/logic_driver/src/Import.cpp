// import-audio: a file from disk onto a track at bar 1 through the DAW's
// import panel, and the region it made.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Text.h"
#include "tools/logic_driver/src/Tracks.h"

#include <cmath>
#include <set>

namespace vesk::logic::commands
{
namespace
{
const std::string step = "import-audio";

// A null role matches an element of any role; the identifier must match exactly.
std::optional<AX> byIdentifier (const AX& root, int depth, const char* role, const char* identifier)
{
    return root.find (depth, 6000, [&] (const AX& e) {
        return (role == nullptr || e.textOrEmpty ("AXRole") == role) && e.textOrEmpty ("AXIdentifier") == identifier;
    });
}

// Only the last extension goes: "/a/Kick.01.wav" gives "Kick.01". A name such as ".take" stays
// whole because its only dot is at position 0. Without a slash, npos + 1 wraps to 0 and the whole
// string is used.
std::string baseName (const std::string& path)
{
    auto name = path.substr (path.find_last_of ('/') + 1);
    if (const auto dot = name.find_last_of ('.'); dot != std::string::npos && dot > 0)
        name.erase (dot);
    return name;
}

Result<AX> openImportPanel (Context& ctx, const Logic& logic)
{
    VESK_TRY_VALUE (panel, poll (ctx, 8.0, 0.1, [&] { return Logic::openPanel (logic); }));
    if (! panel)
        return driverError (step, "the Import Audio File panel did not open");
    return *panel;
}

// One complete try at pointing the panel at the file. afterPanelOpened runs it up to three times,
// so it begins again from activation and the shortcut and relies on nothing from the try before.
Status chooseFileAttempt (Context& ctx, const std::string& path, const AX& panel, const Logic& logic)
{
    VESK_TRY (Logic::activate (ctx, logic));
    // Key 5 is G in the table in Input.cpp; with Command and Shift it opens the panel's Go to
    // Folder sheet.
    VESK_TRY (input::pressWhenIdle (ctx, 5, event::commandFlag | event::shiftFlag));
    // Searches afresh on each call, so it serves both to wait for the field and, inside fill, to
    // tell whether the sheet is still being edited.
    const auto pathField = [&] { return byIdentifier (panel, 4, nullptr, "PathTextField"); };
    VESK_TRY_VALUE (field, poll (ctx, 3.0, 0.1, pathField));
    if (! field)
        return driverError (step, "Go to Folder sheet did not appear");
    // The keystroke fallback is built anew for each attempt; its run-once flag would otherwise
    // stop a later attempt from typing.
    VESK_TRY (text_entry::fill (ctx, path, field, "import file", [&] { return pathField().has_value(); },
                                text_entry::keystrokes (ctx, path, logic, step), 0.5, text_entry::progressReport (ctx)));
    // A static text containing '|' is taken as the sign that the panel now shows details of a
    // selected file. Without one within 5 s the attempt fails and can be retried.
    VESK_TRY_VALUE (selected, poll (ctx, 5.0, 0.1, [&] {
                        return panel.find (3, 6000, [] (const AX& e) {
                            return e.textOrEmpty ("AXRole") == "AXStaticText" && e.stringValue().find ('|') != std::string::npos;
                        });
                    }));
    if (! selected)
        return driverError (step, "the file panel did not select " + path);
    return success();
}

// Does nothing if the panel has already closed. The result of the press is ignored so that the
// import's own error is the one reported.
void cancelPanel (const Logic& logic)
{
    if (const auto panel = Logic::openPanel (logic))
        if (const auto cancel = byIdentifier (*panel, 3, "AXButton", "CancelButton"))
            (void) cancel->perform ("AXPress");
}

// Compares the region's left edge with the middle of the playhead thumb, allowing 12 units: 200
// against 206 passes, 200 against 213 does not. It stands for "starts at bar 1" only because
// importAudio has moved the playhead to the start. A missing thumb or frame counts as no.
bool startsAtPlayhead (const AX& region, const AX& window)
{
    const auto frame = region.frame();
    const auto thumb = window.find (12, 6000, [] (const AX& e) { return e.textOrEmpty ("AXDescription") == "Playhead thumb"; });
    const auto at = thumb ? thumb->frame() : std::nullopt;
    return frame && at && std::abs (frame->minX() - at->centre().x) <= 12.0;
}

// Each pass deals with alerts first, then looks for regions whose key is not in previous. The
// sample-rate question is the one alert it answers; another kind ends the import with its text.
// The limit of 90 s covers both.
Result<JsonObject> awaitRegion (Context& ctx, const Logic& logic, const AX& window, const std::string& name, std::int64_t index,
                                const std::set<std::string>& previous)
{
    const double deadline = ctx.now() + 90.0;
    JsonArray answered;
    while (ctx.now() < deadline)
    {
        for (const auto& alert : Logic::alerts (logic))
        {
            const auto text = alerts::text (alert);
            if (lower (text).find ("change project sample rate") == std::string::npos)
                return driverError (step, "unexpected dialog during import: " + text);
            const auto convert = alerts::button ("Convert File", alert);
            if (! convert || ! convert->perform ("AXPress"))
                return driverError (step, "unexpected dialog during import: " + text);
            answered.emplace_back ("import-sample-rate");
            // Gives the answered alert time to go away, so that the next pass does not find it and
            // press it again.
            VESK_TRY (ctx.sleep (0.5));
        }
        std::vector<AX> fresh;
        // A region without a frame is passed over for now, as its position could not be checked; a
        // later pass can pick it up.
        for (const auto& region : tracks::regions (window, index))
            if (region.frame() && previous.count (tracks::regionKey (region)) == 0)
                fresh.push_back (region);
        if (! fresh.empty())
        {
            // The first new region is the fallback when no name fits. For "Kick", the descriptions
            // "Kick" and "Kick-1" are preferred, while "Kicker" is not a match.
            auto chosen = fresh.front();
            for (const auto& region : fresh)
            {
                const auto description = region.textOrEmpty ("AXDescription");
                if (description == name || description.rfind (name + "-", 0) == 0)
                {
                    chosen = region;
                    break;
                }
            }
            const auto description = chosen.textOrEmpty ("AXDescription");
            if (! startsAtPlayhead (chosen, window))
                return driverError (step, "region \"" + description + "\" was imported but does not start at bar 1");
            return JsonObject { { "region", description },
                                { "track", static_cast<long long> (index) },
                                { "startsAtBar1", true },
                                { "dialogsAnswered", answered } };
        }
        VESK_TRY (ctx.sleep (0.3));
    }
    return driverError (step, "no new region (expected \"" + name + "\") appeared on track " + std::to_string (index) + " within 90 s");
}

// Keeps the work done with the panel open in one function, so importAudio has a single failure to
// clean up after. Only the choice of file is retried; Open is handled once, after a file is known
// to be selected.
Result<JsonObject> afterPanelOpened (Context& ctx, const Logic& logic, const AX& window, const AX& panel, const std::string& path,
                                     std::int64_t index, const std::set<std::string>& previous)
{
    VESK_TRY (retry (ctx, 3, [&] { return chooseFileAttempt (ctx, path, panel, logic); }));
    const auto open = byIdentifier (panel, 3, "AXButton", "OKButton");
    if (! open)
        return driverError (step, "Open button not found in the file panel");
    VESK_TRY_VALUE (gone, input::pressOrClick (ctx, *open, 3.0, 5.0, [&] { return ! Logic::openPanel (logic); }));
    if (! gone)
        return driverError (step, "the file panel did not close after Open");
    return awaitRegion (ctx, logic, window, baseName (path), index, previous);
}
} // namespace

// The order matters: the track is selected and the playhead moved before the import, and the
// existing regions are recorded before the menu is chosen. Recorded any later, the new region
// could be among them and awaitRegion would never see it as new.
Result<JsonObject> importAudio (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY_VALUE (path, args.requireString ("file"));
    VESK_TRY_VALUE (index, args.integer ("track-index"));
    if (! index)
        return driverError ("args", "missing --track-index");
    if (path.front() != '/' || ! ctx.platform.files.isReadableFile (path))
        return driverError ("args", "--file must be an absolute path to a readable file: " + path);
    VESK_TRY (tracks::select (ctx, editing.logic, editing.window, *index));
    VESK_TRY (goToStart (ctx, args));
    std::set<std::string> previous;
    for (const auto& region : tracks::regions (editing.window, *index))
        previous.insert (tracks::regionKey (region));
    VESK_TRY (Logic::activate (ctx, editing.logic));
    VESK_TRY (Logic::chooseMenu (ctx, editing.logic, { "File", "Import", "Audio File\xE2\x80\xA6" }));
    VESK_TRY_VALUE (panel, openImportPanel (ctx, editing.logic));
    // cancelPanel runs only on failure, and the original error is still what the caller gets.
    auto outcome = afterPanelOpened (ctx, editing.logic, editing.window, panel, path, *index, previous);
    if (! outcome)
        cancelPanel (editing.logic);
    return outcome;
}
} // namespace vesk::logic::commands

namespace vesk::logic::tracks
{
std::vector<AX> regions (const AX& window, std::int64_t index)
{
    // The trailing space keeps track 1 from matching "Track 12 ...". If no lane matches, the
    // result is an empty list and not an error.
    const std::string prefix = "Track " + std::to_string (index) + " ";
    const auto lane = window.find (12, 6000, [&] (const AX& e) {
        return e.textOrEmpty ("AXRole") == "AXLayoutArea" && e.textOrEmpty ("AXDescription").rfind (prefix, 0) == 0;
    });
    std::vector<AX> out;
    if (lane)
        for (const auto& child : lane->children())
            if (child.textOrEmpty ("AXRole") == "AXLayoutItem")
                out.push_back (child);
    return out;
}

// Description plus left edge, as in "Kick@200", so a second region with the same description
// elsewhere on the track still counts as new. Moving or renaming a region changes its key.
std::string regionKey (const AX& region)
{
    std::string edge = "-1";
    // Converting a double that is not finite or does not fit in long long is undefined, hence both
    // tests before the cast. The fraction is cut off, so 200.7 gives "200"; a missing or unusable
    // frame gives "-1".
    if (const auto frame = region.frame(); frame && std::isfinite (frame->minX()) && std::abs (frame->minX()) < 9.2e18)
        edge = std::to_string (static_cast<long long> (frame->minX()));
    return region.textOrEmpty ("AXDescription") + "@" + edge;
}
} // namespace vesk::logic::tracks
