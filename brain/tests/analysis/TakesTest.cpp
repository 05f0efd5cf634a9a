/*
 * Checks how findVocals turns the audio of vocal tracks into the song model's takes, adlibs and
 * lead activity. Each test draws bursts at chosen beats, wraps them as timeline audio and passes
 * them with a track name and content class; the results are written into the model handed in.
 * Sections must be in that model before the call, because roles, pickups and tails are measured
 * against them. Beats count from 0 and bars from 1, so beat 16 opens bar 5.
 */
#include "brain/analysis/AnalysisTakes.h"

#include "testing/AnalysisSignals.h"

#include <gtest/gtest.h>

using namespace vesk::brain::analysis;
using vesk::brain::analysis::testing::covered;

namespace
{
constexpr double fs = 48000.0;
const BarGrid g = vesk::brain::analysis::testing::grid (fs, 120.0); // a beat 24000, a bar 96000 samples

// Alternating signs give every sample the same magnitude, so the RMS of a burst equals its level.
// A burst reaching past the buffer is cut at its end.
void burst (std::vector<float>& x, double fromBeat, double toBeat, float level = 0.3f)
{
    const auto from = (size_t) std::llround (fromBeat * 24000.0);
    const auto to = (size_t) std::llround (toBeat * 24000.0);
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        x[i] = (i % 2 == 0) ? level : -level;
}

// Each section ends where the next starts, and the last at endBar. Starts 1, 5 and 9 with endBar
// 13 give bars 1 to 5, 5 to 9 and 9 to 13.
SongModel withSections (std::initializer_list<std::pair<int, const char*>> starts, int endBar)
{
    SongModel model;
    std::vector<std::pair<int, const char*>> list (starts);
    for (size_t i = 0; i < list.size(); ++i)
    {
        SongModel::Section s;
        s.index = (int) i;
        s.label = list[i].second;
        s.startBar = list[i].first;
        s.endBar = i + 1 < list.size() ? list[i + 1].first : endBar;
        model.sections.push_back (s);
    }
    return model;
}

InstanceInfo info (const char* id, const char* track) { return { id, 0, track, false, 0 }; }
} // namespace

TEST (Takes, RolesPickupsAndTails)
{
    auto model = withSections ({ { 1, "verse" }, { 5, "hook" }, { 9, "breakdown" } }, 13);
    std::vector<float> lead (13 * 96000, 0.0f);
    burst (lead, 15.0, 34.0); // one beat before bar 5 to two beats after bar 9: in the hook
    burst (lead, 37.0, 44.0); // inside the breakdown
    const auto audio = covered (lead);
    const auto leadInfo = info ("l1", "Pre-Chorus Vox");
    findVocals ({ { leadInfo, audio, ContentClass::leadVocal } }, g, model);

    ASSERT_EQ (model.vocalTakes.size(), 2u);
    const auto& hook = model.vocalTakes[0];
    // The section's label wins over the track's name, which alone would give prehook.
    EXPECT_EQ (hook.role, "hook");
    EXPECT_EQ (hook.sectionIndex, 1);
    EXPECT_EQ (hook.startSample, 15 * 24000);
    EXPECT_EQ (hook.endSample, 34 * 24000);
    // Beat 15 is 1 + 15 / 4 = 4.75. The hook spans beats 16 to 32, so a take from 15 to 34 has one
    // beat of pickup and two of tail.
    EXPECT_DOUBLE_EQ (hook.startBar, 4.75);
    EXPECT_DOUBLE_EQ (hook.pickupBeats, 1.0);
    EXPECT_DOUBLE_EQ (hook.tailBeats, 2.0);
    EXPECT_EQ (hook.track, "Pre-Chorus Vox");
    EXPECT_EQ (model.vocalTakes[1].role, "prehook") << "a breakdown section gives no role; the name does";
    EXPECT_EQ (model.vocalTakes[1].sectionIndex, 2);
    ASSERT_EQ (model.leadActivity.size(), 2u);
    EXPECT_EQ (model.leadActivity[0].startSample, 15 * 24000);

    struct Row
    {
        const char* name;
        const char* role;
    };
    // Case does not matter, and a chorus counts as a hook. "Pre-Chorus" gives prehook, while
    // "pre.hook" gives plain hook.
    const Row names[] { { "Pre-Chorus Vox", "prehook" }, { "Lead", "lead" }, { "hook_main", "hook" }, { "Chorus 2", "hook" },
                        { "VERSE dbl", "verse" }, { "pre.hook", "hook" }, { "Outro ad", "outro" } };
    for (const auto& row : names)
    {
        // A new model without sections for each row, so the name is all that can decide the role.
        SongModel none;
        const auto named = info ("x", row.name);
        findVocals ({ { named, audio, ContentClass::doubleOrHarmony } }, g, none);
        ASSERT_FALSE (none.vocalTakes.empty());
        EXPECT_EQ (none.vocalTakes[0].role, row.role) << row.name;
        EXPECT_EQ (none.vocalTakes[0].sectionIndex, -1);
        EXPECT_DOUBLE_EQ (none.vocalTakes[0].pickupBeats, 0.0);
    }
}

TEST (Takes, AdlibsTheirSlotsAndLongAdlibTakes)
{
    auto model = withSections ({ { 1, "verse" } }, 20);
    std::vector<float> lead (20 * 96000, 0.0f), adlibs (20 * 96000, 0.0f);
    // This span decides between gap and free for the adlibs that start mid-bar.
    burst (lead, 16.0, 24.0); // the lead sings bars 5 and 6
    burst (adlibs, 3.9, 5.0);   // 0.1 beat before bar 2: downbeat
    burst (adlibs, 11.0, 11.8); // one beat before bar 4: bar-end
    burst (adlibs, 25.5, 26.5); // mid-bar, away from the lead: gap
    burst (adlibs, 17.5, 18.5); // mid-bar over the lead: free
    burst (adlibs, 32.0, 40.0); // exactly two bars: still an adlib
    burst (adlibs, 48.0, 57.0); // longer: a take with role adlib
    const auto leadAudio = covered (lead);
    const auto adlibAudio = covered (adlibs);
    const auto leadInfo = info ("l1", "Lead");
    const auto adlibInfo = info ("a1", "Adlibs");
    // The adlib track comes first on purpose: its slots depend on the lead, so the result must not
    // hinge on input order.
    findVocals ({ { adlibInfo, adlibAudio, ContentClass::adlibVocal }, { leadInfo, leadAudio, ContentClass::leadVocal } }, g, model);

    ASSERT_EQ (model.adlibs.size(), 5u);
    // Listed in time order, not in the order drawn above: the burst at beat 17.5 comes before the
    // one at 25.5.
    const char* slots[] { "downbeat", "bar-end", "free", "gap", "downbeat" };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (model.adlibs[i].slot, slots[i]) << i;
    EXPECT_EQ (model.adlibs[4].endSample - model.adlibs[4].startSample, 2 * 96000);
    EXPECT_NEAR (model.adlibs[0].rmsDb, 20.0 * std::log10 (0.3), 0.1);
    EXPECT_EQ (model.adlibs[0].instanceId, "a1");

    ASSERT_EQ (model.vocalTakes.size(), 2u);
    // The lead take at beat 16 precedes the long adlib at beat 48, although its track was passed
    // second.
    EXPECT_EQ (model.vocalTakes[0].role, "verse");
    EXPECT_EQ (model.vocalTakes[1].role, "adlib");
    EXPECT_EQ (model.vocalTakes[1].startSample, 48 * 24000);
    EXPECT_DOUBLE_EQ (model.vocalTakes[1].pickupBeats, 0.0);
    ASSERT_EQ (model.leadActivity.size(), 1u) << "adlibs are not lead activity";

    SongModel empty = withSections ({ { 1, "hook" } }, 4);
    findVocals ({}, g, empty);
    EXPECT_TRUE (empty.vocalTakes.empty());
    EXPECT_TRUE (empty.leadActivity.empty());
}
