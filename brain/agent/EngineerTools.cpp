/*
 * Puts one desk in front of every family of engineer tools and turns a tool name with its
 * arguments into a JSON result. The constructor builds the families last, because they are handed
 * the gated mixer, the gated Logic session, the job environment and the workspace the desk already
 * holds. A call passes through the GarageBand refusal, then the consent step if a gate is set,
 * then the shared table, which picks the handler by name. The result goes back with extra keys
 * when the musician stopped or declined the use of Logic's interface. Failed calls can be written
 * out as a bundle with the state Logic was in.
 */
#include "brain/agent/EngineerTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/ArrangementTools.h"
#include "brain/agent/BalanceTools.h"
#include "brain/agent/EngineerDeclarations.h"
#include "brain/agent/FailureBundle.h"
#include "brain/agent/LogicMixerTools.h"
#include "brain/agent/LogicTrackTools.h"
#include "brain/agent/MovesTools.h"
#include "brain/agent/NoteTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/SessionReadingTools.h"
#include "brain/agent/SongJobTools.h"
#include "brain/agent/StyleTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/agent/ToolTable.h"
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicProgressScope.h"

#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Every family of tools, in the order the desk builds them: a unit may use the
// units before it. Names are compared in this order too.
using AllUnits = UnitList<SessionReadingTools, ParamTools, LogicMixerTools, MovesTools, LogicTrackTools, NoteTools,
                          SongJobTools, BalanceTools, ArrangementTools, StyleTools>;

// Built on first use and shared by all desks, since it holds names and kinds rather than units.
// That is why the static questions, such as isLogicOnly, can be answered before any desk exists.
const ToolTable& table()
{
    static const auto tools = ToolTable::of (AllUnits {});
    return tools;
}

// A var shares its object by reference, so keys set on the returned value land in the handler's
// own object. A result that is no object, such as a plain string, is replaced by an empty one and
// its content is lost.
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

// Members are initialised in the order the class declares them: env comes after the mixer and
// logic wrappers it takes, but before supportFolder, so its Sessions folder must be derived from
// the parameter and not from the member.
EngineerTools::EngineerTools (Session& sessionToUse, LogicMixer& mixerToUse, LogicSession& logicToUse,
                              const juce::File& supportFolderToUse, JobTiming timing)
    : session (sessionToUse),
      mixer (mixerToUse, sessionToUse),
      logic (logicToUse, sessionToUse),
      env { sessionToUse, mixer, logic, supportFolderToUse.getChildFile ("Sessions"), timing },
      supportFolder (supportFolderToUse),
      logFile (FailureBundle::defaultLogFile())
{
    // Runs in the body because each unit's constructor reads the finished members through the
    // desk's accessors.
    ToolTable::build (AllUnits {}, *this, units);
}

// Needs a desk whose wrappers, environment and workspace already exist. A member added to the desk
// and read here has to be declared before units.
ToolUnit::ToolUnit (EngineerTools& deskToUse)
    : desk (deskToUse),
      session (deskToUse.environment().session),
      mixer (deskToUse.gatedMixer()),
      logic (deskToUse.gatedLogic()),
      env (deskToUse.environment()),
      songWorkspace (deskToUse.workspace())
{
}

// Destruction runs against the order of declaration, so the units go first, while everything they
// refer to is still alive.
EngineerTools::~EngineerTools() = default;

SavedStyles& EngineerTools::savedStyles() noexcept
{
    // unit() throws when a family is missing, and a throw out of a noexcept function ends the
    // program, so StyleTools has to stay in AllUnits.
    return unit<StyleTools>().savedStyles();
}

juce::var EngineerTools::declarations (bool garageBand) { return engineerDeclarations (garageBand); }
// A kind is a set of bits, so one tool can be Logic-only and a job at once; each question masks a
// single bit.
bool EngineerTools::isLogicOnly (const juce::String& name) { return (table().kindOf (name) & toolkind::logicOnly) != 0; }
bool EngineerTools::isJobTool (const juce::String& name) { return (table().kindOf (name) & toolkind::job) != 0; }

bool isLogicOnlyTool (const juce::String& name)
{
    return EngineerTools::isLogicOnly (name);
}

const juce::StringArray& logicOnlyToolNames()
{
    // Filled once and kept until the program ends, so callers may hold on to the reference.
    static const juce::StringArray names = table().names (toolkind::logicOnly);
    return names;
}

const juce::StringArray& EngineerTools::toolNames()
{
    static const juce::StringArray names = table().names();
    return names;
}

int EngineerTools::longestToolName()
{
    // Measured from the names themselves, so a longer tool added later raises it without an edit
    // here; an empty list would give 0.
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

    // Comes before the consent step, so a tool GarageBand cannot run neither opens a step nor
    // reaches its handler.
    if (isLogicOnly (name) && session.isGarageBand())
        return logicOnlyResult (name, args);

    if (consentGate == nullptr)
        return dispatch (name, args, changes, progress, cancelled);

    // The step has to stay in scope across the dispatch, because its state afterwards tells
    // whether the musician declined or stopped during this very call.
    LogicConsent::Step step (*consentGate, name, cancelled);
    auto result = dispatch (name, args, changes, progress, cancelled);
    // Read while the step is still open. The name of what was skipped is fetched for state 2 only,
    // as the stopped answer does not use it.
    const int state = consentGate->stepState();
    return withConsentNotes (result, state, state == 2 ? consentGate->stepSkip().what : juce::String());
}

EngineerTools::MixHealthResult EngineerTools::enforceMixHealth (ChangeSet& changes, Progress progress,
                                                               const std::atomic<bool>* cancelled)
{
    return unit<BalanceTools>().enforceMixHealth (changes, std::move (progress), cancelled);
}

juce::String EngineerTools::enforceBalance (ChangeSet& changes, Progress progress, const std::atomic<bool>* cancelled)
{
    return unit<BalanceTools>().enforceBalance (changes, std::move (progress), cancelled);
}

void EngineerTools::useRequest (const juce::String& promptText)
{
    for (auto& u : units)
        u->beginRequest (promptText);
}

juce::var EngineerTools::withConsentNotes (const juce::var& handlerResult, int stepState, const juce::String& skipped)
{
    // States other than declined (2) and stopped (3) return the handler's result untouched, so an
    // ordinary call gains no keys.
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

juce::var EngineerTools::dispatch (const juce::String& name, const juce::var& args, ChangeSet& changes,
                                   Progress progress, const std::atomic<bool>* cancelled)
{
    // The context lives on this stack frame and points at the caller's change set, so a handler
    // must not keep it beyond its return.
    const JobContext ctx { &changes, progress, cancelled };
    return table().call (name, units, args, changes, ctx);
}

// Answers in place of the handler, choosing hand-made steps by tool name. The last branch speaks
// of Graph mode for every name not listed above it, so a new Logic-only tool of another sort needs
// a branch of its own.
juce::var EngineerTools::logicOnlyResult (const juce::String& name, const juce::var& args)
{
    const auto phrase = trackPhrase (args);
    juce::String steps;

    if (name == "set_logic_fader" || name == "get_logic_mixer")
    {
        // A db of -6 reads "to about -6.0 dB"; without a number the sentence falls back to "up or
        // down".
        const auto db = json::number (args.getProperty ("db", {}));
        const auto level = db ? "to about " + juce::String (*db, 1) + " dB" : juce::String ("up or down");
        steps = "Prefer VeskEQ's own output level (set_plugin_params outputGain on that track's instance), which you "
                "can set yourself. If the musician wants GarageBand's own volume instead, tell them: "
              + quoted ("In GarageBand, drag " + phrase + "'s volume slider " + level + ".");
    }
    else if (name == "set_logic_pan")
    {
        // A missing pan counts as 0 and so as the centre, as does anything closer to it than 0.05.
        // Beyond that the size is scaled by 64 and the sign picks the side: -0.5 becomes "about 32
        // to the left".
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
    // Without a support folder there is no reports folder either, and the empty File says so to
    // recordFailure.
    return supportFolder == juce::File() ? juce::File() : supportFolder.getChildFile ("Reports");
}

// Logic's state is read now, not when the tool failed, so call this straight after the failure or
// the project and alerts may describe something else.
juce::File EngineerTools::recordFailure (const juce::String& tool, const juce::var& args, const juce::String& error)
{
    // Asked once, so the questions below and the recorded driver state agree even if Logic comes
    // or goes meanwhile. When it is false the project stays void and the alerts empty.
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
    // The reason is filled in only when Logic is unavailable, so an empty one goes with available
    // being true.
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
