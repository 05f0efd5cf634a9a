// accent_vocal: short output-gain boosts on the syllables that land on the beat's
// strong positions or start a line, with the static gain lowered by what they add.
#include "brain/agent/BalanceTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/MovesTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/mix/Judge.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/Accent.h"
#include "brain/moves/MovesBasis.h"
#include "brain/moves/Timing.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The one parameter this tool changes. Spans of any other parameter in an instance's map are
// carried over as they are.
const juce::String gainId ("outputGain");

// Which accent passes run, as decoded by readWhere. At least one of lineStarts and beat is set in
// what it returns, because an empty request turns the beat pass on.
struct Passes
{
    bool lineStarts = false;
    bool beat = false;
    // Picks beat accents over downbeats, and is read only together with beat. A request for
    // line_starts alone leaves it true, which has no effect because beat is false.
    bool everyStrong = false;

    juce::String names() const
    {
        juce::StringArray out;
        if (lineStarts)
            out.add ("line_starts");
        if (beat)
            out.add (everyStrong ? "beat_accents" : "downbeats");
        return out.joinIntoString (", ");
    }

    juce::String summaryOf (double amount) const
    {
        // The last case is the beat pass alone, since readWhere does not return a value with both
        // passes off.
        const auto what = lineStarts && beat ? "the first syllable of each line and the syllable on each strong beat"
                          : lineStarts       ? "the first syllable of each line"
                                             : "the syllable that lands on each strong beat";
        return "accents: +" + judge::oneDecimal (amount) + " dB on " + what;
    }
};

// Takes a single string or a list, in any letter case. One unknown entry refuses the whole
// request, so a misspelt pass is not quietly left out.
std::optional<Passes> readWhere (const juce::var& where)
{
    juce::StringArray entries;
    // A blank string counts as no request, but a blank element inside a list is kept as an entry
    // and fails the check below.
    if (const auto* list = where.getArray())
    {
        for (const auto& element : *list)
            entries.add (element.toString().trim().toLowerCase());
    }
    else if (! where.isVoid() && where.toString().trim().isNotEmpty())
        entries.add (where.toString().trim().toLowerCase());

    for (const auto& entry : entries)
        if (entry != "line_starts" && entry != "downbeats" && entry != "beat_accents")
            return std::nullopt;

    Passes p;
    p.lineStarts = entries.contains ("line_starts");
    // Nothing asked gives the beat pass on every strong position. "downbeats" alone turns the beat
    // pass on with everyStrong false, and when "downbeats" and "beat_accents" are both listed,
    // "beat_accents" wins.
    p.beat = entries.isEmpty() || entries.contains ("downbeats") || entries.contains ("beat_accents");
    p.everyStrong = entries.contains ("beat_accents") || ! entries.contains ("downbeats");
    return p;
}

// Numbers and booleans (true is 1), finite, inside [0.5, 6]; absent is 2.5.
std::optional<double> readAmount (const juce::var& value)
{
    if (value.isVoid())
        return 2.5;
    // Text such as "3" is refused here and not parsed.
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return std::nullopt;
    const double amount = value.isBool() ? ((bool) value ? 1.0 : 0.0) : (double) value;
    // The finite test has to stand beside the range test, because NaN compares false with both
    // limits and would get through. A false, turned into 0 above, is refused here as well.
    if (! std::isfinite (amount) || amount < 0.5 || amount > 6.0)
        return std::nullopt;
    return amount;
}

// The output gain the kept spans give at a bar (the last one covering it, along
// its ramp), else the instance's own value.
double gainAt (const std::vector<moves::MapSpan>& kept, double bar, double otherwise)
{
    // Walked from the back so that where spans overlap the later one in the list decides.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        if (it->startBar <= bar && bar < it->endBar)
        {
            if (! it->endValue)
                return it->value;
            // A ramp from -2 dB at bar 4 to 2 dB at bar 8 gives f = 0.25 at bar 5, so -2 + 0.25 *
            // 4 = -1 dB. The test above only lets a bar through that lies before endBar and not
            // before startBar, so the divisor is above zero.
            const double f = (bar - it->startBar) / (it->endBar - it->startBar);
            return it->value + f * (*it->endValue - it->value);
        }
    return otherwise;
}

// The heaviest hits that fit, back in time order; how many were dropped.
int fitBudget (std::vector<accent::Hit>& hits, int room)
{
    // The caller clamps room to zero or more. A negative room would turn into a huge size in the
    // resize below.
    if ((int) hits.size() <= room)
        return 0;
    const int dropped = (int) hits.size() - room;
    // Stable, so among equal weights the hits that came first in the list are the ones that stay.
    // With 10 hits and room for 7, the 3 lightest go.
    std::stable_sort (hits.begin(), hits.end(), [] (const accent::Hit& a, const accent::Hit& b) { return a.weight > b.weight; });
    hits.resize ((std::size_t) room);
    std::stable_sort (hits.begin(), hits.end(),
                      [] (const accent::Hit& a, const accent::Hit& b) { return a.startSample < b.startSample; });
    return dropped;
}
} // namespace

// Plans and reports each target by itself, so a vocal that fails gets an error in its own entry
// and the others go on. A preview runs the same measuring and planning and leaves out only the two
// writes at the end, so its numbers are those a real call would try to set.
juce::var BalanceTools::accentVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    const auto passes = readWhere (args.getProperty ("where", {}));
    if (! passes)
        return errorResult ("where must be line_starts, downbeats or beat_accents, or a list of them.");
    const auto amount = readAmount (args.getProperty ("amount_db", {}));
    if (! amount)
        return errorResult ("amount_db must be a number from 0.5 to 6 dB.");
    const bool preview = flag (args.getProperty ("preview", {})).value_or (false);

    const auto basis = movesbasis::openBasis (songWorkspace.folder, songWorkspace.song);
    if (basis.error.isNotEmpty())
        return errorResult (basis.error);
    const auto& song = *basis.song;
    // Maps a track name to the id of the instance whose capture the track's audio came from. It
    // serves below both to classify a vocal and to find audio for one that has none of its own.
    const auto& imported = songWorkspace.importedTracks;

    std::vector<Instance> targets;
    const auto asked = text (args.getProperty ("instance", {}));
    if (asked.isEmpty() || asked.equalsIgnoreCase ("leads"))
    {
        const auto live = session.liveInstances();
        // A lead's class comes from the capture its audio was made from.
        auto classOf = [&] (const Instance& instance) -> juce::String
        {
            const auto source = imported.find (instance.trackName);
            const auto key = source != imported.end() ? source->second : instance.id;
            if (songWorkspace.song)
                for (const auto& captured : songWorkspace.song->instances)
                    if (captured.instanceId == key && captured.contentClass != "unknown")
                        return captured.contentClass;
            // Reached when there is no analysed song, no capture with that id, or a class of
            // "unknown". The track name then decides.
            return analysis::isAdlibName (instance.trackName) ? "adlib_vocal" : "lead_vocal";
        };
        // An imported copy of this vocal in the session stands in for it.
        auto replaced = [&] (const Instance& instance)
        {
            // Without this both the source and its imported copy would be accented. The copy must
            // be live in the session. An import that is merely on record does not push its source
            // out.
            for (const auto& [track, sourceId] : imported)
                if (sourceId == instance.id)
                    for (const auto& other : live)
                        if (other.trackName.equalsIgnoreCase (track))
                            return true;
            return false;
        };
        for (const auto& instance : live)
            if (instance.role() == Role::Vocal && classOf (instance) == "lead_vocal" && ! replaced (instance))
                targets.push_back (instance);
        if (targets.empty())
            return nothingToDoResult ("accented", "No lead vocal was found to accent.");
    }
    else
    {
        // A vocal asked for by name skips the lead-class filter, so a double or an ad-lib can be
        // accented this way. Its role is still checked in the loop.
        const auto resolution = desk.resolve (asked, args.getProperty ("role", {}), juce::StringArray (gainId));
        if (! resolution.instance)
            return errorResult (resolution.error);
        targets.push_back (*resolution.instance);
    }

    const double sampleRate = song.sampleRate;
    const moves::Grid grid { sampleRate, song.tempo.barSamples, (double) song.tempo.originSample };
    // A denominator below 2 counts as 1, which also keeps a zero out of the division below. In 4/4
    // a bar has 4 quarters and 8 eighths, in 6/8 it has 6 * 4 / 8 = 3 quarters and 6 eighths.
    const int denominator = song.tempo.timeSigDen < 2 ? 1 : song.tempo.timeSigDen;
    const double quarters = song.tempo.timeSigNum * 4.0 / denominator;
    const int eighths = std::max (1, (int) std::lround (2.0 * quarters));
    // Blocks of 100 ms, 4800 samples at 48 kHz. The loudness measurement and both loudnessAddedDb
    // calls must use this same size, or the blocks would not line up with the bars of the spans.
    const auto blockSize = (std::size_t) std::max<long> (1, std::lround (sampleRate * 0.1));

    juce::Array<juce::var> tracks;
    juce::String lastTempoNote;
    int total = 0;
    for (const auto& instance : targets)
    {
        auto entry = object ({ { "track", instance.trackName } });
        auto fail = [&] (const juce::String& error)
        {
            set (entry, "error", error);
            tracks.add (entry);
        };
        if (instance.role() != Role::Vocal)
        {
            fail (instance.label() + " is not in Vocal mode.");
            continue;
        }
        const auto* gainSpec = instance.findSpec (gainId);
        if (gainSpec == nullptr)
        {
            fail (instance.label() + " has no outputGain parameter.");
            continue;
        }

        // The id whose capture supplies the audio. It changes together with clips in the fallback,
        // so beatMono gets the id that belongs to the audio really rendered.
        auto sourceId = instance.id;
        auto clips = movesbasis::basisOf (instance, *basis.store, songWorkspace.folder);
        if (clips.empty())
            if (const auto source = imported.find (instance.trackName); source != imported.end())
            {
                clips = timing::wholeCapture (*basis.store, source->second);
                sourceId = source->second;
            }
        if (clips.empty())
        {
            fail ("There is no captured audio for " + instance.label() + ". A track added after the capture needs capture_song again.");
            continue;
        }

        // Only the left side is filled, since the vocal is rendered to mono.
        mix::StereoBuffer vocalBuffer;
        vocalBuffer.sampleRate = sampleRate;
        vocalBuffer.left = timing::renderMono (clips, *basis.store, sampleRate);
        const auto& vocal = vocalBuffer.left;
        const auto beat = movesbasis::beatMono (songWorkspace.song, basis, sourceId, vocal.size());
        // A missing beat stops the track only when the beat pass stands alone. With line starts
        // asked for too, those go ahead without it.
        if (beat.empty() && passes->beat && ! passes->lineStarts)
        {
            fail ("No instrumental track was captured, so there is no beat to follow.");
            continue;
        }

        // The loudness blocks of the vocal are measured beside the plan; both only read it.
        auto loudness = std::async (std::launch::async, [&vocalBuffer, blockSize] { return mix::kWeightedBlocks (vocalBuffer, blockSize); });
        // Stays empty when there is no beat, and combined below then gets an empty plan next to
        // the line starts.
        accent::Plan plan;
        if (passes->beat && ! beat.empty())
            plan = accent::plan (vocal, beat, grid, eighths, passes->everyStrong ? accent::Where::BeatAccents : accent::Where::Downbeats,
                                 *amount);
        if (passes->lineStarts)
        {
            auto lines = accent::lineStarts (vocal, grid, *amount);
            plan = passes->beat ? accent::combined (std::move (plan), lines, sampleRate) : std::move (lines);
        }

        if (plan.beatBpm > 0.0)
        {
            set (entry, "beatBpm", roundTo (plan.beatBpm, 1));
            set (entry, "projectBpm", roundTo (plan.projectBpm, 1));
        }
        if (plan.tempoDiffers)
        {
            set (entry, "tempoNote", plan.tempoNote);
            lastTempoNote = plan.tempoNote;
        }
        if (! plan.map.weights.empty())
        {
            juce::Array<juce::var> weights;
            for (double w : plan.map.weights)
                weights.add (roundTo (w, 2));
            set (entry, "beatAccentWeightsByEighth", weights);
        }
        // Any message ends the work on this track, but only one stored as "error" counts as a
        // failure at the end. Leaving here still waits for the loudness task: a future from
        // std::async blocks in its destructor, and this one is destroyed before vocalBuffer, which
        // the task reads.
        if (plan.message.isNotEmpty())
        {
            set (entry, plan.messageIsNote ? "note" : "error", plan.message);
            set (entry, "accents", 0);
            tracks.add (entry);
            continue;
        }

        // Earlier accents go; rides and other moves stay under the new ones.
        const auto existing = moves::parseMap (instance.metrics.getProperty ("paramMap", {}));
        // others holds the spans of other parameters, allGain the whole output-gain map as it
        // stands now, and kept that map without its accents. allGain is the baseline for the
        // loudness comparison, kept the ground for the new accents.
        std::vector<moves::MapSpan> others, allGain, kept;
        for (const auto& span : existing)
        {
            if (span.param != gainId)
            {
                others.push_back (span);
                continue;
            }
            allGain.push_back (span);
            if (! accent::isAccentSpan (span, grid).first)
                kept.push_back (span);
        }
        const double before = instance.valueOf (*gainSpec);

        auto hits = plan.hits;
        // The span limit covers the whole map, so everything that stays is taken off before the
        // new hits get their share.
        const int room = std::max (0, movesargs::maxSpans - (int) (others.size() + kept.size()));
        const int dropped = fitBudget (hits, room);

        // The lookup gives the gain under an accent at its bar, so a boost on a ride rises from
        // the ride's level and not from the static value.
        const auto accents = accent::spansFor (hits, *gainSpec, [&] (double bar) { return gainAt (kept, bar, before); });
        const auto merged = moves::merge (kept, accents);

        const auto blocks = loudness.get();
        // Measured against the map in place, not against no map at all. If the earlier accents
        // already add 0.9 dB and the new map adds 1.5 dB, only 0.6 dB is taken back, and setting
        // an identical map again takes back nothing.
        const double added = accent::loudnessAddedDb (blocks, merged, gainId, before, grid, blockSize)
                             - accent::loudnessAddedDb (blocks, allGain, gainId, before, grid, blockSize);
        // With before at -2 dB and 0.63 dB added, after is -2.63 and shift is -0.63. When the
        // clamp stops the gain at the end of its range, shift is smaller than added, and the spans
        // follow the shift that was really possible.
        const double after = gainSpec->clamp (roundTo (before - added, 2));
        const double shift = after - before;

        auto next = others;
        for (auto span : merged)
        {
            // Span values are absolute gains that replace the static one while they last, so they
            // have to move by the same shift. Otherwise rides and accents would stand out further
            // than planned.
            span.value = gainSpec->clamp (roundTo (span.value + shift, 2));
            if (span.endValue)
                span.endValue = gainSpec->clamp (*span.endValue + shift);
            next.push_back (span);
        }

        double boostSum = 0.0;
        for (const auto& h : hits)
            boostSum += h.boostDb;
        juce::Array<juce::var> positions;
        // Positions count from beat 1 in quarter notes. In 4/4 with 8 positions, index 3 is beat 1
        // + 3 * 4 / 8 = 2.5.
        for (int i = 0; i < plan.map.positions && i < (int) plan.map.strong.size(); ++i)
            if (plan.map.strong[(std::size_t) i])
                positions.add (object ({ { "beat", roundTo (1.0 + i * quarters / plan.map.positions, 2) },
                                         { "weight", roundTo (plan.map.weights[(std::size_t) i], 2) } }));
        set (entry, "accents", (int) hits.size());
        set (entry, "barsWithAnAccent", plan.barsWithAccent);
        set (entry, "meanBoostDb", hits.empty() ? 0.0 : roundTo (boostSum / (double) hits.size(), 1));
        set (entry, "amountDb", *amount);
        set (entry, "accentedPositions", positions);
        set (entry, "loudnessAddedDb", roundTo (added, 2));
        set (entry, "outputGainBeforeDb", roundTo (before, 1));
        set (entry, "outputGainAfterDb", roundTo (after, 1));
        if (dropped > 0)
            set (entry, "droppedForSpanLimit", dropped);
        total += (int) hits.size();

        if (! preview)
        {
            // Stays true when the shift is too small to write, so the moves are still committed. A
            // refused gain write turns it false and keeps the accents out.
            bool written = true;
            // The static gain goes first: without it the accents would change the balance.
            if (std::abs (shift) >= 0.005)
            {
                auto* params = new juce::DynamicObject();
                params->setProperty (gainId, after);
                const auto answer = paramTools.setPluginParams (
                    object ({ { "instance", instance.id },
                              { "params", juce::var (params) },
                              { "reason", "took back the " + judge::oneDecimal (added) + " dB the accents add, so the balance stays" } }),
                    changes);
                if (answer.hasProperty ("error"))
                {
                    set (entry, "error", answer["error"]);
                    written = false;
                }
            }
            if (written)
            {
                // Takes the whole map before and after, so next must hold the spans of other
                // parameters too, not just the new accents.
                const auto answer = movesTools.commitMoves (instance, existing, next, passes->summaryOf (*amount), "accent_vocal", changes,
                                                 ctx, juce::Array<juce::var>());
                if (answer.hasProperty ("error"))
                {
                    set (entry, "error", answer["error"]);
                }
                else
                    set (entry, "applied", true);
            }
        }
        tracks.add (entry);
    }

    auto result = object ({ { "preview", preview },
                            { "where", passes->names() },
                            { "totalAccents", total },
                            { "tracks", tracks },
                            { "note", "Each accent is a short output-gain boost starting 15 ms before the syllable (the "
                                      "plug-in's edges ramp over 30 ms) and ending with it; line starts lift the first "
                                      "syllable of each phrase wherever it falls in the bar. The static output gain was "
                                      "lowered by the loudness the accents add, so each vocal keeps its balance. They are "
                                      "heard while Logic plays and are not in measure_master's or judge_mix's offline "
                                      "render." } });
    if (lastTempoNote.isNotEmpty())
        set (result, "tempoNote", lastTempoNote);
    // A call with some failures and some planned hits carries the errors in the track entries
    // alone. The top-level error needs a failed track and a total of zero.
    const bool anyError = std::any_of (tracks.begin(), tracks.end(), [] (const juce::var& e) { return e.hasProperty ("error"); });
    if (anyError && total == 0)
        set (result, "error", "No accents were set: " + juce::JSON::toString (juce::var (tracks), true).substring (0, 400));
    return result;
}
} // namespace vesk::brain
