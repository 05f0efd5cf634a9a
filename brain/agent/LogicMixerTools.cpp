// The Logic mixer tools: reading the strips, checking Logic is ready, faders and pan.
#include "brain/agent/LogicMixerTools.h"

#include "brain/Preflight.h"
#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"

#include <cmath>
#include <string>
#include <thread>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
juce::String notConnectedText()
{
    return "Logic's mixer is not connected, so faders and pan cannot be read or moved. Plug-in parameters still work. "
           "Tell the user to add Vesk Control as a Mackie Control surface in Logic (Control Surfaces > Setup) if they "
           "want mixer moves.";
}

// Blocks the calling thread for the whole time; zero or a negative value returns at once, so a
// retry time of 0 makes the second try immediate.
void pause (int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace

// The two reading tools drop their arguments and the change set, since they have nothing to undo.
// The two movers pass the change set on so the move can be recorded.
const std::vector<ToolRow<LogicMixerTools>>& LogicMixerTools::tools()
{
    static const std::vector<ToolRow<LogicMixerTools>> rows {
        { "get_logic_mixer", [] (LogicMixerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getLogicMixer(); }, toolkind::logicOnly },
        { "check_logic_ready", [] (LogicMixerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.checkLogicReady(); }, toolkind::logicOnly },
        { "set_logic_fader", [] (LogicMixerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setLogicFader (a, c); }, toolkind::logicOnly },
        { "set_logic_pan", [] (LogicMixerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setLogicPan (a, c); }, toolkind::logicOnly },
    };
    return rows;
}

juce::var LogicMixerTools::getLogicMixer()
{
    if (! mixer.isConnected())
        return errorResult (notConnectedText());
    juce::Array<juce::var> strips;
    // The strip number counts across banks: bankOffset 8 with strip 3 is reported as 11.
    for (const auto& s : mixer.getStrips())
        strips.add (object ({ { "track", s.name },
                              { "strip", s.bankOffset + s.strip },
                              { "faderDb", roundTo (s.faderDb, 1) },
                              { "pan", roundTo (s.pan, 2) } }));
    return object ({ { "strips", strips } });
}

juce::var LogicMixerTools::checkLogicReady()
{
    const auto report = runPreflight (logic, &mixer);
    juce::Array<juce::var> risks, reminders;
    for (const auto& finding : report.findings)
        risks.add (object ({ { "code", finding.id }, { "advice", finding.sentence } }));
    for (const auto& text : standingAdvice())
        reminders.add (text);

    // An empty findings list also results when the driver gave no answer, so ready needs both: an
    // answer and no findings.
    auto result = object ({ { "checked", report.driverAnswered },
                            { "ready", report.driverAnswered && report.findings.empty() },
                            { "risks", risks },
                            { "reminders", reminders } });
    if (! report.driverAnswered)
        set (result, "note", "Logic could not be read, so nothing was checked: "
                                 + (logic.isAvailable() ? juce::String ("the driver is out of date.") : logic.unavailableReason()));
    return result;
}

// Returns true once the name was matched to one track in Logic's list and its place was passed to
// the mixer. A false result does not stop a move; moveStrip still looks for the strip and uses the
// flag to choose its error text.
bool LogicMixerTools::noteTrackPosition (const juce::String& trackName)
{
    // Short names skip the track list read. Spaces do not count: "Kick In" has 6 characters left
    // and stops here, "Bass Gtr" has 7 and goes on.
    if (trackName.removeCharacters (" ").length() < 7)
        return false;
    if (! logic.isAvailable())
        return false;
    const auto list = logic.listTracks();
    if (! list.ok)
        return false;
    const auto index = uniqueTrackIndex (list, trackName);
    if (! index)
        return false;

    // The place is the position within the list, not the track's own index, so that it lines up
    // with names. If the tracks have indexes 1, 2, 3 and the match is 3, place is 2.
    int place = 0;
    std::vector<std::string> names;
    for (size_t i = 0; i < list.tracks.size(); ++i)
    {
        names.push_back (list.tracks[i].name.toStdString());
        if (list.tracks[i].index == *index)
            place = (int) i;
    }
    mixer.noteTrackInList (trackName, place, names);
    return true;
}

// Looks a second time after mixerRetryMs, for a strip that was not found at the first try. An
// empty result means both lookups failed.
std::optional<MackieStrip> LogicMixerTools::findTrackSettled (const juce::String& trackName)
{
    if (auto strip = mixer.findTrack (trackName))
        return strip;
    pause (env.timing.mixerRetryMs);
    return mixer.findTrack (trackName);
}

// The operation may run twice, so it must be harmless to repeat. moveStrip passes an absolute
// target, not a step, which makes a second run ask for the same value.
bool LogicMixerTools::retryOnceSettled (const std::function<bool()>& operation)
{
    if (operation())
        return true;
    pause (env.timing.mixerRetryMs);
    return operation();
}

// Compares the strips from before the move with the strips now, sends the old fader or pan to
// those that drifted, and returns their names. An empty snapshot gives nothing to compare with, so
// nothing is touched.
juce::StringArray LogicMixerTools::restoreOtherStrips (const juce::String& movedTrack, const juce::String& foundStrip,
                                                    const std::vector<MackieStrip>& before)
{
    juce::StringArray putBack;
    if (before.empty())
        return putBack;

    const auto now = mixer.getStrips();
    auto countIn = [] (const std::vector<MackieStrip>& strips, const juce::String& name) {
        int n = 0;
        for (const auto& s : strips)
            if (s.name == name)
                ++n;
        return n;
    };

    for (const auto& strip : now)
    {
        // The surface's name for the strip can differ from the name asked for, so both are
        // skipped; otherwise the requested move would itself be put back.
        if (strip.name.trim().isEmpty() || strip.name.equalsIgnoreCase (movedTrack) || strip.name.equalsIgnoreCase (foundStrip))
            continue;
        // Strips are matched by name, so a name must occur exactly once in both lists. With two
        // strips called "Vox" the old value could belong to either. This check also guarantees
        // that the search below sets old.
        if (countIn (before, strip.name) != 1 || countIn (now, strip.name) != 1)
            continue;
        const MackieStrip* old = nullptr;
        for (const auto& s : before)
            if (s.name == strip.name)
                old = &s;

        bool moved = false;
        // Small differences are left alone: a fader going from -6.0 to -6.2 dB stays, one going
        // from -6.0 to -5.5 dB is put back. Pan works the same way with 0.05.
        if (std::abs (strip.faderDb - old->faderDb) > 0.3f)
        {
            mixer.setFaderDb (strip.name, old->faderDb);
            moved = true;
        }
        if (std::abs (strip.pan - old->pan) > 0.05f)
        {
            mixer.setPan (strip.name, old->pan);
            moved = true;
        }
        if (moved)
            putBack.add (strip.name);
    }

    if (! putBack.isEmpty())
        juce::Logger::writeToLog ("Mixer: moving " + movedTrack + " also changed " + putBack.joinIntoString (", ")
                                  + "; put back");
    return putBack;
}

juce::var LogicMixerTools::setLogicFader (const juce::var& args, ChangeSet& changes)
{
    return moveStrip (args, changes, true);
}

juce::var LogicMixerTools::setLogicPan (const juce::var& args, ChangeSet& changes)
{
    return moveStrip (args, changes, false);
}

// Shared by the fader and pan tools. The order matters: check the arguments and connection, note
// the track's place, find the strip, take the snapshot, move, repair the other strips, then
// record. Each failure returns before anything reaches the change set.
juce::var LogicMixerTools::moveStrip (const juce::var& args, ChangeSet& changes, bool fader)
{
    const juce::String tool = fader ? "set_logic_fader" : "set_logic_pan";
    const auto trackArg = args.getProperty ("track", {});
    const auto track = text (trackArg);
    const auto asked = json::number (args.getProperty (fader ? "db" : "pan", {}));
    if (track.isEmpty() || ! asked)
        return errorResult (fader ? "set_logic_fader needs 'track' (string) and 'db' (number)."
                                  : "set_logic_pan needs 'track' (string) and 'pan' (number).");

    if (! mixer.isConnected())
        return errorResult (notConnectedText());

    // Must come before the lookup, because the mixer can use the noted place to find the strip.
    const bool known = noteTrackPosition (track);
    const auto strip = findTrackSettled (track);
    if (! strip)
    {
        if (known)
            return errorResult ("Logic's track list has '" + track
                                + "', but it could not be matched to exactly one control surface strip (the surface "
                                  "leaves out hidden tracks and tracks inside collapsed folders, and merges tracks "
                                  "that share a channel), so nothing was moved. Tell the musician the track order on "
                                  "the surface differs, rather than retrying.");
        return errorResult ("Logic has no track named '" + track + "' on the control surface.");
    }

    // Out-of-range requests are clamped, not refused: 9 dB becomes 6 dB, and the result then has
    // clampedToRange set to true.
    const double target = fader ? juce::jlimit (-100.0, 6.0, *asked) : juce::jlimit (-1.0, 1.0, *asked);
    const double before = fader ? strip->faderDb : strip->pan;
    // Taken before the move; read any later, it would already contain the side effects it is meant
    // to reveal.
    const auto snapshot = mixer.getStrips();

    const bool confirmed = retryOnceSettled ([&] {
        return fader ? mixer.setFaderDb (track, (float) target) : mixer.setPan (track, (float) target);
    });
    if (! confirmed)
        return errorResult ((fader ? "Logic did not confirm the fader move for '" : "Logic did not confirm the pan move for '")
                            + track + "'.");

    const auto putBack = restoreOtherStrips (track, strip->name, snapshot);

    const int decimals = fader ? 1 : 2;
    Change change;
    change.kind = fader ? ChangeKind::logicFader : ChangeKind::logicPan;
    change.logicTrack = track;
    change.targetLabel = "Logic" + middleDot() + track;
    change.paramLabel = fader ? "Fader" : "Pan";
    change.unit = fader ? "dB" : "";
    // The undo values keep full precision; the rounded ones are for display. A fader at -6.04 dB
    // is shown as -6.0 but recorded as -6.04.
    change.from = before;
    change.to = target;
    change.fromDisplay = roundTo (before, decimals);
    change.toDisplay = roundTo (target, decimals);
    change.reason = cleanReason (args.getProperty ("reason", {}));
    if (change.reason.isEmpty())
        warnNoReason (tool, change.targetLabel);
    changes.record (change);

    auto result = object ({ { "track", track },
                            { fader ? "faderDb" : "pan", roundTo (target, decimals) },
                            { fader ? "previousDb" : "previousPan", roundTo (before, decimals) },
                            { "clampedToRange", std::abs (target - *asked) > 1e-9 } });

    // The move itself went through: report it as done, with a warning about the
    // strips that moved along and were put back.
    if (! putBack.isEmpty())
    {
        juce::Array<juce::var> names;
        for (const auto& n : putBack)
            names.add (n);
        set (result, "putBack", names);
        set (result, "warning", "Moving '" + track + "' also changed " + putBack.joinIntoString (", ")
                                    + " in Logic; that was put back. '" + track
                                    + "' is moved and recorded for undo. Tell the musician to check those strips, "
                                      "and do not retry the move.");
    }
    return result;
}
} // namespace vesk::brain
