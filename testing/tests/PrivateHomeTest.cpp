// A test process runs in folders and on a brain port of its own (testing/TestMain.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace
{
std::string variable (const char* name)
{
    const char* value = std::getenv (name);
    return value == nullptr ? std::string() : std::string (value);
}

// The mode bits of an owner's folder, or -1 when it is not a folder of ours.
int ownFolderMode (const std::string& path)
{
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    return static_cast<int> (st.st_mode & 0777);
}

int attempt (int port, bool connectToIt)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (static_cast<uint16_t> (port));
    const auto* a = reinterpret_cast<const sockaddr*> (&address);
    const int result = connectToIt ? ::connect (fd, a, sizeof (address)) : ::bind (fd, a, sizeof (address));
    const int error = result == 0 ? 0 : errno;
    ::close (fd);
    return error;
}

TEST (TestProcess, RunsInFoldersOfItsOwn)
{
    const auto home = variable ("HOME");
    ASSERT_FALSE (home.empty());
    if (const auto* user = ::getpwuid (::geteuid()); user != nullptr && user->pw_dir != nullptr)
    {
        EXPECT_NE (home, std::string (user->pw_dir)) << "the user's own home";
    }
    EXPECT_EQ (ownFolderMode (home), 0700) << home;
    EXPECT_EQ (ownFolderMode (home + "/.."), 0700) << "made for this process alone";

    for (const char* name : { "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LV2_PATH" })
        EXPECT_EQ (variable (name).rfind (home + "/", 0), 0u) << name << " = " << variable (name);
    const auto runtime = variable ("XDG_RUNTIME_DIR");
    EXPECT_EQ (runtime, home.substr (0, home.rfind ('/')) + "/run");
    EXPECT_EQ (ownFolderMode (runtime), 0700) << runtime;
    EXPECT_EQ (std::getenv ("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}

// A plug-in made in a test looks for its brain on a port nobody listens on, and
// that no brain started meanwhile can take.
TEST (TestProcess, HoldsABrainPortOfItsOwn)
{
    const auto text = variable ("VESK_BRAIN_PORT");
    ASSERT_FALSE (text.empty());
    const int port = std::atoi (text.c_str());
    ASSERT_GT (port, 0);
    EXPECT_NE (port, 47810) << "the brain's default port";
    EXPECT_EQ (attempt (port, true), ECONNREFUSED);
    EXPECT_EQ (attempt (port, false), EADDRINUSE);
}
} // namespace
