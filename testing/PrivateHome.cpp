#include "testing/PrivateHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vesk::testing
{
namespace
{
bool makeFolder (const std::string& path)
{
    if (::mkdir (path.c_str(), 0700) == 0)
        return true;
    std::fprintf (stderr, "The test folder %s could not be made: %s.\n", path.c_str(), std::strerror (errno));
    return false;
}

// A loopback port bound here and never listened on: a connection to it is
// refused, and no brain started meanwhile can take it. -1 when none was bound.
int holdUnusedPort (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (fd);
        return -1;
    }
    port = ntohs (address.sin_port);
    return fd;
}
} // namespace

PrivateHome::PrivateHome()
{
    const char* temporary = std::getenv ("TMPDIR");
    std::string pattern = std::string (temporary != nullptr && *temporary == '/' ? temporary : "/tmp") + "/vesk-test-home-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::fprintf (stderr, "The test folder %s could not be made: %s.\n", pattern.c_str(), std::strerror (errno));
        return;
    }
    const std::string made = pattern;
    const auto home = made + "/home";
    // The runtime folder lies outside the home, as a desktop's does: GLib's
    // caches go there, and tests that watch a home see only what we write.
    const auto runtime = made + "/run";
    int port = 0;
    portHolder = holdUnusedPort (port);
    if (! makeFolder (home) || ! makeFolder (runtime) || portHolder < 0)
    {
        if (portHolder < 0)
            std::fprintf (stderr, "No loopback port could be held for the tests.\n");
        std::error_code ignored;
        std::filesystem::remove_all (made, ignored);
        return;
    }
    root = made;

    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv ("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // lilv reads LV2_PATH (default ~/.lv2 and the system folders); JUCE's hosts
    // look in ~/.lv2 and ~/.vst3 of HOME.
    ::setenv ("LV2_PATH", (home + "/.lv2").c_str(), 1);
    ::setenv ("VESK_BRAIN_PORT", std::to_string (port).c_str(), 1);
    // The user's session bus holds the user's keyring; tests that want one start
    // a private bus of their own.
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
}

PrivateHome::~PrivateHome()
{
    if (portHolder >= 0)
        ::close (portHolder);
    if (root.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}
} // namespace vesk::testing
