#pragma once
// The subcommand handlers of the dispatch table.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Logic.h"
#include "tools/logic_driver/src/Result.h"
#include "tools/logic_driver/src/Tracks.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::logic
{
class Context;

namespace commands
{
Result<JsonObject> status (Context& ctx, const Args& args);
Result<JsonObject> listTracks (Context& ctx, const Args& args);
Result<JsonObject> selectTrack (Context& ctx, const Args& args);
Result<JsonObject> preflight (Context& ctx, const Args& args);
Result<JsonObject> muteTrack (Context& ctx, const Args& args);
Result<JsonObject> dismissAlerts (Context& ctx, const Args& args);
Result<JsonObject> insertPlugin (Context& ctx, const Args& args);
Result<JsonObject> removePlugin (Context& ctx, const Args& args);
Result<JsonObject> listPlugins (Context& ctx, const Args& args);
Result<JsonObject> openPlugin (Context& ctx, const Args& args);
Result<JsonObject> closePlugin (Context& ctx, const Args& args);
Result<JsonObject> newAudioTrack (Context& ctx, const Args& args);
Result<JsonObject> renameTrack (Context& ctx, const Args& args);
Result<JsonObject> importAudio (Context& ctx, const Args& args);
Result<JsonObject> exportTracks (Context& ctx, const Args& args);
Result<JsonObject> quit (Context& ctx, const Args& args);
Result<JsonObject> removeDuplicateControlSurface (Context& ctx, const Args& args);
Result<JsonObject> disarmTracks (Context& ctx, const Args& args);
Result<JsonObject> deleteTrack (Context& ctx, const Args& args);
// delete-track's work once its track is chosen from the list `before`: the
// track selected alone, deleted, and the list read back without it.
Result<JsonObject> deleteChosenTrack (Context& ctx, const Logic& logic, const AX& window, const std::vector<Track>& before, const Track& track);
Result<JsonObject> play (Context& ctx, const Args& args);
Result<JsonObject> stop (Context& ctx, const Args& args);
Result<JsonObject> transportState (Context& ctx, const Args& args);
Result<JsonObject> goToStart (Context& ctx, const Args& args);

// The control bar's transport: a Play or Stop button with a frame (the
// "transport" failure), the Play button's state, the playhead's fields (-1
// for a field that is not a whole number; nothing without a slider).
Result<AX> transportButton (const AX& window, const std::string& name);
bool playButtonOn (const AX& window);
std::optional<std::vector<std::int64_t>> playheadPosition (const AX& window);

// The start of every editing subcommand: the DAW checked, its project window,
// no menu open, known alerts answered, blocking windows closed.
struct EditingContext
{
    Logic logic;
    AX window;
};
Result<EditingContext> context (Context& ctx);

Result<JsonObject> permissions (Context& ctx, const Args& args);
Result<JsonObject> dumpAX (Context& ctx, const Args& args);
// The name of a project window: its file's name, else its title before " - ".
std::string projectName (const AX& window);

// The folders whose projects quit may throw away: the driver's own folder in
// the temporary folder ($TMPDIR, else /tmp), then VESKEQ_SCRATCH_ROOT when it
// is safe (never the home folder, a folder holding it, or the Music folder
// or one inside it); the first ends in "/", the second is resolved.
std::string scratchRoot (Context& ctx);
std::vector<std::string> scratchRoots (Context& ctx);

} // namespace commands
} // namespace vesk::logic
