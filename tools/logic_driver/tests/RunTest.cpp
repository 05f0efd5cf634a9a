// One run of the driver over the fake desktop: dispatch, failures, framing.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vesk::logic
{
namespace
{
// Runs whole command lines against a fake desktop that holds no DAW and compares exit status,
// result line and raw writes with exact text. DriverRunOf performs one run as it is constructed
// and keeps the desktop beside the outcome, so a test can compare what was returned with what was
// written. Two tests skip the command line and hand objects straight to fail and emit, to pin down
// which keys win and what happens when encoding fails.
struct DriverRunOf
{
    fake::FakeDesktop desktop;
    RunOutcome outcome;

    explicit DriverRunOf (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        outcome = run (arguments, platform);
    }
};

// Expected messages go through the driver's own encoder, so quotes and other escapes inside the
// usage text come out just as they do in the result line.
std::string jsonText (const std::string& text) { return *encodeJson (Json (text)); }

TEST (DriverRun, CommandLineFailuresAreArgsFailuresWithTheirMessages)
{
    struct Row
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string unknownStatus = std::string ("unknown subcommand \"Status\". ") + usage;
    // The first word is taken as the subcommand whatever it looks like. In the last row "--index"
    // fills that place, so "3" is a stray word and not the option's value.
    const Row rows[] = {
        { {}, usage },
        { { "Status" }, unknownStatus },
        { { "dump_ax" }, std::string ("unknown subcommand \"dump_ax\". ") + usage },
        // options are parsed before the subcommand is looked up
        { { "xyz", "stray" }, "unexpected argument: stray" },
        { { "status", "/a/b" }, "unexpected argument: /a/b" },
        { { "--index", "3", "list-tracks" }, "unexpected argument: 3" },
    };
    for (const auto& row : rows)
    {
        DriverRunOf r (row.arguments);
        EXPECT_EQ (r.outcome.exitStatus, 1);
        EXPECT_EQ (r.outcome.resultLine, "{\"error\":" + jsonText (row.message) + ",\"ok\":false,\"step\":\"args\"}");
        // An assertion that ends the test, because the next two lines index into writes.
        ASSERT_EQ (r.desktop.writes.size(), 2u) << "the result and its line feed are two writes";
        EXPECT_EQ (r.desktop.writes[0], r.outcome.resultLine);
        EXPECT_EQ (r.desktop.writes[1], "\n");
    }
    // The rows above compare with usage itself and would follow any edit to it. The fixed length
    // makes a change of the text show up here.
    EXPECT_EQ (std::string (usage).size(), 343u);
}

TEST (DriverRun, EverySubcommandOfTheTableIsDispatchedInOrder)
{
    const auto& table = dispatchTable();
    // Ends the test on a shorter table, since index 25 is read below.
    ASSERT_EQ (table.size(), 26u);
    EXPECT_STREQ (table[7].name, "preflight");
    EXPECT_STREQ (table[8].name, "disarm-tracks");
    EXPECT_STREQ (table[25].name, "dump-ax");
}

// --help (or -h) where the subcommand goes: the usage and one line per
// subcommand, status 0, no result line. Later it is an option like any other.
TEST (DriverRun, HelpPrintsTheUsageAndEverySubcommandOnALineOfItsOwn)
{
    for (const char* word : { "--help", "-h" })
    {
        DriverRunOf r ({ word });
        EXPECT_EQ (r.outcome.exitStatus, 0) << word;
        ASSERT_EQ (r.desktop.writes.size(), 1u) << word;
        EXPECT_EQ (r.desktop.writes[0], helpText()) << word;
    }
    const auto text = helpText();
    // rfind with start position 0 can match at the very beginning and nowhere else, so a result of
    // 0 means "starts with".
    EXPECT_EQ (text.rfind (std::string ("usage: ") + usage + "\n", 0), 0u);
    std::vector<std::string> lines;
    // Splits at line feeds. The text has to end with one: end + 1 must land on text.size() for the
    // loop to stop.
    for (size_t start = 0, end = 0; start < text.size(); start = end + 1)
    {
        end = text.find ('\n', start);
        lines.push_back (text.substr (start, end - start));
    }
    for (const auto& subcommand : dispatchTable())
    {
        // The blank after the name keeps a subcommand from matching a longer one that begins with
        // the same letters.
        const auto opening = std::string ("  ") + subcommand.name + " ";
        EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [&] (const std::string& l) { return l.rfind (opening, 0) == 0; }), 1)
            << subcommand.name;
    }
    // With 26 subcommands this is 2 + 26 + 1 = 29 lines, so an entry that took two lines would be
    // noticed.
    EXPECT_EQ (lines.size(), 2 + dispatchTable().size() + 1);

    DriverRunOf later ({ "status", "--help" });
    EXPECT_EQ (later.outcome.exitStatus, 0);
    EXPECT_NE (later.outcome.resultLine.find ("\"ok\":true"), std::string::npos) << later.outcome.resultLine;
}

TEST (DriverRun, FailureObjectsKeepTheirOwnKeysOverDetails)
{
    fake::FakeDesktop desktop;
    auto platform = desktop.platform();
    // The details carry error, step and ok of their own. Those three lose to the failure's values,
    // while windows, which does not clash, is added to the line.
    const auto outcome = fail (platform, driverError ("project", "no window",
                                                      JsonObject { { "error", "x" }, { "step", "y" }, { "ok", true },
                                                                   { "windows", Json::texts ({ "Mix" }) } }));
    EXPECT_EQ (outcome.resultLine, R"({"error":"no window","ok":false,"step":"project","windows":["Mix"]})");
    EXPECT_EQ (outcome.exitStatus, 1);
}

TEST (DriverRun, ResultsCarryOkInSortedPlaceAndAnEncodeFailureIsStatusOne)
{
    fake::FakeDesktop desktop;
    auto platform = desktop.platform();
    // The object says ok is false but the argument says true, and the argument wins. Keys come out
    // sorted and slashes are written as \/.
    const auto success = emit (platform, JsonObject { { "path", "/tmp/a b" }, { "alerts", JsonArray {} }, { "ok", false } }, true);
    EXPECT_EQ (success.resultLine, R"({"alerts":[],"ok":true,"path":"\/tmp\/a b"})");
    EXPECT_EQ (success.exitStatus, 0);

    // JSON has no form for NaN, so encoding fails. The line is then a fixed text, with ok ahead of
    // error instead of in sorted order, and the status is 1 although success was asked for.
    const auto broken = emit (platform, JsonObject { { "bpm", std::nan ("") } }, true);
    EXPECT_EQ (broken.resultLine, R"({"ok":false,"error":"encode"})");
    EXPECT_EQ (broken.resultLine.size(), 29u);
    EXPECT_EQ (broken.exitStatus, 1);
}

TEST (DriverRun, ArgumentBytesThatAreNotUtf8ArriveAsReplacementCharacters)
{
    // The literal is split because a hex escape takes as many hex digits as follow, and the "a" of
    // "atus" would count as one. The lone FF byte comes back as EF BF BD, which is U+FFFD in
    // UTF-8.
    DriverRunOf r ({ "st\xFF" "atus" });
    EXPECT_EQ (r.outcome.resultLine.rfind ("{\"error\":\"unknown subcommand \\\"st\xEF\xBF\xBD" "atus\\\". ", 0), 0u)
        << r.outcome.resultLine;
}
} // namespace
} // namespace vesk::logic
