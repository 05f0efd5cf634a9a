#include "brain/agent/EngineerTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerDeclarations.h"
#include "brain/agent/FailureBundle.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/jobs/JobCapture.h"
#include "brain/jobs/JobJudge.h"
#include "brain/jobs/JobMaster.h"
#include "brain/jobs/JobReference.h"
#include "brain/jobs/JobReview.h"
#include "brain/jobs/JobSeparate.h"
#include "brain/jobs/JobStructure.h"
#include "brain/jobs/JobTimingTools.h"
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicProgressScope.h"

#include <cmath>
#include <exception>
#include <new>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
using Handler = juce::var (*) (EngineerTools&, const juce::var&, ChangeSet&, const JobContext&);

struct Row
{
    const char* name;
    Handler handler;
};

// One tool's fault ends that tool only: the model gets a sentence it can pass
// on, and the request carries on.
juce::var runHandler (const Row& row, EngineerTools& tools, const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    juce::String reason;
    try
    {
        return row.handler (tools, args, changes, ctx);
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (row.name) + " ran out of memory");
        reason = "VeskEQ ran out of memory for it (a capture may claim far more audio than it holds)";
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (row.name) + " threw: " + juce::String (e.what()));
        reason = "it failed inside VeskEQ";
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Tool " + juce::String (row.name) + " threw an unknown error");
        reason = "it failed inside VeskEQ";
    }
    return errorResult (juce::String (row.name) + " could not finish: " + reason
                        + ". Tell the musician it was not done, and carry on with the rest of the request.");
}

// The dispatch table, in the order names are compared.
const std::vector<Row>& table()
{
    static const std::vector<Row> rows {
        { "get_session", [] (EngineerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getSession(); } },
        { "get_track_detail", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getTrackDetail (a); } },
        { "get_masking_report", [] (EngineerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getMaskingReport(); } },
        { "set_plugin_params", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setPluginParams (a, c); } },
        { "set_mode", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setMode (a, c); } },
        { "prepare_master", [] (EngineerTools& t, const juce::var&, ChangeSet& c, const JobContext& x) { return t.prepareMaster (c, x); } },
        { "add_veskeq_everywhere", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.addVeskEqEverywhere (a, c, x); } },
        { "apply_detected_key", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.applyDetectedKey (a, c); } },
        { "get_logic_mixer", [] (EngineerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.getLogicMixer(); } },
        { "check_logic_ready", [] (EngineerTools& t, const juce::var&, ChangeSet&, const JobContext&) { return t.checkLogicReady(); } },
        { "set_logic_fader", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setLogicFader (a, c); } },
        { "set_logic_pan", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setLogicPan (a, c); } },
        { "set_section_level", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionLevel (a, c, x, true); } },
        { "clear_section_levels", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionLevel (a, c, x, false); } },
        { "set_section_params", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionParams (a, c, x, false); } },
        { "clear_section_params", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionParams (a, c, x, true); } },
        { "ride_vocal", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.rideVocal (a, c, x); } },
        { "balance_vocals", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.balanceVocals (a, c, x); } },
        { "accent_vocal", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.accentVocal (a, c, x); } },
        { "gate_vocals", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.gateVocals (a, c, x); } },
        { "throw_delay", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.throwDelay (a, c, x); } },
        { "open_space", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.openSpace (a, c, x); } },
        { "sweep", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.sweepParam (a, c, x); } },
        { "get_notes", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getNotes (a); } },
        { "edit_notes", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.editNotes (a, c, x); } },
        { "ensure_graph_mode", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return t.ensureGraphMode (a, x); } },
        { "fix_notes", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.fixNotes (a, c, x); } },
        { "duplicate_track", [] (EngineerTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.duplicateTrack (a, c, x); } },
        { "capture_song", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return SongCapture (t.environment()).run (SongCapture::parseOptions (a), x, t.workspace()); } },
        { "get_song_structure", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return SongStructure (t.environment()).run (a, x, t.workspace()); } },
        { "measure_master", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return MasterMeasure (t.environment()).run (a, x, t.workspace()); } },
        { "review_takes", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TakeReviewer (t.environment()).run (a, x, t.workspace()); } },
        { "separate_track", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TrackSeparator().run (a, x, t.workspace()); } },
        { "judge_mix", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return MixJudge (t.environment(), t.references()).run (a, x, t.workspace()); } },
        { "match_reference", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return ReferenceMatcher (t.environment()).run (a, x, t.workspace()); } },
        { "get_style", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.getStyle (a); } },
        { "save_style", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.saveStyle (a); } },
        { "rename_style", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.renameStyle (a); } },
        { "delete_style", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext&) { return t.deleteStyle (a); } },
        { "arrange_vocals", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return VocalArranger (t.environment()).run (a, x, t.workspace()); } },
        { "tighten_timing", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TimingTools (t.environment()).tightenTiming (a, x, t.workspace()); } },
        { "align_to_lead", [] (EngineerTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TimingTools (t.environment()).alignToLead (a, x, t.workspace()); } },
    };
    return rows;
}

juce::var asObject (const juce::var& result)
{
    return result.isObject() ? result : juce::var (new juce::DynamicObject());
}

// "the Lead track", or "that track" without a name.
juce::String trackPhrase (const juce::var& args)
{
    const auto track = text (args.getProperty ("track", {}));
    return track.isNotEmpty() ? "the " + track + " track" : juce::String ("that track");
}
} // namespace

EngineerTools::EngineerTools (Session& sessionToUse, LogicMixer& mixerToUse, LogicSession& logicToUse,
                              const juce::File& supportFolderToUse, JobTiming timing)
    : session (sessionToUse),
      styleTable (StyleTable::embedded()),
      styles (supportFolderToUse.getChildFile ("my-styles.json")),
      mixer (mixerToUse, sessionToUse),
      logic (logicToUse, sessionToUse),
      env { sessionToUse, mixer, logic, supportFolderToUse.getChildFile ("Sessions"), timing },
      supportFolder (supportFolderToUse),
      logFile (FailureBundle::defaultLogFile())
{
}

EngineerTools::~EngineerTools() = default;

juce::var EngineerTools::declarations (bool garageBand) { return engineerDeclarations (garageBand); }
bool EngineerTools::isLogicOnly (const juce::String& name) { return isLogicOnlyTool (name); }
bool EngineerTools::isJobTool (const juce::String& name) { return vesk::brain::isJobTool (name); }

const juce::StringArray& EngineerTools::toolNames()
{
    static const juce::StringArray names = [] {
        juce::StringArray out;
        for (const auto& row : table())
            out.add (row.name);
        return out;
    }();
    return names;
}

int EngineerTools::longestToolName()
{
    static const int longest = [] {
        int n = 0;
        for (const auto& name : toolNames())
            n = juce::jmax (n, name.length());
        return n;
    }();
    return longest;
}

juce::var EngineerTools::call (const juce::String& name, const juce::var& args, ChangeSet& changes, Progress progress,
                               const std::atomic<bool>* cancelled)
{
    // Driver operations on this thread report their progress lines to this tool.
    LogicProgressScope scope (progress);

    if (isLogicOnly (name) && session.isGarageBand())
        return logicOnlyResult (name, args);

    if (consentGate == nullptr)
        return dispatch (name, args, changes, progress, cancelled);

    LogicConsent::Step step (*consentGate, name, cancelled);
    auto result = dispatch (name, args, changes, progress, cancelled);
    const int state = consentGate->stepState();
    return withConsentNotes (result, state, state == 2 ? consentGate->stepSkip().what : juce::String());
}

juce::var EngineerTools::withConsentNotes (const juce::var& handlerResult, int stepState, const juce::String& skipped)
{
    if (stepState != 2 && stepState != 3)
        return handlerResult;
    auto result = asObject (handlerResult);
    if (stepState == 3)
    {
        set (result, "logicInterface", "stopped");
        set (result, "note", "The musician pressed Stop while VeskEQ was using Logic's interface. Do not call any more "
                             "tools; reply in plain words with what was done before the stop.");
    }
    else
    {
        set (result, "logicInterface", "declined");
        set (result, "skipped", skipped);
        set (result, "note",
             "The musician chose not to let VeskEQ use Logic's interface now (Not now). This is their choice, not an "
             "error: do not retry this or call other tools that need Logic's interface (adding tracks, inserting "
             "plug-ins, importing, exporting) in this request. Carry on with everything that works without it. Your "
             "reply must say what was skipped; the brain adds how to do it by hand itself.");
    }
    return result;
}

void EngineerTools::noteImportedTracks (const juce::var& result)
{
    const auto imported = result.getProperty ("importedTracks", {});
    if (! imported.isArray())
        return;
    for (const auto& entry : *imported.getArray())
    {
        const auto track = entry.getProperty ("track", {}).toString();
        const auto source = entry.getProperty ("sourceInstanceId", {}).toString();
        if (track.isNotEmpty() && source.isNotEmpty())
            songWorkspace.importedTracks[track] = source;
    }
}

juce::var EngineerTools::dispatch (const juce::String& name, const juce::var& args, ChangeSet& changes,
                                   Progress progress, const std::atomic<bool>* cancelled)
{
    const JobContext ctx { &changes, progress, cancelled };

    for (const auto& row : table())
    {
        if (name != row.name) // exact, case counts
            continue;

        auto result = runHandler (row, *this, args, changes, ctx);

        if (name == "arrange_vocals" || name == "tighten_timing" || name == "align_to_lead")
            noteImportedTracks (result);
        else if (name == "review_takes")
            annotateTakeReview (result);
        return result;
    }
    return errorResult ("Unknown tool: " + name);
}

juce::var EngineerTools::logicOnlyResult (const juce::String& name, const juce::var& args)
{
    const auto phrase = trackPhrase (args);
    juce::String steps;

    if (name == "set_logic_fader" || name == "get_logic_mixer")
    {
        const auto db = json::number (args.getProperty ("db", {}));
        const auto level = db ? "to about " + juce::String (*db, 1) + " dB" : juce::String ("up or down");
        steps = "Prefer VeskEQ's own output level (set_plugin_params outputGain on that track's instance), which you "
                "can set yourself. If the musician wants GarageBand's own volume instead, tell them: "
              + quoted ("In GarageBand, drag " + phrase + "'s volume slider " + level + ".");
    }
    else if (name == "set_logic_pan")
    {
        const double pan = json::number (args.getProperty ("pan", {})).value_or (0.0);
        juce::String position;
        if (std::abs (pan) < 0.05)
            position = "to the centre";
        else
            position = "about " + juce::String ((int) std::nearbyint (std::abs (pan) * 64.0))
                     + (pan < 0 ? " to the left" : " to the right");
        steps = "Tell the musician: "
              + quoted ("In GarageBand, turn " + phrase + "'s pan knob " + position
                        + " (the knob next to the volume slider in the track header).");
    }
    else if (name == "add_veskeq_everywhere")
    {
        steps = "Tell the musician: "
              + quoted ("In GarageBand, select a track, open Smart Controls (press B), click Plug-ins, then click an "
                        "empty slot and choose Audio Units > VeskEQ > VeskEQ. Do that on every track, and on the master "
                        "track (Track > Show Master Track) for mastering.");
    }
    else if (name == "duplicate_track")
    {
        steps = "Tell the musician: "
              + quoted ("In GarageBand, choose Track > Duplicate Track, then copy the region onto the new track.")
              + " VeskEQ on the new track starts at its defaults; you can then set it with set_plugin_params.";
    }
    else if (name == "arrange_vocals")
    {
        steps = "Arranging is not part of finishing a song in GarageBand. If the musician wants the hook on every "
                "chorus, tell them to Option-drag the hook region to each chorus in GarageBand's tracks area.";
    }
    else if (name == "check_logic_ready")
    {
        steps = "Nothing to check: in GarageBand capture_song asks the musician to press play. Tell them to switch off "
                "the record and monitoring buttons on their tracks so the microphone is not recorded with the song.";
    }
    else
    {
        steps = "Graph mode (note-by-note editing) needs ARA, which GarageBand does not have. Use the Tune parameters "
                "on the whole track instead (retuneSpeed, humanize, key, scale with set_plugin_params) and say plainly "
                "that note-level editing needs Logic Pro.";
    }

    return object ({ { "error", name + " works only in Logic Pro. " + garageBandRefusal() },
                     { "logicOnly", true },
                     { "host", "garageband" },
                     { "garageBandSteps", steps },
                     { "note", "This is not a failure to retry: do not call this tool again in this request. Do what "
                               "VeskEQ can do itself, then tell the musician the GarageBand steps in plain words." } });
}

juce::File EngineerTools::reportsFolder() const
{
    return supportFolder == juce::File() ? juce::File() : supportFolder.getChildFile ("Reports");
}

juce::File EngineerTools::recordFailure (const juce::String& tool, const juce::var& args, const juce::String& error)
{
    const bool available = logic.isAvailable();
    juce::var project;
    juce::Array<juce::var> alerts;
    if (available)
    {
        if (const auto open = logic.currentProject())
            project = object ({ { "name", open->name }, { "path", open->path } });
        if (const auto preflight = logic.preflight())
            for (const auto& alert : preflight->alerts)
                alerts.add (alert);
    }

    FailureBundle::Details details;
    details.time = juce::Time::getCurrentTime();
    details.tool = tool;
    details.args = args;
    details.error = error;
    details.driver = object ({ { "available", available },
                               { "reason", available ? juce::String() : logic.unavailableReason() },
                               { "project", project },
                               { "alerts", alerts } });
    details.logTail = FailureBundle::tailOfLog (logFile, 80);

    const auto file = FailureBundle::write (reportsFolder(), details);
    if (file != juce::File())
        juce::Logger::writeToLog ("Failure bundle: " + file.getFullPathName());
    return file;
}
} // namespace vesk::brain
