/*
 * Polls the account service on a low-priority thread and keeps the current offer for the panels.
 * Each round fetches a reply, has interpret() judge it, stores the result under the lock and calls
 * onChange if it differs. A failed request keeps the previous offer until the next round.
 */
#include "brain/program/UpdateChecker.h"

#include "common/Desktop.h"

#include "brain/base/Json.h"
#include "brain/online/Http.h"
#include "brain/program/CompareVersions.h"

namespace vesk::brain
{
UpdateChecker::UpdateChecker (juce::String url, juce::String v)
    : juce::Thread ("VeskEQ updates"), accountUrl (std::move (url)), version (std::move (v))
{
}

UpdateChecker::~UpdateChecker()
{
    stop (3000);
}

void UpdateChecker::start()
{
    startThread (juce::Thread::Priority::low);
}

bool UpdateChecker::stop (int timeoutMs)
{
    signalThreadShouldExit();
    // Wakes run() from its long wait; the exit flag is set first, so the woken thread sees it.
    notify();
    return waitForThreadToExit (timeoutMs);
}

bool UpdateChecker::checkNow()
{
    const auto response = http::send ("GET", accountUrl + "/api/v1/latest", {}, {}, 20000, {},
                                      [this] { return threadShouldExit(); });
    if (! response.ok || response.status < 200 || response.status > 299)
        return false;

    const auto fresh = interpret (response.body, version);
    bool changed = false;
    {
        std::lock_guard<std::mutex> g (lock);
        // Compared as JSON text, because two vars holding separate objects are unequal even when
        // their contents match.
        changed = juce::JSON::toString (fresh, true) != juce::JSON::toString (offer, true);
        offer = fresh;
    }
    if (changed)
    {
        if (fresh.getDynamicObject() == nullptr)
            juce::Logger::writeToLog ("VeskEQ is up to date");
        else
            juce::Logger::writeToLog ("Update available: VeskEQ " + fresh["version"].toString());
        // Called outside the lock, since listeners read brainInfoField(), which takes it.
        if (onChange)
            onChange();
    }
    return changed;
}

juce::var UpdateChecker::interpret (const juce::String& body, const juce::String& current)
{
    const auto parsed = juce::JSON::parse (body);
    const auto offered = parsed["version"].toString().trim();
    const auto url = parsed["url"].toString().trim();
    // A malformed body has no version and ends here as no offer. The version must be strictly
    // newer: 1.3.0 is offered to 1.2.9, but not to 1.3.0.
    if (offered.isEmpty() || current.isEmpty() || account::compareVersions (offered, current) < 1 || ! desktop::isWebAddress (url))
        return {};
    return json::object ({ { "version", offered }, { "url", url }, { "notes", parsed["notes"].toString().substring (0, 2000) } });
}

juce::var UpdateChecker::brainInfoField() const
{
    std::lock_guard<std::mutex> g (lock);
    return offer;
}

void UpdateChecker::run()
{
    while (! threadShouldExit())
    {
        checkNow();
        if (threadShouldExit())
            return;
        wait (intervalMs);
    }
}
} // namespace vesk::brain
