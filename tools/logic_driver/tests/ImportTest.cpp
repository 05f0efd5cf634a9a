// import-audio against the fake DAW, with a real file in a temporary folder.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vesk::logic
{
namespace
{
namespace fs = std::filesystem;

// Runs import-audio on a fake project with a real small file and compares the result lines as
// exact text. Each desk prepares a transport, an import panel, two tracks with the first selected,
// and the list of regions that the fake import will produce. Cases change that list, the alerts or
// the panel before they call import(), then look at the result line and the counts of clicks and
// cancels.
struct ImportDesk : fake::FakeProject
{
    ImportDesk() : FakeProject (6)
    {
        logic.addTransport (window);
        logic.addImport (window);
        // Kept so that a case can place an older region on this same track before the import.
        lead = logic.addTrack ("Lead");
        logic.addTrack ("Bass");
        logic.selectTrack (lead);
        // The region starts at 405 pt, exactly at the playhead's centre, so the default import
        // passes the bar 1 check with no distance at all.
        logic.importRegions = { { "take", 405 } };
        folder = fs::temp_directory_path() / ("vesk-import-" + std::to_string (::getpid()) + "-" + std::to_string (++count));
        fs::create_directories (folder);
        file = (folder / "take.wav").string();
        // Four bytes are not playable audio, but the file has to be readable and no more; the
        // resulting region comes from importRegions. The temporary stream closes at the end of the
        // statement, so the file is complete before any run.
        std::ofstream (file) << "RIFF";
    }
    ~ImportDesk() { fs::remove_all (folder); }

    // Returns the line unparsed, so key order and escaping are part of what the cases compare.
    std::string run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform).resultLine;
    }
    std::string import() { return run ({ "import-audio", "--file", file, "--track-index", "1" }); }

    static inline int count = 0;
    fake::TrackRef lead;
    fs::path folder;
    std::string file;
};

// The result of an import without surprises, with its keys in alphabetical order. Rows whose
// set-up must make no difference compare against this same text.
const char* const imported = R"({"dialogsAnswered":[],"ok":true,"region":"take","startsAtBar1":true,"track":1})";

// The DAW is looked for before the options are read, the opposite of export-tracks, where a bad
// --dir is reported first. The last check shows it: a relative path on a desktop without a DAW
// fails at "launch", not at "args".
TEST (DriverImport, OptionsComeAfterTheContextInTheirOrder)
{
    // One desk serves all rows, which works because each is refused before it changes anything in
    // the project.
    ImportDesk desk;
    struct Row
    {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Row rows[] = {
        { { "import-audio", "--track-index", "1" }, "missing --file" },
        { { "import-audio", "--file", desk.file }, "missing --track-index" },
        { { "import-audio", "--file", "take.wav", "--track-index", "1" }, "--file must be an absolute path to a readable file: take.wav" },
        { { "import-audio", "--file", desk.file + ".missing", "--track-index", "1" },
          "--file must be an absolute path to a readable file: " + desk.file + ".missing" },
        { { "import-audio", "--file", desk.folder.string(), "--track-index", "1" },
          "--file must be an absolute path to a readable file: " + desk.folder.string() },
    };
    for (const auto& row : rows)
    {
        auto expected = R"({"error":")" + row.error + R"(","ok":false,"step":"args"})";
        std::string escaped;
        // The result writes each slash as a backslash and a slash, so "/tmp" is expected as
        // "\/tmp". Nothing else is escaped here, so a row's message must not contain quotes or
        // backslashes.
        for (const char c : expected)
            escaped += c == '/' ? std::string ("\\/") : std::string (1, c);
        EXPECT_EQ (desk.run (row.arguments), escaped);
    }
    EXPECT_TRUE (desk.logic.menuItems.front()->presses == 0) << "nothing was opened";
    fake::FakeDesktop empty;
    auto platform = empty.platform();
    EXPECT_NE (run ({ "import-audio", "--file", "rel", "--track-index", "1" }, platform).resultLine.find (R"("step":"launch")"),
               std::string::npos);
}

// Covers how the new region is told from old ones, which alerts are answered, and how the panel is
// closed.
TEST (DriverImport, RegionsDialogsAndThePanel)
{
    using Setup = std::function<void (ImportDesk&)>;
    struct Row
    {
        const char* what;
        Setup setUp;
        std::string line;
        // How often the open panel has to be cancelled: once when the sheet for the path never
        // comes, and not at all in the other rows.
        int cancels;
    };
    // The playhead's centre is at 405 pt, so 417 is 12 pt away and still passes, while 417.5 is
    // 12.5 pt away and fails. The old "take" at 700 has the name of the new one, but picking it
    // would fail that same check. "take-2" is accepted for take.wav although "Other" stands before
    // it.
    const Row rows[] = {
        { "a plain import", [] (ImportDesk&) {}, imported, 0 },
        { "take-2 over an unrelated region before it",
          [] (ImportDesk& d) { d.logic.importRegions = { { "Other", 405 }, { "take-2", 405 } }; },
          R"({"dialogsAnswered":[],"ok":true,"region":"take-2","startsAtBar1":true,"track":1})", 0 },
        { "an old region with another key stays old",
          [] (ImportDesk& d) { d.logic.addRegion (d.lead, "take", 700); },
          imported, 0 },
        { "Convert File twice", [] (ImportDesk& d) { d.logic.sampleRateAlerts = 2; },
          R"({"dialogsAnswered":["import-sample-rate","import-sample-rate"],"ok":true,"region":"take","startsAtBar1":true,"track":1})", 0 },
        { "another alert", [] (ImportDesk& d) { d.logic.otherAlerts = { "The file is damaged." }; },
          R"({"error":"unexpected dialog during import: The file is damaged.","ok":false,"step":"import-audio"})", 0 },
        { "12 pt from the playhead's centre passes", [] (ImportDesk& d) { d.logic.importRegions = { { "take", 417 } }; }, imported, 0 },
        { "12.5 pt does not", [] (ImportDesk& d) { d.logic.importRegions = { { "take", 417.5 } }; },
          R"({"error":"region \"take\" was imported but does not start at bar 1","ok":false,"step":"import-audio"})", 0 },
        { "Open pressed in vain is clicked", [] (ImportDesk& d) { d.logic.openPressWorks = false; }, imported, 0 },
        { "no sheet: the panel is cancelled", [] (ImportDesk& d) { d.logic.sheetAppears = false; },
          R"({"error":"Go to Folder sheet did not appear","ok":false,"step":"import-audio"})", 1 },
    };
    for (const auto& row : rows)
    {
        ImportDesk desk;
        row.setUp (desk);
        EXPECT_EQ (desk.import(), row.line) << row.what;
        EXPECT_EQ (desk.logic.cancels, row.cancels) << row.what;
        // Open is pressed first, and a click follows just when the press had no effect, so one
        // click is expected in that row and none elsewhere.
        EXPECT_EQ (desk.logic.openClicks, desk.logic.openPressWorks ? 0 : 1) << row.what;
    }
}

// With nothing imported the driver has to give up by itself, and its message names both the region
// it expected and the track.
TEST (DriverImport, NoRegionFailsAfterNinetySecondsWithoutALastPass)
{
    ImportDesk desk;
    desk.logic.importRegions.clear();
    desk.desktop.environment["VESKEQ_IDLE_WAIT"] = "1";
    const double start = desk.desktop.clock.now();
    EXPECT_EQ (desk.import(), R"({"error":"no new region (expected \"take\") appeared on track 1 within 90 s","ok":false,"step":"import-audio"})");
    const double took = desk.desktop.clock.now() - start;
    // The 90 s are for the region alone; opening the panel and entering the path come on top, so
    // the total is above 90.
    EXPECT_GT (took, 90.0);
    // Everything around the wait has to fit in less than 10 s, which leaves no room for a second
    // long wait.
    EXPECT_LT (took, 100.0);
}
} // namespace
} // namespace vesk::logic
