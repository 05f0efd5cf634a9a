/*
 * Watches from its own thread whether the driver can be reached, which project is open and what
 * set-up risks there are, and keeps the latest answers for others to read. Each round of run calls
 * refresh, which questions the session without the lock and then stores the results under it; the
 * getters and brainInfo copy from there. The two callbacks run on this thread after the lock is
 * released, so they may call the getters.
 */
#include "brain/program/BrainSetup.h"

#include "brain/base/Json.h"
#include "common/Desktop.h"


namespace vesk::brain
{
namespace
{
juce::var stringList (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return list;
}
} // namespace

BrainSetup::BrainSetup (LogicSession& s, juce::String path, int interval)
    : juce::Thread ("VeskBrain setup check"), session (s), brainPath (std::move (path)), intervalMs (interval)
{
}

BrainSetup::~BrainSetup()
{
    stop();
}

void BrainSetup::start()
{
    startThread();
}

void BrainSetup::stop()
{
    // The flag goes first and the notify then wakes the thread from its pause, so it need not
    // sleep out the interval.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (5000);
}

bool BrainSetup::refresh()
{
    // The session may be slow to answer, so it is asked before the lock is taken and readers are
    // not kept waiting.
    const bool nowAvailable = session.isAvailable();
    const auto nowReason = nowAvailable ? juce::String() : session.unavailableReason();

    bool due = false;
    {
        std::lock_guard<std::mutex> g (lock);
        // Makes the preflight due on every third call: the counter goes 0, 1, 2 and back to 0, and
        // the call that finds 2 is the due one.
        const int c = refreshCounter;
        due = c >= 2;
        refreshCounter = c < 2 ? c + 1 : 0;
    }

    const auto project = session.currentProject();
    // The path identifies the project, the name stands in when there is no path, and no project
    // gives an empty key.
    const auto nowKey = project ? (project->path.isNotEmpty() ? project->path : project->name) : juce::String();

    bool ran = false;
    juce::StringArray fresh;
    if (due && nowAvailable)
    {
        const auto playing = session.isPlaying();
        // Skipped while playback is known to be running; an unknown state does not hold it back.
        if (! (playing && *playing))
        {
            for (const auto& f : runPreflight (session, nullptr).findings)
                if (f.id != "armed-track")
                    fresh.add (f.sentence);
            ran = true;
        }
    }

    const auto notes = nowAvailable ? session.setupNotes() : juce::StringArray();
    const auto url = session.settingsUrl();

    std::lock_guard<std::mutex> g (lock);
    // Earlier findings stay when the check was not due or was skipped for playback. They are
    // cleared only when it was due and the driver was unavailable.
    if (ran)
        preflightRisks = fresh;
    else if (due && ! nowAvailable)
        preflightRisks.clear();
    auto newRisks = preflightRisks;
    newRisks.addArray (notes);
    key = nowKey;

    // The project key is left out, because run compares it separately and reports it through its
    // own callback.
    const bool changed = nowAvailable != available || nowReason != reason || newRisks != risks || url != link;
    available = nowAvailable;
    reason = nowReason;
    risks = newRisks;
    link = url;
    return changed;
}

bool BrainSetup::driverAvailable() const
{
    std::lock_guard<std::mutex> g (lock);
    return available;
}

juce::String BrainSetup::driverReason() const
{
    std::lock_guard<std::mutex> g (lock);
    return reason;
}

juce::StringArray BrainSetup::setupRisks() const
{
    std::lock_guard<std::mutex> g (lock);
    return risks;
}

juce::String BrainSetup::projectKey() const
{
    std::lock_guard<std::mutex> g (lock);
    return key;
}

juce::String BrainSetup::settingsUrl() const
{
    std::lock_guard<std::mutex> g (lock);
    return link;
}

juce::var BrainSetup::brainInfo (bool aiAvailable, const juce::String& model, bool mackieConnected) const
{
    // One lock over the whole object keeps its fields from the same refresh. The getters take this
    // same non-recursive mutex, so the members are read directly.
    std::lock_guard<std::mutex> g (lock);
    return json::object ({ { "type", "brain_info" },
                           { "aiAvailable", aiAvailable },
                           { "model", model },
                           { "mackieConnected", mackieConnected },
                           { "driverAvailable", available },
                           { "driverReason", reason },
                           { "brainPath", brainPath },
                           { "settingsUrl", link },
                           { "setupRisks", stringList (risks) } });
}

bool BrainSetup::openSettings() const
{
    // Works on a copy, so the lock is not held while the address is opened.
    const auto url = settingsUrl();
    return desktop::isSettingsAddress (url) && desktop::openAddress (url);
}

void BrainSetup::run()
{
    // The first look runs here too, beside the server: a Logic that does not
    // answer holds up nobody. It is always reported.
    for (bool first = true; ! threadShouldExit(); first = false)
    {
        if (! first)
            wait (intervalMs);
        if (threadShouldExit())
            return;
        // Read before the refresh replaces it, so that a project change can be told afterwards.
        const auto before = projectKey();
        const bool changed = refresh();
        if (threadShouldExit())
            return;
        if ((changed || first) && onSetupChanged)
            onSetupChanged();
        if (onProjectChanged && projectKey() != before)
            onProjectChanged();
    }
}
} // namespace vesk::brain
