#include "brain/online/BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vesk::brain
{
bool openInBrowser (const juce::String& url)
{
    if (! (url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://")))
        return false;

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
        return false;
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    std::string program ("xdg-open");
    std::string address (url.toStdString());
    char* argv[] = { program.data(), address.data(), nullptr };

    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    if (spawned != 0)
        return false;

    // Reap it whenever it ends, so no zombie stays behind.
    std::thread ([pid] { int status = 0; ::waitpid (pid, &status, 0); }).detach();
    return true;
}
} // namespace vesk::brain
