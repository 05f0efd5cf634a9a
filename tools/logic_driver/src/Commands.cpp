#include "tools/logic_driver/src/Commands.h"

#include "tools/logic_driver/src/Context.h"

namespace vesk::logic::commands
{
Result<JsonObject> unavailable (Context& ctx, const Args&)
{
    return driverError ("unavailable", "The " + ctx.subcommand
                                           + " command is not available in this version of veskeq-logic, so nothing "
                                             "was done in Logic Pro.");
}
} // namespace vesk::logic::commands
