/*
 * These tests feed made-up measurements to the two judges, one that compares a mix with a genre
 * reference and one that uses fixed norms, and check the findings and the moves they suggest. They
 * start from cleanMix, to which the neutral judge has no objection, and change a few fields, so
 * that a finding can be traced to its cause. Small helpers turn findings into short strings, which
 * makes id, order and moves comparable in one step. Larger cases are compared with golden files in
 * the source tree. The rest covers ranking, the JSON form, the choice of a reference and the
 * score.
 */
#include "brain/mix/Judge.h"
#include "brain/mix/Neutral.h"

#include "brain/base/Rounding.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::judge;

// The path starts at the source folder set by the build, so the tests find their data from any
// working directory.
juce::File golden (const char* name)
{
    return juce::File (VESK_SOURCE_DIR).getChildFile ("brain/tests/mix/data").getChildFile (name);
}

// A valid mix that no genre-free rule objects to.
mix::MixDescriptor cleanMix()
{
    // The spectrum and the mud value keep their defaults of 0, which later tests count on when
    // they work out tilts and distances. The length of 60 s is also part of it, since the loudness
    // range of a very short mix is judged differently.
    mix::MixDescriptor d;
    d.valid = true;
    d.seconds = 60.0;
    d.lufs = -12.0;
    d.lra = 6.0;
    d.crestDb = 10.0;
    d.peakDbfs = -3.0;
    d.correlation = 0.9;
    d.widthDb.fill (-20.0);
    d.sibilanceDb = -10.0;
    d.sibilanceHotspotHz = 6400.0;
    return d;
}

Move move (const char* track, const char* parameter)
{
    Move m;
    m.track = track;
    m.role = "master";
    m.parameter = parameter;
    m.unit = "dB";
    return m;
}

Finding finding (const char* id, int severity, double magnitude, std::vector<Move> moves = {})
{
    Finding f;
    f.id = id;
    f.scope = "mix";
    f.severity = severity;
    f.magnitude = magnitude;
    f.moves = std::move (moves);
    return f;
}

// Gives the findings in their order with their moves in brackets, such as "a[] b[Out:midGain]".
// Empty brackets mean that the finding is there but has no move.
juce::String idsAndMoves (const std::vector<Finding>& findings)
{
    juce::StringArray parts;
    for (const auto& f : findings)
    {
        juce::StringArray moves;
        for (const auto& m : f.moves)
            moves.add (m.track + ":" + m.parameter);
        parts.add (f.id + "[" + moves.joinIntoString (",") + "]");
    }
    return parts.joinIntoString (" ");
}

TEST (JudgeRank, OrdersBySeverityAfterTheStrongestTakesEachParameter)
{
    struct Case
    {
        const char* what;
        std::vector<Finding> findings;
        const char* expected;
    };
    // In the first case b has magnitude -5 and a has 1, so b is the stronger by absolute value and
    // keeps midGain. Then a still comes first because its severity is 3, now without a move. A
    // parameter is told apart by its track and name, not by the role.
    const std::vector<Case> cases = {
        { "a lost move keeps its severity place",
          { finding ("a", 3, 1.0, { move ("Out", "midGain") }), finding ("b", 1, -5.0, { move ("Out", "midGain") }) },
          "a[] b[Out:midGain]" },
        { "a repeat inside one finding", { finding ("a", 1, 1.0, { move ("Out", "width"), move ("Out", "width"), move ("Out", "midFreq") }) },
          "a[Out:width,Out:midFreq]" },
        { "the same id on another track is no repeat",
          { finding ("a", 1, 2.0, { move ("Lead", "peak2Gain") }), finding ("b", 1, 1.0, { move ("Beat", "peak2Gain") }) },
          "a[Lead:peak2Gain] b[Beat:peak2Gain]" },
        { "another role on the same track is a repeat",
          { finding ("a", 1, 2.0, { move ("Lead", "peak2Gain") }),
            [] {
                // The helper sets the role to "master", so this finding is built in a lambda that
                // changes it. The move is still dropped, because track and parameter are the same.
                auto f = finding ("b", 1, 1.0, { move ("Lead", "peak2Gain") });
                f.moves[0].role = "vocal";
                return f;
            }() },
          "a[Lead:peak2Gain] b[]" },
        { "severity before magnitude", { finding ("two", 2, -4.0), finding ("three", 3, 1.6), finding ("two'", 2, 3.0) }, "three[] two[] two'[]" },
        { "full ties keep their order", { finding ("x", 1, 1.0), finding ("y", 1, -1.0) }, "x[] y[]" },
        { "empty", {}, "" },
    };
    // Taken by value because rank sorts and trims the findings in place, while the table is const.
    for (auto c : cases)
    {
        SCOPED_TRACE (c.what);
        rank (c.findings);
        EXPECT_EQ (idsAndMoves (c.findings), c.expected);
    }
}

TEST (JudgeRank, JsonFormRoundsAndOrdersItsKeys)
{
    auto f = finding ("mix.width", 2, 3.0);
    f.text = "Wide.";
    // Numbers are written with one decimal and halves go away from zero: -16.849 becomes -16.8,
    // 0.05 becomes 0.1, -0.05 becomes -0.1 and 2.25 becomes 2.3.
    f.measured = -16.849;
    f.reference = mix::FeatureStat { 0.05, -0.05, 2.25 };
    auto known = move ("Out", "width");
    // Only this move knows its current value. The expected text shows that "current" is left out
    // for the other move instead of being written as 0.
    known.current = 100.04;
    known.suggested = 80.04;
    known.unit = "%";
    f.moves = { move ("Out", "midGain"), known };
    EXPECT_EQ (juce::JSON::toString (f.toVar(), true),
               R"({"id": "mix.width", "scope": "mix", "severity": 2, "finding": "Wide.", "measured": -16.8, "suggestedMoves": [)"
               R"({"track": "Out", "role": "master", "parameter": "midGain", "suggested": 0.0, "unit": "dB"}, )"
               R"({"track": "Out", "role": "master", "parameter": "width", "suggested": 80.0, "unit": "%", "current": 100.0}], )"
               R"("reference": {"median": 0.1, "q1": -0.1, "q3": 2.3}})");
    // Without a reference the key is missing altogether, while an empty list of moves is still
    // written.
    EXPECT_EQ (juce::JSON::toString (finding ("x", 1, 0.0).toVar(), true),
               R"({"id": "x", "scope": "mix", "severity": 1, "finding": "", "measured": 0.0, "suggestedMoves": []})");

    auto d = cleanMix();
    // The decay keeps two decimals, 1.234 to 1.23, unlike the other numbers. It needs no
    // reference, so it is the one entry left when the reference is empty.
    d.reverbDecaySeconds = 1.234;
    EXPECT_EQ (juce::JSON::toString (contextVs (d, mix::Reference {}), true), R"({"reverbDecaySeconds": 1.23})");
    mix::Reference r;
    // Loudness is written before crest although it is added second, so the order comes from the
    // context and not from here. The mix has a loudness range too, but the reference lacks it and
    // so it is left out.
    r.features["crest"] = { 9.86, 9.49, 10.78 };
    r.features["lufs"] = { -8.98, -10.07, -8.37 };
    EXPECT_EQ (juce::JSON::toString (contextVs (d, r), true),
               R"({"loudnessLufs": {"measured": -12.0, "median": -9.0, "q1": -10.1, "q3": -8.4}, )"
               R"("crestDb": {"measured": 10.0, "median": 9.9, "q1": 9.5, "q3": 10.8}, "reverbDecaySeconds": 1.23})");
    EXPECT_EQ (juce::JSON::toString (neutral::context (d), true),
               R"({"loudnessLufs": {"measured": -12.0}, "loudnessRangeLu": {"measured": 6.0}, "crestDb": {"measured": 10.0}, )"
               R"("transientsPerSecond": {"measured": 0.0}, "samplePeakDbfs": {"measured": -3.0}, "reverbDecaySeconds": 1.23})");
}

// A reference whose key sits diff below (so the mix is diff above) its median.
mix::Reference around (const mix::MixDescriptor& d, const std::vector<std::tuple<const char*, double, double>>& keys)
{
    mix::Reference r;
    r.genre = "test";
    const auto f = d.features();
    for (const auto& [key, diff, iqr] : keys)
    {
        // If the mix has 5 and diff is 2, the median is 3, and an iqr of 1 puts the quartiles at
        // 2.5 and 3.5. A misspelt key makes at() throw instead of passing unnoticed.
        const double median = f.at (key) - diff;
        r.features[key] = { median, median - iqr / 2.0, median + iqr / 2.0 };
    }
    return r;
}

// The pointer leads into the vector that was passed in, so it must not be kept longer than that
// vector. If an id occurs twice the first one is returned.
const Finding* byId (const std::vector<Finding>& findings, const juce::String& id)
{
    for (const auto& f : findings)
        if (f.id == id)
            return &f;
    return nullptr;
}

TEST (GenreJudge, NumericCases)
{
    const auto d = cleanMix();
    VocalInput first;
    first.name = "Vox";
    first.mix = cleanMix();
    struct Case
    {
        const char* what;
        mix::Reference reference;
        std::vector<VocalInput> vocals;
        const char* id; // nullptr: no finding of that rule
        int severity;
        const char* moves; // track:parameter=suggested, joined by ","
    };
    mix::Reference quartiles;
    quartiles.genre = "test";
    // Puts the mix 8 dB below the median. So large a gap is still answered with a boost of only 3
    // dB.
    quartiles.features["balance_low"] = { d.features().at ("balance_low") + 8.0, 10.0, 13.49 };
    // The mix is 6 dB narrower than the reference in three bands. That is a factor of about 1.995,
    // which would take a width of 100 to 199, and the suggestion stops at 150.
    mix::Reference width = around (d, { { "width_lowMid", -6.0, 1.0 }, { "width_mid", -6.0, 1.0 }, { "width_presence", -6.0, 1.0 } });
    mix::Reference thin;
    thin.genre = "test";
    thin.features["mud"] = { 3.0, 2.0, 4.0 };
    // Several rows stand as close to a limit as they can: 1.9 dB gives nothing and 2.0 dB a
    // finding. The extra 1e-9 is there because the median is computed by subtraction, and the
    // difference taken back from it could land just under 2. The presence rows differ only in the
    // vocal, which draws the cut from the master's mid band to its own peak2.
    const std::vector<Case> cases = {
        { "balance 1.9 dB", around (d, { { "balance_mid", 1.9, 0.1 } }), {}, nullptr, 0, "" },
        { "balance 2.0 dB at the spread floor", around (d, { { "balance_mid", 2.0 + 1e-9, 0.5 } }), {}, "mix.balance.mid", 2,
          "Stereo Out:midFreq=1600,Stereo Out:midGain=-1.2" },
        { "quartiles 10 and 13.49", quartiles, {}, "mix.balance.low", 3, "Stereo Out:masterLowShelfFreq=120,Stereo Out:masterLowShelfGain=3" },
        { "presence to the master", around (d, { { "balance_presence", 5.0, 1.0 } }), {}, "mix.balance.presence", 3,
          "Stereo Out:midFreq=4000,Stereo Out:midGain=-3" },
        { "presence to the first vocal", around (d, { { "balance_presence", 5.0, 1.0 } }), { first }, "mix.balance.presence", 3,
          "Vox:peak2Freq=3500,Vox:peak2Gain=-3" },
        { "width 199 to 150", width, {}, "mix.width", 3, "Stereo Out:width=150" },
        { "thin", thin, {}, "mix.mud", 2, "Stereo Out:midFreq=300,Stereo Out:midGain=1.5" },
        { "sibilance 1.4 dB", around (d, { { "sibilance", 1.4, 0.1 } }), { first }, nullptr, 0, "" },
        { "dark -2.9 dB", around (d, { { "sibilance", -2.9, 0.1 } }), { first }, nullptr, 0, "" },
        { "mud -2.0 dB", around (d, { { "mud", -2.0, 0.1 } }), {}, nullptr, 0, "" },
        { "muddy without a beat", around (d, { { "mud", 4.0, 0.1 } }), {}, "mix.mud", 3, "Stereo Out:midFreq=300,Stereo Out:midGain=-3.5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Inputs in;
        in.mix = d;
        in.vocals = c.vocals;
        const auto found = judge::judge (in, c.reference, vocalTakeNorms);
        if (c.id == nullptr)
        {
            // These rows ask for no finding at all, not just for the absence of one rule, and a
            // failure prints what was found.
            EXPECT_TRUE (found.empty()) << idsAndMoves (found);
            continue;
        }
        const auto* f = byId (found, c.id);
        ASSERT_NE (f, nullptr) << idsAndMoves (found);
        EXPECT_EQ (f->severity, c.severity);
        juce::StringArray moves;
        // Rounding to one decimal hides floating point noise, so the expected strings can hold
        // plain values such as -1.2 or 1600.
        for (const auto& m : f->moves)
            moves.add (m.track + ":" + m.parameter + "=" + juce::String (roundToDecimals (m.suggested, 1)));
        EXPECT_EQ (moves.joinIntoString (","), c.moves);
    }
}

TEST (GenreJudge, VocalTakesDeEssingAndMasking)
{
    Inputs in;
    in.mix = cleanMix();
    VocalInput hot, mild, lead;
    hot.name = "Hot";
    hot.mix = cleanMix();
    // The limit for a take is 7 dB: 13 is 6 over and asks for an amount of 36, 8 is 1 over and
    // asks for 10, and the lead's 7 raises nothing.
    hot.mix.sibilanceDb = 13.0; // 6 over the limit
    hot.mix.sibilanceHotspotHz = 4250.0;
    mild.name = "Mild";
    mild.mix = cleanMix();
    mild.mix.sibilanceDb = 8.0; // 1 over
    mild.mix.sibilanceHotspotHz = 4350.0;
    lead.name = "Lead";
    lead.lead = true;
    lead.mix = cleanMix();
    lead.mix.sibilanceDb = 7.0; // at the limit
    lead.vocalToBeat = std::array<double, 6> { 0.0, 0.0, 5.0, -2.0, -2.0, 0.0 };
    in.vocals = { hot, mild, lead };
    // The reference is empty, so these findings rest on the vocal norms alone.
    const auto found = judge::judge (in, mix::Reference {}, vocalTakeNorms);
    EXPECT_EQ (idsAndMoves (found), "Hot.sibilance[Hot:deessFreq,Hot:deessAmount] Lead.masked.mid[] "
                                    "Lead.masked.presence[Lead:peak2Freq,Lead:peak2Gain] Mild.sibilance[Mild:deessFreq,Mild:deessAmount]");
    EXPECT_EQ (byId (found, "Hot.sibilance")->severity, 3);
    EXPECT_EQ (byId (found, "Hot.sibilance")->moves[1].suggested, 36.0);
    // The hot spot lies at 4250 Hz but the de-esser is set to 5000 Hz, so the suggested frequency
    // is held at a lower bound while the text names the measured place.
    EXPECT_EQ (byId (found, "Hot.sibilance")->moves[0].suggested, 5000.0);
    // The frequency is rounded to hundreds with halves going to the even one, so 4250 is shown as
    // 4200 and 4350 as 4400.
    EXPECT_TRUE (byId (found, "Hot.sibilance")->text.contains ("hottest near 4200 Hz."));
    EXPECT_TRUE (byId (found, "Mild.sibilance")->text.contains ("hottest near 4400 Hz."));
    EXPECT_EQ (byId (found, "Mild.sibilance")->moves[1].suggested, 10.0);

    // A lead without its beat measure, or a masked voice that is not the lead, is never masked.
    in.vocals[2].vocalToBeat.reset();
    // The vocals were copied into the list, so this changes neither hot nor the check at the end
    // that uses it again. Even a value of 20 must not count for a voice that is not marked as
    // lead.
    in.vocals[0].vocalToBeat = std::array<double, 6> { 0.0, 0.0, 20.0, 0.0, 0.0, 0.0 };
    for (const auto& f : judge::judge (in, mix::Reference {}, vocalTakeNorms))
        EXPECT_FALSE (f.id.contains ("masked")) << f.id;

    // This mix is not marked valid. The hot take raised a finding above, but without a valid mix
    // the judge returns nothing.
    Inputs invalid;
    invalid.vocals = { hot };
    EXPECT_TRUE (judge::judge (invalid, mix::Reference {}, vocalTakeNorms).empty());
}

// Sets off many rules at once for the golden file, so changing a number here means changing that
// file too. Names, source phrase and current values all differ from the defaults, so that they
// show up in the texts and moves.
Inputs richInputs()
{
    Inputs in;
    in.mix = cleanMix();
    // A flat spectrum with a bump at bands 21 and 22 and a dip at band 1, so the balance is off in
    // both directions.
    in.mix.spectrumDb.fill (-15.0);
    in.mix.spectrumDb[21] = in.mix.spectrumDb[22] = -10.0;
    in.mix.spectrumDb[1] = -25.0;
    in.mix.sibilanceDb = 2.0;
    in.mix.sibilanceHotspotHz = 7150.0;
    in.mix.mudDb = 6.0;
    in.mix.widthDb[2] = in.mix.widthDb[3] = in.mix.widthDb[4] = in.mix.widthDb[5] = -2.0;
    in.masterTrack = "Master Bus";
    in.sourcePhrase = "in the rebuilt mix";
    VocalInput lead, adlib;
    lead.name = "Lead Vox";
    lead.lead = true;
    lead.mix = cleanMix();
    lead.mix.sibilanceDb = 10.5;
    lead.mix.sibilanceHotspotHz = 6650.0;
    lead.mix.mudDb = 15.0;
    lead.vocalToBeat = std::array<double, 6> { -4.0, -3.0, 2.0, -5.0, -6.5, 1.0 };
    adlib.name = "Adlib";
    adlib.mix = cleanMix();
    adlib.mix.mudDb = 13.0;
    // The lead stands second, so code that takes the first vocal in place of the lead gives a
    // different result.
    in.vocals = { adlib, lead };
    BeatInput drums, keys;
    drums.name = "Drums";
    drums.mix = cleanMix();
    drums.mix.mudDb = 2.0;
    drums.mix.spectrumDb[14] = 6.0;
    keys.name = "Keys";
    keys.mix = cleanMix();
    keys.mix.mudDb = 5.0;
    keys.mix.spectrumDb[18] = keys.mix.spectrumDb[22] = 6.0;
    in.beats = { drums, keys };
    // Answers for a few parameters and gives nullopt for the rest, so moves with and without a
    // known current value both occur. The value for peak1Gain holds for whichever track asks.
    in.currentValue = [] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
        if (track == "Master Bus" && parameter == "width")
            return 120.0;
        if (track == "Lead Vox" && parameter == "deessAmount")
            return 20.0;
        if (parameter == "peak1Gain")
            return -1.0;
        return std::nullopt;
    };
    return in;
}

juce::var toList (const std::vector<Finding>& findings)
{
    juce::Array<juce::var> list;
    for (const auto& f : findings)
        list.add (f.toVar());
    return list;
}

TEST (GenreJudge, RichFixtureMatchesTheGoldenFile)
{
    const auto set = mix::ReferenceSet::embedded();
    const auto* reference = set.find ("hip-hop");
    ASSERT_NE (reference, nullptr);
    const auto written = juce::JSON::toString (toList (judge::judge (richInputs(), *reference, vocalTakeNorms)));
    // The golden file is parsed and written out again before the comparison. Its spacing is thus
    // free, while values, order of findings and order of keys must match.
    EXPECT_EQ (written, juce::JSON::toString (juce::JSON::parse (golden ("genre_judge.json")))) << written;
}

TEST (NeutralJudge, BoundaryTable)
{
    struct Case
    {
        const char* what;
        // Changes one field of a clean mix, or two where the length matters as well. The exact
        // count of one finding below then also proves that no other rule reacts.
        std::function<void (mix::MixDescriptor&)> set;
        const char* id;
        int severity;
    };
    // The peak rows walk down through the limits: 0.6 is clipping at severity 3, -0.1 is clipping
    // at 2, -0.5 is only a headroom remark, and -1.0 is fine. A narrow range of 1.5 is reported
    // from 30 s on, since the same value in 29 s gives nothing.
    const std::vector<Case> cases = {
        { "peak -0.1", [] (mix::MixDescriptor& d) { d.peakDbfs = -0.1; }, "mix.clipping", 2 },
        { "peak -0.5", [] (mix::MixDescriptor& d) { d.peakDbfs = -0.5; }, "mix.headroom", 1 },
        { "peak -1.0", [] (mix::MixDescriptor& d) { d.peakDbfs = -1.0; }, nullptr, 0 },
        { "peak +0.6", [] (mix::MixDescriptor& d) { d.peakDbfs = 0.6; }, "mix.clipping", 3 },
        { "range 1.5 in 29 s", [] (mix::MixDescriptor& d) { d.lra = 1.5; d.seconds = 29.0; }, nullptr, 0 },
        { "range 1.5 in 30 s", [] (mix::MixDescriptor& d) { d.lra = 1.5; d.seconds = 30.0; }, "mix.loudnessRange", 1 },
        { "range 20.1", [] (mix::MixDescriptor& d) { d.lra = 20.1; }, "mix.loudnessRange", 3 },
        { "range 17", [] (mix::MixDescriptor& d) { d.lra = 17.0; }, "mix.loudnessRange", 2 },
        { "mono", [] (mix::MixDescriptor& d) { d.correlation = 0.2; }, "mix.mono", 2 },
        { "low width", [] (mix::MixDescriptor& d) { d.widthDb[1] = -5.0; }, "mix.lowWidth", 3 },
        { "squashed", [] (mix::MixDescriptor& d) { d.crestDb = 6.0; }, "mix.squashed", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Inputs in;
        in.mix = cleanMix();
        c.set (in.mix);
        const auto found = neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms);
        if (c.id == nullptr)
        {
            EXPECT_TRUE (found.empty()) << idsAndMoves (found);
            continue;
        }
        ASSERT_EQ (found.size(), 1u) << idsAndMoves (found);
        EXPECT_EQ (found[0].id, c.id);
        EXPECT_EQ (found[0].severity, c.severity);
    }

    mix::Reference r;
    r.genre = "near";
    // The clean mix has mud at 0 and this is the only key, so the distance is simply 1.15. The
    // quartiles are 0.5 apart, and the spread is not taken below 1.
    r.features["mud"] = { -1.15, -1.4, -0.9 };
    const auto d = cleanMix();
    const mix::ReferenceSet one ({ r });
    auto choice = neutral::choose (one, d);
    EXPECT_EQ (choice.reference, choice.closest);
    // 1.15 is the last distance at which the closest reference is also used. At 1.1501 it is still
    // reported as closest, but reference is null.
    EXPECT_EQ (choice.distance, 1.15);
    // The first set holds its own copy, so this change reaches only the set that is built next.
    r.features["mud"].median = -1.1501;
    const mix::ReferenceSet far ({ r });
    choice = neutral::choose (far, d);
    EXPECT_EQ (choice.reference, nullptr);
    EXPECT_NE (choice.closest, nullptr);
    choice = neutral::choose (mix::ReferenceSet(), d);
    EXPECT_EQ (choice.closest, nullptr);
    EXPECT_EQ (choice.reference, nullptr);
}

// "none" means that there is no such finding, and an empty string that there is one without moves.
// The tests below rely on that difference. The result is a string of its own, so it may be built
// from a finding in a temporary vector.
juce::String suggestions (const Finding* f)
{
    if (f == nullptr)
        return "none";
    juce::StringArray moves;
    for (const auto& m : f->moves)
        moves.add (m.track + ":" + m.parameter + "=" + juce::String (roundToDecimals (m.suggested, 1)));
    return moves.joinIntoString (",");
}

TEST (NeutralJudge, MoveCases)
{
    Inputs in;
    in.mix = cleanMix();
    in.mix.mudDb = 6.0;
    BeatInput a, b;
    a.name = "A";
    b.name = "B";
    a.mix = b.mix = cleanMix();
    // Both beats are equally muddy, and the first in the list gets the move.
    a.mix.mudDb = b.mix.mudDb = 3.0;
    in.beats = { a, b };
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.mud")), "A:peak1Freq=300,A:peak1Gain=-2");
    // With no beat to correct, the same cut of 2 dB moves to the master at the same frequency.
    in.beats.clear();
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.mud")),
               "Stereo Out:midFreq=300,Stereo Out:midGain=-2");

    in = Inputs();
    in.mix = cleanMix();
    in.mix.sibilanceDb = 1.0;
    in.mix.sibilanceHotspotHz = 4200.0;
    // The finding is there but has no move, because there is no vocal to de-ess.
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.sibilance")), "");
    VocalInput v;
    v.name = "Vox";
    in.vocals = { v }; // not valid, still the de-essing vocal when no other is
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.sibilance")), "Vox:deessFreq=5000,Vox:deessAmount=18");

    in = Inputs();
    in.mix = cleanMix();
    in.mix.correlation = 0.4;
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.mono")), "Stereo Out:width=80");
    // The suggestion depends on where the control stands. Without a known value the width goes to
    // 80, but from 70 that would widen the mix and make mono worse, so 60 is expected.
    in.currentValue = [] (const juce::String&, const juce::String& p) -> std::optional<double> {
        return p == "width" ? std::optional<double> (70.0) : std::nullopt;
    };
    EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.mono")), "Stereo Out:width=60");

    // A tilt of 1 dB is cut by 1 dB, while 10 dB is cut by no more than 3.
    for (const auto& [lift, gain] : { std::pair { 1.0, -1.0 }, std::pair { 10.0, -3.0 } })
    {
        in = Inputs();
        in.mix = cleanMix();
        for (int band = 20; band <= 24; ++band)
            in.mix.spectrumDb[(size_t) band] = lift; // the mids stay at 0: tilt = lift
        EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "mix.harsh")),
                   "Stereo Out:midFreq=3500,Stereo Out:midGain=" + juce::String (gain));
    }

    // Levels from -3 to 5 are accepted, with both ends included. At -6 the vocal is 3 below and
    // gets 3 dB more, and at 9.5 it is 4.5 above but is lowered by just 3 dB.
    for (const auto& [level, expected] : { std::pair { -3.0, "none" }, std::pair { 5.0, "none" }, std::pair { -6.0, "Vox:outputGain=3" },
                                           std::pair { 9.5, "Vox:outputGain=-3" } })
    {
        in = Inputs();
        in.mix = cleanMix();
        v.mix = cleanMix();
        v.vocalToBeat = std::array<double, 6> { 0.0, 0.0, 0.0, level, level, 0.0 };
        in.vocals = { v };
        EXPECT_EQ (suggestions (byId (neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms), "Vox.level")), expected) << level;
    }
}

TEST (NeutralJudge, EverySentenceMatchesTheGoldenFile)
{
    juce::StringArray lines;
    // Starts from a fresh clean mix on each call, so the changes of one call don't reach the next,
    // and appends one line per finding in the judge's order.
    auto collect = [&] (const std::function<void (Inputs&)>& set) {
        Inputs in;
        in.mix = cleanMix();
        set (in);
        for (const auto& f : neutral::judge (in, neutral::cleanMixNorms, vocalTakeNorms))
            lines.add (f.id + ": " + f.text);
    };
    // Breaks as many rules as fit into one mix, with one vocal too low and one too high, so that
    // both level sentences appear.
    collect ([] (Inputs& in) {
        in.mix.peakDbfs = 0.3;
        for (int b = 20; b <= 24; ++b)
            in.mix.spectrumDb[(size_t) b] = 2.5;
        in.mix.sibilanceDb = 1.5;
        in.mix.sibilanceHotspotHz = 5250.0;
        in.mix.mudDb = 6.5;
        in.mix.correlation = -0.2;
        in.mix.widthDb[0] = -7.0;
        in.mix.crestDb = 4.5;
        in.mix.lra = 22.0;
        VocalInput under, over;
        under.name = "Lead";
        under.mix = cleanMix();
        under.vocalToBeat = std::array<double, 6> { 0.0, 0.0, 0.0, -7.0, -6.0, 0.0 };
        over.name = "Double";
        over.mix = cleanMix();
        over.mix.sibilanceDb = 9.0;
        over.mix.mudDb = 14.0;
        over.vocalToBeat = std::array<double, 6> { 0.0, 0.0, 0.0, 8.0, 9.0, 0.0 };
        in.vocals = { under, over };
    });
    // The peak and the range each have a second sentence for another region. One mix can't have
    // both a peak of 0.3 and one of -0.6, so a second run is needed.
    collect ([] (Inputs& in) {
        in.mix.peakDbfs = -0.6;
        in.mix.lra = 1.0;
    });
    // The file is compared as raw text, so it must end in a line feed and keep the order of the
    // findings.
    const auto written = lines.joinIntoString ("\n") + "\n";
    EXPECT_EQ (written, golden ("neutral_sentences.txt").loadFileAsString()) << written;
}

TEST (NeutralJudge, ScoreWithAndWithoutBefore)
{
    health::Metrics after;
    after.valid = true;
    after.descriptor = cleanMix();
    after.crestDb = 6.5;
    after.lra = 1.0;
    after.correlation = 0.4;
    after.sibilanceDb = -0.5;
    after.lowWidthDb = -10.0;
    after.mudDb = 5.0;
    // Only band 20 is raised, and the tilt is the mean over five bands, so 3 dB there count as 3 /
    // 5 = 0.6.
    after.descriptor.spectrumDb[20] = 3.0;
    // Has to run before score, which works with the distance and the tilt that are filled in here.
    neutral::applyFundamentals (after, neutral::cleanMixNorms);
    EXPECT_DOUBLE_EQ (after.distance, 0.5 * 2.0 + 1.0);
    EXPECT_NEAR (after.harshTiltDb, 3.0 / 5.0, 1e-12);

    auto s = neutral::score (after, nullptr, neutral::cleanMixNorms);
    EXPECT_DOUBLE_EQ (s.shape, 2.0);
    // The two parts are 1 and about 0.667, so dynamics starts at about 1.667 without a mix to
    // compare with.
    EXPECT_DOUBLE_EQ (s.dynamics, 1.5 / 1.5 + 1.0 / 1.5);
    EXPECT_NEAR (s.mono, 1.0, 1e-12);
    EXPECT_NEAR (s.harsh, 1.5 / 1.5 + 0.6 / 1.5, 1e-12);
    // The total is the negated penalty, so a higher total is better.
    EXPECT_DOUBLE_EQ (s.total, -health::weightedPenalty (s));
    EXPECT_TRUE (s.vetoes.isEmpty());

    // A copy taken after applyFundamentals, so the two differ in nothing but the crest.
    health::Metrics before = after;
    before.crestDb = 10.0;
    s = neutral::score (after, &before, neutral::cleanMixNorms);
    // The crest fell from 10 to 6.5, which is 3.5 dB. The first 0.5 dB is free and the other 3
    // count half, adding 1.5 to the 1.667 from before. The loss also brings a veto, which the
    // score without a before can't have.
    EXPECT_DOUBLE_EQ (s.dynamics, 1.5 / 1.5 + 1.0 / 1.5 + 0.5 * (3.5 - 0.5));
    EXPECT_EQ (s.vetoes, juce::StringArray ("it squeezed the peaks 3.5 dB closer to the average"));

    // Metrics that are not valid stay at distance 0 and total 0, even with a before given. A total
    // of 0 alone therefore does not tell a good mix from a missing measurement.
    health::Metrics invalid;
    neutral::applyFundamentals (invalid, neutral::cleanMixNorms);
    EXPECT_EQ (invalid.distance, 0.0);
    EXPECT_EQ (neutral::score (invalid, &before, neutral::cleanMixNorms).total, 0.0);
}
} // namespace
