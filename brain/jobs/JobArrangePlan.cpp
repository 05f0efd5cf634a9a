// arrange_vocals: reading the request, planning hook copies and adlibs over the
// analysed song, describing a plan, and handing it to delivery.
#include "brain/jobs/JobArrange.h"

#include "brain/ToolResults.h"
#include "brain/analysis/AnalysisStems.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/base/Json.h"
#include "brain/base/ToolText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vesk::brain
{
using tooltext::flag;
using tooltext::object;
using tooltext::scalarText;
using tooltext::roundTo;
using tooltext::set;

namespace
{
// Toward zero, held inside int so that a huge index still reads as out of range.
int truncatedIndex (double value)
{
    // Clamping comes before the cast because converting a double outside int's range is undefined
    // in C++. For example 2.9 becomes 2, and 1e12 becomes INT_MAX.
    return (int) std::trunc (std::clamp (value, (double) INT_MIN, (double) INT_MAX));
}

juce::String takeId (int index)
{
    // The same form that resolveTakeRef parses, so an id quoted in a warning, such as t3 for index
    // 3, can be given back in hook_takes or trims.
    return "t" + juce::String (index);
}

bool contains (const std::vector<int>& list, int value)
{
    return std::find (list.begin(), list.end(), value) != list.end();
}

void addUnlessPresent (juce::StringArray& names, const juce::String& name)
{
    // The comparison ignores case, so "Lead" and "lead" count as one track and the first spelling
    // stays.
    if (! names.contains (name, true))
        names.add (name);
}

// The song's take recorded at the same place by the same instance as the model's.
const arrange::VocalTake* songTakeFor (const arrange::Song& song, const analysis::SongModel::VocalTake& take)
{
    // Instance and start sample together are the key; positions are not compared, so the two lists
    // need not line up. The pointer returned points into song.vocalTakes and lasts only as long as
    // that list is left unchanged.
    for (const auto& t : song.vocalTakes)
        if (t.instanceId == take.instanceId && t.startSample == take.startSample)
            return &t;
    return nullptr;
}

// A take the instance sang in that section: one phrase of the section's vocal.
bool inSection (const analysis::SongModel::VocalTake& take, const juce::String& instanceId, int sectionIndex)
{
    // A negative section index matches nothing, so takes that belong to no section are not joined
    // into one phrase group just because their indices are equal.
    return sectionIndex >= 0 && take.instanceId == instanceId && take.sectionIndex == sectionIndex;
}

const arrange::CopyOptions copyOptions { 2.0, 8.0, 0.0 };

// The settings shared by both planners. Only density and gain come from the request. Each caller
// adds what this function can't know: planArrangement the spans of the new hook copies,
// planAdlibsOnly the spans of the adlibs that stay in place.
arrange::PlacementOptions placementOptions (const VocalArranger::Request& request)
{
    arrange::PlacementOptions options;
    options.density = request.density;
    options.ignoreLead = false;
    options.leadGuardMs = 60.0;
    options.zeroCrossingMs = 2.0;
    options.fadeInMs = 3.0;
    options.fadeOutMs = 15.0;
    options.gainDb = request.gainDb;
    return options;
}

void appendTo (arrange::ArrangementPlan& plan, const juce::String& track, const std::vector<arrange::Clip>& clips)
{
    // An empty list returns before plan.track is asked for the track. planArrangement later uses
    // findTrack to decide whether adlib sources go on the mute list, so an adlib track that
    // received nothing must not turn up in the plan through this call.
    if (clips.empty())
        return;
    auto& clipsOfTrack = plan.track (track).clips;
    clipsOfTrack.insert (clipsOfTrack.end(), clips.begin(), clips.end());
}

// An adlib kept where it was recorded, as a take over its own bars.
void keepAdlib (const arrange::Song& song, const arrange::Adlib& adlib, const juce::String& track,
                arrange::AudioSource* source, VocalArranger::Built& built)
{
    // trimTake works on vocal takes, so the adlib's fields are carried over into one. The trim
    // bounds are the adlib's own bars, which means nothing is cut away.
    arrange::VocalTake take;
    take.instanceId = adlib.instanceId;
    take.track = adlib.track;
    take.role = "adlib";
    take.startBar = adlib.startBar;
    take.endBar = adlib.endBar;
    take.startSample = adlib.startSample;
    take.endSample = adlib.endSample;
    take.sectionIndex = adlib.sectionIndex;
    const auto kept = arrange::trimTake (song, take, take.startBar, take.endBar, copyOptions, source);
    VocalArranger::collect (kept, "Keeping an adlib", built);
    appendTo (built.plan, track, kept.clips);
}

void orderAndMove (const VocalArranger::Request& request, const arrange::Song& song, VocalArranger::Built& built)
{
    // Sorting must come before the moves. A move names its clip by position in the track, and
    // after the sort clip 0 is the one that starts earliest, whatever order the planning steps
    // added them in. A failed move is recorded as an error, and run then delivers nothing.
    for (auto& track : built.plan.tracks)
        VocalArranger::sortClips (track.clips);
    for (const auto& move : request.moves)
        for (const auto& problem : arrange::moveClip (built.plan, move.track, move.clip, song.barToSample (move.toBar)))
            built.errors.add ("Move on " + move.track + ": " + problem);
}

// The sections an index list names, each missing one reported.
void checkSections (const arrange::Song& song, const std::vector<int>& sections, juce::StringArray& errors)
{
    for (const auto index : sections)
        if (song.findSection (index) == nullptr)
            errors.add ("Section " + juce::String (index) + " does not exist.");
}

juce::String countOf (int count, const juce::String& one, const juce::String& many)
{
    // The caller supplies the leading space in both words, so 1 gives "1 adlib" and 3 gives "3
    // adlibs".
    return juce::String (count) + (count == 1 ? one : many);
}
} // namespace

//==============================================================================
bool VocalArranger::parseSections (const juce::var& value, bool& allHooks, std::vector<int>& sections,
                                   const juce::String& argument, juce::StringArray& errors)
{
    // A missing argument leaves allHooks and sections as the caller set them, which is how
    // target_sections keeps its default of all hooks.
    if (value.isVoid())
        return false;
    if (value.isString() && value.toString().trim().equalsIgnoreCase ("all_hooks"))
    {
        allHooks = true;
        return true;
    }
    const auto* items = value.getArray();
    if (items == nullptr)
    {
        errors.add (argument + " must be \"all_hooks\" or a list of section indices.");
        return false;
    }
    // From here the argument is a list, and an empty one also counts as given. Whole numbers from
    // 0 up are taken, so 3 and 3.0 pass while 3.5 and -1 add an error. The result is still true
    // after a bad item, so callers must look at errors as well as the return value.
    allHooks = false;
    for (const auto& item : *items)
    {
        const auto n = json::number (item);
        if (n && *n >= 0.0 && *n == std::floor (*n) && *n <= (double) INT_MAX)
            sections.push_back ((int) *n);
        else
            errors.add (argument + " must hold section indices from the song structure.");
    }
    return true;
}

// Reads every argument even after one has failed, so the musician's assistant gets all the
// complaints in one answer. Out-of-range density and gain are clamped instead of refused, while
// malformed trims, moves, sections, patterns and deliveries are errors.
std::optional<VocalArranger::Request> VocalArranger::readRequest (const juce::var& args, juce::StringArray& errors)
{
    // The list may already hold messages from the caller; only growth past this count makes the
    // request fail.
    const int before = errors.size();
    Request r;
    const auto arg = [&] (const char* key) { return args.getProperty (key, {}); };

    if (const auto* takes = arg ("hook_takes").getArray())
        for (const auto& t : *takes)
            if (const auto reference = scalarText (t); reference.isNotEmpty())
                r.hookTakes.add (reference);

    parseSections (arg ("target_sections"), r.targetAllHooks, r.targetSections, "target_sections", errors);

    // adlibSections stays unset unless a list was given. An unset value lets each planner choose
    // its own default, which an empty vector could not express.
    if (const auto value = arg ("adlib_sections"); ! value.isVoid())
    {
        bool allHooks = false;
        std::vector<int> sections;
        if (parseSections (value, allHooks, sections, "adlib_sections", errors) && ! allHooks)
            r.adlibSections = sections;
    }

    r.hooksNone = scalarText (arg ("hooks")).equalsIgnoreCase ("none");

    // Three outcomes have to stay apart: no argument keeps same-slots with patternGiven false,
    // "none" empties the optional so that no adlibs are placed, and a named pattern is stored.
    // planAdlibsOnly reads patternGiven to swap the untouched default for fill-gaps.
    if (const auto pattern = scalarText (arg ("adlib_pattern")); pattern.isNotEmpty())
    {
        r.patternGiven = true;
        if (pattern.equalsIgnoreCase ("none"))
            r.pattern.reset();
        else if (const auto parsed = arrange::parsePattern (pattern))
            r.pattern = *parsed;
        else
            errors.add ("adlib_pattern must be same-slots, bar-ends, fill-gaps or none.");
    }

    // A density of 1.7 becomes 1.0 and -0.2 becomes 0.0; a value that is not a number leaves the
    // default of 1.0.
    if (const auto density = json::number (arg ("adlib_density")))
        r.density = std::clamp (*density, 0.0, 1.0);
    if (const auto gain = json::number (arg ("adlib_gain_db")))
        r.gainDb = std::clamp (*gain, -96.0, 24.0);

    if (const auto* trims = arg ("trims").getArray())
        for (const auto& t : *trims)
        {
            const auto start = json::number (t.getProperty ("start_bar", {}));
            const auto end = json::number (t.getProperty ("end_bar", {}));
            const auto take = scalarText (t.getProperty ("take", {}));
            // end_bar has to be strictly greater, so a trim from bar 9 to bar 9 is refused here.
            // Whether the range overlaps its take is checked later, in trimmed, once the take is
            // known.
            if (start && end && take.isNotEmpty() && *end > *start)
                r.trims.push_back ({ take, *start, *end });
            else
                errors.add ("Each trim needs take, start_bar and end_bar, with end_bar after start_bar.");
        }

    if (const auto* moves = arg ("moves").getArray())
        for (const auto& m : *moves)
        {
            const auto clip = json::number (m.getProperty ("clip", {}));
            const auto toBar = json::number (m.getProperty ("to_bar", {}));
            const auto track = scalarText (m.getProperty ("track", {}));
            if (clip && toBar && track.isNotEmpty())
                r.moves.push_back ({ track, truncatedIndex (*clip), *toBar });
            else
                errors.add ("Each move needs track, clip (index) and to_bar.");
        }

    r.hookTrackName = engineerTrackName (scalarText (arg ("hook_track_name")), "Hook (VeskEQ)");
    r.adlibTrackName = engineerTrackName (scalarText (arg ("adlib_track_name")), "Adlibs (VeskEQ)");
    r.muteSources = flag (arg ("mute_sources")).value_or (true);

    juce::String deliveryError;
    if (const auto delivery = parseDelivery (arg ("delivery"), deliveryError))
        r.delivery = *delivery;
    else
        errors.add (deliveryError);

    r.preview = flag (arg ("preview")).value_or (false);
    r.allowOverExisting = flag (arg ("allow_over_existing")).value_or (false);

    if (errors.size() > before)
        return std::nullopt;
    return r;
}

std::vector<int> VocalArranger::resolveTakeRef (const analysis::SongModel& model, const juce::String& reference,
                                                juce::String& error)
{
    const auto& takes = model.vocalTakes;
    // The id form is tried first and is final: with five takes, "t4" gives index 4, while "t9" is
    // an error and is not looked up as a track name. Only a lowercase t followed by nothing but
    // digits counts as an id.
    const auto digits = reference.substring (1);
    if (reference.length() >= 2 && reference[0] == 't' && digits.containsOnly ("0123456789"))
    {
        // Anything longer than nine digits is past every take list there can be.
        const auto index = digits.length() <= 9 ? digits.getIntValue() : INT_MAX;
        if (index < (int) takes.size())
            return { index };
        error = "No take " + reference + ".";
        return {};
    }

    // A track name can stand for several takes. If some of them are hooks, only those are
    // returned: a track with a verse take 2 and hook takes 5 and 7 gives 5 and 7. Without a hook
    // take, all matches are returned.
    std::vector<int> matches, hooks;
    for (int i = 0; i < (int) takes.size(); ++i)
        if (takes[(size_t) i].track.equalsIgnoreCase (reference))
        {
            matches.push_back (i);
            if (takes[(size_t) i].role == "hook")
                hooks.push_back (i);
        }
    if (matches.empty())
    {
        error = "No vocal take on a track called '" + reference + "'. Use an id from get_song_structure.";
        return {};
    }
    return hooks.empty() ? matches : hooks;
}

// Cuts a take to the overlap of its own bars and the trim; a trim can shorten a take but not
// lengthen it. A take over bars 8.5 to 13 with a trim of 9 to 20 becomes 9 to 13. Works on its own
// copy, so the caller's take is unchanged when nothing is returned.
std::optional<arrange::VocalTake> VocalArranger::trimmed (const arrange::Song& song, arrange::VocalTake take,
                                                          const Request::Trim& trim, juce::StringArray& errors)
{
    const double start = std::max (take.startBar, trim.startBar);
    const double end = std::min (take.endBar, trim.endBar);
    // Ranges that merely touch are refused too: a take ending at bar 13 and a trim starting there
    // leave no length.
    if (! (start < end))
    {
        errors.add ("Trim " + juce::String (trim.startBar) + "-" + juce::String (trim.endBar) + " lies outside take "
                    + trim.take + " (bars " + juce::String (take.startBar, 2) + "-" + juce::String (take.endBar, 2) + ").");
        return std::nullopt;
    }
    // Pickup and tail are the beats that reach past the section's edges, so they must be
    // recomputed for the new bounds. In 4/4, with a section over bars 9 to 17, a cut from 8.5 to
    // 17.25 has a pickup of 2 beats and a tail of 1. A cut inside the section gives 0 for both.
    if (const auto* section = song.findSection (take.sectionIndex))
    {
        const double beatsPerBar = song.tempo.timeSigNum;
        take.pickupBeats = std::max (0.0, beatsPerBar * (section->startBar - start));
        take.tailBeats = std::max (0.0, beatsPerBar * (end - section->endBar));
    }
    // Bars and samples describe the same span and have to change together, since matching and
    // joining of takes go by samples while trimming goes by bars.
    take.startBar = start;
    take.endBar = end;
    take.startSample = song.barToSample (start);
    take.endSample = song.barToSample (end);
    return take;
}

// Passes an operation's messages on with a label saying which step they came from. Any error
// collected here makes run refuse the whole plan, even if other clips were already added; warnings
// travel on with the delivery.
void VocalArranger::collect (const arrange::OpResult& result, const juce::String& label, Built& built)
{
    for (const auto& e : result.errors)
        built.errors.add (label + ": " + e);
    for (const auto& w : result.warnings)
        built.warnings.add (label + ": " + w);
}

void VocalArranger::sortClips (std::vector<arrange::Clip>& clips)
{
    // The stable sort keeps clip numbers repeatable when two clips start on the same sample, which
    // matters because moves refer to clips by number.
    std::stable_sort (clips.begin(), clips.end(), [] (const arrange::Clip& a, const arrange::Clip& b) {
        return (juce::int64) a.dstStartSample < (juce::int64) b.dstStartSample;
    });
}

//==============================================================================
VocalArranger::Built VocalArranger::planArrangement (const Request& request, const analysis::SongModel& model,
                                                     const arrange::Song& song, arrange::AudioSource* source)
{
    Built built;
    built.plan.sampleRate = song.sampleRate;
    const auto& takes = model.vocalTakes;

    // Hook takes: the named ones, else the first hook take of every instance.
    std::vector<int> selected;
    if (! request.hooksNone)
    {
        if (! request.hookTakes.isEmpty())
        {
            // References may overlap, such as an id and the name of its track, so a take already
            // selected is not added twice. The order of hook_takes is kept, and every unresolved
            // reference is reported.
            for (const auto& reference : request.hookTakes)
            {
                juce::String error;
                for (const auto index : resolveTakeRef (model, reference, error))
                    if (! contains (selected, index))
                        selected.push_back (index);
                if (error.isNotEmpty())
                    built.errors.add (error);
            }
        }
        else
        {
            std::map<juce::String, int> served; // instance id -> the section of its hook take
            for (int i = 0; i < (int) takes.size(); ++i)
            {
                const auto& take = takes[(size_t) i];
                if (take.role != "hook")
                    continue;
                // emplace leaves an existing entry alone, so the first hook take of an instance
                // wins. If t1 and t4 are both in section 2, t4 is skipped silently because it will
                // be joined to t1 below; a hook take t7 in section 5 brings the warning.
                const auto [first, added] = served.emplace (take.instanceId, take.sectionIndex);
                if (added)
                    selected.push_back (i);
                else if (! inSection (take, first->first, first->second)) // a phrase of that hook travels with it
                    built.warnings.add ("Track " + take.track
                                        + " holds more than one hook take; used the first. Name another in hook_takes to "
                                          "use it instead.");
            }
        }
    }

    if (request.hooksNone)
    {
        if (! request.hookTakes.isEmpty())
            built.warnings.add ("hook_takes was ignored because hooks is none.");
        planAdlibsOnly (request, song, source, built);
        return built;
    }
    // With no reference given and no hook take in the song, the request falls back to adlibs alone
    // instead of failing.
    if (selected.empty() && built.errors.isEmpty())
    {
        if (request.hookTakes.isEmpty())
        {
            planAdlibsOnly (request, song, source, built);
            return built;
        }
        built.errors.add ("No hook take was found. Name one in hook_takes using an id from get_song_structure.");
    }

    // Target sections.
    std::vector<int> targets;
    if (request.targetAllHooks)
    {
        for (const auto& section : song.sections)
            if (section.label == "hook")
                targets.push_back (section.index);
    }
    else
    {
        targets = request.targetSections;
    }
    if (targets.empty())
        built.errors.add ("The song has no hook sections. Give target_sections explicitly.");
    // Returning on any error here is what allows the loop below to dereference findSection's
    // result without a check: every target that gets past this point exists.
    checkSections (song, targets, built.errors);
    if (! built.errors.isEmpty())
        return built;

    // Sections that already hold sung vocals stay as recorded.
    std::set<int> open;
    if (! request.allowOverExisting)
    {
        juce::StringArray sung;
        for (const auto index : targets)
        {
            const auto* section = song.findSection (index);
            // Less than half sung counts as open for copies; a share of exactly 0.5 already counts
            // as sung.
            if (song.sungShare (*section) < 0.5)
                open.insert (index);
            else
                sung.add ("bars " + juce::String (section->startBar) + "-" + juce::String (section->endBar));
        }
        // This is an outcome and not an error: run reports nothingReason as nothing to do, and no
        // track is made.
        if (open.empty())
        {
            built.nothingReason = juce::String (request.targetAllHooks ? "Every hook section" : "Every target section")
                                + " already has its vocals recorded, so there is nothing to copy. Leave the arrangement "
                                  "as it is and tell the musician so (pass allow_over_existing only if they asked to "
                                  "stack vocals).";
            return built;
        }
        if (! sung.isEmpty())
            built.warnings.add ("Sections already sung at " + sung.joinIntoString (", ")
                                + " were left as recorded; copies went only into sections that had no vocals.");
    }

    // The number of distinct instances decides the naming below. One source uses the requested
    // hook track name, while several each get a track named after their own, so their clips don't
    // share a track.
    std::set<juce::String> hookSources;
    for (const auto index : selected)
        hookSources.insert (takes[(size_t) index].instanceId);

    std::map<juce::String, juce::String> outputOf; // instance id -> output track
    std::vector<arrange::Span> hookSpans;
    std::set<int> carried; // takes copied as part of an earlier hook take's section

    // The request's trims of take `index`, their messages into `errors`.
    const auto withTrims = [&] (arrange::VocalTake take, int index, juce::StringArray& errors) {
        for (const auto& trim : request.trims)
        {
            juce::String unresolved;
            if (contains (resolveTakeRef (model, trim.take, unresolved), index))
                if (const auto cut = trimmed (song, take, trim, errors))
                    take = *cut;
        }
        return take;
    };

    for (const auto index : selected)
    {
        const auto& modelTake = takes[(size_t) index];
        const auto* found = songTakeFor (song, modelTake);
        if (found == nullptr)
        {
            built.errors.add ("Take " + takeId (index) + " is not usable by the arranger.");
            continue;
        }

        const auto take = withTrims (*found, index, built.errors);

        // A hook sung as several phrases is several takes: the copies carry every
        // take the instance sang in the hook's section, from the first to the last.
        const bool alreadyCarried = carried.contains (index);
        auto whole = *found;
        bool joined = false;
        if (! alreadyCarried)
            for (int j = 0; j < (int) takes.size(); ++j)
            {
                if (j == index || carried.contains (j) || ! inSection (takes[(size_t) j], modelTake.instanceId, modelTake.sectionIndex))
                    continue;
                const auto* phrase = songTakeFor (song, takes[(size_t) j]);
                if (phrase == nullptr)
                    continue;
                carried.insert (j);
                joined = true;
                // Pickup belongs to the start and tail to the end, so each moves with its own
                // edge. Phrases over bars 9 to 11 and 13 to 16 join into 9 to 16, with the first
                // one's pickup and the second one's tail.
                if (phrase->startSample < whole.startSample)
                {
                    whole.startSample = phrase->startSample;
                    whole.startBar = phrase->startBar;
                    whole.pickupBeats = phrase->pickupBeats;
                }
                if (phrase->endSample > whole.endSample)
                {
                    whole.endSample = phrase->endSample;
                    whole.endBar = phrase->endBar;
                    whole.tailBeats = phrase->tailBeats;
                }
            }
        if (joined)
        {
            // The same trims run again on the joined span, because they were applied to the single
            // phrase above and not to this wider one. Their messages go into a list that is
            // dropped, which keeps each error from appearing twice.
            juce::StringArray reported; // said once already, for the take itself
            whole = withTrims (whole, index, reported);
        }
        else
            whole = take;

        const auto& track = modelTake.track;
        juce::String output;
        // An instance keeps the output track chosen for its first selected take, so all its takes
        // end up together and the track maps to one source instance.
        if (const auto existing = outputOf.find (take.instanceId); existing != outputOf.end())
            output = existing->second;
        else if (hookSources.size() == 1)
            output = request.hookTrackName;
        else
            output = engineerTrackName (track + " Hook", request.hookTrackName);
        outputOf.emplace (take.instanceId, output);
        built.plan.track (output);
        built.outputSources.emplace (output, take.instanceId);
        addUnlessPresent (built.sourceTracks, track);

        if (! contains (targets, take.sectionIndex))
            built.warnings.add ("The hook take on " + track
                                + " was recorded outside the target sections, so it is no longer heard where it was "
                                  "recorded.");

        // The take's own section is handled apart from the copies. With targets 1, 3 and 5, of
        // which 3 and 5 are open, a take from section 1 is copied to 3 and 5 and kept in place in
        // 1. Its own section need not be open, since being sung there is what closes it.
        std::vector<int> destinations = request.allowOverExisting ? targets : std::vector<int> (open.begin(), open.end());
        destinations.erase (std::remove (destinations.begin(), destinations.end(), take.sectionIndex), destinations.end());
        std::vector<int> inPlace;
        if (contains (targets, take.sectionIndex))
            inPlace.push_back (take.sectionIndex);

        // Copies carry the take's own section and a bar either side, not a whole long take.
        auto copyTake = whole;
        if (const auto* own = song.findSection (take.sectionIndex))
        {
            // For a section over bars 9 to 17 the window is 8 to 18, so a take over bars 5 to 30
            // is copied as 8 to 18. If the window and the take don't overlap, the message is
            // dropped and the take is copied uncut.
            const Request::Trim window { takeId (index), own->startBar - 1.0, own->endBar + 1.0 };
            if (whole.startBar < window.startBar || whole.endBar > window.endBar)
            {
                juce::StringArray dropped;
                if (const auto cut = trimmed (song, whole, window, dropped))
                    copyTake = *cut;
            }
        }

        // Shared by the in-place clip and the copies, so hookCopies counts both. Each clip's
        // destination span is also kept: song knows only the recorded takes, and adlib placement
        // has to be told separately where the new lead vocals lie.
        const auto copyInto = [&] (const arrange::VocalTake& from, const std::vector<int>& group) {
            if (group.empty())
                return;
            const auto copies = arrange::copyTakeToSections (song, from, group, copyOptions, source);
            collect (copies, "Hook copies from " + track, built);
            built.hookCopies += (int) copies.clips.size();
            for (const auto& c : copies.clips)
                hookSpans.push_back ({ c.dstStartSample, c.dstStartSample + c.length() });
            appendTo (built.plan, output, copies.clips);
        };
        // In place the trimmed take alone is used, as the other phrases of its section are added
        // as takes of their own. The destinations get the joined phrases, once for each group.
        copyInto (take, inPlace);
        if (! alreadyCarried)
            copyInto (copyTake, destinations);
    }

    // The other takes of a hook source play on from its output track.
    for (int i = 0; i < (int) takes.size(); ++i)
    {
        // The source tracks are listed for muting, so whatever else was recorded on them would
        // fall silent unless it were carried over. Selected takes were dealt with above. Phrases
        // joined into a hook are kept here too, but without the warning.
        if (contains (selected, i))
            continue;
        const auto& modelTake = takes[(size_t) i];
        const auto output = outputOf.find (modelTake.instanceId);
        if (output == outputOf.end())
            continue;
        const auto* found = songTakeFor (song, modelTake);
        if (found == nullptr)
            continue;
        const auto kept = arrange::trimTake (song, *found, found->startBar, found->endBar, copyOptions, source);
        collect (kept, "Keeping " + takeId (i), built);
        appendTo (built.plan, output->second, kept.clips);
        if (! carried.contains (i))
            built.warnings.add ("Track " + modelTake.track + " also holds a " + modelTake.role + " take (" + takeId (i)
                            + ", bars " + juce::String (modelTake.startBar, 1) + "-" + juce::String (modelTake.endBar, 1)
                            + "); it was kept in place on " + output->second + ".");
    }

    if (request.pattern && ! song.adlibs.empty())
    {
        // Without a list of their own, adlibs follow all the targets, including sections that were
        // already sung and got no hook copy.
        const auto adlibSections = request.adlibSections ? *request.adlibSections : targets;
        auto options = placementOptions (request);
        options.extraLeadSpans = hookSpans;
        const auto placed = arrange::placeAdlibPattern (song, song.adlibs, *request.pattern, adlibSections, options, source);
        collect (placed, "Adlib placement", built);
        built.adlibsPlaced = (int) placed.clips.size();
        appendTo (built.plan, request.adlibTrackName, placed.clips);

        // Recorded adlibs inside the chosen sections give way to the placed pattern; those
        // elsewhere, or in no section, are kept where they are so that muting their source tracks
        // doesn't lose them.
        for (const auto& adlib : song.adlibs)
            if (! contains (adlibSections, adlib.sectionIndex))
                keepAdlib (song, adlib, request.adlibTrackName, source, built);

        // The recorded adlibs are muted only when the adlib track carries something in their place.
        if (built.plan.findTrack (request.adlibTrackName) != nullptr)
        {
            for (const auto& adlib : song.adlibs)
                addUnlessPresent (built.sourceTracks, adlib.track);
            built.outputSources.emplace (request.adlibTrackName, song.adlibs.front().instanceId);
        }
    }

    orderAndMove (request, song, built);
    return built;
}

// The path without a hook. It ends in one of three ways: nothingReason set, errors added, or a
// plan in which all recorded adlibs are kept and new ones are added around them.
void VocalArranger::planAdlibsOnly (const Request& request, const arrange::Song& song, arrange::AudioSource* source,
                                    Built& built)
{
    if (! request.pattern)
    {
        built.nothingReason = "There is no hook to copy and adlib_pattern is none, so there is nothing to arrange.";
        return;
    }
    if (song.adlibs.empty())
    {
        built.nothingReason = "There is no hook to copy and no adlib snippets were found. If the musician says a track "
                              "holds adlibs, call get_song_structure again with musician_roles mapping that track to "
                              "adlibs.";
        return;
    }

    std::vector<int> sections;
    if (request.adlibSections)
        sections = *request.adlibSections;
    else if (request.targetAllHooks)
    {
        // The default here is every section at least half sung, whatever its label, because
        // without hook copies the adlibs need an existing lead to sit against.
        for (const auto& section : song.sections)
            if (song.sungShare (section) >= 0.5)
                sections.push_back (section.index);
    }
    else
        sections = request.targetSections;
    if (sections.empty())
        built.errors.add ("No section has a lead vocal to place adlibs in. Give adlib_sections explicitly.");
    else
        checkSections (song, sections, built.errors);
    if (! built.errors.isEmpty())
        return;

    // The dereference relies on the check for an empty pattern at the top. Same-slots is only the
    // default for hook copies, so it is used here only when the caller asked for it.
    const auto pattern = request.patternGiven ? *request.pattern : arrange::AdlibPattern::FillGaps;
    auto options = placementOptions (request);
    // All recorded adlibs stay in place on this path, so their spans are marked as occupied before
    // the new ones are placed.
    for (const auto& adlib : song.adlibs)
        options.occupied.push_back ({ adlib.startSample, adlib.endSample });
    const auto placed = arrange::placeAdlibPattern (song, song.adlibs, pattern, sections, options, source);
    collect (placed, "Adlib placement", built);
    if (! built.errors.isEmpty())
        return;

    built.adlibsPlaced = (int) placed.clips.size();
    const auto name = arrange::patternName (pattern);
    // Finding no room is only a warning; the steps below still carry the recorded adlibs over to
    // the output track.
    if (placed.clips.empty())
        built.warnings.add ("No snippet fit in " + name
                            + " (the lead leaves no room there). Try bar-ends, or name other sections in adlib_sections.");
    built.warnings.add ("No hook was arranged: only adlibs were placed (" + name + ", " + juce::String (built.adlibsPlaced)
                        + " new in " + juce::String ((int) sections.size()) + " sections).");

    appendTo (built.plan, request.adlibTrackName, placed.clips);
    built.outputSources.emplace (request.adlibTrackName, song.adlibs.front().instanceId);
    for (const auto& adlib : song.adlibs)
    {
        addUnlessPresent (built.sourceTracks, adlib.track);
        keepAdlib (song, adlib, request.adlibTrackName, source, built);
    }

    orderAndMove (request, song, built);
}

// Gives each track's clips in plan order, with positions in song bars. Only the first 60 clips are
// listed, while clipCount keeps the full number: a track of 75 clips shows 60 and reports 75.
juce::var VocalArranger::describePlan (const arrange::ArrangementPlan& plan, const arrange::Song& song)
{
    constexpr int shownClips = 60;
    const double bar = song.tempo.barSamples;
    const auto origin = song.barToSample (1.0);
    // Bars count from bar 1 of the song, wherever on the timeline it starts.
    const auto barAt = [&] (juce::int64 sample) { return bar > 0.0 ? roundTo ((double) (sample - origin) / bar + 1.0, 2) : 0.0; };
    // A length has neither an origin nor the added 1: 144000 samples at 96000 to a bar are 1.5
    // bars.
    const auto barsOf = [&] (juce::int64 samples) { return bar > 0.0 ? roundTo ((double) samples / bar, 2) : 0.0; };

    juce::Array<juce::var> tracks;
    for (const auto& track : plan.tracks)
    {
        juce::Array<juce::var> clips;
        for (int i = 0; i < (int) track.clips.size() && i < shownClips; ++i)
        {
            const auto& c = track.clips[(size_t) i];
            clips.add (object ({ { "clip", i },
                                 { "placedAtBar", barAt (c.dstStartSample) },
                                 { "fromBar", barAt (c.srcStartSample) },
                                 { "bars", barsOf (c.length()) } }));
        }
        tracks.add (object ({ { "track", track.name }, { "clipCount", (int) track.clips.size() }, { "clips", clips } }));
    }
    return tracks;
}

//==============================================================================
juce::var VocalArranger::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    if (! workspace.song || ! workspace.hasCapture())
        return errorResult ("There is no song model yet. Call capture_song and then get_song_structure first.");

    juce::StringArray errors;
    const auto request = readRequest (args, errors);
    if (! request)
        return errorResult (errors.joinIntoString (" "));

    // The arranger's song is built from this same filtered model, so take indices, instance ids
    // and start samples in planArrangement all refer to one set of takes.
    const auto model = analysis::withoutStemVocals (*workspace.song);
    juce::StringArray songErrors;
    const auto song = arrange::Song::fromJson (model.toVar(), songErrors);
    if (! song)
        return errorResult ("The song model cannot be arranged: " + songErrors.joinIntoString (" "));

    // Either kind is enough to go on: a song with adlibs but no takes still reaches
    // planAdlibsOnly.
    if (model.vocalTakes.empty() && model.adlibs.empty())
        return errorResult ("No vocal takes were found in the capture, so there is nothing to arrange. Check that the "
                            "vocal tracks are marked Vocal in get_song_structure's roles. (A vocal separated out of a beat "
                            "is analysed and reviewed only; it is not arranged.)");

    juce::StringArray storeProblems;
    const auto store = arrange::CaptureStore::open (workspace.folder, storeProblems);

    auto built = planArrangement (*request, model, *song, store.get());
    // Errors are looked at before nothingReason, and both before delivery, so a plan with any
    // error changes nothing outside this function.
    if (! built.errors.isEmpty())
        return errorResult (built.errors.joinIntoString (" "));
    if (built.nothingReason.isNotEmpty())
        return nothingToDoResult ("arranged", built.nothingReason);

    ArrangementDelivery delivery;
    delivery.delivery = request->delivery;
    delivery.preview = request->preview;
    delivery.muteSources = request->muteSources;
    delivery.outputSources = built.outputSources;
    delivery.sourceTracks = built.sourceTracks;
    if (built.hookCopies > 0)
        delivery.note = countOf (built.hookCopies, " hook copy", " hook copies");
    // The separator is added only after a hook part, giving "2 hook copies, 1 adlib" or just "1
    // adlib".
    if (built.adlibsPlaced > 0)
        delivery.note += (delivery.note.isEmpty() ? "" : ", ") + countOf (built.adlibsPlaced, " adlib", " adlibs");
    for (const auto& w : built.warnings)
        delivery.warnings.add (w);
    if (request->preview)
        delivery.report = describePlan (built.plan, *song);

    auto result = deliver (built.plan, delivery, context, workspace.folder, store->instanceIds());
    // The counts are added only to a successful result; an error from deliver is handed back as it
    // is.
    if (result.isObject() && ! result.hasProperty ("error"))
    {
        set (result, "hookCopies", built.hookCopies);
        set (result, "adlibsPlaced", built.adlibsPlaced);
    }
    return result;
}
} // namespace vesk::brain
