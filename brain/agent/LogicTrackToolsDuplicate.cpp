// duplicate_track: a second Logic track playing the same recording as an existing
// one, from its capture, with its own VeskEQ carrying the source's settings.
#include "brain/agent/LogicTrackTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/arrange/RenderWav.h"
#include "brain/jobs/JobArrange.h"
#include "brain/jobs/JobCapture.h"

#include <algorithm>
#include <vector>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The ending engineerTrackName gives the tracks VeskEQ makes.
const juce::String engineerEnding = " (VeskEQ)";
// Frames handled in one pass of writeDryAudio, which sizes its three buffers from it. A length of
// 150000 frames goes through as blocks of 65536, 65536 and 18928.
constexpr int blockFrames = 65536;

// A name no listed track carries (trimmed, ignoring case): the name itself, else
// with a number from 2 up before its ending.
juce::String freeName (const juce::String& name, const LogicTrackList& list)
{
    // Names are stored trimmed and in lower case, so "Lead " and "lead" count as one name.
    std::set<juce::String> taken;
    for (const auto& t : list.tracks)
        taken.insert (t.name.trim().toLowerCase());
    // The candidate gets the same trimming and lower-casing as the stored names; without it a name
    // differing just in case would pass as free.
    const auto isFree = [&taken] (const juce::String& n) { return taken.count (n.trim().toLowerCase()) == 0; };
    if (isFree (name))
        return name;
    // The ending comes off first so the number lands in front of it. With "Lead copy (VeskEQ)"
    // taken, the next tries are "Lead copy 2 (VeskEQ)" and "Lead copy 3 (VeskEQ)"; left on, the
    // ending would appear twice.
    const auto base = VocalArranger::isEngineerTrack (name) ? name.dropLastCharacters (engineerEnding.length()) : name;
    // No upper limit is needed: the candidates all differ and the set of taken names is finite, so
    // one of them is free.
    for (int n = 2;; ++n)
        if (const auto candidate = base + " " + juce::String (n) + engineerEnding; isFree (candidate))
            return candidate;
}

// The source's audio from host sample 0 to the end of its last segment, as two
// float channels, in fixed blocks so memory does not grow with the song.
juce::String writeDryAudio (arrange::CaptureStore& store, const arrange::CaptureInstance& instance, const juce::File& file,
                            const JobContext& context, double& seconds)
{
    // The length is the furthest segment end, not the sum of the segments. Two segments of 48000
    // samples starting at 0 and 96000 give 144000, so the gap between them keeps its place in the
    // file.
    juce::int64 length = 0;
    for (const auto& s : instance.segments)
        length = std::max (length, s.hostStartSample + s.numSamples);
    // Written as a negated comparison so that a NaN sample rate is refused too. The rate is the
    // divisor for the seconds at the end, so it must be above zero.
    if (instance.segments.empty() || length <= 0 || ! (instance.sampleRate > 0.0))
        return "its capture holds no audio";

    arrange::WavFloatWriter writer;
    // The folder is created on demand, since the first copy made in a workspace may find none
    // there.
    if (file.getParentDirectory().createDirectory().failed() || ! writer.open (file, 2, instance.sampleRate))
        return "the audio could not be written to " + file.getFullPathName();

    std::vector<float> left ((size_t) blockFrames), right ((size_t) blockFrames), interleaved (2 * (size_t) blockFrames);
    for (juce::int64 at = 0; at < length; at += blockFrames)
    {
        // Asked once per block, so a Stop takes effect within 65536 frames and not after the whole
        // song.
        if (context.isCancelled())
            return "it was cancelled";
        // The minimum is taken in 64 bits and narrowed afterwards, so a very long remainder cannot
        // overflow int. The last block is usually the short one.
        const auto n = (int) std::min<juce::int64> (blockFrames, length - at);
        if (! store.readStereo (instance.instanceId, at, n, left.data(), right.data()))
            return "the capture could not be read";
        for (int i = 0; i < n; ++i)
        {
            // Frame i fills places 2i and 2i + 1, left before right: frame 5 goes to 10 and 11.
            // This is why the buffer holds twice blockFrames.
            interleaved[2 * (size_t) i] = left[(size_t) i];
            interleaved[2 * (size_t) i + 1] = right[(size_t) i];
        }
        if (! writer.writeFrames (interleaved.data(), n))
            return "writing the audio failed (disk full?)";
    }
    // The file counts as written once finish() has succeeded, so a failure at the very end still
    // stops the copy before Logic is touched.
    if (! writer.finish())
        return "the audio file could not be finished";
    // Set on the successful path alone. An empty return means success; the other returns are
    // reasons the caller builds into its sentence.
    seconds = (double) length / instance.sampleRate;
    return {};
}

// The workspace's capture, when it holds audio of this instance.
std::unique_ptr<arrange::CaptureStore> captureOf (const SongWorkspace& workspace, const juce::String& instanceId)
{
    // A null result covers a workspace without a capture, an instance the capture does not know,
    // and one with no segments. The caller answers all three the same way, by recording first.
    if (! workspace.hasCapture() || ! workspace.folder.isDirectory())
        return nullptr;
    juce::StringArray ignored;
    auto store = arrange::CaptureStore::open (workspace.folder, ignored);
    const auto* found = store->find (instanceId);
    // Ownership of the store passes to the caller, which goes on to read the audio through it.
    return found != nullptr && ! found->segments.empty() ? std::move (store) : nullptr;
}
} // namespace

// Steps that can fail without altering Logic's tracks (resolving, listing, capturing, naming,
// writing the file) come before newAudioTrack. After that point the new track is already recorded
// for undo, so a failed import or insert returns through partly and lesser trouble becomes a
// warning.
juce::var LogicTrackTools::duplicateTrack (const juce::var& args, ChangeSet& changes, const JobContext& context)
{
    // 1. The source, and whose settings the copy gets.
    const auto resolved = desk.resolve (args.getProperty ("track", {}), {}, {});
    if (! resolved.instance)
        return errorResult (resolved.error);
    const auto source = *resolved.instance;
    auto settingsSource = source;
    // An optional second instance supplies the VeskEQ settings alone; audio, fader, pan and mute
    // still concern the source. A name that does not resolve ends the tool here, before anything
    // has been done.
    if (const auto other = args.getProperty ("copy_settings_from", {}); text (other).isNotEmpty())
    {
        const auto from = desk.resolve (other, {}, {});
        if (! from.instance)
            return errorResult ("copy_settings_from: " + from.error);
        settingsSource = *from.instance;
    }
    const auto& sourceName = source.trackName;

    // 2, 3. Logic, and the one track to copy.
    if (! logic.isAvailable())
        return errorResult ("Logic cannot be driven right now (" + logic.unavailableReason() + "), so the copy of " + sourceName
                            + " was not made and nothing was changed. This needs Logic open with Accessibility allowed "
                              "for VeskBrain; once that is sorted, ask again. Meanwhile set_section_params can change the "
                              "style over bars on "
                            + sourceName + " itself.");
    const auto list = logic.listTracks();
    if (! list.ok)
        return errorResult ("Could not read Logic's track list: " + list.message + " Nothing was changed.");
    // The match has to be a single track, because this index decides which one gets selected in
    // Logic.
    const auto sourceIndex = uniqueTrackIndex (list, sourceName);
    if (! sourceIndex)
        return errorResult ("No single Logic track is called " + sourceName
                            + ", so I cannot tell which one to copy. Nothing was changed.");

    // 4. Its recording, taken now when there is none.
    bool capturedFirst = false;
    // Looked up by instance id, not by track name, so renaming the track does not lose its
    // recording.
    auto store = captureOf (songWorkspace, source.id);
    if (store == nullptr)
    {
        context.report ("Recording " + sourceName + " first...");
        const auto taken = SongCapture (env).run (SongCapture::parseOptions (juce::var (new juce::DynamicObject())), context,
                                                  songWorkspace);
        if (taken.hasProperty ("error"))
            return errorResult ("There is no recording of " + sourceName + " to copy, and taking one failed: "
                                + taken["error"].toString() + " Nothing was changed.");
        // A run without an error does not prove that this instance was heard, so the lookup is
        // repeated. A null this time ends the tool and does not start another recording.
        store = captureOf (songWorkspace, source.id);
        if (store == nullptr)
            return errorResult ("The recording holds no audio for " + sourceName
                                + " (is it silent, or is VeskEQ not first on its strip?). Nothing was changed.");
        capturedFirst = true;
    }

    // 5. The new track's name. A fallback with the ending too, so undo can always delete it.
    const auto fallback = VocalArranger::engineerTrackName (sourceName + " copy", "Copy" + engineerEnding);
    // A given name wins; without one, a source called "Lead" is copied under "Lead copy". freeName
    // comes last so that it tests the finished name, ending included.
    const auto wanted = text (args.getProperty ("name", {}));
    const auto newName = freeName (VocalArranger::engineerTrackName (wanted.isNotEmpty() ? wanted : sourceName + " copy",
                                                                     fallback),
                                   list);

    // 6. The audio.
    const auto file = songWorkspace.folder.getChildFile ("duplicates")
                          .getChildFile (juce::File::createLegalFileName (newName) + ".wav");
    double seconds = 0.0;
    // find cannot give null here: store came from captureOf on both paths, and that returns one
    // only after finding this id with at least one segment.
    if (const auto failed = writeDryAudio (*store, *store->find (source.id), file, context, seconds); failed.isNotEmpty())
        return errorResult ("Could not prepare the audio of " + sourceName + ": " + failed + ". Nothing was changed in Logic.");

    // 7, 8. The track, below the source.
    juce::Array<juce::var> warnings;
    context.report ("Adding " + newName + " to Logic...");
    // Selecting serves the position of the new track, so a failure is a warning and not an end.
    // The reply "Not supported." does not even warn.
    if (const auto selected = logic.selectTrack (*sourceIndex); ! selected.ok && selected.message != "Not supported.")
        warnings.add ("Could not select " + sourceName + " first (" + selected.message + "), so " + newName
                      + " may not sit right below it.");
    const auto added = logic.newAudioTrack (newName);
    if (! added.ok)
        return errorResult ("Could not create the track " + newName + ": " + added.message + " Nothing was changed.");
    // Recorded before the import and the insert, so that Undo can remove the track if either of
    // them fails.
    changes.record (VocalArranger::createdTrackChange (newName));
    // The list position is preferred and the index stands in when that is negative. The calls to
    // Logic below keep using added.index.
    mixer.noteTrackIndex (newName, added.listPosition >= 0 ? added.listPosition : added.index);

    // Used only after the new track has been recorded, which is what makes its promise about Undo
    // true.
    const auto partly = [&newName] (const juce::String& lead, const juce::String& message) {
        return errorResult (lead + ": " + message + " The track " + newName + " is in Logic and Undo removes it.");
    };

    // 9, 10. The recording and VeskEQ on it.
    if (const auto imported = logic.importAudio (file, added.index); ! imported.ok)
        return partly ("Could not import the audio onto " + newName, imported.message);
    // Taken before the insert. Collected afterwards, the set could already hold the new instance,
    // and the wait below would not recognise it as new.
    std::set<juce::String> known;
    for (const auto& i : session.instances())
        known.insert (i.id);
    if (const auto inserted = logic.insertVeskEq (added.index); ! inserted.ok)
        return partly ("Imported the audio onto " + newName + " but could not insert VeskEQ on it", inserted.message);

    // 11, 12. The new instance and the settings.
    context.report ("Waiting for VeskEQ on " + newName + " to connect...");
    const auto fresh = waitForNewInstance (newName, known, context);
    bool settingsCopied = false;
    if (fresh)
    {
        // The session is asked again because recording and importing take time and the settings
        // may have changed meanwhile. If the instance has gone, the copy taken at the start is
        // used.
        const auto state = instanceState (session.find (settingsSource.id).value_or (settingsSource));
        const auto problems = restoreInstanceState (fresh->id, state);
        settingsCopied = problems.isEmpty();
        if (! settingsCopied)
            warnings.add ("the settings of " + settingsSource.trackName + " were only partly copied to " + newName + ": "
                          + problems + ".");
    }
    else
    {
        // A missing connection is not an error: the track, its audio and the plug-in are in place,
        // and just the settings are lacking.
        warnings.add ("VeskEQ did not connect on " + newName + " in time, so " + settingsSource.trackName
                      + "'s settings were not copied to it.");
    }

    // 13. Fader and pan.
    const bool faderPanCopied = VocalArranger::copyStripBalance (env, context, newName, sourceName, warnings);

    // 14. The source muted, over the control surface or else through the driver.
    bool sourceMuted = false;
    // A missing mute_source counts as false, so the source keeps sounding unless muting was asked
    // for.
    if (flag (args.getProperty ("mute_source", {})).value_or (false))
    {
        // setMute is tried only while the mixer is connected; a false from either part leads to
        // the second way below.
        sourceMuted = mixer.isConnected() && mixer.setMute (sourceName, true);
        // The track list is read afresh, since adding a track may have shifted the index found in
        // step 3.
        if (! sourceMuted)
            if (const auto again = logic.listTracks(); again.ok)
                if (const auto index = uniqueTrackIndex (again, sourceName))
                    sourceMuted = logic.muteTrack (*index, true).ok;
        // Recorded only when one of the two ways reported success, so undo is not given a mute
        // that did not happen.
        if (sourceMuted)
            changes.record (VocalArranger::mutedTrackChange (sourceName));
        else
            warnings.add ("Could not mute " + sourceName + ".");
    }

    // 15. Where the new track's audio comes from.
    songWorkspace.importedTracks[newName] = source.id;

    // instanceId is an empty string when VeskEQ did not connect in time; settingsCopied is then
    // false as well.
    auto result = object ({ { "track", newName },
                            { "copiedFrom", sourceName },
                            { "seconds", roundTo (seconds, 1) },
                            { "instanceId", fresh ? fresh->id : juce::String() },
                            { "settingsFrom", settingsSource.trackName },
                            { "settingsCopied", settingsCopied },
                            { "faderPanCopied", faderPanCopied },
                            { "capturedFirst", capturedFirst },
                            { "sourceMuted", sourceMuted },
                            { "note", "The new track is called " + newName + ". It starts at bar 1 with the same recording as "
                                          + sourceName + " and carries its own VeskEQ. Undo deletes it." } });
    if (! warnings.isEmpty())
        set (result, "warnings", warnings);
    return result;
}
} // namespace vesk::brain
