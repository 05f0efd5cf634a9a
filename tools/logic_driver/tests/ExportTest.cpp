// export-tracks against the fake DAW's export dialog, writing real files into
// real temporary folders.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeProject.h"
#include "tools/logic_driver/testing/JsonRead.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace vesk::logic
{
namespace
{
namespace fs = std::filesystem;

// Drives the export-tracks command from its argument list to its JSON result line, then checks
// that line, the files on disk, the fake dialog and the posted events against each other. Each
// desk is one fake project with two tracks and its own temporary root, so cases share nothing but
// a counter. A case must change the fake export before it calls exportTo, because the command runs
// to its end inside that call. Most checks are table rows: one set-up, one expected error, one
// look at the desk afterwards.
struct ExportDesk : fake::FakeProject
{
    ExportDesk() : FakeProject (6)
    {
        logic.addExport();
        logic.addTrack ("Lead");
        logic.addTrack ("Bass");
        // The process id keeps test processes running side by side apart, and the counter keeps
        // desks within one process apart, so no run can find another's files.
        root = fs::temp_directory_path() / ("vesk-export-" + std::to_string (::getpid()) + "-" + std::to_string (++count));
        fs::create_directories (root);
        // The output folder is named here but not made, so a successful export proves that the
        // command made it.
        folder = (root / "out").string();
    }
    // Deletes the root with everything below it. A test that writes elsewhere, as the one without
    // a DAW does, has to clean up by itself.
    ~ExportDesk() { fs::remove_all (root); }

    // Keeps the raw line for failure messages and returns it parsed. A line that does not parse
    // becomes a default Json, on which the lookups below find nothing, so the test fails on a
    // comparison and not on a missing value.
    Json run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        line = logic::run (arguments, platform).resultLine;
        return fake::parseJson (line).value_or (Json());
    }
    // Extra arguments go after --dir, so a row can add --timeout or --inspect without repeating
    // the rest.
    Json exportTo (const std::string& dir, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments { "export-tracks", "--dir", dir };
        arguments.insert (arguments.end(), more.begin(), more.end());
        return run (arguments);
    }
    // The fake may still hold a dialog that has been dismissed, so a dialog counts as open when it
    // exists and is not marked gone.
    bool dialogOpen() const { return logic.exporting.dialog && ! logic.exporting.dialog->gone; }
    // Counts key-down events for one key code. A press and its release are two events, so one
    // Escape gives 1 here, not 2.
    int keys (int code) const
    {
        int n = 0;
        for (const auto& e : desktop.events)
            n += e.kind == fake::PostedEvent::Kind::key && e.down && e.code == code ? 1 : 0;
        return n;
    }

    // Shared by all desks in the process and raised before use, so the first desk gets 1.
    static inline int count = 0;
    fs::path root;
    std::string folder;
    // The last raw result, overwritten by each run.
    std::string line;
};

// Looks up a key without failing: a value that is no object, or lacks the key, gives one shared
// default Json. That makes nested calls such as at (at (r, "settings"), "fileType") possible when
// "settings" is absent. A found value is returned by reference into the object, so the object has
// to outlive it.
const Json& at (const Json& object, const std::string& key)
{
    static const Json none;
    const auto* map = object.object();
    if (! map)
        return none;
    const auto found = map->find (key);
    return found == map->end() ? none : found->second;
}

std::string text (const Json& object, const std::string& key) { return at (object, key).string() ? *at (object, key).string() : "<none>"; }

// Keeps the order of the result, so comparing the list also checks the sorting. A result without
// "files" gives an empty list.
std::vector<std::string> fileNames (const Json& result)
{
    std::vector<std::string> names;
    if (const auto* files = at (result, "files").array())
        for (const auto& file : *files)
            names.push_back (text (file, "name"));
    return names;
}

// One export against a desk set up by `setUp`: `error` empty means success;
// every run leaves the dialog closed.
struct ExportRow
{
    const char* what;
    // Called without a test for empty, so each row has to supply one, unlike `check`, which may be
    // left as {}.
    std::function<void (fake::FakeExport&)> setUp;
    std::string error;
    std::function<void (const Json&, ExportDesk&)> check;
};

// Builds a new desk for each row, so one row's altered dialog cannot affect the next. The checks
// are EXPECTs, so a failing row does not stop the later ones.
void runRows (const std::vector<ExportRow>& rows)
{
    for (const auto& row : rows)
    {
        ExportDesk desk;
        row.setUp (desk.logic.exporting);
        const auto result = desk.exportTo (desk.folder);
        if (row.error.empty())
            EXPECT_EQ (at (result, "ok"), Json (true)) << row.what << ": " << desk.line;
        else
        {
            // The whole message is compared, not a part of it, so a change of wording in the
            // driver shows up here.
            EXPECT_EQ (text (result, "error"), row.error) << row.what << ": " << desk.line;
            EXPECT_EQ (text (result, "step"), "export-tracks") << row.what;
        }
        EXPECT_FALSE (desk.dialogOpen()) << row.what << ": every failure cancels the dialog";
        if (row.check)
            row.check (result, desk);
    }
}

// The order under test is: check the arguments, check or make the folder, then turn to the DAW.
// Each row breaks one stage, and the count of menu presses tells whether the DAW was reached.
TEST (DriverExport, TheFolderIsCheckedAndMadeBeforeTheDawIsTouched)
{
    struct Row
    {
        const char* what;
        // A function and not a string, because the path depends on the root of a desk that is
        // built later. It also puts the files in place that the row needs.
        std::function<std::string (ExportDesk&)> dir;
        std::string step;
        std::string error; // empty: the export succeeds
        bool opened;
    };
    const Row rows[] = {
        { "relative", [] (ExportDesk&) { return std::string ("relative/out"); }, "args", "--dir must be an absolute path: relative/out", false },
        { "missing with its parents", [] (ExportDesk& d) { return (d.root / "a" / "b").string() + "/"; }, "", "", true },
        { "a hidden file only", [] (ExportDesk& d) {
              // One hidden file is enough to make the folder count as not empty. Otherwise "every
              // file in it is this export" would not hold.
              fs::create_directories (d.folder);
              std::ofstream (d.folder + "/.DS_Store") << "x";
              return d.folder;
          },
          "args", "--dir must be an empty folder so every file in it is this export: ", false },
        { "below a regular file", [] (ExportDesk& d) {
              // A folder cannot be made below a regular file, so creation itself fails. That is
              // reported as "unexpected" and not as an argument error.
              std::ofstream ((d.root / "file").string()) << "x";
              return (d.root / "file" / "out").string();
          },
          "unexpected", "could not create the folder ", false },
    };
    for (const auto& row : rows)
    {
        ExportDesk desk;
        const auto dir = row.dir (desk);
        const auto result = desk.exportTo (dir);
        EXPECT_EQ (text (result, "step"), row.step.empty() ? "<none>" : row.step) << row.what << ": " << desk.line;
        if (row.error.empty())
        {
            // The second row's path ends in a slash, and the result has to repeat it with that
            // slash.
            EXPECT_EQ (text (result, "dir"), dir) << row.what << ": used as given";
            EXPECT_EQ (fileNames (result), (std::vector<std::string> { "Bass.wav", "Lead.wav" })) << row.what;
        }
        else
        {
            // rfind with position 0 can match just at the start, so this is a prefix test. It lets
            // a row leave out the temporary path or system text that ends the message.
            EXPECT_EQ (text (result, "error").rfind (row.error, 0), 0u) << row.what << ": " << desk.line;
        }
        EXPECT_EQ (desk.logic.exporting.menuPresses > 0, row.opened) << row.what;
    }
    {
        ExportDesk desk;
        EXPECT_FALSE (fs::exists (desk.root / "relative")) << "nothing is made for a relative path";
        // The timeout is not a number either, so the message shows which of the two problems is
        // reported first.
        EXPECT_EQ (text (desk.run ({ "export-tracks", "--timeout", "x" }), "error"), "missing --dir") << "--dir is read first";
    }
    {
        // Inspecting checks no folder and makes none, and leaves the dialog open.
        ExportDesk desk;
        const auto result = desk.exportTo (desk.folder, { "--inspect" });
        // An ASSERT, because result.object() is dereferenced below; a string found under "dialog"
        // proves that the result is an object.
        ASSERT_NE (at (result, "dialog").string(), nullptr) << desk.line;
        EXPECT_NE (text (result, "dialog").find ("Bypass Effect Plug-ins"), std::string::npos);
        EXPECT_EQ (result.object()->size(), 2u) << "only the dump and ok";
        EXPECT_FALSE (fs::exists (desk.folder));
        EXPECT_TRUE (desk.dialogOpen());
    }
    {
        // The folder is made even when the DAW then cannot be found.
        fake::FakeDesktop empty;
        auto platform = empty.platform();
        const auto dir = fs::temp_directory_path() / ("vesk-export-nodaw-" + std::to_string (::getpid()));
        // This desktop has no DAW, so the run ends at the "launch" step, after the folder step has
        // already done its work.
        EXPECT_NE (logic::run ({ "export-tracks", "--dir", dir.string() }, platform).resultLine.find (R"("step":"launch")"), std::string::npos);
        EXPECT_TRUE (fs::is_directory (dir));
        // No desk owns this folder, so it is removed by hand.
        fs::remove_all (dir);
    }
}

// One complete successful run, checked from all sides: the reported files and settings, the state
// of the fake's own controls, the progress lines, the posted keys and the diagnostics.
TEST (DriverExport, ExportsIntoTheFolderWithTheSettingsItMade)
{
    ExportDesk desk;
    // Set for the popup diagnostics that are compared near the end.
    desk.desktop.environment["VESKEQ_DRIVER_DEBUG"] = "";
    // Out of order on purpose, with mixed letter case and two files that are not WAV. The result
    // should drop "notes.txt" and "c.aif" and list the rest sorted: 'A' is 65 and 'b' is 98, so
    // "A.WAV" comes first.
    desk.logic.exporting.files = { "b.wav", "A.WAV", "notes.txt", "c.aif" };
    const auto result = desk.exportTo (desk.folder);
    ASSERT_EQ (at (result, "ok"), Json (true)) << desk.line;
    EXPECT_EQ (fileNames (result), (std::vector<std::string> { "A.WAV", "b.wav" })) << "code-point order, any letter case";
    // The reported size must equal the size on disk after the run, which would fail if it had been
    // taken while the file was still growing.
    EXPECT_EQ (at (at (result, "files").array()->front(), "bytes"), Json (static_cast<long long> (fs::file_size (desk.folder + "/A.WAV"))));
    // The dialog starts with AIFF, 24 Bit and Overload Protection Only, as the diagnostics below
    // show, so all three popup values here are changes made by the driver.
    EXPECT_EQ (at (result, "settings"), Json (JsonObject { { "bypassEffectPlugins", true },
                                                            { "volumePanAutomation", false },
                                                            { "fileType", "WAVE" },
                                                            { "bitDepth", "32 Bit Float" },
                                                            { "normalize", "Off" } }));
    // Four growth steps 0.5 s apart, then three equal comparisons after the progress window.
    const auto seconds = at (result, "seconds").integer();
    ASSERT_NE (seconds, nullptr);
    EXPECT_GE (*seconds, 3);
    EXPECT_FALSE (desk.dialogOpen());
    // The result is the driver's own account; these three lines ask the fake's controls whether
    // the settings really took.
    EXPECT_TRUE (desk.logic.exporting.checkBoxes[0].on);
    EXPECT_FALSE (desk.logic.exporting.checkBoxes[1].on);
    EXPECT_EQ (desk.logic.exporting.popups[2].chosen, "Off");

    const auto lines = desk.desktop.lines();
    EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.find ("text-entry") != std::string::npos; }), 1);
    // "ax" means that the folder path was set through Accessibility. This is why the loop below
    // can insist that no path was typed key by key.
    EXPECT_NE (std::find (lines.begin(), lines.end(), R"({"progress":"text-entry","field":"export folder","via":"ax"})"), lines.end());
    for (const auto& e : desk.desktop.events)
    {
        if (e.kind == fake::PostedEvent::Kind::key)
        {
            EXPECT_TRUE (e.code == 53 || e.code == 5) << "only Escape and Command-Shift-G, no keystrokes: " << e.code;
        }
    }
    // The values are those from before any choice, and each popup appears once, so the dump comes
    // from the first reading and is not repeated when a later step opens the same menu.
    EXPECT_EQ (desk.desktop.errorOutput,
               "popup fileType value=AIFF items=[\"AIFF\", \"WAVE\", \"CAF\"]\n"
               "popup bitDepth value=24 Bit items=[\"16 Bit\", \"24 Bit\", \"32 Bit Float\"]\n"
               "popup normalize value=Overload Protection Only items=[\"Off\", \"Overload Protection Only\", \"On\"]\n");
    for (const auto& line : lines)
        EXPECT_EQ (line.find ("popup "), std::string::npos) << "diagnostics never reach standard output";
}

// Covers each setting when its control is missing, already right, stubborn or limited. With no "32
// Bit Float" on offer, "24 Bit" is taken over "16 Bit"; with no WAVE at all the export fails,
// since no other file type will do.
TEST (DriverExport, DialogSettings)
{
    using fake::FakeCheckBox;
    using fake::FakePopup;
    // Unless a row replaces the lists, check boxes 0 and 1 are bypass and automation, and popups
    // 0, 1 and 2 are file type, bit depth and normalize. Rows that replace a list shift these
    // positions.
    runRows ({
        { "no bypass box: nothing else is touched",
          [] (fake::FakeExport& e) { e.checkBoxes = { FakeCheckBox::of ("Include Volume/Pan Automation", true) }; },
          "no \"Bypass Effect Plug-ins\" option in the export dialog, so the export would include plug-ins",
          [] (const Json& r, ExportDesk& d) {
              // The bypass box is looked for before anything is changed. The popup is therefore
              // never opened, and the automation box, here at position 0, is still on.
              auto& e = d.logic.exporting;
              EXPECT_NE (text (r, "dialog").find ("Include Volume"), std::string::npos);
              EXPECT_EQ (e.popups[0].opens, 0);
              EXPECT_TRUE (e.checkBoxes[0].on);
          } },
        { "bypass already on, no automation box",
          [] (fake::FakeExport& e) { e.checkBoxes = { FakeCheckBox::of ("Bypass Effect Plug-ins", true) }; }, "",
          [] (const Json& r, ExportDesk& d) {
              auto& e = d.logic.exporting;
              // A press toggles a check box, so pressing one that is already on would turn the
              // bypass off. The state has to be read first.
              EXPECT_EQ (e.checkBoxes[0].presses, 0);
              EXPECT_EQ (at (at (r, "settings"), "bypassEffectPlugins"), Json (true));
              // A missing automation box is reported as null, which a caller can tell from false,
              // meaning present and turned off.
              EXPECT_TRUE (at (at (r, "settings"), "volumePanAutomation").isNull());
          } },
        { "a box that takes only a click",
          [] (fake::FakeExport& e) { e.checkBoxes[0].pressWorks = false; }, "",
          [] (const Json&, ExportDesk& d) { EXPECT_EQ (d.logic.exporting.checkBoxes[0].clicks, 1); } },
        { "a box that takes nothing",
          [] (fake::FakeExport& e) { e.checkBoxes[0].pressWorks = e.checkBoxes[0].clickWorks = false; },
          "could not set the \"Bypass Effect Plug-ins\" checkbox to on", {} },
        { "WAVE shown already: read once, nothing pressed",
          [] (fake::FakeExport& e) { e.popups = { FakePopup::of ("fileType", { "WAVE", "AIFF" }, "WAVE") }; }, "",
          [] (const Json& r, ExportDesk& d) {
              auto& e = d.logic.exporting;
              EXPECT_EQ (text (at (r, "settings"), "fileType"), "WAVE");
              // This lone popup has no bit depths and no normalize choices, so the later steps
              // open it, find nothing of theirs and choose nothing.
              EXPECT_EQ (e.popups[0].choices, 0);
              EXPECT_EQ (e.popups[0].opens, 3) << "read by the file-type, bit-depth and normalize steps";
          } },
        { "16 and 24 bit only",
          [] (fake::FakeExport& e) { e.popups[1].items = { "16 Bit", "24 Bit" }; e.popups[1].chosen = "16 Bit"; }, "",
          [] (const Json& r, ExportDesk&) { EXPECT_EQ (text (at (r, "settings"), "bitDepth"), "24 Bit"); } },
        { "a normalize popup and box: the box decides",
          [] (fake::FakeExport& e) { e.checkBoxes.push_back (FakeCheckBox::of ("Normalize", true)); }, "",
          [] (const Json& r, ExportDesk& d) {
              auto& e = d.logic.exporting;
              EXPECT_EQ (text (at (r, "settings"), "normalize"), "Off");
              // The added box is at position 2, after the two default ones. It starts on and has
              // to end off, and the popup is set to "Off" as well.
              EXPECT_FALSE (e.checkBoxes[2].on);
              EXPECT_EQ (e.popups[2].chosen, "Off");
          } },
        { "no popup", [] (fake::FakeExport& e) { e.popups.clear(); }, "the export dialog offers no WAV file type",
          [] (const Json& r, ExportDesk&) { EXPECT_NE (text (r, "dialog").find ("Bypass"), std::string::npos); } },
        { "no WAV on offer", [] (fake::FakeExport& e) { e.popups = { FakePopup::of ("fileType", { "AIFF", "CAF" }, "AIFF") }; },
          "the export dialog offers no WAV file type", {} },
        { "the menu does not open again to choose",
          [] (fake::FakeExport& e) { e.popups[0].opensFor = 1; },
          "the \"WAVE\" item did not appear in the export dialog's menu", {} },
        { "a choice that does not take", [] (fake::FakeExport& e) { e.popups[0].choiceWorks = false; },
          "could not choose \"WAVE\" in the export dialog", {} },
    });
}

// Follows the dialog in order: opening it, giving it the folder, pressing Export. Each row makes
// one of these fail, either once, so that the retry is seen to work, or for good, so that the
// clean-up is seen.
TEST (DriverExport, OpeningChoosingTheFolderAndPressingExport)
{
    runRows ({
        { "Logic asks to stop playback first",
          [] (fake::FakeExport& e) { e.stopAlerts = 1; }, "",
          [] (const Json&, ExportDesk& d) {
              // The first press brings up the alert instead of the dialog. After OK the menu item
              // has to be pressed again, which makes two.
              EXPECT_EQ (d.logic.exporting.menuPresses, 2);
              EXPECT_EQ (d.logic.pressedButtons, (std::vector<std::string> { "OK" }));
          } },
        { "the dialog never opens: Escape, then a second try",
          [] (fake::FakeExport& e) { e.unopened = 2; }, "the Export All Tracks dialog did not open",
          [] (const Json& r, ExportDesk& d) {
              EXPECT_EQ (d.logic.exporting.menuPresses, 2);
              // One Escape for two failed tries: it clears the way between them and is not sent
              // again after the last.
              EXPECT_EQ (d.keys (53), 1);
              // The three members are "error", "ok" and "step". There is no "dialog" dump, because
              // no dialog was there to describe.
              EXPECT_EQ (r.object()->size(), 3u) << "no details";
          } },
        { "a sheet cannot be given a folder",
          [] (fake::FakeExport& e) { e.asSheet = true; }, "the export dialog closed before the folder could be chosen",
          [] (const Json&, ExportDesk& d) {
              // The Go to Folder key is held back while no suitable dialog is found, so it cannot
              // land in another window.
              EXPECT_EQ (d.keys (5), 0) << "three attempts, no Go to Folder key";
              EXPECT_EQ (d.logic.exporting.cancels, 1);
          } },
        { "no Go to Folder sheet", [] (fake::FakeExport& e) { e.sheetAppears = false; },
          "Go to Folder sheet did not appear in the export dialog",
          [] (const Json&, ExportDesk& d) { EXPECT_EQ (d.keys (5), 3); } },
        { "Export ignores the press but takes the click",
          [] (fake::FakeExport& e) { e.exportPressWorks = false; }, "",
          [] (const Json&, ExportDesk& d) { EXPECT_EQ (d.logic.exporting.exportClicks, 1); } },
        { "the folder is refused: the dump, then Cancel",
          [] (fake::FakeExport& e) { e.refuses = true; }, "the dialog stayed open after Export; the folder or a setting was refused",
          [] (const Json& r, ExportDesk& d) {
              EXPECT_NE (text (r, "dialog").find ("Export"), std::string::npos);
              // An Export press that leaves the dialog open is followed by one click, as in the
              // row where the click works. A refusal is reported when that has failed too.
              EXPECT_EQ (d.logic.exporting.exportClicks, 1);
              EXPECT_EQ (d.logic.exporting.cancels, 1);
          } },
        { "refused with no Cancel button: Escape",
          [] (fake::FakeExport& e) { e.refuses = true, e.hasCancel = false; }, "the dialog stayed open after Export; the folder or a setting was refused",
          [] (const Json&, ExportDesk& d) { EXPECT_EQ (d.logic.exporting.cancels, 1) << "Escape closed it"; } },
    });
}

// The export counts as finished when the files stop changing and nothing shows that the DAW is
// still at work. The rows hold back one of these signs at a time and check how long the driver
// waits.
TEST (DriverExport, TheFilesMustStaySteadyWithNoExportAtWork)
{
    struct Row
    {
        const char* what;
        std::function<void (fake::FakeExport&)> setUp;
        std::vector<std::string> more;
        std::string error;
        // Used by the successful rows, which also allow at most one second more.
        long long atLeast; // seconds
    };
    // The lower bounds are the busy time plus about one second of steady files. Eleven steps 0.5 s
    // apart have ten gaps, so the files grow for 5 s and the bound is 6; a 6 s progress window
    // gives 7. One progress row has the indicator with a neutral title and the other the title
    // without the indicator, so each sign has to be enough alone.
    const Row rows[] = {
        { "written at once, no progress window",
          [] (fake::FakeExport& e) { e.steps = 1, e.progressSeconds = 0; }, {}, "", 1 },
        { "growing for 5 s", [] (fake::FakeExport& e) { e.steps = 11, e.progressSeconds = 0; }, {}, "", 6 },
        { "a progress indicator for 6 s while the sizes stay", [] (fake::FakeExport& e) { e.steps = 1, e.progressSeconds = 6; e.progressTitle = "Wait"; }, {}, "", 7 },
        { "a title saying Bouncing for 6 s", [] (fake::FakeExport& e) { e.steps = 1, e.progressSeconds = 6; e.progressIndicator = false; }, {}, "", 7 },
        { "an alert while rendering", [] (fake::FakeExport& e) { e.alertAfter = 1.0; }, {}, "unexpected dialog during export: The disk is full.", 0 },
        { "no wait at all", [] (fake::FakeExport&) {}, { "--timeout", "0" }, "no stable set of exported files appeared in <dir> within 0 s", 0 },
        { "nothing written", [] (fake::FakeExport& e) { e.steps = 0; }, { "--timeout", "20" }, "no stable set of exported files appeared in <dir> within 20 s", 0 },
    };
    for (const auto& row : rows)
    {
        ExportDesk desk;
        row.setUp (desk.logic.exporting);
        const auto result = desk.exportTo (desk.folder, row.more);
        if (row.error.empty())
        {
            // An ASSERT, because the next lines dereference "seconds".
            ASSERT_EQ (at (result, "ok"), Json (true)) << row.what << ": " << desk.line;
            EXPECT_GE (*at (result, "seconds").integer(), row.atLeast) << row.what;
            // The lower bound catches a driver that stops too early, and this one a driver that
            // goes on waiting after the files are steady.
            EXPECT_LE (*at (result, "seconds").integer(), row.atLeast + 1) << row.what;
        }
        else
        {
            // The desk's folder is not known when the table is written, so "<dir>", five
            // characters long, is replaced here.
            auto expected = row.error;
            if (const auto dir = expected.find ("<dir>"); dir != std::string::npos)
                expected.replace (dir, 5, desk.folder);
            EXPECT_EQ (text (result, "error"), expected) << row.what;
        }
    }
}

TEST (DriverExport, TheTimeBudgetCutsLongWaitsAndCancelsTheDialog)
{
    {
        ExportDesk desk;
        desk.logic.exporting.steps = 0;
        const double start = desk.desktop.clock.now();
        // No file ever appears, and the allowed wait is far longer than the whole run may take.
        // The overall limit therefore has to end it, at about 410 s on the fake clock, with its
        // own step name.
        const auto result = desk.exportTo (desk.folder, { "--timeout", "1000" });
        EXPECT_EQ (text (result, "step"), "time-limit") << desk.line;
        EXPECT_NEAR (desk.desktop.clock.now() - start, 410.0, 1.0);
    }
    {
        // The musician keeps the mouse busy while the dialog's popups are read.
        ExportDesk desk;
        // Raised above the overall limit, so that the patience for a busy user is not what ends
        // the run.
        desk.desktop.environment["VESKEQ_IDLE_WAIT"] = "1000";
        // The movement starts when the dialog opens. Started earlier, it would hold the driver up
        // before there was a dialog to cancel.
        desk.logic.exporting.onOpen = [&] { desk.desktop.musicianInputEvery (event::mouseMoved, 0.5, 2000.0); };
        const double start = desk.desktop.clock.now();
        const auto result = desk.exportTo (desk.folder);
        // The same limit of about 410 s applies, but the step names what the driver was waiting
        // for when it was cut.
        EXPECT_EQ (text (result, "step"), "user-busy") << desk.line;
        EXPECT_NEAR (desk.desktop.clock.now() - start, 410.0, 1.0);
        // The mouse moves on for 2000 s, so at this point it is still busy; the clean-up must not
        // wait for it to rest.
        EXPECT_EQ (desk.logic.exporting.cancels, 1) << "cancelled by its button after the wait was cut";
        EXPECT_FALSE (desk.dialogOpen());
    }
}
} // namespace
} // namespace vesk::logic
