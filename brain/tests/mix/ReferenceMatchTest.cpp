/*
 * Compares a mix with a stored record and checks which differences become findings, how severe
 * they are, how they read and which parameter moves they suggest. The fixture makes the record out
 * of the mix itself, so nothing differs until a test shifts a feature on the record's side by a
 * known amount and calls compare. Findings are looked up by id, and their order is checked
 * separately. The stored form of the target goes through JSON text and back, and the last test
 * covers the path from a WAV file to compare.
 */
#include "brain/mix/ReferenceMatch.h"

#include "brain/mix/AudioFileDecoding.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
using namespace vesk::brain;
using refmatch::Context;
using refmatch::Target;

// A mix whose six balance features are exactly 0 dB: one third-octave band per
// group carries all of it. Differences are then set exactly on the record's side.
mix::MixDescriptor flatMix()
{
    mix::MixDescriptor d;
    d.valid = true;
    d.seconds = 180.0;
    d.sampleRate = 48000.0;
    // -1000 dB is a power of 1e-100, which vanishes next to the 1.0 of a 0 dB band when powers are
    // added in double, so the filled bands do not disturb their group.
    d.spectrumDb.fill (-1000.0);
    for (const double hz : { 40.0, 125.0, 500.0, 1600.0, 4000.0, 10000.0 })
        for (size_t b = 0; b < d.spectrumDb.size(); ++b)
            if (std::abs (spectrum::centresHz()[b] - hz) < 1.0)
                d.spectrumDb[b] = 0.0;
    d.widthDb.fill (-10.0);
    d.lufs = -14.0;
    d.lra = 6.0;
    d.crestDb = 10.0;
    return d;
}

struct Matching : ::testing::Test
{
    mix::MixDescriptor mixed = flatMix();
    Target record = Target::from ("record", mixed);

    // The record's value of a balance feature, so that mix minus record is d.
    void bandDifference (const char* band, double d) { record.features[juce::String ("balance_") + band] = -d; }

    // The result points into m.findings, so the Match has to outlive it. nullptr means that no
    // finding has this id.
    const judge::Finding* find (const refmatch::Match& m, const juce::String& id)
    {
        for (const auto& f : m.findings)
            if (f.id == id)
                return &f;
        return nullptr;
    }
};

TEST (StoredStem, KeepsAsciiLettersAndDigits)
{
    struct Case
    {
        juce::String name;
        juce::String stem;
    };
    // What is left after dropping other characters is cut to 40: thirty times "ab" is 60
    // characters and keeps twenty pairs. A name with nothing left falls back to "record", so the
    // stem is not empty. The path case loses its dots and slashes and so names no folder.
    for (const auto& c : { Case { "My Song (Final Mix 2)", "MySongFinalMix2" },
                           Case { juce::CharPointer_UTF8 ("\xc3\xa9\xc3\xa0 -- !! (\xc3\xbc)"), "record" },
                           Case { "", "record" },
                           Case { juce::String::repeatedString ("ab", 30), juce::String::repeatedString ("ab", 20) },
                           Case { "../../etc/passwd", "etcpasswd" } })
        EXPECT_EQ (refmatch::storedStem (c.name), c.stem) << c.name;
}

TEST_F (Matching, BalanceThresholdsSeveritiesAndTexts)
{
    struct Case
    {
        double d;
        int severity; // 0: no finding
        const char* text;
    };
    // Severity goes by the size of the difference, not its sign, and 1.5 and 4.0 already belong to
    // the higher step. A null text leaves the wording unchecked; the empty one at 1.49 is not
    // compared, because the loop moves on first.
    for (const auto& c : { Case { 1.49, 0, "" }, Case { 1.5, 1, "Air (above 6 kHz) is 1.5 dB above the record (0.0 dB of the spectrum against -1.5)." },
                           Case { -1.5, 1, "Air (above 6 kHz) is 1.5 dB below the record (0.0 dB of the spectrum against 1.5)." },
                           Case { 2.5, 2, nullptr }, Case { 3.99, 2, nullptr }, Case { 4.0, 3, nullptr } })
    {
        bandDifference ("air", c.d);
        const auto m = refmatch::compare (mixed, record, {});
        const auto* f = find (m, "match.balance.air");
        ASSERT_EQ (f != nullptr, c.severity > 0) << c.d;
        if (f == nullptr)
            continue;
        EXPECT_EQ (f->severity, c.severity) << c.d;
        EXPECT_EQ (f->scope, "mix");
        // The magnitude keeps its sign, plus when the mix has more than the record. Median and
        // quartile both hold the record's own value, as a single record has no spread: -1.5 for d
        // = 1.5.
        EXPECT_DOUBLE_EQ (f->magnitude, c.d);
        ASSERT_TRUE (f->reference.has_value());
        EXPECT_EQ (f->reference->median, -c.d);
        EXPECT_EQ (f->reference->q1, -c.d);
        if (c.text != nullptr)
        {
            EXPECT_EQ (f->text, c.text);
        }
        ASSERT_EQ (f->moves.size(), 2u);
        EXPECT_EQ (f->moves[0].parameter, "masterHighShelfFreq");
        EXPECT_EQ (f->moves[0].suggested, 10000.0);
        EXPECT_EQ (f->moves[0].unit, "Hz");
        EXPECT_EQ (f->moves[1].parameter, "masterHighShelfGain");
        // Without a current value the gain starts from 0 dB and takes back 70 % of the difference:
        // 4.0 dB too much gives -2.8.
        EXPECT_NEAR (f->moves[1].suggested, -0.7 * c.d, 1e-12);
        EXPECT_EQ (f->moves[1].track, "Stereo Out");
        EXPECT_EQ (f->moves[1].role, "master");
        EXPECT_FALSE (f->moves[1].current.has_value());
    }
}

TEST_F (Matching, GainStepsAreLimited)
{
    bandDifference ("air", 8.0);
    struct Case
    {
        std::optional<double> current;
        double suggested;
    };
    // 70 % of 8 dB would be 5.6, but one step is held to 4 dB: an unknown value goes to -4 and 1
    // goes to -3. From -4 the step would reach -8, and the result stops at -6.
    for (const auto& c : { Case { std::nullopt, -4.0 }, Case { -4.0, -6.0 }, Case { 1.0, -3.0 } })
    {
        Context context;
        context.masterTrack = "Main Out";
        int calls = 0;
        // The first case leaves the function empty, which compare has to accept. The others answer
        // only for the gain; the frequency is asked for as well and gets nullopt.
        if (c.current)
            context.currentValue = [&] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
                ++calls;
                EXPECT_EQ (track, "Main Out");
                return parameter == "masterHighShelfGain" ? c.current : std::nullopt;
            };
        const auto m = refmatch::compare (mixed, record, context);
        const auto* f = find (m, "match.balance.air");
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->moves[1].suggested, c.suggested);
        EXPECT_EQ (f->moves[1].current, c.current);
        EXPECT_EQ (f->moves[0].track, "Main Out");
        // Once per move of the one finding.
        EXPECT_EQ (calls, c.current ? 2 : 0);
    }
}

TEST_F (Matching, ASharedGainGoesToTheLargerDifference)
{
    struct Case
    {
        const char* first;
        double firstD;
        const char* second;
        double secondD;
        const char* owner;
        const char* frequencyParameter;
        double frequency;
    };
    // Mid and presence share one gain, sub and low another, so one setting cannot serve both
    // findings. The larger difference, sign ignored, takes both moves with its own frequency: low
    // at -5 beats sub at 3 and sets 120 Hz. On a tie mid keeps them. The other finding stays, but
    // without moves.
    for (const auto& c : { Case { "mid", 3.0, "presence", 5.0, "presence", "midFreq", 4000.0 },
                           Case { "mid", 3.0, "presence", 3.0, "mid", "midFreq", 1600.0 },
                           Case { "sub", 3.0, "low", -5.0, "low", "masterLowShelfFreq", 120.0 },
                           Case { "sub", -5.0, "low", 3.0, "sub", "masterLowShelfFreq", 60.0 } })
    {
        record = Target::from ("record", mixed);
        bandDifference (c.first, c.firstD);
        bandDifference (c.second, c.secondD);
        bandDifference ("air", 2.0);
        const auto m = refmatch::compare (mixed, record, {});
        const auto* a = find (m, juce::String ("match.balance.") + c.first);
        const auto* b = find (m, juce::String ("match.balance.") + c.second);
        ASSERT_TRUE (a != nullptr && b != nullptr) << c.first << c.second;
        // The owner's name is wrapped in a String because comparing two char pointers would
        // compare addresses, not letters.
        const auto* owner = juce::String (c.owner) == c.first ? a : b;
        const auto* other = owner == a ? b : a;
        ASSERT_EQ (owner->moves.size(), 2u) << c.owner;
        EXPECT_EQ (owner->moves[0].parameter, c.frequencyParameter);
        EXPECT_EQ (owner->moves[0].suggested, c.frequency);
        EXPECT_TRUE (other->moves.empty()) << c.owner;
        const auto* air = find (m, "match.balance.air");
        ASSERT_NE (air, nullptr);
        EXPECT_EQ (air->moves.size(), 2u);
    }
}

TEST_F (Matching, VoiceRegionAgainstTheLowEnd)
{
    // Each band within 1.5 dB, together 2.8 dB: only the voice finding.
    bandDifference ("mid", 1.4);
    bandDifference ("presence", 1.4);
    bandDifference ("sub", -1.4);
    bandDifference ("low", -1.4);
    // The finding does not need a known vocal track, only its move does: with an empty name there
    // is no track to address.
    for (const juce::String vocal : { "", "Lead" })
    {
        Context context;
        context.vocalTrack = vocal;
        context.currentValue = [] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
            return track == "Lead" && parameter == "outputGain" ? std::optional<double> (1.0) : std::nullopt;
        };
        const auto m = refmatch::compare (mixed, record, context);
        ASSERT_EQ (m.findings.size(), 1u);
        const auto& f = m.findings[0];
        EXPECT_EQ (f.id, "match.voice");
        EXPECT_EQ (f.severity, 2);
        EXPECT_NEAR (f.magnitude, 2.8, 1e-9);
        EXPECT_EQ (f.text, "Against the low end, the voice region (800 Hz-6 kHz) sits 2.8 dB higher than on the record (0.0 dB against -2.8). "
                           "This is estimated from each mix as a whole, since the record cannot be split into voice and beat.");
        if (vocal.isEmpty())
        {
            EXPECT_TRUE (f.moves.empty());
        }
        else
        {
            ASSERT_EQ (f.moves.size(), 1u);
            EXPECT_EQ (f.moves[0].track, "Lead");
            EXPECT_EQ (f.moves[0].role, "vocal");
            EXPECT_EQ (f.moves[0].parameter, "outputGain");
            // The output gain gives up half of the difference, where the tone gains give up 70 %:
            // 1.0 - 2.8 / 2 = -0.4 dB.
            EXPECT_NEAR (f.moves[0].suggested, 1.0 - 1.4, 1e-9);
        }
    }
}

TEST_F (Matching, WidthFrom250HzUp)
{
    struct Case
    {
        double dw;
        std::optional<double> current;
        double suggested;
        const char* word;
    };
    // The difference becomes a factor on the width percentage, 10 to the power -dw / 20, applied
    // to the current value or to 100 when that is unknown. At -3 the factor is 1.4125, so 80
    // becomes 113. The result is held between 60 and 150: -12 would ask for 398 and 12 for 25. The
    // 0.0 beside 1.99 is not read.
    for (const auto& c : { Case { -3.0, std::nullopt, 100.0 * std::pow (10.0, 3.0 / 20.0), "narrower" },
                           Case { -12.0, std::nullopt, 150.0, "narrower" }, Case { 12.0, std::nullopt, 60.0, "wider" },
                           Case { -3.0, 80.0, 80.0 * std::pow (10.0, 3.0 / 20.0), "narrower" }, Case { 1.99, std::nullopt, 0.0, nullptr } })
    {
        record = Target::from ("record", mixed);
        for (const char* band : { "lowMid", "mid", "presence", "air" })
            record.features[juce::String ("width_") + band] = -10.0 - c.dw;
        record.features["width_sub"] = 30.0; // below 250 Hz: not counted
        Context context;
        if (c.current)
            context.currentValue = [&] (const juce::String&, const juce::String& p) { return p == "width" ? c.current : std::nullopt; };
        const auto m = refmatch::compare (mixed, record, context);
        const auto* f = find (m, "match.width");
        ASSERT_EQ (f != nullptr, c.word != nullptr) << c.dw;
        if (f == nullptr)
            continue;
        ASSERT_EQ (f->moves.size(), 1u);
        EXPECT_NEAR (f->moves[0].suggested, c.suggested, 1e-9) << c.dw;
        EXPECT_EQ (f->moves[0].unit, "%");
        EXPECT_TRUE (f->text.contains (c.word));
    }
    EXPECT_NEAR (100.0 * std::pow (10.0, 3.0 / 20.0), 141.25, 0.01);
}

TEST_F (Matching, LoudnessTargetsAndOrder)
{
    struct Case
    {
        double recordLufs;
        double target;
    };
    // The suggested target is the record's loudness, rounded and held between -24 and -6. The
    // second record is 17 LU away from the mix, yet the severity stays 1.
    for (const auto& c : { Case { -4.2, -6.0 }, Case { -31.0, -24.0 }, Case { -10.04, -10.0 } })
    {
        record.features["lufs"] = c.recordLufs;
        const auto m = refmatch::compare (mixed, record, {});
        const auto* f = find (m, "match.loudness");
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->severity, 1);
        EXPECT_EQ (f->moves.at (0).parameter, "targetLufs");
        EXPECT_EQ (f->moves.at (0).unit, "LUFS");
        EXPECT_DOUBLE_EQ (f->moves.at (0).suggested, c.target);
    }

    // A 9 LU gap stays severity 1 and sorts after a severity-2 finding; equal
    // keys keep the order of making. The record's lighter low end also moves
    // its voice region 2.1 dB up.
    record.features["lufs"] = -23.0;
    // Added as powers, the record's mid and presence make 1.41 + 1 and its sub and low 1 + 0.50.
    // The ratio of 1.61 is the 2.1 dB of the voice finding.
    bandDifference ("mid", -1.5);
    bandDifference ("air", 1.5);
    bandDifference ("low", 3.0);
    const auto m = refmatch::compare (mixed, record, {});
    std::vector<juce::String> ids;
    for (const auto& f : m.findings)
        ids.push_back (f.id);
    // Severity decides first, then the size of the difference without its sign: low has severity
    // 2, then come 9.0, 2.1 and the two at 1.5, where mid was made before air.
    EXPECT_EQ (ids, (std::vector<juce::String> { "match.balance.low", "match.loudness", "match.voice", "match.balance.mid",
                                                  "match.balance.air" }));
    EXPECT_EQ (find (m, "match.loudness")->text, "The record measures -23.0 LUFS and this mix -14.0 LUFS as captured, 9.0 LU louder. "
                                                 "Set the Master's target to the record's level and let measure_master find the limiter drive.");
}

TEST_F (Matching, AMixLikeTheRecordHasNoFindings)
{
    const auto m = refmatch::compare (mixed, record, {});
    EXPECT_TRUE (m.findings.empty());
    // The differences are filled in even when there is no finding. Comparing text also pins the
    // order of the keys, since a DynamicObject keeps the order in which they were set. The raw
    // strings need the delimiter j because labels such as "Sub-bass (under 60 Hz)" contain a
    // bracket followed by a quote, which would end a plain one.
    EXPECT_EQ (juce::JSON::toString (m.differences, true),
               R"j({"bands": [{"band": "sub", "label": "Sub-bass (under 60 Hz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}, )j"
               R"j({"band": "low", "label": "Low end (60-250 Hz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}, )j"
               R"j({"band": "lowMid", "label": "Low mids (250-800 Hz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}, )j"
               R"j({"band": "mid", "label": "Mids (800 Hz-2.5 kHz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}, )j"
               R"j({"band": "presence", "label": "Presence (2.5-6 kHz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}, )j"
               R"j({"band": "air", "label": "Air (above 6 kHz)", "mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0}], )j"
               R"j("voiceOverLowEndDb": {"mixDb": 0.0, "recordDb": 0.0, "differenceDb": 0.0, "estimated": true}, )j"
               R"j("widthDb": {"mixDb": -10.0, "recordDb": -10.0, "differenceDb": 0.0}, )j"
               R"j("loudness": {"mixLufs": -14.0, "recordLufs": -14.0, "differenceLu": 0.0, "mixLoudnessRangeLu": 6.0, )j"
               R"j("recordLoudnessRangeLu": 6.0, "mixCrestDb": 10.0, "recordCrestDb": 10.0}})j");
}

TEST (ReferenceTarget, StoredFormRoundTripsAndRefusesWhatCompareCannotUse)
{
    auto d = flatMix();
    d.seconds = 201.26;
    d.lufs = -9.87654;
    auto t = Target::from ("My Song", d);
    const auto stored = t.toVar();
    const auto text = juce::JSON::toString (stored, true);
    EXPECT_TRUE (text.startsWith (R"j({"version": 1, "name": "My Song", "seconds": 201.3, "features": {)j")) << text;

    const auto back = Target::parse (juce::JSON::parse (text));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, "My Song");
    EXPECT_DOUBLE_EQ (back->seconds, 201.3);
    EXPECT_DOUBLE_EQ (back->features.at ("lufs"), -9.877);
    EXPECT_EQ (back->features.size(), t.features.size());

    // Parses the text anew for each change. Copies of a var share one DynamicObject, so editing a
    // copy of stored would carry over into the checks that follow.
    const auto edited = [&] (const std::function<void (juce::DynamicObject&, juce::DynamicObject&)>& change) {
        auto copy = juce::JSON::parse (text);
        change (*copy.getDynamicObject(), *copy["features"].getDynamicObject());
        return Target::parse (copy);
    };
    // The version must be the number 1, not the text. A needed feature that is missing or holds
    // text refuses the whole target, and so does a wrong type for the features or the root.
    EXPECT_FALSE (edited ([] (auto& o, auto&) { o.setProperty ("version", 2); }).has_value());
    EXPECT_FALSE (edited ([] (auto& o, auto&) { o.setProperty ("version", "1"); }).has_value());
    EXPECT_FALSE (edited ([] (auto&, auto& f) { f.removeProperty ("crest"); }).has_value());
    EXPECT_FALSE (edited ([] (auto&, auto& f) { f.setProperty ("width_air", "wide"); }).has_value());
    EXPECT_FALSE (edited ([] (auto& o, auto&) { o.setProperty ("features", juce::Array<juce::var> {}); }).has_value());
    EXPECT_FALSE (Target::parse (juce::var ("text")).has_value());

    // A missing name or length falls back to empty and 0 instead of refusing the target. An extra
    // feature that holds text is skipped, and a bool counts as a number, true as 1.0.
    const auto lenient = edited ([] (auto& o, auto& f) {
        o.removeProperty ("name");
        o.removeProperty ("seconds");
        f.setProperty ("note", "text is skipped");
        f.setProperty ("flag", true);
        f.setProperty ("extra", 2.5);
    });
    ASSERT_TRUE (lenient.has_value());
    EXPECT_EQ (lenient->name, "");
    EXPECT_EQ (lenient->seconds, 0.0);
    EXPECT_EQ (lenient->features.count ("note"), 0u);
    EXPECT_EQ (lenient->features.at ("flag"), 1.0);
    EXPECT_EQ (lenient->features.at ("extra"), 2.5);
}

// From a decoded file to a comparison: the record against itself matches.
TEST (ReferenceTarget, ADecodedRecordMatchesItself)
{
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("song.wav");
    {
        // The writer has to go out of scope before the file is decoded, because its destructor
        // completes the WAV header and closes the stream.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        juce::AudioBuffer<float> block (2, 44100 * 10);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            // The right side is 70 % of the left plus noise of its own, so the channels are
            // related but unequal and both mid and side carry energy.
            block.setSample (0, i, noise (random));
            block.setSample (1, i, 0.7f * block.getSample (0, i) + 0.3f * noise (random));
        }
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()));
    }
    const auto decoded = mix::decodeAudioFile (file, 1200.0);
    ASSERT_TRUE (decoded.audio.has_value()) << decoded.message;
    const auto descriptor = mix::describe (*decoded.audio);
    ASSERT_TRUE (descriptor.valid);
    // The stored form rounds its numbers, so the target is not exactly the descriptor. What
    // rounding leaves has to stay below the thresholds for a finding.
    const auto target = Target::parse (Target::from (file.getFileNameWithoutExtension(), descriptor).toVar());
    ASSERT_TRUE (target.has_value());
    EXPECT_NEAR (target->seconds, 10.0, 0.05);
    EXPECT_TRUE (refmatch::compare (descriptor, *target, {}).findings.empty());
}
} // namespace
