/*
 * Runs the preflight checks against a fake Logic session and compares the findings, their order
 * and their wording. Each test sets tracks, windows or alerts on the fake and then asks for a
 * report, whose ids are joined into one text for the comparison. The last test covers the search
 * for tracks without VeskEQ, which matches instances to tracks by name.
 */
#include "brain/Preflight.h"
#include "brain/logic/FakeLogicSession.h"

#include <gtest/gtest.h>

using namespace vesk::brain;

namespace
{
FakeLogicSession::Track track (const juce::String& name, const juce::String& type = "audio")
{
    FakeLogicSession::Track t;
    t.name = name;
    t.type = type;
    return t;
}

juce::StringArray ids (const PreflightReport& report)
{
    juce::StringArray out;
    for (const auto& f : report.findings)
        out.add (f.id);
    return out;
}

Instance on (const juce::String& trackName)
{
    Instance i;
    i.id = trackName + "-id";
    i.trackName = trackName;
    return i;
}
} // namespace

TEST (Preflight, ReportsFindingsInTheirOrder)
{
    FakeLogicSession logic;
    logic.setTracks ({ track ("Lead"), track ("Mic"), track ("Gtr") });
    logic.setSelectedTracks ({ "Mic" });
    logic.setMonitoredTracks ({ "Mic" });
    // Armed in the order Gtr, Lead, but the sentence names Lead first: it follows the order of the
    // track list.
    logic.setArmedTracks ({ "Gtr", "Lead" });
    logic.setBlockingWindows ({ "Control Surface Setup" });

    const auto report = runPreflight (logic, nullptr);
    EXPECT_TRUE (report.driverAnswered);
    EXPECT_EQ (ids (report).joinIntoString (","), "control-surface-setup-open,input-monitoring,selected-track-input,armed-track");
    EXPECT_EQ (report.findings.back().sentence,
               "Record-enable is on for Lead, Gtr. VeskEQ switches it off when the capture starts; an armed track plays "
               "its microphone.");
    EXPECT_TRUE (report.findings[1].sentence.startsWith (juce::String::fromUTF8 ("\xe2\x80\x9cMic\xe2\x80\x9d has input monitoring on")));
}

TEST (Preflight, CutsLongAlertsAndNotesAHiddenProjectWindow)
{
    FakeLogicSession logic;
    // The spaces in front are trimmed before the cut; otherwise only 158 of the 160 characters
    // kept would be an x. Each alert becomes a finding of its own.
    logic.setAlerts ({ "  " + juce::String::repeatedString ("x", 300), "Second" });
    const auto report = runPreflight (logic, nullptr);
    EXPECT_EQ (ids (report).joinIntoString (","), "logic-alert,logic-alert,no-project-window");
    EXPECT_TRUE (report.findings[0].sentence.contains (juce::String::repeatedString ("x", 160) + juce::String::fromUTF8 ("\xe2\x80\x9d")));
    EXPECT_FALSE (report.findings[0].sentence.contains (juce::String::repeatedString ("x", 161)));

    logic.setAvailable (false, "Logic is not open.");
    EXPECT_FALSE (runPreflight (logic, nullptr).driverAnswered);
    EXPECT_EQ (standingAdvice().size(), 2);
}

TEST (Preflight, FindsTracksWithoutVeskEq)
{
    FakeLogicSession logic;
    logic.setTracks ({ track ("Lead"), track ("lead "), track ("Stereo Out"), track ("Synth", "other") });
    // Case and outer spaces do not count, so "LEAD" fits both tracks, but one instance covers only
    // one of them and "lead " is left over. The output and the track of type "other" are not
    // reported.
    EXPECT_EQ (tracksWithoutVeskEq (logic, { on ("LEAD") }), juce::StringArray ("lead "));
    // An instance with a blank track name could sit on any track, so nothing is reported rather
    // than something wrong.
    EXPECT_TRUE (tracksWithoutVeskEq (logic, { on ("  ") }).isEmpty());
    EXPECT_TRUE (isStereoOutName (" master track "));
    EXPECT_FALSE (isStereoOutName ("Master Bus"));
}
