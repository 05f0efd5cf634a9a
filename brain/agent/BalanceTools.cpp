// The balance tools' rows, balance_vocals and the post-run balance check: the vocal
// stack measured on an offline render of the mix, planned against the beat and set
// through the plug-ins' output gain or Logic's faders.
#include "brain/agent/BalanceTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/BalanceRules.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/LogicMixerTools.h"
#include "brain/agent/MovesTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/SongJobTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/jobs/JobStructure.h"
#include "brain/mix/OfflineMix.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/Accent.h"
#include "brain/moves/Balance.h"

#include <array>
#include <cmath>

namespace vesk::brain
{
using namespace tooltext;
using namespace balancerules;

namespace
{
// What the tool and the check measure before they plan.
struct Setup
{
    juce::String error;
    std::vector<balance::Vocal> vocals;
    std::vector<Instance> instances;
    juce::StringArray measuredOn;
    std::vector<double> beatBlocks;
    std::vector<mix::StereoBuffer> vocalAudio;
    mix::StereoBuffer beat;
    balance::Config config;
    moves::Grid grid;
    std::size_t blockSize = 1;
    juce::StringArray warnings;
    bool useFaders = false;
};

Setup failed (const juce::String& error)
{
    Setup s;
    s.error = error;
    return s;
}

bool isVocalClass (const juce::String& cls)
{
    return cls == "lead_vocal" || cls == "double_or_harmony" || cls == "adlib_vocal";
}

// The analysis's class of a strip, else a guess from its mode and name.
juce::String classOf (const analysis::SongModel& model, const juce::String& id, bool vocal, const juce::String& track)
{
    for (const auto& captured : model.instances)
        if (captured.instanceId == id && captured.contentClass != "unknown")
            return captured.contentClass;
    if (! vocal)
        return "instrumental";
    return analysis::isAdlibName (track) ? "adlib_vocal" : "lead_vocal";
}

balance::Kind kindOf (const juce::String& cls)
{
    if (cls == "double_or_harmony")
        return balance::Kind::Double;
    if (cls == "adlib_vocal")
        return balance::Kind::Adlib;
    return balance::Kind::Lead;
}

bool present (const juce::var& v)
{
    return ! v.isVoid() && ! v.isUndefined();
}

// A setting within [low, high], the default when absent; false when it is given but no such number.
bool readSetting (const juce::var& args, const char* key, double low, double high, double& out)
{
    const auto v = args.getProperty (key, {});
    if (! present (v))
        return true;
    const auto x = json::number (v);
    if (! x || *x < low || *x > high)
        return false;
    out = *x;
    return true;
}

std::optional<double> inRange (const juce::var& v, double low, double high)
{
    const auto x = json::number (v);
    return x && *x >= low && *x <= high ? x : std::nullopt;
}

// The stem's audio, taken out of the render: each is used once.
mix::StereoBuffer takeAudio (offline::Stem& stem)
{
    return { stem.sampleRate, stem.startSample, std::move (stem.left), std::move (stem.right) };
}

using Bands = std::array<double, 6>;

// The balanced vocals summed (with their planned gains when asked) against the beat, per band.
std::optional<Bands> stackBands (const Setup& setup, const balance::Plan& plan, bool withGains)
{
    if (setup.vocalAudio.empty())
        return std::nullopt;
    std::vector<mix::StereoBuffer> scaled;
    for (std::size_t i = 0; i < setup.vocalAudio.size() && i < plan.results.size(); ++i)
    {
        if (! plan.results[i].usable)
            continue;
        auto audio = setup.vocalAudio[i];
        if (withGains)
        {
            const auto g = (float) std::pow (10.0, plan.results[i].gainDb / 20.0);
            for (auto& x : audio.left)
                x *= g;
            for (auto& x : audio.right)
                x *= g;
        }
        scaled.push_back (std::move (audio));
    }
    if (scaled.empty())
        return std::nullopt;
    std::vector<const mix::StereoBuffer*> parts;
    for (const auto& s : scaled)
        parts.push_back (&s);
    return mix::vocalToBeatDb (mix::sum (parts), setup.beat);
}

juce::var bandsVar (const Bands& bands)
{
    return object ({ { "sub", roundTo (bands[0], 1) },
                     { "low", roundTo (bands[1], 1) },
                     { "lowMid", roundTo (bands[2], 1) },
                     { "mid", roundTo (bands[3], 1) },
                     { "presence", roundTo (bands[4], 1) },
                     { "air", roundTo (bands[5], 1) } });
}

// Runs the song-structure job on the capture folder, which stores the model in the workspace.
juce::var analyseSong (EngineerTools& tools, const juce::File& folder, const JobContext& ctx)
{
    return SongStructure (tools.environment())
        .run (object ({ { "session_dir", folder.getFullPathName() } }), ctx, tools.workspace());
}

// The vocal's block energies as its output-gain moves over time play them.
std::vector<double> withOutputGainMoves (const std::vector<double>& blocks, const std::vector<moves::MapSpan>& spans,
                                         double currentGain, const moves::Grid& grid, std::size_t blockSize)
{
    return accent::withEnvelope (blocks, spans, "outputGain", currentGain, grid, blockSize);
}

const char* kindWord (balance::Kind kind)
{
    return kind == balance::Kind::Double ? "double" : kind == balance::Kind::Adlib ? "adlib" : "lead";
}

// Reads the settings, renders the mix and measures the beat and every vocal on it.
Setup prepare (EngineerTools& tools, const juce::var& args, const JobContext& ctx)
{
    Setup setup;
    auto& config = setup.config;
    bool good = true;
    good = readSetting (args, "lead_over_beat_db", -20.0, 20.0, config.leadOverBeatDb) && good;
    good = readSetting (args, "double_under_lead_db", -10.0, 30.0, config.doubleUnderLeadDb) && good;
    good = readSetting (args, "adlib_under_lead_db", -10.0, 30.0, config.adlibUnderLeadDb) && good;
    good = readSetting (args, "max_move_db", 1.0, 24.0, config.maxMoveDb) && good;
    if (! good)
        return failed ("lead_over_beat_db, double_under_lead_db, adlib_under_lead_db and max_move_db must be numbers in a "
                       "sensible range (for example 1.5, 4, 6 and 15).");
    setup.useFaders = (bool) args.getProperty ("use_faders", false);

    if (const auto targets = args.getProperty ("targets", {}); targets.isArray())
        for (const auto& entry : *targets.getArray())
        {
            const auto trackValue = entry.getProperty ("track", {});
            const auto key = present (trackValue) ? trackValue.toString().trim().toLowerCase() : juce::String();
            if (key.isEmpty())
                return failed ("Every entry of targets needs a 'track'.");
            balance::Override wish;
            if (const auto role = entry.getProperty ("role", {}); present (role))
            {
                wish.kind = balance::parseKind (role.toString());
                if (! wish.kind)
                    return failed ("A target's role must be lead, double or adlib.");
            }
            wish.overBeatDb = inRange (entry.getProperty ("over_beat_db", {}), -30.0, 20.0);
            wish.underLeadDb = inRange (entry.getProperty ("under_lead_db", {}), -10.0, 30.0);
            config.overrides[key] = wish;
        }

    auto& workspace = tools.workspace();
    const auto folder = workspace.folder;
    if (folder == juce::File() || ! folder.isDirectory())
        return failed ("There is no captured session yet. Call capture_song first.");
    if (! workspace.song)
    {
        const auto job = analyseSong (tools, folder, ctx);
        if (! workspace.song)
        {
            const auto error = job.getProperty ("error", {}).toString();
            return failed (error.isNotEmpty() ? error : juce::String ("The song could not be analysed."));
        }
    }
    const auto& model = *workspace.song;

    auto& env = tools.environment();
    const auto live = env.session.liveInstances();
    juce::StringArray notes;
    const auto captures = analysis::loadSession (folder, workspace.instances, notes);
    const auto hasAudio = [&captures] (const juce::String& id) {
        for (const auto& c : captures)
            if (c.instanceId == id && ! c.segments.empty())
                return true;
        return false;
    };

    // Copies imported by the arrangement and timing tools sound their source's capture.
    offline::CopiesMap copies;
    for (const auto& [track, source] : workspace.importedTracks)
        for (const auto& instance : live)
            if (instance.trackName.equalsIgnoreCase (track) && instance.role() == Role::Vocal && ! hasAudio (instance.id)
                && hasAudio (source))
                copies[source] = instance.id;

    ctx.report ("Rendering the mix to measure the vocals...");
    auto rendered = offline::renderMix (folder, live, env.mixer, offline::MixSource::Tracks, nullptr,
                                              [&ctx] { return ctx.isCancelled(); }, &copies);
    if (ctx.isCancelled())
        return failed ("Cancelled.");
    auto& built = rendered.mix;
    if (built.mix.left.empty() || ! (built.sampleRate > 0.0))
        return failed ("The capture holds no audio to measure"
                       + (built.notes.isEmpty() ? juce::String() : ": " + built.notes.joinIntoString (" ")));

    setup.warnings.addArray (built.notes);
    for (const auto& skipped : built.skipped)
        if (! skipped.contains ("muted in Logic"))
            setup.warnings.add ("Left out: " + skipped);
    if (! (model.barSamples > 0.0))
        setup.warnings.add ("The song model has no tempo, so adlibs are only held under the leads over the whole song, not "
                            "bar by bar.");

    const double rate = built.sampleRate;
    setup.blockSize = (std::size_t) juce::jmax (1LL, roundHalfAway (rate * 0.1));
    // Bars counted from where the song's bar 1 lies, as the plug-in plays them.
    setup.grid = { rate, model.barSamples, model.origin };
    config.sampleRate = rate;
    config.barSamples = model.barSamples;

    // Everything rendered from its own capture that is no vocal is the beat, summed in one go.
    std::vector<mix::StereoBuffer> beatParts;
    for (auto& stem : built.stems)
        if (stem.sourceInstanceId.isEmpty()
            && ! isVocalClass (classOf (model, stem.instanceId, stem.role == Role::Vocal, stem.trackName)))
            beatParts.push_back (takeAudio (stem));
    std::vector<const mix::StereoBuffer*> beatPointers;
    for (const auto& part : beatParts)
        beatPointers.push_back (&part);
    setup.beat = mix::sum (beatPointers);
    beatParts.clear();
    if (setup.beat.empty())
        return failed ("No instrumental track was captured, so there is no beat to balance the vocals against. Nothing was "
                       "changed.");
    setup.beatBlocks = mix::kWeightedBlocks (setup.beat, setup.blockSize);

    auto& mixer = tools.gatedMixer();
    const bool mixerConnected = setup.useFaders && mixer.isConnected();
    for (auto& stem : built.stems)
    {
        const bool copy = stem.sourceInstanceId.isNotEmpty();
        const auto cls = classOf (model, copy ? stem.sourceInstanceId : stem.instanceId, copy || stem.role == Role::Vocal,
                                  stem.trackName);
        if (! isVocalClass (cls))
            continue;
        const auto instance = std::find_if (live.begin(), live.end(), [&stem] (const Instance& i) { return i.id == stem.instanceId; });
        if (instance == live.end())
            continue;

        auto audio = takeAudio (stem);
        const auto* gain = instance->findSpec ("outputGain");
        const double currentGain = gain != nullptr ? instance->valueOf (*gain) : 0.0;

        balance::Vocal vocal;
        vocal.instanceId = stem.instanceId;
        vocal.trackName = stem.trackName;
        vocal.kind = kindOf (cls);
        // Output-gain moves already written count in the vocal's loudness.
        vocal.blocks = withOutputGainMoves (mix::kWeightedBlocks (audio, setup.blockSize),
                                                  moves::parseMap (instance->metrics.getProperty ("paramMap", {})),
                                                  currentGain, setup.grid, setup.blockSize);
        if (mixerConnected)
        {
            if (const auto strip = mixer.findTrack (stem.trackName))
            {
                vocal.minGainDb = -100.0 - strip->faderDb;
                vocal.maxGainDb = 6.0 - strip->faderDb;
            }
        }
        else if (gain != nullptr)
        {
            vocal.minGainDb = gain->min - currentGain;
            vocal.maxGainDb = gain->max - currentGain;
        }
        setup.vocals.push_back (std::move (vocal));
        setup.vocalAudio.push_back (std::move (audio));
        setup.instances.push_back (*instance);
        setup.measuredOn.add (stem.sourceInstanceId);
    }
    if (setup.vocals.empty())
        return failed ("No vocal track was captured, so there is nothing to balance.");

    for (auto& source : setup.measuredOn)
        if (source.isNotEmpty())
            if (const auto known = env.session.find (source))
                source = known->trackName;

    for (const auto& track : built.tracks)
        if (! track.fromMixer)
        {
            setup.warnings.add ("Logic's mixer could not be read for some tracks, so they were measured at 0 dB and centred.");
            break;
        }
    return setup;
}
} // namespace

BalanceTools::BalanceTools (EngineerTools& deskToUse)
    : ToolUnit (deskToUse),
      paramTools (deskToUse.unit<ParamTools>()),
      movesTools (deskToUse.unit<MovesTools>()),
      mixerTools (deskToUse.unit<LogicMixerTools>()),
      references (deskToUse.unit<SongJobTools>().references())
{
}

const std::vector<ToolRow<BalanceTools>>& BalanceTools::tools()
{
    static const std::vector<ToolRow<BalanceTools>> rows {
        { "balance_vocals", [] (BalanceTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.balanceVocals (a, c, x); } },
        { "accent_vocal", [] (BalanceTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.accentVocal (a, c, x); } },
        { "gate_vocals", [] (BalanceTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.gateVocals (a, c, x); } },
    };
    return rows;
}

juce::var BalanceTools::balanceVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    const auto setup = prepare (desk, args, ctx);
    if (setup.error.isNotEmpty())
        return errorResult (setup.error);
    const auto plan = balance::plan (setup.vocals, setup.beatBlocks, setup.config);
    if (plan.note.isNotEmpty())
        return errorResult (plan.note);

    const bool preview = (bool) args.getProperty ("preview", false);
    const bool faders = setup.useFaders && mixer.isConnected();
    auto warnings = setup.warnings;
    if (setup.useFaders && ! faders)
        warnings.add ("Faders were asked for but Logic's mixer is not connected, so the level is set in the plug-in's output "
                      "gain instead.");

    juce::Array<juce::var> entries;
    juce::StringArray failures;
    std::vector<double> leads, doubles, adlibs;
    int moved = 0;
    for (std::size_t i = 0; i < setup.vocals.size(); ++i)
    {
        const auto& instance = setup.instances[i];
        const auto& r = plan.results[i];
        auto entry = object ({ { "track", instance.trackName }, { "instance", instance.id }, { "role", kindWord (r.kind) } });
        if (setup.measuredOn[(int) i].isNotEmpty())
            set (entry, "measuredOn", setup.measuredOn[(int) i]
                                          + " (the track this copy was made from; the copy has no capture of its own)");
        if (! r.usable)
        {
            set (entry, "note", "Not balanced: " + r.note + ".");
            entries.add (entry);
            continue;
        }

        set (entry, "singsForSeconds", (int) roundTo (r.activeSeconds, 0));
        set (entry, "overBeatBeforeLu", roundTo (r.overBeatDb, 1));
        set (entry, "targetOverBeatLu", roundTo (r.targetOverBeatDb, 1));
        set (entry, "overBeatAfterLu", roundTo (r.afterOverBeatDb, 1));
        set (entry, "gainDb", roundTo (r.gainDb, 1));
        if (r.reference.isNotEmpty())
            set (entry, "setAgainst", r.reference);
        if (r.underLeadBeforeDb && r.underLeadAfterDb)
        {
            set (entry, "underLeadBeforeDb", roundTo (*r.underLeadBeforeDb, 1));
            set (entry, "underLeadAfterDb", roundTo (*r.underLeadAfterDb, 1));
        }
        if (r.closestAfterDb)
            set (entry, "worstSharedBarMarginDb", roundTo (*r.closestAfterDb, 1));
        if (r.note.isNotEmpty())
            set (entry, "note", r.note);
        const balance::StackLevel* stack = nullptr;
        for (const auto& s : plan.stacks)
            if (s.lead == i)
                stack = &s;
        if (r.kind == balance::Kind::Lead && stack != nullptr)
        {
            set (entry, "stackOverBeatBeforeLu", roundTo (stack->beforeDb, 1));
            set (entry, "stackOverBeatAfterLu", roundTo (stack->afterDb, 1));
        }

        if (r.kind == balance::Kind::Lead)
            leads.push_back (r.afterOverBeatDb);
        else if (r.underLeadAfterDb)
            (r.kind == balance::Kind::Double ? doubles : adlibs).push_back (*r.underLeadAfterDb);

        const auto reason = r.kind == balance::Kind::Lead
                                ? "lead sat " + signedText (r.overBeatDb)
                                      + " LU against the beat in the bars it sings; all the vocals together over its bars go to "
                                      + signedText (stack != nullptr ? stack->targetDb : r.targetOverBeatDb)
                                      + " LU, which puts the lead itself at " + signedText (r.overBeatDb + r.gainDb)
                                : juce::String (kindWord (r.kind)) + " sat " + signedText (r.overBeatDb)
                                      + " LU against the beat; target " + signedText (r.targetOverBeatDb) + " ("
                                      + (r.kind == balance::Kind::Double ? "under its lead" : "under the lead") + ")";

        if (! preview && std::abs (r.gainDb) >= 0.05)
        {
            juce::var outcome;
            juce::String movesError;
            if (faders)
            {
                const auto strip = mixer.findTrack (instance.trackName);
                outcome = strip ? mixerTools.setLogicFader (object ({ { "track", instance.trackName },
                                                           { "db", strip->faderDb + r.gainDb },
                                                           { "reason", reason } }),
                                                 changes)
                                : errorResult ("Logic has no track named '" + instance.trackName + "' on the control surface.");
            }
            else if (const auto* spec = instance.findSpec ("outputGain"); spec == nullptr)
            {
                outcome = errorResult (instance.label() + " has no outputGain parameter.");
            }
            else
            {
                const double current = instance.valueOf (*spec);
                const double next = spec->clamp (roundTo (current + r.gainDb, 2));
                const auto existing = moves::parseMap (instance.metrics.getProperty ("paramMap", {}));
                outcome = paramTools.setPluginParams (object ({ { "instance", instance.id },
                                                     { "params", object ({ { "outputGain", next } }) },
                                                     { "reason", reason } }),
                                           changes);
                // The moves on the output gain keep their place against the new level.
                auto shifted = existing;
                bool anyGainSpan = false;
                for (auto& span : shifted)
                    if (span.param == "outputGain")
                    {
                        anyGainSpan = true;
                        span.value = spec->clamp (span.value + next - current);
                        if (span.endValue)
                            span.endValue = spec->clamp (*span.endValue + next - current);
                    }
                if (! outcome.hasProperty ("error") && anyGainSpan)
                {
                    const auto commit = movesTools.commitMoves (instance, existing, shifted,
                                                     "kept the moves on the output gain where they were against the new level",
                                                     "balance_vocals", changes, ctx, juce::Array<juce::var>());
                    if (commit.hasProperty ("error"))
                        movesError = "The level was set, but its moves over time were not moved with it: "
                                     + commit["error"].toString();
                }
            }

            if (outcome.hasProperty ("error"))
            {
                set (entry, "error", outcome["error"]);
                failures.add (instance.trackName + ": " + outcome["error"].toString());
            }
            else
            {
                if (movesError.isNotEmpty())
                {
                    set (entry, "error", movesError);
                    failures.add (instance.trackName + ": " + movesError);
                }
                set (entry, "applied", true);
                ++moved;
            }
        }
        entries.add (entry);
    }

    juce::StringArray headline;
    if (plan.stackOverBeatAfterDb)
        headline.add ("all vocals together sit " + signedText (*plan.stackOverBeatAfterDb) + " LU over the beat");
    if (! leads.empty() && (! doubles.empty() || ! adlibs.empty() || ! plan.stackOverBeatAfterDb))
    {
        const auto [low, high] = std::minmax_element (leads.begin(), leads.end());
        headline.add ("leads on their own " + signedText (*low) + (*high - *low < 0.05 ? juce::String() : " to " + signedText (*high))
                      + " LU over the beat");
    }
    if (! doubles.empty())
        headline.add ("doubles " + rangeText (doubles) + " dB under their lead");
    if (! adlibs.empty())
        headline.add ("adlibs " + rangeText (adlibs) + " dB under the lead");

    const auto before = stackBands (setup, plan, false);
    const auto after = stackBands (setup, plan, true);

    juce::Array<juce::var> trims;
    bool trimApplied = false;
    if (const auto cutDb = after ? lowMidCutDb ((*after)[2]) : std::nullopt)
    {
        const double lowMid = (*after)[2];
        const double cut = *cutDb;
        for (std::size_t i = 0; i < setup.vocals.size(); ++i)
        {
            const auto& r = plan.results[i];
            if (! r.usable || r.kind == balance::Kind::Lead)
                continue;
            const auto& instance = setup.instances[i];
            const auto reason = "low-mid build-up: the vocals together sit " + signedText (lowMid)
                                + " dB over the beat at 250-800 Hz (limit " + signedText (6.0) + "), so this "
                                + kindWord (r.kind) + " gives up " + oneDecimal (cut) + " dB around 320 Hz before the lead is touched";
            auto trim = object ({ { "track", instance.trackName },
                                  { "instance", instance.id },
                                  { "role", kindWord (r.kind) },
                                  { "cutDb", roundTo (cut, 1) },
                                  { "centreHz", 320 } });
            const auto* peak = instance.findSpec ("peak1Gain");
            if (peak == nullptr)
                set (trim, "note", instance.label() + " has no peak1Gain parameter.");
            else if (const double used = instance.valueOf (*peak); std::abs (used) > 0.05)
                set (trim, "note", "Its low-mid band (peak1) is already in use at " + signedText (used)
                                       + " dB, so it was left alone.");
            else if (preview)
                set (trim, "suggested", reason);
            else
            {
                const auto outcome = paramTools.setPluginParams (
                    object ({ { "instance", instance.id },
                              { "params", object ({ { "peak1Freq", 320 }, { "peak1Q", 1 }, { "peak1Gain", -cut } }) },
                              { "reason", reason } }),
                    changes);
                if (outcome.hasProperty ("error"))
                {
                    set (trim, "error", outcome["error"]);
                    failures.add (instance.trackName + ": " + outcome["error"].toString());
                }
                else
                {
                    set (trim, "applied", true);
                    set (trim, "reason", reason);
                    trimApplied = true;
                }
            }
            trims.add (trim);
        }
        // "taken" only for a cut that was made: a preview or layers left alone only suggest it.
        headline.add (trims.isEmpty()
                          ? "low-mid build-up at 250-800 Hz (" + signedText (lowMid)
                                + " dB over the beat) on the lead alone; no layers to trim first, consider a small cut on the lead"
                          : "low-mid build-up at 250-800 Hz (" + signedText (lowMid) + " dB over the beat), " + oneDecimal (cut)
                                + " dB " + (trimApplied ? "taken" : "suggested") + " off each double and adlib");
    }

    auto result = object ({ { "preview", preview },
                            { "changed", moved > 0 || trimApplied },
                            { "vocalsMoved", moved },
                            { "headline", headline.joinIntoString ("; ") },
                            { "vocals", entries },
                            { "leadTargetNote",
                              "The vocals sing as a stack: everything sung over a lead's bars together defaults to "
                                  + signedText (setup.config.leadOverBeatDb)
                                  + " LU over the beat (K-weighted loudness), with doubles and adlibs held under the lead, so "
                                    "the lead itself sits lower when layers ride with it. The genre references hold only "
                                    "whole-mix numbers, no vocal-to-beat levels, so this is an engineering default rather "
                                    "than a reference figure; pass lead_over_beat_db to change it." },
                            { "where", faders ? "Logic faders" : "VeskEQ outputGain" } });
    if (plan.stackOverBeatAfterDb)
    {
        auto stack = object ({});
        if (plan.stackOverBeatBeforeDb)
            set (stack, "overBeatBeforeLu", roundTo (*plan.stackOverBeatBeforeDb, 1));
        set (stack, "overBeatAfterLu", roundTo (*plan.stackOverBeatAfterDb, 1));
        juce::Array<juce::var> perLead;
        for (const auto& s : plan.stacks)
            perLead.add (object ({ { "lead", setup.instances[s.lead].trackName },
                                   { "beforeLu", roundTo (s.beforeDb, 1) },
                                   { "targetLu", roundTo (s.targetDb, 1) },
                                   { "afterLu", roundTo (s.afterDb, 1) } }));
        set (stack, "perLead", perLead);
        set (stack, "note", "All the vocals summed (each as its strip renders it, with the planned gain) against the beat, in "
                            "the bars the leads sing. Per band: sub <60 Hz, low 60-250, lowMid 250-800, mid 800-2.5k, "
                            "presence 2.5-6k, air 6k+; positive is over the beat.");
        if (before && after)
        {
            set (stack, "bandsBeforeDb", bandsVar (*before));
            set (stack, "bandsAfterDb", bandsVar (*after));
        }
        set (result, "stack", stack);
    }
    if (! trims.isEmpty())
        set (result, "lowMidTrims", trims);
    if (! preview)
        set (result, "note", "Measured on the offline render, with each strip's compressor and Logic's faders in it, over the "
                             "bars each vocal sings. Moves over time already on the vocals count; the level is set after the "
                             "compressor, so it does not change how hard it compresses. Everything is one undo step.");
    if (! warnings.isEmpty())
    {
        juce::Array<juce::var> list;
        for (const auto& w : warnings)
            list.add (w);
        set (result, "warnings", list);
    }
    if (! failures.isEmpty())
        set (result, "error", "Some levels were not set: " + failures.joinIntoString ("; ")
                                  + ". Do not tell the user those were done.");

    if (! preview)
        lastBalanceArgs = juce::var (args); // a copy first: the check hands in this very value
    return result;
}

juce::String BalanceTools::enforceBalance (ChangeSet& changes, EngineerTools::Progress progress, const std::atomic<bool>* cancelled)
{
    const JobContext ctx { &changes, progress, cancelled };
    const auto remembered = lastBalanceArgs;
    const auto setup = prepare (desk, remembered, ctx);
    if (setup.error.isNotEmpty())
    {
        juce::Logger::writeToLog ("Balance check skipped: " + setup.error);
        return {};
    }
    const auto plan = balance::plan (setup.vocals, setup.beatBlocks, setup.config);
    if (plan.note.isNotEmpty())
        return {};
    const auto problems = balance::problemsIn (plan, setup.vocals, setup.config);
    if (problems.empty())
        return {};

    const auto result = balanceVocals (remembered, changes, ctx);
    juce::StringArray texts;
    for (const auto& p : problems)
        texts.add (p.text);
    auto note = "Balance check before this summary: " + texts.joinIntoString ("; ") + ". ";
    // The tool's word to the model about claims is not the musician's.
    const auto error = result.getProperty ("error", {}).toString().replace (" Do not tell the user those were done.", "");
    if (error.isNotEmpty() && ! result.hasProperty ("vocals"))
        return note + "I could not correct it: " + error;
    if (result.hasProperty ("error"))
        return note + "I ran balance_vocals but part of it failed: " + error + " " + result["headline"].toString() + ".";
    return note + "I ran balance_vocals to fix it: " + result["headline"].toString() + ".";
}
} // namespace vesk::brain
