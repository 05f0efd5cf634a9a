/*
 * Turns what Logic's session and mixer report into sentences for the musician, and matches Logic's
 * track list against the live instances. The functions keep no state between calls: the two that
 * take a session query it again each time. Findings are appended in the order the steps run, and
 * the advice list keeps that order. When the session is unavailable or gives no answer, the result
 * is simply shorter, so an empty one does not prove that all is well.
 */
#include "brain/Preflight.h"

#include <map>

namespace vesk::brain
{
namespace
{
// The curly quotation marks are given as UTF-8 bytes and go through fromUTF8, because
// juce::String's plain char constructor expects ASCII.
juce::String quoted (const juce::String& text)
{
    return juce::String::fromUTF8 ("\xe2\x80\x9c") + text + juce::String::fromUTF8 ("\xe2\x80\x9d");
}
} // namespace

juce::StringArray PreflightReport::advice() const
{
    juce::StringArray out;
    for (const auto& f : findings)
        out.add (f.sentence);
    return out;
}

PreflightReport runPreflight (LogicSession& session, const LogicMixer* mixer)
{
    PreflightReport report;
    // This check needs only the mixer, so it comes before the session is asked and is reported
    // even when the session is unavailable.
    if (mixer != nullptr)
        if (const auto problem = mixer->surfaceProblem(); problem.isNotEmpty())
            report.findings.push_back ({ "duplicate-control-surface",
                                         problem + ". Until then VeskEQ cannot tell which track a Logic fader belongs "
                                                   "to, so it moves no faders or pans." });

    if (! session.isAvailable())
        return report;
    const auto answer = session.preflight();
    // Both early returns leave driverAnswered false, which lets a caller tell "nothing found" from
    // "nothing could be asked".
    if (! answer)
        return report;
    report.driverAnswered = true;

    for (const auto& window : answer->blockingWindows)
        report.findings.push_back (
            { "control-surface-setup-open",
              "Logic's " + quoted (window)
                  + " window is open. It disables Logic's menus (New Audio Track, the plug-in menu), so nothing can be "
                    "added or inserted until it is closed. Close it in Logic; VeskEQ's dismiss-alerts closes it too, "
                    "without changing any device." });

    for (const auto& alert : answer->alerts)
        report.findings.push_back ({ "logic-alert", "Logic is showing an alert (" + quoted (alert.trim().substring (0, 160))
                                                        + "). Answer it in Logic first: it blocks playback and every edit." });

    // An empty track list counts as a hidden window only when an alert is up as well; without an
    // alert it adds no finding.
    if (answer->tracks.empty() && ! answer->alerts.isEmpty())
        report.findings.push_back ({ "no-project-window",
                                     "Logic's project window is hidden behind that alert, so the tracks could not be "
                                     "checked." });

    juce::StringArray armed;
    for (const auto& track : answer->tracks)
    {
        // The reading is optional, so it is tested before it is dereferenced; a track with no
        // reading yields no finding.
        if (track.inputMonitoring && *track.inputMonitoring == 1)
            report.findings.push_back (
                { "input-monitoring",
                  quoted (track.name)
                      + " has input monitoring on (its I button), so it plays your microphone the whole time and VeskEQ "
                        "can't hear the song end. Switch the I off on that track, or turn the mic down, before "
                        "recording." });
        if (track.recordEnable)
        {
            // A value of 2 gives one finding for each such track, while tracks at 1 are gathered
            // into a single sentence after the loop: Vox and Gtr become "Record-enable is on for
            // Vox, Gtr".
            if (*track.recordEnable == 2)
                report.findings.push_back (
                    { "selected-track-input",
                      "The selected track " + quoted (track.name)
                          + " listens to its input, so a microphone would be recorded with the song. Turn the input "
                            "gain down while VeskEQ plays, or select a track with no input (the Stereo Out, for one)." });
            else if (*track.recordEnable == 1)
                armed.add (track.name);
        }
    }
    if (! armed.isEmpty())
        report.findings.push_back ({ "armed-track", "Record-enable is on for " + armed.joinIntoString (", ")
                                                        + ". VeskEQ switches it off when the capture starts; an armed "
                                                          "track plays its microphone." });
    return report;
}

juce::StringArray standingAdvice()
{
    return { "Leave Logic's audio output, input device and buffer size alone while VeskEQ works: changing one makes "
             "Logic reload every plug-in and ends the recording.",
             "No region should be set to Loop (it plays to the end of the project, so the recording never ends). Turn "
             "Loop off on the region, or stop Logic by hand after the last bar." };
}

bool isStereoOutName (const juce::String& name)
{
    const auto n = name.trim();
    return n.equalsIgnoreCase ("Stereo Out") || n.equalsIgnoreCase ("Output") || n.equalsIgnoreCase ("Master")
        || n.equalsIgnoreCase ("Master Track");
}

juce::StringArray tracksWithoutVeskEq (LogicSession& session, const std::vector<Instance>& instances)
{
    juce::StringArray missing;
    if (! session.isAvailable())
        return missing;
    const auto list = session.listTracks();
    if (! list.ok)
        return missing;

    // Instances are counted per name, trimmed and in lower case, because several tracks may share
    // one name.
    std::map<juce::String, int> counts;
    for (const auto& instance : instances)
    {
        const auto key = instance.trackName.trim().toLowerCase();
        // One instance without a track name could sit on any track, so the whole answer is dropped
        // rather than naming a track that may be covered.
        if (key.isEmpty())
            return {};
        ++counts[key];
    }
    for (const auto& track : list.tracks)
    {
        if (track.type != "audio" || isStereoOutName (track.name))
            continue;
        // Each instance covers one track. With two tracks called "Vox" and one instance on "vox",
        // the first lowers the count from 1 to 0 and the second is listed. A name without
        // instances starts at 0 and is listed at once.
        auto& count = counts[track.name.trim().toLowerCase()];
        if (count >= 1)
            --count;
        else
            missing.add (track.name);
    }
    return missing;
}
} // namespace vesk::brain
