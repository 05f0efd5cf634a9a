/*
 * Runs the brain program as a child process in a home of its own. BrainHome makes the folders and
 * a map of environment variables, and start lays that map over the tester's environment before it
 * spawns the program with its output going to a file. The pid and the optional exit status are the
 * shared state: the child can be reaped only once, so whichever call reaps it through waitForExit
 * stores the status, and the other methods look there before they touch the pid.
 */
#include "brain/tests/program/BrainProcess.h"

#include "common/ArgumentVector.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vesk::brain::testing
{
BrainHome::BrainHome()
{
    for (const auto* sub : { "run", "data", "state", "home" })
        folder.file (sub).createDirectory();
    ::chmod (folder.file ("run").getFullPathName().toRawUTF8(), 0700);

    environment["HOME"] = folder.file ("home").getFullPathName().toStdString();
    environment["XDG_RUNTIME_DIR"] = folder.file ("run").getFullPathName().toStdString();
    environment["XDG_DATA_HOME"] = folder.file ("data").getFullPathName().toStdString();
    environment["XDG_STATE_HOME"] = folder.file ("state").getFullPathName().toStdString();
    environment["DBUS_SESSION_BUS_ADDRESS"] = ""; // removed, see BrainProcess::start
    // Nothing reaches the real services: unreachable loopback addresses unless a test names its stand-ins.
    environment["VESK_ACCOUNT_URL"] = "http://127.0.0.1:9";
    environment["VESK_IDENTITY_URL"] = "http://127.0.0.1:9";
    environment["VESK_TOKEN_URL"] = "http://127.0.0.1:9";
    // Names a file in a folder that is not created here, so no driver is found unless a test puts
    // another path or an empty value in its place.
    environment["VESKEQ_LOGIC_CLI"] = folder.file ("no-driver/veskeq-logic").getFullPathName().toStdString();
}

BrainProcess::~BrainProcess()
{
    // A stored status means the child was already reaped and its pid may belong to another process
    // by now. SIGKILL cannot be caught, so the blocking wait that follows comes to an end.
    if (pid > 0 && ! status)
    {
        ::kill (pid, SIGKILL);
        int s = 0;
        ::waitpid (pid, &s, 0);
    }
}

juce::File BrainProcess::program()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("VeskBrain");
}

int BrainProcess::freePort()
{
    // Below the kernel's range for port 0 and outgoing connections: a port
    // found free there is not handed to the next socket of some other test in
    // the moment before the brain binds it (every test process holds one such
    // port of its own).
    int ephemeralLow = 32768, ephemeralHigh = 60999;
    if (std::FILE* range = std::fopen ("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        // A half-read line may have changed the first number already, so both go back to their
        // defaults.
        if (std::fscanf (range, "%d %d", &ephemeralLow, &ephemeralHigh) != 2)
            ephemeralLow = 32768, ephemeralHigh = 60999;
        std::fclose (range);
    }
    // With the defaults this gives 20000 to 32767. If the kernel's range starts at 20500, only 500
    // ports are left below it and the ports above its end are used; if those are too few as well,
    // everything from 1024 up is tried.
    int first = 20000, last = ephemeralLow - 1;
    if (last - first < 1000)
        first = ephemeralHigh + 1, last = 65535;
    if (last - first < 1000)
        first = 1024, last = 65535;

    // Seeded per process, so test programs running side by side begin their search at different
    // ports.
    static std::mt19937 pick (std::random_device {}() ^ (unsigned) ::getpid());
    const int span = last - first + 1;
    const int start = std::uniform_int_distribution<int> (0, span - 1) (pick);
    for (int i = 0; i < span; ++i)
    {
        // Walks the whole range once from a random start and wraps round: with 20000 to 32767 and
        // a start of 12767, the first port tried is 32767 and the next 20000.
        const int port = first + (start + i) % span;
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((std::uint16_t) port);
        const bool free = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);
        if (free)
            return port;
    }
    // Zero means that no port in the range could be bound.
    return 0;
}

bool BrainProcess::start (const juce::StringArray& arguments, const std::map<std::string, std::string>& environment,
                          const juce::File& workingDirectory)
{
    const ArgumentVector argv (executable != juce::File() ? executable : program(), arguments);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto name = entry.substr (0, entry.find ('='));
        // A name in the map drops the inherited entry, and the next loop adds it back only if it
        // has a value. The empty DBUS_SESSION_BUS_ADDRESS of BrainHome is therefore absent in the
        // child, not set to nothing.
        if (environment.count (name) == 0)
            envStrings.push_back (entry);
    }
    for (const auto& [name, value] : environment)
        if (! value.empty())
            envStrings.push_back (name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    const auto outPath = logs.file ("output.txt").getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added: stderr can share stdout's file only after that
    // is open, and closing everything from 3 up comes later so that the child inherits none of the
    // tests' sockets or pipes.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    std::string cwd;
    if (workingDirectory != juce::File())
    {
        cwd = workingDirectory.getFullPathName().toStdString();
        posix_spawn_file_actions_addchdir_np (&actions, cwd.c_str());
    }
    const int rc = ::posix_spawn (&pid, argv.program(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // After a failed spawn the content of pid is unspecified, and the other methods take any
    // positive value for a child.
    if (rc != 0)
        pid = -1;
    return rc == 0;
}

std::optional<int> BrainProcess::waitForExit (int timeoutMs)
{
    // Without a stored status and without a child this returns none at once, whatever the timeout.
    if (status || pid <= 0)
        return status;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The check comes before the clock, so a timeout of 0 still looks once; running relies on
    // that.
    do
    {
        int s = 0;
        if (::waitpid (pid, &s, WNOHANG) == pid)
        {
            // Exit status 2 is stored as 2 and an end by SIGKILL as -9, so the two kinds cannot be
            // confused.
            status = WIFEXITED (s) ? WEXITSTATUS (s) : -WTERMSIG (s);
            return status;
        }
        juce::Thread::sleep (10);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
    return std::nullopt;
}

void BrainProcess::signal (int sig)
{
    if (pid > 0 && ! status)
        ::kill (pid, sig);
}

bool BrainProcess::running()
{
    // The negation asks whether there is a status at all, so a child that ended with status 0 also
    // counts as gone. The call reaps a child that has ended.
    return pid > 0 && ! waitForExit (0);
}

juce::String BrainProcess::memoryMap() const
{
    return pid > 0 ? juce::File ("/proc/" + juce::String ((int) pid) + "/maps").loadFileAsString() : juce::String();
}

juce::String BrainProcess::output() const
{
    return logs.file ("output.txt").loadFileAsString();
}
} // namespace vesk::brain::testing
