/*
 * Switches the mix between the last request's result, the values from before it (Compare) and dry
 * listening (Dry). Callers only record what is wanted and call launchCompare; on the worker,
 * syncCompare brings the applied state in line, releasing the old mode before applying another,
 * and repeats until the two agree. stateLock guards the shared state for short moments and is
 * never held while plug-ins are being restored or messages are sent. After a switch, each instance
 * is told its new last-request status.
 */
#include "brain/Session.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/base/Json.h"
#include "protocol/Messages.h"

#include <cmath>

namespace vesk::brain
{
namespace
{
// Only these kinds are set aside and put back by Compare. The others stay in place during the
// comparison and are named to the musician through notSwitchedPhrases.
bool isComparable (ChangeKind kind)
{
    switch (kind)
    {
        case ChangeKind::pluginParam:
        case ChangeKind::logicFader:
        case ChangeKind::logicPan:
        case ChangeKind::levelMap:
        case ChangeKind::paramMap:
        case ChangeKind::noteEdits: return true;
        case ChangeKind::logicTrack:
        case ChangeKind::logicMute:
        case ChangeKind::logicOutputPlugin:
        case ChangeKind::logicTrackPlugin:
        case ChangeKind::arrangement:
        case ChangeKind::graphSlot: return false;
    }
    return false;
}

// An instance with another id still matches when track name and role agree: a change made by "a1"
// on track "Lead" also applies to "b7" on "lead" in the same role. The role must have been
// recorded, and a change with no instance id cannot match by track.
bool appliesTo (const Change& change, const Instance& instance)
{
    if (change.instanceId == instance.id)
        return true;
    return change.instanceId.isNotEmpty() && change.instanceTrack.equalsIgnoreCase (instance.trackName)
        && change.instanceRole.has_value() && *change.instanceRole == instance.role();
}

juce::String counted (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}

juce::StringArray notSwitchedPhrases (const std::vector<Change>& changes)
{
    int tracks = 0, mutes = 0, arrangements = 0, outputs = 0, inserts = 0, slots = 0;
    for (const auto& c : changes)
    {
        switch (c.kind)
        {
            case ChangeKind::logicTrack: ++tracks; break;
            case ChangeKind::logicMute: ++mutes; break;
            case ChangeKind::logicOutputPlugin: ++outputs; break;
            case ChangeKind::logicTrackPlugin: ++inserts; break;
            case ChangeKind::arrangement: ++arrangements; break;
            case ChangeKind::graphSlot: ++slots; break;
            case ChangeKind::pluginParam:
            case ChangeKind::logicFader:
            case ChangeKind::logicPan:
            case ChangeKind::levelMap:
            case ChangeKind::paramMap:
            case ChangeKind::noteEdits: break;
        }
    }
    juce::StringArray phrases;
    if (tracks > 0)
        phrases.add (counted (tracks, "added track", "added tracks"));
    if (mutes > 0)
        phrases.add (counted (mutes, "mute", "mutes"));
    if (arrangements > 0)
        phrases.add (counted (arrangements, "arrangement", "arrangements"));
    // Gives one phrase without a number, however many output plug-in changes there were.
    if (outputs > 0)
        phrases.add ("Stereo Out insert");
    if (inserts > 0)
        phrases.add (counted (inserts, "added VeskEQ insert", "added VeskEQ inserts"));
    if (slots > 0)
        phrases.add (counted (slots, "Graph slot change", "Graph slot changes"));
    return phrases;
}

// Setting aside hands a change to tools.restore as it is, to return to its from side. Putting it
// back hands over this swapped copy: a move from 2 to 4 becomes 4 to 2, so the restore goes to 4.
// The argument is a copy, so the caller's change keeps its direction.
Change reversed (Change change)
{
    std::swap (change.from, change.to);
    std::swap (change.fromDisplay, change.toDisplay);
    std::swap (change.previousLevelMap, change.newLevelMap);
    return change;
}
} // namespace

void EngineerAgent::handleCompare (const juce::String& instanceId, bool active, bool dry)
{
    {
        std::lock_guard guard (stateLock);
        if (active)
        {
            // A comparison cannot begin while another job runs; the request is dropped without a
            // message.
            if (busy && ! compareWanted)
                return;
            // While a mode is on, only a repeat of the same request by the same owner passes. To
            // go from Compare to Dry, the owner has to switch off first.
            if (compareWanted && (compareOwner != instanceId || dryWanted != dry))
                return;
            compareOwner = instanceId;
            dryWanted = dry;
            compareWanted = true;
        }
        else
        {
            // Only the instance that switched the mode on may switch it off.
            if (compareOwner != instanceId || ! compareWanted)
                return;
            compareWanted = false;
        }
    }
    // Called with stateLock released: launchCompare may join the worker, which needs that lock to
    // finish, so holding it here could deadlock.
    launchCompare();
}

// Unlike handleCompare, this ends the mode whoever owns it. If a job holds the worker, no switch
// starts now, but the wish to end stays recorded.
void EngineerAgent::endCompare()
{
    compareWanted = false;
    launchCompare();
}

// Succeeds only once nothing is applied and the worker is idle. Success is tested before the time
// limit, so a release that completes at the last moment still counts.
bool EngineerAgent::releaseForShutdown (int timeoutMs)
{
    endCompare();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        bool applied;
        {
            std::lock_guard guard (stateLock);
            applied = compareApplied;
        }
        if (! applied && ! busy)
            return true;
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            return false;
        pauseFor (20);
        // A job that held the worker when Compare was ended: try again once it is done.
        if (applied && ! busy)
            launchCompare();
    }
}

// The caller must hold stateLock. The mode is compared only while something is applied, because
// dryWanted keeps its old value after switching off: with nothing wanted and nothing applied, a
// leftover dryWanted of true still counts as settled.
bool EngineerAgent::settledLocked() const
{
    return compareApplied == compareWanted.load() && (! compareApplied || dryApplied == dryWanted);
}

void EngineerAgent::launchCompare()
{
    // Giving up here loses nothing if another switch is under way: the wanted state is already
    // recorded, and that switch's loop reads it again before it ends.
    if (! takeBusyAfterFinish())
        return;
    // Stays up for the whole switch, so a prompt arriving meanwhile waits for it, within the limit
    // of takeBusyAfterFinish, instead of being refused.
    finishing = true;

    std::lock_guard guard (threadLock);
    if (worker.joinable())
        worker.join();
    // A Stop meant for an earlier job does not stop this one; at shutdown the
    // cancel stays set.
    if (! closing)
    {
        cancelled = false;
        stopRequested = false;
    }
    auto loop = [this] {
        for (;;)
        {
            try
            {
                syncCompare();
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog ("Compare failed: " + juce::String (e.what()));
            }
            // Released before the settled check, so no request falls between the two. A wish
            // recorded before the check is seen by it, and one recorded after it finds busy free
            // and can start its own thread.
            busy = false;
            {
                std::lock_guard state (stateLock);
                if (settledLocked())
                {
                    finishing = false;
                    return;
                }
            }
            // Another caller has taken busy and will join this thread, so it has to return rather
            // than carry on.
            if (! takeBusy())
            {
                finishing = false;
                return;
            }
        }
    };
    try
    {
        worker = std::thread (loop);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Compare failed: " + juce::String (e.what()));
        busy = false;
        finishing = false;
    }
}

void EngineerAgent::syncCompare()
{
    // Held for the whole switch, so two switches cannot interleave, while stateLock is taken only
    // to copy the state. A wish that changes during the switch is picked up by the next round of
    // the loop.
    std::lock_guard guard (compareLock);
    const bool wanted = compareWanted;
    bool applied, wantDry, appliedDry;
    {
        std::lock_guard state (stateLock);
        applied = compareApplied;
        wantDry = dryWanted;
        appliedDry = dryApplied;
    }

    // Anything applied in the wrong mode is released first. With Compare applied and Dry wanted,
    // the values set aside are put back and then Dry is applied, so the two never lie on top of
    // each other.
    if (applied && ! (wanted && wantDry == appliedDry))
        releaseCompare();
    if (! wanted || (applied && wantDry == appliedDry))
        return;
    if (wantDry)
        applyDry();
    else
        applyLastRequestAside();
}

void EngineerAgent::applyLastRequestAside()
{
    const auto project = currentProject();
    // Copied so that stateLock is not held through the restores, which may wait for plug-ins.
    std::vector<Change> changes;
    {
        std::lock_guard guard (stateLock);
        if (const auto found = lastRequests.find (project); found != lastRequests.end())
            changes = found->second.changes;
    }

    std::vector<Change> comparable;
    for (const auto& change : changes)
        if (isComparable (change.kind))
            comparable.push_back (change);

    // One budget for the whole switch, so plug-ins that do not answer cannot hold it up.
    const auto limits = EngineerTools::RestoreLimits::within (restoreBudgetMs, &cancelled);
    std::vector<Change> setAside;
    juce::StringArray errors;
    for (size_t i = 0; i < comparable.size(); ++i)
    {
        const auto& change = comparable[i];
        // Checked before each change, so the message counts this one too: stopping at index 2 of 5
        // reports 3 left.
        if (limits.stopped() || limits.spent())
        {
            errors.add (juce::String ((int) (comparable.size() - i)) + " of them "
                        + (limits.stopped() ? "were left because the work was stopped." : "were left because the plug-ins did not answer in time."));
            break;
        }
        if (comparable.size() > 1)
            juce::Logger::writeToLog ("Compare: setting aside " + juce::String ((int) i + 1) + " of "
                                      + juce::String ((int) comparable.size()));
        const auto result = tools.restore (change, limits);
        // A value that went out without confirmation may have taken effect; it is
        // set aside too, so releasing puts the request's value back either way.
        if (result.restored || result.unconfirmed)
            setAside.push_back (change);
        // An unconfirmed value is therefore both remembered for putting back and reported as an
        // error.
        if (! result.restored)
            errors.add (result.error);
    }

    {
        std::lock_guard guard (stateLock);
        // One change set aside is enough to count as comparing; the rest are explained in
        // compareError.
        compareApplied = ! setAside.empty();
        dryApplied = false;
        aside = setAside;
        asideProject = project;
        compareError = errors.isEmpty() ? juce::String()
                                        : "Compare could not set everything aside: " + errors.joinIntoString (" ");
        // Nothing could be set aside, so the wish is dropped. Otherwise wanted and applied would
        // still differ and the loop in launchCompare would try again without end.
        if (setAside.empty())
            compareWanted = false;
    }
    sendLastRequest();
}

void EngineerAgent::releaseCompare()
{
    std::vector<Change> setAside;
    bool wasDry;
    {
        std::lock_guard guard (stateLock);
        setAside = aside;
        wasDry = dryApplied;
    }

    juce::StringArray errors;
    // Dry changed no stored values, so ending it takes just a message to each instance.
    if (wasDry)
    {
        sendDry (false, {});
    }
    else
    {
        // Only the musician's Stop cuts this short: at shutdown the mix is still put back.
        const auto limits = EngineerTools::RestoreLimits::within (restoreBudgetMs, &stopRequested);
        for (size_t i = 0; i < setAside.size(); ++i)
        {
            if (limits.stopped() || limits.spent())
            {
                errors.add (juce::String ((int) (setAside.size() - i)) + " of them "
                            + (limits.stopped() ? "were left set aside because the work was stopped."
                                                : "were left set aside because the plug-ins did not answer in time."));
                break;
            }
            if (setAside.size() > 1)
                juce::Logger::writeToLog ("Compare: putting back " + juce::String ((int) i + 1) + " of "
                                          + juce::String ((int) setAside.size()));
            // Restores the value the request had set, including for changes whose setting aside
            // was never confirmed.
            const auto result = tools.restore (reversed (setAside[i]), limits);
            if (! result.restored)
                errors.add (result.error);
        }
    }

    {
        std::lock_guard guard (stateLock);
        // Cleared even when some restores failed, so the loop settles instead of repeating; the
        // failures are kept in compareError.
        compareApplied = false;
        dryApplied = false;
        dryLevelMatched = false;
        aside.clear();
        // While a mode is still wanted, the owner stays, since handleCompare accepts the
        // switch-off only from that instance.
        if (! compareWanted)
            compareOwner.clear();
        compareError = errors.isEmpty() ? juce::String()
                                        : "Compare could not put everything back: " + errors.joinIntoString (" ");
    }
    sendLastRequest();
}

void EngineerAgent::applyDry()
{
    const auto instances = session.instances();
    const auto now = juce::Time::currentTimeMillis();

    std::map<juce::String, double> trims;
    double masterDifference = 0.0, processedPower = 0.0, dryPower = 0.0;
    bool measured = false, anyMaster = false;
    for (const auto& instance : instances)
    {
        // Each instance starts at 0 dB, so those without a usable reading or outside the trimmed
        // group still get a defined value.
        trims[instance.id] = 0.0;
        const bool master = instance.role() == Role::Master;
        anyMaster = anyMaster || master;
        const auto wet = json::number (instance.metrics.getProperty ("lufsS", {}));
        const auto dry = json::number (instance.metrics.getProperty ("dryLufsS", {}));
        // Skips readings that are missing, older than 3 seconds or silent. Silent means both
        // values are below -70; if only one is, the instance still counts.
        if (instance.metricsAt == 0 || now - instance.metricsAt > 3000 || ! wet || ! dry || (*wet < -70.0 && *dry < -70.0))
            continue;
        if (master)
        {
            // Level differences on the master add up in dB, whereas the tracks play side by side,
            // so their loudness is converted to power before summing.
            masterDifference += *wet - *dry;
        }
        else
        {
            processedPower += std::pow (10.0, *wet / 10.0);
            dryPower += std::pow (10.0, *dry / 10.0);
        }
        measured = true;
    }

    if (measured)
    {
        // For two tracks at -20 processed and -23 dry, the power sums are about 0.02 and 0.01, a
        // ratio of 2 or about 3 dB. With no track measured, dryPower is 0 and the tracks add
        // nothing, which also avoids dividing by zero.
        const double trackDifference = dryPower > 0.0 ? 10.0 * std::log10 (processedPower / dryPower) : 0.0;
        const double x = masterDifference + trackDifference;
        const double trim = x > 12.0 ? -12.0 : std::round (std::min (12.0, -x) * 10.0) / 10.0;
        // With a master present only master instances get the trim, so it is not applied on the
        // tracks and again on the master. Without one, every instance gets it. A master whose
        // readings were skipped still counts as present.
        for (const auto& instance : instances)
            if ((instance.role() == Role::Master) == anyMaster)
                trims[instance.id] = trim;
    }

    sendDry (true, trims);

    const auto project = currentProject();
    {
        std::lock_guard guard (stateLock);
        compareApplied = ! instances.empty();
        // Set even when there are no instances; readers look at it together with compareApplied,
        // which is false in that case.
        dryApplied = true;
        dryLevelMatched = measured;
        asideProject = project;
        compareError.clear();
        if (! compareApplied)
            compareWanted = false;
    }
    sendLastRequest();
}

void EngineerAgent::sendDry (bool active, const std::map<juce::String, double>& trims)
{
    for (const auto& instance : session.instances())
    {
        // The instance list is read afresh, so one that joined after the trims were computed is
        // missing from the map and gets 0 dB.
        const auto found = trims.find (instance.id);
        session.sendTo (instance.id, wire::dryMessage (active, found != trims.end() ? found->second : 0.0));
    }
}

juce::String EngineerAgent::projectOf (const Instance& instance) const
{
    // A GarageBand song is its own project; everything else is the open Logic project.
    if (instance.host == "garageband" && instance.songId.isNotEmpty())
        return "garageband:" + instance.songId;
    // This also covers a GarageBand instance that has no song id yet.
    return currentProject();
}

// Builds one instance's view of the project's last request. The state is copied under stateLock
// first, so the caller must not hold it.
juce::var EngineerAgent::lastRequestFor (const Instance& instance, const juce::String& project)
{
    LastRequest last;
    bool applied, appliedDry, matched;
    juce::String error, asideIn;
    {
        std::lock_guard guard (stateLock);
        if (const auto found = lastRequests.find (project); found != lastRequests.end())
            last = found->second;
        applied = compareApplied;
        appliedDry = dryApplied;
        matched = dryLevelMatched;
        error = compareError;
        asideIn = asideProject;
    }

    wire::LastRequestFields fields;
    fields.requestId = last.requestId;
    // True only for the project whose changes were set aside; instances in another project see no
    // comparison running.
    fields.comparing = applied && ! appliedDry && asideIn == project;
    fields.error = error;
    fields.dryActive = applied && appliedDry;
    fields.levelMatched = fields.dryActive && matched;

    auto* params = new juce::DynamicObject();
    for (const auto& change : last.changes)
    {
        if (! isComparable (change.kind))
            continue;
        // Counted before the instance filter, so total covers the whole request while params holds
        // only this instance's values.
        ++fields.total;
        if (! appliesTo (change, instance))
            continue;
        auto fromTo = [&] (const juce::var& from, const juce::var& to) {
            auto* o = new juce::DynamicObject();
            o->setProperty ("from", from);
            o->setProperty ("to", to);
            return juce::var (o);
        };
        // Fader, pan and note edits count towards total but send no from and to values.
        if (change.kind == ChangeKind::pluginParam)
            params->setProperty (change.paramId, fromTo (change.from, change.to));
        else if (change.kind == ChangeKind::levelMap)
            fields.levelMap = fromTo (change.previousLevelMap, change.newLevelMap);
        else if (change.kind == ChangeKind::paramMap)
            fields.paramMap = fromTo (change.previousLevelMap, change.newLevelMap);
    }
    fields.params = juce::var (params);

    fields.notSwitched = notSwitchedPhrases (last.changes);
    if (fields.dryActive)
    {
        int inGraphMode = 0;
        for (const auto& i : session.liveInstances())
        {
            const auto flag = i.metrics.getProperty ("dryUnavailable", {});
            // Only a real boolean true counts; a missing flag comes back as a void value and is
            // ignored.
            if (flag.isBool() && static_cast<bool> (flag))
                ++inGraphMode;
        }
        if (inGraphMode > 0)
            fields.notSwitched.add (juce::String (inGraphMode) + (inGraphMode == 1 ? " track" : " tracks") + " in Graph mode");
    }
    return wire::lastRequestMessage (fields);
}

// Must be called without stateLock, which lastRequestFor takes for each instance.
void EngineerAgent::sendLastRequest()
{
    // Each instance is told about its own current project.
    for (const auto& instance : session.instances())
        session.sendTo (instance.id, lastRequestFor (instance, projectOf (instance)));
}

void EngineerAgent::clearLastRequest (const juce::String& project)
{
    {
        std::lock_guard guard (stateLock);
        lastRequests.erase (project);
    }
    // Instances are still told: with the entry gone, they receive an empty request id and a total
    // of 0.
    sendLastRequest();
}

juce::var EngineerAgent::lastRequestMessage (const juce::String& instanceId)
{
    const auto instance = session.find (instanceId);
    if (! instance)
        return {};

    // Offer the last request of the instance's own project.
    const auto project = projectOf (*instance);
    bool appliedDry;
    {
        std::lock_guard guard (stateLock);
        appliedDry = compareApplied && dryApplied;
        // While Dry is on, the instance gets an answer even if its project has no last request, so
        // that it can show the mode.
        if (lastRequests.count (project) == 0 && ! appliedDry)
            return {};
    }
    // The trims worked out by applyDry are not kept, so an instance that asks while Dry is on is
    // switched over with 0 dB.
    if (appliedDry)
        session.sendTo (instanceId, wire::dryMessage (true, 0.0));
    return lastRequestFor (*instance, project);
}
} // namespace vesk::brain
