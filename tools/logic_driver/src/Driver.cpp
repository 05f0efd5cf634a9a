/*
 * Turns a command line into one handler call and one JSON result line. run cleans the arguments
 * and answers help itself; otherwise dispatch parses the options, finds the name in a static table
 * and creates the Context in storage that run owns. Restores run after the handler whether it
 * succeeded or failed, and run's catch block runs those an exception left owed. Success and
 * failure both end in emit, which keeps the printed line and the exit status in agreement.
 */
#include "tools/logic_driver/src/Driver.h"

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Tempo.h"

#include <algorithm>
#include <exception>

namespace vesk::logic
{
const char* const usage =
    "veskeq-logic <status|tempo|list-tracks|select-track|new-audio-track|rename-track|go-to-start|disarm-tracks|"
    "preflight|play|stop|transport-state|import-audio|export-tracks|insert-plugin|remove-plugin|list-plugins|"
    "open-plugin|close-plugin|mute-track|delete-track|dismiss-alerts|permissions|remove-duplicate-control-surface|"
    "quit|dump-ax> [options]";

// Built on the first call and kept for the life of the process, so the reference stays valid.
// dispatch and helpText both read it, but the `usage` string is separate text: a new subcommand
// has to be added in both places.
const std::vector<Subcommand>& dispatchTable()
{
    static const std::vector<Subcommand> table {
        { "status", commands::status, "", "Logic's state and this tool's permissions" },
        { "tempo", tempo::command, "", "the project's tempo and time signature" },
        { "list-tracks", commands::listTracks, "", "the project's tracks" },
        { "select-track", commands::selectTrack, "--index N | --name TEXT", "selects a track" },
        { "new-audio-track", commands::newAudioTrack, "--name TEXT [--stereo]", "makes an audio track and names it" },
        { "rename-track", commands::renameTrack, "--index N --name TEXT", "renames a track" },
        { "go-to-start", commands::goToStart, "", "moves the playhead to the start" },
        { "preflight", commands::preflight, "", "checks that Logic can be driven now" },
        { "disarm-tracks", commands::disarmTracks, "", "takes recording off every armed track" },
        { "play", commands::play, "", "starts the transport" },
        { "stop", commands::stop, "", "stops the transport" },
        { "transport-state", commands::transportState, "", "whether the transport plays, and the playhead" },
        { "import-audio", commands::importAudio, "--file PATH [--track-index N]", "imports an audio file onto a track" },
        { "export-tracks", commands::exportTracks, "--dir PATH [--timeout SECONDS] [--inspect]",
          "exports every track as an audio file" },
        { "insert-plugin", commands::insertPlugin, "--track-index N | --output [--slot N] [--name TEXT]",
          "inserts a plug-in into a slot" },
        { "remove-plugin", commands::removePlugin, "--track-index N | --output [--slot N] --name TEXT",
          "removes a plug-in from a slot" },
        { "list-plugins", commands::listPlugins, "--track-index N | --output", "the plug-ins in a channel strip" },
        { "open-plugin", commands::openPlugin, "--track-index N --slot N", "opens a plug-in's window" },
        { "close-plugin", commands::closePlugin, "", "closes the open plug-in window" },
        { "mute-track", commands::muteTrack, "--index N [--on | --off]", "mutes or unmutes a track" },
        { "delete-track", commands::deleteTrack, "--index N [--force]", "deletes a track" },
        { "dismiss-alerts", commands::dismissAlerts, "[--skip-missing-audio]", "answers Logic's known alerts" },
        { "permissions", commands::permissions, "[--ask]", "the Accessibility and Automation permissions" },
        { "remove-duplicate-control-surface", commands::removeDuplicateControlSurface, "",
          "removes a duplicate control surface" },
        { "quit", commands::quit, "[--dont-save]", "quits Logic" },
        { "dump-ax", commands::dumpAX, "[--depth N] [--menu TEXT] [--window N]", "prints Logic's interface elements" },
    };
    return table;
}

std::string helpText()
{
    // Width of the widest "name options" pair. The space between them is counted even when there
    // are no options, so no left column exceeds the width and the unsigned padding below cannot
    // wrap around.
    size_t width = 0;
    for (const auto& subcommand : dispatchTable())
        width = std::max (width, std::string (subcommand.name).size() + 1 + std::string (subcommand.options).size());
    std::string text = std::string ("usage: ") + usage + "\n"
                       + "One subcommand per run; its result is one JSON line on standard output, with exit status 0 (\"ok\": true) or 1.\n";
    for (const auto& subcommand : dispatchTable())
    {
        std::string left = subcommand.name;
        // Subcommands without options hold an empty string, not a null pointer, because the first
        // character is read here.
        if (*subcommand.options != 0)
            left += std::string (" ") + subcommand.options;
        text += "  " + left + std::string (width + 2 - left.size(), ' ') + subcommand.summary + "\n";
    }
    // 10 is the length of "--help, -h", so this summary lines up with the ones above.
    text += "  --help, -h" + std::string (width + 2 - 10, ' ') + "prints this text and exits\n";
    return text;
}

RunOutcome emit (Platform& platform, JsonObject result, bool ok)
{
    // Set here, after the handler has filled the object, so an "ok" member of its own would be
    // overwritten.
    result["ok"] = ok;
    RunOutcome outcome;
    if (auto text = encodeJson (Json (std::move (result))))
    {
        outcome.resultLine = std::move (*text);
        outcome.exitStatus = ok ? 0 : 1;
    }
    else
    {
        // Fixed text that needs no encoding. The status is 1 even if the command succeeded,
        // because its result could not be delivered.
        outcome.resultLine = R"({"ok":false,"error":"encode"})";
        outcome.exitStatus = 1;
    }
    platform.output.write (outcome.resultLine);
    platform.output.write ("\n");
    return outcome;
}

RunOutcome fail (Platform& platform, const DriverError& error)
{
    // The details go in first, so the error's own message and step replace any details stored
    // under those two keys.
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
    // Must come before front(), which needs at least one argument.
    if (arguments.empty())
        return driverError ("args", usage);
    const std::string& name = arguments.front();
    // Options are parsed before the name is looked up, so a parse failure is reported even for an
    // unknown subcommand. No Context exists at this point, hence no restores are owed.
    VESK_TRY_VALUE (args, Args::parse (std::vector<std::string> (arguments.begin() + 1, arguments.end())));
    for (const auto& subcommand : dispatchTable())
    {
        if (name == subcommand.name)
        {
            // Created in the caller's optional so that it outlives this function if the handler
            // throws. The run's time budget starts counting here, not at process start.
            context.emplace (platform, name);
            auto result = subcommand.handler (*context, args);
            // Runs for a failed result as well as a good one. The result is already held, so the
            // restores run between the handler's end and the printed answer.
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
    // Cleaned before use because arguments can end up in the JSON answer, as an unknown
    // subcommand's name does in its error message.
    for (const auto& argument : rawArguments)
        arguments.push_back (sanitiseUtf8 (argument));

    // Looks at the first argument alone; --help after a subcommand goes through dispatch like any
    // other option.
    if (! arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h"))
    {
        platform.output.write (helpText());
        return RunOutcome { 0, {} };
    }

    // Declared outside the try block so the catch block can still reach the owed restores.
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
        // Empty when the exception came before a subcommand was started. Actions that already ran
        // were taken off the list, so only the outstanding ones run here.
        if (context)
            context->runRestores();
        return emit (platform, JsonObject { { "error", error.what() }, { "step", "unexpected" } }, false);
    }
}
} // namespace vesk::logic
