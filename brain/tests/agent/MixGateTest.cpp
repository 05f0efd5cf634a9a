/*
 * Drives runGate with scripted renders and scores, so the gate's decisions can be checked against
 * hand-picked numbers, and once with its own measurements on noise. A set of groups names one
 * variant of the song: the empty set is the finished mix, the full moved set is the rough mix, and
 * a set in between has just those groups taken back. Script passes each variant's index through
 * the rendered buffer and the metrics, then uses it to look up the scripted total. Higher totals
 * are better, and a variant's gain is its total minus the finished mix's. Render counts show how
 * far the gate went.
 */
#include "brain/agent/MixGate.h"

#include "brain/agent/GateRenderer.h"
#include "brain/mix/MixHealth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace vesk::brain;
using guard::Group;
using Groups = std::set<Group>;

// A scripted gate: each set of groups taken back has a score total (and maybe
// vetoes); sets without one cannot be rendered. Measurements carry the set's
// place in the script so the scores can be looked up again.
struct Script
{
    // A vector rather than a map, because an entry's position is its identity: the index sets the
    // scripted loudness, crest, correlation and distance. Swapping two entries changes the figures
    // the summary tests expect, even when the totals stay the same.
    std::vector<std::pair<Groups, double>> totals;
    std::map<Groups, juce::StringArray> vetoes;
    // Sets listed here still render, but their metrics come back invalid. That is a different
    // failure from a set missing in totals, which gives no render at all.
    std::set<Groups> unmeasurable;
    std::vector<Groups> renders;
    std::function<void (const Groups&)> onRender;

    // The first match wins, so a second entry for the same set has no effect. A set the script
    // does not list gives -1, which render() turns into a failed render.
    int indexOf (const Groups& groups) const
    {
        for (std::size_t i = 0; i < totals.size(); ++i)
            if (totals[i].first == groups)
                return (int) i;
        return -1;
    }

    // The returned function holds a pointer to this Script, so the Script has to stay alive and in
    // place for as long as the function can be called.
    guard::RenderFn render()
    {
        return [this] (const Groups& groups) -> std::optional<guard::Rendered> {
            // Logged before the lookup, so a failed attempt counts as a render too: the "no
            // finished mix" row has no totals and still expects one.
            renders.push_back (groups);
            // Runs before the result is made, so a test can trip its cancel flag in the middle of
            // a chosen render.
            if (onRender)
                onRender (groups);
            const auto index = indexOf (groups);
            if (index < 0)
                return std::nullopt;
            guard::Rendered rendered;
            rendered.mix.sampleRate = 48000.0;
            // One sample is enough, as the scripted measure reads only the front of the left
            // channel. Small whole numbers survive the trip through float exactly.
            rendered.mix.left = { (float) index };
            rendered.thdPercent = 0.5;
            return rendered;
        };
    }

    guard::GateMeasures measures()
    {
        guard::GateMeasures m;
        m.measure = [this] (const guard::Rendered& rendered) {
            health::Metrics metrics;
            const auto index = (int) rendered.mix.left.front();
            metrics.valid = ! unmeasurable.contains (totals[(std::size_t) index].first);
            metrics.plrDb = index; // the tag
            // The figures step with the index so the two mixes can be told apart in the text. With
            // the finished mix at index 0 and the rough mix at index 1, loudness reads -14.0 and
            // -14.1, crest 9.0 and 10.0, correlation 0.875 and 0.865. Only the loudness range is
            // the same for both.
            metrics.lufs = -14.0 - 0.1 * index;
            metrics.crestDb = 9.0 + index;
            metrics.lra = 6.25;
            metrics.correlation = 0.875 - 0.01 * index;
            metrics.distance = 0.5 * index;
            return metrics;
        };
        // Adds a fixed 1.0 so the summaries reveal whether this step ran, and ran once: the
        // finished mix shows 0.5 * 0 + 1.0 = 1.0 and the rough mix 0.5 * 1 + 1.0 = 1.5.
        m.complete = [] (health::Metrics& metrics, const mix::Reference*) { metrics.distance += 1.0; };
        m.score = [this] (const health::Metrics& metrics, const health::Metrics*, const mix::Reference*) {
            // Relies on plrDb arriving exactly as measure set it. The total comes from the script
            // and not from the other metrics, so a variant can score well whatever figures are
            // shown for it.
            const auto& [groups, total] = totals[(std::size_t) metrics.plrDb];
            health::Score score;
            score.total = total;
            if (const auto v = vetoes.find (groups); v != vetoes.end())
                score.vetoes = v->second;
            return score;
        };
        return m;
    }

    guard::GateOutcome run (const Groups& moved, const Groups& asked = {}, const offline::CancelFn& cancel = {},
                            const guard::ReferenceChooser& chooser = {})
    {
        return guard::runGate (moved, asked, render(), chooser, cancel, guard::GateSettings {}, measures());
    }
};

const Groups comp { Group::vocalCompression };
const Groups sat { Group::vocalSaturation };
const Groups width { Group::masterWidth };

TEST (MixGate, SkipsWithAReasonBeforeTheComparisonRuns)
{
    struct Case
    {
        const char* name;
        Groups moved;
        std::vector<std::pair<Groups, double>> totals;
        std::set<Groups> unmeasurable;
        bool cancel;
        const char* skipped;
        // Shows where the gate stopped: 0 means before any render, 1 after the finished mix, 2
        // after the rough mix.
        std::size_t renders;
    };
    const Groups both { Group::vocalCompression, Group::vocalSaturation };
    for (const auto& c : std::vector<Case> {
             { "nothing moved", {}, {}, {}, false, "no tone moves to check", 0 },
             { "no finished mix", both, {}, {}, false, "the mix could not be rendered", 1 },
             { "too short", both, { { {}, 1.0 } }, { {} }, false, "the mix is too short or silent to measure", 1 },
             { "no rough mix", both, { { {}, 1.0 } }, {}, false, "the rough mix could not be rendered", 2 },
             { "rough mix unmeasurable", both, { { {}, 1.0 }, { both, 1.0 } }, { both }, false, "the rough mix could not be rendered", 2 },
             { "cancelled", both, { { {}, 1.0 }, { both, 1.0 } }, {}, true, "cancelled", 2 },
         })
    {
        SCOPED_TRACE (c.name);
        Script script;
        script.totals = c.totals;
        script.unmeasurable = c.unmeasurable;
        // The flag holds its value from the start, yet the cancelled row expects two renders: the
        // cancel is reported only once both mixes have been rendered. An unmeasurable rough mix
        // gives the same text as one that failed to render.
        const auto outcome = script.run (c.moved, {}, [&] { return c.cancel; });
        EXPECT_FALSE (outcome.ran);
        EXPECT_EQ (outcome.skipped, c.skipped);
        EXPECT_EQ (outcome.summary(), "");
        EXPECT_EQ (script.renders.size(), c.renders);
    }
}

// Two bars apply to a single group. When the finished mix is clearly better than the rough one,
// taking a group back must gain at least 0.3; otherwise 0.05 is enough. So 1.5 against 1.2 passes
// the high bar, 1.45 does not, and 1.0499 against 1.0 misses the low one.
TEST (MixGate, DecidesWhatToTakeBack)
{
    const Groups compSat { Group::vocalCompression, Group::vocalSaturation };
    const Groups three { Group::masterWidth, Group::vocalCompression, Group::vocalSaturation };
    struct Case
    {
        const char* name;
        Groups moved, asked;
        std::vector<std::pair<Groups, double>> totals; // the finished mix first, then the rough mix
        std::map<Groups, juce::StringArray> vetoes;
        // Needs a clear lead and no veto: 1.2 against 1.0 counts, 1.0 against 0.9 does not.
        // keptIsBetter is less strict, as that same 0.1 lead is enough for it.
        bool finishedWasBetter;
        Groups takenBack;
        // backToRough is true only where falling back to the unasked set changed the choice. When
        // the joint variant already equals that set, all of it is taken back and the flag stays
        // false. A kept mix that equals the rough mix ties with it, so keptIsBetter is false
        // there.
        bool backToRough, keptIsBetter;
        // Two renders for the finished and rough mixes plus one for each moved group come first,
        // so two moved groups with nothing taken back make 4. Anything above that was spent on
        // choosing what to take back.
        std::size_t renders;
    };
    for (const auto& c : std::vector<Case> {
             // 0.2 better, no group gains 0.3: nothing taken back.
             { "finished better", compSat, {}, { { {}, 1.2 }, { compSat, 1.0 }, { comp, 1.45 }, { sat, 1.1 } }, {}, true, {}, false, true, 4 },
             // Better, yet one group gains 0.3 exactly.
             { "better but one group hurts", compSat, {}, { { {}, 1.2 }, { compSat, 1.0 }, { comp, 1.5 }, { sat, 1.1 } }, {}, true, comp,
               false, true, 5 },
             // 0.5 better with a veto: not better, so 0.05 is enough.
             { "veto", compSat, {}, { { {}, 1.5 }, { compSat, 1.0 }, { comp, 1.55 }, { sat, 1.4 } }, { { {}, { "squeezed peaks" } } }, false,
               comp, false, true, 5 },
             { "just under the margin", compSat, {}, { { {}, 1.0 }, { compSat, 0.9 }, { comp, 1.0499 }, { sat, 0.9 } }, {}, false, {}, false,
               true, 4 },
             // An asked group is never a candidate, whatever its gain; the unasked rest goes back to rough.
             { "asked", compSat, comp, { { {}, 1.0 }, { compSat, 2.0 }, { comp, 3.0 }, { sat, 1.0 } }, {}, false, sat, true, false, 5 },
             { "asked, rough rest worse", compSat, comp, { { {}, 1.0 }, { compSat, 2.0 }, { comp, 3.0 }, { sat, 0.5 } }, {}, false, {}, false,
               false, 5 },
             // Two candidates whose joint variant scores as the best single one: both go.
             { "joint tie", three, {}, { { {}, 1.0 }, { three, 0.9 }, { comp, 1.4 }, { sat, 1.2 }, { width, 0.8 }, { compSat, 1.4 } }, {},
               false, compSat, false, true, 7 },
             { "joint worse", three, {}, { { {}, 1.0 }, { three, 0.9 }, { comp, 1.4 }, { sat, 1.2 }, { width, 0.8 }, { compSat, 1.3 } }, {},
               false, comp, false, true, 7 },
             // The joint variant cannot be rendered: the best single one stays.
             { "joint unrenderable", three, {}, { { {}, 1.0 }, { three, 0.9 }, { comp, 1.4 }, { sat, 1.2 }, { width, 0.8 } }, {}, false, comp,
               false, true, 7 },
             // The kept mix still loses to the rough one: every unasked group back.
             { "back to rough", three, {}, { { {}, 0.0 }, { three, 2.0 }, { comp, 0.1 }, { sat, -0.1 }, { width, -0.2 } }, {}, false, three, true,
               false, 7 },
             // The unasked set is what was taken back already: nothing more is rendered.
             { "unasked equals taken back", compSat, width, { { {}, 0.0 }, { compSat, 2.0 }, { comp, 0.5 }, { sat, 0.4 } }, {}, false,
               compSat, false, false, 6 },
             // A veto on the kept mix asks for the rough variant, which scores below it.
             { "rough variant worse", three, {}, { { {}, 0.0 }, { three, -1.0 }, { comp, 0.5 }, { sat, -0.1 }, { width, -0.2 } },
               { { comp, { "hotter 2-5 kHz" } } }, true, comp, false, true, 7 },
         })
    {
        SCOPED_TRACE (c.name);
        Script script;
        script.totals = c.totals;
        script.vetoes = c.vetoes;
        const auto outcome = script.run (c.moved, c.asked);
        ASSERT_TRUE (outcome.ran);
        EXPECT_EQ (outcome.finishedWasBetter, c.finishedWasBetter);
        EXPECT_EQ (outcome.takenBack, c.takenBack);
        EXPECT_EQ (outcome.backToRough, c.backToRough);
        EXPECT_EQ (outcome.keptIsBetter, c.keptIsBetter);
        EXPECT_EQ (script.renders.size(), c.renders);
        EXPECT_EQ (outcome.genre, "none");
        EXPECT_TRUE (outcome.noReference);
        // Rows are ordered by falling gain, with ties allowed, so the first row is the group that
        // hurt the most.
        for (std::size_t i = 1; i < outcome.ablation.size(); ++i)
            EXPECT_GE (outcome.ablation[i - 1].gainIfTakenBack, outcome.ablation[i].gainIfTakenBack);
        // Asked groups still get a row, only marked, so the summary can name one as the cause even
        // though it is kept.
        for (const auto& row : outcome.ablation)
            EXPECT_EQ (row.asked, c.asked.contains (row.group));
    }
}

TEST (MixGate, RendersAtMostFourteenVariantsWithEveryGroupMoved)
{
    Script script;
    Groups all (guard::allGroups.begin(), guard::allGroups.end());
    script.totals = { { {}, 0.0 }, { all, 5.0 } };
    Groups candidates;
    for (const auto group : guard::allGroups)
    {
        // The total grows with the enumerator's value, so no two groups tie and the ranking
        // follows the order of the enum. The rough mix at 5.0 stays far ahead, which makes the
        // gate also try the unasked set.
        script.totals.push_back ({ { group }, 0.1 * ((int) group + 1) });
        candidates.insert (group);
    }
    script.totals.push_back ({ {}, 0.0 }); // unused
    const auto outcome = script.run (all, { Group::deEssing });
    Groups unasked = all;
    unasked.erase (Group::deEssing);
    // Every group but the asked one is a candidate; their joint variant cannot be rendered, so the top single stays,
    // and the rough mix (everything back) is not the unasked set, which cannot be rendered either.
    EXPECT_EQ (script.renders.size(), 14u);
    // The asked group has the largest gain and leads the rows, yet the choice falls on the next
    // one down. The nine rows with the first two renders make 11, and the attempts at taking back
    // bring the total to 14.
    EXPECT_EQ (outcome.takenBack, Groups { Group::vocalSaturation });
    EXPECT_EQ (outcome.ablation.size(), 9u);
    EXPECT_EQ (outcome.ablation.front().group, Group::deEssing);
}

TEST (MixGate, ACancelDuringTheAblationKeepsTheRowsSoFar)
{
    Script script;
    const Groups three { Group::masterWidth, Group::vocalCompression, Group::vocalSaturation };
    script.totals = { { {}, 0.0 }, { three, 1.0 }, { width, 2.0 }, { comp, 3.0 }, { sat, 4.0 } };
    bool stop = false;
    // The flag stays set once the width variant is requested. That render still completes and gets
    // its row; the cancel takes effect before the next group.
    script.onRender = [&] (const Groups& groups) { stop = stop || groups == width; };
    const auto outcome = script.run (three, {}, [&] { return stop; });
    EXPECT_TRUE (outcome.ran);
    ASSERT_EQ (outcome.ablation.size(), 1u);
    EXPECT_EQ (outcome.ablation[0].group, Group::masterWidth);
    // Width alone would have gained 2.0, far over the 0.05 bar, but a cut-short comparison takes
    // nothing back. The kept score is therefore the finished mix's 0.0.
    EXPECT_TRUE (outcome.takenBack.empty());
    EXPECT_EQ (script.renders.size(), 3u);
    EXPECT_EQ (outcome.keptScore.total, 0.0);
}

TEST (MixGate, SummariesAndTheRecord)
{
    const Groups compSat { Group::vocalCompression, Group::vocalSaturation };
    {
        Script script;
        script.totals = { { {}, 1.2 }, { compSat, 1.0 }, { comp, 1.45 }, { sat, 1.1 } };
        const auto outcome = script.run (compSat);
        // The figures come from indices 0 and 1 and are rounded for display: 6.25 becomes 6.3,
        // 0.875 becomes 0.88 and 0.865 becomes 0.87. The totals themselves do not appear in the
        // text.
        EXPECT_EQ (outcome.summary(),
                   "Before handing it back I compared the finished mix with your rough mix at the same loudness (-14.1 LUFS, so neither "
                   "wins by being louder), on fundamentals, as no genre reference is close to this song. The finished mix measures "
                   "better: mud and low-end width 1.0 dB past their limits (your rough mix 1.5, lower is cleaner), peaks 9.0 dB over the "
                   "average (10.0), loudness range 6.3 LU (6.3), left/right correlation 0.88 (0.87; lower is wider). Nothing needed "
                   "taking back.");
        // The scripted measure leaves the distortion figure alone, so this 0.5 can only have been
        // carried over from the rendered mix.
        EXPECT_EQ (outcome.finishedMetrics.thdPercent, 0.5);
    }
    {
        Script script;
        script.totals = { { {}, 1.0 }, { compSat, 0.9 }, { comp, 0.95 }, { sat, 0.9 } };
        mix::Reference reference;
        reference.genre = "hip-hop";
        // With a reference the same distance is worded as tonal balance from the reference, not as
        // decibels past a limit. Both single variants score below 1.0, hence the sentence that no
        // one group was the cause.
        const auto outcome = script.run (compSat, {}, {}, [&] (const mix::MixDescriptor&) { return reference; });
        EXPECT_EQ (outcome.genre, "hip-hop");
        EXPECT_EQ (outcome.summary(),
                   "Before handing it back I compared the finished mix with your rough mix at the same loudness (-14.1 LUFS, so neither "
                   "wins by being louder), against the hip-hop reference. The finished mix does not measure clearly better than the "
                   "rough mix (tonal balance 1.0 from the reference (your rough mix 1.5, lower is closer), peaks 9.0 dB over the average "
                   "(10.0), loudness range 6.3 LU (6.3), left/right correlation 0.88 (0.87; lower is wider)), and no single group of "
                   "moves was the cause, so I left it as it is: listen to it against the original with Compare.");
    }
    {
        // The only group that hurt is the one the musician asked for: it is named, and kept.
        Script script;
        // Saturation gains 8.82 - 1.0 = 7.82, shown as 7.8, while compression loses 0.05. Being
        // asked for keeps saturation out of the candidates, so nothing is left to take back.
        script.totals = { { {}, 1.0 }, { compSat, 0.9 }, { comp, 0.95 }, { sat, 8.82 } };
        const auto outcome = script.run (compSat, sat);
        EXPECT_TRUE (outcome.takenBack.empty());
        EXPECT_EQ (outcome.summary(),
                   "Before handing it back I compared the finished mix with your rough mix at the same loudness (-14.1 LUFS, so neither "
                   "wins by being louder), on fundamentals, as no genre reference is close to this song. The finished mix does not "
                   "measure clearly better than the rough mix (mud and low-end width 1.0 dB past their limits (your rough mix 1.5, lower "
                   "is cleaner), peaks 9.0 dB over the average (10.0), loudness range 6.3 LU (6.3), left/right correlation 0.88 (0.87; "
                   "lower is wider)). What hurt most: vocal saturation (the mix scored 7.8 better without it), which you asked for, so I "
                   "kept it: listen to it against the original with Compare.");
    }
    {
        // Back to rough with a row that gained nothing: it is not said to have hurt.
        const Groups three { Group::masterWidth, Group::vocalCompression, Group::vocalSaturation };
        Script script;
        script.totals = { { {}, 0.0 }, { three, 2.0 }, { comp, 0.1 }, { sat, -0.4 }, { width, -0.2 } };
        const auto outcome = script.run (three);
        const auto summary = outcome.summary();
        // All three groups back is the rough mix itself, index 1, so both distances read 1.5. The
        // groups are listed in set order, not by gain.
        EXPECT_TRUE (summary.contains ("I kept it close to your rough mix because the heavy version measured worse. I took back all the "
                                       "tone moves (master width, vocal compression, vocal saturation) and kept the levels, the tuning "
                                       "and the vocal balance. Now: mud and low-end width 1.5 dB past their limits (your rough mix 1.5,"))
            << summary;
        EXPECT_TRUE (summary.endsWith (" What hurt most: vocal compression (the mix scored 0.1 better without it).")) << summary;
        EXPECT_FALSE (summary.contains ("It still does not"));

        const auto json = juce::JSON::toString (outcome.toVar(), true);
        EXPECT_TRUE (json.startsWith ("{\"ran\": true, \"skipped\": \"\", \"genre\": \"none\", \"matchedLufs\": -14.1, \"rough\": {\"total\": 2.0"))
            << json;
        // Compression leads as the only row with a positive gain. Its index is 2, so the shape is
        // 0.5 * 2 + 1.0 = 2.0 and the crest 9.0 + 2 = 11.0.
        EXPECT_TRUE (json.contains ("\"takenBack\": [\"master width\", \"vocal compression\", \"vocal saturation\"], \"ablation\": "
                                    "[{\"group\": \"vocal compression\", \"asked\": false, \"gainIfTakenBack\": 0.1, \"shape\": 2.0, "
                                    "\"crestDb\": 11.0}"))
            << json;
    }
}

// The real measurements on noise: a saturated, squashed vocal over a beat.
TEST (MixGate, RealMeasurementsOnNoise)
{
    constexpr double fs = 48000.0;
    // A fixed seed repeats the same noise on each run, so the real measurements do not vary from
    // run to run.
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    auto buffer = [&] (std::size_t n, float gain) {
        mix::StereoBuffer b;
        b.sampleRate = fs;
        for (std::size_t i = 0; i < n; ++i)
        {
            b.left.push_back (gain * noise (random));
            b.right.push_back (gain * noise (random));
        }
        return b;
    };
    // Twelve seconds, 576000 frames, with left and right drawn separately so the channels are not
    // identical.
    const auto clean = buffer ((std::size_t) fs * 12, 1.0f);
    auto hot = clean;
    // The gain lifts the noise from a deviation of 0.05 to 0.4, and the clamp at 0.3 then flattens
    // a little under half of the samples. That leaves a louder signal with very low peaks over its
    // average.
    for (auto* channel : { &hot.left, &hot.right })
        for (auto& x : *channel)
            x = std::clamp (x * 8.0f, -0.3f, 0.3f);
    const auto render = [&] (const Groups& groups) -> std::optional<guard::Rendered> {
        guard::Rendered rendered;
        // Only one group moved, so the rough mix and the variant without that group are the same
        // set and get the same clean buffer.
        rendered.mix = groups.contains (Group::masterGlue) ? clean : hot;
        return rendered;
    };
    const auto outcome = guard::runGate ({ Group::masterGlue }, {}, render, {}, {}, {});
    ASSERT_TRUE (outcome.ran) << outcome.skipped;
    EXPECT_TRUE (outcome.finishedMetrics.valid);
    EXPECT_EQ (outcome.genre, "none");
    ASSERT_EQ (outcome.ablation.size(), 1u);
    EXPECT_LT (outcome.finishedScore.total, outcome.roughScore.total);
    EXPECT_EQ (outcome.takenBack, Groups { Group::masterGlue });
    EXPECT_TRUE (outcome.summary().contains ("master glue")) << outcome.summary();
}
} // namespace
