#pragma once
// The subcommand handlers of the dispatch table.

#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Result.h"

namespace vesk::logic
{
class Context;

namespace commands
{
// A subcommand this build of the driver cannot run yet: a plain failure,
// never a pretended success.
Result<JsonObject> unavailable (Context& ctx, const Args& args);
} // namespace commands
} // namespace vesk::logic
