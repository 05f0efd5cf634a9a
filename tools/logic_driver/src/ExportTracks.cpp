// export-tracks: every track rendered into an empty folder through the DAW's
// own export dialog, answered once the folder's WAV files stop changing.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Export.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/src/Text.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vesk::logic
{
namespace export_dialog
{
namespace
{
const std::string step = "export-tracks";
constexpr int escapeKey = 53;

bool hasRole (const AX& element, const char* role) { return element.textOrEmpty ("AXRole") == role; }

bool isAlert (const AX& window) { return window.textOrEmpty ("AXDescription") == "alert"; }

// Searches below root for the first button that passes the test, so callers state only what marks
// their button out.
std::optional<AX> buttonWhere (const AX& root, const std::function<bool (const AX&)>& test)
{
    return root.find (6, 6000, [&] (const AX& e) { return hasRole (e, "AXButton") && test (e); });
}

// Waits up to 8 s, looking every 0.1 s. A dialog that never shows is an empty optional and no
// error, which is what lets open() try a second time.
Result<std::optional<AX>> await (Context& ctx, const Logic& logic, const AX& projectWindow)
{
    return poll (ctx, 8.0, 0.1, [&] { return find (logic, projectWindow); });
}

// Case is ignored, so "Mix.WAV" counts. The length test must come first: for a name under four
// characters, size() - 4 would wrap round to a huge offset.
bool endsWithWav (const std::string& name)
{
    const auto lowered = lower (name);
    return lowered.size() >= 4 && lowered.compare (lowered.size() - 4, 4, ".wav") == 0;
}
} // namespace

// The identifier is tried over the whole tree before any title, as it does not depend on the
// wording of the button. The title pass skips a button that says it is disabled, but one with no
// AXEnabled value passes, because an empty optional differs from false.
std::optional<AX> defaultButton (const AX& element)
{
    if (auto ok = buttonWhere (element, [] (const AX& e) { return e.textOrEmpty ("AXIdentifier") == "OKButton"; }))
        return ok;
    return buttonWhere (element, [] (const AX& e) {
        const auto title = e.textOrEmpty ("AXTitle");
        const bool titled = title == "Export" || title == "Save" || title == "Choose" || title == "OK";
        return titled && e.boolean ("AXEnabled") != std::optional<bool> (false);
    });
}

// Sheets on the project window come first, then separate windows. Having a default button is what
// makes either one a dialog here. Alerts are left out because they may carry an OK button too.
// Callers also use an empty answer as the sign that the dialog has closed.
std::optional<AX> find (const Logic& logic, const AX& projectWindow)
{
    for (const auto& child : projectWindow.children())
        if (hasRole (child, "AXSheet") && defaultButton (child))
            return child;
    for (const auto& window : logic.ax.windows())
        if (! window.sameElement (projectWindow) && ! isAlert (window) && defaultButton (window))
            return window;
    return std::nullopt;
}

// Asks for the dialog at most twice. An empty result after the second wait is passed on as
// success, so the caller must test the optional as well as the Result.
Result<std::optional<AX>> open (Context& ctx, const Logic& logic, const AX& projectWindow)
{
    // The last three bytes are the UTF-8 form of the single ellipsis character; three full stops
    // would be a different title.
    const Logic::MenuPath path { "File", "Export", "All Tracks as Audio Files\xE2\x80\xA6" };
    VESK_TRY (Logic::chooseMenu (ctx, logic, path));
    VESK_TRY_VALUE (first, await (ctx, logic, projectWindow));
    if (first)
        return first;
    // Logic may first ask for playback to stop.
    const auto answered = alerts::dismiss (ctx, logic, std::set<std::string> { "export-needs-stop" }, false);
    // An answered stop request means the transport has to be halted before the menu is chosen
    // again. With no such alert, Escape is sent before the retry.
    if (! answered.handled.empty())
        VESK_TRY (commands::stop (ctx, Args {}));
    else
        VESK_TRY (input::pressWhenIdle (ctx, escapeKey, 0));
    VESK_TRY (ctx.sleep (0.3));
    VESK_TRY (Logic::chooseMenu (ctx, logic, path));
    return await (ctx, logic, projectWindow);
}

// Best effort: results are dropped and nothing is returned, so the caller can still hand back the
// error that brought it here. With no dialog on screen it does nothing.
void cancel (Context& ctx, const Logic& logic, const AX& projectWindow)
{
    const auto dialog = find (logic, projectWindow);
    if (! dialog)
        return;
    if (const auto button = buttonWhere (*dialog, [] (const AX& e) {
            return e.textOrEmpty ("AXIdentifier") == "CancelButton" || e.textOrEmpty ("AXTitle") == "Cancel";
        }))
    {
        (void) button->perform ("AXPress");
        return;
    }
    // Escape goes to whichever application has the keyboard. If the wait fails, or the DAW cannot
    // be brought forward again after a wait, no key is sent.
    const auto waited = musician::waitUntilIdle (ctx);
    if (! waited)
        return;
    if (*waited && ctx.driving && ! Logic::activate (ctx, *ctx.driving))
        return;
    (void) input::post (ctx, escapeKey, 0);
}

bool isProgress (const AX& window)
{
    // "Bouncing" holds no "bounce", yet it is the very title of a bounce at work.
    const auto title = lower (window.textOrEmpty ("AXTitle"));
    for (const char* word : { "export", "bounce", "bouncing" })
        if (title.find (word) != std::string::npos)
            return true;
    // A window whose title says nothing still counts as progress when it holds a progress
    // indicator.
    return window.find (4, 6000, [] (const AX& e) { return hasRole (e, "AXProgressIndicator"); }).has_value();
}

// Compares name-to-size snapshots taken about every 0.5 s, since a file can exist long before it
// is fully written. Success needs an unchanged, non-empty snapshot and no progress window. The
// timeout is in seconds and is tested only at the top of each pass.
Result<JsonArray> awaitFiles (Context& ctx, const Logic& logic, const AX& projectWindow, const std::string& folder,
                              std::int64_t timeout)
{
    auto& files = ctx.platform.files;
    const double deadline = ctx.now() + static_cast<double> (timeout);
    std::map<std::string, std::int64_t> previous;
    int stable = 0;
    while (ctx.now() < deadline)
    {
        // An alert ends the wait at once with its text, instead of letting the timeout run out
        // behind it.
        if (const auto open = Logic::alerts (logic); ! open.empty())
            return driverError (step, "unexpected dialog during export: " + alerts::text (open.front()));

        std::vector<std::string> names;
        // A folder that cannot be listed is treated as empty, so the loop keeps waiting. Entries
        // other than WAV files neither count nor disturb the comparison.
        for (auto& name : files.folderEntries (folder).value_or (std::vector<std::string> {}))
            if (endsWithWav (name))
                names.push_back (std::move (name));
        // Byte order of UTF-8 is code-point order.
        std::sort (names.begin(), names.end());
        std::map<std::string, std::int64_t> snapshot;
        for (const auto& name : names)
            snapshot[name] = files.fileSize (folder + "/" + name).value_or (0);

        bool busy = false;
        // The project window is left out because a project with "export" in its title would
        // otherwise look busy for the whole wait.
        for (const auto& window : logic.ax.windows())
            if (! window.sameElement (projectWindow) && ! isAlert (window) && hasRole (window, "AXWindow") && isProgress (window))
            {
                busy = true;
                break;
            }

        if (busy || names.empty())
            stable = 0;
        else if (snapshot == previous)
        {
            // Three matches in a row take four equal readings. If the files are complete at
            // reading 1, it differs from the empty map and gives 0; readings 2, 3 and 4 give 1, 2
            // and 3, so the list is returned about 1.5 s after the first.
            if (++stable >= 3)
            {
                JsonArray found;
                for (const auto& name : names)
                    found.emplace_back (JsonObject { { "name", name }, { "bytes", static_cast<long long> (snapshot[name]) } });
                return found;
            }
        }
        else
            stable = 0;
        // Kept on busy passes too, so the first pass after the progress window closes can already
        // match the one before it.
        previous = std::move (snapshot);
        VESK_TRY (ctx.sleep (0.5));
    }
    return driverError (step, "no stable set of exported files appeared in " + folder + " within " + std::to_string (timeout) + " s");
}
} // namespace export_dialog

namespace commands
{
namespace
{
const std::string step = "export-tracks";

// Holds the steps that run while the dialog may be open, so exportTracks can clean up after any of
// their errors in one place. Settings and folder are dealt with before the button is looked up and
// pressed.
Result<JsonObject> afterOpened (Context& ctx, const EditingContext& editing, const AX& dialog, const std::string& folder,
                                std::int64_t timeout)
{
    const auto& logic = editing.logic;
    const auto& window = editing.window;
    VESK_TRY_VALUE (settings, export_dialog::configure (ctx, dialog));
    VESK_TRY (export_dialog::chooseFolder (ctx, folder, logic, dialog));
    const auto button = export_dialog::defaultButton (dialog);
    if (! button)
        return driverError (step, "no Export button in the dialog", JsonObject { { "dialog", dialog.dump (10, 3000) } });
    // Success is judged by the dialog being gone, not by the press being accepted: 3 s after the
    // accessibility press, then up to 8 s after a real click.
    VESK_TRY_VALUE (closed, input::pressOrClick (ctx, *button, 3.0, 8.0, [&] { return ! export_dialog::find (logic, window); }));
    if (! closed)
        return driverError (step, "the dialog stayed open after Export; the folder or a setting was refused",
                            JsonObject { { "dialog", dialog.dump (10, 3000) } });

    // Counted from the closing of the dialog, so the reported seconds include the stability wait
    // as well as the rendering. The figure is rounded down: 12.9 s becomes 12.
    const double closedAt = ctx.now();
    VESK_TRY_VALUE (files, export_dialog::awaitFiles (ctx, logic, window, folder, timeout));
    const auto seconds = static_cast<long long> (std::floor (std::max (0.0, ctx.now() - closedAt)));
    return JsonObject { { "dir", folder }, { "files", std::move (files) }, { "settings", std::move (settings) }, { "seconds", seconds } };
}
} // namespace

// Arguments and folder are checked before the DAW is touched. With "inspect" the folder is neither
// created nor examined, though "dir" must still be an absolute path, and the result is a dump of
// the dialog.
Result<JsonObject> exportTracks (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (folder, args.requireString ("dir"));
    VESK_TRY_VALUE (timeout, args.integer ("timeout"));
    const bool inspect = args.has ("inspect");
    if (folder.empty() || folder.front() != '/')
        return driverError ("args", "--dir must be an absolute path: " + folder);
    if (! inspect)
    {
        // Made even when the run fails later; an error here is no step of the export.
        if (const auto problem = ctx.platform.files.createFolders (folder))
            return driverError ("unexpected", "could not create the folder " + folder + ": " + *problem);
        // awaitFiles reports each WAV it finds, so one left from an earlier run would be listed as
        // part of this export.
        if (const auto entries = ctx.platform.files.folderEntries (folder); entries && ! entries->empty())
            return driverError ("args", "--dir must be an empty folder so every file in it is this export: " + folder);
    }

    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY (Logic::activate (ctx, editing.logic));
    // Playback is stopped up front because the DAW may answer the menu with a request to stop in
    // place of the dialog.
    VESK_TRY (stop (ctx, args));
    VESK_TRY_VALUE (dialog, export_dialog::open (ctx, editing.logic, editing.window));
    if (! dialog)
        return driverError (step, "the Export All Tracks dialog did not open");
    if (inspect)
        return JsonObject { { "dialog", dialog->dump (10, 3000) } };

    // Without a timeout argument the files get 300 s. A failure is held in outcome while cancel
    // closes the dialog, then returned unchanged.
    auto outcome = afterOpened (ctx, editing, *dialog, folder, timeout.value_or (300));
    if (! outcome)
        export_dialog::cancel (ctx, editing.logic, editing.window);
    return outcome;
}
} // namespace commands
} // namespace vesk::logic
