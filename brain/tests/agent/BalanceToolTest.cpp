// balance_vocals and the post-run balance check over capture folders written the
// way the plug-in writes them, through the tool desk, fake plug-ins and a fake mixer.
#include "brain/ToolResults.h"
#include "brain/agent/BalanceRules.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/Balance.h"

#include "DeskRig.h"
#include "MovesFixture.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureSegment;

namespace
{
// Sixteen seconds at this rate make 768000 samples per track; a bar of two seconds is 96000, the
// figure the rig puts in its song model.
constexpr double fs = 48000.0;
constexpr double seconds = 16.0; // eight bars at 120 BPM

// White noise at an RMS level, in the stretches [from, to) seconds given (the whole song without).
std::vector<float> noiseAt (double db, unsigned seed, std::vector<std::pair<double, double>> sung = {})
{
    std::vector<float> x ((std::size_t) (seconds * fs));
    std::mt19937 random (seed);
    // The standard deviation of zero-mean noise is its RMS, so -20 dB gives 0.1.
    std::normal_distribution<float> noise (0.0f, (float) std::pow (10.0, db / 20.0));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        bool on = sung.empty();
        for (const auto& [from, to] : sung)
            on = on || (t >= from && t < to);
        // Drawn for silent samples too, so a seed gives the same noise at a given position
        // whichever stretches are sung.
        const float v = noise (random);
        x[i] = on ? v : 0.0f;
    }
    return x;
}

// The peak-1 band the low-mid trim writes, beside the usual layout.
const char* const peakSpecs[] = {
    R"({"id": "peak1Freq", "name": "Low-Mid Freq", "unit": "Hz", "min": 100, "max": 2000, "default": 400})",
    R"({"id": "peak1Gain", "name": "Low-Mid Gain", "unit": "dB", "min": -18, "max": 18, "default": 0})",
    R"({"id": "peak1Q", "name": "Low-Mid Q", "min": 0.3, "max": 6, "default": 1})",
};

// Builds a captured session one track at a time and keeps the samples, so tests can measure levels
// on their own and need not rely on the tool's figures. Each call of track writes the capture,
// extends the song model, copies it into the desk's workspace and registers a live fake plug-in
// under the same id. Balancing then reads the capture and writes to the plug-in, and the session's
// parameter values show the outcome.
struct BalanceRig : DeskRig
{
    juce::File folder = support.path().getChildFile ("Sessions").getChildFile ("take-1");
    vesk::testing::CaptureFolderWriter writer { folder };
    // The rig's own copy; the tool reads the one in the workspace, so an edit here counts only
    // once it is assigned there.
    analysis::SongModel model;
    std::map<juce::String, std::vector<float>> audio;
    std::map<juce::String, std::shared_ptr<FakePlugin>> plugins;

    BalanceRig()
    {
        model.sampleRate = fs;
        model.bpm = 120.0;
        model.barSamples = 96000.0;
        model.lengthBars = 8;
        // Bars count from 1 and the end bar is not included, so 1 to 9 covers all eight.
        model.sections.push_back ({ 1, "verse", "A", 1, 9, 0.9 });
        mixer.strips.clear();
    }

    // A track captured with these samples, classed as given, live in the session.
    std::shared_ptr<FakePlugin> track (const juce::String& id, const juce::String& name, const juce::String& cls,
                                       std::vector<float> samples, const juce::String& params = "{}", int mode = -1)
    {
        // Without an explicit mode, an instrumental gets 1 and every other class gets 0, unknown
        // included.
        if (mode < 0)
            mode = cls == "instrumental" ? 1 : 0;
        // Has to come before the next line, which moves the samples away.
        writer.write ({ id, name, mode, fs, { CaptureSegment::mono (0, samples) } });
        audio[id] = std::move (samples);
        analysis::SongModel::Instance instance;
        instance.instanceId = id;
        instance.track = name;
        instance.contentClass = cls;
        model.instances.push_back (instance);
        tools.workspace().folder = folder;
        tools.workspace().song = model;

        auto h = hello (id, name, mode, "logic", params);
        for (const auto* spec : peakSpecs)
            h["paramSpec"].getArray()->add (agenttest::json (spec));
        auto plugin = std::make_shared<FakePlugin> (session);
        plugin->id = id;
        session.registerInstance (h, plugin);
        // Starts the instance with an empty list of moves; a test that wants some reports its own
        // later.
        plugin->reportMetrics ("paramMap", {});
        plugins[id] = plugin;
        return plugin;
    }

    double param (const juce::String& id, const juce::String& param) const
    {
        // The id has to be registered; a parameter the session has no value for reads as 0.
        const auto instance = session.find (id);
        return instance->params.count (param) > 0 ? instance->params.at (param) : 0.0;
    }

    // The K-weighted energy of a track's capture over the blocks where `over` sings, at a gain.
    double energy (const juce::String& id, const juce::String& over, double gainDb) const
    {
        const auto blocksOf = [this] (const juce::String& which) {
            return mix::kWeightedBlocks ({ fs, 0, audio.at (which), {} }, 4800);
        };
        const auto mine = blocksOf (id);
        // Activity comes from the other track: energy of b over v counts the beat only while the
        // vocal sings.
        const auto active = balance::activeBlocks (blocksOf (over));
        double sum = 0.0;
        for (std::size_t i = 0; i < mine.size() && i < active.size(); ++i)
            if (active[i])
                sum += mine[i];
        // A gain scales energy by 10^(dB/10), so it can be applied to the sum without filtering
        // again: -3 dB roughly halves it.
        return sum * std::pow (10.0, gainDb / 10.0);
    }

    juce::var balance (const juce::String& args = "{}") { return call ("balance_vocals", args); }
};

double db (double ratio)
{
    // Ten and not twenty, because the ratio is of energies: 2 gives about 3 dB.
    return 10.0 * std::log10 (ratio);
}

// A vocal's entry in a result, by its track.
juce::var entryFor (const juce::var& result, const juce::String& track)
{
    // The result has to carry a vocals array; a track not in it gives a void value, which a test
    // can use to show it was left out.
    for (const auto& v : *result["vocals"].getArray())
        if (v["track"].toString() == track)
            return v;
    return {};
}
} // namespace

TEST (BalanceRules, LowMidCutAndNumberTexts)
{
    struct Case
    {
        double lowMid;
        std::optional<double> cut;
    };
    // The cuts fit (lowMid - 4) / 2 held at 2 dB: 7 gives 1.5, and 12 would give 4. Up to and
    // including 6 there is no cut, so just above it the cut starts at about 1 dB and not at 0.
    for (const auto& c : { Case { 6.0, std::nullopt }, Case { 5.0, std::nullopt }, Case { 6.01, 1.005 }, Case { 7.0, 1.5 },
                           Case { 8.0, 2.0 }, Case { 12.0, 2.0 } })
        EXPECT_EQ (balancerules::lowMidCutDb (c.lowMid), c.cut) << c.lowMid;

    // One decimal, halves away from zero; -0.04 rounds to zero and takes the plus sign.
    EXPECT_EQ (balancerules::signedText (0.0), "+0.0");
    EXPECT_EQ (balancerules::signedText (-0.04), "+0.0");
    EXPECT_EQ (balancerules::signedText (1.25), "+1.3");
    EXPECT_EQ (balancerules::signedText (-3.25), "-3.3");
    // Signs are dropped, and both ends read 4.0 after rounding, so one number is given in place of
    // a range.
    EXPECT_EQ (balancerules::rangeText ({ -4.02, -3.98 }), "4.0");
    EXPECT_EQ (balancerules::rangeText ({ 3.5, 4.46, 4.0 }), "3.5 to 4.5");
}

TEST (BalanceVocals, SettingsAreJudgedBeforeAnythingIsRendered)
{
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-20, 1));
    rig.track ("v", "Lead Vox", "lead_vocal", noiseAt (-26, 2));
    const juce::String settings = "lead_over_beat_db, double_under_lead_db, adlib_under_lead_db and max_move_db must be "
                                  "numbers in a sensible range (for example 1.5, 4, 6 and 15).";
    struct Case
    {
        const char* args;
        juce::String error;
    };
    // A number written as a string is refused. The entry with 31 also has a target without a track
    // and still gets the settings error, so the settings are checked first. A track of blanks
    // counts as missing.
    const Case cases[] = {
        { R"({"max_move_db": 0.5})", settings },
        { R"({"max_move_db": 25})", settings },
        { R"({"lead_over_beat_db": -21})", settings },
        { R"({"double_under_lead_db": "4"})", settings },
        { R"({"adlib_under_lead_db": 31, "targets": [{"role": "lead"}]})", settings },
        { R"({"targets": [{"role": "lead"}]})", "Every entry of targets needs a 'track'." },
        { R"({"targets": [{"track": "  "}]})", "Every entry of targets needs a 'track'." },
        { R"({"targets": [{"track": "Lead Vox", "role": "backing"}]})", "A target's role must be lead, double or adlib." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        juce::StringArray progress;
        // Goes to the desk directly to pass a progress callback; a render would report through it,
        // so an empty list shows the call ended before that.
        const auto result = rig.tools.call ("balance_vocals", agenttest::json (c.args), rig.changes,
                                            [&progress] (const juce::String& p) { progress.add (p); }, nullptr);
        EXPECT_EQ (text (result), text (errorResult (c.error)));
        EXPECT_TRUE (progress.isEmpty()) << progress.joinIntoString ("|");
    }

    DeskRig nothing;
    nothing.add ("v", "Lead Vox", 0);
    EXPECT_EQ (nothing.call ("balance_vocals")["error"].toString(), "There is no captured session yet. Call capture_song first.");
    EXPECT_TRUE (rig.changes.changes().empty());
    // Refused calls are not remembered as the settings of the last balance.
    EXPECT_TRUE (rig.tools.unit<BalanceTools>().balanceArgs().isVoid());
}

TEST (BalanceVocals, SetsTheStackAgainstTheBeatByOwnMeasurement)
{
    struct Case
    {
        const char* args;
        double stackOverBeat, doubleUnder;
    };
    // The first pair is the defaults. With the double 4 dB under the lead, the two together are
    // about 1.46 dB above the lead alone, so a stack 1.5 dB over the beat leaves the lead itself
    // almost level with it.
    const Case cases[] = {
        { "{}", 1.5, 4.0 },
        { R"({"lead_over_beat_db": true})", 1.0, 4.0 }, // true counts as 1
        { R"({"lead_over_beat_db": -3, "double_under_lead_db": 6, "targets": [{"track": " LEAD VOX ", "over_beat_db": 40}]})",
          -3.0, 6.0 }, // a wish out of range is ignored
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        BalanceRig rig;
        rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
        rig.track ("v", "Lead Vox", "lead_vocal", noiseAt (-27, 2), R"({"outputGain": -3})");
        rig.track ("d", "Double", "unknown", noiseAt (-24, 3)); // a Vocal-mode track the analysis could not class
        // Changes the class after track has copied the model, so the copy in the workspace has to
        // be replaced on the next line.
        rig.model.instances.back().contentClass = "double_or_harmony";
        rig.tools.workspace().song = rig.model;

        const auto result = rig.balance (c.args);
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
        EXPECT_EQ ((int) result["vocalsMoved"], 2) << text (result);
        EXPECT_TRUE ((bool) result["changed"]);
        EXPECT_EQ (result["where"].toString(), "VeskEQ outputGain");

        // Levels as the test measures them, with the gains the tool set.
        const double lead = rig.param ("v", "outputGain"); // the capture is as it was before the strip's gain
        const double dbl = rig.param ("d", "outputGain");
        EXPECT_EQ (std::round (rig.param ("v", "outputGain") * 100.0) / 100.0, rig.param ("v", "outputGain"));
        // Different seeds give unrelated noise, so the energies of the voices simply add. All
        // three tracks are measured over the lead's active blocks.
        const double stack = rig.energy ("v", "v", lead) + rig.energy ("d", "v", dbl);
        EXPECT_NEAR (db (stack / rig.energy ("b", "v", 0.0)), c.stackOverBeat, 0.3);
        EXPECT_NEAR (db (rig.energy ("v", "v", lead) / rig.energy ("d", "v", dbl)), c.doubleUnder, 0.3);
        EXPECT_EQ (entryFor (result, "Double")["role"].toString(), "double");
        EXPECT_EQ (entryFor (result, "Double")["setAgainst"].toString(), "Lead Vox");
        // The arguments are kept as they were given, even a wish that was ignored.
        EXPECT_EQ (text (rig.tools.unit<BalanceTools>().balanceArgs()), text (agenttest::json (c.args)));
    }
}

TEST (BalanceVocals, MovesOnTheOutputGainFollowTheNewLevel)
{
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    // The capture is 27 dB under the beat and the gain of 23 brings it to 4 under. The default
    // target asks for 5.5 dB more even before the moves are counted, but only 1 dB is left below
    // the top of 24.
    auto lead = rig.track ("v", "Lead", "lead_vocal", noiseAt (-45, 2), R"({"outputGain": 23})");
    lead->reportMetrics ("paramMap", agenttest::json (R"([{"startBar": 1, "endBar": 3, "param": "outputGain", "value": -6},
                                               {"startBar": 3, "endBar": 5, "param": "outputGain", "value": -2, "endValue": 20},
                                               {"startBar": 1, "endBar": 9, "param": "spaceReverbMix", "value": 30}])"));

    const auto result = rig.balance();
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ (rig.param ("v", "outputGain"), 24.0); // held at the parameter's top
    // -6 becomes -5, -2 to 20 becomes -1 to 21, and the move on spaceReverbMix keeps its 30.
    EXPECT_EQ (spansOf (lastSpans (*lead)),
               "outputGain 1-3=-5 outputGain 3-5=-1>21 spaceReverbMix 1-9=30"); // moved by the clamped +1 dB
    const auto& changes = rig.changes.changes();
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_EQ (changes[1].reason, "kept the moves on the output gain where they were against the new level");
}

TEST (BalanceVocals, MovesThatCouldNotFollowAreReported)
{
    // The level is set, then the plug-in cannot be reached for its moves.
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    auto lead = rig.track ("v", "Lead", "lead_vocal", noiseAt (-30, 2));
    lead->reportMetrics ("paramMap", agenttest::json (R"([{"startBar": 1, "endBar": 3, "param": "outputGain", "value": -6}])"));
    // Captures a raw pointer because the plug-in itself holds this callback; a shared one would
    // keep it alive for good. Refusing starts at the first set_params, so the level goes through
    // and the moves sent after it do not.
    lead->onSend = [raw = lead.get()] (const juce::var& message) {
        if (message["type"].toString() == "set_params")
            raw->mode = FakePlugin::Mode::Refuse;
    };

    const auto result = rig.balance();
    const auto entry = entryFor (result, "Lead");
    EXPECT_TRUE ((bool) entry["applied"]);
    EXPECT_EQ ((int) result["vocalsMoved"], 1);
    const auto why = "The level was set, but its moves over time were not moved with it: Could not reach Lead" + dot()
                     + "Vocal. Nothing was changed.";
    EXPECT_EQ (entry["error"].toString(), why);
    EXPECT_EQ (result["error"].toString(), "Some levels were not set: Lead: " + why + ". Do not tell the user those were done.");
}

TEST (BalanceVocals, OutputGainMovesCountInTheVocalsLoudness)
{
    // The same vocal with and without a -10 dB output-gain move over the whole song.
    double gains[2] = {};
    for (int withMoves = 0; withMoves < 2; ++withMoves)
    {
        BalanceRig rig;
        rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
        auto lead = rig.track ("v", "Lead", "lead_vocal", noiseAt (-14, 2));
        if (withMoves == 1)
            lead->reportMetrics ("paramMap", agenttest::json (R"([{"startBar": 1, "endBar": 9, "param": "outputGain", "value": -10}])"));
        // A preview is enough, as only the proposed gain is compared. The vocal starts 4 dB over
        // the beat and the target is 1.5, so about -2.5 dB is proposed without the move and +7.5
        // dB with it; the limit of 24 clips neither.
        const auto result = rig.balance (R"({"preview": true, "max_move_db": 24})");
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
        gains[withMoves] = (double) entryFor (result, "Lead")["gainDb"];
    }
    EXPECT_NEAR (gains[1] - gains[0], 10.0, 0.3);
}

TEST (BalanceVocals, FadersMoveWithinTheirTravel)
{
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-10, 1));
    rig.track ("v", "Lead", "lead_vocal", noiseAt (-45, 2));
    rig.mixer.strips = { strip ("Beat", 0), strip ("Lead", 1, -10.0f) };

    // 25 dB too quiet: the fader standing at -10 can go up 16 dB.
    const auto result = rig.balance (R"({"use_faders": true, "max_move_db": 24})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ (result["where"].toString(), "Logic faders");
    EXPECT_EQ ((double) entryFor (result, "Lead")["gainDb"], 16.0) << text (result);
    // -10 plus the 16 dB allowed puts the fader at 6, the top of its travel.
    EXPECT_EQ (rig.mixer.findTrack ("Lead")->faderDb, 6.0f);
    EXPECT_EQ (rig.param ("v", "outputGain"), 0.0);

    // A vocal the surface does not show is named in the error; faders off without a mixer.
    BalanceRig hidden;
    hidden.track ("b", "Beat", "instrumental", noiseAt (-10, 1));
    hidden.track ("v", "Lead", "lead_vocal", noiseAt (-30, 2));
    hidden.mixer.strips = { strip ("Beat", 0) };
    const auto missing = hidden.balance (R"({"use_faders": true})");
    EXPECT_EQ (entryFor (missing, "Lead")["error"].toString(), "Logic has no track named 'Lead' on the control surface.");
    EXPECT_EQ (missing["error"].toString(), "Some levels were not set: Lead: Logic has no track named 'Lead' on the control "
                                            "surface.. Do not tell the user those were done.");
    // With the mixer gone, the call falls back to the plug-ins' gain and warns, where a missing
    // strip above was an error.
    hidden.mixer.connected = false;
    const auto offline = hidden.balance (R"({"use_faders": true})");
    EXPECT_EQ (offline["where"].toString(), "VeskEQ outputGain");
    EXPECT_TRUE (juce::JSON::toString (offline["warnings"]).contains ("Faders were asked for but Logic's mixer is not connected"));
}

TEST (BalanceVocals, APreviewWritesNothing)
{
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    rig.track ("v", "Lead", "lead_vocal", noiseAt (-30, 2));
    // Sings in two single seconds only; its class says nothing, so the role has to come from the
    // name.
    rig.track ("a", "Ad-Lib 2", "unknown", noiseAt (-30, 3, { { 2, 3 }, { 10, 11 } }));
    // A real run first, so that there are remembered settings and moved gains the preview could
    // disturb.
    rig.balance (R"({"lead_over_beat_db": 2})");
    rig.changes = {};
    for (auto& [id, plugin] : rig.plugins)
        plugin->clear();

    const auto preview = rig.balance (R"({"preview": true, "lead_over_beat_db": -5})");
    EXPECT_FALSE ((bool) preview["changed"]) << text (preview);
    EXPECT_EQ ((int) preview["vocalsMoved"], 0);
    EXPECT_FALSE (preview.hasProperty ("note"));
    EXPECT_EQ (entryFor (preview, "Ad-Lib 2")["role"].toString(), "adlib"); // by its name
    for (const auto& v : *preview["vocals"].getArray())
        EXPECT_FALSE (v.hasProperty ("applied") || v.hasProperty ("error")) << text (v);
    for (auto& [id, plugin] : rig.plugins)
        EXPECT_TRUE (plugin->messages().empty()) << id;
    EXPECT_TRUE (rig.changes.changes().empty());
    // Still the 2 of the real run and not the -5 of the preview, so a later balance check aims at
    // what was really set.
    EXPECT_EQ (text (rig.tools.unit<BalanceTools>().balanceArgs()), text (agenttest::json (R"({"lead_over_beat_db": 2})")));
}

TEST (BalanceVocals, CrowdedLowMidsCostTheLayersTheirLowMidBand)
{
    // Vocals all low mids against a beat of high noise: the layers give up 2 dB at 320 Hz.
    const auto lowMids = [] (double db, unsigned seed) {
        auto x = noiseAt (db, seed);
        // A one-pole low-pass around 500 Hz keeps the vocal in the low mids.
        const float a = (float) std::exp (-2.0 * M_PI * 500.0 / fs);
        // a is about 0.937 here, so each output takes some 6% of the new sample and keeps the rest
        // from the last one.
        float y = 0.0f;
        for (auto& s : x)
            s = y = (1.0f - a) * s + a * y;
        return x;
    };
    const auto highs = [] (double db, unsigned seed) {
        auto x = noiseAt (db, seed);
        float previous = 0.0f;
        for (auto& s : x)
        {
            // The difference of neighbouring samples cancels slow movement and leaves the highs;
            // the old sample has to be saved before s is overwritten.
            const float v = s - previous;
            previous = s;
            s = v;
        }
        return x;
    };
    struct Case
    {
        bool preview;
        const char* doubleParams;
        const char* ends;
    };
    // Only the first case may write. The preview suggests the same cut, and in the last one the
    // band already stands at -2, so it counts as in use and is left alone.
    const Case cases[] = {
        { false, "{}", "dB taken off each double and adlib" },
        { true, "{}", "dB suggested off each double and adlib" },
        { false, R"({"peak1Gain": -2})", "dB suggested off each double and adlib" }, // left alone: nothing was taken
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ends);
        BalanceRig rig;
        rig.track ("b", "Beat", "instrumental", highs (-12, 1));
        rig.track ("v", "Lead", "lead_vocal", lowMids (-20, 2));
        auto dbl = rig.track ("d", "Double", "double_or_harmony", lowMids (-24, 3), c.doubleParams);
        const auto result = rig.balance (juce::String (R"({"preview": )") + (c.preview ? "true" : "false") + "}");
        ASSERT_TRUE (result.hasProperty ("lowMidTrims")) << text (result);
        const auto trim = result["lowMidTrims"][0];
        EXPECT_EQ ((double) trim["cutDb"], 2.0);
        EXPECT_EQ ((int) trim["centreHz"], 320);
        EXPECT_TRUE (result["headline"].toString().contains ("low-mid build-up at 250-800 Hz (+"));
        EXPECT_TRUE (result["headline"].toString().endsWith (c.ends)) << result["headline"].toString();
        if (! c.preview && juce::String (c.doubleParams) == "{}")
        {
            EXPECT_TRUE ((bool) trim["applied"]);
            EXPECT_EQ (rig.param ("d", "peak1Gain"), -2.0);
            EXPECT_EQ (rig.param ("d", "peak1Freq"), 320.0);
        }
        else
        {
            EXPECT_FALSE (trim.hasProperty ("applied"));
        }
    }
}

TEST (BalanceVocals, ACaptureWithoutBeatOrVocalsHasNothingToBalance)
{
    BalanceRig vocalsOnly;
    vocalsOnly.track ("v", "Lead", "lead_vocal", noiseAt (-20, 2));
    EXPECT_EQ (vocalsOnly.balance()["error"].toString(),
               "No instrumental track was captured, so there is no beat to balance the vocals against. Nothing was changed.");
    BalanceRig beatOnly;
    beatOnly.track ("b", "Beat", "instrumental", noiseAt (-20, 1));
    // Mode 1 is passed here because an unknown class would get 0 from the rig and could count as a
    // vocal.
    beatOnly.track ("h", "Hook", "unknown", noiseAt (-20, 1), "{}", 1); // a Track-mode instance is beat
    EXPECT_EQ (beatOnly.balance()["error"].toString(), "No vocal track was captured, so there is nothing to balance.");
}

TEST (BalanceVocals, ACopyWithoutCaptureIsMeasuredOnItsSource)
{
    // The arrangement tools imported "Lead (VeskEQ)" from Lead, which is muted in Logic since.
    BalanceRig rig;
    rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    rig.track ("v", "Lead", "lead_vocal", noiseAt (-30, 2));
    auto copy = rig.add ("c", "Lead (VeskEQ)", 0);
    copy->reportMetrics ("paramMap", {});
    // Maps the copy's track name to the instance id of its source, which is where the capture is
    // looked up.
    rig.tools.workspace().importedTracks["Lead (VeskEQ)"] = "v";
    rig.mixer.strips = { strip ("Beat", 0), strip ("Lead", 1, 0.0f, 0.0f, true), strip ("Lead (VeskEQ)", 2) };

    const auto result = rig.balance (R"({"preview": true})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    const auto entry = entryFor (result, "Lead (VeskEQ)");
    EXPECT_EQ (entry["measuredOn"].toString(), "Lead (the track this copy was made from; the copy has no capture of its own)");
    EXPECT_EQ (entry["role"].toString(), "lead");
    EXPECT_TRUE (entryFor (result, "Lead").isVoid()); // muted: left out, and silently
    for (const auto& w : *result["warnings"].getArray())
        EXPECT_FALSE (w.toString().contains ("muted in Logic")) << w.toString();
}

TEST (BalanceCheck, CorrectsOnlyAStackClearlyOffItsTarget)
{
    struct Case
    {
        double moved; // dB the lead is moved after it was balanced
        bool problem;
    };
    // The limits are not even: the vocals may sink about 4.5 dB but rise only about 3 before the
    // check steps in.
    for (const auto& c : { Case { -4.4, false }, Case { -4.6, true }, Case { 2.9, false }, Case { 3.1, true } })
    {
        SCOPED_TRACE (c.moved);
        BalanceRig rig;
        rig.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
        rig.track ("v", "Lead", "lead_vocal", noiseAt (-24, 2));
        // The check is given no target, so this run's setting of 1 dB is what it later measures
        // against.
        ASSERT_FALSE (rig.balance (R"({"lead_over_beat_db": 1})").hasProperty ("error"));
        const double balanced = rig.param ("v", "outputGain");
        // Moves the gain in the session without going through the tool, as a later edit would; the
        // reset after it leaves the change list empty for the check.
        rig.session.updateParams ("v", agenttest::json ("{\"outputGain\": " + juce::String (balanced + c.moved) + "}"));
        rig.changes = {};

        const auto note = rig.tools.enforceBalance (rig.changes, {}, nullptr);
        if (! c.problem)
        {
            EXPECT_EQ (note, "");
            EXPECT_TRUE (rig.changes.changes().empty());
            continue;
        }
        EXPECT_TRUE (note.startsWith ("Balance check before this summary: the vocals over Lead ")) << note;
        EXPECT_TRUE (note.contains (". I ran balance_vocals to fix it: all vocals together sit +1.0 LU over the beat.")) << note;
        // Back to the remembered +1 and not the default of 1.5, which would end half a decibel
        // higher.
        EXPECT_NEAR (rig.param ("v", "outputGain"), balanced, 0.05);
    }
}

TEST (BalanceCheck, SaysWhatItCouldNotDo)
{
    {
        // Declared before the desk works, so it catches the log line; the scope ends the capture
        // before the next part.
        vesk::testing::LogCapture log;
        DeskRig nothing;
        nothing.add ("v", "Lead", 0);
        EXPECT_EQ (nothing.tools.enforceBalance (nothing.changes, {}, nullptr), "");
        EXPECT_TRUE (log.contains ("Balance check skipped: There is no captured session yet. Call capture_song first."));
    }

    // A plug-in that cannot be reached: part failed, and the note keeps the model's instruction out.
    BalanceRig refused;
    refused.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    // 16 dB under the beat, far past the limit, so the check tries a correction even with no
    // balance run before.
    refused.track ("v", "Lead", "lead_vocal", noiseAt (-34, 2))->mode = FakePlugin::Mode::Refuse;
    const auto partly = refused.tools.enforceBalance (refused.changes, {}, nullptr);
    EXPECT_TRUE (partly.contains (". I ran balance_vocals but part of it failed: Some levels were not set: Lead: ")) << partly;
    EXPECT_FALSE (partly.contains ("Do not tell the user"));

    // Stop pressed while the correction renders: it could not correct.
    BalanceRig stopped;
    stopped.track ("b", "Beat", "instrumental", noiseAt (-18, 1));
    stopped.track ("v", "Lead", "lead_vocal", noiseAt (-34, 2));
    std::atomic<bool> stop { false };
    int renders = 0;
    // The first progress report leaves the flag alone, so the check itself finishes and finds the
    // problem; the second falls in the correction, which then cancels before it writes.
    const auto note = stopped.tools.enforceBalance (stopped.changes, [&] (const juce::String&) {
        if (++renders == 2)
            stop = true;
    }, &stop);
    EXPECT_TRUE (note.endsWith (". I could not correct it: Cancelled.")) << note;
    EXPECT_TRUE (stopped.changes.changes().empty());
}
