// The post-run mix-health pass: the gate over the offline renderer, the
// take-back of the groups that made the mix worse and the limiter drive after it.
#include "brain/agent/BalanceTools.h"

#include "brain/Session.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GateRenderer.h"
#include "brain/agent/MixGate.h"
#include "brain/agent/ParamTools.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/mix/Judge.h"
#include "brain/mix/Neutral.h"
#include "brain/mix/OfflineMix.h"

#include <map>

namespace vesk::brain
{
namespace
{
// Earlier values pass the caps while set; cleared on every way out.
struct TakingBack
{
    explicit TakingBack (guard::State& stateIn) : state (stateIn) { state.takingBack = true; }
    ~TakingBack() { state.takingBack = false; }
    // A copy would clear the flag when it is destroyed, while the original still relies on it.
    TakingBack (const TakingBack&) = delete;
    TakingBack& operator= (const TakingBack&) = delete;

    guard::State& state;
};

// The first capture with this id decides. An id without a capture counts as having no segments.
bool hasSegments (const std::vector<analysis::InstanceCapture>& captures, const juce::String& id)
{
    for (const auto& capture : captures)
        if (capture.instanceId == id)
            return ! capture.segments.empty();
    return false;
}

juce::var paramsObject (const std::map<juce::String, double>& values)
{
    // The var takes shared ownership of the new object at once, so the object is freed with the
    // last var that refers to it.
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [id, value] : values)
        object->setProperty (id, value);
    return result;
}

juce::var writeArgs (const juce::String& instanceId, const juce::var& params, const juce::String& reason)
{
    auto* object = new juce::DynamicObject();
    juce::var args (object);
    object->setProperty ("instance", instanceId);
    object->setProperty ("params", params);
    object->setProperty ("reason", reason);
    return args;
}

// Undoing one of these groups changes what reaches the limiter, so its drive has to be solved
// again afterwards.
bool isMasterGroup (guard::Group group)
{
    return group == guard::Group::masterWidth || group == guard::Group::masterEq || group == guard::Group::masterGlue;
}
} // namespace

// Judges whole groups of moves and writes back the old values of those the gate rejects. The
// result keeps ran false when nothing was moved, when there is no capture folder or when the gate
// could not run, and the musician then gets no note.
EngineerTools::MixHealthResult BalanceTools::enforceMixHealth (ChangeSet& changes, EngineerTools::Progress progress, const std::atomic<bool>* cancelled)
{
    EngineerTools::MixHealthResult result;
    const JobContext context { &changes, progress, cancelled };
    const offline::CancelFn cancel = [cancelled] { return cancelled != nullptr && cancelled->load(); };

    const auto moves = guard::movesOf (changes.effective().changes());
    if (moves.empty())
        return result;
    const auto folder = songWorkspace.folder;
    if (folder == juce::File() || ! folder.isDirectory())
        return result;

    // Several moves can belong to one group. The gate decides per group, so each is listed once.
    std::set<guard::Group> moved;
    for (const auto& move : moves)
        moved.insert (move.group);
    context.report ("Checking the finished mix against your rough mix at the same loudness...");

    const auto live = session.liveInstances();
    juce::StringArray notes;
    const auto captures = analysis::loadSession (folder, songWorkspace.instances, notes);

    // An imported vocal without a capture of its own is heard with its source's capture while the source is muted.
    std::map<juce::String, juce::String> heardThrough;
    // Keyed by the source's id, with the live copy's id as the value. A pair is added only when
    // the copy has no segments and the source has some, so a copy with audio of its own is heard
    // as itself.
    for (const auto& [trackName, sourceId] : songWorkspace.importedTracks)
        for (const auto& instance : live)
        {
            if (! instance.trackName.equalsIgnoreCase (trackName) || instance.role() != Role::Vocal)
                continue;
            if (! hasSegments (captures, instance.id) && hasSegments (captures, sourceId))
                heardThrough[sourceId] = instance.id;
        }

    const auto asked = paramTools.guardState().allowance.covered();
    const auto chooser = [this] (const mix::MixDescriptor& descriptor) -> std::optional<mix::Reference> {
        // A genre that was named in the latest judge pass comes first, so both checks compare with
        // the same reference. If it was not named, or is not in the set, the closest fit is chosen
        // from the mix's own descriptor, and there may be none.
        if (! songWorkspace.judgePasses.empty())
        {
            const auto& last = songWorkspace.judgePasses.back();
            if (last.getProperty ("genreChosen", {}).toString() == "named")
                if (const auto* named = references.find (last.getProperty ("genre", {}).toString()))
                    return *named;
        }
        if (const auto choice = neutral::choose (references, descriptor); choice.reference != nullptr)
            return *choice.reference;
        return std::nullopt;
    };

    guard::GateOutcome outcome;
    {
        const auto render = guard::offlineRenderer (folder, live, mixer, moves, heardThrough, cancel);
        outcome = guard::runGate (moved, asked, render, chooser, cancel, guard::GateSettings { 0.15, 0.3, 0.05 });
    }
    // The reason goes to the log and not to the musician.
    if (! outcome.ran)
    {
        juce::Logger::writeToLog ("Mix health check skipped: " + outcome.skipped);
        return result;
    }

    result.ran = true;
    result.details = outcome.toVar();
    const auto line = juce::JSON::toString (result.details, true, 15).replaceCharacters ("\r\n", "  ");
    juce::Logger::writeToLog ("Mix health check: " + line.substring (0, 1500));

    juce::String note;
    if (! outcome.takenBack.empty())
    {
        // Grouped by instance so that each one gets a single write with all its old values. A
        // parameter moved from -1 to 2 in a rejected group goes back to -1.
        std::map<juce::String, std::map<juce::String, double>> plan;
        for (const auto& move : moves)
            if (outcome.takenBack.contains (move.group))
                plan[move.instanceId][move.paramId] = move.from;

        juce::StringArray failures;
        {
            // Lives only in this block, so the limiter drive solved afterwards is written under
            // the usual caps.
            const TakingBack holding (paramTools.guardState());
            for (const auto& [instanceId, values] : plan)
            {
                const auto written = paramTools.setPluginParams (
                    writeArgs (instanceId, paramsObject (values), "Taken back: the finished mix measured worse than your rough mix at the same loudness"),
                    changes);
                // A failed instance does not stop the rest from being put back. Its error ends up
                // in the note.
                if (written.hasProperty ("error"))
                    failures.add (written.getProperty ("error", {}).toString());
            }
        }
        result.tookBack = true;

        // Left out after any failure, because the drive would then be solved for a master that is
        // only partly put back.
        if (failures.isEmpty() && std::any_of (outcome.takenBack.begin(), outcome.takenBack.end(), isMasterGroup))
            if (const auto sentence = resolveLimiterDrive (changes, context); sentence.isNotEmpty())
                note << sentence << " ";
        if (! failures.isEmpty())
            note << "Some moves could not be put back: " << failures.joinIntoString ("; ") << ". ";
    }
    result.note = outcome.summary();
    if (note.isNotEmpty())
        result.note << " " << note.trim();
    return result;
}

juce::String BalanceTools::resolveLimiterDrive (ChangeSet& changes, const JobContext& context)
{
    // Read anew, since the caller's list dates from before the take-back.
    const auto live = session.liveInstances();
    const auto master = std::find_if (live.begin(), live.end(), [] (const Instance& i) { return i.role() == Role::Master; });
    if (master == live.end())
        return {};
    const auto* gainSpec = master->findSpec ("limiterGain");
    if (gainSpec == nullptr)
        return {};
    const auto current = master->valueOf (*gainSpec);
    // A drive of exactly 0 is left alone, so this never brings in limiting where there was none.
    if (current == 0.0)
        return {};

    const offline::CancelFn cancel = [&context] { return context.isCancelled(); };
    // The drive depends on the level that reaches the master, so the whole mix is built from its
    // tracks first. An empty mix or an unknown sample rate leaves nothing to solve from.
    const auto built = offline::buildMix (songWorkspace.folder, live, mixer, offline::MixSource::Tracks, cancel, false, nullptr);
    if (built.mix.left.empty() || built.sampleRate <= 0.0)
        return {};
    const auto params = offline::MasterParams::from (*master);
    // The measurement with the present settings is the starting point for the solver.
    const auto first = offline::measureMaster (built.mix, built.sampleRate, params, cancel);
    const auto solved = offline::solveLimiterGain (built.mix, built.sampleRate, params, first, 0.2, 4, cancel);
    // Solved on part of the mix, the drive can be far off.
    if (context.isCancelled())
        return {};
    // Changes below 0.1 dB are not worth a write: from 4 dB a solution of 4.06 is dropped, one of
    // 4.3 is set.
    if (std::abs (solved.gainDb - current) < 0.1)
        return {};

    auto* values = new juce::DynamicObject();
    juce::var paramsVar (values);
    values->setProperty ("limiterGain", solved.gainDb);
    const auto written =
        paramTools.setPluginParams (writeArgs (master->id, paramsVar, "Limiter drive set again for the same target after the master moves were taken back"),
                         changes);
    // A failed write gives a sentence too, so the caller's note tells it apart from the silent
    // case where nothing had to change.
    if (written.hasProperty ("error"))
        return "The limiter drive could not be set again: " + written.getProperty ("error", {}).toString();
    return "The limiter drive was set again for " + judge::oneDecimal (params.targetLufs) + " LUFS.";
}
} // namespace vesk::brain
