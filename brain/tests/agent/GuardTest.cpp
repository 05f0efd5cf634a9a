/*
 * Tests the limits that keep parameter changes moderate unless the musician's words or a named
 * style lift them. Parameters are sorted into groups by role, and the request text becomes an
 * allowance of groups and style values. capParams then holds a call to its limits in stages and
 * records what it cut. The loud level it can use is measured from captured audio, so the later
 * tests write capture folders first. The last test sends requests through the tool itself and
 * checks what reaches the plug-in.
 */
#include "brain/agent/DoNoHarm.h"
#include "brain/agent/ParamTools.h"
#include "brain/mix/SavedStyles.h"
#include "brain/mix/StyleTable.h"

#include "DeskRig.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using guard::Group;

const StyleTable& builtIn()
{
    // Built once and kept for the whole run, so the reference stays valid for each test that uses
    // it.
    static const auto table = StyleTable::embedded();
    return table;
}

std::set<Group> groupsFor (const juce::String& request)
{
    return guard::Allowance::from (request, builtIn()).groups;
}

// The group depends on the role as well as the id: hpfFreq belongs to the beat cuts on a track and
// to no group on a master. Ids are matched with their case, so "Width" finds nothing.
TEST (GuardGroups, ParametersFallIntoTheirRolesGroups)
{
    const std::tuple<Role, const char*, std::optional<Group>> rows[] = {
        { Role::Master, "width", Group::masterWidth },         { Role::Master, "glueMakeup", Group::masterGlue },
        { Role::Master, "midQ", Group::masterEq },             { Role::Master, "limiterGain", std::nullopt },
        { Role::Master, "hpfFreq", std::nullopt },             { Role::Track, "hpfFreq", Group::beatEqCuts },
        { Role::Track, "highShelfFreq", Group::beatEqCuts },   { Role::Track, "compRatio", std::nullopt },
        { Role::Track, "saturation", std::nullopt },           { Role::Vocal, "peak1Q", Group::vocalLowCut },
        { Role::Vocal, "peak2Gain", Group::vocalPresence },    { Role::Vocal, "compAttack", Group::vocalCompression },
        { Role::Vocal, "saturation", Group::vocalSaturation }, { Role::Vocal, "deessFreq", Group::deEssing },
        { Role::Vocal, "inputGain", std::nullopt },            { Role::Vocal, "Width", std::nullopt },
        { (Role) 7, "saturation", Group::vocalSaturation }, // any other role value reads as Vocal
    };
    for (const auto& [role, id, group] : rows)
        EXPECT_EQ (guard::groupOf (role, id), group) << id;

    EXPECT_EQ (guard::groupName (Group::vocalPresence), "vocal presence and high-shelf boosts");
    // A value without a name gives empty text.
    EXPECT_EQ (guard::groupName ((Group) 9), "");

    // Four changes of which one counts. The others drop out for a missing role, for being a level
    // map and for a parameter outside the groups.
    std::vector<Change> changes (4);
    changes[0].instanceRole = Role::Vocal;
    changes[0].paramId = "saturation";
    changes[0].instanceId = "v";
    changes[0].from = 0;
    changes[0].to = 8;
    changes[1].paramId = "saturation"; // no role known
    changes[2].instanceRole = Role::Vocal;
    changes[2].paramId = "saturation";
    changes[2].kind = ChangeKind::levelMap;
    changes[3].instanceRole = Role::Vocal;
    changes[3].paramId = "outputGain"; // no group
    const auto moves = guard::movesOf (changes);
    ASSERT_EQ (moves.size(), 1u);
    EXPECT_EQ (moves[0].group, Group::vocalSaturation);
    EXPECT_EQ (moves[0].instanceId, "v");
    EXPECT_EQ (moves[0].to, 8.0);
}

// A request lifts a limit by containing certain words. Case does not matter, and one request can
// open several groups: "brighter master" opens the master EQ and the vocal presence.
TEST (GuardAllowance, WordsAllowGroupsAsPlainSubstrings)
{
    const std::pair<const char*, std::set<Group>> rows[] = {
        { "make it wider", { Group::masterWidth } },
        { "more stereo width", { Group::masterWidth } },
        { "add some overdrive", { Group::vocalSaturation } },
        { "more warmth", { Group::vocalSaturation } },
        { "a compressor on it", { Group::vocalCompression } },
        { "brighter master", { Group::masterEq, Group::vocalPresence } },
        { "master compress", { Group::masterGlue, Group::vocalCompression } },
        { "bus compress", { Group::masterGlue, Group::vocalCompression } },
        { "MORE AIR", { Group::vocalPresence } },
        // No negation and no word boundaries: as the table stands.
        { "don't make it wider", { Group::masterWidth } },
        { "the bandwidth", { Group::masterWidth } },
        { "turn the vocal up a little", {} },
    };
    for (const auto& [request, groups] : rows)
        EXPECT_EQ (groupsFor (request), groups) << request;

    const auto plain = guard::Allowance::from ("turn the vocal up a little", builtIn());
    EXPECT_TRUE (plain.values.empty());
    // With neither groups nor values nothing is covered, so the limits stand in full.
    EXPECT_TRUE (plain.covered().empty());
}

// A style lifts limits in another way than words do. It adds values under "role:parameter" keys,
// and covered() works out from those keys which groups it touches, while groups stays empty.
TEST (GuardAllowance, StylesAddValuesAndCoverTheirGroups)
{
    const auto named = guard::Allowance::from ("give it a radio clean feel", builtIn());
    ASSERT_EQ (named.values.count ("vocal:deessAmount"), 1u);
    EXPECT_EQ (named.values.at ("vocal:deessAmount"), std::vector<double> { 40.0 });
    EXPECT_EQ (named.values.count ("vocal:spaceDelayTime"), 0u); // a choice name is no value
    EXPECT_EQ (named.values.count ("vocal:spaceDelayPingPong"), 1u);
    EXPECT_TRUE (named.groups.empty());
    EXPECT_TRUE (named.covered().count (Group::vocalCompression) > 0);

    // Four keys, of which one leads to a group. Saturation on a track and hpfFreq on a master have
    // none, and a key without a colon is passed over.
    guard::Allowance byValues;
    byValues.values["vocal:compRatio"] = { 3.0 };
    byValues.values["track:saturation"] = { 40.0 };
    byValues.values["master:hpfFreq"] = { 80.0 };
    byValues.values["nonsense"] = { 1.0 };
    EXPECT_EQ (byValues.covered(), (std::set<Group> { Group::vocalCompression }));

    SavedStyle saved;
    // The role names decide the keys: "beat" becomes track and "lead" becomes vocal. The match is
    // exact, so "Master" with a capital falls to vocal and its 130 does not mix with the 120 of
    // the real master.
    saved.roles = json (R"({"beat": {"params": {"lowShelfGain": -2, "gateOn": true}},
                            "Master": {"params": {"width": 130}},
                            "master": {"params": {"width": 120, "key": "C"}},
                            "lead": {"params": {"compRatio": 5.5}}})");
    guard::StyleValues values;
    guard::collectSaved (saved, values);
    guard::collectSaved (saved, values); // fetched twice: the values repeat
    // Values are appended and not replaced, so collecting the same style twice doubles the list.
    // That does no harm to a limit, which depends on the values and not on how often they occur.
    EXPECT_EQ (values.at ("track:lowShelfGain"), (std::vector<double> { -2.0, -2.0 }));
    EXPECT_EQ (values.count ("track:gateOn"), 0u); // booleans are no style values
    EXPECT_EQ (values.at ("vocal:width"), (std::vector<double> { 130.0, 130.0 })); // "Master" is not "master"
    EXPECT_EQ (values.at ("master:width"), (std::vector<double> { 120.0, 120.0 }));
    EXPECT_EQ (values.at ("vocal:compRatio"), (std::vector<double> { 5.5, 5.5 }));
    // Text such as a key name is left out, as booleans are.
    EXPECT_EQ (values.count ("master:key"), 0u);
}

struct Cap
{
    const char* what;
    Role role;
    // What the tool was asked to set. capParams changes this map in place.
    std::map<juce::String, double> call;
    // What the plug-in has now. Limits that depend on several parameters use it for those the call
    // does not set.
    std::map<juce::String, double> standing;
    guard::Allowance allowance;
    // Level of the loud phrases in dB at the compressor. Without it the gain reduction cannot be
    // worked out.
    std::optional<double> loud;
    std::map<juce::String, double> expected;
    // One entry for each cut, in the order made. A parameter cut by two stages appears twice, the
    // second time with the value the first stage left.
    std::vector<std::pair<const char*, double>> records; // param, requested
};

guard::Allowance words (const char* text)
{
    return guard::Allowance::from (text, builtIn());
}

// Stands for a named style that sets a single parameter, with no words in the request.
guard::Allowance styleValue (const char* key, std::vector<double> values)
{
    guard::Allowance a;
    a.values[key] = std::move (values);
    return a;
}

// Gain reduction is the distance from threshold to loud level times (1 - 1/ratio). At loud -6,
// threshold -30 and ratio 4 that is 24 x 0.75 = 18 dB. The cap aims at 6 dB, and 6 / 0.75 = 8
// below the loud level gives -14. For the ratio row, 8 is first cut to 4. Then 16 dB over the
// threshold at 4:1 would still take 12 dB, and 1 - 1/ratio = 6/16 gives 1.6.
TEST (GuardCaps, TheLimitsOfEachStage)
{
    // The beat has 4 dB of cuts to share, and boosts do not count. With -1 standing, 3 dB are left
    // for the 6 dB asked, so both cuts are halved to -1.5. With -3 and -1 standing nothing is
    // left, and the new cut becomes 0. A style value of 12 moves the saturation limit from 8 to
    // 12. On the compressor, a style ratio of 6 does the same and also turns off the gain
    // reduction check.
    const Cap rows[] = {
        { "vocal drive is held to 8 %", Role::Vocal, { { "saturation", 20 } }, {}, {}, {}, { { "saturation", 8 } }, { { "saturation", 20 } } },
        { "'warm' lifts it", Role::Vocal, { { "saturation", 20 } }, {}, words ("make it warm"), {}, { { "saturation", 20 } }, {} },
        { "a style's value widens the limit", Role::Vocal, { { "saturation", 20 } }, {}, styleValue ("vocal:saturation", { 12 }), {},
          { { "saturation", 12 } }, { { "saturation", 20 } } },
        { "within the widened limit", Role::Vocal, { { "saturation", 10 } }, {}, styleValue ("vocal:saturation", { 12 }), {},
          { { "saturation", 10 } }, {} },
        { "master width", Role::Master, { { "width", 150 } }, {}, {}, {}, { { "width", 115 } }, { { "width", 150 } } },
        { "master width within", Role::Master, { { "width", 110 } }, {}, {}, {}, { { "width", 110 } }, {} },
        { "exactly at a limit", Role::Vocal, { { "compRatio", 4 } }, {}, {}, {}, { { "compRatio", 4 } }, {} },
        { "1e-10 over a limit", Role::Vocal, { { "compRatio", 4 + 1e-10 } }, {}, {}, {}, { { "compRatio", 4 + 1e-10 } }, {} },
        { "beat cuts share 4 dB with what stands", Role::Track, { { "lowShelfGain", -3 }, { "peak1Gain", -3 } },
          { { "peak2Gain", -1 }, { "highShelfGain", 2 } }, {}, {}, { { "lowShelfGain", -1.5 }, { "peak1Gain", -1.5 } },
          { { "lowShelfGain", -3 }, { "peak1Gain", -3 } } },
        { "a beat that already cuts 4 dB has no budget", Role::Track, { { "peak1Gain", -2 } }, { { "lowShelfGain", -3 }, { "highShelfGain", -1 } },
          {}, {}, { { "peak1Gain", 0 } }, { { "peak1Gain", -2 } } },
        { "'beat eq' lifts the rule and the budget", Role::Track, { { "lowShelfGain", -6 }, { "peak1Gain", -6 } }, {}, words ("beat eq please"),
          {}, { { "lowShelfGain", -6 }, { "peak1Gain", -6 } }, {} },
        { "a threshold that would take 18 dB", Role::Vocal, { { "compThreshold", -30 } }, { { "compRatio", 4 } }, {}, -6.0,
          { { "compThreshold", -14 } }, { { "compThreshold", -30 } } },
        { "ratio 8 -> 4 -> 1.6", Role::Vocal, { { "compRatio", 8 } }, { { "compThreshold", -20 } }, {}, -4.0, { { "compRatio", 1.6 } },
          { { "compRatio", 8 }, { "compRatio", 4 } } },
        { "makeup without a loud level", Role::Vocal, { { "compMakeup", 8 } }, {}, {}, {}, { { "compMakeup", 3 } }, { { "compMakeup", 8 } } },
        { "makeup within the tolerance", Role::Vocal, { { "compMakeup", 3.04 } }, {}, {}, {}, { { "compMakeup", 3.04 } }, {} },
        { "a style on the compressor switches stage three off", Role::Vocal, { { "compRatio", 8 } }, { { "compThreshold", -30 } },
          styleValue ("vocal:compRatio", { 6 }), -4.0, { { "compRatio", 6 } }, { { "compRatio", 8 } } },
        { "a master has no compressor stage", Role::Master, { { "glueRatio", 10 } }, {}, {}, -3.0, { { "glueRatio", 10 } }, {} },
    };
    for (const auto& row : rows)
    {
        // A copy, since capParams writes the limited values into the map it is given.
        auto call = row.call;
        const auto standing = row.standing;
        const auto records = guard::capParams (
            row.role, call,
            [&standing] (const juce::String& id) -> std::optional<double>
            {
                // A parameter that is not standing reads as unknown, not as 0.
                const auto it = standing.find (id);
                return it == standing.end() ? std::nullopt : std::optional<double> (it->second);
            },
            row.allowance, row.loud);
        // The same number of entries before and after shows that no parameter was added or
        // dropped, even when its cut came out as 0.
        ASSERT_EQ (call.size(), row.expected.size()) << row.what;
        // The tolerance is finer than the 1e-10 by which one row goes over its limit, so cutting
        // that value back to exactly 4 would fail here.
        for (const auto& [id, value] : row.expected)
            EXPECT_NEAR (call.at (id), value, 1e-12) << row.what << ": " << id;
        // The sizes must match before the loop reads both lists by the same index.
        ASSERT_EQ (records.size(), row.records.size()) << row.what;
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ (records[i].param, row.records[i].first) << row.what;
            EXPECT_EQ (records[i].requested, row.records[i].second) << row.what;
            EXPECT_TRUE (records[i].reason.endsWith (" (the musician's own words, or a style they named, lift this)")) << row.what;
        }
    }
}

// The reasons carry the numbers of the calculation, so the reader can see why a value was cut. The
// ratio case gives two reasons, one for each stage that cut it.
TEST (GuardCaps, ReasonsSayWhatWasAskedAndWhy)
{
    const auto reasonFor = [] (Role role, std::map<juce::String, double> call, std::map<juce::String, double> standing, std::optional<double> loud)
    {
        const auto records = guard::capParams (
            role, call, [standing] (const juce::String& id) -> std::optional<double>
            { return standing.count (id) ? std::optional<double> (standing.at (id)) : std::nullopt; },
            {}, loud);
        juce::StringArray reasons;
        // Drops the shared ending about the musician's own words, which the test before this one
        // checks on each record.
        for (const auto& r : records)
            reasons.add (r.reason.upToLastOccurrenceOf (" (the musician's", false, false));
        return reasons;
    };
    EXPECT_EQ (reasonFor (Role::Vocal, { { "saturation", 20 } }, {}, {}),
               juce::StringArray { "vocal drive above 8 % adds distortion the mix does not need" });
    EXPECT_EQ (reasonFor (Role::Vocal, { { "compThreshold", -30 } }, { { "compRatio", 4 } }, -6.0),
               juce::StringArray { "the loud phrases peak near -6.0 dB at the compressor, so -30.0 dB would take 18.0 dB; the target is 3 "
                                   "to 6 dB of gain reduction" });
    EXPECT_EQ (reasonFor (Role::Vocal, { { "compRatio", 8 } }, { { "compThreshold", -20 } }, -4.0),
               (juce::StringArray { "vocal compression stays at 4:1 or less",
                                    "at the threshold it keeps, 4.0:1 would take 12.0 dB off the loud phrases; the target is 3 to 6 dB" }));
    EXPECT_EQ (reasonFor (Role::Vocal, { { "compMakeup", 8 } }, {}, {}),
               juce::StringArray { "makeup beyond the gain reduction (about 3.0 dB here) is just more level, set the vocal level with Output" });
    EXPECT_EQ (reasonFor (Role::Track, { { "lowShelfGain", -3 }, { "peak1Gain", -3 } }, { { "peak2Gain", -1 } }, {}),
               (juce::StringArray { "all the EQ cuts on the beat together stay within 4 dB", "all the EQ cuts on the beat together stay within 4 dB" }));

    // The numbers are rounded for the report, from 8.004 to 8.0 and from 1.6049 to 1.6.
    guard::Capped c { "compRatio", 8.004, 1.6049, "r" };
    EXPECT_EQ (juce::JSON::toString (c.toVar(), true), R"({"param": "compRatio", "requested": 8.0, "applied": 1.6, "reason": "r"})");
}

// A vocal instance record as the tools see it, with compressor parameters.
Instance vocalWithCompressor (const juce::String& id, double inputGain = 0.0)
{
    // The ratio stands at 4, so a call that sets just the threshold is judged at 4:1.
    return vesk::brain::mixtest::instanceWith (id, "Lead Vox", 0,
                                                { { "compThreshold", 0.0 }, { "compRatio", 4.0 }, { "compMakeup", 0.0 }, { "compAttack", 10.0 },
                                                  { "inputGain", inputGain }, { "saturation", 0.0 } });
}

struct LoudLevel : ::testing::Test
{
    // Members are built in this order, and the writer needs the folder of the rig, so the rig has
    // to stay first.
    DeskRig rig;
    vesk::testing::ScopedEnvironment env;
    vesk::testing::CaptureFolderWriter writer { rig.support.file ("data/VeskEQ/Sessions/s-1") };

    LoudLevel()
    {
        // XDG_DATA_HOME points at the data folder that holds the capture of the writer, which
        // keeps the test inside the folder of the rig.
        env.set ("XDG_DATA_HOME", rig.support.file ("data").getFullPathName().toStdString());
        rig.tools.workspace().begin (writer.path());
    }

    // Mono 100 ms blocks at 48 kHz, each at a steady level in dB.
    void capture (const juce::String& id, const std::vector<double>& blockDb, juce::int64 extraSamples = 0)
    {
        std::vector<float> samples;
        // 4800 samples are 100 ms at 48 kHz. The level becomes a steady amplitude: -20 dB gives
        // 10^(-1) = 0.1.
        for (const auto db : blockDb)
            samples.insert (samples.end(), 4800, (float) std::pow (10.0, db / 20.0));
        samples.insert (samples.end(), (std::size_t) extraSamples, 1.0f); // a partial block counts for nothing
        writer.write (vesk::testing::CaptureInstance (id, "Lead Vox", 0, 48000.0, { vesk::testing::CaptureSegment::mono (0, samples) }));
    }
};

// The five blocks from -20 to -10 count as loud. The answer is the fourth of them, -12, which is a
// level that was measured and not one worked out between -12 and -10.
TEST_F (LoudLevel, TheNinetiethPercentileOfTheLoudBlocks)
{
    // The 4000 extra samples are at full level, 0 dB, and fall short of a block. Counting them
    // would move the result.
    capture ("v", { -20, -18, -15, -12, -10, -60, -70 }, 4000);
    const auto level = rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("v"));
    ASSERT_TRUE (level.has_value());
    EXPECT_NEAR (*level, -12.0, 1e-4);

    // The first level of a capture folder stays; a new folder is measured afresh.
    capture ("v", { -3, -3, -3, -3, -3 });
    EXPECT_NEAR (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("v")).value_or (0.0), -12.0, 1e-4);
    vesk::testing::CaptureFolderWriter next { rig.support.file ("data/VeskEQ/Sessions/s-2") };
    // One second at half amplitude is ten blocks of about -6.02 dB, far enough from -12 to show
    // that the old level was dropped.
    next.write (vesk::testing::CaptureInstance ("v", "Lead Vox", 0, 48000.0,
                                                { vesk::testing::CaptureSegment::mono (0, std::vector<float> (48000, 0.5f)) }));
    rig.tools.workspace().begin (next.path());
    EXPECT_NEAR (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("v")).value_or (0.0), 20.0 * std::log10 (0.5), 1e-4);
}

// At least five blocks within 30 dB of the loudest one are needed. Otherwise there is no level,
// and the caller has to do without it.
TEST_F (LoudLevel, NothingWithoutEnoughLoudWholeBlocks)
{
    // With the loudest block at -10 the border lies at -40. The block at -40.1 is outside, which
    // leaves four, while -39.9 below is just inside and makes the fifth.
    const std::pair<const char*, std::vector<double>> rows[] = {
        { "four loud blocks and one 30.1 dB below", { -10, -10, -10, -10, -40.1 } },
        { "four blocks", { -10, -10, -10, -10 } },
    };
    for (const auto& [what, blocks] : rows)
    {
        capture ("v", blocks);
        EXPECT_FALSE (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("v")).has_value()) << what;
    }
    capture ("v", { -10, -10, -10, -10, -39.9 }); // failures are not remembered
    EXPECT_NEAR (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("v")).value_or (0.0), -10.0, 1e-4);

    // 0.45 s holds four whole blocks.
    capture ("short", { -10, -10, -10, -10 }, 2400);
    EXPECT_FALSE (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("short")).has_value());
    // Instance ids are matched with their case, so a capture of "Vox1" says nothing about "vox1".
    capture ("Vox1", { -10, -10, -10, -10, -10 });
    EXPECT_FALSE (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("vox1")).has_value());
    EXPECT_TRUE (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("Vox1")).has_value());
    // Without a capture folder there is no level, not even for "Vox1", which was measured a moment
    // ago.
    rig.tools.workspace().begin (juce::File());
    EXPECT_FALSE (rig.tools.unit<ParamTools>().loudLevelDb (vocalWithCompressor ("Vox1")).has_value());
}

// The capture is taken as the level before the input gain, so the gain is added to find what
// reaches the compressor. The value in the call comes before the standing one.
TEST_F (LoudLevel, GuardrailsAddTheInputGainAndPassWhatTheyCannotRead)
{
    capture ("v", { -6, -6, -6, -6, -6 });
    std::vector<guard::Capped> capped;

    // Loud level -6 + input gain 6 = 0 dB at the compressor: -30 at 4:1 would take 22.5 dB.
    auto params = json (R"({"compThreshold": -30, "inputGain": 6})");
    auto out = rig.tools.unit<ParamTools>().applyGuardrails (vocalWithCompressor ("v"), params, capped);
    ASSERT_EQ (capped.size(), 1u);
    // 6 dB of reduction at 4:1 needs 6 / 0.75 = 8 dB over the threshold, and 8 below the 0 dB at
    // the compressor is -8.
    EXPECT_NEAR ((double) out["compThreshold"], -8.0, 1e-9);
    EXPECT_EQ ((double) params["compThreshold"], -30.0); // the caller's object is untouched

    // The standing input gain counts when the call sets none.
    out = rig.tools.unit<ParamTools>().applyGuardrails (vocalWithCompressor ("v", 6.0), json (R"({"compThreshold": -30})"), capped);
    EXPECT_NEAR ((double) out["compThreshold"], -8.0, 1e-9);
    out = rig.tools.unit<ParamTools>().applyGuardrails (vocalWithCompressor ("v"), json (R"({"compThreshold": -30})"), capped);
    // With no input gain the loud level is -6, so the same 8 dB end at -14.
    EXPECT_NEAR ((double) out["compThreshold"], -14.0, 1e-9);

    // Numeric text is read and capped as a number; choices and unknown ids pass.
    auto withKey = vocalWithCompressor ("v");
    // A parameter with choices takes text, so "D" has to pass without being read as a number.
    ParamSpec key;
    key.id = "key";
    key.choices = { "C", "D" };
    withKey.specs.push_back (key);
    out = rig.tools.unit<ParamTools>().applyGuardrails (withKey, json (R"({"saturation": "20", "key": "D", "bogus": 99})"), capped);
    // The list is emptied on each call: the calls above cut a value too, and still one entry is
    // left.
    ASSERT_EQ (capped.size(), 1u);
    EXPECT_TRUE (out["saturation"].isDouble());
    EXPECT_EQ ((double) out["saturation"], 8.0);
    EXPECT_EQ (out["key"].toString(), "D");
    EXPECT_EQ ((int) out["bogus"], 99);

    // Nothing capped: the very object comes back.
    const auto same = json (R"({"compAttack": 5})");
    // Compares the object pointers and not the contents, so an equal copy would fail.
    EXPECT_EQ (rig.tools.unit<ParamTools>().applyGuardrails (vocalWithCompressor ("v"), same, capped).getDynamicObject(), same.getDynamicObject());
    EXPECT_TRUE (capped.empty());
}

// Goes through the tool as a request does, to show that the cut value reaches the session and the
// plug-in message and that the answer admits it. The allowance follows the latest useRequest, so
// each part sets its words before it calls.
TEST (GuardTool, SetPluginParamsSendsTheCappedValuesAndSaysSo)
{
    DeskRig rig;
    auto vocal = rig.add ("v", "Lead Vox", 0);
    auto master = rig.add ("m", "Stereo Out", 2);
    rig.tools.useRequest ("tidy the vocal");

    // "grit" is the reason given with the call and not the request of the musician, so it lifts
    // nothing.
    auto result = rig.call ("set_plugin_params", R"({"instance": "v", "params": {"saturation": 20}, "reason": "grit"})");
    ASSERT_TRUE (result["capped"].isArray()) << text (result);
    EXPECT_EQ ((double) result["capped"][0]["applied"], 8.0);
    EXPECT_TRUE (result["note"].toString().startsWith ("Some values were capped"));
    EXPECT_EQ ((double) rig.session.find ("v")->params.at ("saturation"), 8.0);
    ASSERT_FALSE (vocal->messages ("set_params").empty());
    EXPECT_EQ ((double) vocal->messages ("set_params").back()["params"]["saturation"], 8.0);

    // The musician's own word lifts the cap for the next request.
    rig.tools.useRequest ("make it warm");
    result = rig.call ("set_plugin_params", R"({"instance": "v", "params": {"saturation": 20}, "reason": "warmth"})");
    EXPECT_FALSE (result.hasProperty ("capped")) << text (result);
    EXPECT_EQ ((double) rig.session.find ("v")->params.at ("saturation"), 20.0);

    // Values being taken back pass whole.
    rig.tools.useRequest ("tidy the vocal");
    // This flag is shared state of the tool and lets values through whole, so that an undo can
    // restore a setting that lies above a limit.
    rig.tools.unit<ParamTools>().guardState().takingBack = true;
    result = rig.call ("set_plugin_params", R"({"instance": "m", "params": {"width": 150}, "reason": "back"})");
    // Must be cleared before the next call on the master, which expects its 190 to be cut to 115.
    rig.tools.unit<ParamTools>().guardState().takingBack = false;
    EXPECT_FALSE (result.hasProperty ("capped")) << text (result);
    EXPECT_EQ ((double) rig.session.find ("m")->params.at ("width"), 150.0);

    // Unconfirmed values still report the caps.
    master->mode = FakePlugin::Mode::Silent;
    result = rig.call ("set_plugin_params", R"({"instance": "m", "params": {"width": 190}, "reason": "wide"})");
    // Error and caps appear together: the caller learns that the value was not confirmed and also
    // that it was not the value asked for.
    EXPECT_TRUE (result.hasProperty ("error")) << text (result);
    EXPECT_TRUE (result["capped"].isArray()) << text (result);
    EXPECT_EQ ((double) result["capped"][0]["applied"], 115.0);
}
} // namespace
