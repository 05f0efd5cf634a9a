// status, permissions, dump-ax and tempo, run whole over the fake desktop.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/src/Tempo.h"
#include "tools/logic_driver/testing/FakeLogic.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// A desktop on which the DAW is not running until withLogic is called. Tests arrange it, run one
// command line and compare the outcome.
struct Desk
{
    fake::FakeDesktop desktop;
    std::optional<fake::FakeLogic> logic;

    Desk()
    {
        desktop.processNames[4242] = "veskeq-logic";
        desktop.environment["HOME"] = "/Users/me";
    }
    // Creates the DAW on the first call and returns the same one later, so a row's arrange and the
    // test body can both add to it.
    fake::FakeLogic& withLogic()
    {
        if (! logic)
            logic.emplace (desktop);
        return *logic;
    }
    // Returns the exit status along with the result line, since some rows check only one of them
    // closely.
    RunOutcome run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform);
    }
};

// The name and pid are the entry the Desk constructor puts in the process table. This fragment and
// the next are spliced into expected lines at the place their key has in alphabetical order.
const std::string responsible = R"("responsibleProcess":{"name":"veskeq-logic","pid":4242})";
const std::string driver = R"("driver":"\/opt\/vesk\/veskeq-logic")";

TEST (DriverStatus, AnswersWhatItCanSeeWithoutWaiting)
{
    struct Row
    {
        const char* what;
        std::function<void (Desk&)> arrange;
        int exitStatus;
        // Empty means that only the exit status, the clock and the events are checked for this
        // row.
        std::string line;
    };
    // Written as it appears inside the JSON line: the backslashes before quotes and slashes are
    // part of the expected text.
    const std::string accessibilityMessage =
        R"(Accessibility permission is not granted to \"veskeq-logic\", the process macOS holds responsible for \/opt\/vesk\/veskeq-logic. Add it in System Settings > Privacy & Security > Accessibility and switch it on. Under the VeskBrain LaunchAgent this is VeskBrain; from a shell it is the terminal app.)";
    // Keys are expected in alphabetical order, so a new key moves into the middle of these lines
    // and not to their end. A failure keeps the keys gathered so far and adds error and step among
    // them.
    const Row rows[] = {
        { "untrusted, no DAW: the keys so far travel with the failure", [] (Desk& d) { d.desktop.trusted = false; }, 1,
          R"({"accessibilityTrusted":false,)" + driver + R"(,"error":")" + accessibilityMessage + R"(","logicRunning":false,"ok":false,)"
              + responsible + R"(,"step":"accessibility"})" },
        { "untrusted with a German DAW",
          [] (Desk& d) {
              // Only the exit status is compared here. The keys of this case are looked for one by
              // one after the loop.
              d.desktop.trusted = false;
              d.withLogic();
              d.desktop.appLanguages["com.apple.logic10"] = { "de" };
          },
          1, "" },
        { "trusted, no DAW: four keys", [] (Desk&) {}, 0,
          R"({"accessibilityTrusted":true,)" + driver + R"(,"logicRunning":false,"ok":true,)" + responsible + "}" },
        { "the start dialog only: no project keys, alerts present",
          [] (Desk& d) { d.withLogic().addWindow ("Choose a Project", "AXDialog"); }, 0,
          R"({"accessibilityTrusted":true,"alerts":[],"automation":"notAsked",)" + driver
              + R"(,"logicPid":777,"logicRunning":true,"ok":true,)" + responsible + R"(,"uiLanguage":"en"})" },
        { "a saved project with its control bar and an alert",
          [] (Desk& d) {
              // The alert's two texts are joined by a space and its button is left out. Code 0
              // reads as "allowed", whereas rows that set no code expect "notAsked".
              auto& logic = d.withLogic();
              logic.addControlBar (logic.addProject ("Song"));
              logic.addAlert ({ "No input source selected.", "Check" }, { "OK" });
              d.desktop.automationCodes["com.apple.logic10"] = 0;
          },
          0,
          R"({"accessibilityTrusted":true,"alerts":["No input source selected. Check"],"automation":"allowed",)" + driver
              + R"(,"logicPid":777,"logicRunning":true,"ok":true,"project":"Song.logicx","projectPath":"\/Users\/me\/Music\/Song.logicx",)"
              + responsible + R"(,"signatureText":"4\/4","tempoText":"120.0000","uiLanguage":"en","windowTitle":"Song.logicx - Tracks"})" },
        { "an untitled project without a tempo display: null, not absent",
          [] (Desk& d) {
              // The window is made by hand and not with addProject, and the expected line has a
              // project name but no projectPath. The name is the part of the title before " -
              // Tracks".
              auto& logic = d.withLogic();
              logic.mainWindow = logic.addWindow ("Untitled.logicx - Tracks");
              logic.addControlBar (logic.mainWindow, std::nullopt, std::nullopt);
          },
          0,
          R"({"accessibilityTrusted":true,"alerts":[],"automation":"notAsked",)" + driver
              + R"(,"logicPid":777,"logicRunning":true,"ok":true,"project":"Untitled.logicx",)" + responsible
              + R"(,"signatureText":null,"tempoText":null,"uiLanguage":"en","windowTitle":"Untitled.logicx - Tracks"})" },
    };
    for (const auto& row : rows)
    {
        Desk desk;
        row.arrange (desk);
        // Taken after arrange, so that only time spent by the command itself can make a
        // difference.
        const double before = desk.desktop.clock.now();
        const auto outcome = desk.run ({ "status" });
        EXPECT_EQ (outcome.exitStatus, row.exitStatus) << row.what;
        if (! row.line.empty())
        {
            EXPECT_EQ (outcome.resultLine, row.line) << row.what;
        }
        EXPECT_EQ (desk.desktop.clock.now(), before) << row.what << ": status never waits";
        // The command may only look: nothing must be recorded among the desktop's events.
        EXPECT_TRUE (desk.desktop.events.empty()) << row.what;
    }

    // Without the accessibility permission the pid, the automation state and the language are
    // still reported, along with the language problem. The step stays accessibility and no project
    // key appears.
    Desk german;
    german.desktop.trusted = false;
    german.withLogic();
    german.desktop.appLanguages["com.apple.logic10"] = { "de" };
    const auto outcome = german.run ({ "status" });
    for (const char* key : { R"("logicPid":777)", R"("automation":"notAsked")", R"("uiLanguage":"de")", R"("languageProblem":"VeskEQ can drive)",
                             R"("step":"accessibility")" })
        EXPECT_NE (outcome.resultLine.find (key), std::string::npos) << key;
    EXPECT_EQ (outcome.resultLine.find ("\"project\""), std::string::npos);
}

TEST (DriverPermissions, AsksOnlyWithAskAndNeverFails)
{
    // No DAW and no trust, yet the answer is still ok.
    Desk closed;
    closed.desktop.trusted = false;
    EXPECT_EQ (closed.run ({ "permissions", "--ask" }).resultLine,
               R"({"accessibilityTrusted":false,"automation":"logicNotRunning","ok":true,)" + responsible + "}");
    // One entry stands for one trust check, and its value says whether the check may prompt. Here
    // there is exactly one, with prompting.
    EXPECT_EQ (closed.desktop.trustPrompts, std::vector<bool> { true });
    // There is no running DAW to ask about, so --ask must not lead to an automation request.
    EXPECT_TRUE (closed.desktop.automationAsks.empty());

    Desk open;
    open.withLogic();
    // This code is reported as "denied", and a denial is still an answer: the exit status stays 0.
    open.desktop.automationCodes["com.apple.logic10"] = -1743;
    const auto outcome = open.run ({ "permissions" });
    EXPECT_EQ (outcome.exitStatus, 0);
    EXPECT_EQ (outcome.resultLine, R"({"accessibilityTrusted":true,"automation":"denied","ok":true,)" + responsible + "}");
    // Without --ask both permissions are still looked up, once each, but with prompting turned
    // off.
    EXPECT_EQ (open.desktop.trustPrompts, std::vector<bool> { false });
    EXPECT_EQ (open.desktop.automationAsks, std::vector<bool> { false });
}

TEST (DriverDumpAx, DumpsTheAskedWindowOrMenu)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> arguments;
        int exitStatus;
        // Only a part of the line is compared, because dumps grow with the fake's window contents.
        std::string contains;
    };
    // Window 7 is past the two that exist, so the project window is dumped and the titles are
    // listed. A --menu followed directly by another option has no value and gives an ordinary
    // window dump. With a bad depth the File menu must not be dumped, although it exists.
    const Row rows[] = {
        { "window index beyond the list: the project window", { "dump-ax", "--window", "7" }, 0,
          R"("windows":["Song.logicx - Tracks|AXStandardWindow","Mix|AXStandardWindow"])" },
        { "window 1", { "dump-ax", "--window", "1", "--depth", "0" }, 0, R"({"ok":true,"tree":"AXWindow\/AXStandardWindow title=\"Mix\" @0,25 1200x800\n")" },
        { "a menu by its exact title", { "dump-ax", "--menu", "File", "--depth", "1" }, 0,
          R"("tree":"AXMenuBarItem title=\"File\"\n  AXMenu\n")" },
        { "menu titles are case-sensitive", { "dump-ax", "--menu", "file" }, 1, R"("error":"no menu named file")" },
        { "a bare --menu is no menu request", { "dump-ax", "--menu", "--depth", "0" }, 0, R"("windows":[)" },
        { "the depth is read before anything is dumped", { "dump-ax", "--depth", "x", "--menu", "File" }, 1,
          R"({"error":"--depth must be an integer","ok":false,"step":"args"})" },
    };
    for (const auto& row : rows)
    {
        Desk desk;
        auto& logic = desk.withLogic();
        logic.addProject();
        // Added after the project, which makes it window 1 in the rows above.
        logic.addWindow ("Mix");
        logic.setMenuBar ({ "Logic Pro", "File", "Edit" });
        const auto outcome = desk.run (row.arguments);
        EXPECT_EQ (outcome.exitStatus, row.exitStatus) << row.what;
        EXPECT_NE (outcome.resultLine.find (row.contains), std::string::npos) << row.what << ": " << outcome.resultLine;
    }

    // An index outside the list falls back to the project window, and here there is none, so the
    // command fails and names the windows it saw.
    Desk noProject;
    noProject.withLogic().addWindow ("Choose a Project", "AXDialog");
    // The quotes in the title are escaped twice, once in the printed list and once as JSON, which
    // gives three backslashes. The empty second argument leaves nothing after the bar.
    noProject.logic->addWindow ("Say \"hi\"", "");
    EXPECT_EQ (noProject.run ({ "dump-ax", "--window", "-1" }).resultLine,
               R"({"error":"no such window; windows: [\"Choose a Project|AXDialog\", \"Say \\\"hi\\\"|\"]","ok":false,"step":"dump-ax"})");
    // No window exists here either, so the answer also shows that the number is parsed before a
    // window is looked for.
    Desk bad;
    bad.withLogic();
    EXPECT_EQ (bad.run ({ "dump-ax", "--window", "two" }).resultLine,
               R"({"error":"--window must be an integer","ok":false,"step":"args"})");
    Desk none;
    EXPECT_NE (none.run ({ "dump-ax" }).resultLine.find (R"("step":"launch")"), std::string::npos);
}

TEST (DriverTempo, ReadsTheControlBarTexts)
{
    using fake::FakeNode;
    struct Row
    {
        const char* what;
        std::function<void (const fake::NodeRef&)> arrange;
        // No value means that no such element was found, which is different from an empty text.
        std::optional<std::string> tempo;
        std::optional<std::string> signature;
    };
    auto text = [] (const fake::NodeRef& parent, FakeNode::Attributes attributes) { parent->add ("AXStaticText", std::move (attributes)); };
    const Row rows[] = {
        { "own value and signature children",
          [&] (const fake::NodeRef& w) {
              // The tempo element is known by its help text and the signature group by its
              // description. The group has no value of its own, so its children 4 and 4 are joined
              // by a slash to "4/4".
              text (w, { { "AXHelp", std::string ("Tempo") }, { "AXValue", std::string ("120.0000") } });
              auto sig = w->add ("AXGroup", { { "AXDescription", std::string ("Time Signature") } });
              text (sig, { { "AXValue", std::string ("4") } });
              text (sig, { { "AXValue", std::string ("4") } });
          },
          "120.0000", "4/4" },
        { "blank own value: children joined by a space",
          [&] (const fake::NodeRef& w) {
              // Here the identifier gives the element away. Its own value is only spaces, so the
              // children are used: 92, a blank that is skipped, and 5000 give "92 5000".
              auto t = w->add ("AXGroup", { { "AXIdentifier", std::string ("tempoDisplay") }, { "AXValue", std::string ("  ") } });
              text (t, { { "AXValue", std::string ("92") } });
              text (t, { { "AXValue", std::string (" ") } });
              text (t, { { "AXValue", std::string ("5000") } });
          },
          "92 5000", std::nullopt },
        { "an element naming both counts for the signature only",
          [&] (const fake::NodeRef& w) {
              // This element names both, and tempo must pass over it to reach the next one. There
              // the capital letters still match, and "\t90 " is trimmed to "90".
              text (w, { { "AXDescription", std::string ("Tempo and Signature") }, { "AXValue", std::string ("6/8") } });
              text (w, { { "AXTitle", std::string ("TEMPO") }, { "AXValue", std::string ("\t90 ") } });
          },
          "90", "6/8" },
        { "no signature element: a value shaped like one, kept untrimmed",
          [&] (const fake::NodeRef& w) {
              // This text begins like a signature but is passed over because more words follow.
              // The next one is taken with its leading space intact.
              text (w, { { "AXValue", std::string ("12/8 and more") } });
              text (w, { { "AXValue", std::string (" 7/8") } });
          },
          std::nullopt, " 7/8" },
    };
    for (const auto& row : rows)
    {
        auto window = FakeNode::make ("AXWindow");
        row.arrange (window);
        // Reads from a bare window node, so no desktop, permission or project is involved in these
        // rows.
        const auto reading = tempo::read (AX (window));
        EXPECT_EQ (reading.tempoText, row.tempo) << row.what;
        EXPECT_EQ (reading.signatureText, row.signature) << row.what;
    }
    // One or two digits, a slash with optional spaces around it and another digit are accepted,
    // even with a letter after them. Three digits or none before the slash are not.
    EXPECT_TRUE (tempo::looksLikeSignature ("4/4"));
    EXPECT_TRUE (tempo::looksLikeSignature ("12 / 8x"));
    EXPECT_FALSE (tempo::looksLikeSignature ("123/4"));
    EXPECT_FALSE (tempo::looksLikeSignature ("/4"));
}

TEST (DriverTempo, TheCommandAddsTheControlBarDumpWhenATextIsMissing)
{
    // Both texts are found, so the line has no dump key.
    Desk found;
    auto& logic = found.withLogic();
    logic.addControlBar (logic.addProject());
    EXPECT_EQ (found.run ({ "tempo" }).resultLine, R"({"ok":true,"signatureText":"4\/4","tempoChanges":null,"tempoText":"120.0000"})");
    EXPECT_EQ (logic.app->unhideRequests, 0) << "tempo does not unhide the DAW";

    // The control bar is there but shows neither text. The dump starts at the control bar group,
    // not at the window, and the missing texts are null.
    Desk missing;
    auto& other = missing.withLogic();
    other.addControlBar (other.addProject(), std::nullopt, std::nullopt);
    const auto outcome = missing.run ({ "tempo" });
    EXPECT_EQ (outcome.resultLine,
               R"({"dump":"AXGroup desc=\"Control Bar\"\n  AXGroup desc=\"LCD\"\n    AXGroup\n      AXStaticText desc=\"Playhead Position\" value=\"1 1 1 1\"\n","ok":true,"signatureText":null,"tempoChanges":null,"tempoText":null})");

    // Without a playhead display the window itself is dumped, three levels deep.
    Desk bare;
    // add returns the new node, so this nests three groups with a text on the fourth level.
    bare.withLogic().addProject()->add ("AXGroup")->add ("AXGroup")->add ("AXGroup")->add ("AXStaticText");
    // The dump must end right after the third group, which shows that the text below it was cut
    // off by the depth limit.
    EXPECT_NE (bare.run ({ "tempo" }).resultLine.find (R"("dump":"AXWindow\/AXStandardWindow title=\"Song.logicx - Tracks\" @0,25 1200x800\n  AXGroup\n    AXGroup\n      AXGroup\n","ok")"),
               std::string::npos);

    // A start dialog is a window but not a project window, so tempo stops at the project step.
    Desk noWindow;
    noWindow.withLogic().addWindow ("Choose a Project", "AXDialog");
    EXPECT_EQ (noWindow.run ({ "tempo" }).resultLine,
               R"x({"error":"no Logic project window is open (an alert or the start dialog may be blocking)","ok":false,"step":"project"})x");
    // The DAW is not running here either, so the step named shows that the permission is checked
    // before the launch.
    Desk untrusted;
    untrusted.desktop.trusted = false;
    EXPECT_NE (untrusted.run ({ "tempo" }).resultLine.find (R"("step":"accessibility")"), std::string::npos);
}
} // namespace
} // namespace vesk::logic
