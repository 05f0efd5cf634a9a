/*
 * Follows a tool call from its name to the unit that runs it and back to the JSON answer. The
 * first test builds a table from two small units of its own; the others go through EngineerTools,
 * checking declared names, argument errors, GarageBand refusals, consent notes, imported tracks
 * and failure bundles. The rig's fake mixer and Logic driver show whether a refused call still
 * moved something.
 */
#include "brain/agent/EngineerDeclarations.h"
#include "brain/agent/FailureBundle.h"
#include "brain/agent/ToolTable.h"
#include "brain/logic/LogicConsent.h"

#include "DeskRig.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Two stand-in families of tools: each counts what its own rows finished.
class EchoUnit : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    int finished = 0;

    static const std::vector<ToolRow<EchoUnit>>& tools()
    {
        // A row holds the name, the handler, a number and, if the tool needs one, a finish step.
        // "quiet" leaves the finish out, which lets the test tell apart a row without a finish and
        // a finish that ran on the wrong row.
        static const std::vector<ToolRow<EchoUnit>> rows {
            { "echo", [] (EchoUnit&, const juce::var& a, ChangeSet&, const JobContext&) { return a; }, 0,
              [] (EchoUnit& u, juce::var& result) {
                  ++u.finished;
                  // The finish changes the result in place and needs it to be an object. "echo"
                  // returns its arguments, so they must be a JSON object, as the default "{}" is.
                  result.getDynamicObject()->setProperty ("finished", true);
              } },
            { "quiet", [] (EchoUnit&, const juce::var&, ChangeSet&, const JobContext&) { return json (R"({"said": "nothing"})"); } },
        };
        return rows;
    }
};

class FaultUnit : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    int finished = 0;

    static const std::vector<ToolRow<FaultUnit>>& tools()
    {
        // The return type is spelled out because a lambda whose body only throws would otherwise
        // be deduced to return void. The finish counts the call without looking at the result.
        static const std::vector<ToolRow<FaultUnit>> rows {
            { "fail", [] (FaultUnit&, const juce::var&, ChangeSet&, const JobContext&) -> juce::var { throw std::runtime_error ("broken"); }, 0,
              [] (FaultUnit& u, juce::var&) { ++u.finished; } },
        };
        return rows;
    }
};
} // namespace

TEST (ToolDesk, RunsEachToolOnItsOwnUnitAndOnlyItsOwnFinish)
{
    DeskRig rig;
    using Both = UnitList<EchoUnit, FaultUnit>;
    ToolTable::Units units;
    // The units are created in the order of the UnitList, which the casts by index below rely on.
    ToolTable::build (Both {}, rig.tools, units);
    const auto table = ToolTable::of (Both {});
    // Names come out unit by unit, and in row order within a unit.
    EXPECT_EQ (table.names(), juce::StringArray ({ "echo", "quiet", "fail" }));

    // A cast to a reference throws on the wrong type, so a changed unit order ends the test here
    // instead of counting on the wrong unit.
    auto& echo = dynamic_cast<EchoUnit&> (*units[0]);
    auto& fault = dynamic_cast<FaultUnit&> (*units[1]);
    const JobContext ctx { &rig.changes, {}, nullptr };
    const auto call = [&] (const juce::String& name, const juce::String& args = "{}") {
        return table.call (name, units, json (args), rig.changes, ctx);
    };

    EXPECT_EQ (text (call ("echo", R"({"x": 1})")), text (json (R"({"x": 1, "finished": true})")));
    EXPECT_EQ (text (call ("quiet")), text (json (R"({"said": "nothing"})")));
    // Two calls went to this unit, but "quiet" has no finish, so the count stays at 1.
    EXPECT_EQ (echo.finished, 1);
    EXPECT_EQ (fault.finished, 0);

    // A tool that throws still gets its own finish, on the error it became.
    EXPECT_EQ (call ("fail")["error"].toString(),
               "fail could not finish: it failed inside VeskEQ. Tell the musician it was not done, and carry on with the "
               "rest of the request.");
    EXPECT_EQ (fault.finished, 1);
    EXPECT_EQ (echo.finished, 1);

    // Lookup respects case. An unknown name becomes an error result and runs no finish, as the
    // unchanged count shows.
    EXPECT_EQ (text (call ("Echo")), text (json (R"({"error": "Unknown tool: Echo"})")));
    EXPECT_EQ (echo.finished, 1);
}

TEST (ToolDesk, KnowsEveryDeclaredToolByItsExactName)
{
    DeskRig rig;
    rig.add ("v1", "Lead Vox", 0);

    // Sets make the comparison independent of order, but they also swallow duplicates. That is why
    // the raw list is counted as well further down.
    std::set<juce::String> declared, dispatched;
    // The declarations stay in a local variable because getArray() returns a pointer into it,
    // which must outlive the loop.
    const auto declarations = engineerDeclarations (false);
    for (const auto& d : *declarations.getArray())
        declared.insert (d["name"].toString());
    for (const auto& name : EngineerTools::toolNames())
        dispatched.insert (name);
    EXPECT_EQ (declared, dispatched);
    EXPECT_EQ (dispatched.size(), 42u);
    // The set above also has 42 names, so an equal length here means that no name occurs twice.
    EXPECT_EQ (EngineerTools::toolNames().size(), 42) << "a name in two units' rows";

    // What the rows mark: the long jobs, and the tools GarageBand refuses.
    juce::StringArray jobs;
    for (const auto& name : EngineerTools::toolNames())
        if (EngineerTools::isJobTool (name))
            jobs.add (name);
    // Sorting keeps the expected text independent of the order of the units and rows.
    jobs.sort (false);
    EXPECT_EQ (jobs.joinIntoString (","), "arrange_vocals,capture_song,get_song_structure,separate_track");
    auto logicOnly = logicOnlyToolNames();
    logicOnly.sort (false);
    EXPECT_EQ (logicOnly.joinIntoString (","), "add_veskeq_everywhere,arrange_vocals,check_logic_ready,duplicate_track,"
                                               "edit_notes,ensure_graph_mode,fix_notes,get_logic_mixer,get_notes,"
                                               "set_logic_fader,set_logic_pan");

    // Called without arguments, a tool may well answer with an error of its own. What counts is
    // that the name was found, and that none of these calls recorded a change, which the last line
    // of the test checks.
    for (const auto& name : dispatched)
        EXPECT_FALSE (rig.call (name)["error"].toString().startsWith ("Unknown tool")) << name;

    EXPECT_EQ (text (rig.call ("Set_Mode")), text (json (R"({"error": "Unknown tool: Set_Mode"})")));
    EXPECT_EQ (text (rig.call ("")), text (json (R"({"error": "Unknown tool: "})")));

    EXPECT_TRUE (rig.changes.changes().empty());
}

TEST (ToolDesk, AnswersBadArgumentsWithEachToolsError)
{
    DeskRig rig;
    rig.add ("v1", "Lead Vox", 0);
    // The strip exists, so the fader and pan cases fail on their arguments and not on a missing
    // track.
    rig.mixer.strips = { strip ("Lead Vox", 0) };

    struct Case
    {
        const char* tool;
        const char* args;
        // A juce::String, since one expected message is joined at run time with dot().
        juce::String error;
    };
    // The rows also fix what counts as missing. A number given as instance and a track name of
    // blanks are both treated as not given, and numbers in quotes such as "-3" are not accepted as
    // numbers. With neither params nor instance, the params error comes first. A style name of
    // punctuation alone is no name.
    const Case cases[] = {
        { "set_plugin_params", "{}", "'params' must be an object mapping parameter ids to values." },
        { "set_plugin_params", R"({"instance": "Lead Vox", "params": [1, 2]})", "'params' must be an object mapping parameter ids to values." },
        { "set_plugin_params", R"({"params": {"hpfFreq": 90}})", "Missing 'instance': give an instance id or a track name." },
        { "set_plugin_params", R"({"instance": 7, "params": {"hpfFreq": 90}})", "Missing 'instance': give an instance id or a track name." },
        { "set_plugin_params", R"({"instance": "Lead Vox", "role": "lead", "params": {"hpfFreq": 90}})", "Unknown role 'lead'. Use vocal, track or master." },
        { "set_mode", R"({"assignments": "all"})", "'assignments' must list {instance, mode} for each track." },
        { "set_mode", R"({"assignments": []})", "'assignments' must list {instance, mode} for each track." },
        { "get_track_detail", R"({"instance": "Nope"})", "No plug-in instance matches 'Nope'. Instances in the session: Lead Vox" + dot() + "Vocal." },
        { "set_logic_fader", R"({"track": 3, "db": -3})", "set_logic_fader needs 'track' (string) and 'db' (number)." },
        { "set_logic_fader", R"({"track": "Lead Vox", "db": "-3"})", "set_logic_fader needs 'track' (string) and 'db' (number)." },
        { "set_logic_pan", R"({"track": "   ", "pan": 0.5})", "set_logic_pan needs 'track' (string) and 'pan' (number)." },
        { "set_section_level", R"({"instance": "Lead Vox", "start_bar": "5", "end_bar": 9, "db": 1})", "start_bar, end_bar and db must all be numbers." },
        { "set_section_level", R"({"instance": "Lead Vox", "start_bar": 0, "end_bar": 9, "db": 1})", "start_bar must be 1 or more: Logic's bars start at 1." },
        { "rename_style", R"({"name": "late night", "new_name": "x"})", "There is no saved style called late night." },
        { "save_style", R"({"name": "!!"})", "Give the style a name." },
    };
    for (const auto& c : cases)
    {
        // Adds the tool and its arguments to a failure message, since all rows share the same
        // checks.
        SCOPED_TRACE (juce::String (c.tool) + " " + c.args);
        const auto result = rig.call (c.tool, c.args);
        // The error must be the sole key, so a refused call cannot also look partly done.
        EXPECT_EQ (keysOf (result), juce::StringArray ("error"));
        EXPECT_EQ (result["error"].toString(), c.error);
    }
    // Checked after all the rows: a refused call leaves neither a recorded change nor a mixer move
    // behind.
    EXPECT_TRUE (rig.changes.changes().empty());
    EXPECT_TRUE (rig.mixer.moves().isEmpty());
}

TEST (ToolDesk, TellsTheGarageBandStepsInsteadOfRunningLogicOnlyTools)
{
    struct Case
    {
        const char* tool;
        const char* args;
        juce::String steps;
    };
    // The pan runs from -1 to 1 and is told on a scale of 64 to each side: -0.5 becomes 32 to the
    // left and 1 becomes 64 to the right. A tiny 0.04 is called the centre. Without a track the
    // sentence says "that track's", and without a level it says "up or down".
    const Case cases[] = {
        { "set_logic_pan", R"({"track": "Lead", "pan": 0.04})", "Tell the musician: \"In GarageBand, turn the Lead track's pan knob to the centre (the knob next to the volume slider in the track header).\"" },
        { "set_logic_pan", R"({"track": "Lead", "pan": -0.5})", "Tell the musician: \"In GarageBand, turn the Lead track's pan knob about 32 to the left (the knob next to the volume slider in the track header).\"" },
        { "set_logic_pan", R"({"pan": 1})", "Tell the musician: \"In GarageBand, turn that track's pan knob about 64 to the right (the knob next to the volume slider in the track header).\"" },
        { "set_logic_fader", R"({"track": "Beat", "db": -3})", "Prefer VeskEQ's own output level (set_plugin_params outputGain on that track's instance), which you can set yourself. If the musician wants GarageBand's own volume instead, tell them: \"In GarageBand, drag the Beat track's volume slider to about -3.0 dB.\"" },
        { "set_logic_fader", R"({"track": "Beat"})", "Prefer VeskEQ's own output level (set_plugin_params outputGain on that track's instance), which you can set yourself. If the musician wants GarageBand's own volume instead, tell them: \"In GarageBand, drag the Beat track's volume slider up or down.\"" },
        { "get_logic_mixer", "{}", "Prefer VeskEQ's own output level (set_plugin_params outputGain on that track's instance), which you can set yourself. If the musician wants GarageBand's own volume instead, tell them: \"In GarageBand, drag that track's volume slider up or down.\"" },
        { "fix_notes", "{}", "Graph mode (note-by-note editing) needs ARA, which GarageBand does not have. Use the Tune parameters on the whole track instead (retuneSpeed, humanize, key, scale with set_plugin_params) and say plainly that note-level editing needs Logic Pro." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tool) + " " + c.args);
        // The steps are worked out from the tool name and arguments alone, so no rig is needed
        // yet.
        const auto result = EngineerTools::logicOnlyResult (c.tool, json (c.args));
        EXPECT_EQ (result["garageBandSteps"].toString(), c.steps);
    }

    const auto refused = EngineerTools::logicOnlyResult ("duplicate_track", json ("{}"));
    // The keys are compared in order, so this also fixes the order in which the model reads them.
    EXPECT_EQ (keysOf (refused).joinIntoString (","), "error,logicOnly,host,garageBandSteps,note");
    EXPECT_EQ (refused["error"].toString(), "duplicate_track works only in Logic Pro. VeskEQ is running in GarageBand, "
                                            "and only Logic Pro can be driven by VeskEQ. This needs Logic.");
    EXPECT_TRUE (refused["garageBandSteps"].toString().endsWith (
        "\" VeskEQ on the new track starts at its defaults; you can then set it with set_plugin_params."));

    // Through the desk: refused in GarageBand, run in Logic.
    DeskRig rig;
    // The fake mixer has this strip and could move it, so an empty move list shows that the
    // refusal came first.
    rig.mixer.strips = { strip ("Beat", 0, -6.0f) };
    auto gb = rig.add ("g", "Beat", 1, "{}", "garageband");
    EXPECT_TRUE (static_cast<bool> (rig.call ("set_logic_fader", R"({"track": "Beat", "db": -3})")["logicOnly"]));
    EXPECT_TRUE (rig.mixer.moves().isEmpty());
    // These two may still fail for other reasons in this bare session. The test asks just that
    // they are not refused as Logic-only tools.
    EXPECT_FALSE (rig.call ("capture_song").hasProperty ("logicOnly"));
    EXPECT_FALSE (rig.call ("prepare_master").hasProperty ("logicOnly"));

    // The GarageBand instance is still in the session. Adding one that is not marked as GarageBand
    // is enough for the mixer to be read again, and -6 is the level set on the strip above.
    rig.add ("l", "Keys", 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (rig.call ("get_logic_mixer")["strips"][0]["faderDb"]), -6.0);
}

TEST (ToolDesk, AddsTheMusiciansLogicChoiceToWhatTheToolReturned)
{
    // The expectations below show the codes: 1 leaves the result alone, 2 adds that the musician
    // declined, and 3 that they pressed Stop.
    const auto error = json (R"({"error": "Logic's track list could not be read."})");
    const auto declined = EngineerTools::withConsentNotes (error, 2, "adding the Hook (VeskEQ) track");
    // The tool's own error is kept and stays first, with the consent keys added after it.
    EXPECT_EQ (keysOf (declined).joinIntoString (","), "error,logicInterface,skipped,note");
    EXPECT_EQ (declined["logicInterface"].toString(), "declined");
    EXPECT_EQ (declined["skipped"].toString(), "adding the Hook (VeskEQ) track");

    // A result that is not an object cannot take keys, so it gives way to a new object and the
    // text is lost. The empty description also means there is no "skipped" key.
    const auto stopped = EngineerTools::withConsentNotes (juce::var ("not an object"), 3, {});
    EXPECT_EQ (keysOf (stopped).joinIntoString (","), "logicInterface,note");
    EXPECT_TRUE (stopped["note"].toString().startsWith ("The musician pressed Stop"));

    // A void result is handled the same way, but here something was skipped, so that key appears.
    const auto declinedOnNothing = EngineerTools::withConsentNotes (juce::var(), 2, "x");
    EXPECT_EQ (keysOf (declinedOnNothing).joinIntoString (","), "logicInterface,skipped,note");

    EXPECT_EQ (text (EngineerTools::withConsentNotes (error, 1, {})), text (error));

    // A call through a real gate that never asked leaves the result alone.
    DeskRig rig;
    LogicConsent gate (1000);
    rig.tools.setConsent (&gate);
    EXPECT_FALSE (rig.call ("get_session").hasProperty ("logicInterface"));
}

TEST (ToolDesk, KeepsTheLastSourceOfEachImportedTrack)
{
    DeskRig rig;
    // The raw string uses the delimiter j because the names end in )", which would close a plain
    // raw string. Of the four entries one remains: the second "Hook (VeskEQ)" replaces the first,
    // and entries with an empty track or an empty source are dropped.
    rig.tools.unit<ArrangementTools>().noteImportedTracks (json (R"j({"importedTracks": [
        {"track": "Hook (VeskEQ)", "sourceInstanceId": "a"},
        {"track": "Hook (VeskEQ)", "sourceInstanceId": "b"},
        {"track": "", "sourceInstanceId": "c"},
        {"track": "Adlibs (VeskEQ)", "sourceInstanceId": ""}]})j"));
    // A result without an importedTracks list leaves the earlier notes as they were.
    rig.tools.unit<ArrangementTools>().noteImportedTracks (json (R"({"arranged": true})"));
    ASSERT_EQ (rig.tools.workspace().importedTracks.size(), 1u);
    EXPECT_EQ (rig.tools.workspace().importedTracks["Hook (VeskEQ)"], "b");
}

TEST (ToolDesk, RecordsAFailureBundleWithLogicsState)
{
    DeskRig rig;
    const auto log = rig.support.file ("brain.log");
    // Two entries with a blank line between them. The bundle is expected to hold 2 log lines, so
    // the blank one is not counted.
    log.replaceWithText ("2024-01-01 10:00:00  Prompt: brighter\n\n2024-01-01 10:00:01  Tool: set_logic_fader\n");
    rig.tools.setLogFile (log);

    // Set before the failure is recorded, because the bundle describes the driver as it is at that
    // moment.
    rig.logic.setAvailable (false, "Logic Pro is not running.");
    const auto file = rig.tools.recordFailure ("set_logic_fader", json (R"({"track": "Lead"})"), "It failed.");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), rig.support.file ("Reports"));
    const auto bundle = juce::JSON::parse (file);
    // With Logic unavailable the reason is filled in and the project is null. The second bundle
    // below shows the reverse: an empty reason, a project and the open alerts.
    EXPECT_EQ (text (bundle["driver"]), text (json (R"({"available": false, "reason": "Logic Pro is not running.", "project": null, "alerts": []})")));
    EXPECT_EQ (bundle["log"].size(), 2);
    EXPECT_EQ (bundle["error"].toString(), "It failed.");

    rig.logic.setAvailable (true);
    rig.logic.setAlerts ({ "The file could not be saved." });
    const auto second = juce::JSON::parse (rig.tools.recordFailure ("judge_mix", json ("{}"), "No capture."));
    EXPECT_EQ (text (second["driver"]), text (json (R"({"available": true, "reason": "", "project": {"name": "Song", "path": "/Users/me/Song.logicx"}, "alerts": ["The file could not be saved."]})")));

    // In GarageBand the gate says Logic is unavailable, without asking the driver.
    rig.add ("g", "Vox", 0, "{}", "garageband");
    const auto third = juce::JSON::parse (rig.tools.recordFailure ("x", json ("{}"), "e"));
    EXPECT_FALSE (static_cast<bool> (third["driver"]["available"]));
    // The fake driver is still available and still has its project, so a void project here shows
    // that the driver's answer was not used.
    EXPECT_TRUE (third["driver"]["project"].isVoid());
}
