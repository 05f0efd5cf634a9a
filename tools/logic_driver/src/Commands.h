#pragma once
// The subcommand handlers of the dispatch table.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Logic.h"
#include "tools/logic_driver/src/Result.h"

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

// A subcommand this build of the driver cannot run yet: a plain failure,
// never a pretended success.
Result<JsonObject> unavailable (Context& ctx, const Args& args);
} // namespace commands
} // namespace vesk::logic
