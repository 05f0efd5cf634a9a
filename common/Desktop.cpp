/*
 * Judges whether an address may be opened and hands it to xdg-open in a child process. The web
 * checks first refuse control characters and spaces, then need a host that hostOf can parse; plain
 * http passes only for this machine. openAddress does not check the scheme, so callers must pick
 * the fitting check first. A detached thread collects the child's exit status and shares it with a
 * caller that chooses to wait.
 */
#include "common/Desktop.h"

#include "common/ChildSpawn.h"
#include "common/PlatformTexts.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <thread>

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
    // Brackets come first, because the colons of an IPv6 address would otherwise be taken for the
    // start of a port.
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
        // Split at the first colon: "localhost:8080" gives the port "8080", while a bare "::1"
        // gives ":1", which is not all digits and is refused.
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
    // An exact match, letter case included; null entries in the list are skipped.
    for (const auto* known : platform::texts().settingsAddresses)
        if (known != nullptr && address == known)
            return true;
    return false;
}

bool openAddress (const juce::String& address, int failureWaitMs)
{
    // A leading dash would be read by xdg-open as an option.
    if (address.isEmpty() || address.startsWith ("-") || hasControlOrSpace (address))
        return false;

    std::string program ("xdg-open");
    std::string argument (address.toStdString());
    char* argv[] = { program.data(), argument.data(), nullptr };

    // The standard three only: no sign-in listener or message-queue socket of ours.
    spawn::ChildSetup setup;
    pid_t pid = 0;
    if (setup.spawn (pid, "xdg-open", argv, true) != 0)
        return false;

    // Reaped whenever it ends, so no zombie stays behind; a caller that can wait
    // hears of a quick failure (no browser, no handler).
    struct Ending
    {
        std::mutex lock;
        std::condition_variable done;
        std::optional<int> status;
    };
    // Shared ownership, because the thread can outlive this call when the wait times out.
    auto ending = std::make_shared<Ending>();
    std::thread ([pid, ending] {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        {
            std::lock_guard<std::mutex> g (ending->lock);
            ending->status = status;
        }
        ending->done.notify_all();
    }).detach();

    if (failureWaitMs <= 0)
        return true;
    std::unique_lock<std::mutex> g (ending->lock);
    // The predicate also covers a child that ended before the wait began.
    ending->done.wait_for (g, std::chrono::milliseconds (failureWaitMs), [&] { return ending->status.has_value(); });
    // No status yet means the program is still running, which counts as opened. Otherwise only a
    // normal exit with code 0 does.
    return ! ending->status || (WIFEXITED (*ending->status) && WEXITSTATUS (*ending->status) == 0);
}
} // namespace vesk::desktop
