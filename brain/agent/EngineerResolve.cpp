// The desk's instance resolution: which plug-in instance a tool's arguments name.
#include "brain/agent/EngineerTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/ToolHelpers.h"

#include <cmath>
#include <set>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The id stands beside the label because two instances can share a track name, and resolve takes
// that id back as its argument.
juce::String entryOf (const Instance& instance)
{
    return instance.label() + " (id " + instance.id + ")";
}

juce::String entriesOf (const std::vector<Instance>& instances)
{
    juce::StringArray entries;
    for (const auto& i : instances)
        entries.add (entryOf (i));
    return entries.isEmpty() ? juce::String ("none") : entries.joinIntoString ("; ");
}

juce::String ghostMessage (const juce::String& asked, const Instance& ghost, const std::vector<Instance>& live)
{
    return "'" + asked + "' is a copy of " + ghost.label()
         + " that Logic loaded but has never played audio, so changing it would do nothing. Instances that are "
           "playing: "
         + entriesOf (live) + ".";
}

} // namespace

// Tells whether a parameter does anything in a given role. The tests run in order: "mode" fits
// every role, then the master group, then the vocal group. An id in neither group counts for both
// vocal and track, but not for master. So "width" is true for master alone and "deessFreq" for
// vocal alone.
bool EngineerTools::paramUsedIn (const juce::String& id, Role role)
{
    static const std::set<juce::String> masterOnly { "midFreq", "midGain", "midQ", "width", "targetLufs" };
    static const std::set<juce::String> vocalOnly { "key",     "scale",  "inputType", "retuneSpeed", "humanize",
                                                    "flexTune", "formant", "transpose", "detune",     "mix",
                                                    "deessFreq", "deessAmount" };
    if (id == "mode")
        return true;
    if (id.startsWith ("master") || id.startsWith ("glue") || id.startsWith ("limiter") || masterOnly.count (id) > 0)
        return role == Role::Master;
    if (id.startsWith ("space") || vocalOnly.count (id) > 0)
        return role == Role::Vocal;
    return role != Role::Master;
}

// Tries the exact id first, then the track name, and uses paramIds only to choose between several
// instances on one track. Each return fills either instance or error, so callers can test instance
// and otherwise show error.
EngineerTools::Resolution EngineerTools::resolve (const juce::var& instanceArg, const juce::var& roleArg,
                                                  const juce::StringArray& paramIds) const
{
    Resolution out;
    const auto asked = text (instanceArg);
    if (asked.isEmpty())
    {
        out.error = "Missing 'instance': give an instance id or a track name.";
        return out;
    }

    std::optional<Role> role;
    const auto roleText = text (roleArg);
    if (roleText.isNotEmpty())
    {
        // An unreadable role stops the search; ignoring it could pick a plug-in the caller meant
        // to exclude.
        role = parseRole (roleText);
        if (! role)
        {
            out.error = "Unknown role '" + roleText + "'. Use vocal, track or master.";
            return out;
        }
    }

    const auto live = session.liveInstances();

    // An id whose role contradicts the one asked for is not accepted here. The text then goes on
    // to be tried as a track name.
    if (const auto byId = session.find (asked); byId && (! role || byId->role() == *role))
    {
        for (const auto& i : live)
            if (i.id == byId->id)
            {
                out.instance = i;
                return out;
            }

        // A ghost: redirect to the one instance really playing on its track.
        if (byId->trackName.isNotEmpty())
        {
            std::vector<Instance> onTrack;
            for (const auto& i : live)
                if (i.trackName.equalsIgnoreCase (byId->trackName))
                    onTrack.push_back (i);
            if (onTrack.size() > 1)
            {
                // Several live instances share the track, so only those with the ghost's own role
                // stay. If none or more than one remain, there is no redirect and the ghost error
                // follows.
                std::vector<Instance> sameRole;
                for (const auto& i : onTrack)
                    if (i.role() == byId->role())
                        sameRole.push_back (i);
                onTrack = sameRole;
            }
            if (onTrack.size() == 1)
            {
                out.instance = onTrack.front();
                return out;
            }
        }
        out.error = ghostMessage (asked, *byId, live);
        return out;
    }

    std::vector<Instance> candidates;
    for (const auto& i : live)
        if (i.trackName.equalsIgnoreCase (asked) && (! role || i.role() == *role))
            candidates.push_back (i);

    if (candidates.empty())
    {
        // No live instance fits, so a hit here is reported as a ghost rather than as an unknown
        // name.
        const auto all = session.findByTrack (asked, role);
        if (! all.empty())
        {
            out.error = ghostMessage (asked, all.front(), live);
            return out;
        }
        juce::StringArray labels;
        for (const auto& i : live)
            labels.add (i.label());
        out.error = "No plug-in instance matches '" + asked + "'. Instances in the session: "
                  + (labels.isEmpty() ? juce::String ("none") : labels.joinIntoString ("; ")) + ".";
        return out;
    }

    if (candidates.size() == 1)
    {
        out.instance = candidates.front();
        return out;
    }

    if (! paramIds.isEmpty())
    {
        // Each candidate scores one point per parameter that it both has and uses in its role. A
        // higher score clears an earlier tie, and an equal one sets it. Scores 1, 1, 2 pick the
        // third candidate, while 1, 2, 2 end in a tie.
        int best = -1, bestScore = -1;
        bool tie = false;
        for (int c = 0; c < (int) candidates.size(); ++c)
        {
            int score = 0;
            for (const auto& id : paramIds)
                if (candidates[(size_t) c].findSpec (id) != nullptr && paramUsedIn (id, candidates[(size_t) c].role()))
                    ++score;
            if (score > bestScore)
            {
                best = c;
                bestScore = score;
                tie = false;
            }
            else if (score == bestScore)
            {
                tie = true;
            }
        }
        // A best score of 0 says nothing about which plug-in was meant, so it leads to the error
        // just as a tie does.
        if (bestScore >= 1 && ! tie)
        {
            out.instance = candidates[(size_t) best];
            return out;
        }
    }

    out.error = "'" + asked + "' matches several plug-ins: " + entriesOf (candidates) + ". Pass 'role' or the instance id.";
    return out;
}

} // namespace vesk::brain
