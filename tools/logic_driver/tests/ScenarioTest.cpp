// The scenario reader and the scenario program: runs in a row see one DAW.

#include "tools/logic_driver/testing/JsonRead.h"
#include "tools/logic_driver/testing/Scenario.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::logic
{
namespace
{
// Checks that the scenario reader understands what the driver's JSON writer produces, then runs
// the scenario program several times over one file. Each run is a separate process, so the file is
// what carries the DAW's state from one to the next, and the test reads it back at the end to see
// what was saved.
TEST (DriverScenarioFile, JsonReadsBackWhatTheWriterWrote)
{
    const Json value = JsonObject { { "a", JsonArray { 1, -2.5, true, nullptr, "x/y \"q\" \xC3\xA9\n" } }, { "b", JsonObject {} } };
    const auto text = encodeJson (value);
    ASSERT_TRUE (text);
    EXPECT_EQ (fake::parseJson (*text), value);
    // The pair d83c dfb5 joins to U+1F3B5, four bytes in UTF-8. The blanks around the object are
    // accepted, whereas "1 2" below fails because a second value follows the first.
    EXPECT_EQ (fake::parseJson (R"( {"u": "\u00e9\ud83c\udfb5"} )"), (Json (JsonObject { { "u", "\xC3\xA9\xF0\x9F\x8E\xB5" } })));
    for (const char* broken : { "", "{", "[1,]", "{\"a\" 1}", "tru", "1 2", "\"open" })
        EXPECT_FALSE (fake::parseJson (broken)) << broken;
}

// Starts the program with its standard output on a pipe, reads to the end and then collects the
// exit status. The scenario path travels in the environment, set in the child so that the test
// process keeps its own unchanged.
std::string runScenarioProgram (const std::string& file, const std::string& subcommand, int& status)
{
    int out[2];
    EXPECT_EQ (::pipe (out), 0);
    const pid_t pid = ::fork();
    // The child leaves through _exit when execl fails, so it does not run the exit handlers or
    // flush the buffers copied from the test process. Status 127 then tells the caller that the
    // program never started.
    if (pid == 0)
    {
        ::dup2 (out[1], 1);
        ::close (out[0]);
        ::setenv ("VESKEQ_SCENARIO_FILE", file.c_str(), 1);
        ::execl (VESK_LOGIC_SCENARIO_PROGRAM, VESK_LOGIC_SCENARIO_PROGRAM, subcommand.c_str(), static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ::close (out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // The read ends at 0 once no write end is open, which is why the parent closes its own first.
    // Reading comes before waitpid because a child with a full pipe would block and never exit.
    while ((n = ::read (out[0], buffer, sizeof buffer)) > 0)
        text.append (buffer, static_cast<size_t> (n));
    ::close (out[0]);
    int raw = 0;
    ::waitpid (pid, &raw, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    return text;
}

TEST (DriverScenarioFile, RunsInARowSeeOneDaw)
{
    namespace fs = std::filesystem;
    const auto file = fs::temp_directory_path() / ("veskeq-scenario-" + std::to_string (::getpid()) + ".json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a child opens it.
    std::ofstream (file) << R"({"logic": {"hidden": true, "windows": [{"title": "Song.logicx - Tracks", "main": true,
                                "controlBar": {"tempo": "98.5000", "signature": ["6", "8"]}}]}})";
    int status = 0;
    // Hidden, the DAW shows no window to read...
    EXPECT_NE (runScenarioProgram (file, "tempo", status).find (R"("step":"project")"), std::string::npos);
    EXPECT_EQ (status, 1);
    // ...dump-ax unhides it, and the next run finds it so.
    EXPECT_NE (runScenarioProgram (file, "dump-ax", status).find (R"("windows":["Song.logicx - Tracks|AXStandardWindow"])"),
               std::string::npos);
    EXPECT_EQ (runScenarioProgram (file, "tempo", status),
               "{\"ok\":true,\"signatureText\":\"6\\/8\",\"tempoChanges\":null,\"tempoText\":\"98.5000\"}\n");
    EXPECT_EQ (status, 0);

    std::stringstream saved;
    saved << std::ifstream (file).rdbuf();
    const auto state = fake::parseJson (saved.str());
    ASSERT_TRUE (state && state->object());
    // The scenario began with hidden set to true, so false here shows that the dump-ax run wrote
    // its change back.
    EXPECT_EQ (state->object()->at ("logic").object()->at ("hidden"), Json (false));
    EXPECT_EQ (state->object()->at ("events"), Json (JsonArray {})) << "read-only commands post nothing";

    std::ofstream (file) << "not json";
    EXPECT_EQ (runScenarioProgram (file, "status", status),
               "{\"error\":\"The scenario is not a JSON object.\",\"ok\":false,\"step\":\"scenario\"}\n");
    fs::remove (file);
}
} // namespace
} // namespace vesk::logic
