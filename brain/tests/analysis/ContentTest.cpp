/*
 * Checks content classification at two levels: whole runs of classifyContent on synthesised
 * voices, drums, noise and silence, then the stages behind it on hand-written features. In the
 * whole runs audio is placed on a timeline, paired with an InstanceInfo and classified together
 * with its neighbours, and the verdicts are read back by the position of their source. The stage
 * tests skip the audio: they set ContentFeatures fields directly and call voiceEvidence,
 * instrumentEvidence and decide, so a threshold can be probed without building a sound that lands
 * on it.
 */
#include "brain/analysis/AnalysisContent.h"

#include "testing/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;

constexpr double fs = 44100.0;
const auto song = grid (fs, 120.0); // bars of two seconds

// The parameter order differs from the order of the InstanceInfo fields, so the initialiser below
// reorders them. Role 0 leaves the decision to the audio and the name; the tests below use role 1
// for a stated lead vocal and role 4 for a stated instrumental.
InstanceInfo info (const char* id, const char* track, int mode = 0, int role = 0, bool adlib = false)
{
    return { id, mode, track, adlib, role };
}

// Lead phrases of four seconds with a second between them, over 24 seconds.
const std::vector<double> leadStarts { 0.5, 5.5, 10.5, 15.5 };

// The expected vocal numbers add up from a name part of 0.15 either way and a mode part of 0.05,
// plus for mode 0 and minus for mode 1. "Lead Vox" in mode 0 gives 0.15 + 0.05 = 0.2, "Drum Stem"
// in mode 1 gives -0.15 - 0.05 = -0.2, and an empty name in mode 1 leaves just -0.05. The adlib
// flag raises the second number from 0.15 to 0.3 and leaves the first alone.
TEST (Content, PriorsFromNameAndMode)
{
    struct Case
    {
        InstanceInfo info;
        double vocal, adlib;
    };
    const std::vector<Case> cases = {
        { info ("a", "Adlibs 2", 1), 0.1, 0.15 },
        { info ("a", "Adlibs 2", 1, 0, true), 0.1, 0.3 },
        { info ("a", "Lead Vox", 0), 0.2, -0.15 },
        { info ("a", "Beat Vocal", 1), 0.1, -0.15 }, // vocal words come before "beat"
        { info ("a", "Piano", 0), -0.1, 0.0 },
        { info ("a", "", 1), -0.05, 0.0 },
        { info ("a", "Trap Beat", 1), 0.1, -0.15 }, // "trapbeat" contains "rap"
        { info ("a", "Drum Stem", 1), -0.2, 0.0 },
        { info ("a", "Singer", 0), 0.2, -0.15 },
        // "Lead" beside an instrument names the instrument's part.
        { info ("a", "Lead Synth", 1), -0.2, 0.0 },
        { info ("a", "Lead Guitar", 0), -0.1, 0.0 },
        { info ("a", "Lead", 1), 0.1, -0.15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.info.trackName + (c.info.isAdlib ? " (adlib)" : ""));
        const auto [vocal, adlib] = priorFor (c.info);
        // Sums of decimal fractions such as 0.15 and 0.05 are not exact in binary, so the
        // comparison needs a small tolerance.
        EXPECT_NEAR (vocal, c.vocal, 1e-12);
        EXPECT_NEAR (adlib, c.adlib, 1e-12);
    }
    // The text form is not always the enumerator's name: undecided is written as "unknown".
    EXPECT_EQ (toString (ContentClass::undecided), "unknown");
    EXPECT_EQ (toString (ContentClass::mixedBeatWithVocal), "mixed_beat_with_vocal");
    EXPECT_TRUE (classifyContent ({}, song).empty());
}

TEST (Content, AVoiceADrumLoopAndNoise)
{
    const auto vox = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0, 0.3f));
    const auto beat = covered (drums (fs, 22.0));
    const auto hiss = covered (vesk::tune::testing::noise (fs, 22.0, 0.1f));
    // "Audio 3" says nothing about the content, so the noise has to be recognised by its sound.
    const auto vi = info ("v", "Lead Vox"), bi = info ("b", "Drums", 1), ni = info ("n", "Audio 3", 1);
    const auto verdicts = classifyContent ({ { vi, vox }, { bi, beat }, { ni, hiss } }, song);
    // This must stop the test when it fails, because the lines below index the verdicts without a
    // bounds check.
    ASSERT_EQ (verdicts.size(), 3u);

    EXPECT_EQ (verdicts[0].contentClass, ContentClass::leadVocal);
    EXPECT_GT (verdicts[0].confidence, 0.5);
    // Two percent of 220 Hz is 4.4 Hz, about a third of a semitone, so a reading on the
    // neighbouring note or an octave away fails.
    EXPECT_NEAR (verdicts[0].features.medianPitchHz, 220.0, 220.0 * 0.02);
    EXPECT_GT (verdicts[0].features.voicedShare, 0.6);
    // Four phrases of four seconds give 16; the silences between them must not count as active.
    EXPECT_NEAR (verdicts[0].features.activeSeconds, 16.0, 0.3);
    EXPECT_NEAR (verdicts[0].features.phraseSeconds, 4.0, 0.1);
    // The single vocal is itself the loudest one, so the distance is exactly zero.
    EXPECT_EQ (verdicts[0].features.dbBelowLoudest, 0.0);
    EXPECT_EQ (verdicts[0].features.lowBandShare, 0.0); // band shares are measured for instrumentals only

    for (size_t i : { 1u, 2u })
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (verdicts[i].contentClass, ContentClass::instrumental);
        EXPECT_GT (verdicts[i].confidence, 0.5);
        EXPECT_GT (verdicts[i].features.lowBandShare + verdicts[i].features.highBandShare, 0.0);
        EXPECT_EQ (verdicts[i].features.dbBelowLoudest, 0.0);
    }
    // Noise spreads its power evenly over frequency, which makes its spectrum flat and puts more
    // of it in the high band than the drums have, while the kick gives the drums the larger low
    // share.
    EXPECT_GT (verdicts[2].features.flatness, 0.3);
    EXPECT_GT (verdicts[2].features.highBandShare, verdicts[1].features.highBandShare);
    EXPECT_GT (verdicts[1].features.lowBandShare, verdicts[2].features.lowBandShare);
}

TEST (Content, RolesSilenceAndTheStartOfTheTimeline)
{
    const auto quiet = covered (std::vector<float> ((size_t) (10 * fs), 0.0f));
    const auto beat = covered (drums (fs, 10.0));
    // A voice whose capture starts two seconds before host zero (pre-roll).
    const auto early = covered (voice (fs, 12.0, { 0.5, 5.5 }, 4.0, 196.0, 0.3f), -(juce::int64) (2 * fs));
    const auto silentInfo = info ("s", "Vox"), markedSilent = info ("m", "Vox", 0, 4), markedBeat = info ("d", "Lead Vox", 0, 4),
               marked = info ("l", "Beat", 1, 1), earlyInfo = info ("e", "Lead Vox");
    const auto verdicts = classifyContent (
        { { silentInfo, quiet }, { markedSilent, quiet }, { markedBeat, beat }, { marked, beat }, { earlyInfo, early } }, song);

    // A vocal name does not make silence a vocal: with no active audio and no role the verdict
    // stays undecided at zero confidence.
    EXPECT_EQ (verdicts[0].contentClass, ContentClass::undecided);
    EXPECT_EQ (verdicts[0].confidence, 0.0);
    EXPECT_EQ (verdicts[0].features.activeSeconds, 0.0);
    // The same silent audio under role 4 gets a full verdict, since a stated role needs no sound
    // to back it.
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::instrumental);
    EXPECT_EQ (verdicts[1].confidence, 1.0);
    EXPECT_EQ (verdicts[2].contentClass, ContentClass::instrumental); // the role wins over the name
    EXPECT_EQ (verdicts[2].confidence, 1.0);
    // The features are still measured when the role has already settled the class.
    EXPECT_GT (verdicts[2].features.lowBandShare, 0.0);
    EXPECT_EQ (verdicts[3].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[3].confidence, 1.0);
    EXPECT_EQ (verdicts[4].contentClass, ContentClass::leadVocal);
    // The first phrase runs from 0.5 to 4.5 s of the capture, which is -1.5 to 2.5 s on the
    // timeline, so it crosses zero. Negative positions must not disturb the pitch reading.
    EXPECT_NEAR (verdicts[4].features.medianPitchHz, 196.0, 196.0 * 0.02);
}

TEST (Content, AHarmonyAThirdAboveTheLeadIsADouble)
{
    const auto lead = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0, 0.3f));
    // Four semitones up is a factor of about 1.26, so the harmony sings near 277 Hz. Its level of
    // 0.18 against 0.3 is about 4.4 dB lower, which is why the check below asks for more than 3
    // dB.
    const auto third = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0 * std::exp2 (4.0 / 12.0), 0.18f));
    const auto li = info ("l", "Lead Vox"), hi = info ("h", "Harmony");
    // The harmony is listed before the lead on purpose: the lead has to be found by comparing the
    // sources, not by taking the first.
    const auto verdicts = classifyContent ({ { hi, third }, { li, lead } }, song);
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[0].contentClass, ContentClass::doubleOrHarmony);
    EXPECT_GT (verdicts[0].features.leadOverlap, 0.9);
    // The two voices are never in unison here, so a match has to accept a steady musical interval
    // as well as equal pitch.
    EXPECT_GT (verdicts[0].features.leadPitchMatch, 0.8);
    EXPECT_GT (verdicts[0].confidence, 0.7);
    EXPECT_GT (verdicts[0].features.dbBelowLoudest, 3.0);

    // A single vocal is never a double; the lead alone stays the lead.
    EXPECT_EQ (classifyContent ({ { hi, third } }, song)[0].contentClass, ContentClass::leadVocal);
    // Fewer than 15 comparable hops: no double.
    const auto shortLead = covered (voice (fs, 4.0, { 0.5 }, 0.4, 220.0, 0.3f));
    const auto shortThird = covered (voice (fs, 4.0, { 0.5 }, 0.4, 277.0, 0.2f));
    const auto pair = classifyContent ({ { li, shortLead }, { hi, shortThird } }, song);
    EXPECT_NE (pair[1].contentClass, ContentClass::doubleOrHarmony);
}

TEST (Content, ShortInterjectionsBesideALeadArePromotedToAdlibs)
{
    const auto lead = covered (voice (fs, 24.0, leadStarts, 4.0, 220.0, 0.3f));
    std::vector<double> starts;
    // This gives eight shouts, at 4.55, 7.05, 9.55 and so on to 22.05 s. The lead's phrases end at
    // 4.5, 9.5, 14.5 and 19.5 s, so five shouts fall in its gaps or after its end and three sound
    // over it.
    for (double s = 4.55; s < 24.0; s += 2.5)
        starts.push_back (s);
    const auto shouts = covered (voice (fs, 24.0, starts, 0.45, 330.0, 0.12f));
    // "Vox 2" holds no ad-lib word and the adlib flag is off, so the class must come from the
    // short phrases and their place beside the lead.
    const auto li = info ("l", "Lead Vox"), si = info ("s", "Vox 2");
    const auto verdicts = classifyContent ({ { li, lead }, { si, shouts } }, song);
    EXPECT_EQ (verdicts[0].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::adlibVocal);
    EXPECT_GE (verdicts[1].confidence, 0.5);
    EXPECT_LT (verdicts[1].features.phraseSeconds, 1.2);
    EXPECT_LT (verdicts[1].features.longVocalOverlap, 0.3);
}

TEST (Content, OneThreadAndManyGiveTheSameVerdicts)
{
    const auto lead = covered (voice (fs, 12.0, { 0.5, 5.5 }, 4.0, 220.0, 0.3f));
    const auto beat = covered (drums (fs, 12.0));
    const auto li = info ("l", "Lead Vox"), bi = info ("b", "Beat", 1);
    vesk::brain::FixedThreadCount one (1);
    // Each source appears twice to give the threads more work to share out.
    const std::vector<ContentSource> sources { { li, lead }, { bi, beat }, { li, lead }, { bi, beat } };
    const auto a = classifyContent (sources, song, one);
    const auto b = classifyContent (sources, song);
    for (size_t i = 0; i < sources.size(); ++i)
    {
        // The comparisons are exact on purpose. Floating-point sums taken in another order can
        // differ in their last bits, so a result that depended on how threads divide the work
        // would show up here.
        EXPECT_EQ (a[i].contentClass, b[i].contentClass);
        EXPECT_EQ (a[i].confidence, b[i].confidence);
        EXPECT_EQ (a[i].features.medianPitchHz, b[i].features.medianPitchHz);
        EXPECT_EQ (a[i].features.lowBandShare, b[i].features.lowBandShare);
    }
}

// The evidence stages fed features of their own: what each kind of evidence
// answers to, and what it must not.
TEST (ContentStages, EvidenceOfAVoiceAndOfAnInstrument)
{
    ContentFeatures tonal; // a pitched line with a few onsets a second and nothing else shown
    tonal.voicedShare = 0.5;
    tonal.flatness = 0.005;
    tonal.activeSeconds = 10.0;
    tonal.hitSounds = 20.0;
    // Works on a copy, so each row starts from the same tonal baseline and shows the effect of its
    // own changes alone.
    const auto with = [&] (auto change) {
        auto f = tonal;
        change (f);
        return f;
    };
    // Several rows differ from another in one value, which shows what that value decides. With 20
    // vowelPairs, a vowelChange of 7.0 speaks for a voice and 1.0 for an instrument; raising
    // flatness from 0.005 to 0.03 then withdraws the instrument without bringing the voice back.
    // For the chord, a partialMovement of 2.0 gives an instrument and 13.0 gives none.
    const struct
    {
        const char* what;
        ContentFeatures features;
        // Each pair is an inclusive range; equal ends pin the evidence to one value, such as the
        // 0.3 a voice gets when nothing speaks for or against it.
        double voiceFrom, voiceTo, instrumentFrom, instrumentTo;
    } rows[] {
        { "nothing shown: a voice unheard is no instrument", tonal, 0.3, 0.3, 0.0, 0.0 },
        { "notes sung again on other vowels", with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 7.0; }), 0.99, 1.0, 0.0, 0.0 },
        { "consonants between voiced stretches, no notes sung again", with ([] (auto& f) { f.consonantShare = 0.06; }), 0.64, 0.66, 0.0, 0.0 },
        { "notes sounded again the same way", with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 1.0; }), 0.0, 0.01, 0.99, 1.0 },
        { "the same again, with breath between the partials", with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 1.0; f.flatness = 0.03; }),
          0.0, 0.01, 0.0, 0.0 },
        { "notes fading from their starts", with ([] (auto& f) { f.fadingNotes = 20; f.fadingShare = 1.0; }), 0.3, 0.3, 0.99, 1.0 },
        { "a chord of still partials", with ([] (auto& f) { f.voicedShare = 0.05; f.flatness = 0.001; f.partialMovement = 2.0; }), 0.3, 0.3, 0.99, 1.0 },
        { "a chord whose partials move with singers' vibrato", with ([] (auto& f) { f.voicedShare = 0.05; f.flatness = 0.001; f.partialMovement = 13.0; }),
          0.3, 0.3, 0.0, 0.0 },
        { "partials keeping their pattern as the pitch moves", with ([] (auto& f) { f.pitchPairs = 20; f.followsPitch = 3.0; }), 0.3, 0.3, 0.99, 1.0 },
        { "one vowel sounded again with the pitch swinging as singers' vibrato does",
          with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 1.5; f.vibratoNotes = 8; f.vibratoShare = 0.5; f.pitchPairs = 40; f.followsPitch = -3.0; }), 0.0, 0.01,
          0.0, 0.0 },
        { "a sample's vibrato, its notes sounded again closer than voices beating",
          with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 0.5; f.vibratoNotes = 8; f.vibratoShare = 1.0; }), 0.0, 0.01, 0.99, 1.0 },
        { "a swinging pitch whose partials keep their pattern as it moves",
          with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 1.5; f.vibratoNotes = 8; f.vibratoShare = 0.5; f.pitchPairs = 40; f.followsPitch = 0.0; }), 0.0,
          0.01, 0.99, 1.0 },
        { "a singers' vibrato on too few notes to tell",
          with ([] (auto& f) { f.vowelPairs = 20; f.vowelChange = 1.5; f.vibratoNotes = 2; f.vibratoShare = 1.0; }), 0.0, 0.01, 0.99, 1.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The two numbers are independent and need not add up to one: both can be near zero, as in
        // the row with breath between the partials.
        const double voice = voiceEvidence (row.features), instrument = instrumentEvidence (row.features);
        EXPECT_GE (voice, row.voiceFrom - 1e-9);
        EXPECT_LE (voice, row.voiceTo + 1e-9);
        EXPECT_GE (instrument, row.instrumentFrom - 1e-9);
        EXPECT_LE (instrument, row.instrumentTo + 1e-9);
    }
}

// The first decision fed features of its own: evidence of one kind decides,
// sure; evidence of both kinds, or of neither, leaves the audio untold, and
// the name and mode decide the class but never make it sure.
TEST (ContentStages, TheDecisionWeighsBothKindsAndLeavesTheRestToTheName)
{
    ContentFeatures tonal;
    tonal.voicedShare = 0.9;
    tonal.flatness = 0.005;
    tonal.phraseBars = 4.0;
    tonal.activeSeconds = 10.0;
    tonal.hitSounds = 20.0;
    auto voice = tonal, instrument = tonal, both = tonal, neither = tonal;
    voice.vowelPairs = 20;
    voice.vowelChange = 7.0;
    instrument.vowelPairs = 20;
    instrument.vowelChange = 1.0;
    // Starts from the voice's vowel changes and adds fading notes, so each kind of evidence has
    // something to stand on and neither may win outright.
    both = voice;
    both.fadingNotes = 20;
    both.fadingShare = 1.0;
    // A lower voicedShare, with no vowel pairs or fading notes set, leaves the name as the
    // deciding part.
    neither.voicedShare = 0.5;
    const auto audio3 = info ("a", "Audio 3", 1), leadVox = info ("a", "Lead Vox", 0), leadSynth = info ("a", "Lead Synth", 1),
               piano = info ("a", "Piano", 0);
    // The two kinds are not symmetric against a contrary name. Voice evidence under "Lead Synth"
    // still gives a sure lead vocal, whereas instrument evidence under "Lead Vox" in mode 0 keeps
    // the lead vocal but loses the sureness.
    const struct
    {
        const char* what;
        InstanceInfo info;
        ContentFeatures features;
        ContentClass expected;
        bool sure;
    } rows[] {
        { "a voice on a neutral name", audio3, voice, ContentClass::leadVocal, true },
        { "a voice under an instrument's name", leadSynth, voice, ContentClass::leadVocal, true },
        { "an instrument on a neutral name", audio3, instrument, ContentClass::instrumental, true },
        { "an instrument on a vocal name in Vocal mode", leadVox, instrument, ContentClass::leadVocal, false },
        { "vowel changes in fading notes, neutral name", audio3, both, ContentClass::instrumental, false },
        { "vowel changes in fading notes, instrument's name", leadSynth, both, ContentClass::instrumental, false },
        { "vowel changes in fading notes, vocal name", leadVox, both, ContentClass::leadVocal, false },
        { "nothing shown, vocal name", leadVox, neither, ContentClass::leadVocal, false },
        { "nothing shown, instrument's name", piano, neither, ContentClass::instrumental, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto decision = decide (row.info, true, row.features);
        EXPECT_EQ (decision.contentClass, row.expected) << toString (decision.contentClass) << " at " << decision.confidence;
        // Compares two booleans, so the row fails both when a sure case falls below
        // contentSureConfidence and when an unsure one reaches it.
        EXPECT_EQ (decision.confidence >= contentSureConfidence, row.sure) << decision.confidence;
        EXPECT_GE (decision.confidence, 0.5);
    }

    // A stated role decides alone; nothing sounding is left undecided.
    const auto played = decide (info ("a", "Lead Vox", 0, 4), true, voice);
    EXPECT_EQ (played.contentClass, ContentClass::instrumental);
    EXPECT_EQ (played.confidence, 1.0);
    // The role holds even with the second argument false and with features that speak for an
    // instrument.
    EXPECT_EQ (decide (info ("a", "Piano", 0, 1), false, instrument).contentClass, ContentClass::leadVocal);
    // Without a role, false as the second argument outweighs strong voice features, so features
    // left over for silent audio cannot produce a class.
    const auto silent = decide (audio3, false, voice);
    EXPECT_EQ (silent.contentClass, ContentClass::undecided);
    EXPECT_EQ (silent.confidence, 0.0);
}
} // namespace
