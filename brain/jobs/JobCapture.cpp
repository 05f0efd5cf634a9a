/*
 * Records a song from the connected plug-ins into a fresh session folder and reports what each of
 * them wrote. The run first attempts an offline export where that is allowed, and otherwise falls
 * back to live playback: arm the plug-ins, start the transport, poll until something ends the
 * song, stop, disarm, then read the index files. A recording object holds the state shared by
 * those live steps, fed by repeated polls of the plug-ins' timelines and meters. The order
 * matters: arming comes before playback, and the index files are read after the disarm wait. The
 * workspace is pointed at the new folder on success alone.
 */
#include "brain/jobs/JobCapture.h"

#include "brain/Preflight.h"
#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/base/Json.h"
#include "brain/base/Rounding.h"
#include "brain/jobs/JobCaptureExport.h"
#include "brain/logic/LogicMixer.h"
#include "brain/logic/LogicSession.h"
#include "common/AtomicFile.h"
#include "protocol/Messages.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace vesk::brain
{
namespace
{
// Fixed waits of the recording that the timing table does not carry.
constexpr double driverAskEveryMs = 1500.0;   // asking the driver whether Logic plays is slow
constexpr std::int64_t statuslessGraceMs = 1500; // a plug-in that never reports its capture state stops holding the disarm wait

constexpr const char* stoppedByMusician = "playback was stopped";

// Rounds the figures that go into the result, so 5.535 is reported as 5.5.
double oneDecimal (double x)
{
    return roundToDecimals (x, 1);
}

// Turns a zero-based sample position into a bar number counted from 1. With bars of 88200 samples,
// position 0 is bar 1 and position 200000 is 2.27 bars in, hence bar 3. The bar length must be
// above zero, which callers check first.
long long barNumber (double position, double barLength)
{
    return truncateToInt (position / barLength) + 1;
}

// High-resolution counter for measuring spans within this process. Times that are compared with a
// plug-in's reported capture state use currentTimeMillis instead, so the two kinds must not be
// mixed.
double steadyMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void log (const juce::String& text)
{
    juce::Logger::writeToLog ("capture: " + text);
}

// A number the plug-in wrote, when it is one.
std::optional<double> finiteNumber (const juce::var& value)
{
    // Booleans are turned away first, so a true or false in the plug-in's data is not taken for a
    // number.
    return value.isBool() ? std::nullopt : json::number (value);
}

// What was known about a plug-in when it was armed. The track name is kept here so that a message
// can still name the track after the plug-in has gone.
struct ArmedInstance
{
    juce::String id;
    juce::String trackName;
    std::weak_ptr<Connection> connection; // compared by identity, even once gone
};

// Compares ownership rather than pointers, which still works when the armed connection has
// expired. Neither side ordering before the other means both share one control block; a
// reconnected plug-in has a new one and therefore differs.
bool sameConnection (const std::weak_ptr<Connection>& armed, const std::shared_ptr<Connection>& now)
{
    return ! armed.owner_before (now) && ! now.owner_before (armed);
}

// Everything one live recording keeps between its steps.
class LiveRecording
{
public:
    // Keeps references to the environment and the job context, so both must outlive this object.
    LiveRecording (JobEnvironment& environment, const JobContext& contextToUse, bool nonMasterLive)
        : env (environment), timing (environment.timing), ctx (contextToUse), nonMaster (nonMasterLive)
    {
    }

    // One reading across the armed plug-ins. Position and bar length are in samples; a bar length
    // of 0 means that no playing plug-in reported one.
    struct Poll
    {
        bool playing = false;
        double position = 0.0;
        double barLength = 0.0;
    };

    std::vector<ArmedInstance> armed;
    // True when the run chose the Logic driver for the transport; stopTransport asks the driver
    // first in that case.
    bool driver = false;
    bool started = false;

    // Last bar length that was reported, in samples. It survives polls that bring none, and 0
    // means that no tempo grid is known yet.
    double barLength = 0.0;
    // Highest position seen while playing, in samples. It does not go back when the playhead does.
    double furthest = 0.0;
    // Length of the song from the workspace, with 0 for unknown, which switches off the known-end
    // check.
    int knownEndBars = 0;
    double captureStart = 0.0;
    // Empty while the recording runs. Setting it ends the main loop, and its text is passed on in
    // the answer.
    juce::String endReason;
    juce::String reloadedTrack;

    // Reads every armed plug-in's transport and counts what it hears as sound.
    Poll poll()
    {
        Poll out;
        const auto now = steadyMs();
        for (const auto& a : armed)
        {
            const auto instance = env.session.find (a.id);
            if (! instance)
                continue;
            // Plug-ins without a valid, playing timeline are skipped, so meters left over from a
            // stopped transport do not count as music.
            const auto timeline = readTimeline (*instance, timing.transportAgeMs);
            if (! timeline.valid || ! timeline.playing)
                continue;
            out.playing = true;
            // Plug-ins report at slightly different moments, so the one furthest ahead sets the
            // position.
            out.position = std::max (out.position, timeline.timeInSamples);
            if (timeline.samplesPerBar > 0.0)
                out.barLength = timeline.samplesPerBar;
            countSound (*instance, timeline.timeInSamples, now);
        }
        return out;
    }

    // Tells "no sound yet" apart from sound at position 0, for which soundAt gives the same value.
    bool soundCounted() const { return soundPosition.has_value(); }
    double soundAt() const { return soundPosition.value_or (0.0); }
    const juce::String& soundTrack() const { return soundTrackName; }
    double lastSoundMs() const { return lastSound; }

    // Step 14.1: true when the transport was stopped.
    bool stopTransport()
    {
        // A driver that fails to stop Logic is not the end of it: the control surface gets its
        // turn when connected. False means that the caller has to ask the musician.
        if (driver && env.logic.stop().ok)
            return true;
        return env.mixer.isConnected() && env.mixer.stopPlayback();
    }

    // Once per run; failed sends are ignored.
    void disarm()
    {
        if (disarmed)
            return;
        // The flag and the time are set before the messages go out. allDisarmed compares state
        // reports with this time, so taking it after sending could make a quick genuine reply look
        // too old.
        disarmed = true;
        disarmedAt = juce::Time::currentTimeMillis();
        for (const auto& a : armed)
            env.session.sendTo (a.id, SongCapture::captureControl ("disarm", {}));
    }

    // A plug-in that has disconnected counts as done, since there is nothing left to wait for. The
    // others must report a state that is not armed and is no older than the disarm request.
    // Meaningful only after disarm has set the time.
    bool allDisarmed() const
    {
        const auto now = juce::Time::currentTimeMillis();
        for (const auto& a : armed)
        {
            const auto instance = env.session.find (a.id);
            if (! instance)
                continue;
            if (! instance->capture)
            {
                // Without a state report, the plug-in holds the wait for the first 1500 ms after
                // the disarm and is passed over from then on.
                if (now - disarmedAt >= statuslessGraceMs)
                    continue;
                return false;
            }
            // A report from before the request says nothing about whether the request was carried
            // out, even if it reads as not armed.
            if (instance->capture->armed || instance->capture->at < disarmedAt)
                return false;
        }
        return true;
    }

    bool wait (int timeoutMs, const std::function<bool()>& condition) const
    {
        return waitUntil (condition, timeoutMs, timing.pollMs, ctx.cancelled);
    }

private:
    // Running average for one plug-in. Levels are summed as power, because averaging decibels
    // directly would give quiet readings too much weight.
    struct RunningLoudness
    {
        double sum = 0.0; // of the counted levels as power
        int count = 0;
    };

    // Decides whether a meter reading is music and, if so, moves the marks that the end-of-song
    // checks rely on. Rejected readings leave the average untouched, so a long quiet tail cannot
    // drag the threshold down after itself.
    void countSound (const Instance& instance, double position, double now)
    {
        // The master is ignored as long as some other track is live, so the last sound is credited
        // to a track. When only masters are connected, they are what is listened to.
        if (nonMaster && instance.role() == Role::Master)
            return;
        std::optional<double> level;
        // Takes the louder of the two meters; one is enough, and a reading with neither is dropped
        // below.
        for (const auto* key : { "peakDb", "rmsDb" })
            if (const auto db = finiteNumber (instance.metrics.getProperty (key, {})))
                level = std::max (level.value_or (*db), *db);
        if (! level || *level <= -60.0)
            return;
        // A quiet tail far under what the track usually plays is bleed, not music.
        auto& loudness = loudnessOf[instance.id];
        // Needs one counted level first, which also prevents a division by zero. After levels
        // averaging -10 dB the threshold is -55 dB, so a tail at -57 dB is dropped although it
        // passes the -60 dB floor.
        if (loudness.count >= 1 && *level <= 10.0 * std::log10 (loudness.sum / loudness.count) - 45.0)
            return;
        loudness.sum += std::pow (10.0, *level / 10.0);
        loudness.count += 1;
        // Time of the latest sound, updated even when the position has not advanced. It serves the
        // silence check used while no bar length is known.
        lastSound = now;
        // The position moves forward only, so a jump back or a cycle does not pull the last-sound
        // mark towards the start.
        if (! soundPosition || position > *soundPosition)
        {
            soundPosition = position;
            soundTrackName = instance.trackName;
        }
    }

    JobEnvironment& env;
    const JobTiming& timing;
    const JobContext& ctx;
    const bool nonMaster;

    std::map<juce::String, RunningLoudness> loudnessOf;
    double lastSound = 0.0;
    std::optional<double> soundPosition;
    juce::String soundTrackName;

    bool disarmed = false;
    std::int64_t disarmedAt = 0;
};
} // namespace

SongCapture::Options SongCapture::parseOptions (const juce::var& args)
{
    Options options;
    // Values below 1 are ignored and leave the default. Otherwise the fraction is cut and the
    // count capped: 12.7 becomes 12 and 5000 becomes 1000.
    if (const auto bars = json::number (args.getProperty ("bars", {})); bars && *bars >= 1.0)
        options.bars = (int) std::min (1000.0, std::trunc (*bars));
    // Out-of-range limits are pulled in rather than refused: 5 becomes 10 seconds and 9999 becomes
    // 3600.
    if (const auto seconds = json::number (args.getProperty ("max_seconds", {})))
        options.maxSeconds = juce::jlimit (10.0, 3600.0, *seconds);
    // Case and surrounding spaces do not matter, "export" is another word for offline, and an
    // unknown word leaves the default method.
    const auto method = args.getProperty ("method", {}).toString().trim().toLowerCase();
    if (method == "playback")
        options.method = Method::playback;
    else if (method == "offline" || method == "export")
        options.method = Method::offline;
    options.allowMissing = (bool) args.getProperty ("allow_missing", {});
    return options;
}

juce::File SongCapture::newSessionDir() const
{
    const auto base = "s-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto candidate = env.sessionsDir.getChildFile (base);
    // The name resolves to one second, so a second capture within it gets "-2", then "-3". This
    // finds a free name only; the caller creates the folder.
    for (int n = 2; candidate.exists(); ++n)
        candidate = env.sessionsDir.getChildFile (base + "-" + juce::String (n));
    return candidate;
}

juce::var SongCapture::captureControl (const juce::String& action, const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    // The two regular shapes, arm with a folder and disarm without one, use the protocol's own
    // builders. Other combinations fall through to a generic message that carries the folder only
    // if there is one.
    if (action == "arm" && path.isNotEmpty())
        return wire::captureArmMessage (path);
    if (action == "disarm" && path.isEmpty())
        return wire::captureDisarmMessage();
    auto message = json::object ({ { "type", "capture_control" }, { "action", action } });
    if (path.isNotEmpty())
        message.getDynamicObject()->setProperty ("sessionDir", path);
    return message;
}

void SongCapture::attachWarnings (juce::var& result, const juce::StringArray& warnings)
{
    // Leaves the result without a "warnings" property when there are none, and does nothing to a
    // result that is not an object.
    if (warnings.isEmpty() || ! result.isObject())
        return;
    juce::Array<juce::var> list;
    for (const auto& warning : warnings)
        list.add (warning);
    result.getDynamicObject()->setProperty ("warnings", list);
}

juce::String SongCapture::clock (double seconds)
{
    // Negative times count as 0 and fractions are cut, so 125.9 gives "2:05". Minutes do not roll
    // over into hours: 3600 gives "60:00".
    const auto whole = truncateToInt (std::max (0.0, seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

// Problems come back as error results with a text for the caller. The workspace is switched to the
// new folder only on the two successful ways out, so a failed run leaves the capture it held
// before in place.
juce::var SongCapture::run (const Options& options, const JobContext& ctx, SongWorkspace& workspace)
{
    const auto& timing = env.timing;

    // 1, 2. Who is there.
    const auto live = env.session.liveInstances();
    const bool garageBand = env.session.isGarageBand();
    const juce::String host = garageBand ? "GarageBand" : "Logic";
    if (live.empty())
        return errorResult (garageBand ? juce::String ("No VeskEQ plug-in is connected, so there is nothing to capture.")
                                       : juce::String ("No VeskEQ plug-in is connected, so there is nothing to capture. Every track (the beat, "
                                                       "the vocals, the Stereo Out) needs a VeskEQ on it. Call add_veskeq_everywhere to put "
                                                       "one on each (it needs Logic to be drivable), then capture_song again."));

    // 3. Tracks the capture would leave out.
    if (! garageBand && ! options.allowMissing)
        if (const auto missing = tracksWithoutVeskEq (env.logic, live); ! missing.isEmpty())
            return errorResult ("VeskEQ is missing on " + juce::String (missing.size()) + (missing.size() == 1 ? " track: " : " tracks: ")
                                + missing.joinIntoString (", ")
                                + ". Their audio would be left out of the capture. Call add_veskeq_everywhere to put one on each (when the "
                                  "musician asked to finish the song that is their go-ahead; for anything else offer it first), then call "
                                  "capture_song again. Pass allow_missing true to capture only the tracks that have one.");

    // 4. The folder; from here on it stays on disk whatever happens.
    juce::Array<juce::File> inUse;
    // The capture the workspace still holds is handed to the pruner as in use, since it stays the
    // current one if this run fails.
    if (workspace.hasCapture())
        inUse.add (workspace.folder);
    SessionPruner::prune (env.sessionsDir, inUse, capturePrunePolicy);
    const auto folder = newSessionDir();
    if (! files::makePrivateFolder (folder))
        return errorResult ("Could not create the capture folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno)));

    // 5. Offline first, unless it cannot or should not be.
    juce::StringArray warnings;
    juce::String fallbackNote;
    if (options.method == Method::offline && garageBand)
        return errorResult ("GarageBand cannot export the tracks for VeskEQ, so an offline capture is not possible there. Call capture_song "
                            "without method: the musician plays the song once while VeskEQ listens.");
    if (garageBand)
        log ("offline export not used: the session is GarageBand");
    else if (options.bars >= 1)
        log ("offline export not used: a bar limit of " + juce::String (options.bars) + " was asked for");
    else if (options.method == Method::playback)
        log ("offline export not used: playback was asked for");
    else
    {
        juce::String reason;
        if (env.logic.isAvailable())
        {
            auto attempt = ExportCapture (env).run (live, folder, ctx, warnings);
            if (attempt.ok)
            {
                // A successful export ends the job here, and no plug-in gets armed for playback.
                workspace.begin (folder);
                attachWarnings (attempt.result, warnings);
                return attempt.result;
            }
            reason = attempt.reason.isNotEmpty() ? attempt.reason : juce::String ("no reason given");
            // What the attempt wrote would be read as this capture; folders it left are not ours to judge.
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                file.deleteFile();
        }
        else
        {
            reason = env.logic.unavailableReason();
            if (reason.isEmpty())
                reason = "Logic cannot be driven right now";
        }
        log ("offline export not used: " + reason);
        // An explicit wish for offline is final. Only the default method goes on to playback, with
        // the reason kept for the answer.
        if (options.method == Method::offline)
            return errorResult ("Logic could not export the tracks (" + reason + "), and offline capture was asked for, so the song was not played.");
        fallbackNote = "Logic could not export the tracks (" + reason + "), so the song was played through instead; that takes as long as the song.";
        ctx.report ("Offline export was not possible; recording while Logic plays...");
    }

    // 6. Logic's own traps: armed tracks play their microphones into the song.
    if (env.logic.isAvailable())
    {
        const bool allowedNow = env.logic.interfaceAllowedNow();
        bool disarmFailed = false;
        // Record-enable is switched off only while the interface may be used. Names list the
        // tracks that were switched off, while a message reports one that could not be; both can
        // be present.
        if (allowedNow)
            if (const auto disarmed = env.logic.disarmTracks())
            {
                if (! disarmed->names.isEmpty())
                    warnings.add ("Record-enable was switched off on " + disarmed->names.joinIntoString (", ")
                                  + ": an armed track plays its microphone, which would have been captured as part of the song.");
                if (disarmed->message.isNotEmpty())
                {
                    warnings.add ("A record-enabled track could not be switched off (" + disarmed->message
                                  + "); Logic arms the selected track. Its microphone is recorded with the song, so tell the musician to turn "
                                    "the input gain down or select a track with no input.");
                    // Remembered so that the preflight below does not repeat the same warning
                    // about the selected track's input.
                    disarmFailed = true;
                }
            }
        // Runs after the attempt to switch off record-enable, so it looks at the tracks as that
        // attempt left them.
        for (const auto& finding : runPreflight (env.logic, &env.mixer).findings)
        {
            if ((finding.id == "armed-track" && allowedNow) || (finding.id == "selected-track-input" && disarmFailed))
                continue;
            warnings.add (finding.sentence);
        }
    }

    // 7. Arm.
    bool nonMaster = false;
    // One live plug-in that is not a master is enough to make countSound ignore the masters.
    for (const auto& instance : live)
        nonMaster = nonMaster || instance.role() != Role::Master;
    LiveRecording rec (env, ctx, nonMaster);
    // Taken before the first arm message, so a state report at or after this time can belong to
    // this request, while one left from an earlier capture is older and does not confirm anything.
    const auto armedAt = juce::Time::currentTimeMillis();
    for (const auto& instance : live)
    {
        // The live list dates from the start of the run, and an export attempt may have taken a
        // while since. The fresh lookup supplies the current connection, which the reload check
        // later compares against.
        const auto current = env.session.find (instance.id);
        if (current && env.session.sendTo (instance.id, captureControl ("arm", folder)))
            rec.armed.push_back ({ instance.id, current->trackName, current->connection });
        else
            warnings.add (instance.label() + " could not be reached and was left out of the capture.");
    }
    if (rec.armed.empty())
        return errorResult ("No plug-in accepted the capture request.");
    ctx.report ("Armed " + juce::String ((int) rec.armed.size()) + " tracks for capture...");

    // 8. Confirmation; the capture goes on either way.
    const auto confirmedArm = [this, armedAt] (const juce::String& id)
    {
        const auto instance = env.session.find (id);
        return instance && instance->capture && instance->capture->armed && instance->capture->at >= armedAt;
    };
    // Plug-ins that have disconnected do not hold up this wait; the recording loop notices them.
    const bool allConfirmed = rec.wait (timing.armConfirmMs, [&] {
        for (const auto& a : rec.armed)
            if (env.session.find (a.id) && ! confirmedArm (a.id))
                return false;
        return true;
    });
    if (! allConfirmed)
    {
        // Warns about single tracks only if at least one plug-in confirmed. With two of three
        // confirming, the third gets a warning; with none confirming, the silence does not single
        // out a track, so nothing is added.
        bool anyConfirmed = false;
        for (const auto& a : rec.armed)
            anyConfirmed = anyConfirmed || confirmedArm (a.id);
        if (anyConfirmed)
            for (const auto& a : rec.armed)
                if (const auto instance = env.session.find (a.id); instance && ! confirmedArm (a.id))
                    warnings.add (instance->label() + " did not confirm that it is recording.");
    }

    // 9. Start playback: the driver, else the control surface, else the musician.
    rec.driver = env.logic.isAvailable() && (env.logic.interfaceAllowedNow() || ! env.mixer.isConnected());
    if (rec.driver)
    {
        env.logic.dismissAlerts();
        ctx.report ("Starting Logic from bar 1...");
        // The song is rewound before it is played. If either step fails, started stays false and
        // the control surface gets a try below.
        if (const auto rewound = env.logic.goToStart(); ! rewound.ok)
            warnings.add ("Could not move Logic's playhead to bar 1 through the driver: " + rewound.message);
        else if (const auto played = env.logic.play(); ! played.ok)
            warnings.add ("Could not start Logic through the driver: " + played.message);
        else
            rec.started = true;
    }
    else if (env.mixer.isConnected())
        ctx.report ("Starting Logic from bar 1...");
    if (! rec.started && env.mixer.isConnected())
    {
        // A failed rewind is only a warning and play is still sent. If playback then begins later
        // in the song, step 12 reports the missing bars.
        if (! env.mixer.returnToZero())
            warnings.add ("Could not rewind Logic to bar 1 over the control surface.");
        rec.started = env.mixer.play();
    }
    if (! rec.started)
        ctx.report (garageBand ? "Press play from the start of the song and let it play through once; I'll listen."
                               : "Press play in Logic, from the start of the song. I will record while it plays.");

    // 10. Wait for it to play.
    const auto waitForPlayback = [&] (int timeoutMs)
    {
        const bool askDriver = env.logic.isAvailable();
        std::optional<double> askedAt;
        return rec.wait (timeoutMs, [&] {
            // The control surface and the plug-ins are asked on each pass, and either one is
            // enough to say that playback has begun.
            if (env.mixer.isPlaying().value_or (false) || rec.poll().playing)
                return true;
            // The slow question to the driver goes out on the first pass that gets this far and
            // then at most once every 1500 ms, so it does not hold up the quicker checks.
            if (askDriver && (! askedAt || steadyMs() - *askedAt >= driverAskEveryMs))
            {
                askedAt = steadyMs();
                return env.logic.isPlaying().value_or (false);
            }
            return false;
        });
    };
    bool playing = waitForPlayback (rec.started ? timing.drivenPlayStartMs : timing.playStartWaitMs);
    if (! playing && rec.started && ! ctx.isCancelled())
    {
        ctx.report ("Logic did not start playing. Press play in Logic, from the start of the song.");
        // After a start command with no effect, the musician gets the full waiting time, as if no
        // automatic start had been tried.
        playing = waitForPlayback (timing.playStartWaitMs);
    }

    // 11. It never played.
    if (! playing)
    {
        // The start command may still take effect late, so the transport is stopped if this run
        // started it. A transport that was not started here is left alone.
        if (rec.started)
            rec.stopTransport();
        // The plug-ins were armed before the wait, so this way out has to release them too.
        rec.disarm();
        if (ctx.isCancelled())
            return errorResult ("Capture was cancelled before playback started.");
        return errorResult ("Playback never started, so nothing was captured. Press play in " + host + " and try again."
                            + (fallbackNote.isNotEmpty() ? " " + fallbackNote : juce::String()));
    }

    // 12. Recording starts.
    rec.knownEndBars = workspace.song && workspace.song->lengthBars > 0 ? workspace.song->lengthBars : 0;
    rec.captureStart = steadyMs();
    // A first position beyond one bar length means that bar 1 has already gone by. With bars of
    // 88200 samples, a first reading of 200000 warns about a start at bar 3.
    if (const auto first = rec.poll(); first.barLength > 0.0 && first.position > first.barLength)
        warnings.add ("Playback started at bar " + juce::String (barNumber (first.position, first.barLength))
                      + ", not bar 1, so the earlier bars are missing from the capture.");

    // 13. Until the song, the musician, the limit or the cancel ends it.
    std::optional<double> stoppedSince, lastProgress;
    const auto limitMs = (double) truncateToInt (options.maxSeconds * 1000.0);
    while (rec.endReason.isEmpty())
    {
        const auto now = steadyMs();
        const auto p = rec.poll();
        // Leaves the loop instead of the function, so a cancelled recording is still stopped,
        // disarmed and gathered like one that ended by itself.
        if (ctx.isCancelled())
        {
            rec.endReason = "the request was cancelled";
            break;
        }
        for (const auto& a : rec.armed)
        {
            // A plug-in that is gone, or back under the same id on another connection, has been
            // reloaded. That interrupts its recording, so the whole capture ends.
            const auto instance = env.session.find (a.id);
            if (! instance || ! sameConnection (a.connection, instance->connection))
            {
                rec.reloadedTrack = a.trackName.isNotEmpty() ? a.trackName : juce::String ("a track");
                rec.endReason = "the VeskEQ plug-ins were reloaded";
                break;
            }
        }
        if (rec.endReason.isNotEmpty())
            break;

        // A poll without a bar length keeps the earlier one, so a short gap in the reports does
        // not switch the checks below to their time-based form.
        if (p.barLength > 0.0)
            rec.barLength = p.barLength;
        if (p.playing)
        {
            rec.furthest = std::max (rec.furthest, p.position);
            // Any playing poll restarts the stop timer, so short dropouts do not add up to a stop.
            stoppedSince.reset();
            const auto bar = rec.barLength;
            if (bar > 0.0)
            {
                // The first match names the reason, so a requested length goes before the song's
                // known end. With bars of 88200 samples, 8 requested bars end at 705600. A known
                // length of 64 bars allows 4 more for the tail and ends at 68. Otherwise the
                // recording ends 4 bars after the last counted sound, or after 32 bars if none was
                // heard.
                if (options.bars > 0 && p.position >= options.bars * bar)
                    rec.endReason = "the requested length was reached";
                else if (rec.knownEndBars > 0 && p.position >= (rec.knownEndBars + 4) * bar)
                    rec.endReason = "the song's known end was reached";
                else if (rec.soundCounted() && p.position >= rec.soundAt() + 4.0 * bar)
                    rec.endReason = "the music ended";
                else if (! rec.soundCounted() && p.position >= 32.0 * bar)
                    rec.endReason = "nothing was audible";
            }
            else if (rec.soundCounted() && now - rec.lastSoundMs() >= timing.silenceEndMs)
                rec.endReason = "the music ended";
            else if (! rec.soundCounted() && now - rec.captureStart >= timing.nothingAudibleMs)
                rec.endReason = "nothing was audible";
        }
        else if (! stoppedSince)
            stoppedSince = now;
        else if (now - *stoppedSince >= timing.stoppedEndMs)
            rec.endReason = stoppedByMusician;
        if (rec.endReason.isNotEmpty())
            break;

        // Checked after the musical endings, so those give the reason when both apply in one pass.
        // The clock runs from the start of recording, including time in which the transport stands
        // still.
        if (now - rec.captureStart >= limitMs)
        {
            rec.endReason = "the time limit was reached";
            warnings.add ("Stopped at the " + clock (options.maxSeconds) + " time limit; the song may be longer.");
            break;
        }
        // The first pass reports at once; later reports keep the configured interval.
        if (! lastProgress || now - *lastProgress >= timing.progressEveryMs)
        {
            ctx.report ("Capturing: "
                        + (rec.barLength > 0.0 ? "bar " + juce::String (barNumber (rec.furthest, rec.barLength)) + ", " : juce::String())
                        + clock ((now - rec.captureStart) / 1000.0) + " recorded...");
            lastProgress = now;
        }
        pauseFor (timing.pollMs, ctx.cancelled);
    }

    // 14. Stop and disarm.
    if (! rec.stopTransport() && rec.endReason != stoppedByMusician)
        ctx.report (garageBand ? "I have the whole song. You can stop playback in GarageBand now." : "Stop playback in Logic now.");
    // Gives the transport time to halt before the plug-ins are disarmed. The run goes on when the
    // wait ends, whether or not playback has stopped.
    rec.wait (timing.stopWaitMs, [&] { return ! rec.poll().playing; });
    ctx.report ("Finishing the capture...");
    rec.disarm();
    // Waits for the plug-ins to report that they have let go, since their index files are read
    // next. A timeout does not fail the capture.
    rec.wait (timing.disarmConfirmMs, [&] { return rec.allDisarmed(); });

    // 15. What each plug-in wrote.
    juce::Array<juce::var> entries;
    for (const auto& a : rec.armed)
    {
        const auto instance = env.session.find (a.id);
        if (! instance)
        {
            warnings.add ("A plug-in disconnected during the capture; whatever it had written is kept.");
            continue;
        }
        const auto indexFile = folder.getChildFile (a.id + ".json");
        // A missing file gives an empty value, which has no segments array and so ends in the
        // "wrote no capture" warning below.
        const auto index = indexFile.existsAsFile() ? juce::JSON::parse (indexFile) : juce::var();
        const auto& segments = index["segments"];
        if (! segments.isArray())
        {
            warnings.add (instance->label() + " wrote no capture; it may be bypassed or on a muted track.");
            continue;
        }
        if (instance->capture && instance->capture->droppedBlocks > 0.0)
            warnings.add (instance->label() + " dropped " + juce::String ((juce::int64) instance->capture->droppedBlocks)
                          + " audio blocks while recording, so there may be tiny gaps.");
        // Adds up the segments, since a plug-in may have written several. Two of 480000 samples at
        // 48000 Hz make 20.0 seconds; an unknown rate gives 0 rather than a division by zero.
        double samples = 0.0;
        for (const auto& segment : *segments.getArray())
            samples += finiteNumber (segment["numSamples"]).value_or (0.0);
        const auto rate = finiteNumber (index["sampleRate"]).value_or (0.0);
        entries.add (json::object ({ { "track", instance->trackName },
                                     { "role", roleName (instance->role()) },
                                     { "seconds", oneDecimal (rate > 0.0 ? samples / rate : 0.0) },
                                     { "segments", segments.size() } }));
    }

    // 16. The answer.
    const auto bar = rec.barLength;
    // Without a bar length the position can only be told as elapsed time.
    const auto positionText = bar > 0.0 ? "bar " + juce::String (barNumber (rec.furthest, bar))
                                        : clock ((steadyMs() - rec.captureStart) / 1000.0);
    // Tested ahead of the other outcomes: a reload rejects the capture even if some plug-ins wrote
    // usable segments.
    if (rec.reloadedTrack.isNotEmpty())
        return errorResult ("The capture was interrupted at " + positionText + ": " + host + " reloaded VeskEQ on " + rec.reloadedTrack
                            + ", which happens when the audio device or buffer size changes. Nothing was analysed. Tell the musician to leave "
                            + host + "'s audio settings alone, then call capture_song again.");

    if (rec.endReason == stoppedByMusician && options.bars == 0 && bar > 0.0)
    {
        // Uses the same 4-bar tail as the loop. If sound was last heard 40 bar lengths in and
        // playback stopped at 42, the music counts as still playing.
        const bool musicEnded = ! rec.soundCounted() || rec.furthest >= rec.soundAt() + 4.0 * bar;
        // Less than 8 bars is refused on either host. Beyond that, an early stop is refused for
        // Logic but kept for GarageBand, where the musician runs the playback. A requested bar
        // count skips this test altogether.
        if (rec.furthest < 8.0 * bar || (! musicEnded && ! garageBand))
            return errorResult ("Playback was stopped at " + positionText
                                + " while the music was still playing, so only part of the song was captured and nothing was analysed. "
                                + (garageBand ? "Ask the musician to press play from the start of the song and let it play to the end, then "
                                                "call capture_song again."
                                              : "Logic must be left alone while VeskEQ plays it; tell the musician that, then call capture_song "
                                                "again (or pass bars to capture only part)."));
        // Only GarageBand gets here with the music unfinished, because Logic has already returned
        // an error above.
        if (! musicEnded)
            warnings.add ("The musician stopped playback at " + positionText
                          + " while the music was still playing; the capture ends there. If the song goes on after that, ask them to play it "
                            "from the start to the end.");
    }

    if (entries.isEmpty())
        return errorResult ("Nothing was captured (" + rec.endReason + "). Check that Logic was playing and the VeskEQ plug-ins are not bypassed.");

    // Done only now that there is something to use; the error returns above leave the workspace on
    // its earlier capture.
    workspace.begin (folder);
    auto result = json::object ({ { "sessionDir", folder.getFullPathName() }, { "endedBecause", rec.endReason }, { "instances", entries } });
    if (bar > 0.0)
    {
        // This is a length, while lastSoundBar is a bar number and so has 1 added. At 8 bar
        // lengths, capturedBars is 8.0, and a sound at that same position is in bar 9.0.
        result.getDynamicObject()->setProperty ("capturedBars", oneDecimal (rec.furthest / bar));
        if (rec.soundCounted())
        {
            const auto soundBar = oneDecimal (rec.soundAt() / bar + 1.0);
            log ("last sound at bar " + juce::String (soundBar, 1) + " on " + rec.soundTrack() + ", ended because " + rec.endReason);
            result.getDynamicObject()->setProperty ("lastSoundBar", soundBar);
            result.getDynamicObject()->setProperty ("lastSoundTrack", rec.soundTrack());
        }
    }
    if (fallbackNote.isNotEmpty())
        warnings.add (fallbackNote);
    // Comes after the fallback note has been added, because the list is copied into the result
    // here and later additions would be lost.
    attachWarnings (result, warnings);
    return result;
}
} // namespace vesk::brain
