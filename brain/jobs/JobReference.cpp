/*
 * Compares the captured mix with an audio file the user names and reports the differences as
 * findings. ReferenceMatcher::run cleans up and checks the path, decodes the file and reduces it
 * to a set of numbers, which it saves in the capture folder. It then gets the mix's numbers from a
 * mix source that can be replaced through the constructor, and compares the two. The decoded audio
 * is released before the mix is read.
 */
#include "brain/jobs/JobReference.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/base/ToolText.h"
#include "brain/jobs/JobStructure.h"
#include "brain/jobs/JudgementShared.h"
#include "brain/mix/AudioFileDecoding.h"
#include "brain/mix/ReferenceMatch.h"

#include <sys/stat.h>

namespace vesk::brain
{
namespace
{
using namespace tooltext;

// The record is read only when it is a regular file: a FIFO or a device would
// block or never end.
bool isRegularFile (const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file passes. A path that does not exist
    // makes stat fail and gives false, which is why the caller can report it as no file.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// The length test keeps a single quote character from serving as both the opening and the closing
// one.
bool quotedBy (const juce::String& s, juce::juce_wchar quote)
{
    return s.length() > 1 && s[0] == quote && s.getLastCharacter() == quote;
}

// The two names are chosen differently: the last Master instance wins, but the first vocal that is
// not an adlib by name does. Either stays empty when no instance fits.
refmatch::Context matchContext (const std::vector<Instance>& live)
{
    refmatch::Context context;
    for (const auto& instance : live)
    {
        if (instance.role() == Role::Master)
            context.masterTrack = instance.trackName;
        else if (instance.role() == Role::Vocal && context.vocalTrack.isEmpty() && ! analysis::isAdlibName (instance.trackName))
            context.vocalTrack = instance.trackName;
    }
    context.currentValue = currentValueLookup (live);
    return context;
}

juce::var findingsVar (const std::vector<judge::Finding>& findings)
{
    juce::Array<juce::var> out;
    for (const auto& f : findings)
        out.add (f.toVar());
    return out;
}
} // namespace

// An empty source selects the Stereo Out capture. The test reads source before it is moved from,
// and the environment is held by reference, so it has to outlive the matcher.
ReferenceMatcher::ReferenceMatcher (JobEnvironment& environment, MixSource source)
    : env (environment), mixSource (source ? std::move (source) : MixSource (&ReferenceMatcher::mixFromMasterCapture))
{
}

juce::File ReferenceMatcher::fileFromArgument (const juce::String& given)
{
    auto s = given.trim();
    if (quotedBy (s, '"') || quotedBy (s, '\''))
        s = s.substring (1, s.length() - 1).trim();
    if (s.startsWithIgnoreCase ("file://"))
        s = juce::URL::removeEscapeChars (s.substring (7));
    s = s.replace ("\\ ", " ");
    // Checked before any File is made: JUCE would read a relative text against the
    // working folder, and "~" against the home folder.
    return juce::File::isAbsolutePath (s) && ! s.startsWithChar ('~') ? juce::File (s) : juce::File();
}

std::optional<mix::MixDescriptor> ReferenceMatcher::mixFromMasterCapture (const juce::File& folder, SongWorkspace& workspace,
                                                                          const JobContext& context, juce::StringArray& warnings)
{
    const auto captures = analysis::loadSession (folder, workspace.instances, warnings);
    // A Stereo Out capture that is silent or too short to describe is passed over and the next one
    // is tried. nullopt comes back when none gives usable numbers.
    for (const auto& capture : captures)
    {
        if (capture.mode != 2 || capture.segments.empty())
            continue;
        if (context.isCancelled())
            return std::nullopt;
        const auto described = mix::describe (mix::loadStereo (capture));
        if (described.valid)
            return described;
    }
    return std::nullopt;
}

// The path is checked before the capture folder is chosen, and both before the decoding, so a
// wrong argument is answered without reading any audio.
juce::var ReferenceMatcher::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    const auto fileText = text (args.getProperty ("file", {}));
    if (fileText.isEmpty())
        return errorResult ("Missing 'file': the full path of the audio file to match.");
    const auto file = fileFromArgument (fileText);
    if (file == juce::File())
        return errorResult ("'file' must be the full path of an audio file on this Mac.");
    if (! isRegularFile (file))
        return errorResult ("There is no file at " + file.getFullPathName() + ".");

    // When the result is marked as named, the chooser's own error is passed on; otherwise this job
    // gives its own text, which asks for a capture with the mix playing.
    const auto chosenFolder = chooseCaptureFolder (args, env.sessionsDir, workspace);
    if (! chosenFolder.folder)
        return errorResult (chosenFolder.named ? chosenFolder.error
                                               : juce::String ("There is no captured session yet. Call capture_song first, with the mix playing."));
    const auto folder = *chosenFolder.folder;

    const auto name = file.getFileNameWithoutExtension();
    context.report ("Listening to " + name + "...");
    // Declared outside the block so that the numbers outlive the decoded audio, which is freed
    // when the block ends.
    mix::MixDescriptor record;
    {
        auto decoded = mix::decodeAudioFile (file, 1200.0);
        if (! decoded.audio)
            return errorResult (decoded.message);
        if (context.isCancelled())
            return errorResult ("Cancelled.");
        record = mix::describe (*decoded.audio);
    }
    if (! record.valid)
        return errorResult ("That file is silent or shorter than a second, so there is nothing to match.");

    const auto target = refmatch::Target::from (name, record);
    // The file name comes from the record's name, so two records whose names give the same stem
    // share one file and the later one replaces the earlier.
    const auto keptAs = "reference-" + refmatch::storedStem (name) + ".json";
    juce::StringArray warnings;
    // Saved before the mix is looked at, so the record's numbers are kept even when the comparison
    // then finds no Stereo Out recording. A failed save doesn't stop the job: it adds a warning
    // and leaves keptAs empty.
    const bool kept = folder.getChildFile (keptAs).replaceWithText (juce::JSON::toString (target.toVar(), false, 15));
    if (! kept)
        warnings.add ("The record's numbers could not be saved with the song, so it will have to be matched again next time.");

    context.report ("Comparing it with the mix...");
    juce::StringArray loaderNotes;
    // The source's notes are gathered in a list of their own and added before the check, so the
    // error below can include them as the reason.
    const auto mix = mixSource (folder, workspace, context, loaderNotes);
    warnings.addArray (loaderNotes);
    if (! mix)
        return errorResult ("The captured session has no usable Stereo Out recording to compare with. Capture the song again with "
                            "VeskEQ on the Stereo Out. "
                            + warnings.joinIntoString (" "));

    // The live instances are read here, after the decoding, so the findings refer to the settings
    // as they are at the time of the comparison.
    const auto match = refmatch::compare (*mix, target, matchContext (env.session.liveInstances()));

    // The record may have no loudness figure. The result then carries null for it, not a zero that
    // would read as a level.
    const auto lufs = target.features.find ("lufs");
    auto result = object ({
        { "reference", object ({ { "name", target.name },
                                 { "seconds", (int) roundHalfAway (target.seconds) },
                                 { "lufs", lufs != target.features.end() ? juce::var (roundTo (lufs->second, 1)) : juce::var() } }) },
        { "sessionDir", folder.getFullPathName() },
        { "keptAs", kept ? keptAs : juce::String() },
        { "differences", match.differences },
        { "findings", findingsVar (match.findings) },
        { "basis", "Differences are the current mix (the Stereo Out capture, before the Master plug-in) minus the record, in dB; "
                   "balance is each band's share of its own whole spectrum, so level does not matter, only shape. The record's "
                   "audio was read here and dropped; only its numbers are kept with the song. Moves are small first steps, not "
                   "the whole gap." },
    });
    if (match.findings.empty())
        set (result, "note", "The mix is within a couple of dB of the record in every band, in width and in loudness.");
    if (! warnings.isEmpty())
        set (result, "warnings", juce::var (warnings));
    return result;
}
} // namespace vesk::brain
