// quit and the scratch folders, with real folders and links under a
// temporary home and temporary folder.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeLogic.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

namespace vesk::logic
{
namespace
{
namespace fs = std::filesystem;

// A box four levels deep holding home/Music, home/Projects and tmp.
struct Folders
{
    Folders()
    {
        fs::create_directories (home / "Music");
        fs::create_directories (home / "Projects");
        fs::create_directories (tmp);
    }
    // Removes the numbered folder above box, so nothing of this instance stays in the temporary
    // folder, including links that tests put inside box.
    ~Folders() { fs::remove_all (box.parent_path()); }

    // Together with the process id this gives each instance its own folder, vesk-quit-812-1 and
    // then vesk-quit-812-2 in a process numbered 812.
    static inline int count = 0;
    // Must stay declared ahead of home and tmp, whose initialisers are built from it in
    // declaration order.
    fs::path box = fs::temp_directory_path() / ("vesk-quit-" + std::to_string (::getpid()) + "-" + std::to_string (++count)) / "box";
    fs::path home = box / "home";
    fs::path tmp = box / "tmp";
};

TEST (DriverScratch, TheExtraRootIsKeptOnlyWhenItIsSafe)
{
    // The values are functions because the paths they return exist only once the row's own Folders
    // has been built.
    struct Row
    {
        const char* what;
        std::function<std::string (Folders&)> value; // empty text: unset
        std::function<std::string (Folders&)> extra; // empty text: dropped
    };
    const auto none = [] (Folders&) { return std::string(); };
    const Row rows[] = {
        { "unset", none, none },
        { "relative", [] (Folders&) { return std::string ("scratch/logic"); }, none },
        { "a tilde", [] (Folders&) { return std::string ("~/scratch"); }, none },
        { "the Music folder", [] (Folders& f) { return (f.home / "Music").string(); }, none },
        { "two levels below the root", [] (Folders&) { return std::string ("/srv/scratch"); }, none },
        { "inside the Music folder", [] (Folders& f) { return (f.home / "Music" / "Takes").string(); }, none },
        { "the home folder", [] (Folders& f) { return f.home.string() + "/"; }, none },
        { "the folder holding home", [] (Folders& f) { return f.box.string(); }, none },
        { "a link to home", [] (Folders& f) {
              // The link lies outside home by its spelling, and only resolving it shows that it is
              // home itself.
              fs::create_directory_symlink (f.home, f.box / "me");
              return (f.box / "me").string();
          },
          none },
        { "a folder inside home", [] (Folders& f) { return (f.home / "Projects").string() + "/"; },
          [] (Folders& f) { return (f.home / "Projects").string(); } },
        { "three levels below the root", [] (Folders&) { return std::string ("/srv/vesk/scratch"); },
          [] (Folders&) { return std::string ("/srv/vesk/scratch"); } },
        { "a link to a folder inside home, resolved", [] (Folders& f) {
              // The last part, new, does not exist. The link before it must still be resolved, so
              // box/projects/new is expected as home/Projects/new.
              fs::create_directory_symlink (f.home / "Projects", f.box / "projects");
              return (f.box / "projects" / "new").string();
          },
          [] (Folders& f) { return (f.home / "Projects" / "new").string(); } },
    };
    for (const auto& row : rows)
    {
        Folders folders;
        fake::FakeRun run ("quit");
        run.desktop.environment["HOME"] = folders.home.string();
        run.desktop.environment["TMPDIR"] = folders.tmp.string() + "/";
        // An empty value leaves the variable out of the environment altogether, which is what the
        // "unset" row is about.
        if (const auto value = row.value (folders); ! value.empty())
            run.desktop.environment["VESKEQ_SCRATCH_ROOT"] = value;
        // The root under TMPDIR comes first and ends in a slash, with no doubled slash although
        // TMPDIR has one at its end. The extra root follows without one: "Projects/" is expected
        // back as "Projects".
        std::vector<std::string> expected { folders.tmp.string() + "/veskeq-scratch/logic/" };
        if (const auto extra = row.extra (folders); ! extra.empty())
            expected.push_back (extra);
        EXPECT_EQ (commands::scratchRoots (run.ctx), expected) << row.what;
    }
    fake::FakeRun bare ("quit");
    EXPECT_EQ (commands::scratchRoot (bare.ctx), "/tmp/veskeq-scratch/logic/") << "no TMPDIR";
}

// A desk with one project, "Song", in the scratch folder and a quit command in the menu. Tests
// change single details of it before calling run.
struct QuitDesk
{
    QuitDesk()
    {
        desktop.environment["HOME"] = folders.home.string();
        // No slash at the end here, unlike the scratch root test, so both spellings of TMPDIR are
        // exercised.
        desktop.environment["TMPDIR"] = folders.tmp.string();
        window = logic.addProject ("Song", scratch());
        logic.addQuitCommand();
        desktop.bringToFront (logic.app);
    }

    // Each call takes a fresh platform from the same desktop, so whatever the test arranged, and
    // whatever the command did, stays visible in desktop and logic afterwards.
    std::string run (std::vector<std::string> arguments = { "quit", "--dont-save" })
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform).resultLine;
    }

    // Covers slashes and quotes, the two characters in these messages that JSON output escapes. A
    // backslash in the text would pass through unchanged.
    static std::string escaped (const std::string& text)
    {
        std::string out;
        for (const char c : text)
            out += c == '/' ? std::string ("\\/") : c == '"' ? std::string ("\\\"") : std::string (1, c);
        return out;
    }

    // Has no closing slash so that callers can append either "/" or a look-alike ending such as
    // "-old".
    std::string scratch() const { return folders.tmp.string() + "/veskeq-scratch/logic"; }

    // Declaration order matters: the constructor body reads folders, and logic is built on
    // desktop, which must come first and outlive it.
    Folders folders;
    fake::FakeDesktop desktop;
    fake::FakeLogic logic { desktop };
    fake::NodeRef window;
};

TEST (DriverQuit, OnlyProjectsInTheScratchFoldersQuitAndOnlyTheirQuestionIsAnswered)
{
    struct Row
    {
        const char* what;
        std::function<fs::path (const Folders&)> folder;
        std::function<void (QuitDesk&)> setUp;
        // True expects the success line and a terminated application, false the time-out line and
        // an application still running.
        bool quits;
        bool discarded;
        // Counts presses of the button that discards changes. It tells a question left alone (0)
        // from one answered without success (4).
        int dontSaves;
    };
    const auto inScratch = [] (const Folders& f) { return f.tmp / "veskeq-scratch" / "logic"; };
    const auto nothing = [] (QuitDesk&) {};
    const Row rows[] = {
        { "no unsaved changes", inScratch, nothing, true, false, 0 },
        { "Don\u2019t Save", inScratch, [] (QuitDesk& d) { d.logic.quitting.unsaved = { "Song" }; }, true, true, 1 },
        { "Don't Save", inScratch, [] (QuitDesk& d) {
              d.logic.quitting.unsaved = { "Song" };
              // The row before keeps the fake's own button title. This one uses the straight
              // apostrophe, and both spellings must be pressed.
              d.logic.quitting.dontSave = "Don't Save";
          },
          true, true, 1 },
        { "a temporary folder reached through a link", inScratch, [] (QuitDesk& d) {
              // TMPDIR names the link while the document's path names the real folder, so they
              // agree only if the root is resolved before the comparison.
              fs::create_directory_symlink (d.folders.tmp, d.folders.box / "tmplink");
              d.desktop.environment["TMPDIR"] = (d.folders.box / "tmplink").string();
              d.logic.quitting.unsaved = { "Song" };
          },
          true, true, 1 },
        { "the extra root", [] (const Folders& f) { return f.home / "Projects"; },
          [] (QuitDesk& d) { d.desktop.environment["VESKEQ_SCRATCH_ROOT"] = (d.folders.home / "Projects").string(); }, true, false, 0 },
        { "another project's question is left alone", inScratch, [] (QuitDesk& d) { d.logic.quitting.unsaved = { "Other" }; },
          false, false, 0 },
        { "\"Song\" never answers for \"My Song 2\"", inScratch, [] (QuitDesk& d) { d.logic.quitting.unsaved = { "My Song 2" }; },
          false, false, 0 },
        { "a question that keeps coming back: four presses", inScratch, [] (QuitDesk& d) {
              // Each press brings the question back. The command must give up after four and
              // report the time-out.
              d.logic.quitting.unsaved = { "Song" };
              d.logic.quitting.questionReturns = true;
          },
          false, false, 4 },
    };
    for (const auto& row : rows)
    {
        QuitDesk desk;
        // The document is a file URL with a slash at its end, and the expected answer carries the
        // plain path without either. setUp comes afterwards, so a row may still change the
        // environment or the unsaved list.
        desk.window->set ("AXDocument", std::string ("file://") + row.folder (desk.folders).string() + "/Song.logicx/");
        row.setUp (desk);
        const auto line = desk.run();
        if (row.quits)
            EXPECT_EQ (line, R"({"discardedChanges":)" + std::string (row.discarded ? "true" : "false") + R"(,"ok":true,"project":")"
                                 + QuitDesk::escaped (row.folder (desk.folders).string() + "/Song.logicx") + R"(","quit":true})")
                << row.what;
        else
            EXPECT_EQ (line, R"({"error":"Logic did not quit within 40 s","ok":false,"step":"quit"})") << row.what;
        EXPECT_EQ (desk.logic.app->terminated, row.quits) << row.what;
        EXPECT_EQ (desk.logic.quitting.dontSaves, row.dontSaves) << row.what;
    }
}

TEST (DriverQuit, RefusalsComeBeforeTheDawIsTouched)
{
    {
        // With no DAW on this desktop, a missing flag must still be reported as an args error,
        // which proves it is checked before the launch step.
        fake::FakeDesktop empty;
        auto platform = empty.platform();
        EXPECT_EQ (logic::run ({ "quit" }, platform).resultLine, R"({"error":"quit requires --dont-save","ok":false,"step":"args"})");
        EXPECT_EQ (logic::run ({ "quit", "--dont-save", "yes" }, platform).resultLine,
                   R"({"error":"Logic Pro is not running","ok":false,"step":"launch"})")
            << "a value counts as present";
    }
    struct Row
    {
        const char* what;
        std::function<void (QuitDesk&)> setUp;
        // A template: <path> and <root> are filled in below, since the folders differ for each
        // desk.
        std::string line;
    };
    const Row rows[] = {
        { "a look-alike of the root", [] (QuitDesk& d) {
              // The path becomes .../logic-old/Song.logicx. A prefix comparison without the slash
              // after "logic" would wrongly take it for scratch.
              d.window->set ("AXDocument", "file://" + d.scratch() + "-old/Song.logicx/");
          },
          "<path> is outside the scratch folders [\"<root>\"]; refusing to quit without saving" },
        { "the Music folder", [] (QuitDesk& d) { d.window->set ("AXDocument", "file://" + (d.folders.home / "Music").string() + "/Song.logicx/"); },
          "<path> is outside the scratch folders [\"<root>\"]; refusing to quit without saving" },
        { "no path", [] (QuitDesk& d) { d.window->attributes.erase ("AXDocument"); },
          "cannot determine the frontmost project's path; refusing to discard changes" },
    };
    for (const auto& row : rows)
    {
        QuitDesk desk;
        row.setUp (desk);
        auto message = row.line;
        const auto document = desk.window->attributes["AXDocument"];
        if (const auto* text = std::get_if<std::string> (&document))
            message.replace (message.find ("<path>"), 6, text->substr (7, text->size() - 8));
        if (const auto root = message.find ("<root>"); root != std::string::npos)
            message.replace (root, 6, desk.scratch() + "/");
        EXPECT_EQ (desk.run(), R"({"error":")" + QuitDesk::escaped (message) + R"(","ok":false,"step":"quit"})") << row.what;
        // A running application alone would not prove the refusal came first, so the menu item
        // must also be unpressed.
        EXPECT_EQ (desk.logic.menuItems.front()->presses, 0) << row.what;
        EXPECT_FALSE (desk.logic.app->terminated) << row.what;
    }
    QuitDesk noWindow;
    noWindow.logic.close (noWindow.window);
    // The DAW runs but has no project window, so the answer comes from the project step. The raw
    // string needs its own delimiter because the message contains a parenthesis followed by a
    // quote.
    EXPECT_EQ (noWindow.run(),
               R"x({"error":"no Logic project window is open (an alert or the start dialog may be blocking)","ok":false,"step":"project"})x");
}
} // namespace
} // namespace vesk::logic
