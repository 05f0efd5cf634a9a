#pragma once
// The running DAW, found by its bundle identifier, with the root of every
// search of its interface.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/src/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
class Context;

inline constexpr const char* logicBundleId = "com.apple.logic10";

using RestoreAction = std::function<void()>;

struct Logic
{
    ApplicationRef running;
    AX ax;

    static std::optional<Logic> current (Context& ctx);
    static Result<Logic> require (Context& ctx, bool unhide = true);
    static void unhide (Context& ctx, const Logic& logic);
    static Status activate (Context& ctx, const Logic& logic);
    static bool isFront (Context& ctx, const Logic& logic);
    static bool waitForFront (Context& ctx, const Logic& logic, double seconds);
    static void activateWithAppleScript (Context& ctx);
    static std::optional<AX> projectWindow (const Logic& logic);
    static std::optional<std::string> projectPath (const AX& window);
    static std::string projectName (const std::string& title);
    static std::vector<AX> alerts (const Logic& logic);
    static std::optional<RestoreAction> fillScreen (Context& ctx, const AX& window);
    // Brings the DAW to the front unless it is there already: synthetic
    // input reaches whatever application is in front.
    static Status ensureFront (Context& ctx, const Logic& logic);
    static Result<AX> requireTextFocus (Context& ctx, const Logic& logic, double timeout, const std::string& step);

    // Menus and the Inspector.
    using MenuPath = std::vector<std::string>;
    // Answers whether a menu command's effect is there already.
    using EffectCheck = std::function<bool()>;
    static std::optional<std::string> openMenuTitle (const Logic& logic);
    static Status closeOpenMenus (Context& ctx, const Logic& logic);
    static Status pressMenuPath (const Logic& logic, const MenuPath& path);
    // Runs a menu command by its titles. With `done`, each press is skipped
    // when the effect is already there, so a command is never run twice.
    static Status chooseMenu (Context& ctx, const Logic& logic, const MenuPath& path, const EffectCheck& done = {});
    static std::optional<AX> openPanel (const Logic& logic);
    static std::optional<std::string> inspectorMenuTitle (const Logic& logic);
    static Result<std::optional<RestoreAction>> showInspector (Context& ctx, const Logic& logic, const AX& window,
                                                               const std::string& step);
};

// Runs a program for at most `cap` seconds, checking every 0.02 s, and
// terminates it when it runs longer; false when it could not be started.
bool launchBriefly (Context& ctx, const std::string& path, const std::vector<std::string>& arguments, double cap);

namespace accessibility_help
{
std::string message (Context& ctx);
}

namespace responsibility
{
JsonObject describe (Context& ctx);
}
} // namespace vesk::logic
