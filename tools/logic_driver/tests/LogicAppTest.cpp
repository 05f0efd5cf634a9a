// The DAW application: the checks before driving it, the activation ladder,
// the project window and enlarging a window, on the fake desktop.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/LinuxPlatform.h"
#include "tools/logic_driver/testing/FakeLogic.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::logic
{
namespace
{
// Covers what happens between the driver and the DAW application: the checks before driving,
// unhiding, the permission message, the steps that bring it to the front, the choice of project
// window and enlarging a window. Most tests set switches on the fake DAW or desktop, call a Logic
// function, then read its result, the fake's counters and the time on the fake clock. The launcher
// tests at the end use the real LinuxDesktop and real child processes instead, so they need
// /bin/sh, /bin/sleep and /proc.
struct LogicApp : ::testing::Test, fake::FakeRun
{
    LogicApp() : FakeRun ("new-audio-track") {}

    // Built after the FakeRun base, whose desktop it takes.
    fake::FakeLogic logic { desktop };
    // Reads the result of Logic::current without a check, so the DAW must be on the desktop and
    // not terminated when a test calls this.
    Logic driven() { return *Logic::current (ctx); }
};

TEST_F (LogicApp, RequireChecksTrustFirstThenTheDawThenItsLanguage)
{
    desktop.trusted = false;
    // Trust and the DAW are now both missing, so the "accessibility" step below proves which check
    // comes first.
    desktop.apps.clear();
    auto untrusted = Logic::require (ctx);
    ASSERT_FALSE (untrusted.ok());
    EXPECT_EQ (untrusted.error().step, "accessibility");

    desktop.trusted = true;
    auto missing = Logic::require (ctx);
    ASSERT_FALSE (missing.ok());
    EXPECT_EQ (missing.error().step, "launch");
    EXPECT_EQ (missing.error().message, "Logic Pro is not running");
    EXPECT_TRUE (missing.error().details.empty());

    desktop.apps.push_back (logic.app);
    desktop.appLanguages["com.apple.logic10"] = { "de" };
    auto german = Logic::require (ctx);
    ASSERT_FALSE (german.ok());
    EXPECT_EQ (german.error().step, "language");
    // A refused require leaves ctx.driving empty; it is filled once all the checks have passed.
    EXPECT_FALSE (ctx.driving);

    desktop.appLanguages["com.apple.logic10"] = { "en" };
    auto fine = Logic::require (ctx);
    ASSERT_TRUE (fine.ok());
    ASSERT_TRUE (ctx.driving);
    EXPECT_EQ (ctx.driving->running->pid(), 777);

    // The app object is still in desktop.apps, so being listed does not make it current; a
    // terminated one is skipped.
    logic.app->terminated = true;
    EXPECT_FALSE (Logic::current (ctx));
}

TEST_F (LogicApp, AHiddenDawIsUnhiddenAndGivenUpToASecondForAWindow)
{
    logic.addProject();
    logic.app->hidden = true;
    // The windows come back 0.3 s after unhiding. The bounds below allow 0.06 s on top, so a fixed
    // one-second wait would fail here.
    logic.app->windowsReturnAfter = 0.3;
    ASSERT_TRUE (Logic::require (ctx).ok());
    EXPECT_FALSE (logic.app->hidden);
    EXPECT_GE (elapsed(), 0.3);
    EXPECT_LE (elapsed(), 0.35 + 0.01);

    logic.app->hidden = true;
    // Five seconds is longer than require will wait. It gives up after about one second and still
    // succeeds, because a missing window is not an error at this point.
    logic.app->windowsReturnAfter = 5.0;
    const double before = desktop.clock.now();
    ASSERT_TRUE (Logic::require (ctx).ok());
    EXPECT_NEAR (desktop.clock.now() - before, 1.0, 0.051);

    logic.app->hidden = true;
    // With false as second argument the checks still run, but the DAW is left hidden.
    ASSERT_TRUE (Logic::require (ctx, false).ok());
    EXPECT_TRUE (logic.app->hidden);
}

TEST_F (LogicApp, TheAccessibilitySentenceNamesTheResponsibleProcess)
{
    desktop.driverPath = "/opt/vesk/veskeq-logic";
    const std::string tail = ", the process macOS holds responsible for /opt/vesk/veskeq-logic. Add it in System Settings > "
                             "Privacy & Security > Accessibility and switch it on. Under the VeskBrain LaunchAgent this is "
                             "VeskBrain; from a shell it is the terminal app.";
    auto brain = desktop.addApp (300, "VeskBrain", std::string ("com.vesk.brain"), std::string ("/Applications/VeskBrain.app"));
    desktop.responsible = 300;
    EXPECT_EQ (accessibility_help::message (ctx),
               "Accessibility permission is not granted to \"VeskBrain\" (/Applications/VeskBrain.app)" + tail);
    EXPECT_EQ (responsibility::describe (ctx),
               (JsonObject { { "pid", 300 }, { "name", "VeskBrain" }, { "bundleId", "com.vesk.brain" },
                             { "path", "/Applications/VeskBrain.app" } }));

    // A missing path drops the whole parenthesis rather than leaving an empty one.
    brain->path.reset();
    EXPECT_EQ (accessibility_help::message (ctx), "Accessibility permission is not granted to \"VeskBrain\"" + tail);
    // Without a name the sentence falls back to a general phrase, even though the bundle id is
    // still known.
    brain->name.reset();
    EXPECT_EQ (accessibility_help::message (ctx),
               "Accessibility permission is not granted to \"the app that launched this tool\"" + tail);

    // No answer, 0 or a negative one: the driver itself, named from the process table.
    for (const std::optional<int> answer : { std::optional<int> {}, std::optional<int> (0), std::optional<int> (-4) })
    {
        desktop.responsible = answer;
        desktop.processNames[4242] = "veskeq-logic";
        EXPECT_EQ (responsibility::describe (ctx), (JsonObject { { "pid", 4242 }, { "name", "veskeq-logic" } }));
    }
    // With no entry in the process table the name key is left out, not written as null.
    desktop.processNames.clear();
    EXPECT_EQ (responsibility::describe (ctx), (JsonObject { { "pid", 4242 } }));
}

// Starts each activation test with a project open but Finder in front, so the DAW has to be
// brought forward. Tests then choose which rung of the ladder succeeds, if any.
struct Ladder : LogicApp
{
    fake::AppRef finder = desktop.addApp (50, "Finder", std::string ("com.apple.finder"));

    void SetUp() override
    {
        logic.addProject();
        desktop.bringToFront (finder);
        // With 0, no number of requests brings the DAW forward, as the four fruitless ones in the
        // next test show. A positive number names the request that works.
        logic.app->frontAfterRequests = 0;
    }
};

TEST_F (Ladder, DeniedAutomationGivesThreeRequestsTheRaiseAndTheFailure)
{
    desktop.automationCodes["com.apple.logic10"] = -1743;
    auto activated = Logic::activate (ctx, driven());
    ASSERT_FALSE (activated.ok());
    EXPECT_EQ (activated.error().step, "activate");
    EXPECT_EQ (activated.error().message, "could not bring Logic Pro to the front; Finder keeps focus");
    EXPECT_EQ (logic.app->activationRequests, 4); // three, then the one after the raise
    EXPECT_EQ (logic.app->activationOptions, (std::vector<unsigned> { 1, 1, 1, 1 }));
    // The second write belongs to the steps after the script, since the run that ends at the
    // script makes only one.
    EXPECT_EQ (logic.frontmostWrites, 2);
    // A denied permission skips the script altogether, so nothing is launched.
    EXPECT_TRUE (desktop.launches.empty());
    // 0.25 s three times and 0.6 s, each ending a poll step, plus run-loop turns.
    EXPECT_GE (elapsed(), 0.75 + 0.6);
    EXPECT_LE (elapsed(), 0.75 + 0.6 + 0.4);
}

TEST_F (Ladder, AllowedAutomationRunsTheScriptWhichMayBringTheDawForward)
{
    desktop.automationCodes["com.apple.logic10"] = 0;
    desktop.launchedRunsFor = 5.0; // outlives its 1.5 s
    // The DAW comes forward one second after the launch, within the script's 1.5 s, while the
    // script itself would go on for 5 s. This shows that a script cut off at its cap still counts
    // when the DAW is in front.
    desktop.onLaunch = [&] (const fake::Launch&) { desktop.clock.after (1.0, [&] { desktop.bringToFront (logic.app); }); };
    ASSERT_TRUE (Logic::activate (ctx, driven()).ok());
    ASSERT_EQ (desktop.launches.size(), 1u);
    EXPECT_EQ (desktop.launches[0].path, "/usr/bin/osascript");
    EXPECT_EQ (desktop.launches[0].arguments,
               (std::vector<std::string> { "-e", "tell application id \"com.apple.logic10\" to activate" }));
    EXPECT_EQ (std::string ("tell application id \"com.apple.logic10\" to activate").size(), 51u);
    EXPECT_TRUE (desktop.launches[0].terminated);
    // There is no fourth request, because the script's success ends the ladder before the raise.
    EXPECT_EQ (logic.app->activationRequests, 3);
    EXPECT_EQ (logic.frontmostWrites, 1);
}

TEST_F (Ladder, TheSecondRequestThatLandsEndsTheLadder)
{
    logic.app->frontAfterRequests = 2;
    ASSERT_TRUE (Logic::activate (ctx, driven()).ok());
    EXPECT_EQ (logic.app->activationRequests, 2);
    EXPECT_EQ (logic.frontmostWrites, 1);
    // The permission is looked up only when the ladder gets as far as the script, so an early
    // success does not query it.
    EXPECT_TRUE (desktop.automationAsks.empty());

    // Already in front: nothing is asked.
    ASSERT_TRUE (Logic::activate (ctx, driven()).ok());
    EXPECT_EQ (logic.app->activationRequests, 2);
}

TEST_F (Ladder, ABusyMusicianStopsTheLadderBeforeItStarts)
{
    desktop.environment["VESKEQ_IDLE_WAIT"] = "1";
    // A key every 0.1 s leaves no quiet stretch for the driver to start in.
    desktop.musicianInputEvery (event::keyDown, 0.1, start + 10);
    desktop.clock.advance (0.0);
    auto activated = Logic::activate (ctx, driven());
    ASSERT_FALSE (activated.ok());
    EXPECT_EQ (activated.error().step, "user-busy");
    // Not a single request was made, so focus was not taken from the musician while playing.
    EXPECT_EQ (logic.app->activationRequests, 0);
}

TEST_F (LogicApp, TheProjectWindowIsAStandardWindowOfALogicxProject)
{
    // The title names a project, but the AXDialog subrole rules the window out.
    auto dialog = logic.addWindow ("Song.logicx - Bounce", "AXDialog");
    EXPECT_FALSE (Logic::projectWindow (driven()));

    auto first = logic.addWindow ("Other.logicx - Mixer");
    // This title has no .logicx in it; the window qualifies through its document URL.
    auto untitled = logic.addWindow ("Untitled - Tracks", "AXStandardWindow", std::string ("file:///Users/me/Music/My%20Song.logicx/"));
    EXPECT_TRUE (Logic::projectWindow (driven())->sameElement (AX (first))) << "no main window: the first that qualifies";
    logic.mainWindow = dialog;
    EXPECT_TRUE (Logic::projectWindow (driven())->sameElement (AX (first))) << "a main window that does not qualify";
    logic.mainWindow = untitled;
    EXPECT_TRUE (Logic::projectWindow (driven())->sameElement (AX (untitled))) << "a qualifying main window wins";
    // Escapes such as %20 are decoded and the trailing slash of the project bundle is removed.
    EXPECT_EQ (Logic::projectPath (AX (untitled)), std::string ("/Users/me/Music/My Song.logicx"));

    // An empty subrole does not pass for a standard window, so even as main window this one loses
    // to the first that qualifies.
    auto noSubrole = logic.addWindow ("A.logicx", "");
    logic.mainWindow = noSubrole;
    EXPECT_TRUE (Logic::projectWindow (driven())->sameElement (AX (first)));

    struct PathRow
    {
        std::optional<std::string> document;
        std::optional<std::string> path;
    };
    // Only file URLs are taken apart. A localhost host is dropped and %2F becomes a real slash, so
    // A%2FB turns into A/B; a plain path or a URL of another scheme is returned unchanged.
    const PathRow paths[] = {
        { std::nullopt, std::nullopt },
        { "file:///Users/me/Song.logicx", "/Users/me/Song.logicx" },
        { "file://localhost/Users/me/A%2FB.logicx/", "/Users/me/A/B.logicx" },
        { "/Users/me/Plain.logicx", "/Users/me/Plain.logicx" },
        { "https://example.invalid/x", "https://example.invalid/x" },
    };
    for (const auto& row : paths)
    {
        auto window = fake::FakeNode::make ("AXWindow");
        if (row.document)
            window->set ("AXDocument", *row.document);
        EXPECT_EQ (Logic::projectPath (AX (window)), row.path) << row.document.value_or ("(none)");
    }

    // The name is what stands before the first " - ", spaces included. So "A - B - C" gives "A",
    // "A-B" stays whole, and a title starting with the separator gives an empty name.
    const std::pair<const char*, const char*> names[] = {
        { "Song - Tracks", "Song" }, { "A - B - C", "A" }, { "Song", "Song" }, { " - Tracks", "" }, { "A-B", "A-B" },
    };
    for (const auto& [title, name] : names)
        EXPECT_EQ (Logic::projectName (title), name) << title;

    // The AXDialog window added at the top is still open, so a dialog subrole alone does not make
    // an alert.
    EXPECT_TRUE (Logic::alerts (driven()).empty());
    auto alert = logic.addAlert ({ "Hello" }, { "OK" });
    ASSERT_EQ (Logic::alerts (driven()).size(), 1u);
    EXPECT_TRUE (Logic::alerts (driven())[0].sameElement (AX (alert)));
}

TEST_F (LogicApp, FillScreenEnlargesAWindowThatLeavesMoreThanFortyPointsAndRestoresIt)
{
    // A 1440 x 900 screen with a 25 pt menu bar and a 70 pt Dock, in bottom-left coordinates.
    desktop.screen = Screen { { { 0, 0 }, { 1440, 900 } }, { { 0, 70 }, { 1440, 805 } } };
    // The visible area converted to top-left coordinates: its upper edge is at 70 + 805 = 875 from
    // the bottom, and 900 - 875 = 25 from the top.
    const Rect target { { 0, 25 }, { 1440, 805 } };

    auto within = logic.addWindow ("Song.logicx - Tracks", "AXStandardWindow", std::nullopt, { { 20, 25 }, { 1400, 805 } });
    EXPECT_FALSE (Logic::fillScreen (ctx, AX (within))) << "40 pt narrower: left alone";
    EXPECT_EQ (AX (within).frame(), (Rect { { 20, 25 }, { 1400, 805 } }));

    // 1440 - 1399 = 41, one point over the limit the window above just meets.
    const Rect old { { 20, 100 }, { 1399, 700 } };
    auto narrow = logic.addWindow ("Song.logicx - Tracks", "AXStandardWindow", std::nullopt, old);
    auto restore = Logic::fillScreen (ctx, AX (narrow));
    ASSERT_TRUE (restore);
    EXPECT_EQ (AX (narrow).frame(), target);
    EXPECT_LT (elapsed(), 0.01) << "the window followed at once";
    (*restore)();
    EXPECT_EQ (AX (narrow).frame(), old);

    // A window that refuses to grow is waited for 2 s, then left as it is.
    auto stubborn = logic.addWindow ("X.logicx", "AXStandardWindow", std::nullopt, old);
    stubborn->readOnly = { "AXSize" };
    const double before = desktop.clock.now();
    // The restore is handed back even though the window did not grow, so a caller still has
    // something to undo the attempt with.
    EXPECT_TRUE (Logic::fillScreen (ctx, AX (stubborn)));
    EXPECT_NEAR (desktop.clock.now() - before, 2.0, 0.11);

    // Without a screen there is no target. The narrow window is back at its old size and would
    // otherwise be enlarged again.
    desktop.screen.reset();
    EXPECT_FALSE (Logic::fillScreen (ctx, AX (narrow)));
}

TEST (DriverLauncher, AChildThatOutlivesItsCapIsTerminatedAndReaped)
{
    LinuxDesktop desktop ("veskeq-logic");
    auto platform = desktop.platform();
    Context ctx (platform, "status");
    EXPECT_FALSE (launchBriefly (ctx, "/nonexistent/osascript", {}, 1.5));
    // A program ended at its cap still counts as launched; only one that cannot be started, as
    // above, gives false.
    ASSERT_TRUE (launchBriefly (ctx, "/bin/sleep", { "30" }, 1.5));
    // Cleared first so that ECHILD below can only come from waitpid. That call would return 0 for
    // a child still running and its id for a zombie; -1 with ECHILD means there is none.
    errno = 0;
    EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1) << "no child is left, not even a zombie";
    EXPECT_EQ (errno, ECHILD);
}
// Started as the brain starts its outside programs: in a process group of its
// own, holding none of the driver's descriptors but the standard three.
TEST (DriverLauncher, AChildStartsInAGroupOfItsOwnWithOnlyTheStandardDescriptors)
{
    const auto report = std::string (std::getenv ("HOME")) + "/child-report.txt";
    const int inherited = ::open ("/dev/null", O_RDONLY); // not close-on-exec, as a careless library leaves one
    // Descriptors 0 to 2 are expected in the child anyway, so a lower number here would prove
    // nothing.
    ASSERT_GE (inherited, 3);
    LinuxDesktop desktop ("veskeq-logic");
    // The shell reports on itself: its id, its process group, its descriptors.
    auto child = desktop.launch ("/bin/sh", { "-c", "exec >\"$0\"; echo $$; cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd", report });
    ::close (inherited);
    ASSERT_NE (child, nullptr);
    // Waits up to 3000 x 10 ms, about 30 s, for the shell to end. The report is read only after
    // that, since it could be incomplete before.
    for (int i = 0; i < 3000 && child->running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_FALSE (child->running());

    // The report path is the first argument after the script, which the shell sees as $0. Its
    // first line is the shell's id, the second is field 5 of its stat entry, the process group,
    // and the rest are its open descriptors, one per line.
    std::ifstream in (report);
    std::string pid, group, descriptors, d;
    std::getline (in, pid);
    std::getline (in, group);
    while (std::getline (in, d))
        descriptors += (descriptors.empty() ? "" : " ") + d;
    EXPECT_FALSE (pid.empty());
    EXPECT_EQ (group, pid) << "the child leads a group of its own";
    EXPECT_NE (group, std::to_string (::getpgrp()));
    // The descriptor opened before the launch would appear here as a further number if the child
    // had inherited it.
    EXPECT_EQ (descriptors, "0 1 2");
}
} // namespace
} // namespace vesk::logic
