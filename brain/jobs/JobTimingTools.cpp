/*
 * Moves the phrases of one captured track in time, toward the bar grid or onto a lead track, and
 * delivers the moved clips as a one-track arrangement. Both jobs follow the same path: openSetup
 * builds song, store and grid, the arguments are checked, basisOf picks the clips to start from,
 * renderMono makes audio of them, a planner from timing moves them, and deliverPlan hands the
 * outcome to the arranger. A plan that carries a message stops before delivery. Warnings gathered
 * on the way travel with the delivery, and the figures for the musician are merged into its
 * result.
 */
#include "brain/jobs/JobTimingTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/arrange/RenderJobStore.h"
#include "brain/base/Json.h"
#include "brain/base/ToolText.h"
#include "brain/logic/LogicMixer.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vesk::brain
{
using tooltext::flag;
using tooltext::object;
using tooltext::scalarText;
using tooltext::set;

namespace
{
// Phrases whose wanted move is larger than this may be the singer's feel.
constexpr double largeMoveMs = 60.0;
// How many phrases a report lists.
constexpr int listedPhrases = 60;

// Halves away from zero, and never a negative zero in a report.
double roundTo (double x, int decimals)
{
    // Adding 0.0 turns -0.0 into 0.0, so a move of -0.04 ms at one decimal does not show as a
    // negative zero.
    return tooltext::roundTo (x, decimals) + 0.0;
}

// The arguments both tools share after the instance is known.
struct DeliveryArguments
{
    Delivery delivery = Delivery::automatic;
    bool preview = false;
    bool muteSources = true;
};

// Fails only on a delivery that parseDelivery refuses, with error saying why. preview and
// mute_sources are never refused: a value flag cannot read falls back to false and true, the same
// defaults as in the struct.
std::optional<DeliveryArguments> readDelivery (const juce::var& args, juce::String& error)
{
    DeliveryArguments d;
    const auto delivery = parseDelivery (args.getProperty ("delivery", {}), error);
    if (! delivery)
        return std::nullopt;
    d.delivery = *delivery;
    d.preview = flag (args.getProperty ("preview", {})).value_or (false);
    d.muteSources = flag (args.getProperty ("mute_sources", {})).value_or (true);
    return d;
}

// For plans that stopped with a message. nothingToDo separates a good outcome, such as phrases
// that need no move, from a real failure; flagKey is the result key that belongs to the calling
// tool.
juce::var timingResult (const timing::TimingPlan& plan, const juce::String& flagKey)
{
    return plan.nothingToDo ? nothingToDoResult (flagKey, plan.message) : errorResult (plan.message);
}
} // namespace

// Callers must test error before they touch the rest: on the early returns song or store is not
// filled in, and without a tempo the grid is there but unusable.
TimingTools::Setup TimingTools::openSetup (const SongWorkspace& workspace)
{
    Setup setup;
    if (! workspace.song || ! workspace.hasCapture())
    {
        setup.error = "There is no song model yet. Call capture_song and then get_song_structure first.";
        return setup;
    }
    juce::StringArray errors;
    // The arranger's Song is read from the model's JSON form, so a model that analysis accepted
    // can still be refused here.
    setup.song = arrange::Song::fromJson (workspace.song->toVar(), errors);
    if (! setup.song)
    {
        setup.error = "The song model cannot be used for timing: " + errors.joinIntoString (" ");
        return setup;
    }
    juce::StringArray storeProblems;
    setup.store = arrange::CaptureStore::open (workspace.folder, storeProblems);

    const auto& song = *setup.song;
    // The grid starts where bar 1 starts, so bar numbers in the reports count from 1. At 120 bpm
    // in 4/4 and 48 kHz a bar is 96000 samples long.
    setup.grid.sampleRate = song.sampleRate;
    setup.grid.barSamples = song.tempo.barSamples;
    setup.grid.timeSigNum = song.tempo.timeSigNum;
    setup.grid.timeSigDen = song.tempo.timeSigDen;
    setup.grid.originSample = song.barToSample (1.0);
    // Written as "not above zero" so that a NaN bar length is refused along with zero and negative
    // ones.
    if (! (setup.grid.barSamples > 0.0))
        setup.error = "The song model has no tempo, so there is no grid to work on.";
    return setup;
}

// Finds the one instance the musician means: an exact id first, then a track name that must fit
// exactly one instance. argument is only the name of the parameter, used in the error text.
std::optional<Instance> TimingTools::resolveInstance (const Session& session, const juce::String& reference,
                                                      const juce::String& argument, juce::String& error)
{
    const auto wanted = reference.trim();
    if (wanted.isEmpty())
    {
        error = "Missing '" + argument + "': give an instance id or a track name.";
        return std::nullopt;
    }
    if (auto exact = session.find (wanted))
        return exact;

    // Ghosts are dropped before counting, so a name shared by one live instance and one ghost
    // still resolves to the live one.
    std::vector<Instance> live;
    for (auto& instance : session.findByTrack (wanted))
        if (! session.isGhost (instance.id))
            live.push_back (std::move (instance));
    if (live.size() == 1)
        return live.front();
    error = live.empty() ? "No VeskEQ is on a track called '" + wanted + "'. Use an instance id or track name from get_session."
                         : "More than one VeskEQ is on a track called '" + wanted + "'; give the instance id.";
    return std::nullopt;
}

// An empty answer means go on. That is also the answer when the mixer is not connected, the track
// is not found or its mute state is unknown; only a mute that was actually read as on stops the
// job.
juce::String TimingTools::mutedProblem (LogicMixer& mixer, const Instance& instance)
{
    if (! mixer.isConnected())
        return {};
    const auto strip = mixer.findTrack (instance.trackName);
    if (strip && strip->mute.value_or (false))
        return instance.trackName
             + " is muted in Logic, probably because an imported arrangement replaced it, so moving its phrases would not "
               "be heard. Nothing was changed.";
    return {};
}

// Picks the clips the timing work starts from: those of the arrangement the instance is playing,
// if they can be read back, else the whole recording. The result may be empty, which callers must
// check before rendering.
std::vector<arrange::Clip> TimingTools::basisOf (const Instance& instance, const arrange::CaptureStore& store,
                                                 const juce::File& captureFolder, juce::StringArray& warnings)
{
    const auto playing = instance.metrics.getProperty ("arrangement", {});
    // The value must be a real boolean; a text or number under "loaded" counts as no arrangement.
    if (playing.isObject() && playing.getProperty ("loaded", {}).isBool() && (bool) playing["loaded"])
    {
        std::vector<arrange::Clip> clips;
        const auto jobId = playing.getProperty ("jobId", {}).toString();
        // The id comes from the instance's metrics, so its form is checked before the store looks
        // for a manifest. Clips are then gathered from all tracks of the plan, but only those cut
        // from this instance's recording, so other voices in the same arrangement stay out.
        if (arrange::isValidJobId (jobId))
            if (const auto manifest = arrange::JobStore (captureFolder).get (jobId))
                for (const auto& track : manifest->plan.tracks)
                    for (const auto& clip : track.clips)
                        if (clip.sourceInstanceId == instance.id)
                            clips.push_back (clip);
        if (! clips.empty())
        {
            // The clips may come from several tracks of the plan, so they are put back in order
            // before use.
            VocalArranger::sortClips (clips);
            warnings.add (instance.label() + " already plays an arrangement (" + playing.getProperty ("label", {}).toString()
                          + "); the timing was worked on that, so its copies and cuts are kept.");
            return clips;
        }
        // Reached when the id is malformed, the manifest is not found or no clip belongs to this
        // instance. The work goes on from the recording, and the warning tells the musician what
        // that replaces.
        warnings.add (instance.label()
                      + " plays an arrangement that could not be read back, so this started from the recording as "
                        "captured, and replaces that arrangement.");
    }
    return timing::wholeCapture (store, instance.id);
}

// Names the output track. planOf uses it for the track and deliverySpec as the key in
// outputSources, so both must go through here or the output loses its link to the instance.
juce::String TimingTools::outputNameFor (const Instance& instance)
{
    auto name = instance.trackName.trim();
    if (name.isEmpty())
        name = instance.id;
    // The cut comes before the suffix, so a long name can end up at 69 characters: 60 plus the 9
    // of " (VeskEQ)". A name that already counts as an engineer track gets no second suffix.
    name = name.substring (0, 60);
    return VocalArranger::isEngineerTrack (name) ? name : name + " (VeskEQ)";
}

arrange::ArrangementPlan TimingTools::planOf (const timing::TimingPlan& plan, const Instance& instance, double sampleRate)
{
    arrange::ArrangementPlan out;
    out.sampleRate = sampleRate;
    out.track (outputNameFor (instance)).clips = plan.clips;
    return out;
}

ArrangementDelivery TimingTools::deliverySpec (Delivery delivery, bool preview, bool muteSources, const Instance& instance,
                                               const juce::String& note, const juce::StringArray& warnings,
                                               const timing::TimingPlan& plan)
{
    ArrangementDelivery d;
    d.delivery = delivery;
    d.preview = preview;
    d.muteSources = muteSources;
    // Ties the output track to the instance it was made from, under the very name planOf gives it.
    d.outputSources[outputNameFor (instance)] = instance.id;
    d.sourceTracks.add (instance.trackName);
    d.note = note;
    d.report = object ({ { "clips", (int) plan.clips.size() } });
    // The warnings from choosing the basis come first, then the planner's own notes.
    for (const auto& w : warnings)
        d.warnings.add (w);
    for (const auto& w : plan.notes)
        d.warnings.add (w);
    return d;
}

// Merges the timing figures into a delivery result. An error result is left as it is, so a failed
// delivery never carries figures that look like success. Where both hold a key, the report's value
// replaces the one in the result.
void TimingTools::addReport (juce::var& result, const juce::var& report)
{
    auto* target = result.getDynamicObject();
    auto* source = report.getDynamicObject();
    if (target == nullptr || source == nullptr || target->hasProperty ("error"))
        return;
    for (const auto& p : source->getProperties())
        target->setProperty (p.name, p.value);
}

// Last step of both jobs. It needs a setup without error, since the store and sample rate are used
// unchecked, and it adds the report only after the arranger has answered.
juce::var TimingTools::deliverPlan (const timing::TimingPlan& plan, const Instance& instance, const Setup& setup,
                                    const juce::String& note, Delivery delivery, bool preview, bool muteSources,
                                    const juce::StringArray& warnings, const JobContext& context, const juce::File& folder,
                                    const juce::var& report)
{
    auto result = arranger.deliver (planOf (plan, instance, setup.grid.sampleRate),
                                    deliverySpec (delivery, preview, muteSources, instance, note, warnings, plan), context,
                                    folder, setup.store->instanceIds());
    addReport (result, report);
    return result;
}

//==============================================================================
juce::var TimingTools::tightenTiming (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    // Every argument is checked before audio is rendered, so a bad call fails early and changes
    // nothing.
    const auto setup = openSetup (workspace);
    if (setup.error.isNotEmpty())
        return errorResult (setup.error);

    juce::String error;
    const auto instance = resolveInstance (env.session, scalarText (args.getProperty ("instance", {})), "instance", error);
    if (! instance)
        return errorResult (error);

    // A missing strength means the full move onto the grid line; a value outside 0 to 1 is
    // refused, not clamped.
    double strength = 1.0;
    if (const auto value = args.getProperty ("strength", {}); ! value.isVoid())
    {
        const auto n = json::number (value);
        if (! n || *n < 0.0 || *n > 1.0)
            return errorResult ("strength must be a number from 0 (leave phrases where they are) to 1 (onto the grid line).");
        strength = *n;
    }

    if (const auto muted = mutedProblem (env.mixer, *instance); muted.isNotEmpty())
        return errorResult (muted);

    int division = 16;
    if (const auto value = args.getProperty ("grid", {}); ! value.isVoid())
    {
        const auto parsed = timing::parseGridDivision (scalarText (value));
        if (! parsed)
            return errorResult ("grid must be \"1/8\" or \"1/16\".");
        division = *parsed;
    }

    const bool excludeLarge = flag (args.getProperty ("exclude_large", {})).value_or (false);

    // A missing or empty list excludes nothing. 0, 2.5 and values above INT_MAX are refused before
    // the cast, because converting a double that does not fit an int is undefined. The set
    // swallows repeated numbers.
    std::set<int> excluded;
    if (const auto* list = args.getProperty ("exclude", {}).getArray(); list != nullptr && ! list->isEmpty())
        for (const auto& item : *list)
        {
            const auto n = json::number (item);
            if (! n || *n < 1.0 || *n != std::floor (*n) || *n > (double) INT_MAX)
                return errorResult ("exclude must list phrase numbers (1 and up) from an earlier tighten_timing result.");
            excluded.insert ((int) *n);
        }

    const auto delivery = readDelivery (args, error);
    if (! delivery)
        return errorResult (error);

    juce::StringArray warnings;
    const auto basis = basisOf (*instance, *setup.store, workspace.folder, warnings);
    if (basis.empty())
        return errorResult ("There is no capture of " + instance->label()
                            + " in this session, so there is nothing to tighten. Call capture_song first.");

    const auto& track = instance->trackName;
    context.report ("Finding the phrases on " + track + "...");
    // Phrases are looked for in the sound of the basis, so cuts from an arrangement already
    // playing are heard as they are now.
    const auto mono = timing::renderMono (basis, *setup.store, setup.grid.sampleRate);
    context.report ("Moving " + track + " toward the grid...");
    timing::QuantiseOptions options;
    options.strength = strength;
    options.division = division;
    options.exclude = excluded;
    options.excludeLarge = excludeLarge;
    const auto plan = timing::planQuantise (basis, mono, setup.grid, options);
    if (plan.message.isNotEmpty())
        return timingResult (plan, "tightened");

    juce::Array<juce::var> moves, large;
    int moved = 0, onGrid = 0, tooShort = 0, excludedCount = 0, limited = 0;
    double largest = 0.0;
    // The counters run over all phrases that have parts, while the moves list stops at
    // listedPhrases; with 80 moved phrases, "moved" says 80 and 60 are listed.
    for (const auto& phrase : plan.phrases)
    {
        if (phrase.parts.empty())
            continue;
        // The grid report reads only the first part of a phrase, unlike align_to_lead, which
        // reports part by part.
        const auto& part = phrase.parts.front();
        // Moves under half a millisecond do not count as moves: 0.4 is left out, -0.5 is counted.
        const bool isMoved = std::abs (part.movedMs) >= 0.5;
        // Excluded phrases are listed although they stayed put, so the musician sees that the
        // exclusion took effect.
        if ((isMoved || part.status == timing::MoveStatus::excluded) && moves.size() < listedPhrases)
            moves.add (object ({ { "phrase", phrase.number },
                                 { "bar", roundTo (phrase.bar, 2) },
                                 { "movedMs", roundTo (part.movedMs, 1) },
                                 { "status", timing::statusName (part.status) } }));
        // Judged by the wanted move, not the one made. A phrase that wants 75 ms but is held at 30
        // by its neighbour is listed with wantedMs 75 and applied true, and an excluded one with
        // applied false.
        if (std::abs (part.wantedMs) > largeMoveMs)
            large.add (object ({ { "phrase", phrase.number },
                                 { "bar", roundTo (phrase.bar, 2) },
                                 { "wantedMs", roundTo (part.wantedMs, 1) },
                                 { "applied", part.status == timing::MoveStatus::moved
                                                  || part.status == timing::MoveStatus::limitedByNeighbour } }));
        // The counts can overlap: a phrase limited by its neighbour that still moved adds to both
        // moved and limited.
        moved += isMoved ? 1 : 0;
        onGrid += part.status == timing::MoveStatus::onGrid ? 1 : 0;
        tooShort += part.status == timing::MoveStatus::tooShort ? 1 : 0;
        excludedCount += part.status == timing::MoveStatus::excluded ? 1 : 0;
        limited += part.status == timing::MoveStatus::limitedByNeighbour ? 1 : 0;
        largest = std::max (largest, std::abs (part.movedMs));
    }

    const auto gridText = "1/" + juce::String (division);
    auto report = object ({ { "tool", "tighten_timing" },
                            { "track", track },
                            { "grid", gridText },
                            { "strength", roundTo (strength, 2) },
                            { "phrases", (int) plan.phrases.size() },
                            { "moved", moved },
                            { "alreadyOnGrid", onGrid },
                            { "leftAloneShorterThanABeat", tooShort },
                            { "largestMoveMs", roundTo (largest, 1) },
                            { "moves", moves } });
    // Counts of zero are left out here, so a missing key means none.
    if (excludedCount > 0)
        set (report, "excluded", excludedCount);
    if (limited > 0)
        set (report, "limitedByNeighbour", limited);
    if (! large.isEmpty())
    {
        set (report, "largeMoves", large);
        set (report, "largeMovesNote",
             "Moves over " + juce::String ((int) largeMoveMs)
                 + " ms may be the singer's feel rather than a slip. To keep any of them where they were, call again with "
                   "exclude (phrase numbers) or exclude_large true.");
    }

    return deliverPlan (plan, *instance, setup, "tightened to " + gridText, delivery->delivery, delivery->preview,
                        delivery->muteSources, warnings, context, workspace.folder, report);
}

// Follows the same path as tightenTiming with a second instance to listen to. Only the first
// instance is checked for mute and delivered; the lead is a reference and keeps its place.
juce::var TimingTools::alignToLead (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    const auto setup = openSetup (workspace);
    if (setup.error.isNotEmpty())
        return errorResult (setup.error);

    juce::String error;
    const auto instance = resolveInstance (env.session, scalarText (args.getProperty ("instance", {})), "instance", error);
    if (! instance)
        return errorResult (error);
    const auto lead = resolveInstance (env.session, scalarText (args.getProperty ("lead", {})), "lead", error);
    if (! lead)
        return errorResult (error);

    if (const auto muted = mutedProblem (env.mixer, *instance); muted.isNotEmpty())
        return errorResult (muted);
    // Ids are compared, not the given texts, because an id and a track name may both lead to the
    // same instance.
    if (instance->id == lead->id)
        return errorResult ("A track cannot be aligned to itself: lead must be a different instance from instance.");

    const auto delivery = readDelivery (args, error);
    if (! delivery)
        return errorResult (error);

    juce::StringArray warnings;
    const auto basis = basisOf (*instance, *setup.store, workspace.folder, warnings);
    // The lead goes through basisOf too, so a lead that plays an arrangement is followed as it
    // sounds there and not as it was recorded.
    const auto leadBasis = basisOf (*lead, *setup.store, workspace.folder, warnings);
    if (basis.empty())
        return errorResult ("There is no capture of " + instance->label()
                            + " in this session, so there is nothing to align. Call capture_song first.");
    if (leadBasis.empty())
        return errorResult ("There is no capture of " + lead->label() + " in this session, so there is nothing to align to.");

    context.report ("Listening to " + instance->trackName + " against " + lead->trackName + "...");
    const auto mono = timing::renderMono (basis, *setup.store, setup.grid.sampleRate);
    const auto leadMono = timing::renderMono (leadBasis, *setup.store, setup.grid.sampleRate);
    // The 80.0 is the cap in milliseconds that the note at the end of the report quotes in words,
    // so change both together.
    const timing::AlignOptions options { 80.0, 0.4, 12.0 };
    const auto plan = timing::planAlign (basis, mono, leadMono, setup.grid, options, setup.store.get());
    if (plan.message.isNotEmpty())
        return timingResult (plan, "aligned");

    std::vector<double> shiftList;
    juce::Array<juce::var> shifts;
    int noMatch = 0, atCap = 0, measured = 0, withinTen = 0, split = 0, shifted = 0;
    for (const auto& phrase : plan.phrases)
    {
        juce::Array<juce::var> parts;
        bool phraseShifted = false;
        for (const auto& part : phrase.parts)
        {
            // Parts without a match stay out of the list, or their zero moves would pull the
            // median toward zero.
            if (part.status != timing::MoveStatus::noMatch)
            {
                shiftList.push_back (part.movedMs);
                phraseShifted = phraseShifted || std::abs (part.movedMs) >= 0.5;
            }
            auto element = object ({ { "fromBar", roundTo (setup.grid.barAt (part.fromSample), 2) },
                                     { "toBar", roundTo (setup.grid.barAt (part.toSample), 2) },
                                     { "movedMs", roundTo (part.movedMs, 1) },
                                     { "status", timing::statusName (part.status) } });
            // A correlation of 1.0 or more is not reported.
            if (part.correlation < 1.0)
                set (element, "correlation", roundTo (part.correlation, 2));
            // A residual that is not finite was not measured and counts on neither side. Residuals
            // of 4 and -12 ms and one NaN give "withinTenMs" 1 "of" 2.
            if (std::isfinite (part.residualMs))
            {
                set (element, "residualMs", roundTo (part.residualMs, 1));
                ++measured;
                withinTen += std::abs (part.residualMs) <= 10.0 ? 1 : 0;
            }
            noMatch += part.status == timing::MoveStatus::noMatch ? 1 : 0;
            atCap += part.status == timing::MoveStatus::atCap ? 1 : 0;
            parts.add (element);
        }
        // split and shifted count phrases, not parts: a phrase with three moved parts adds one to
        // each.
        split += phrase.parts.size() > 1 ? 1 : 0;
        shifted += phraseShifted ? 1 : 0;
        if (shifts.size() < listedPhrases)
            shifts.add (object ({ { "phrase", phrase.number }, { "bar", roundTo (phrase.bar, 2) }, { "parts", parts } }));
    }
    std::sort (shiftList.begin(), shiftList.end());
    // The values keep their sign, and for an even count the upper of the two middle ones is taken:
    // -20, 5, 12 and 30 give 12. An empty list gives 0, as there is no element to read.
    const double median = shiftList.empty() ? 0.0 : shiftList[shiftList.size() / 2];

    auto report = object ({ { "tool", "align_to_lead" },
                            { "track", instance->trackName },
                            { "lead", lead->trackName },
                            { "phrases", (int) plan.phrases.size() },
                            { "shifted", shifted },
                            { "medianShiftMs", roundTo (median, 1) },
                            { "shifts", shifts } });
    if (split > 0)
        set (report, "splitPhrases", split);
    if (noMatch > 0)
        set (report, "leftAloneNoMatch", noMatch);
    if (atCap > 0)
        set (report, "atCap", atCap);
    if (measured > 0)
        set (report, "measuredAfter", object ({ { "withinTenMs", withinTen }, { "of", measured } }));
    // The note appears only when some part was left alone or stopped at the cap, since otherwise
    // it would explain nothing in the figures.
    if (atCap > 0 || noMatch > 0)
        set (report, "note",
             "Parts the lead gives nothing to follow are left where they were; a part at the 80 ms cap may be further "
             "out than it could be moved.");

    return deliverPlan (plan, *instance, setup, "aligned to " + lead->trackName, delivery->delivery, delivery->preview,
                        delivery->muteSources, warnings, context, workspace.folder, report);
}
} // namespace vesk::brain
