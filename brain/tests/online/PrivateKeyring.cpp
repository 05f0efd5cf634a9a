/*
 * Runs a private D-Bus session bus and an unlocked keyring daemon as child processes and takes
 * both down again. The start has a fixed order: the bus prints its address, the address goes into
 * this process's environment, the keyring inherits it, and repeated dbus-send runs ask the bus
 * whether the Secret Service name has an owner. A pid of -1 stands for no child throughout. As the
 * address sits in the process environment, other code in this process finds the private bus too.
 */
#include "brain/tests/online/PrivateKeyring.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vesk::brain::testing
{
namespace
{
// Starts a program with an argument vector; stdin and stdout may be given
// pipe ends, stderr goes to /dev/null. -1 when it cannot be started.
pid_t spawn (const std::vector<std::string>& args, char** envp, int stdinFd, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, stdinFd, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
    // With VESK_KEYRING_DEBUG set, even to an empty value, the child keeps the stderr it inherits.
    if (std::getenv ("VESK_KEYRING_DEBUG") == nullptr) posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    // The spawn call wants writable char pointers, so they point into a local copy, which must not
    // change once they are taken.
    std::vector<std::string> copy (args);
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy (&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end (at most `limitMs`) and returns its standard output.
std::string capture (const std::vector<std::string>& args, int limitMs)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return {};
    // The parent's write end is closed right after the spawn; while it stayed open, the read below
    // could not report end of file.
    const pid_t pid = spawn (args, environ, -1, fds[1]);
    ::close (fds[1]);
    std::string out;
    if (pid > 0)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;
        char buffer[512];
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            pollfd p { fds[0], POLLIN, 0 };
            // A quiet 50 ms only goes round again, so the time limit is kept even when the program
            // prints nothing.
            if (::poll (&p, 1, 50) <= 0)
                continue;
            const auto n = ::read (fds[0], buffer, sizeof (buffer));
            if (n <= 0)
                break;
            out.append (buffer, static_cast<size_t> (n));
        }
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
    ::close (fds[0]);
    return out;
}

void endChild (pid_t& pid)
{
    // Needed before any kill: -1 would signal every process this user may signal, and 0 the whole
    // process group.
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    int status = 0;
    // 100 rounds of 20 ms give the child about two seconds to end on SIGTERM before SIGKILL.
    // Either way it is reaped and pid becomes -1, so a second call does nothing.
    for (int i = 0; i < 100; ++i)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        juce::Thread::sleep (20);
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    pid = -1;
}
} // namespace

PrivateKeyring::~PrivateKeyring()
{
    // This body runs before the members are destroyed, so both daemons have ended by the time the
    // folder goes.
    stop();
}

bool PrivateKeyring::start (juce::String& whyNot)
{
    // The bus prints its address on the pipe once it listens.
    int out[2];
    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        whyNot = "no pipe for the session bus";
        return false;
    }
    busPid = spawn ({ "dbus-daemon", "--session", "--nofork", "--print-address" }, environ, -1, out[1]);
    ::close (out[1]);
    if (busPid <= 0)
    {
        ::close (out[0]);
        whyNot = "dbus-daemon could not be started";
        return false;
    }

    std::string address;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000;
    while (address.find ('\n') == std::string::npos && juce::Time::getMillisecondCounterHiRes() < end)
    {
        pollfd p { out[0], POLLIN, 0 };
        if (::poll (&p, 1, 50) <= 0)
            continue;
        char buffer[256];
        const auto n = ::read (out[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        // The address may arrive in pieces, so it is gathered until a newline ends it.
        address.append (buffer, static_cast<size_t> (n));
    }
    ::close (out[0]);
    if (address.find ('\n') == std::string::npos)
    {
        whyNot = "the private session bus printed no address";
        stop();
        return false;
    }
    address.resize (address.find ('\n'));

    // The flag tells a variable that was unset from one that was set but empty, so that stop can
    // put back either.
    if (const char* old = std::getenv ("DBUS_SESSION_BUS_ADDRESS"))
    {
        hadAddress = true;
        oldAddress = old;
    }
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // The keyring lives in the temporary folder and is unlocked with a password
    // given on its standard input.
    const auto run = folder.file ("run");
    const auto data = folder.file ("data");
    run.createDirectory();
    data.createDirectory();
    ::chmod (run.getFullPathName().toRawUTF8(), 0700);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // These three are replaced below; leaving the old entries in would give the child each
        // name twice. The equals sign keeps a longer name that merely begins with HOME from
        // matching.
        if (entry.rfind ("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind ("XDG_DATA_HOME=", 0) == 0 || entry.rfind ("HOME=", 0) == 0)
            continue;
        envStrings.push_back (entry);
    }
    envStrings.push_back ("XDG_RUNTIME_DIR=" + run.getFullPathName().toStdString());
    envStrings.push_back ("XDG_DATA_HOME=" + data.getFullPathName().toStdString());
    envStrings.push_back ("HOME=" + folder.path().getFullPathName().toStdString());
    std::vector<char*> envp;
    // Pointers are taken only after the last string is added, because a growing vector moves its
    // strings.
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    int in[2];
    if (::pipe2 (in, O_CLOEXEC) != 0)
    {
        whyNot = "no pipe for the keyring";
        stop();
        return false;
    }
    keyringPid = spawn ({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" }, envp.data(), in[0], -1);
    ::close (in[0]);
    // The array holds ten bytes with its terminating zero, and sizeof minus one sends the nine
    // characters of the password alone.
    const char password[] = "vesk-test";
    [[maybe_unused]] const auto written = ::write (in[1], password, sizeof (password) - 1);
    ::close (in[1]);
    if (keyringPid <= 0)
    {
        whyNot = "gnome-keyring-daemon could not be started";
        stop();
        return false;
    }

    // Ready once the keyring owns the Secret Service name on the bus.
    for (int i = 0; i < 100; ++i)
    {
        const auto reply = capture ({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets" },
                                    2000);
        if (reply.find ("boolean true") != std::string::npos)
            return true;
        int status = 0;
        if (::waitpid (keyringPid, &status, WNOHANG) == keyringPid)
        {
            // waitpid has just reaped the daemon, so its pid is dropped before stop could signal a
            // number that may by now belong to another process.
            keyringPid = -1;
            whyNot = "gnome-keyring-daemon ended at once";
            stop();
            return false;
        }
        juce::Thread::sleep (100);
    }
    whyNot = "the keyring never appeared on the private session bus";
    stop();
    return false;
}

void PrivateKeyring::stop()
{
    // The keyring is a client of the bus, so it ends while its bus is still there.
    endChild (keyringPid);
    endChild (busPid);
    if (hadAddress)
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", oldAddress.c_str(), 1);
    else
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    hadAddress = false;
}
} // namespace vesk::brain::testing
