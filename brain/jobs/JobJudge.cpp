/*
 * Measures one stereo mix of a captured song, with its vocals and its beat, and turns the numbers
 * into findings. MixJudge::run first works out what state the capture and the settings are in, and
 * answers from the passes stored in the workspace when that state has already been judged.
 * Otherwise it fills one judge::Inputs along one of two paths, stems rendered from the tracks or
 * the captures as recorded, and the judging that follows is shared by both. The answer carries the
 * keys that the next call compares with, so building the answer and recognising a repeat must
 * change together.
 */
#include "brain/jobs/JobJudge.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/base/ToolText.h"
#include "brain/jobs/JobStructure.h"
#include "brain/jobs/JudgementShared.h"
#include "brain/logic/LogicMixer.h"
#include "brain/mix/Neutral.h"
#include "brain/mix/OfflineMix.h"
#include "brain/mix/StereoBuffer.h"

namespace vesk::brain
{
namespace
{
using namespace tooltext;

// One vocal to measure: a stem of the rebuilt mix, or a capture read when measured.
struct VocalRef
{
    juce::String track;
    bool lead = false;
    // One of audio and capture is set and the other is null. Both are borrowed: audio points into
    // run's stems list and capture into its captures list, so neither list may reallocate or go
    // away while these refs are in use.
    const mix::StereoBuffer* audio = nullptr;
    const analysis::InstanceCapture* capture = nullptr;
};

// A class outside these three is treated as part of the beat by run, so a new vocal class has to
// be added here or its track ends up in the beat bus.
bool isVocalClass (const juce::String& c)
{
    return c == "lead_vocal" || c == "adlib_vocal" || c == "double_or_harmony";
}

// The song model's class wins. Without a match, or when the model says "unknown", the mode and the
// track name decide: a vocal whose name reads as an adlib gives "adlib_vocal", another vocal gives
// "lead_vocal", and the rest is "instrumental". This fallback does not produce
// "double_or_harmony", which can come from the model alone.
juce::String classOf (const std::optional<analysis::SongModel>& song, const juce::String& id, bool vocalMode, const juce::String& track)
{
    if (song)
        for (const auto& instance : song->instances)
            if (instance.instanceId == id)
            {
                if (instance.contentClass != "unknown")
                    return instance.contentClass;
                // The id was found but its class is unknown, so the search ends and the fallback
                // below decides.
                break;
            }
    if (! vocalMode)
        return "instrumental";
    return analysis::isAdlibName (track) ? "adlib_vocal" : "lead_vocal";
}

// Anything that is not an array gives an empty list, so a pass without findings compares as having
// none. Order and duplicates are kept.
juce::StringArray idsOf (const juce::var& findings)
{
    juce::StringArray ids;
    if (const auto* list = findings.getArray())
        for (const auto& f : *list)
            ids.add (f.getProperty ("id", {}).toString());
    return ids;
}

juce::var stringArray (const juce::StringArray& texts)
{
    return juce::var (texts);
}

// Mode 2 is a Stereo Out capture, which says nothing about a single track, and a capture without
// segments holds no audio, so neither counts.
bool hasTrackCapture (const std::vector<analysis::InstanceCapture>& captures, const juce::String& id)
{
    for (const auto& c : captures)
        if (c.instanceId == id && c.mode != 2 && ! c.segments.empty())
            return true;
    return false;
}

// The folder, the number of segments and the newest segment's time: changes with every capture.
juce::String captureKeyOf (const juce::File& folder, const std::vector<analysis::InstanceCapture>& captures)
{
    // Three segments last modified at 1000, 5000 and 4000 ms end the key in "|3|5000". With no
    // segments it ends in "|0|0".
    juce::int64 segments = 0, newest = 0;
    for (const auto& c : captures)
        for (const auto& s : c.segments)
        {
            ++segments;
            newest = std::max (newest, s.file.getLastModificationTime().toMilliseconds());
        }
    return folder.getFullPathName() + "|" + juce::String (segments) + "|" + juce::String (newest);
}

// Everything the rebuilt mix depends on: each captured track's settings, fader, pan and mute.
juce::String settingsTextOf (const std::vector<Instance>& live, const std::vector<analysis::InstanceCapture>& captures, LogicMixer& mixer)
{
    // The decimals set how small a change still counts: faders at -3.001 and -3.004 dB both write
    // "-3.00" and so look unchanged, while -3.02 does not. The text follows the order of the live
    // list, so the same instances in another order give another text.
    juce::String text;
    for (const auto& instance : live)
    {
        // Master settings are left out because the mix is judged before the Master plug-in. Moving
        // them therefore does not make a stored pass out of date.
        if (instance.role() == Role::Master || ! hasTrackCapture (captures, instance.id))
            continue;
        text << instance.id << ":" << instance.trackName << ":" << (int) instance.role();
        for (const auto& [id, value] : instance.params)
            text << "," << id << "=" << juce::String (value, 6);
        // A track the mixer can't find writes no fader part, so finding it on a later call changes
        // the text as well. An unknown mute state is written like an unmuted one.
        if (const auto strip = mixer.findTrack (instance.trackName))
            text << ";f" << juce::String (strip->faderDb, 2) << "p" << juce::String (strip->pan, 3) << "m"
                 << (strip->mute.value_or (false) ? 1 : 0);
        text << "\n";
    }
    return text;
}

// Takes the samples out of the stem instead of copying them, so the stem's left and right must not
// be read afterwards.
mix::StereoBuffer bufferOf (offline::Stem& stem)
{
    mix::StereoBuffer b;
    b.sampleRate = stem.sampleRate;
    b.start = stem.startSample;
    b.left = std::move (stem.left);
    b.right = std::move (stem.right);
    return b;
}

const juce::String twoPassesText = "judge_mix has already run twice for this song. Report what it found; a third pass is not part of the "
                                   "job. Calling get_song_structure again starts a fresh count.";
} // namespace

// The request is a preference, not a demand: when the wanted source has no audio the other one is
// used, and none comes back only when both are missing. Text other than "stereo_out" prefers the
// tracks, so "offline" with just a Stereo Out capture gives stereoOut, and run adds a warning
// about the swap.
MixJudge::Source MixJudge::chooseSource (const juce::String& sourceText, bool hasStereoOut, bool hasTrackCaptures)
{
    if (sourceText.trim().toLowerCase() == "stereo_out")
        return hasStereoOut ? Source::stereoOut : hasTrackCaptures ? Source::rebuilt : Source::none;
    return hasTrackCaptures ? Source::rebuilt : hasStereoOut ? Source::stereoOut : Source::none;
}

// Findings are matched by id alone, so one whose numbers moved is still present. Ids a, b before
// and b, c now give resolved a, stillPresent b, new c, and counts of 2 and 2. The lists and counts
// cover the findings a pass kept, which run limits to eight.
juce::var MixJudge::compare (const juce::var& previous, const juce::var& now)
{
    const auto before = idsOf (previous.getProperty ("findings", {}));
    const auto after = idsOf (now.getProperty ("findings", {}));
    juce::StringArray resolved, still, added;
    // The conditional yields one of the two arrays itself, not a copy, so add changes that array.
    for (const auto& id : before)
        (after.contains (id) ? still : resolved).add (id);
    for (const auto& id : after)
        if (! before.contains (id))
            added.add (id);
    return object ({ { "resolved", stringArray (resolved) },
                     { "stillPresent", stringArray (still) },
                     { "new", stringArray (added) },
                     { "findingsBefore", before.size() },
                     { "findingsAfter", after.size() } });
}

// The order of the checks matters. Bad arguments are refused before any capture is loaded, a
// stored answer is looked for before the pass limit is applied, and the limit comes before the
// structure job and the render, which are the costly steps. A run that returns an error stores no
// pass and so does not use one up.
juce::var MixJudge::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    if (referenceSet.references().empty())
        return errorResult ("No genre references are installed, so there is nothing to compare the mix with.");

    // An empty source means the same as auto. Other unknown words are refused here, because
    // chooseSource would quietly treat them as a wish for the tracks.
    const auto sourceText = text (args.getProperty ("source", {})).toLowerCase();
    if (sourceText.isNotEmpty() && sourceText != "auto" && sourceText != "offline" && sourceText != "stereo_out")
        return errorResult ("source must be auto, offline or stereo_out.");

    const auto chosenFolder = chooseCaptureFolder (args, env.sessionsDir, workspace);
    if (! chosenFolder.folder)
        return errorResult (chosenFolder.error);
    const auto folder = *chosenFolder.folder;

    // This one list of instances serves the settings key, the render, the Master track's name and
    // the current values, so they describe the same set of plug-ins.
    const auto live = env.session.liveInstances();
    bool hasTracks = false, hasStereoOut = false;
    juce::String captureKey, settingsKey;
    {
        // This load serves the keys and the two flags. Its notes are dropped because the captures
        // are loaded again below, where the notes go into the warnings; keeping both would report
        // them twice.
        juce::StringArray dropped;
        const auto captures = analysis::loadSession (folder, workspace.instances, dropped);
        // Both flags can end up true. The conditional selects which of the two variables is
        // assigned.
        for (const auto& c : captures)
            if (! c.segments.empty())
                (c.mode == 2 ? hasStereoOut : hasTracks) = true;
        captureKey = captureKeyOf (folder, captures);
        settingsKey = juce::String::toHexString (settingsTextOf (live, captures, env.mixer).hashCode64());
    }

    // passes refers to the workspace's own list, while last keeps its own hold on the newest pass
    // and stays readable even if that list changes during the run.
    auto& passes = workspace.judgePasses;
    const juce::var last = passes.empty() ? juce::var() : passes.back();
    // Says whether the Stereo Out recording can still stand for the present settings. If the last
    // pass had capture A with settings S1, then A with S2 is out of date, because a recording
    // can't pick up later moves; a new capture B is taken as current whatever the settings. It
    // decides a warning only, not the source.
    const bool stereoOutCurrent = passes.empty() || last["capture"].toString() != captureKey || last["settings"].toString() == settingsKey;

    const auto source = chooseSource (sourceText, hasStereoOut, hasTracks);
    if (source == Source::none)
        return errorResult ("The capture holds no audio to judge. Call capture_song first.");
    const bool rebuilt = source == Source::rebuilt;
    // A rebuilt mix changes with the settings, so they are part of its key. A Stereo Out recording
    // stays the same when a fader moves, so its key is the capture alone, and judging it again
    // after such a move gives back the stored pass.
    const auto passKey = rebuilt ? captureKey + "|" + settingsKey : captureKey;
    const juce::String sourceName = rebuilt ? "offline" : "stereo_out";

    const auto genre = text (args.getProperty ("genre", {}));
    // Genres are compared by the reference they lead to, so two spellings that find the same one
    // match. Leaving genre out accepts the stored pass whichever genre it used. Because this comes
    // before the limit, an unchanged repeat is still answered after two passes, and the clone
    // keeps the caller from changing the stored one.
    if (! passes.empty() && last["state"].toString() == passKey && last["source"].toString() == sourceName
        && (genre.isEmpty() || referenceSet.find (genre) == referenceSet.find (last["genre"].toString())))
        return last.clone();

    if (passes.size() >= 2)
        return errorResult (twoPassesText);

    // classOf needs the song model to tell vocals from beat, so the structure job runs first, on
    // the same folder. Whether it worked is read from workspace.song, and if that is still empty
    // the job's own answer is passed on as the explanation.
    if (! workspace.song)
    {
        auto structure = SongStructure (env).run (object ({ { "session_dir", folder.getFullPathName() } }), context, workspace);
        if (! workspace.song)
            return structure;
    }

    juce::StringArray warnings;
    const auto captures = analysis::loadSession (folder, workspace.instances, warnings);
    // At most one of these three notes is added. A source that could not be used is reported ahead
    // of an outdated recording.
    if (sourceText == "offline" && ! rebuilt)
        warnings.add ("source offline was asked for but the capture holds no tracks, so the Stereo Out was used.");
    else if (sourceText == "stereo_out" && rebuilt)
        warnings.add ("source stereo_out was asked for but the capture holds no Stereo Out, so the mix was rebuilt from the tracks.");
    else if (! rebuilt && ! stereoOutCurrent)
        warnings.add ("The Stereo Out capture is all there is to judge, and the settings have changed since it was judged: it does not "
                      "carry those changes. Capture the tracks to hear them.");

    judge::Inputs inputs;
    std::vector<VocalRef> vocals;
    // Owns the rendered stems that VocalRef::audio points to, so it has to live until the vocals
    // have been measured.
    std::vector<mix::StereoBuffer> stems;
    mix::StereoBuffer bus;
    // Does two things with a beat track: describes it on its own for the beat findings, and adds
    // it to the running bus that lead vocals are later measured against. The new sum is complete
    // before it replaces the old bus.
    const auto addToBeat = [&] (const juce::String& track, const mix::StereoBuffer& audio) {
        inputs.beats.push_back ({ track, mix::describe (audio) });
        bus = mix::sum ({ &bus, &audio });
    };

    if (rebuilt)
    {
        context.report ("Rebuilding the mix from the captured tracks...");
        const offline::CancelFn cancel = [&context] { return context.isCancelled(); };
        auto rendered = offline::renderMix (folder, live, env.mixer, offline::MixSource::Tracks, nullptr, cancel, nullptr);
        auto& built = rendered.mix;
        // Tested before the empty check, so that a render cut short is reported as cancelled and
        // not as a mix without audio.
        if (context.isCancelled())
            return errorResult ("Cancelled.");
        if (built.mix.left.empty() || built.sampleRate <= 0.0)
            return errorResult (noMixText (built.notes));
        warnings.addArray (built.notes);
        if (! built.skipped.isEmpty())
            warnings.add ("Left out of the mix: " + built.skipped.joinIntoString ("; ") + ".");

        context.report ("Listening to the beat...");
        // Reserving room for every stem up front keeps emplace_back from moving the buffers.
        // Without it the audio pointers already stored in vocals would dangle as the list grew.
        stems.reserve (built.stems.size());
        for (auto& stem : built.stems)
        {
            const auto cls = classOf (workspace.song, stem.instanceId, stem.role == Role::Vocal, stem.trackName);
            const auto& audio = stems.emplace_back (bufferOf (stem));
            // Adlibs and doubles go in as vocals with lead false, which keeps them out of the beat
            // bus and out of the vocal against beat measurement.
            if (isVocalClass (cls))
                vocals.push_back ({ stem.trackName, cls == "lead_vocal", &audio, nullptr });
            else
                addToBeat (stem.trackName, audio);
        }
        // The samples are moved out of the render, so built.mix is no longer usable after this
        // block.
        mix::StereoBuffer whole;
        whole.sampleRate = built.sampleRate;
        whole.left = std::move (built.mix.left);
        whole.right = std::move (built.mix.right);
        inputs.mix = mix::describe (whole);
    }
    else
    {
        context.report ("Listening to the beat...");
        const analysis::InstanceCapture* stereoOut = nullptr;
        for (const auto& capture : captures)
        {
            if (context.isCancelled())
                return errorResult ("Cancelled.");
            if (capture.mode == 2)
            {
                // The first Stereo Out capture that has segments is the one judged; further ones
                // are ignored.
                if (stereoOut == nullptr && ! capture.segments.empty())
                    stereoOut = &capture;
                // The Stereo Out already contains the whole mix, so it must not reach the vocal or
                // beat handling below.
                continue;
            }
            const auto cls = classOf (workspace.song, capture.instanceId, capture.mode == 0, capture.trackName);
            if (isVocalClass (cls))
            {
                // Only a pointer is kept here. The audio is read in the vocal loop, one take at a
                // time, so takes beyond that loop's limit are not loaded at all.
                vocals.push_back ({ capture.trackName, cls == "lead_vocal", nullptr, &capture });
                continue;
            }
            const auto audio = mix::loadStereo (capture);
            if (! audio.empty())
                addToBeat (capture.trackName, audio);
        }
        context.report ("Listening to the mix...");
        // With no Stereo Out found, inputs.mix keeps its default state and the validity check
        // below has to catch it.
        if (stereoOut != nullptr)
            inputs.mix = mix::describe (mix::loadStereo (*stereoOut));
    }

    if (! inputs.mix.valid)
        return errorResult (juce::String ("The ") + (rebuilt ? "rebuilt" : "captured") + " mix is silent or too short to judge. "
                            + warnings.joinIntoString (" "));

    context.report ("Listening to the vocals...");
    inputs.sourcePhrase = rebuilt ? "in the rebuilt mix" : "as recorded";
    // The limit counts vocals that were measured: one with no audio is skipped and does not take
    // up one of the six places.
    for (const auto& ref : vocals)
    {
        // A stop here only ends the list: the judging goes on with the vocals measured.
        if (inputs.vocals.size() >= 6 || context.isCancelled())
            break;
        // Declared outside the condition because audio may refer to it below; it has to last for
        // the whole turn of the loop.
        mix::StereoBuffer read;
        if (ref.audio == nullptr)
            read = mix::loadStereo (*ref.capture);
        const auto& audio = ref.audio != nullptr ? *ref.audio : read;
        if (audio.empty())
            continue;
        judge::VocalInput vocal { ref.track, ref.lead, mix::describe (audio), std::nullopt };
        // The level against the beat is measured for lead vocals, and only when there is a beat.
        // In other cases it stays nullopt, which means not measured, not zero.
        if (ref.lead && ! bus.empty())
            vocal.vocalToBeat = mix::vocalToBeatDb (audio, bus);
        inputs.vocals.push_back (std::move (vocal));
    }

    // With several instances in Master mode the last one in the list gives the name.
    for (const auto& instance : live)
        if (instance.role() == Role::Master)
            inputs.masterTrack = instance.trackName;
    inputs.currentValue = currentValueLookup (live);

    // Null from here on means that the mix is judged on fundamentals. A named genre that isn't
    // found returns an error instead, so null can only come from the automatic choice.
    const mix::Reference* reference = nullptr;
    juce::String genreChosen;
    neutral::Choice choice;
    if (genre.isNotEmpty())
    {
        reference = referenceSet.find (genre);
        if (reference == nullptr)
            return errorResult ("No references for '" + genre + "'. Available: " + referenceSet.genreNames().joinIntoString (", ")
                                + ". Leave genre out to judge against the closest, or on fundamentals when none is close.");
        genreChosen = "named";
    }
    else
    {
        // closest and reference are separate answers: closest names the nearest genre however far
        // off it is, while reference may be null although closest is set. The check on closest
        // also protects the closestGenre entry below, which reads it whenever reference is null.
        choice = neutral::choose (referenceSet, inputs.mix);
        if (choice.closest == nullptr)
            return errorResult ("No genre reference could be chosen.");
        reference = choice.reference;
        genreChosen = reference != nullptr ? "the closest of " + referenceSet.genreNames().joinIntoString (", ")
                                                 + " to how the mix sounds (distance " + judge::oneDecimal (choice.distance)
                                                 + "); pass genre if the musician names one"
                                           : juce::String ("none");
    }

    const auto findings = reference != nullptr ? judge::judge (inputs, *reference, judge::vocalTakeNorms)
                                               : neutral::judge (inputs, neutral::cleanMixNorms, judge::vocalTakeNorms);
    // Keeps the first eight in the order the judge returned them. With eleven findings the answer
    // lists eight and findingsFound says 11.
    juce::Array<juce::var> kept;
    for (size_t i = 0; i < findings.size() && i < 8; ++i)
        kept.add (findings[i].toVar());

    const juce::String sourceBasis =
        rebuilt ? "The mix was rebuilt offline from the captured tracks through every VeskEQ's current settings and Logic's faders and pan "
                  "(before the Master plug-in), so it carries moves made since the capture. Vocal and beat findings are measured on each "
                  "track as it sounds in that render. "
                : "The mix is the Stereo Out capture (before the Master plug-in; Logic's faders and every VeskEQ's effect at capture time "
                  "are in it). Vocal and beat findings are measured on the takes as recorded, before their own VeskEQ. ";
    const juce::String judgingBasis =
        reference != nullptr ? "Loudness, loudness range and crest are shown for context only: the references are fully mastered."
                             : "With no genre to compare with, the mix was judged on fundamentals that hold in any genre: clipping, "
                               "harshness, sibilance, mud, the vocal against the beat, mono, the low end, dynamics and the loudness range.";

    // source, genre, capture, settings and state are read back from the stored pass on the next
    // call. Renaming one of these keys here without changing the checks at the top would break the
    // reuse of a pass or the warning about an outdated recording.
    auto result = object ({
        { "genre", reference != nullptr ? reference->genre : juce::String ("none") },
        { "genreChosen", genreChosen },
        { "referenceTracks", reference != nullptr ? reference->trackCount : 0 },
        { "passNumber", (int) passes.size() + 1 },
        { "source", sourceName },
        { "sessionDir", folder.getFullPathName() },
        { "capturedSeconds", (int) roundHalfAway (inputs.mix.seconds) },
        { "findings", kept },
        { "findingsFound", (int) findings.size() },
        { "context", reference != nullptr ? judge::contextVs (inputs.mix, *reference) : neutral::context (inputs.mix) },
        { "basis", sourceBasis + judgingBasis },
        { "capture", captureKey },
        { "settings", settingsKey },
        { "state", passKey },
    });
    if (reference == nullptr)
        set (result, "note", juce::String ("No genre reference is close to this song, so I judged it on fundamentals.")
                                 + (findings.empty() ? " Nothing stands out." : ""));
    else if (findings.empty())
        set (result, "note", "Nothing stands out against the " + reference->genre + " references.");
    // Tells the caller how far the nearest genre was and below what distance it would have counted
    // as close, for example to decide whether to name a genre.
    if (reference == nullptr)
        set (result, "closestGenre", object ({ { "genre", choice.closest->genre },
                                               { "distance", roundTo (choice.distance, 2) },
                                               { "closeEnoughBelow", neutral::closeEnoughDistance } }));
    if (! warnings.isEmpty())
        set (result, "warnings", stringArray (warnings));
    // Has to be set before the result is stored. last is the newest earlier pass, so a second pass
    // is compared with the first.
    if (! passes.empty())
        set (result, "sincePreviousPass", compare (last, result));

    // The stored pass is a copy, so nothing done to the answer later changes it.
    passes.push_back (result.clone());
    return result;
}

} // namespace vesk::brain
