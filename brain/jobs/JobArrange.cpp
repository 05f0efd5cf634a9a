/*
 * Turns an arrangement plan into audio the musician can hear, by one of two ways. deliver picks
 * the way, renames or regroups the plan's tracks to suit it, validates, and either returns a
 * preview or renders to files. The files then become new Logic tracks through importTracks, or go
 * through loadIntoPlugins to the plug-ins that recorded the sources. New tracks, mutes, fader and
 * pan moves and load requests are recorded when the context has a change log. Mixer and settings
 * trouble becomes a warning, while a failed render, track creation or load gives an error result.
 */
#include "brain/jobs/JobArrange.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/arrange/RenderJobStore.h"
#include "brain/base/ToolText.h"
#include "brain/logic/LogicMixer.h"
#include "brain/logic/LogicSession.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

namespace vesk::brain
{
namespace
{
// Marks the tracks made for an arrangement. isEngineerTrack tests for it, engineerTrackName
// appends it, and deliver cuts it off by length to put a counter before it, so the three depend on
// the same text.
const juce::String engineerSuffix = " (VeskEQ)";

juce::String middleDot()
{
    return juce::String::fromUTF8 (" \xc2\xb7 ");
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

void set (juce::var& target, const juce::Identifier& key, const juce::var& value)
{
    if (auto* o = target.getDynamicObject())
        o->setProperty (key, value);
}

void addWarningsTo (juce::var& result, const juce::Array<juce::var>& warnings)
{
    if (! warnings.isEmpty())
        set (result, "warnings", juce::var (warnings));
}

// A Logic track switched from off (0) to on (1).
Change logicTrackChange (ChangeKind kind, const juce::String& track, const juce::String& label, const juce::String& off,
                         const juce::String& on)
{
    Change c;
    c.kind = kind;
    c.logicTrack = track;
    c.targetLabel = "Logic" + middleDot() + track;
    c.paramLabel = label;
    c.from = 0.0;
    c.to = 1.0;
    c.fromDisplay = off;
    c.toDisplay = on;
    return c;
}

// Three tries of one mixer move, with a poll's pause after each failure.
bool tryThreeTimes (const JobEnvironment& env, const std::function<bool()>& move)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (move())
            return true;
        // The third failure is followed by a pause too, so a refused move costs three poll
        // intervals.
        pauseFor (env.timing.pollMs);
    }
    return false;
}
} // namespace

std::optional<Delivery> parseDelivery (const juce::String& word)
{
    if (word == "auto")
        return Delivery::automatic;
    if (word == "import")
        return Delivery::import;
    if (word == "in_plugin")
        return Delivery::inPlugin;
    return std::nullopt;
}

std::optional<Delivery> parseDelivery (const juce::var& value, juce::String& error)
{
    // scalarText gives empty text for a missing value, an object or an array, so those mean
    // automatic just as an empty string does. A number such as 5 becomes "5" and ends in the
    // error. `error` is written only on that refusal.
    const auto word = tooltext::scalarText (value).toLowerCase();
    if (word.isEmpty())
        return Delivery::automatic;
    if (const auto delivery = parseDelivery (word))
        return delivery;
    error = "delivery must be auto, import or in_plugin.";
    return std::nullopt;
}

bool VocalArranger::isEngineerTrack (const juce::String& name)
{
    return name.endsWith (engineerSuffix);
}

juce::String VocalArranger::engineerTrackName (const juce::String& name, const juce::String& fallback)
{
    // Characters outside this list are dropped, not replaced: "Hook/Double" becomes "HookDouble
    // (VeskEQ)".
    const auto kept = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,'&+#()");
    // The second trim removes a space left at the cut. The limit of 60 applies before the suffix
    // of 9 characters, so a name can reach 69.
    const auto cleaned = kept.trim().substring (0, 60).trim();
    // The fallback is returned as given, without the suffix being added, so the caller has to pass
    // a complete name.
    if (cleaned.isEmpty())
        return fallback;
    return isEngineerTrack (cleaned) ? cleaned : cleaned + engineerSuffix;
}

Change VocalArranger::createdTrackChange (const juce::String& logicTrack)
{
    return logicTrackChange (ChangeKind::logicTrack, logicTrack, "Track", "none", "added");
}

Change VocalArranger::mutedTrackChange (const juce::String& logicTrack)
{
    return logicTrackChange (ChangeKind::logicMute, logicTrack, "Mute", "off", "on");
}

juce::var VocalArranger::arrangementLoadMessage (const juce::String& file, const juce::String& jobId, const juce::String& label)
{
    return wire::arrangementLoadMessage (file, jobId, label);
}

juce::var VocalArranger::arrangementClearMessage()
{
    return wire::arrangementClearMessage();
}

// Gives the new track the source strip's fader and pan. True means both were set or needed no
// move; false comes with a warning, except when there is no source track to copy from. A false
// result can still follow a fader move that worked and was recorded.
bool VocalArranger::copyStripBalance (JobEnvironment& env, const JobContext& context, const juce::String& newTrack,
                                      const juce::String& sourceTrack, juce::Array<juce::var>& warnings)
{
    if (sourceTrack.isEmpty())
        return false;
    const auto strip = env.mixer.isConnected() ? env.mixer.findTrack (sourceTrack) : std::nullopt;
    if (! strip)
    {
        warnings.add ("Could not read " + sourceTrack + "'s fader and pan (Logic's mixer is not connected or the track is "
                      "not on the control surface), so " + newTrack
                      + " starts at 0 dB and centred. balance_vocals sets its level in the plug-in anyway.");
        return false;
    }

    auto record = [&] (ChangeKind kind, const juce::String& label, const juce::String& unit, double to, int decimals,
                       const juce::String& reason) {
        Change c;
        c.kind = kind;
        c.logicTrack = newTrack;
        c.targetLabel = "Logic" + middleDot() + newTrack;
        c.paramLabel = label;
        c.unit = unit;
        // A new track is taken to start at 0 dB and centred, so both moves are recorded from 0.
        c.from = 0.0;
        c.to = to;
        c.fromDisplay = 0;
        // `to` keeps the full value while the display is rounded: a fader of -3.26 dB is shown as
        // -3.3.
        c.toDisplay = tooltext::roundTo (to, decimals);
        c.reason = reason;
        if (context.changes != nullptr)
            context.changes->record (c);
    };

    bool faderDone = true;
    const float db = strip->faderDb;
    // A source within 0.05 dB of 0 needs no move, as the new track is taken to sit there.
    // faderDone stays true, so the skip counts as success and no change is recorded.
    if (std::abs (db) > 0.05f)
    {
        faderDone = tryThreeTimes (env, [&] { return env.mixer.setFaderDb (newTrack, db); });
        if (faderDone)
            record (ChangeKind::logicFader, "Fader", "dB", db, 1, "Same fader as " + sourceTrack);
    }

    bool panDone = true;
    const float pan = strip->pan;
    if (std::abs (pan) > 0.005f)
    {
        panDone = tryThreeTimes (env, [&] { return env.mixer.setPan (newTrack, pan); });
        if (panDone)
            record (ChangeKind::logicPan, "Pan", {}, pan, 2, "Same pan as " + sourceTrack);
    }

    if (faderDone && panDone)
        return true;
    warnings.add ("Could not set " + newTrack + "'s fader or pan to " + sourceTrack
                  + "'s (Logic did not confirm). balance_vocals sets its level in the plug-in anyway.");
    return false;
}

// Runs the checks before the render, and the render before anything is altered in Logic or a
// plug-in, so the early error results can say that nothing was changed. `plan` is taken by value
// because its tracks are renamed or regrouped here.
juce::var VocalArranger::deliver (arrange::ArrangementPlan plan, const ArrangementDelivery& delivery, const JobContext& context,
                                  const juce::File& captureFolder, const std::set<juce::String>& knownSources)
{
    auto warnings = delivery.warnings;
    auto outputSources = delivery.outputSources;

    // The way.
    bool inPlugin = delivery.delivery == Delivery::inPlugin;
    juce::String deliveryNote;
    // Without Logic, both the automatic and the import choice turn into in-plugin delivery; the
    // note differs so that a musician who asked for imported tracks learns why there are none.
    if (! inPlugin && ! env.logic.isAvailable())
    {
        inPlugin = true;
        const auto reason = env.logic.unavailableReason();
        deliveryNote = delivery.delivery == Delivery::import
                           ? "Imported tracks were asked for, but Logic cannot be driven right now (" + reason
                                 + "), so the arrangement plays in VeskEQ instead."
                           : "Logic cannot be driven right now (" + reason
                                 + "), so the arrangement plays in VeskEQ instead of being imported.";
    }

    std::vector<Route> routes;
    // A preview skips this step, so it reads no track list and keeps the plan's own track names.
    if (! delivery.preview)
    {
        if (inPlugin)
        {
            // In-plugin playback needs one rendered track for each recording instance, so the
            // clips are regrouped by source instance instead of by planned track. A planned track
            // with clips from two instances is split, and clips from one instance on several
            // planned tracks are joined.
            arrange::ArrangementPlan routed;
            routed.sampleRate = plan.sampleRate;
            for (const auto& track : plan.tracks)
                for (const auto& clip : track.clips)
                {
                    auto route = std::find_if (routes.begin(), routes.end(),
                                               [&] (const Route& r) { return r.sourceInstanceId == clip.sourceInstanceId; });
                    if (route == routes.end())
                    {
                        const auto instance = env.session.find (clip.sourceInstanceId);
                        if (! instance)
                            return errorResult ("The VeskEQ that recorded part of this arrangement is no longer connected, "
                                                "so it cannot play it. Nothing was rendered or changed.");
                        auto base = instance->trackName.trim();
                        if (base.isEmpty())
                            base = instance->id;
                        // Names are compared without case because two instances can share a track
                        // name: with "Lead" taken, an instance on "lead" gets "lead 2", and the
                        // next one "lead 3". loadIntoPlugins later finds a rendered file's route
                        // by this name.
                        auto taken = [&] (const juce::String& name) {
                            return std::any_of (routes.begin(), routes.end(),
                                                [&] (const Route& r) { return r.name.equalsIgnoreCase (name); });
                        };
                        auto name = base;
                        for (int counter = 2; taken (name); ++counter)
                            name = base + " " + juce::String (counter);
                        routes.push_back ({ name, instance->id, instance->trackName });
                        // push_back may move the vector's storage, so the iterator is taken anew.
                        route = routes.end() - 1;
                    }
                    routed.track (route->name).clips.push_back (clip);
                }
            // Joined clips arrive in the order of the planned tracks, so they are put back in time
            // order; clips with equal starts keep their order.
            for (auto& track : routed.tracks)
                std::stable_sort (track.clips.begin(), track.clips.end(), [] (const arrange::Clip& a, const arrange::Clip& b) {
                    return a.dstStartSample < b.dstStartSample;
                });
            plan.tracks = std::move (routed.tracks);
        }
        else
        {
            // Logic may have gone away since the first check. At this point the job stops instead
            // of switching to the plug-ins.
            if (! env.logic.isAvailable())
                return errorResult ("Logic cannot be driven right now (" + env.logic.unavailableReason()
                                    + "). Nothing was rendered or changed. Use preview to review the plan meanwhile.");
            const auto list = env.logic.listTracks();
            if (! list.ok)
                return errorResult ("Could not read Logic's track list: " + list.message + " Nothing was changed.");

            // Holds Logic's names and then the ones chosen here, in lower case, so the new tracks
            // clash neither with Logic's nor with each other.
            std::set<juce::String> taken;
            for (const auto& t : list.tracks)
                taken.insert (t.name.toLowerCase());
            for (auto& track : plan.tracks)
            {
                auto candidate = track.name;
                // The counter goes before the suffix, so isEngineerTrack still knows the track:
                // "Hook (VeskEQ)" becomes "Hook 2 (VeskEQ)" when taken. Cutting by length relies
                // on the planned name ending in the suffix.
                const auto base = track.name.dropLastCharacters (engineerSuffix.length());
                for (int counter = 2; taken.count (candidate.toLowerCase()) > 0; ++counter)
                    candidate = base + " " + juce::String (counter) + engineerSuffix;
                taken.insert (candidate.toLowerCase());
                if (candidate != track.name)
                {
                    if (const auto entry = outputSources.find (track.name); entry != outputSources.end())
                    {
                        // Copied before the erase, which invalidates the entry. The key has to
                        // follow the new name, because importTracks looks up the source vocal by
                        // track name and would otherwise copy no settings, fader or pan.
                        const auto source = entry->second;
                        outputSources.erase (entry);
                        outputSources[candidate] = source;
                    }
                    track.name = candidate;
                }
            }
        }
    }

    // Checked after the regrouping or renaming, so what is validated is what gets rendered, and
    // before the preview returns, so a preview reports an invalid plan too.
    if (const auto problems = plan.validate (&knownSources); ! problems.isEmpty())
        return errorResult ("The plan is invalid: " + problems.joinIntoString ("; "));

    if (delivery.preview)
    {
        auto result = object ({ { "plan", delivery.report.isObject() ? delivery.report : juce::var() },
                                { "preview", true },
                                { "delivery", inPlugin ? "in_plugin" : "import" } });
        if (deliveryNote.isNotEmpty())
            set (result, "deliveryNote", deliveryNote);
        set (result, "note", "Nothing was rendered or changed. Call again without preview to do it.");
        addWarningsTo (result, warnings);
        return result;
    }

    // Render, polling the cancel flag between short waits.
    const auto jobId = arrange::JobStore::newJobId();
    arrange::RenderResult rendered;
    {
        // Starts at -10 so that 0% is reported. After that a report needs ten points more than the
        // last one reported: after 12%, the next comes at 22% or later.
        auto lastPercent = std::make_shared<std::atomic<int>> (-10);
        context.report ("Rendering the arrangement...");
        auto progress = [lastPercent, &context] (double fraction, const juce::String&) {
            const int percent = (int) (fraction * 100.0);
            if (percent >= lastPercent->load() + 10)
            {
                lastPercent->store (percent);
                context.report ("Rendering the arrangement: " + juce::String (percent) + "%...");
            }
        };
        arrange::RenderJob job (captureFolder, jobId, plan, progress,
                                [&rendered] (arrange::RenderResult r) { rendered = std::move (r); });
        job.start();
        // Cancelling does not leave the loop: cancel() asks the job to stop, and the wait goes on
        // until the thread has exited. The job's callbacks refer to locals of this function, so
        // they must not outlive it.
        while (! job.waitForThreadToExit (50))
            if (context.isCancelled())
                job.cancel();
    }

    if (rendered.cancelled)
        return errorResult ("The render was cancelled. Nothing was changed in Logic.");
    if (! rendered.errors.isEmpty())
        return errorResult ("Rendering failed: " + rendered.errors.joinIntoString ("; ") + " Nothing was changed in Logic.");
    for (const auto& w : rendered.manifest.warnings)
        warnings.add (w);

    if (inPlugin)
    {
        auto result = loadIntoPlugins (env, context, jobId, rendered, routes, delivery.note, warnings);
        if (deliveryNote.isNotEmpty())
            set (result, "deliveryNote", deliveryNote);
        return result;
    }
    return importTracks (jobId, rendered, delivery, outputSources, context, warnings);
}

juce::var VocalArranger::importTracks (const juce::String& jobId, const arrange::RenderResult& rendered,
                                       const ArrangementDelivery& delivery,
                                       const std::map<juce::String, juce::String>& outputSources, const JobContext& context,
                                       juce::Array<juce::var>& warnings)
{
    // The ids connected before any track is made. An instance on a new track counts as the one
    // just inserted only when its id is not among them.
    std::set<juce::String> before;
    for (const auto& i : env.session.instances())
        before.insert (i.id);

    juce::Array<juce::var> imported;
    juce::Array<juce::var> created;
    // Ends the import partway. Tracks already made stay in Logic, so the result lists them; the
    // mute step comes after the loop and has not run by then.
    auto stop = [&] (const juce::String& text) {
        auto result = errorResult (text);
        set (result, "renderJob", jobId);
        if (! created.isEmpty())
        {
            set (result, "tracksAlreadyCreatedInLogic", juce::var (created));
            set (result, "note", "Those tracks are recorded and Undo removes them. Source tracks were not muted.");
        }
        return result;
    };

    for (const auto& track : rendered.manifest.tracks)
    {
        const auto& name = track.name;
        context.report ("Bringing " + name + " into Logic...");
        const auto added = env.logic.newAudioTrack (name);
        if (! added.ok)
            return stop ("Could not create the track '" + name + "': " + added.message);
        // Recorded before the import and the insert, so Undo knows about the track when one of
        // those fails.
        if (context.changes != nullptr)
            context.changes->record (createdTrackChange (name));
        env.mixer.noteTrackIndex (name, added.listPosition >= 0 ? added.listPosition : added.index);
        created.add (name);

        const auto wav = rendered.directory.getChildFile (track.file);
        if (const auto done = env.logic.importAudio (wav, added.index); ! done.ok)
            return stop ("Could not import " + wav.getFileName() + " onto '" + name + "': " + done.message);
        if (const auto done = env.logic.insertVeskEq (added.index); ! done.ok)
            return stop ("Imported '" + name + "' but could not insert VeskEQ on it: " + done.message);

        std::optional<Instance> fresh;
        // The wait also ends on cancel or timeout. Then `fresh` stays empty, and the track is kept
        // with a warning instead of ending the import.
        waitUntil ([&] {
            for (const auto& i : env.session.findByTrack (name))
                if (before.count (i.id) == 0)
                {
                    fresh = i;
                    return true;
                }
            return false;
        }, env.timing.instanceWaitMs, env.timing.pollMs, context.cancelled);

        const auto sourceId = outputSources.count (name) > 0 ? outputSources.at (name) : juce::String();
        const auto source = sourceId.isNotEmpty() ? env.session.find (sourceId) : std::nullopt;
        bool settingsCopied = false;
        if (fresh)
        {
            if (source)
            {
                Session::ParamValues values;
                for (const auto& spec : source->specs)
                {
                    // The mode is dealt with after the loop, from the new instance's own role
                    // instead of the source's value.
                    if (spec.id == "mode")
                        continue;
                    const auto* target = fresh->findSpec (spec.id);
                    if (target == nullptr)
                        continue;
                    // Clamped to the new instance's own range, which may differ from the source's.
                    // Differences up to a ten-thousandth of that range are left out: for a range
                    // of -24 to 24, up to 0.0048.
                    const double value = target->clamp (source->valueOf (spec));
                    if (std::abs (value - fresh->valueOf (*target)) > 0.0001 * (target->max - target->min))
                        values[spec.id] = value;
                }
                if (fresh->role() != Role::Vocal && fresh->findSpec ("mode") != nullptr)
                    values["mode"] = 0.0;
                // Nothing to change counts as copied, and applyParams is then not called.
                settingsCopied = values.empty() || env.session.applyParams (fresh->id, values);
                if (! settingsCopied)
                    warnings.add ("Could not copy the source vocal's settings onto '" + name + "'.");
            }
        }
        else
        {
            warnings.add ("VeskEQ did not connect on '" + name
                          + "' in time, so its mode and settings were not set. Open the track's VeskEQ and set Vocal mode.");
        }

        const bool faderPan = copyStripBalance (env, context, name, source ? source->trackName : juce::String(), warnings);
        imported.add (object ({ { "track", name },
                                { "seconds", tooltext::roundTo (rendered.manifest.sampleRate > 0.0
                                                                    ? (double) track.numSamples / rendered.manifest.sampleRate
                                                                    : 0.0,
                                                                1) },
                                { "instanceId", fresh ? fresh->id : juce::String() },
                                { "sourceInstanceId", source ? source->id : juce::String() },
                                { "vocalMode", fresh.has_value() },
                                { "settingsCopied", settingsCopied },
                                { "faderPanCopied", faderPan } }));
    }

    juce::Array<juce::var> muted;
    // Muting waits until every track is in, so an import that stops early leaves the source takes
    // audible.
    if (delivery.muteSources)
        for (const auto& name : delivery.sourceTracks)
        {
            // An unknown mute state counts as not muted. A track already muted is skipped so that
            // no mute is recorded for it, and Undo has nothing to take back there.
            if (env.mixer.isConnected())
                if (const auto strip = env.mixer.findTrack (name); strip && strip->mute.value_or (false))
                {
                    warnings.add (name + " was already muted.");
                    continue;
                }
            // The mixer is tried first; when it is away or refuses, Logic's track list is read
            // anew and the track is muted by its index.
            bool done = env.mixer.isConnected() && env.mixer.setMute (name, true);
            if (! done)
            {
                const auto list = env.logic.listTracks();
                if (list.ok)
                    if (const auto index = uniqueTrackIndex (list, name))
                        done = env.logic.muteTrack (*index, true).ok;
            }
            if (done)
            {
                if (context.changes != nullptr)
                    context.changes->record (mutedTrackChange (name));
                muted.add (name);
            }
            else
            {
                warnings.add ("Could not mute " + name + "; mute it in Logic so the old take does not double the new track.");
            }
        }

    auto result = object ({ { "delivery", "import" },
                            { "renderJob", jobId },
                            { "importedTracks", juce::var (imported) },
                            { "mutedSourceTracks", juce::var (muted) },
                            { "note", "The new tracks carry VeskEQ in Vocal mode with the source vocal's settings. Tune and "
                                      "mix those new tracks from here on; the original tracks are muted and untouched." } });
    addWarningsTo (result, warnings);
    return result;
}

// Sends the rendered files to the instances that recorded the sources, then waits for their
// answers. One failed instance makes the whole result an error, though the others keep what they
// loaded and are listed with their own state.
juce::var loadIntoPlugins (JobEnvironment& env, const JobContext& context, const juce::String& jobId,
                           const arrange::RenderResult& rendered, const std::vector<Route>& routes, const juce::String& label,
                           const juce::Array<juce::var>& warnings)
{
    // One file on its way to one instance. `sent` decides whether an answer is awaited; `error`
    // stays empty unless sending or loading fails.
    struct Load
    {
        Route route;
        juce::File file;
        double seconds = 0.0;
        bool sent = false;
        bool replacedPrevious = false;
        juce::String error;
    };

    std::vector<Load> loads;
    for (const auto& track : rendered.manifest.tracks)
        for (const auto& route : routes)
            if (route.name == track.name)
            {
                Load load;
                load.route = route;
                load.file = rendered.directory.getChildFile (track.file);
                load.seconds = rendered.manifest.sampleRate > 0.0 ? (double) track.numSamples / rendered.manifest.sampleRate : 0.0;
                loads.push_back (load);
                break;
            }

    // Every message goes out (and is recorded) before any answer is awaited.
    for (auto& load : loads)
    {
        const auto& trackName = load.route.sourceTrackName;
        context.report ("Loading " + load.file.getFileName() + " into VeskEQ on " + trackName + "...");
        const auto instance = env.session.find (load.route.sourceInstanceId);
        if (! instance)
        {
            load.error = "VeskEQ on " + trackName + " disconnected before it could be loaded.";
            continue;
        }
        // Kept for the recorded change, and only when the last report showed a loaded file;
        // otherwise the track counts as having played its live input.
        juce::var previous;
        const auto report = instance->metrics.getProperty ("arrangement", {});
        if (report.isObject() && (bool) report.getProperty ("loaded", false)
            && report.getProperty ("file", {}).toString().isNotEmpty())
            previous = object ({ { "file", report["file"].toString() },
                                 { "jobId", report["jobId"].toString() },
                                 { "label", report["label"].toString() } });

        if (! env.session.sendTo (instance->id,
                                  VocalArranger::arrangementLoadMessage (load.file.getFullPathName(), jobId, label)))
        {
            load.error = "Could not reach VeskEQ on " + trackName + ".";
            continue;
        }
        // From here on the request is out. The change is recorded without waiting for the answer,
        // so a load that is confirmed late, or not at all, can still be undone.
        load.sent = true;
        load.replacedPrevious = previous.isObject();

        Change c;
        c.kind = ChangeKind::arrangement;
        c.instanceId = instance->id;
        c.instanceTrack = instance->trackName;
        c.instanceRole = instance->role();
        c.previousArrangement = previous;
        c.targetLabel = instance->label();
        c.paramLabel = "Arrangement";
        // 1 means another arrangement was loaded before, 0 live input; 2 is the new one, so from
        // and to always differ.
        c.from = previous.isObject() ? 1.0 : 0.0;
        c.to = 2.0;
        c.fromDisplay = previous.isObject() ? previous["label"] : juce::var ("live input");
        c.toDisplay = label;
        if (context.changes != nullptr)
            context.changes->record (c);
    }

    // Each sent load gets its own full timeout, one after the other: with 10000 ms, three silent
    // instances take about 30 s. Loads with a send error keep that error.
    for (auto& load : loads)
    {
        if (! load.sent)
            continue;
        // Looks the instance up again at each poll. A report counts only when its job id or file
        // is this load's, so an earlier arrangement still marked as loaded is not taken for the
        // answer.
        auto reportNow = [&]() -> juce::var {
            const auto instance = env.session.find (load.route.sourceInstanceId);
            if (! instance)
                return {};
            const auto report = instance->metrics.getProperty ("arrangement", {});
            if (report.isObject()
                && (report.getProperty ("jobId", {}).toString() == jobId
                    || report.getProperty ("file", {}).toString() == load.file.getFullPathName()))
                return report;
            return {};
        };
        waitUntil ([&] {
            const auto report = reportNow();
            return report.isObject()
                   && ((bool) report.getProperty ("loaded", false) || report.getProperty ("error", {}).toString().isNotEmpty());
        }, env.timing.arrangementLoadMs, env.timing.pollMs, context.cancelled);

        const auto& trackName = load.route.sourceTrackName;
        const auto report = reportNow();
        const auto reported = report.isObject() ? report.getProperty ("error", {}).toString() : juce::String();
        // A confirmed load wins, even over error text in the same report or a cancel that came in
        // meanwhile.
        if (report.isObject() && (bool) report.getProperty ("loaded", false))
            continue;
        // The plug-in's own error comes first, then a cancel; what is left is worded as a timeout.
        // Whole seconds are shown, so 8500 ms reads as 8 s.
        if (reported.isNotEmpty())
            load.error = "VeskEQ on " + trackName + " could not load the arrangement: " + reported;
        else if (context.isCancelled())
            load.error = "Cancelled before VeskEQ on " + trackName + " confirmed the arrangement.";
        else
            load.error = "VeskEQ on " + trackName + " did not confirm loading " + load.file.getFileName() + " within "
                         + juce::String (env.timing.arrangementLoadMs / 1000)
                         + " s. It may be a version of VeskEQ without arrangement playback; update it, reload the plug-in "
                           "and try again.";
    }

    juce::Array<juce::var> arranged;
    juce::StringArray names, errors;
    bool anyLoaded = false;
    for (const auto& load : loads)
    {
        auto element = object ({ { "track", load.route.sourceTrackName },
                                 { "instanceId", load.route.sourceInstanceId },
                                 { "file", load.file.getFullPathName() },
                                 { "seconds", tooltext::roundTo (load.seconds, 1) },
                                 { "loaded", load.error.isEmpty() },
                                 { "replacedPreviousArrangement", load.replacedPrevious } });
        // An empty error is the sign of success, since each failure above sets one.
        if (load.error.isNotEmpty())
        {
            set (element, "error", load.error);
            errors.add (load.error);
        }
        else
        {
            anyLoaded = true;
        }
        arranged.add (element);
        names.add (load.route.sourceTrackName);
    }

    if (! errors.isEmpty())
    {
        auto result = errorResult ("The arrangement was rendered but could not be loaded into VeskEQ: "
                                   + errors.joinIntoString (" "));
        set (result, "renderJob", jobId);
        set (result, "arrangedInstances", juce::var (arranged));
        set (result, "note", anyLoaded ? "The instances that did load are recorded and Undo clears them. Nothing else was changed."
                                       : "Nothing was added to Logic. The load requests that were sent are recorded, and Undo "
                                         "clears them.");
        return result;
    }

    auto result = object ({ { "delivery", "in_plugin" },
                            { "renderJob", jobId },
                            { "arrangedInstances", juce::var (arranged) },
                            { "note", "No tracks were added and nothing was muted. The arranged audio plays from VeskEQ on "
                                          + names.joinIntoString (", ")
                                          + " in place of that track's live input, while Logic plays. Those instances carry "
                                            "the arranged audio, so tune and mix them from here on. Tell the musician: the "
                                            "arranged hook plays from VeskEQ on "
                                          + names.joinIntoString (" and ") + "; use Bounce in Place to make it permanent." } });
    addWarningsTo (result, warnings);
    return result;
}
} // namespace vesk::brain
