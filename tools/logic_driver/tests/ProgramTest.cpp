// The built veskeq-logic program as the brain runs it: a child process with
// an argument vector, its standard output read whole.

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// posix_spawn takes the child's environment as an explicit argument. Passing this table gives the
// program the same HOME and XDG_RUNTIME_DIR that the test process has.
extern char** environ;

namespace
{
struct ProgramRun
{
    // An exit code lies between 0 and 255, so -1 can't be mistaken for one. It stays for a child
    // that a signal ended.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file, which a pipe reports only when each write end is closed. The caller
// must therefore close its own copy of the write end first.
std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read (fd, buffer, sizeof buffer)) > 0)
        text.append (buffer, static_cast<size_t> (n));
    return text;
}

// The program is named by path, with no PATH search, and the same text becomes argv[0]. The link
// test below depends on that, because the name it expects in the answer is the link's.
ProgramRun runProgram (const std::string& program, const std::vector<std::string>& arguments)
{
    int out[2], err[2];
    EXPECT_EQ (::pipe (out), 0);
    EXPECT_EQ (::pipe (err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // A child that reads its standard input gets end of file at once instead of waiting on the
    // terminal of the test run.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, err[1], 2);
    posix_spawn_file_actions_addclose (&actions, out[0]);
    posix_spawn_file_actions_addclose (&actions, err[0]);
    std::vector<std::string> argv { program };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    // posix_spawn wants mutable char pointers ended by a null. They point into the strings of
    // argv, so argv must not grow or change between here and the spawn.
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);
    pid_t pid = 0;
    EXPECT_EQ (::posix_spawn (&pid, program.c_str(), &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);
    ::close (err[1]);
    // The parent's write ends had to be closed before this point, or the reads below would wait
    // for an end of file that never comes.
    ProgramRun run;
    run.out = readAll (out[0]);
    run.err = readAll (err[0]);
    ::close (out[0]);
    ::close (err[0]);
    // The wait follows the reads because a child blocked on a full pipe can't exit until somebody
    // drains it.
    int status = 0;
    ::waitpid (pid, &status, 0);
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

// Both the args errors and the help must repeat this text character for character, so a new
// subcommand has to be added here at its place in the list.
const std::string usageText =
    "veskeq-logic <status|tempo|list-tracks|select-track|new-audio-track|rename-track|go-to-start|disarm-tracks|"
    "preflight|play|stop|transport-state|import-audio|export-tracks|insert-plugin|remove-plugin|list-plugins|"
    "open-plugin|close-plugin|mute-track|delete-track|dismiss-alerts|permissions|remove-duplicate-control-surface|"
    "quit|dump-ax> [options]";

TEST (DriverProgram, AnswersOneResultLineWhoseOkAgreesWithTheExitStatus)
{
    struct Row
    {
        std::vector<std::string> arguments;
        std::string output;
    };
    // The third row has two mistakes, an unknown subcommand and a stray argument, and fixes which
    // is reported: the stray one. The fourth shows that slashes come out escaped, /a/b as \/a\/b.
    const Row rows[] = {
        { {}, "{\"error\":\"" + usageText + "\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "Status" }, "{\"error\":\"unknown subcommand \\\"Status\\\". " + usageText + "\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "xyz", "stray" }, "{\"error\":\"unexpected argument: stray\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "status", "/a/b" }, "{\"error\":\"unexpected argument: \\/a\\/b\",\"ok\":false,\"step\":\"args\"}\n" },
    };
    for (const auto& row : rows)
    {
        const auto run = runProgram (VESK_LOGIC_PROGRAM, row.arguments);
        EXPECT_EQ (run.out, row.output);
        // The expected exit status is worked out from the printed line itself, so the two can't
        // disagree unnoticed. These rows all say "ok":false and so expect 1.
        EXPECT_EQ (run.status, run.out.find ("\"ok\":true") != std::string::npos ? 0 : 1);
        EXPECT_EQ (run.err, "");
    }
}

// These tests, and the programs they start, never see the user's home
// (testing/PlainTestMain.cpp).
TEST (DriverProgram, TestsRunInAHomeOfTheirOwn)
{
    const char* home = std::getenv ("HOME");
    ASSERT_NE (home, nullptr);
    // The password database gives the account's real home whatever HOME says, which makes it the
    // value to compare against.
    const auto* user = ::getpwuid (::geteuid());
    ASSERT_NE (user, nullptr);
    EXPECT_NE (std::string (home), std::string (user->pw_dir));
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ (std::string (home).rfind (std::filesystem::temp_directory_path().string() + "/vesk-test-home-", 0), 0u) << home;
    EXPECT_NE (std::getenv ("XDG_RUNTIME_DIR"), nullptr);
}

TEST (DriverProgram, HelpPrintsTheUsageAndExitsWithStatusZero)
{
    for (const char* word : { "--help", "-h" })
    {
        const auto run = runProgram (VESK_LOGIC_PROGRAM, { word });
        EXPECT_EQ (run.status, 0) << word;
        EXPECT_EQ (run.out.rfind ("usage: " + usageText + "\n", 0), 0u) << run.out;
        // The leading newline and two spaces, with the space after the name, match a help entry of
        // its own and not the name inside the usage line.
        EXPECT_NE (run.out.find ("\n  remove-duplicate-control-surface "), std::string::npos) << run.out;
        EXPECT_EQ (run.err, "");
    }
}

// Escapes slashes only, so /a/b becomes \/a\/b. A path holding quotes or backslashes would not
// match the program's JSON.
std::string jsonEscapedPath (const std::string& path)
{
    std::string out;
    for (const char c : path)
        out += c == '/' ? std::string ("\\/") : std::string (1, c);
    return out;
}

TEST (DriverProgram, OnLinuxStatusAndPermissionsAnswerAndDawCommandsFailAtLaunch)
{
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("veskeq-logic-link-" + std::to_string (::getpid()));
    fs::create_directories (folder);
    const auto link = folder / "driver-link";
    // A link left by an earlier run with the same process id would make create_symlink throw.
    // remove takes away the link, not its target.
    fs::remove (link);
    fs::create_symlink (VESK_LOGIC_PROGRAM, link);
    const std::string resolved = fs::canonical (VESK_LOGIC_PROGRAM).string();

    // The process table names the program by the name it was started as.
    const auto status = runProgram (link.string(), { "status" });
    EXPECT_EQ (status.status, 0);
    // The comparison stops at the pid, which differs from run to run. The driver key holds the
    // resolved file while the process name is the link's.
    EXPECT_EQ (status.out.rfind ("{\"accessibilityTrusted\":true,\"driver\":\"" + jsonEscapedPath (resolved)
                                     + "\",\"logicRunning\":false,\"ok\":true,\"responsibleProcess\":{\"name\":\"driver-link\",\"pid\":",
                                 0),
               0u)
        << status.out;
    EXPECT_EQ (status.err, "");

    const auto permissions = runProgram (link.string(), { "permissions", "--ask" });
    EXPECT_EQ (permissions.status, 0);
    EXPECT_NE (permissions.out.find ("\"automation\":\"logicNotRunning\""), std::string::npos) << permissions.out;

    const auto mute = runProgram (link.string(), { "mute-track", "--on", "--off", "--index", "1" });
    EXPECT_EQ (mute.out, "{\"error\":\"specify exactly one of --on or --off\",\"ok\":false,\"step\":\"args\"}\n")
        << "the flags are checked before the DAW is looked for";
    for (const char* subcommand : { "tempo", "dump-ax", "list-tracks", "preflight" })
    {
        const auto run = runProgram (link.string(), { subcommand });
        EXPECT_EQ (run.status, 1);
        EXPECT_EQ (run.out, "{\"error\":\"Logic Pro is not running\",\"ok\":false,\"step\":\"launch\"}\n") << subcommand;
    }
    // The rows give slot 0, a relative file and no track at all, yet each must still end at the
    // launch step.
    for (const std::vector<std::string>& arguments : { std::vector<std::string> { "insert-plugin", "--slot", "0", "--track-index", "1" },
                                                       std::vector<std::string> { "import-audio", "--file", "rel", "--track-index", "1" },
                                                       std::vector<std::string> { "delete-track" } })
    {
        const auto editing = runProgram (link.string(), arguments);
        EXPECT_EQ (editing.out, "{\"error\":\"Logic Pro is not running\",\"ok\":false,\"step\":\"launch\"}\n")
            << arguments[0] << ": the editing context comes before the options";
    }

    // export-tracks checks and makes its folder before it looks for the DAW.
    const auto hidden = folder / "hidden";
    // A single dot file is enough for the folder to count as not empty.
    fs::create_directories (hidden);
    { std::ofstream (hidden / ".DS_Store") << "x"; }
    const auto made = folder / "made" / "deeper";
    const std::pair<std::vector<std::string>, std::string> folderRows[] = {
        { { "export-tracks", "--dir", "relative/out" }, "{\"error\":\"--dir must be an absolute path: relative\\/out\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "export-tracks", "--dir", hidden.string() },
          "{\"error\":\"--dir must be an empty folder so every file in it is this export: " + jsonEscapedPath (hidden.string())
              + "\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "export-tracks", "--dir", made.string() }, "{\"error\":\"Logic Pro is not running\",\"ok\":false,\"step\":\"launch\"}\n" },
        { { "quit" }, "{\"error\":\"quit requires --dont-save\",\"ok\":false,\"step\":\"args\"}\n" },
        { { "quit", "--dont-save" }, "{\"error\":\"Logic Pro is not running\",\"ok\":false,\"step\":\"launch\"}\n" },
        { { "remove-duplicate-control-surface" }, "{\"error\":\"Logic Pro is not running\",\"ok\":false,\"step\":\"launch\"}\n" },
    };
    for (const auto& [arguments, output] : folderRows)
    {
        const auto run = runProgram (link.string(), arguments);
        EXPECT_EQ (run.out, output) << arguments[0];
        EXPECT_EQ (run.status, 1);
    }
    EXPECT_TRUE (fs::is_directory (made)) << "made with its parents before the launch step failed";
    // The refused relative path must not have been created under the working directory either.
    EXPECT_FALSE (fs::exists ("relative"));
    fs::remove_all (folder);
}
} // namespace
