/*
 * Answers the subcommands that look at the DAW and its permissions without editing a project. Each
 * handler fills a JSON object or returns a driver error. status gathers its facts in stages and
 * stops at the first one that rules out the rest, while dumpAX picks a menu or a window and prints
 * the tree below it.
 */
#include "tools/logic_driver/src/Commands.h"

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Language.h"
#include "tools/logic_driver/src/Tempo.h"

#include <algorithm>

namespace vesk::logic::commands
{
namespace
{
// An absent text becomes a default Json, so the key stays in the result.
Json optionalText (const std::optional<std::string>& text) { return text ? Json (*text) : Json(); }
} // namespace

// Prefers the file's name: "/music/Song.logicx" gives "Song.logicx", and a path without a slash is
// used whole. Only without a path is the window title used.
std::string projectName (const AX& window)
{
    if (const auto path = Logic::projectPath (window))
        return path->substr (path->find_last_of ('/') == std::string::npos ? 0 : path->find_last_of ('/') + 1);
    return Logic::projectName (window.textOrEmpty ("AXTitle"));
}

// Facts that need no window reading come first, so they can be reported even when accessibility
// access is missing.
Result<JsonObject> status (Context& ctx, const Args&)
{
    auto& platform = ctx.platform;
    const bool trusted = platform.accessibility.isTrusted();
    JsonObject result { { "accessibilityTrusted", trusted },
                        { "driver", platform.process.programPath() },
                        { "responsibleProcess", responsibility::describe (ctx) } };
    const auto logic = Logic::current (ctx);
    result["logicRunning"] = logic.has_value();
    if (logic)
    {
        result["logicPid"] = logic->running->pid();
        result["automation"] = automation::status (ctx, false);
        if (const auto language = logic_language::current (ctx, logic->running->bundlePath()))
        {
            result["uiLanguage"] = *language;
            if (const auto problem = logic_language::problem (ctx, language))
                result["languageProblem"] = *problem;
        }
    }
    // The facts gathered so far travel with the error, so the caller still learns the process and
    // language state.
    if (! trusted)
        return driverError ("accessibility", accessibility_help::message (ctx), result);
    // A DAW that is not running is a successful answer, with logicRunning false and no project
    // keys.
    if (! logic)
        return result;
    if (const auto window = Logic::projectWindow (*logic))
    {
        result["project"] = projectName (*window);
        result["windowTitle"] = window->textOrEmpty ("AXTitle");
        if (const auto path = Logic::projectPath (*window))
            result["projectPath"] = *path;
    }
    if (const auto window = Logic::projectWindow (*logic))
    {
        const auto reading = tempo::read (*window);
        // Unlike projectPath, these keys are present whenever there is a project window, even if
        // nothing could be read.
        result["tempoText"] = optionalText (reading.tempoText);
        result["signatureText"] = optionalText (reading.signatureText);
    }
    JsonArray alertTexts;
    for (const auto& alert : Logic::alerts (*logic))
        alertTexts.emplace_back (alerts::text (alert));
    result["alerts"] = std::move (alertTexts);
    return result;
}

// The "ask" option is passed on to both permission checks. Automation is checked only while the
// DAW runs; otherwise its state is "logicNotRunning".
Result<JsonObject> permissions (Context& ctx, const Args& args)
{
    const bool ask = args.has ("ask");
    const bool trusted = ctx.platform.accessibility.isTrustedAsking (ask);
    const auto logic = Logic::current (ctx);
    const std::string automationState = logic ? automation::status (ctx, ask) : "logicNotRunning";
    return JsonObject { { "accessibilityTrusted", trusted },
                        { "automation", automationState },
                        { "responsibleProcess", responsibility::describe (ctx) } };
}

Result<JsonObject> dumpAX (Context& ctx, const Args& args)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    VESK_TRY_VALUE (depthOption, args.integer ("depth"));
    // Clamped before the cast, since a 64-bit value might not fit an int. The default is 4 levels,
    // and -1 still prints the starting element because the walk visits it before checking the
    // depth.
    const int depth = static_cast<int> (std::clamp<std::int64_t> (depthOption.value_or (4), -1, 1000));

    // A menu takes precedence over a window, and its title must match exactly.
    if (const auto menu = args.text ("menu"))
    {
        const auto menuBar = logic.ax.element ("AXMenuBar");
        if (! menuBar)
            return driverError ("dump-ax", "no menu named " + *menu);
        for (const auto& item : menuBar->children())
            if (item.text ("AXTitle") == menu)
                return JsonObject { { "tree", item.dump (depth, 4000) } };
        return driverError ("dump-ax", "no menu named " + *menu);
    }

    const auto windows = logic.ax.windows();
    // One "title|subrole" entry per window, in the order that --window counts from 0. The list is
    // returned with the tree and named in the error, so a caller can pick an index from it.
    std::vector<std::string> names;
    for (const auto& window : windows)
        names.push_back (window.textOrEmpty ("AXTitle") + "|" + window.textOrEmpty ("AXSubrole"));
    VESK_TRY_VALUE (index, args.integer ("window"));
    std::optional<AX> target;
    // The range is checked on the signed 64-bit number, before the cast to size_t would turn a
    // negative index into a huge one.
    if (index && *index >= 0 && *index < static_cast<std::int64_t> (windows.size()))
        target = windows[static_cast<size_t> (*index)];
    else
        target = Logic::projectWindow (logic);
    if (! target)
        return driverError ("dump-ax", "no such window; windows: " + quotedList (names));
    return JsonObject { { "tree", target->dump (depth, 20000) }, { "windows", Json::texts (names) } };
}
} // namespace vesk::logic::commands
