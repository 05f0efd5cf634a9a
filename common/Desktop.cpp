#include "common/Desktop.h"

#include "common/PlatformTexts.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vesk::desktop
{
namespace
{
bool hasControlOrSpace (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

// The host part of "scheme://host[:port]/…", or empty when it is not a plain
// name, IPv4 address or bracketed IPv6 address.
juce::String hostOf (const juce::String& address, int schemeLength)
{
    const auto rest = address.substring (schemeLength);
    const auto end = rest.indexOfAnyOf ("/?#");
    auto authority = end < 0 ? rest : rest.substring (0, end);
    if (authority.contains ("@"))
        return {}; // no credentials in an address we open
    juce::String host = authority;
    if (authority.startsWith ("["))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return {};
        host = authority.substring (1, close);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty() && ! (after.startsWith (":") && after.substring (1).containsOnly ("0123456789")))
            return {};
        return host.isNotEmpty() && host.containsOnly ("0123456789abcdefABCDEF:.") ? "[" + host + "]" : juce::String();
    }
    if (const auto colon = authority.indexOfChar (':'); colon >= 0)
    {
        const auto port = authority.substring (colon + 1);
        if (! port.containsOnly ("0123456789"))
            return {};
        host = authority.substring (0, colon);
    }
    if (host.isEmpty() || host.startsWith ("-") || host.startsWith (".")
        || ! host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
        return {};
    return host;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost") || host == "[::1]";
}
} // namespace

bool isWebAddress (const juce::String& address)
{
    constexpr int schemeLength = 8; // "https://"
    return address.startsWithIgnoreCase ("https://") && ! hasControlOrSpace (address)
        && hostOf (address, schemeLength).isNotEmpty();
}

bool isWebAddressOrLoopback (const juce::String& address)
{
    if (isWebAddress (address))
        return true;
    constexpr int schemeLength = 7; // "http://"
    return address.startsWithIgnoreCase ("http://") && ! hasControlOrSpace (address)
        && isLoopbackHost (hostOf (address, schemeLength));
}

bool isSettingsAddress (const juce::String& address)
{
    if (address.isEmpty())
        return false;
    for (const auto* known : platform::texts().settingsAddresses)
        if (known != nullptr && address == known)
            return true;
    return false;
}

bool openAddress (const juce::String& address)
{
    if (address.isEmpty() || address.startsWith ("-") || hasControlOrSpace (address))
        return false;

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
        return false;
    // A process group of its own, so the terminal's Ctrl-C for the program does
    // not reach the browser. (A new session would fail whenever this process
    // leads its own group, as a program started from a shell does.)
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    std::string program ("xdg-open");
    std::string argument (address.toStdString());
    char* argv[] = { program.data(), argument.data(), nullptr };

    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    if (spawned != 0)
        return false;

    // Reap it whenever it ends, so no zombie stays behind.
    std::thread ([pid] { int status = 0; ::waitpid (pid, &status, 0); }).detach();
    return true;
}
} // namespace vesk::desktop
