// accent_vocal through the tool desk, over a captured lead and beat, with
// plug-ins that report back what they were sent.
#include "DeskRig.h"
#include "SongRig.h"
#include "testing/BeatLoops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
constexpr double fs = 48000.0;
// At 120 BPM a bar of four beats lasts 2 s, so 16 s is eight bars: the rig's verse from bar 1 up
// to bar 9.
constexpr double seconds = 16.0;

// Kicks on the halves of each 2-second bar (from 0.1 s), the first one harder
// so bar 1 can be counted, soft snares between.
std::vector<float> beat()
{
    // The two level lists have one entry per eighth note, 0.25 s apart. Kicks fall on eighths 0
    // and 4, so at 0.1 s and 1.1 s in the first bar, and the snares on 2 and 6 are far quieter
    // than either kick.
    return vesk::testing::drumLoop ({ 120.0, 0.1, seconds, 4, { 1.0f, 0, 0, 0, 0.7f, 0, 0, 0 }, { 0, 0, 0.03f, 0, 0, 0, 0.03f, 0 }, {}, 0.01f },
                                    fs);
}

// A syllable on each kick and one on a weak position between them.
std::vector<float> lead()
{
    std::vector<vesk::testing::SungSyllable> sung;
    // Seven bars of three give 21 syllables. 0.75 s into a bar is eighth 3, where the beat has
    // neither kick nor snare, which leaves 14 syllables on kicks.
    for (int bar = 0; bar < 7; ++bar)
        for (double at : { 0.0, 0.75, 1.0 })
            sung.push_back ({ 0.1 + 2.0 * bar + at, 0.1 });
    return vesk::testing::sungSyllables (sung, fs, seconds);
}

// The constructor captures both tracks but connects no plug-in for them; a test calls vocal() for
// each instance it wants accent_vocal to reach.
struct AccentRig : SongRig
{
    AccentRig() : SongRig ({ { "verse", 1, 9 } })
    {
        capture ("lead", "Lead Vox", lead(), "lead_vocal");
        capture ("beat", "Beat", beat(), "instrumental");
    }

    // Mode 0 is Vocal and 1 is Track in the announced parameter layout. The void paramMap reported
    // here starts the instance without spans; a test that needs existing ones reports its own
    // afterwards, which takes its place.
    std::shared_ptr<FakePlugin> vocal (const juce::String& id, const juce::String& track, int mode = 0, const juce::String& params = "{}")
    {
        auto plugin = add (id, track, mode, params);
        plugin->reportMetrics ("paramMap", {});
        return plugin;
    }
};

// The spans a plug-in was last sent, as "param start-end=value".
juce::StringArray spansSent (const FakePlugin& plugin)
{
    // Looks at the latest param_map alone, and comes back empty when none was sent or it carried
    // no spans. A span over bars 20 to 21 at -1 dB reads "outputGain 20.000-21.000=-1.00".
    juce::StringArray out;
    const auto sent = plugin.messages ("param_map");
    if (sent.empty())
        return out;
    if (const auto* spans = sent.back()["spans"].getArray())
        for (const auto& s : *spans)
            out.add (s["param"].toString() + " " + juce::String ((double) s["startBar"], 3) + "-" + juce::String ((double) s["endBar"], 3)
                     + "=" + juce::String ((double) s["value"], 2));
    return out;
}

// Start and end are in song bars, the value in dB of output gain, in the same span layout that the
// plug-in is sent.
juce::var ride (double start, double end, double value)
{
    return json (R"({"startBar": )" + juce::String (start) + R"(, "endBar": )" + juce::String (end) + R"(, "param": "outputGain", "value": )"
                 + juce::String (value) + "}");
}
} // namespace

TEST (AccentVocal, ArgumentsAreCheckedBeforeAnythingIsRead)
{
    DeskRig rig; // no song: arguments that pass meet the missing song model
    const juce::String noSong = "There is no song model yet. Call capture_song and then get_song_structure first.";
    const juce::String badWhere = "where must be line_starts, downbeats or beat_accents, or a list of them.";
    const juce::String badAmount = "amount_db must be a number from 0.5 to 6 dB.";
    struct Row
    {
        const char* args;
        juce::String error;
    };
    // Expecting noSong means the arguments were accepted. Case and outer spaces in where do not
    // matter, and an empty string or list passes as if left out, but an empty name inside a list
    // is refused. For amount_db both ends of the range pass; true reads as 1 and so fits, false
    // reads as 0 and does not, while text and lists are refused whatever they hold.
    const Row rows[] = {
        { R"({})", noSong },
        { R"({"where": " Line_Starts "})", noSong },
        { R"({"where": ["downbeats", "BEAT_ACCENTS"]})", noSong },
        { R"({"where": ""})", noSong },
        { R"({"where": []})", noSong },
        { R"({"where": "line starts"})", badWhere },
        { R"({"where": ["line_starts", ""]})", badWhere },
        { R"({"where": ["accents"]})", badWhere },
        { R"({"where": 3})", badWhere },
        { R"({"amount_db": 0.5})", noSong },
        { R"({"amount_db": 6})", noSong },
        { R"({"amount_db": true})", noSong },
        { R"({"amount_db": 0.49})", badAmount },
        { R"({"amount_db": 6.01})", badAmount },
        { R"({"amount_db": false})", badAmount },
        { R"({"amount_db": "3"})", badAmount },
        { R"({"amount_db": [3]})", badAmount },
    };
    for (const auto& row : rows)
        EXPECT_EQ (rig.call ("accent_vocal", row.args)["error"].toString(), row.error) << row.args;

    // JSON text has no way to write infinity, so this argument is built by hand. The var takes a
    // counted reference to the object, so nothing here deletes it.
    auto* infinite = new juce::DynamicObject();
    infinite->setProperty ("amount_db", std::numeric_limits<double>::infinity());
    EXPECT_EQ (rig.tools.call ("accent_vocal", juce::var (infinite), rig.changes, {}, nullptr)["error"].toString(), badAmount);
    EXPECT_TRUE (rig.changes.empty());
}

TEST (AccentVocal, AccentsTheLeadOnTheStrongBeatsAndKeepsItsLoudness)
{
    AccentRig rig;
    auto vox = rig.vocal ("lead", "Lead Vox");
    rig.vocal ("beatInst", "Beat", 1);

    // Has to come before the real run: once the accents are in place a further run finds almost no
    // added loudness, and the two results could not be compared.
    const auto preview = rig.call ("accent_vocal", R"({"preview": true})");
    const auto result = rig.call ("accent_vocal");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ (keysOf (result), juce::StringArray ("preview", "where", "totalAccents", "tracks", "note"));
    EXPECT_EQ (result["where"].toString(), "beat_accents");
    // Two kicks in each of seven bars. The syllable on the weak position gets no accent, or this
    // would be 21.
    EXPECT_EQ ((int) result["totalAccents"], 14);
    ASSERT_EQ (result["tracks"].size(), 1);
    const auto entry = result["tracks"][0];
    EXPECT_EQ (keysOf (entry), juce::StringArray ("track", "beatBpm", "projectBpm", "beatAccentWeightsByEighth", "accents", "barsWithAnAccent",
                                                  "meanBoostDb", "amountDb", "accentedPositions", "loudnessAddedDb", "outputGainBeforeDb",
                                                  "outputGainAfterDb", "applied"));
    EXPECT_EQ ((double) entry["projectBpm"], 120.0);
    EXPECT_EQ ((int) entry["barsWithAnAccent"], 7);
    EXPECT_EQ (entry["accentedPositions"].size(), 2);
    EXPECT_EQ ((double) entry["accentedPositions"][1]["beat"], 3.0); // eighth 4 of 8 is beat 3
    // Boosting the accents makes the vocal louder overall, so the static output gain goes down by
    // the same amount. It starts from 0 dB, which makes the gain afterwards simply -added.
    const double added = entry["loudnessAddedDb"];
    EXPECT_GT (added, 0.1);
    EXPECT_NEAR ((double) entry["outputGainAfterDb"], -added, 0.06);

    // The preview has the same numbers and writes nothing.
    auto same = preview["tracks"][0];
    // The flag is the one difference expected between the two entries. The var shares its object
    // with preview, so this changes preview's entry as well.
    same.getDynamicObject()->setProperty ("applied", true);
    EXPECT_EQ (text (same), text (entry));
    EXPECT_TRUE ((bool) preview["preview"]);

    // The static gain first, then one flat span per accent riding on it.
    const auto gainWrites = vox->messages ("set_params");
    ASSERT_EQ (gainWrites.size(), 1u);
    const double after = gainWrites[0]["params"]["outputGain"];
    // The value written is held to a tighter tolerance than the reported outputGainAfterDb, which
    // is rounded to 0.1 dB.
    EXPECT_NEAR (after, -added, 0.006);
    const auto spans = spansSent (*vox);
    ASSERT_EQ (spans.size(), 14);
    for (const auto& s : spans)
        EXPECT_TRUE (s.startsWith ("outputGain ")) << s;
    EXPECT_EQ (rig.changes.size(), 2u); // the gain and the moves

    // A second run replaces the first one's accents: it adds nothing beyond them,
    // so only the spans are written.
    const auto again = rig.call ("accent_vocal");
    ASSERT_FALSE (again.hasProperty ("error")) << text (again);
    // The first run's gain and spans are now part of what the session knows of the plug-in, so
    // loudness is measured against them and not against the bare vocal.
    EXPECT_NEAR ((double) again["tracks"][0]["loudnessAddedDb"], 0.0, 0.005);
    EXPECT_EQ (vox->messages ("set_params").size(), 1u);
    EXPECT_EQ (vox->messages ("param_map").size(), 2u);
    EXPECT_EQ (spansSent (*vox).size(), 14);
}

TEST (AccentVocal, TheSpanBudgetKeepsTheHeaviestHits)
{
    AccentRig rig;
    auto vox = rig.vocal ("lead", "Lead Vox");
    // 250 spans of another parameter and four rides of the output gain after the song.
    juce::Array<juce::var> existing;
    for (int i = 0; i < 250; ++i)
        existing.add (json (R"({"startBar": )" + juce::String (100 + i) + R"(, "endBar": )" + juce::String (101 + i)
                            + R"(, "param": "spaceDelayMix", "value": 10})"));
    for (int i = 0; i < 4; ++i)
        existing.add (ride (20 + i, 21 + i, -1.0));
    // Replaces the void map from vocal(), so the tool finds 254 spans already in use.
    vox->reportMetrics ("paramMap", existing);

    const auto result = rig.call ("accent_vocal", R"({"where": "downbeats"})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ (result["where"].toString(), "downbeats");
    const auto entry = result["tracks"][0];
    // A map holds at most 256 spans, and 256 - 254 leaves room for two of the seven downbeats; the
    // other five are reported as dropped.
    EXPECT_EQ ((int) entry["accents"], 2);
    EXPECT_EQ ((int) entry["droppedForSpanLimit"], 5);
    // Still counts the seven bars where an accent was found, not the two that got a span.
    EXPECT_EQ ((int) entry["barsWithAnAccent"], 7);
    EXPECT_TRUE ((bool) entry["applied"]);
    // Equal weights: the two earliest downbeats stay.
    const auto spans = spansSent (*vox);
    EXPECT_EQ (spans.size(), 256);
    std::vector<double> accents; // start bars of the output-gain spans inside the song
    // The rides at bars 20 to 24 are output-gain spans too, so the start bar is what tells them
    // from the accents.
    for (const auto& span : *vox->messages ("param_map").back()["spans"].getArray())
        if (span["param"].toString() == "outputGain" && (double) span["startBar"] < 10.0)
            accents.push_back (span["startBar"]);
    ASSERT_EQ (accents.size(), 2u) << spans.joinIntoString (", ");
    // 0.1 s less 15 ms is 0.085 s, or 0.0425 of a 2 s bar, which puts the start at 1.0425 and the
    // next one a bar later.
    EXPECT_NEAR (accents[0], 1.04, 0.01); // 15 ms before the syllable at 0.1 s
    EXPECT_NEAR (accents[1], 2.04, 0.01);
}

TEST (AccentVocal, AnAccentInsideARideRidesOnIt)
{
    AccentRig rig;
    auto vox = rig.vocal ("lead", "Lead Vox");
    vox->reportMetrics ("paramMap", juce::Array<juce::var> { ride (1, 3, -3.0) });
    const auto result = rig.call ("accent_vocal", R"({"where": "downbeats", "amount_db": 2})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    const double after = result["tracks"][0]["outputGainAfterDb"];
    const auto sent = vox->messages ("param_map");
    ASSERT_FALSE (sent.empty());
    // The first downbeat's accent sits 2 dB over the ride, both moved by the same shift.
    const auto spans = *sent.back()["spans"].getArray();
    // The accent cuts the ride into a piece before it, the accent itself and a piece after it, in
    // time order.
    ASSERT_GE (spans.size(), 3);
    // Rounding to 0.1 dB can put the reported gain off by up to 0.05, hence the tolerance.
    EXPECT_NEAR ((double) spans[0]["value"], -3.0 + after, 0.051); // the ride before the accent (after is to 0.1)
    EXPECT_NEAR ((double) spans[1]["value"] - (double) spans[0]["value"], 2.0, 0.011);
    EXPECT_EQ ((double) spans[2]["value"], (double) spans[0]["value"]); // and after it
    EXPECT_EQ (spans[1]["param"].toString(), "outputGain");
}

TEST (AccentVocal, TargetsThatCannotBeAccented)
{
    AccentRig rig;
    rig.vocal ("lead", "Lead Vox");
    rig.vocal ("beatInst", "Beat", 1);
    const auto track = rig.call ("accent_vocal", R"({"instance": "Beat"})");
    // A target that was found but cannot be accented still gets its own entry with the reason, and
    // the error at the top repeats those entries as text. An unknown name, further down, gives an
    // error and no tracks at all.
    ASSERT_EQ (track["tracks"].size(), 1) << text (track);
    EXPECT_TRUE (track["tracks"][0]["error"].toString().endsWith (" is not in Vocal mode.")) << text (track);
    EXPECT_EQ ((int) track["totalAccents"], 0);
    EXPECT_TRUE (track["error"].toString().startsWith ("No accents were set: [{\"track\": \"Beat\"")) << text (track);

    const auto unknown = rig.call ("accent_vocal", R"({"instance": "Nobody"})");
    EXPECT_TRUE (unknown.hasProperty ("error"));
    EXPECT_FALSE (unknown.hasProperty ("tracks"));

    // Only an adlib in the session: no lead to accent.
    AccentRig adlibs;
    // Drops the lead and beat that the AccentRig constructor captured, which leaves the adlib as
    // the one vocal in the model.
    adlibs.model.instances.clear();
    adlibs.capture ("ad", "Adlibs", lead(), "adlib_vocal");
    adlibs.vocal ("ad", "Adlibs");
    const auto none = adlibs.call ("accent_vocal");
    EXPECT_TRUE ((bool) none["nothingToDo"]) << text (none);
    EXPECT_EQ (none["reason"].toString(), "No lead vocal was found to accent.");
}

TEST (AccentVocal, AnImportedCopyStandsInForItsSource)
{
    AccentRig rig;
    auto source = rig.vocal ("lead", "Lead Vox");
    auto copy = rig.vocal ("copy", "Lead Vox (arranged)");
    // Keyed by the copy's track name, with the source's instance id as the value. The copy has no
    // capture of its own here, so its accents have to come from the source's.
    rig.tools.workspace().importedTracks["Lead Vox (arranged)"] = "lead";

    const auto result = rig.call ("accent_vocal", R"({"where": ["line_starts", "downbeats"]})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_EQ (result["where"].toString(), "line_starts, downbeats");
    // Two plug-ins in Vocal mode, yet one entry: the copy takes the source's place, and the source
    // must receive no spans.
    ASSERT_EQ (result["tracks"].size(), 1) << text (result);
    EXPECT_EQ (result["tracks"][0]["track"].toString(), "Lead Vox (arranged)");
    EXPECT_GT ((int) result["totalAccents"], 0);
    EXPECT_FALSE (spansSent (*copy).isEmpty());
    EXPECT_TRUE (source->messages ("param_map").empty());
}
