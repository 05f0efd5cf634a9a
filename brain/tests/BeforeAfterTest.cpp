/*
 * Checks how loudness and spectrum snapshots are taken from a list of instances, which instances a
 * set of changes puts in question, and which differences between two snapshots are worth
 * reporting. Everything is built in memory and time is a plain number handed to take, so age
 * limits can be tested to the unit. Snapshots from take go in pairs to moved, and the measures it
 * returns go to toVar for JSON.
 */
#include "brain/BeforeAfter.h"
#include "brain/base/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;

namespace
{
Instance instance (const juce::String& id, const juce::String& track, Role role, const juce::var& lufs, std::int64_t at,
                   const juce::var& spectrum = {})
{
    Instance i;
    i.id = id;
    i.trackName = track;
    ParamSpec mode;
    mode.id = "mode";
    mode.choices = { "Vocal", "Track", "Master" };
    mode.max = 2;
    i.specs.push_back (mode);
    // The role is held as the index of the mode choice, so the order of Role has to match the
    // choices above: Master is 2, which is also max.
    i.params["mode"] = static_cast<double> (role);
    i.metrics = json::object ({ { "lufsS", lufs }, { "spectrum", spectrum } });
    i.metricsAt = at;
    return i;
}

juce::var flatSpectrum (double db)
{
    juce::Array<juce::var> a;
    for (int i = 0; i < 31; ++i)
        a.add (db);
    return juce::var (a);
}
} // namespace

TEST (BeforeAfter, TakesFreshLoudReadings)
{
    const std::int64_t now = 100000;
    // Pairs sit on both sides of each limit: an age of 3000 passes and 3001 does not, -70.0 passes
    // and -70.1 does not. Loudness given as text is dropped even though it reads as a number.
    const std::vector<Instance> all = {
        instance ("a", "Lead", Role::Vocal, -20.0, now - 3000),
        instance ("b", "Late", Role::Vocal, -20.0, now - 3001),
        instance ("c", "Quiet", Role::Vocal, -70.1, now),
        instance ("d", "Edge", Role::Vocal, -70.0, now, flatSpectrum (-30)),
        instance ("e", "Text", Role::Vocal, "-12", now),
        instance ("f", "Never", Role::Vocal, -10.0, 0),
    };
    const auto snap = BeforeAfter::take (all, now);
    ASSERT_EQ (snap.readings.size(), 2u);
    EXPECT_EQ (snap.readings[0].id, "a");
    EXPECT_FALSE (snap.readings[0].hasBands);
    EXPECT_EQ (snap.readings[1].id, "d");
    EXPECT_TRUE (snap.readings[1].hasBands);
    EXPECT_NEAR (snap.readings[1].bands[3], -30.0, 1e-9);
    EXPECT_FALSE (snap.vocalVsBeatValid) << "no Track reading";
}

TEST (BeforeAfter, VocalAgainstTheSummedBeat)
{
    const std::vector<Instance> all = {
        instance ("v1", "Lead", Role::Vocal, -16.0, 1000), instance ("v2", "Double", Role::Vocal, -20.0, 1000),
        instance ("t1", "Drums", Role::Track, -14.0, 1000), instance ("t2", "Bass", Role::Track, -14.0, 1000),
        instance ("m", "Out", Role::Master, -8.0, 1000),
    };
    const auto snap = BeforeAfter::take (all, 1000);
    ASSERT_TRUE (snap.vocalVsBeatValid);
    // The two beats add as power: -14 + 3.01 = -10.99, so the result is about -5.01. The quieter
    // vocal and the Master do not enter it.
    EXPECT_NEAR (snap.vocalVsBeat, -16.0 - (-14.0 + 10.0 * std::log10 (2.0)), 1e-9);
}

TEST (BeforeAfter, SubjectsAreMastersAndTouchedVocals)
{
    const std::vector<Instance> all = {
        instance ("v1", "Lead", Role::Vocal, -16.0, 1), instance ("v2", "Double", Role::Vocal, -20.0, 1),
        instance ("v3", "Adlib", Role::Vocal, -20.0, 1), instance ("t", "Beat", Role::Track, -14.0, 1),
        instance ("m", "Out", Role::Master, -8.0, 1),
    };
    Change byId;
    byId.instanceId = "v2";
    Change byLogicTrack;
    byLogicTrack.logicTrack = "LEAD";
    // A touched Track is no subject, while the Master is one without any change. "LEAD" finds
    // "Lead", so track names match without regard to case.
    Change beat;
    beat.instanceId = "t";
    beat.instanceTrack = "Beat";
    const auto ids = BeforeAfter::subjects (all, { byId, byLogicTrack, beat });
    EXPECT_EQ (ids, (std::set<juce::String> { "m", "v1", "v2" }));
}

TEST (BeforeAfter, MovedReadingsOverTheirThresholds)
{
    auto lead = [] (double lufs, double air) {
        auto spectrum = flatSpectrum (-30);
        // Six equal bins read back as that same level, so a band is a mean and not a sum.
        for (int i = 25; i < 31; ++i)
            spectrum.getArray()->set (i, air);
        spectrum.getArray()->set (0, -95.0); // sub stays below -90 before
        return instance ("v", "Lead", Role::Vocal, lufs, 1, spectrum);
    };
    auto beat = [] (double lufs) { return instance ("t", "Beat", Role::Track, lufs, 1); };
    auto out = [] (double lufs) { return instance ("m", "Out", Role::Master, lufs, 1); };

    // "gone" has no reading afterwards, so it yields no measure although it is asked for.
    const auto before = BeforeAfter::take ({ lead (-20.0, -40.0), beat (-14.0), out (-10.0), instance ("gone", "Gone", Role::Master, -9, 1) }, 1);
    // Loudness moves by 0.51 and 1.96, air by 1.05. Results are rounded to a tenth or coarser:
    // -8.04 becomes -8, and vocal against beat goes from -6 to -5.49, shown as -5.5.
    const auto after = BeforeAfter::take ({ lead (-19.49, -38.95), beat (-14.0), out (-8.04) }, 1);
    const auto measures = BeforeAfter::moved (before, after, { "v", "m", "gone" });

    juce::StringArray text;
    for (const auto& m : measures)
        text.add (m.scope + "|" + m.label + "|" + m.unit + "|" + juce::String (m.from) + "|" + juce::String (m.to));
    EXPECT_EQ (text.joinIntoString ("\n"),
               "Out|Loudness|LUFS|-10|-8\n"
               "Lead|Loudness|LUFS|-20|-19.5\n"
               "Lead|Air|dB|-40|-39\n"
               "Mix|Vocal vs beat|dB|-6|-5.5");

    // Air moves by exactly 1 dB, which counts, so that limit is inclusive.
    const auto tiny = BeforeAfter::take ({ lead (-19.51, -39.0), beat (-14.0) }, 1);
    EXPECT_TRUE (BeforeAfter::moved (before, tiny, { "v" }).size() == 1) << "0.49 LUFS is not a move; the air band is";

    const auto v = BeforeAfter::toVar (measures);
    EXPECT_EQ (juce::JSON::toString (v[0], true), R"({"scope": "Out", "label": "Loudness", "unit": "LUFS", "from": -10.0, "to": -8.0})");
}
