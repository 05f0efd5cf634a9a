/*
 * Carries out the platform services that exist on Linux: starting and ending child processes,
 * reading language settings, time, environment, process facts and raw output. File questions go on
 * to local_files and language matching to the functions in Language.cpp. A launched program is
 * owned by the SpawnedChild that launch returns, and dropping that object ends the program.
 * Failures come back as empty optionals or a null pointer, so callers have to test for them.
 */
#include "tools/logic_driver/src/LinuxPlatform.h"

#include "tools/logic_driver/src/Language.h"
#include "tools/logic_driver/src/LocalFiles.h"

#include "common/ChildSpawn.h"

#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace vesk::logic
{
namespace
{
// The platform's answer when the application to automate does not run.
constexpr int processNotFound = -600;

// Owns one child process. Once reaped is set the pid is not used again, because the system may
// have given that number to another process.
class SpawnedChild final : public ChildProcess
{
public:
    explicit SpawnedChild (pid_t p) : pid (p) {}
    // Destruction can block: terminate allows the child about half a second before it forces the
    // end.
    ~SpawnedChild() override { terminate(); }

    bool running() override
    {
        if (reaped)
            return false;
        int status = 0;
        const pid_t answer = ::waitpid (pid, &status, WNOHANG);
        // waitpid answers 0 while the child lives and its pid once it has ended, which also
        // collects it. ECHILD means there is no such child left to wait for, so that counts as
        // ended too.
        if (answer == pid || (answer < 0 && errno == ECHILD))
            reaped = true;
        return ! reaped;
    }

    void terminate() override
    {
        if (! running())
            return;
        // Its group too: whatever it started goes with it.
        ::kill (-pid, SIGTERM);
        ::kill (pid, SIGTERM);
        // Up to 50 pauses of 10 ms, about half a second for a clean exit. running collects the
        // child as soon as it ends, which stops the loop early.
        for (int i = 0; i < 50 && running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (running())
        {
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);
            int status = 0;
            // SIGKILL cannot be ignored, so a blocking wait is fine here and leaves no zombie. A
            // signal arriving during the wait only restarts it.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            reaped = true;
        }
    }

private:
    pid_t pid;
    bool reaped = false;
};

// write may accept only part of the bytes, so the rest is offered again until none remain. An
// interrupted call is repeated; another error ends the loop and the remaining bytes are dropped.
void writeAll (int fd, std::string_view bytes)
{
    while (! bytes.empty())
    {
        const ssize_t written = ::write (fd, bytes.data(), bytes.size());
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix (static_cast<size_t> (written));
    }
}
} // namespace

LinuxDesktop::LinuxDesktop (std::string first) : firstArgument (std::move (first)) {}

// The same object fills all ten places, each taking it as the interface it needs.
Platform LinuxDesktop::platform() { return Platform { *this, *this, *this, *this, *this, *this, *this, *this, *this, *this }; }

double LinuxDesktop::secondsSinceLastEvent (int)
{
    // No system-wide input watch here: the musician never counts as busy.
    return std::numeric_limits<double>::infinity();
}

// automation::status turns this code into "logicNotRunning", whether or not asking was allowed.
std::optional<int> LinuxDesktop::automationPermission (const std::string&, bool) { return processNotFound; }

// Returns null when the program could not be started. Otherwise the caller owns the child and must
// keep the object for as long as the program should run.
std::unique_ptr<ChildProcess> LinuxDesktop::launch (const std::string& path, const std::vector<std::string>& arguments)
{
    // As every outside program of ours starts: its output going nowhere, in a
    // group of its own, holding none of our descriptors but the three.
    spawn::ChildSetup setup;
    posix_spawn_file_actions_addopen (setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (setup.actions(), 2, "/dev/null", O_WRONLY, 0);

    // By convention the first argument is the program's own path.
    std::vector<std::string> argv { path };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of argv, so they are taken only once argv is complete,
    // and by reference. Growing argv afterwards could move the strings and leave the pointers
    // dangling.
    for (auto& argument : argv)
        pointers.push_back (argument.data());
    // The argument list must end with a null pointer.
    pointers.push_back (nullptr);

    pid_t pid = 0;
    if (setup.spawn (pid, path.c_str(), pointers.data(), false) != 0)
        return nullptr;
    return std::make_unique<SpawnedChild> (pid);
}

// The first variable that yields a usable language decides and later ones are not read.
// "pt_BR.UTF-8:en" gives "pt-BR" and "en".
std::vector<std::string> LinuxDesktop::systemPreferredLanguages()
{
    std::vector<std::string> languages;
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        const char* value = std::getenv (name);
        if (value == nullptr || *value == 0)
            continue;
        std::string text (value);
        size_t start = 0;
        while (start <= text.size())
        {
            // With no further colon, end is the text's size, so start then goes one past it and
            // the loop ends.
            const size_t end = std::min (text.find (':', start), text.size());
            std::string item = text.substr (start, end - start);
            // Drops the encoding and then the modifier: "ca_ES.UTF-8@valencia" becomes "ca_ES".
            item = item.substr (0, item.find ('.'));
            item = item.substr (0, item.find ('@'));
            for (auto& c : item)
                if (c == '_')
                    c = '-';
            // "C" and "POSIX" are locales without a language. "C.UTF-8" is caught as well, since
            // its encoding is already cut off.
            if (! item.empty() && item != "C" && item != "POSIX")
                languages.push_back (item);
            start = end + 1;
        }
        if (! languages.empty())
            break;
    }
    if (languages.empty())
        languages.push_back ("en");
    return languages;
}

std::vector<std::string> LinuxDesktop::preferredLocalizations (const std::vector<std::string>& available,
                                                               const std::vector<std::string>& preferred)
{
    return matchLocalizations (available, preferred);
}

std::optional<std::string> LinuxDesktop::englishName (const std::string& language) { return languageNameInEnglish (language); }

double LinuxDesktop::now()
{
    using namespace std::chrono;
    // The steady clock does not jump when the wall clock is set, but its start is arbitrary, so
    // only differences between two readings mean anything.
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

void LinuxDesktop::sleep (double seconds)
{
    if (seconds > 0.0)
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
}

std::optional<std::string> LinuxDesktop::get (const std::string& name)
{
    const char* value = std::getenv (name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string (value);
}

int LinuxDesktop::ownPid() { return static_cast<int> (::getpid()); }

std::optional<std::string> LinuxDesktop::processName (int pid)
{
    // The kernel keeps at most 15 characters of a name here, so longer program names arrive
    // shortened. A pid that does not exist has no such file and gives none.
    std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
    std::string name;
    if (! comm || ! std::getline (comm, name) || name.empty())
        return std::nullopt;
    return name;
}

std::string LinuxDesktop::programPath()
{
    // A slash means the program was started by path. A relative one resolves against the current
    // folder, so the answer depends on that not having changed since the start.
    if (firstArgument.find ('/') != std::string::npos)
        if (auto resolved = realPath (firstArgument))
            return *resolved;
    // Started through PATH: the kernel knows the file.
    if (auto resolved = realPath ("/proc/self/exe"))
        return *resolved;
    return firstArgument;
}

// Needs the path to exist, unlike resolvedPath, which also accepts one whose end is missing.
std::optional<std::string> LinuxDesktop::realPath (const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath (path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string (buffer);
}

// Goes straight to the descriptor without buffering, so nothing needs flushing, but the order
// relative to buffered stdio output is not kept.
void LinuxDesktop::write (std::string_view bytes) { writeAll (1, bytes); }

void LinuxDesktop::writeError (std::string_view bytes) { writeAll (2, bytes); }
bool LinuxDesktop::isReadableFile (const std::string& path) { return local_files::isReadableFile (path); }
std::optional<std::string> LinuxDesktop::createFolders (const std::string& path) { return local_files::createFolders (path); }
std::optional<std::vector<std::string>> LinuxDesktop::folderEntries (const std::string& path) { return local_files::folderEntries (path); }
std::optional<std::int64_t> LinuxDesktop::fileSize (const std::string& path) { return local_files::fileSize (path); }
std::string LinuxDesktop::resolvedPath (const std::string& path) { return local_files::resolvedPath (path); }

} // namespace vesk::logic
