/*
 * Finds the running DAW, checks that it can be driven, brings it to the front and reads its
 * windows. `Logic::require` is the way in: it passes permission, process and language checks in
 * turn, then leaves the result in `ctx.driving`, which the menu code uses to regain the front
 * after a wait. Activation climbs from a plain request through AppleScript to raising a window,
 * and judges each step by asking who is in front, not by what the calls return. The loops that
 * watch the clock here stop at their own limit or at `ctx.deadline()`, whichever comes first.
 */
#include "tools/logic_driver/src/Logic.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Language.h"
#include "tools/logic_driver/src/Musician.h"

#include <cctype>

namespace vesk::logic
{
namespace
{
constexpr unsigned activateAllWindows = 1;

// Only a standard window qualifies. The document path must end in the suffix; failing that, the
// suffix may stand anywhere in the title, which also covers a window that gives no document.
std::optional<AX> qualifyingProject (const AX& window)
{
    if (window.textOrEmpty ("AXSubrole") != "AXStandardWindow")
        return std::nullopt;
    const auto path = Logic::projectPath (window);
    const std::string suffix = ".logicx";
    // The length test comes first because the subtraction is unsigned: a path of 3 characters
    // minus 7 would wrap to a huge offset.
    if (path && path->size() >= suffix.size() && path->compare (path->size() - suffix.size(), suffix.size(), suffix) == 0)
        return window;
    if (window.textOrEmpty ("AXTitle").find (suffix) != std::string::npos)
        return window;
    return std::nullopt;
}

int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a file URL, percent escapes decoded; none when the text is no file URL.
std::optional<std::string> filePath (const std::string& text)
{
    std::string rest;
    if (text.rfind ("file://localhost/", 0) == 0)
        rest = text.substr (16);
    else if (text.rfind ("file:///", 0) == 0)
        rest = text.substr (7);
    else
        return std::nullopt;
    // Query and fragment are cut before decoding, so an escaped "%3F" or "%23" in a file name
    // stays part of the path.
    rest = rest.substr (0, rest.find_first_of ("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i)
    {
        // "%20" becomes 2 * 16 + 0 = 32, a space. Decoding goes byte by byte, so the two escapes
        // "%C3%A9" put together one UTF-8 letter. A percent sign without two hex digits after it
        // rejects the whole text.
        if (rest[i] == '%' && i + 2 < rest.size() && hexDigit (rest[i + 1]) >= 0 && hexDigit (rest[i + 2]) >= 0)
        {
            path += static_cast<char> (hexDigit (rest[i + 1]) * 16 + hexDigit (rest[i + 2]));
            i += 2;
        }
        else if (rest[i] == '%')
        {
            return std::nullopt; // not a well-formed location
        }
        else
        {
            path += rest[i];
        }
    }
    // A folder URL may end in a slash, which would hide the ".logicx" ending from
    // qualifyingProject. The root "/" itself is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void applyFrame (const AX& window, Rect frame)
{
    window.set ("AXPosition", frame.origin);
    window.set ("AXSize", frame.size);
}
} // namespace

// Looks at the first reported instance only: when that one is null or has terminated the answer is
// none, even if others follow.
std::optional<Logic> Logic::current (Context& ctx)
{
    const auto apps = ctx.platform.workspace.runningApplications (logicBundleId);
    if (apps.empty() || ! apps.front() || apps.front()->isTerminated())
        return std::nullopt;
    auto element = ctx.platform.accessibility.applicationElement (apps.front()->pid(), 3.0);
    return Logic { apps.front(), AX (std::move (element)) };
}

// The order matters: the permission is needed before any element can be read, and the language
// check needs the bundle path of a running instance. `ctx.driving` is set only after every check
// has passed, so a failed call leaves its earlier value.
Result<Logic> Logic::require (Context& ctx, bool unhideLogic)
{
    if (! ctx.platform.accessibility.isTrusted())
        return driverError ("accessibility", accessibility_help::message (ctx));
    auto logic = current (ctx);
    if (! logic)
        return driverError ("launch", "Logic Pro is not running");
    const auto language = logic_language::current (ctx, logic->running->bundlePath());
    if (auto problem = logic_language::problem (ctx, language))
        return driverError ("language", *problem);
    if (unhideLogic)
        unhide (ctx, *logic);
    ctx.driving = *logic;
    return *logic;
}

// Returns at once when the unhide request reports false. Otherwise it gives the windows up to 1 s
// to appear, because callers such as projectWindow search them straight afterwards; running out of
// time is not an error.
void Logic::unhide (Context& ctx, const Logic& logic)
{
    if (! logic.running->unhide())
        return;
    const double deadline = std::min (ctx.now() + 1.0, ctx.deadline());
    while (logic.ax.windows().empty() && ctx.now() < deadline)
        ctx.pause (0.05);
}

bool Logic::isFront (Context& ctx, const Logic& logic)
{
    // Turning the run loop lets the application states refresh; without it isActive() could answer
    // from before the last switch.
    ctx.runLoop (0.01);
    if (logic.running->isActive())
        return true;
    const auto front = ctx.platform.workspace.frontmostApplication();
    return front && front->pid() == logic.running->pid();
}

// Looks at least once, even when the deadline has passed, and once more through isFront after the
// last pause, so a switch during that pause still counts.
bool Logic::waitForFront (Context& ctx, const Logic& logic, double seconds)
{
    const double deadline = std::min (ctx.now() + seconds, ctx.deadline());
    while (true)
    {
        ctx.runLoop (0.01);
        if (logic.running->isActive())
            return true;
        if (const auto front = ctx.platform.workspace.frontmostApplication(); front && front->pid() == logic.running->pid())
            return true;
        ctx.pause (0.05);
        if (ctx.now() >= deadline)
            return isFront (ctx, logic);
    }
}

void Logic::activateWithAppleScript (Context& ctx)
{
    // The script is a single argument with no shell between, and it names the DAW by bundle
    // identifier. The launch result is dropped because the caller checks the front afterwards.
    launchBriefly (ctx, "/usr/bin/osascript", { "-e", std::string ("tell application id \"") + logicBundleId + "\" to activate" },
                   1.5);
}

bool launchBriefly (Context& ctx, const std::string& path, const std::vector<std::string>& arguments, double cap)
{
    auto child = ctx.platform.appleEvents.launch (path, arguments);
    if (! child)
        return false;
    const double deadline = std::min (ctx.now() + cap, ctx.deadline());
    while (child->running() && ctx.now() < deadline)
        ctx.pause (0.02);
    if (child->running())
        child->terminate();
    // True means only that the program started; one that was terminated at the cap or ended with
    // an error counts as well.
    return true;
}

// Waits for the musician first, even if Logic is in front already, so focus is not pulled away in
// mid-typing. Without success the front checks take about 3 * 0.25 + 0.4 + 0.6 = 1.75 s, plus up
// to 1.5 s for the script, with the budget checked between the stages.
Status Logic::activate (Context& ctx, const Logic& logic)
{
    VESK_TRY (musician::waitUntilIdle (ctx));
    unhide (ctx, logic);
    if (isFront (ctx, logic))
        return success();

    logic.ax.set ("AXFrontmost", true);
    for (int request = 0; request < 3; ++request)
    {
        logic.running->activate (activateAllWindows);
        if (waitForFront (ctx, logic, 0.25))
            return success();
        VESK_TRY (ctx.checkBudget());
    }

    // The script is skipped unless automation is already allowed; any other status goes straight
    // on to raising a window.
    if (automation::status (ctx, false) == "allowed")
    {
        activateWithAppleScript (ctx);
        if (waitForFront (ctx, logic, 0.4))
            return success();
        VESK_TRY (ctx.checkBudget());
    }

    // Without a main window the first listed one is raised. With no window at all nothing more is
    // requested, but the last wait still runs in case an earlier request takes effect late.
    auto window = logic.ax.element ("AXMainWindow");
    if (! window)
        if (const auto windows = logic.ax.windows(); ! windows.empty())
            window = windows.front();
    if (window)
    {
        window->perform ("AXRaise");
        logic.ax.set ("AXFrontmost", true);
        logic.running->activate (activateAllWindows);
    }
    if (waitForFront (ctx, logic, 0.6))
        return success();
    VESK_TRY (ctx.checkBudget());

    std::string name = "another app";
    if (const auto front = ctx.platform.workspace.frontmostApplication())
        if (const auto frontName = front->localizedName(); frontName && ! frontName->empty())
            name = *frontName;
    return driverError ("activate", "could not bring Logic Pro to the front; " + name + " keeps focus");
}

// Unlike activate, this checks the front first, so it does not wait for the musician when Logic is
// there already.
Status Logic::ensureFront (Context& ctx, const Logic& logic)
{
    if (isFront (ctx, logic))
        return success();
    return activate (ctx, logic);
}

// The main window wins, so with several projects open the one in use is chosen; otherwise the
// first match in the window list is taken.
std::optional<AX> Logic::projectWindow (const Logic& logic)
{
    if (const auto main = logic.ax.element ("AXMainWindow"))
        if (auto window = qualifyingProject (*main))
            return window;
    for (const auto& window : logic.ax.windows())
        if (auto project = qualifyingProject (window))
            return project;
    return std::nullopt;
}

std::optional<std::string> Logic::projectPath (const AX& window)
{
    const auto document = window.text ("AXDocument");
    if (! document)
        return std::nullopt;
    if (auto path = filePath (*document))
        return path;
    return document;
}

// "Song - Tracks" gives "Song". Without the separator find returns npos and the whole title is
// kept.
std::string Logic::projectName (const std::string& title) { return title.substr (0, title.find (" - ")); }

std::vector<AX> Logic::alerts (const Logic& logic)
{
    std::vector<AX> found;
    for (const auto& window : logic.ax.windows())
        if (window.text ("AXDescription") == std::optional<std::string> ("alert"))
            found.push_back (window);
    return found;
}

// None means that nothing was changed and nothing needs undoing. Otherwise the caller gets an
// action that puts the old frame back.
std::optional<RestoreAction> Logic::fillScreen (Context& ctx, const AX& window)
{
    const auto old = window.frame();
    if (! old)
        return std::nullopt;
    // For a frame 1080 high whose visible part runs from 80 to 1055, the top edge measured
    // downwards is 1080 - 1055 = 25.
    const auto screen = ctx.platform.workspace.mainScreen();
    if (! screen)
        return std::nullopt;
    // The screen's frames count from the bottom left; the window's from the top left.
    const Rect target { { screen->visibleFrame.minX(), screen->frame.maxY() - screen->visibleFrame.maxY() },
                        screen->visibleFrame.size };
    // Being within 40 points in both directions counts as filled: for a target of 1600 x 1000, a
    // window of 1570 x 970 is left alone.
    if (! (target.size.height - 40.0 > old->size.height || old->size.width < target.size.width - 40.0))
        return std::nullopt;
    applyFrame (window, target);
    // Resizing may take effect late, so the height is polled until it has grown by more than 20.
    // The restore action is returned even if that never happens.
    const double deadline = std::min (ctx.now() + 2.0, ctx.deadline());
    while (true)
    {
        const auto now = window.frame();
        if (now && now->size.height > old->size.height + 20.0)
            break;
        if (ctx.now() >= deadline)
            break;
        ctx.pause (0.1);
    }
    const Rect previous = *old;
    // Window and frame are captured by value, so the action can outlive this call and does not
    // depend on the context.
    return RestoreAction ([window, previous] { applyFrame (window, previous); });
}

// Typed keys go to whatever has the focus, where Logic could take them as commands. Callers should
// therefore type only after this has returned a field; `step` labels the error if none appears in
// time.
Result<AX> Logic::requireTextFocus (Context& ctx, const Logic& logic, double timeout, const std::string& step)
{
    static const char* const textRoles[] = { "AXTextField", "AXTextArea", "AXComboBox", "AXSearchField" };
    auto focusedText = [&]() -> std::optional<AX> {
        const auto focused = logic.ax.element ("AXFocusedUIElement");
        if (! focused)
            return std::nullopt;
        const auto role = focused->textOrEmpty ("AXRole");
        for (const char* textRole : textRoles)
            if (role == textRole)
                return focused;
        return std::nullopt;
    };
    VESK_TRY_VALUE (field, poll (ctx, timeout, 0.1, focusedText));
    if (! field)
        return driverError (step, "no text field took keyboard focus, so nothing was typed");
    return *field;
}

namespace accessibility_help
{
std::string message (Context& ctx)
{
    const auto record = responsibility::describe (ctx);
    std::string name = "the app that launched this tool";
    if (const auto found = record.find ("name"); found != record.end() && found->second.string())
        name = *found->second.string();
    std::string pathPart;
    if (const auto found = record.find ("path"); found != record.end() && found->second.string())
        pathPart = " (" + *found->second.string() + ")";
    return "Accessibility permission is not granted to \"" + name + "\"" + pathPart
           + ", the process macOS holds responsible for " + ctx.platform.process.programPath()
           + ". Add it in System Settings > Privacy & Security > Accessibility and switch it on. Under the VeskBrain "
             "LaunchAgent this is VeskBrain; from a shell it is the terminal app.";
}
} // namespace accessibility_help

namespace responsibility
{
// Describes the process that macOS holds responsible, falling back to this one when the system
// names none. A process unknown to the workspace gets only its pid and, if readable, its name.
// Values that cannot be read are left out, so readers must look for each key, as
// accessibility_help::message does.
JsonObject describe (Context& ctx)
{
    auto& process = ctx.platform.process;
    int pid = process.ownPid();
    if (const auto responsible = process.responsiblePid (pid); responsible && *responsible > 0)
        pid = *responsible;
    JsonObject record { { "pid", pid } };
    const auto app = ctx.platform.workspace.application (pid);
    if (! app)
    {
        if (auto name = process.processName (pid))
            record["name"] = *name;
        return record;
    }
    if (auto name = app->localizedName())
        record["name"] = *name;
    if (auto bundleId = app->bundleIdentifier())
        record["bundleId"] = *bundleId;
    if (auto path = app->bundlePath())
        record["path"] = *path;
    return record;
}
} // namespace responsibility
} // namespace vesk::logic
