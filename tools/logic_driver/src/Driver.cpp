#include "tools/logic_driver/src/Driver.h"

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Tempo.h"

#include <exception>

namespace vesk::logic
{
const char* const usage =
    "veskeq-logic <status|tempo|list-tracks|select-track|new-audio-track|rename-track|go-to-start|disarm-tracks|"
    "preflight|play|stop|transport-state|import-audio|export-tracks|insert-plugin|remove-plugin|list-plugins|"
    "open-plugin|close-plugin|mute-track|delete-track|dismiss-alerts|permissions|remove-duplicate-control-surface|"
    "quit|dump-ax> [options]";

const std::vector<Subcommand>& dispatchTable()
{
    static const std::vector<Subcommand> table {
        { "status", commands::status },
        { "tempo", tempo::command },
        { "list-tracks", commands::listTracks },
        { "select-track", commands::selectTrack },
        { "new-audio-track", commands::newAudioTrack },
        { "rename-track", commands::renameTrack },
        { "go-to-start", commands::goToStart },
        { "preflight", commands::preflight },
        { "disarm-tracks", commands::disarmTracks },
        { "play", commands::play },
        { "stop", commands::stop },
        { "transport-state", commands::transportState },
        { "import-audio", commands::importAudio },
        { "export-tracks", commands::exportTracks },
        { "insert-plugin", commands::insertPlugin },
        { "remove-plugin", commands::removePlugin },
        { "list-plugins", commands::listPlugins },
        { "open-plugin", commands::openPlugin },
        { "close-plugin", commands::closePlugin },
        { "mute-track", commands::muteTrack },
        { "delete-track", commands::deleteTrack },
        { "dismiss-alerts", commands::dismissAlerts },
        { "permissions", commands::permissions },
        { "remove-duplicate-control-surface", commands::removeDuplicateControlSurface },
        { "quit", commands::quit },
        { "dump-ax", commands::dumpAX },
    };
    return table;
}

RunOutcome emit (Platform& platform, JsonObject result, bool ok)
{
    result["ok"] = ok;
    RunOutcome outcome;
    if (auto text = encodeJson (Json (std::move (result))))
    {
        outcome.resultLine = std::move (*text);
        outcome.exitStatus = ok ? 0 : 1;
    }
    else
    {
        outcome.resultLine = R"({"ok":false,"error":"encode"})";
        outcome.exitStatus = 1;
    }
    platform.output.write (outcome.resultLine);
    platform.output.write ("\n");
    return outcome;
}

RunOutcome fail (Platform& platform, const DriverError& error)
{
    JsonObject object = error.details;
    object["error"] = error.message;
    object["step"] = error.step;
    return emit (platform, std::move (object), false);
}

void writeProgress (Platform& platform, const JsonOrdered& members)
{
    if (auto text = encodeOrdered (members))
        platform.output.write (*text + "\n");
}

namespace
{
Result<JsonObject> dispatch (const std::vector<std::string>& arguments, Platform& platform,
                             std::optional<Context>& context)
{
    if (arguments.empty())
        return driverError ("args", usage);
    const std::string& name = arguments.front();
    VESK_TRY_VALUE (args, Args::parse (std::vector<std::string> (arguments.begin() + 1, arguments.end())));
    for (const auto& subcommand : dispatchTable())
    {
        if (name == subcommand.name)
        {
            context.emplace (platform, name);
            auto result = subcommand.handler (*context, args);
            context->runRestores();
            return result;
        }
    }
    return driverError ("args", "unknown subcommand \"" + name + "\". " + usage);
}
} // namespace

RunOutcome run (const std::vector<std::string>& rawArguments, Platform& platform)
{
    std::vector<std::string> arguments;
    arguments.reserve (rawArguments.size());
    for (const auto& argument : rawArguments)
        arguments.push_back (sanitiseUtf8 (argument));

    std::optional<Context> context;
    try
    {
        auto result = dispatch (arguments, platform, context);
        if (! result)
            return fail (platform, result.error());
        return emit (platform, std::move (*result), true);
    }
    catch (const std::exception& error)
    {
        if (context)
            context->runRestores();
        return emit (platform, JsonObject { { "error", error.what() }, { "step", "unexpected" } }, false);
    }
}
} // namespace vesk::logic
