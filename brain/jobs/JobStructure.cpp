/*
 * Turns a capture folder into a song model, answering with a compact JSON form while the full
 * model goes into the workspace. Before listening, it collects for each live instance a mode and a
 * musician role: the arguments come first, then what the track name implies, and otherwise the
 * role stays none. chooseCaptureFolder decides which folder a job may read, and the take review
 * goes through it too before calling run for a folder the workspace has no model of. The workspace
 * is written only at the very end, so an error on the way leaves the earlier model in place.
 */
#include "brain/jobs/JobStructure.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisSongAnalyser.h"
#include "brain/base/Instance.h"
#include "brain/base/Json.h"
#include "brain/base/Rounding.h"
#include "brain/separate/SeparateSession.h"
#include "common/Paths.h"

namespace vesk::brain
{
namespace
{
using analysis::MarkedRole;

double rounded (double x, int decimals)
{
    return roundToDecimals (x, decimals);
}

// Case is ignored and the argument is trimmed, but inner spaces and hyphens count: "lead vox"
// names the track "Lead Vox", not "Lead-Vox".
bool sameTrack (const juce::String& argumentName, const juce::String& trackName)
{
    return argumentName.trim().equalsIgnoreCase (trackName);
}

bool oneOf (const juce::String& word, std::initializer_list<const char*> words)
{
    // The comparison is by text and respects case, so callers lower the word first.
    for (const auto* w : words)
        if (word == w)
            return true;
    return false;
}

bool anyOf (const juce::StringArray& words, std::initializer_list<const char*> set)
{
    for (const auto& word : words)
        if (oneOf (word, set))
            return true;
    return false;
}

// The musician's word for a role, squeezed: "Back-ing vocals" -> "backingvocals".
std::optional<MarkedRole> roleFromWord (const juce::String& value)
{
    // The first test that fits decides, so the order matters: "lead double" is squeezed to
    // "leaddouble" and gives lead, while "double lead" gives double. Short words such as "ad" are
    // compared whole, so "additional" is not taken for an adlib.
    const auto w = value.toLowerCase().removeCharacters (" -_");
    if (w.startsWith ("adlib") || w == "ad" || w.contains ("backing"))
        return MarkedRole::adlib;
    if (w.startsWith ("lead") || w == "main" || w == "vocal")
        return MarkedRole::lead;
    if (w.startsWith ("double") || w.startsWith ("harmon"))
        return MarkedRole::doubleOrHarmony;
    if (w.startsWith ("instrument") || w == "beat" || w == "track")
        return MarkedRole::instrumental;
    return std::nullopt;
}

// Calls f (name, value) for each member of an object argument; nothing for other values.
template <typename F>
bool eachMember (const juce::var& object, F&& f)
{
    // A false from f stops the walk. The callers in this file leave the returned flag unread and
    // look at the failure text their callback sets.
    if (auto* o = object.getDynamicObject())
        for (const auto& member : o->getProperties())
            if (! f (member.name.toString(), member.value))
                return false;
    return true;
}
} // namespace

CaptureFolderChoice chooseCaptureFolder (const juce::var& args, const juce::File& sessionsFolder, const SongWorkspace& workspace)
{
    const auto given = args.getProperty ("session_dir", {}).toString().trim();
    if (given.isEmpty())
    {
        // The workspace may still name a folder that is gone from disk, so its existence is
        // checked on each call.
        if (! workspace.hasCapture() || ! workspace.folder.isDirectory())
            return { std::nullopt, "There is no captured session yet. Call capture_song first.", false };
        return { workspace.folder, {}, false };
    }

    // One refusal serves every failed check below, so the caller reads the rule itself and not
    // which step turned the path down.
    CaptureFolderChoice refused { std::nullopt, "session_dir must be a capture folder under " + sessionsFolder.getFullPathName() + ".", true };
    // juce::File would resolve a relative text against the working folder, and "~" against the home folder.
    if (! juce::File::isAbsolutePath (given) || given.startsWithChar ('~'))
        return refused;
    // Both paths are resolved before they are compared, so a link inside the Sessions folder is
    // judged by where it leads. If /a/Sessions really lies at /b/Sessions, a given /a/Sessions/x
    // resolves to /b/Sessions/x, its relative part is "x", and the answer is spelled /a/Sessions/x
    // again. Without that last step the comparison with workspace.folder in the take review could
    // fail for the same folder.
    const auto folder = paths::canonical (juce::File (given));
    const auto root = paths::canonical (sessionsFolder);
    if (! folder || ! root || ! folder->isDirectory() || ! folder->isAChildOf (*root))
        return refused;
    // Spelled under the Sessions folder as the brain names it, so it compares equal to the captures' own folders.
    return { sessionsFolder.getChildFile (folder->getRelativePathFrom (*root)), {}, true };
}

juce::String SongStructure::roleWord (MarkedRole role)
{
    // Each word given here is one that roleFromWord reads back as the same role; keep the two in
    // step.
    switch (role)
    {
        case MarkedRole::lead: return "lead";
        case MarkedRole::adlib: return "adlibs";
        case MarkedRole::doubleOrHarmony: return "double";
        case MarkedRole::instrumental: return "instrumental";
        case MarkedRole::none: break;
    }
    return {};
}

// Splits the name into lower-case words, tests them against small word lists and answers only when
// exactly one role comes out. "Hook Vox 2" gives lead, but "Lead Vox Double" fits both lead and
// double, so it gives nothing and the role is left open.
std::optional<MarkedRole> SongStructure::roleFromName (const juce::String& trackName)
{
    // The spellings are joined before the split, because space, hyphen and underscore are
    // separators and "ad-lib" would fall apart into "ad" and "lib".
    const auto name = trackName.toLowerCase().replace ("ad-lib", "adlib").replace ("ad lib", "adlib").replace ("ad_lib", "adlib");
    juce::StringArray tokens;
    tokens.addTokens (name, " _-.()[]#,+&/", "");
    juce::StringArray words;
    for (const auto& token : tokens)
    {
        // Counting numbers say nothing about a role, but "808" is in the instrument list and must
        // survive. The "veskeq" word comes from the suffix TimingTools::outputNameFor adds. With
        // both dropped, "Verse 2 (VeskEQ)" leaves just "verse" and still counts as a lead. Empty
        // tokens come from neighbouring separators.
        const bool digitsOnly = token.containsOnly ("0123456789");
        if (token.isEmpty() || (digitsOnly && token != "808") || token == "veskeq")
            continue;
        words.add (token);
    }

    const bool vocal = anyOf (words, { "vox", "vocal", "vocals", "voc", "vocs" });
    const bool section = anyOf (words, { "hook", "chorus", "verse", "bridge" });
    const bool lead = anyOf (words, { "lead", "main" });
    const bool doubled = anyOf (words, { "double", "doubles", "dbl", "harmony", "harmonies", "harmonys", "harm", "harms" });
    const bool instrument = anyOf (words, { "beat", "instrumental", "inst", "drums", "drum", "808", "808s", "bass", "keys", "piano",
                                            "guitar", "synth", "pad", "pads", "strings", "perc", "kick", "snare" });
    // "verse" marks a lead without a vocal word only if nothing but voice words stand beside it:
    // "Verse 1" is a lead, "Verse Beat" is not and ends up instrumental.
    bool verseOnly = ! words.isEmpty() && words.contains ("verse");
    for (const auto& word : words)
        verseOnly = verseOnly && oneOf (word, { "verse", "vox", "vocal", "vocals", "voc" });
    bool adlib = false;
    for (const auto& word : words)
        adlib = adlib || word.startsWith ("adlib");

    std::vector<MarkedRole> marked;
    if (adlib)
        marked.push_back (MarkedRole::adlib);
    if (doubled)
        marked.push_back (MarkedRole::doubleOrHarmony);
    if (verseOnly || (vocal && (lead || section)))
        marked.push_back (MarkedRole::lead);
    // A vocal word blocks this mark, so "Vox Keys" gets no role instead of being taken for the
    // beat.
    if (! vocal && instrument)
        marked.push_back (MarkedRole::instrumental);
    if (marked.size() != 1)
        return std::nullopt;
    return marked.front();
}

juce::var SongStructure::compact (const analysis::SongModel& model, const juce::File& folder)
{
    // Stays a void value when the model found no key, so "key" is present in the answer but empty.
    juce::var key;
    if (model.key.name.isNotEmpty())
        key = json::object ({ { "key", model.key.name },
                              { "scale", model.key.scale },
                              { "confidence", rounded (model.key.confidence, 2) },
                              { "source", model.key.source } });

    juce::Array<juce::var> tracks;
    for (const auto& instance : model.instances)
    {
        auto track = json::object ({ { "track", instance.track },
                                     { "class", instance.contentClass },
                                     { "confidence", rounded (instance.confidence, 2) },
                                     { "medianHz", (juce::int64) roundHalfAway (instance.medianHz) } });
        if (instance.separatedFrom.isNotEmpty())
            track.getDynamicObject()->setProperty ("separatedFromMix", true);
        tracks.add (track);
    }

    juce::Array<juce::var> sections, hooks;
    for (const auto& section : model.sections)
    {
        sections.add (json::object ({ { "index", section.index },
                                      { "label", section.label },
                                      { "group", section.group },
                                      { "startBar", section.startBar },
                                      { "endBar", section.endBar } }));
        if (section.label == "hook")
            hooks.add (section.index);
    }

    juce::Array<juce::var> takes;
    // Ids are positions in the model, "t0" for the first take, so they hold only for this model
    // and may shift after a new analysis.
    for (size_t i = 0; i < model.vocalTakes.size(); ++i)
    {
        const auto& take = model.vocalTakes[i];
        takes.add (json::object ({ { "id", "t" + juce::String ((int) i) },
                                   { "track", take.track },
                                   { "role", take.role },
                                   { "startBar", rounded (take.startBar, 2) },
                                   { "endBar", rounded (take.endBar, 2) },
                                   { "section", take.sectionIndex },
                                   { "pickupBeats", rounded (take.pickupBeats, 2) },
                                   { "tailBeats", rounded (take.tailBeats, 2) } }));
    }

    // The model sees the first adlibs and how many there are; the arranger reads them all.
    constexpr size_t adlibsShown = 40;
    juce::Array<juce::var> adlibs;
    // With 55 adlibs, a0 to a39 are listed and adlibCount still says 55.
    for (size_t i = 0; i < std::min (adlibsShown, model.adlibs.size()); ++i)
    {
        const auto& adlib = model.adlibs[i];
        adlibs.add (json::object ({ { "id", "a" + juce::String ((int) i) },
                                    { "track", adlib.track },
                                    { "startBar", rounded (adlib.startBar, 2) },
                                    { "endBar", rounded (adlib.endBar, 2) },
                                    { "section", adlib.sectionIndex },
                                    { "slot", adlib.slot } }));
    }

    auto result = json::object ({ { "sessionDir", folder.getFullPathName() },
                                  { "tempo", json::object ({ { "bpm", rounded (model.bpm, 1) },
                                                             { "timeSignature", juce::String (model.timeSigNum) + "/"
                                                                                    + juce::String (model.timeSigDen) } }) },
                                  { "lengthBars", model.lengthBars },
                                  { "key", key },
                                  { "tracks", tracks },
                                  { "sections", sections },
                                  { "hookSections", hooks },
                                  { "vocalTakes", takes },
                                  { "adlibs", adlibs },
                                  { "adlibCount", (int) model.adlibs.size() } });
    if (! model.notes.isEmpty())
    {
        juce::Array<juce::var> notes;
        for (const auto& note : model.notes)
            notes.add (note);
        result.getDynamicObject()->setProperty ("warnings", notes);
    }
    return result;
}

juce::var SongStructure::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    // 1. The folder.
    const auto choice = chooseCaptureFolder (args, env.sessionsDir, workspace);
    if (! choice.folder)
        return errorResult (choice.error);
    const auto folder = *choice.folder;

    // 2. What the audio cannot tell: each instance's mode and musician role.
    const auto roles = args.getProperty ("roles", {});
    const auto adlibTracks = args.getProperty ("adlib_tracks", {});
    const auto musicianRoles = args.getProperty ("musician_roles", {});
    std::vector<analysis::InstanceInfo> infos;
    juce::Array<juce::var> stated;
    // Only live instances are walked, so an argument naming some other track matches nothing and
    // raises no error.
    for (const auto& instance : env.session.liveInstances())
    {
        auto mode = instance.role();
        juce::String failure;
        // Returning true keeps the walk going, so if "Beat" and "beat" are both given, the later
        // one sets the mode. Without a match the instance keeps its own mode.
        eachMember (roles, [&] (const juce::String& name, const juce::var& value) {
            if (! sameTrack (name, instance.trackName))
                return true;
            const auto parsed = parseRole (value.toString());
            if (! parsed)
            {
                failure = "Unknown role '" + value.toString() + "' for " + instance.trackName + ". Use Vocal, Track or Master.";
                return false;
            }
            mode = *parsed;
            return true;
        });
        if (failure.isNotEmpty())
            return errorResult (failure);

        // adlib_tracks is applied first and musician_roles second, so a track named in both ends
        // with the role from musician_roles.
        auto role = MarkedRole::none;
        if (const auto* list = adlibTracks.getArray())
            for (const auto& entry : *list)
                if (sameTrack (entry.toString(), instance.trackName))
                    role = MarkedRole::adlib;
        eachMember (musicianRoles, [&] (const juce::String& name, const juce::var& value) {
            if (! sameTrack (name, instance.trackName))
                return true;
            const auto parsed = roleFromWord (value.toString());
            if (! parsed)
            {
                failure = "Unknown musician role '" + value.toString() + "' for " + instance.trackName
                        + ". Use adlibs, lead, double or instrumental.";
                return false;
            }
            role = *parsed;
            return true;
        });
        if (failure.isNotEmpty())
            return errorResult (failure);

        // The name is consulted only when the musician said nothing about this track; source
        // records which of the two it was, for the "from" field.
        juce::String source = "musician";
        if (role == MarkedRole::none)
            if (const auto named = roleFromName (instance.trackName))
            {
                role = *named;
                source = "track name";
            }

        // Modes travel as numbers: Master is 2, Track is 1 and the rest is 0. The adlib flag and
        // the role number come from the same role, so they cannot disagree.
        infos.push_back ({ instance.id, mode == Role::Master ? 2 : mode == Role::Track ? 1 : 0, instance.trackName,
                           role == MarkedRole::adlib, (int) role });
        if (role != MarkedRole::none)
            stated.add (json::object ({ { "track", instance.trackName }, { "role", roleWord (role) }, { "from", source } }));
    }

    // 3. Listen.
    context.report ("Listening back to the capture to find the song's sections...");
    // Failure shows in the returned model itself: a sample rate that is not above zero means no
    // usable audio, and its notes say why.
    auto model = analysis::SongAnalyser::analyse (folder, infos, [&context] (const juce::String& text) { context.report (text); }, 0,
                                                  separate::stemSeparation());

    // 4.
    if (! (model.sampleRate > 0.0))
        return errorResult ("The capture holds no usable audio: " + model.notes.joinIntoString (" "));

    // 5. The answer.
    auto result = compact (model, folder);
    // The answer is built while the model is still whole, because storeAnalysis takes infos and
    // model by move at the end and neither may be read after that.
    auto* out = result.getDynamicObject();
    if (! stated.isEmpty())
    {
        out->setProperty ("musicianRoles", stated);
        out->setProperty ("musicianRolesNote",
                          "These roles were stated by the musician (from: musician) or written into the track's name (from: track name), "
                          "and override what the audio looked like for those tracks. Say in the summary which ones came from track names.");
    }
    // Finding no sections is still a success: the hint asks for a better call, and the model is
    // stored all the same.
    if (model.sections.empty())
        out->setProperty ("hint", "No sections were found because no instrumental was identified. Pass 'roles' mapping the beat's tracks "
                                  "to Track (and the vocals to Vocal) and call again.");

    // 6. The workspace now describes the analysed folder.
    workspace.storeAnalysis (folder, std::move (infos), std::move (model));
    return result;
}
} // namespace vesk::brain
