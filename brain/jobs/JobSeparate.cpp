/*
 * Separates one captured track into stem WAV files and answers with their paths and a few figures
 * about the run. The job needs a workspace that already holds a capture folder and an installed
 * separation model, and it checks both before it loads the session. From there it picks the track
 * by instance id or by a loosened name, lets separateCapture do the work under the context's
 * progress and cancel hooks, and builds the result from the filled report. The small helpers serve
 * the edges: matching names, rounding, and saying why a capture has nothing to separate.
 */
#include "brain/jobs/JobSeparate.h"

#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Rounding.h"
#include "brain/base/ToolText.h"
#include "brain/separate/SeparateSession.h"

namespace vesk::brain
{
namespace
{
using namespace tooltext;

// Lower case, a-z and 0-9 only, so "Beat 1" and "beat-1" name the same track.
juce::String nameKey (const juce::String& name)
{
    juce::String key;
    for (const auto c : name.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key += juce::String::charToString (c);
    return key;
}

// 12.34 is scaled to 123.4, rounded to 123 and divided back to 12.3.
double tenths (double x) { return (double) roundHalfAway (x * 10.0) / 10.0; }

// Why a capture holds no segment to separate: its index lists none, or the
// loader refused every one it names (a file it may not open).
juce::String nothingReadable (const juce::File& folder, const analysis::InstanceCapture& capture)
{
    // The loaded capture has no segments left to ask, so the JSON indexes are read from disk again
    // to see what they named.
    juce::StringArray refused;
    for (const auto& index : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto parsed = juce::JSON::parse (index.loadFileAsString());
        // An index without an instanceId goes by its file name, so take.json answers for the
        // instance "take".
        auto id = parsed["instanceId"].toString();
        if (id.isEmpty())
            id = index.getFileNameWithoutExtension();
        if (id != capture.instanceId)
            continue;
        if (const auto* segments = parsed["segments"].getArray())
            for (const auto& entry : *segments)
                if (const auto named = entry["file"].toString(); ! analysis::segmentFileFor (folder, named))
                    refused.addIfNotAlreadyThere ("'" + analysis::segmentNameForNotes (named) + "'");
    }
    const auto start = "Nothing of " + capture.trackName + " was separated: ";
    const auto again = " Call capture_song to capture it again.";
    if (refused.isEmpty())
        return start + "its capture holds no audio segments." + again;
    return start + "every audio segment its capture names (" + refused.joinIntoString (", ")
           + ") lies outside the capture folder, so none was opened." + again;
}
} // namespace

juce::var TrackSeparator::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    const auto wanted = text (args.getProperty ("instance", {}));
    if (wanted.isEmpty())
        return errorResult ("Missing 'instance': give the track name or instance id of the track to separate.");

    const auto folder = workspace.folder;
    if (! workspace.hasCapture() || ! folder.isDirectory())
        return errorResult ("There is no captured session yet. Call capture_song first.");

    juce::String reason;
    if (! separate::modelInstalled (&reason))
        return errorResult (reason);

    juce::StringArray notes;
    const auto captures = analysis::loadSession (folder, workspace.instances, notes);

    // An exact id wins and ends the search. A name match is only remembered, since a later capture
    // may still carry the id, and a second name match is refused at once rather than guessed
    // between. Both pointers point into captures, which must outlive them.
    const analysis::InstanceCapture* chosen = nullptr;
    const analysis::InstanceCapture* byName = nullptr;
    juce::StringArray names;
    const auto wantedKey = nameKey (wanted);
    for (const auto& capture : captures)
    {
        // Mode 2 is Master in the numbering SongStructure::run writes, so a master capture is
        // neither a candidate nor listed in the error text.
        if (capture.mode == 2)
            continue;
        names.add (capture.trackName);
        if (capture.instanceId == wanted)
        {
            chosen = &capture;
            break;
        }
        if (nameKey (capture.trackName) == wantedKey)
        {
            if (byName != nullptr)
                return errorResult ("More than one captured track is called '" + wanted + "'. Use the instance id.");
            byName = &capture;
        }
    }
    if (chosen == nullptr)
        chosen = byName;
    if (chosen == nullptr)
    {
        return errorResult ("No captured track matches '" + wanted + "'. Captured tracks: "
                            + (names.isEmpty() ? juce::String ("none") : names.joinIntoString (", ")) + ".");
    }

    if (chosen->segments.empty())
        return errorResult (nothingReadable (folder, *chosen));

    analysis::SeparationReport report;
    juce::String error;
    const auto progress = [&context] (const juce::String& line) { context.report (line); };
    const auto cancelled = [&context] { return context.isCancelled(); };
    if (! separate::separateCapture (*chosen, folder, progress, cancelled, report, error))
        return errorResult (error);

    // Stem paths are worked out from each segment's file and the stem number, not taken from the
    // report, so they are only worth giving once separateCapture has succeeded.
    juce::Array<juce::var> files;
    for (const auto& segment : chosen->segments)
    {
        auto entry = object ({ { "capture", segment.file.getFullPathName() } });
        for (int k = 0; k < separate::stemCount; ++k)
            set (entry, separate::stemName (k), analysis::stemFile (segment.file, k).getFullPathName());
        files.add (entry);
    }

    // The vocal level changes sign on its way out: a vocalDb of -12.34 is reported as 12.3 dB
    // under the mix.
    auto result = object ({
        { "track", chosen->trackName },
        { "separated", true },
        { "stemFiles", files },
        { "audioSeconds", tenths (report.audioSeconds) },
        { "seconds", tenths (report.seconds) },
        { "reusedEarlierStems", report.reusedEarlierStems },
        { "vocalFound", report.vocalFound },
        { "vocalDbUnderMix", tenths (-report.vocalDb) },
        { "caveat", analysis::separationCaveat() },
        { "note", "Nothing in Logic or the plug-ins was changed: the stems are WAV files in the session folder. Call "
                  "get_song_structure to analyse the song from them; a track that is a beat with a vocal on it is read "
                  "from its stems there, and every result that came from them says so." },
    });
    // A missing voice is a warning, not an error: the stems exist and "separated" stays true.
    if (! report.vocalFound)
        set (result, "warning", "The vocal stem is almost silent next to the mix: the track holds no voice the model could take out.");
    return result;
}
} // namespace vesk::brain
