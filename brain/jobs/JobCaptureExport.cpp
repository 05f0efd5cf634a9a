/*
 * Builds a capture folder from one Logic track export. run picks one instance per track name,
 * settles on a single tempo, has Logic export into a subfolder, pairs files with instances by
 * normalised name and passes each pair to writeCapture, which writes numbered WAV segments and
 * then their JSON index. Tempo, matching and header checks all finish before the first segment is
 * written, so those failures leave no capture files behind. The one tempo places every segment on
 * the beat grid, which is why a project known to change tempo is refused.
 */
#include "brain/jobs/JobCaptureExport.h"

#include "brain/base/Json.h"
#include "brain/base/Rounding.h"
#include "brain/logic/LogicMixer.h"
#include "brain/logic/LogicSession.h"
#include "common/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace vesk::brain
{
namespace
{
double oneDecimal (double x)
{
    return roundToStep (x, 0.1);
}

// The short default number form: 48000, 44100, 44100.5.
juce::String shortNumber (double x)
{
    std::ostringstream out;
    // Default stream formatting keeps six significant digits and drops trailing zeros, so 44100.0
    // prints as 44100.
    out << x;
    return out.str();
}

// The exact key without a trailing "_3", " 3" or "-3".
juce::String baseKeyOf (const juce::String& fileStem)
{
    int end = fileStem.length();
    int digitsStart = end;
    // Walks back over the trailing digits. "Lead Vox_2" stops just after the underscore and gives
    // "leadvox"; "Synth2" has no separator and stays "synth2"; "808" is all digits, so nothing is
    // cut.
    while (digitsStart > 0 && juce::CharacterFunctions::isDigit (fileStem[digitsStart - 1]))
        --digitsStart;
    if (digitsStart < end && digitsStart > 0)
    {
        const auto before = fileStem[digitsStart - 1];
        if (before == '_' || before == ' ' || before == '-')
            return ExportCapture::normalisedName (fileStem.substring (0, digitsStart - 1));
    }
    return ExportCapture::normalisedName (fileStem);
}

// Deletes the export folder however the attempt ends.
struct ExportFolder
{
    juce::File folder;
    // Also removes exported files that run has not deleted yet, such as those left by a failure
    // halfway through.
    ~ExportFolder() { folder.deleteRecursively(); }
};
} // namespace

juce::String ExportCapture::normalisedName (const juce::String& name)
{
    // Lower-casing comes first because the kept set has no capitals. Accented and non-Latin
    // letters are dropped, so a name made only of those gives an empty key and counts as unnamed.
    return name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
}

std::optional<ExportCapture::Tempo> ExportCapture::lastKnownTempo (const std::vector<Instance>& instances)
{
    const Instance* latest = nullptr;
    for (const auto& instance : instances)
    {
        const auto timeline = instance.metrics.getProperty ("timeline", {});
        const auto bpm = timeline.getProperty ("bpm", {});
        // Only a finite bpm above zero counts, since run divides by it; a boolean is turned away
        // even if it would convert to a number.
        if (! timeline.isObject() || ! json::number (bpm) || ! std::isfinite ((double) bpm) || (double) bpm <= 0.0 || bpm.isBool())
            continue;
        // The strict comparison keeps the earlier instance in the list when two reports have the
        // same time.
        if (latest == nullptr || instance.metricsAt > latest->metricsAt)
            latest = &instance;
    }
    if (latest == nullptr)
        return std::nullopt;
    const auto timeline = latest->metrics.getProperty ("timeline", {});
    const auto part = [&timeline] (const char* key)
    {
        const auto v = json::number (timeline.getProperty (key, {}));
        // A missing or non-finite part of the signature is read as 4.
        return v && std::isfinite (*v) ? *v : 4.0;
    };
    Tempo tempo { (double) timeline.getProperty ("bpm", {}), (int) std::trunc (part ("timeSigNum")), (int) std::trunc (part ("timeSigDen")) };
    // One bad part resets both: 0/8 becomes 4/4, not 4/8.
    if (tempo.timeSigNum < 1 || tempo.timeSigDen < 1)
        tempo.timeSigNum = tempo.timeSigDen = 4;
    return tempo;
}

std::vector<wav::FrameRange> ExportCapture::writeCapture (const juce::File& source, const wav::Info& info, const juce::File& folder,
                                                          const juce::String& instanceId, const juce::String& trackName, Role role,
                                                          const Tempo& tempo)
{
    // The last two arguments are frame counts for one and seven seconds, 48000 and 336000 at 48
    // kHz, so they follow the file's own rate.
    auto ranges = wav::soundingRanges (source, info, 0.00001f, (juce::int64) info.sampleRate, (juce::int64) (info.sampleRate * 7.0));
    // With no range found, the whole file becomes one segment. The instance still gets a capture,
    // and an empty return value is left to mean failure alone.
    if (ranges.empty())
        ranges.push_back ({ 0, info.frames });

    juce::Array<juce::var> segments;
    int number = 0;
    for (const auto& range : ranges)
    {
        // Numbers start at 0001 and are padded to four digits, so the names sort in song order.
        const auto name = instanceId + "-" + juce::String (++number).paddedLeft ('0', 4) + ".wav";
        if (! wav::writeFloatSegment (source, info, range, folder.getChildFile (name)))
            return {};
        // Positions count from the start of the export. ppqStart is in quarter notes: frame 96000
        // at 48000 Hz is 2 s, and at 120 BPM that is 2 * 120 / 60 = 4.
        segments.add (json::object ({ { "file", name },
                                      { "hostStartSample", range.start },
                                      { "numSamples", range.end - range.start },
                                      { "ppqStart", (double) range.start / info.sampleRate * tempo.bpm / 60.0 },
                                      { "bpm", tempo.bpm },
                                      { "timeSigNum", tempo.timeSigNum },
                                      { "timeSigDen", tempo.timeSigDen } }));
    }

    // Written after the last segment, so an index never names a segment that failed to be written.
    const auto index = json::object ({ { "version", 1 },
                                       { "instanceId", instanceId },
                                       { "trackName", trackName },
                                       { "mode", (int) role },
                                       { "sampleRate", info.sampleRate },
                                       { "channels", info.channels },
                                       { "segments", segments } });
    // Line ends are first brought to LF and then made CRLF; without the first step an existing
    // CRLF would turn into CR CR LF.
    const auto text = juce::JSON::toString (index, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    if (! files::replaceAtomically (folder.getChildFile (instanceId + ".json"), text))
        return {};
    return ranges;
}

void ExportCapture::stopTransport()
{
    // Either source saying "playing" is enough; an unknown answer counts as stopped.
    if (env.logic.isPlaying().value_or (false) || env.mixer.isPlaying().value_or (false))
    {
        // While Logic's interface may not be used, the mixer is tried first. If it is not
        // connected or its stop fails, control falls through to Logic's own stop.
        if (! env.logic.interfaceAllowedNow() && env.mixer.isConnected() && env.mixer.stopPlayback())
            return;
        if (! env.logic.stop().ok)
            env.mixer.stopPlayback();
    }
}

ExportCapture::Attempt ExportCapture::run (const std::vector<Instance>& instances, const juce::File& folder, const JobContext& ctx,
                                           juce::StringArray& warnings)
{
    const auto fail = [] (const juce::String& reason) { return Attempt { false, reason, {} }; };

    // 1. One instance per track name.
    std::vector<const Instance*> chosen;
    std::map<juce::String, const Instance*> byKey;
    bool anyOutput = false;
    for (const auto& instance : instances)
    {
        if (isOutputInstance (instance))
        {
            // Output instances take no part in matching; the flag only brings up the Stereo Out
            // warning at the end.
            anyOutput = true;
            continue;
        }
        const auto key = normalisedName (instance.trackName);
        if (key.isEmpty())
        {
            // Kept one by one instead of sharing the empty key, so that step 8 can report each
            // unnamed track.
            chosen.push_back (&instance);
            continue;
        }
        auto& kept = byKey[key];
        // A processing instance beats one that is not, whatever their serials; between equals the
        // higher registrationSerial wins. Serial 4 processing therefore stays ahead of serial 9
        // not processing, in either list order.
        if (kept == nullptr || (instance.processing && ! kept->processing)
            || (instance.processing == kept->processing && instance.registrationSerial > kept->registrationSerial))
            kept = &instance;
    }
    for (const auto& [key, instance] : byKey)
        chosen.push_back (instance);
    if (chosen.empty())
        return fail ("there is no track plug-in to capture");

    // 2. The bar grid: the plug-ins' last report, else Logic's control bar.
    Tempo tempo;
    if (const auto known = lastKnownTempo (instances))
    {
        tempo = *known;
        // A plug-in knows the tempo where it last played, not whether it changes.
        if (env.logic.interfaceAllowedNow())
            if (const auto read = env.logic.readTempo(); read.ok && read.tempoChanges)
                return fail ("the project has tempo changes, which an offline export cannot place; play it instead");
    }
    else
    {
        const auto read = env.logic.readTempo();
        if (! read.ok)
            return fail ("no plug-in has seen the transport yet (it has not played since Logic started), and Logic's control bar tempo could "
                         "not be read: "
                         + (read.message.isNotEmpty() ? read.message : juce::String ("no reason given")));
        if (read.tempoChanges)
            return fail ("the project has tempo changes, which an offline export cannot place; play it instead");
        tempo = { read.bpm, read.numerator, read.denominator };
        // Goes straight into the caller's list, so it stays there even if a later step fails.
        warnings.add ("Tempo " + juce::String (read.bpm, 2) + " BPM, " + juce::String (read.numerator) + "/" + juce::String (read.denominator)
                      + " was read from Logic's control bar because no plug-in had played yet.");
    }
    if (tempo.timeSigNum < 1 || tempo.timeSigDen < 1)
        tempo.timeSigNum = tempo.timeSigDen = 4;
    // Written as a negated comparison so that NaN is refused too.
    if (! (tempo.bpm > 0.0) || ! std::isfinite (tempo.bpm))
        return fail ("Logic's control bar shows no usable tempo");

    // 3. The export folder never outlives the attempt.
    const auto exportFolder = folder.getChildFile ("export");
    if (! exportFolder.createDirectory())
        return fail ("could not create " + exportFolder.getFullPathName());
    // A named local, so the folder lives until run returns; as an unnamed temporary it would be
    // deleted at once, before the export.
    const ExportFolder cleanup { exportFolder };

    // 4, 5. Export with the transport stopped.
    stopTransport();
    ctx.report ("Having Logic export every track...");
    const auto exported = env.logic.exportTracks (exportFolder);
    if (! exported.ok)
    {
        stopTransport();
        return fail ("Logic's export did not run: " + (exported.message.isNotEmpty() ? exported.message : juce::String ("no reason given")));
    }

    // 6. Exact and base keys of the files.
    std::map<juce::String, std::vector<juce::File>> exact, base;
    for (const auto& file : exported.files)
    {
        // "Lead Vox_2.wav" is listed under "leadvox2" in exact and "leadvox" in base. Each key
        // holds a list because several files can share it.
        const auto stem = file.getFileNameWithoutExtension();
        exact[normalisedName (stem)].push_back (file);
        base[baseKeyOf (stem)].push_back (file);
    }

    // 7. Muted tracks.
    std::set<juce::String> muted;
    // If the track list cannot be read, the set stays empty and every instance without a file
    // counts as missing.
    if (const auto list = env.logic.listTracks(); list.ok)
        for (const auto& track : list.tracks)
            if (track.muted)
                muted.insert (normalisedName (track.name));

    // 8. Match.
    std::map<juce::String, std::pair<juce::File, std::vector<const Instance*>>> assignment; // by full path
    // Gathers every unmatched track that is not muted, so that one reason can name them all.
    juce::StringArray missing;
    for (const auto* instance : chosen)
    {
        const auto k = normalisedName (instance->trackName);
        std::optional<juce::File> file;
        if (k.isNotEmpty())
        {
            // An exact key shared by several files gives no match and does not fall back to the
            // base key. The base key must be unique as well: with "Vox_1.wav" and "Vox_2.wav", a
            // track called "Vox" gets neither.
            if (const auto e = exact.find (k); e != exact.end())
            {
                if (e->second.size() == 1)
                    file = e->second.front();
            }
            else if (const auto b = base.find (k); b != base.end() && b->second.size() == 1)
                file = b->second.front();
        }
        if (file)
        {
            // Two instances can share a file: if "Vox_2.wav" is the only one, "Vox2" finds it by
            // exact key and "Vox" by base key.
            auto& slot = assignment[file->getFullPathName()];
            slot.first = *file;
            slot.second.push_back (instance);
        }
        else if (muted.count (k) == 0)
            missing.add (instance->trackName.isNotEmpty() ? instance->trackName : juce::String ("an unnamed track"));
    }

    // 9, 10.
    if (! missing.isEmpty())
    {
        juce::StringArray names;
        for (const auto& file : exported.files)
            names.add (file.getFileName());
        return fail ("Logic's export has no file for " + missing.joinIntoString (", ") + " (files: " + names.joinIntoString (", ") + ")");
    }
    if (assignment.empty())
        return fail ("every track is muted, so Logic exported nothing to capture");

    // 11. Headers.
    std::map<juce::String, wav::Info> infos;
    for (const auto& [path, slot] : assignment)
    {
        const auto info = wav::readInfo (slot.first);
        if (! info.ok || info.frames <= 0)
            return fail (slot.first.getFileName() + " is not a WAV the brain can read (or is empty)");
        infos[path] = info;
    }

    // 12. Write.
    const double barSeconds = 60.0 / tempo.bpm * tempo.timeSigNum * 4.0 / tempo.timeSigDen;
    juce::Array<juce::var> entries;
    // The latest segment end over all tracks, in seconds, later divided by barSeconds. At 120 BPM
    // in 6/8 a bar lasts 0.5 * 6 * 4 / 8 = 1.5 s, so 45 s make 30 bars.
    double longest = 0.0;
    for (const auto& [path, slot] : assignment)
    {
        const auto& info = infos[path];
        for (const auto* instance : slot.second)
        {
            const auto role = instance->role();
            const auto ranges = writeCapture (slot.first, info, folder, instance->id, instance->trackName, role, tempo);
            if (ranges.empty())
                return fail ("could not place " + slot.first.getFileName() + " in the session folder");
            // Differences up to half a hertz pass silently, and so does an instance whose rate is
            // not above zero.
            if (instance->sampleRate > 0.0 && std::abs (instance->sampleRate - info.sampleRate) > 0.5)
                warnings.add (instance->label() + " runs at " + shortNumber (instance->sampleRate) + " Hz but Logic exported "
                              + shortNumber (info.sampleRate) + " Hz; the export's rate is used.");
            // Measured to the end of the last segment, not of the file, so anything after it is
            // not counted.
            const double seconds = (double) ranges.back().end / info.sampleRate;
            longest = std::max (longest, seconds);
            entries.add (json::object ({ { "track", instance->trackName },
                                         { "role", roleName (role) },
                                         { "seconds", oneDecimal (seconds) },
                                         { "segments", (int) ranges.size() } }));
        }
        // Deleted only after the inner loop, since each instance sharing the file reads it; doing
        // it here frees the disk space before the next file is cut.
        slot.first.deleteFile();
    }

    // 13-15.
    const double capturedBars = oneDecimal (longest / barSeconds);
    if (anyOutput)
        warnings.add ("The Stereo Out has no capture in an offline export (Logic exports tracks, not the master); the master's loudness is "
                      "measured from the tracks instead.");
    juce::Logger::writeToLog ("capture: exported " + juce::String (entries.size()) + " tracks, " + juce::String (capturedBars, 1)
                              + " bars, ended because Logic exported every track");
    return { true,
             {},
             json::object ({ { "sessionDir", folder.getFullPathName() },
                             { "endedBecause", "Logic exported every track" },
                             { "method", "export" },
                             { "capturedBars", capturedBars },
                             { "instances", entries } }) };
}
} // namespace vesk::brain
