#include "brain/PreferenceMemory.h"
#include "brain/Session.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/logic/LogicConsent.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace vesk::brain
{
namespace
{
juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + (n == 1 ? one : many);
}

int rankOf (int kind)
{
    if (kind == 3)
        return 2;
    if (kind == 4 || kind == 5 || kind == 6)
        return 1;
    return 0;
}

bool onTrack (const Change& change, const juce::String& track)
{
    if (change.kind == 0)
        return change.targetLabel.startsWithIgnoreCase (track + juce::String::fromUTF8 (" \xc2\xb7 "));
    return change.kind != 3 && change.logicTrack.equalsIgnoreCase (track);
}
} // namespace

EngineerAgent::Outcome EngineerAgent::runUndo (const Origin& origin)
{
    compareWanted = false;
    syncCompare();

    Request request;
    request.project = currentProject();
    request.instanceId = origin.instanceId;
    request.requestId = origin.requestId;
    request.isUndo = true;

    const auto sizeBefore = undoStack.size (request.project);

    Outcome outcome;
    if (auto* consent = tools.consent())
    {
        consent->beginRequest();
        LogicConsent::Step step (*consent, "undo", &cancelled);
        outcome = undoRequest (request.project);
    }
    else
    {
        outcome = undoRequest (request.project);
    }

    appendSkipped (outcome);

    if (preferenceMemory != nullptr && undoStack.size (request.project) < sizeBefore)
        preferenceMemory->withdraw (request.project);

    if (outcome.state == "done" && ! outcome.changes.empty())
        clearLastRequest (request.project);

    record (request, outcome);
    return outcome;
}

EngineerTools::RestoreResult EngineerAgent::restoreWithRetries (const Change& change)
{
    auto retryAllowed = [this] (const EngineerTools::RestoreResult& r) {
        if (r.restored || ! r.retryable || cancelled)
            return false;
        auto* consent = tools.consent();
        if (consent == nullptr)
            return true;
        const int state = consent->stepState();
        return state == 0 || state == 1;
    };

    auto result = tools.restore (change);
    if (retryAllowed (result))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (retryFirstMs));
        result = tools.restore (change);
        if (retryAllowed (result))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (retrySecondMs));
            result = tools.restore (change);
        }
    }
    return result;
}

EngineerAgent::Outcome EngineerAgent::undoRequest (const juce::String& project)
{
    auto popped = undoStack.pop (project);
    if (! popped)
    {
        if (project.isEmpty() && undoStack.hasOtherProjects (project))
            return { "error",
                     "I can't tell which Logic project is open right now, so I won't undo a request made in another "
                     "project. Open the project in Logic and try again.",
                     {},
                     {} };
        return { "done", "Nothing to undo.", {}, {} };
    }

    std::vector<Change> remaining, left;
    const auto effective = popped->effective();
    for (const auto& c : effective.changes())
    {
        if (c.madeBeforeRestart && c.kind >= 1 && c.kind <= 6)
            left.push_back (c);
        else
            remaining.push_back (c);
    }
    if (! left.empty())
    {
        // A track kept in Logic keeps the settings on it too.
        std::vector<Change> kept;
        for (const auto& c : remaining)
        {
            bool dropped = false;
            if (c.kind == 0)
                for (const auto& l : left)
                    if (l.kind == 3 && onTrack (c, l.logicTrack))
                        dropped = true;
            if (! dropped)
                kept.push_back (c);
        }
        remaining = kept;
    }

    juce::String leftNote;
    if (! left.empty())
        leftNote = " I left " + plural ((int) left.size(), " change", " changes")
                 + " in Logic itself (faders, pan, mutes, tracks, inserts) as they are: VeskBrain restarted since they "
                   "were made, so I cannot tell whether Logic still matches. Use Logic's own undo for those.";

    if (remaining.empty())
        return { "error", "Nothing was undone." + leftNote, {}, {} };

    // Presence guard: a mixer-only request whose plug-ins are all gone may belong to
    // another project.
    {
        bool anyTrack = false, anyMixer = false, anyInstance = false, anyFound = false;
        for (const auto& c : remaining)
        {
            anyTrack = anyTrack || c.kind == 3;
            anyMixer = anyMixer || c.kind == 1 || c.kind == 2 || c.kind == 4;
            if (c.instanceId.isNotEmpty())
            {
                anyInstance = true;
                anyFound = anyFound || tools.findInstanceFor (c).has_value();
            }
        }
        if (! anyTrack && anyMixer && anyInstance && ! anyFound)
        {
            undoStack.push (*popped, project);
            return { "error",
                     "Nothing was undone: none of the VeskEQ plug-ins that request changed are in the session, so it "
                     "may have been made in another project. Undo it there, or try again once its plug-ins are "
                     "connected.",
                     {},
                     {} };
        }
    }

    std::stable_sort (remaining.begin(), remaining.end(),
                      [] (const Change& a, const Change& b) { return rankOf (a.kind) < rankOf (b.kind); });
    {
        // The newest parameter change is restored first.
        std::vector<size_t> positions;
        for (size_t i = 0; i < remaining.size(); ++i)
            if (remaining[i].kind == 0)
                positions.push_back (i);
        for (size_t i = 0, j = positions.size(); i + 1 < j; ++i, --j)
            std::swap (remaining[positions[i]], remaining[positions[j - 1]]);
    }

    juce::StringArray removedTracks;
    for (const auto& c : remaining)
        if (c.kind == 3)
            removedTracks.add (c.logicTrack);

    std::vector<Change> done;
    juce::StringArray failures;
    ChangeSet retry;
    for (const auto& c : remaining)
    {
        bool skip = false;
        for (const auto& track : removedTracks)
            if (onTrack (c, track))
                skip = true;
        if (skip)
            continue;

        const auto result = restoreWithRetries (c);
        if (result.restored)
        {
            done.push_back (*result.restored);
            continue;
        }
        failures.add (result.error);
        if (result.retryable)
            retry.record (c);
    }
    const int retryCount = (int) retry.changes().size();
    undoStack.push (retry, project);

    if (done.empty() && ! failures.isEmpty())
        return { "error", "Could not undo: " + failures.joinIntoString (" "), {}, {} };

    std::map<int, int> counts;
    for (const auto& c : done)
        ++counts[c.kind];
    auto count = [&] (int kind) { return counts.count (kind) > 0 ? counts[kind] : 0; };

    juce::StringArray phrases;
    if (const int n = count (3); n > 0)
        phrases.add ("removed " + plural (n, " track", " tracks") + " it had added");
    if (const int n = count (4); n > 0)
        phrases.add ("unmuted " + plural (n, " track", " tracks"));
    if (count (5) > 0)
        phrases.add ("reset the VeskEQ it had added to the Stereo Out to its defaults in Master mode (Logic cannot "
                     "remove it, so it is still inserted)");
    if (const int n = count (6); n > 0)
        phrases.add ("took VeskEQ back out of " + plural (n, " strip", " strips") + " it had added it to");
    if (const int n = count (7); n > 0)
        phrases.add ("took the arranged audio off " + plural (n, " VeskEQ", " VeskEQs") + ", which play live again");
    if (const int n = count (8); n > 0)
        phrases.add ("put the section levels back on " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (9); n > 0)
        phrases.add ("took the moves over time back off " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (10); n > 0)
        phrases.add ("put the notes back as they were sung on " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (11); n > 0)
        phrases.add ("put VeskEQ back in its earlier place on " + plural (n, " strip", " strips"));
    int settings = 0;
    for (const auto& [kind, n] : counts)
        if (kind < 3 || kind > 11)
            settings += n;
    if (settings > 0)
        phrases.add ("put " + plural (settings, " setting", " settings") + " back");

    juce::String summary = "Undid the last request: " + phrases.joinIntoString (", ") + ".";
    if (! failures.isEmpty())
    {
        summary << " Could not revert everything: " << failures.joinIntoString (" ");
        if (retryCount > 0)
            summary << " Undo again to retry those " << juce::String (retryCount) << " once that is fixed.";
    }
    summary << leftNote;
    return { "done", summary, done, {} };
}
} // namespace vesk::brain
