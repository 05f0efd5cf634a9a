/*
 * Tests the equaliser from two sides: by the audio it puts out, and by the coefficients and glides
 * that its stages expose. Audio is checked either as a gain measured on a settled sine or sample
 * by sample against a reference chain built from BiquadState and the design functions. The order
 * of use is prepare, then setParams, then process, where the flag of setParams chooses between a
 * jump (true) and a glide (false). Glides advance only as samples are processed, so the glide
 * tests count samples rather than time. Each test builds its own equaliser, so no state passes
 * between them.
 */
#include "dsp/ChannelEq.h"

#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using vesk::dsp::BiquadCoefficients;
using vesk::dsp::BiquadState;
using vesk::dsp::ChannelEq;

namespace
{
constexpr double fs = 48000.0;

// Writes the same sine to every channel, starting at phase zero on sample 0 of the buffer.
// Successive buffers therefore do not join up into one continuous tone.
void fillSine (juce::AudioBuffer<float>& b, double frequency, float amplitude)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * i / fs));
}

// Sums in double so that rounding does not build up over thousands of float samples. n must be
// above zero, as it is the divisor.
double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double (x[i]) * x[i];
    return std::sqrt (sum / n);
}

// Gain of the equaliser at a frequency, measured on a steady sine: 0.5 s to
// settle, then the RMS of 0.2 s (a whole number of cycles for the frequencies used).
double measuredGainDb (ChannelEq& eq, double frequency, int channel = 0)
{
    // At 48 kHz the window of 9600 samples holds 16 cycles of 80 Hz and 200 of 1000 Hz. With a
    // whole number of cycles the RMS does not depend on the phase at which the window starts.
    const int settle = 24000, window = 9600;
    juce::AudioBuffer<float> b (2, settle + window);
    fillSine (b, frequency, 0.25f);
    eq.process (b);
    // A sine of amplitude 0.25 has an RMS of 0.25 / sqrt (2), so an unchanged signal reads 0 dB.
    // The buffer was filtered in place, so the input level comes from this formula and not from a
    // second buffer.
    return 20.0 * std::log10 (rms (b.getReadPointer (channel) + settle, window) / (0.25 / std::sqrt (2.0)));
}

// Compares exactly, with no tolerance. That holds only when both sides come from the same design
// function with the same inputs, rounded to float in the same places.
bool sameCoefficients (const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
} // namespace

TEST (ChannelEq, EachSettingShapesItsStage)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each changes only the settings it names and leaves the others at their defaults.
        void (*set) (ChannelEq::Params&);
        double frequency;
        double expectedDb;
    };
    // Closed-form points: a peak has its full gain at its centre, a shelf half its
    // gain at its corner, a Butterworth high-pass -3.01 dB at its corner. The other
    // stages sit at 0 dB and pass unchanged.
    const Case cases[] = {
        { "peak centre", [] (ChannelEq::Params& p) { p.peakHz = 1000; p.peakDb = 6; p.peakQ = 2; }, 1000.0, 6.0 },
        { "peak cut", [] (ChannelEq::Params& p) { p.peakHz = 400; p.peakDb = -9; }, 400.0, -9.0 },
        { "second peak", [] (ChannelEq::Params& p) { p.peak2Hz = 3000; p.peak2Db = 4.5; p.peak2Q = 3; }, 3000.0, 4.5 },
        { "low shelf corner", [] (ChannelEq::Params& p) { p.lowShelfHz = 120; p.lowShelfDb = 8; }, 120.0, 4.0 },
        { "high shelf corner", [] (ChannelEq::Params& p) { p.highShelfHz = 10000; p.highShelfDb = -6; }, 10000.0, -3.0 },
        { "high-pass corner", [] (ChannelEq::Params& p) { p.highPassHz = 80; }, 80.0, 20.0 * std::log10 (std::sqrt (0.5)) },
        { "flat", [] (ChannelEq::Params&) {}, 1000.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        ChannelEq eq;
        eq.prepare (fs, 2);
        ChannelEq::Params p;
        c.set (p);
        // Jumping to the settings keeps a glide out of the measurement.
        eq.setParams (p, true);
        EXPECT_NEAR (measuredGainDb (eq, c.frequency, 0), c.expectedDb, 0.02) << c.name;
        // The second call runs on the same equaliser, whose filters still hold the end of the
        // first sine. The settling time in measuredGainDb lets that remainder die away before the
        // window starts.
        EXPECT_NEAR (measuredGainDb (eq, c.frequency, 1), c.expectedDb, 0.02) << c.name << " (right)";
    }
}

TEST (ChannelEq, StagesAreDesignedFromTheSettings)
{
    ChannelEq eq;
    eq.prepare (fs, 2);
    // An assertion that stops the test, because the code below indexes the stages up to 4.
    ASSERT_EQ (eq.stages().size(), 5u);
    EXPECT_EQ (eq.highPassIndex(), 0);
    EXPECT_EQ (eq.lowShelfIndex(), 1);
    EXPECT_EQ (eq.peakIndex(), 2);
    EXPECT_EQ (eq.peak2Index(), 3);
    EXPECT_EQ (eq.highShelfIndex(), 4);

    ChannelEq::Params p;
    p.highPassHz = 20.5f;
    p.lowShelfHz = 90; p.lowShelfDb = 3;
    p.peakHz = 30000; p.peakDb = -4; p.peakQ = 0.5f; // above 0.49 x fs: designed at 23520 Hz
    p.peak2Hz = 5000; p.peak2Db = 2; p.peak2Q = 4;
    p.highShelfHz = 12000; p.highShelfDb = -2;
    eq.setParams (p, true);

    const auto& s = eq.stages();
    const double q = vesk::dsp::shelfQ;
    // The match is exact, so the expected design must use Q rounded to float too. The extra digits
    // of a double would be enough to change the coefficients.
    EXPECT_TRUE (sameCoefficients (s[0].coefficients, BiquadCoefficients::highPass (fs, 20.5, (float) q)));
    EXPECT_TRUE (sameCoefficients (s[1].coefficients, BiquadCoefficients::lowShelf (fs, 90, (float) q, 3)));
    EXPECT_TRUE (sameCoefficients (s[2].coefficients, BiquadCoefficients::peak (fs, 23520, 0.5, -4)));
    EXPECT_TRUE (sameCoefficients (s[3].coefficients, BiquadCoefficients::peak (fs, 5000, 4, 2)));
    EXPECT_TRUE (sameCoefficients (s[4].coefficients, BiquadCoefficients::highShelf (fs, 12000, (float) q, -2)));

    // 20 Hz or less switches the high-pass off, which parks it at 2 Hz.
    for (float off : { 20.0f, 5.0f, 0.0f })
    {
        p.highPassHz = off;
        eq.setParams (p, true);
        EXPECT_EQ (eq.stages()[0].frequency.current(), 2.0f) << off;
        EXPECT_TRUE (sameCoefficients (eq.stages()[0].coefficients, BiquadCoefficients::highPass (fs, 2.0, (float) q)));
    }
}

TEST (ChannelEq, FlatSettingsLeaveOnlyTheParkedHighPass)
{
    ChannelEq eq;
    eq.prepare (fs, 1);
    juce::AudioBuffer<float> b (1, 4800);
    // The fixed seed repeats the same noise on every run, and the scaling below spreads it over -1
    // to 1.
    juce::Random random (7);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);
    // The copy has to be taken before eq.process, which overwrites the buffer.
    std::vector<float> expected (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    BiquadState hp;
    hp.process (BiquadCoefficients::highPass (fs, 2.0, (float) vesk::dsp::shelfQ), expected.data(), (int) expected.size());

    eq.process (b);
    // The small tolerance leaves room for rounding in the stages that sit at 0 dB.
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_NEAR (b.getSample (0, i), expected[(size_t) i], 1e-6) << i;
}

TEST (ChannelEq, MasterLayoutHasThreeStagesAndIgnoresTheOthers)
{
    ChannelEq eq;
    eq.prepare (fs, 2, ChannelEq::master);
    ASSERT_EQ (eq.stages().size(), 3u);
    EXPECT_EQ (eq.highPassIndex(), -1);
    EXPECT_EQ (eq.lowShelfIndex(), 0);
    EXPECT_EQ (eq.peakIndex(), 1);
    EXPECT_EQ (eq.peak2Index(), -1);
    EXPECT_EQ (eq.highShelfIndex(), 2);

    ChannelEq::Params p;
    // Both settings belong to stages that this layout lacks, and the measurements below would show
    // them if they acted: the peak would add 12 dB at 1000 Hz, and a 500 Hz high-pass would take
    // roughly 32 dB off 80 Hz.
    p.highPassHz = 500;
    p.peak2Hz = 1000; p.peak2Db = 12; p.peak2Q = 2;
    eq.setParams (p, true);
    EXPECT_NEAR (measuredGainDb (eq, 1000.0), 0.0, 1e-4);
    EXPECT_NEAR (measuredGainDb (eq, 80.0), 0.0, 1e-4);
}

TEST (ChannelEq, GainGlideLandsAfter30msWhateverTheBlocks)
{
    ChannelEq eq;
    eq.prepare (fs, 2, ChannelEq::master);
    ChannelEq::Params p;
    p.peakHz = 1000;
    p.peakDb = 6;
    eq.setParams (p, false);
    // A reference and not a copy, so the checks below follow the stage as each block moves it on.
    const auto& peak = eq.stages()[1];
    ASSERT_TRUE (peak.gainDb.isGliding());
    // 30 ms at 48 kHz is 0.03 x 48000 = 1440 steps.
    ASSERT_EQ (peak.gainDb.remainingSteps(), 1440);
    const float step = 6.0f / 1440.0f;
    const auto before = peak.coefficients;

    // Host blocks of 100, 1339 and 61 samples: 1440 samples land exactly.
    juce::AudioBuffer<float> b (2, 1500);
    fillSine (b, 1000.0, 0.5f);
    // The three parts are views into b's memory and not copies, so b must outlive them. After 100
    // + 1339 = 1439 samples one step is left, which the first sample of the last part takes.
    juce::AudioBuffer<float> part1 (b.getArrayOfWritePointers(), 2, 0, 100);
    juce::AudioBuffer<float> part2 (b.getArrayOfWritePointers(), 2, 100, 1339);
    juce::AudioBuffer<float> part3 (b.getArrayOfWritePointers(), 2, 1439, 61);
    eq.process (part1);
    EXPECT_NEAR (peak.gainDb.current(), step * 100, 1e-5);
    EXPECT_FALSE (sameCoefficients (peak.coefficients, before));
    eq.process (part2);
    EXPECT_TRUE (peak.gainDb.isGliding());
    EXPECT_EQ (peak.gainDb.remainingSteps(), 1);
    eq.process (part3);
    EXPECT_FALSE (peak.gainDb.isGliding());
    // The end value must be exactly 6, not the sum of 1440 rounded steps. Otherwise the exact
    // comparison of the coefficients below would fail.
    EXPECT_EQ (peak.gainDb.current(), 6.0f);
    EXPECT_TRUE (sameCoefficients (peak.coefficients, BiquadCoefficients::peak (fs, 1000, 1, 6)));
}

TEST (ChannelEq, OneBlockGlideMatchesTheChunkedReference)
{
    // Frequency and gain together, and each alone: a redesign keeps the part
    // of the design whose inputs did not move, and must still be exact. Fast
    // glides are redesigned every 32 samples; slow ones (the last two) only
    // when the gain has moved 0.05 dB or the frequency 0.3 % since.
    struct Case
    {
        float toHz, toDb;
    };
    // Longer than the 1440 sample ramp, so the last 608 samples also cover the settled filter
    // after the landing.
    const int n = 2048;
    for (const auto [toHz, toDb] : { Case { 1600.0f, -12.0f }, Case { 400.0f, -12.0f }, Case { 1600.0f, 0.0f },
                                     Case { 410.0f, -1.0f }, Case { 420.0f, 0.0f } })
    {
        ChannelEq::Params p;
        p.peakDb = toDb;
        p.peakHz = toHz; // from 400 Hz: 1600 doubles twice over the glide

        // Each channel must come out exactly as its own chain of stages would make
        // it, whether it runs alone or beside another.
        const auto reference = [&] (std::vector<float> expected) {
            // The glides start at 400 Hz and 0 dB, the defaults that prepare gives the peak.
            vesk::dsp::MultiplicativeGlide<float> f (400.0f);
            vesk::dsp::LinearGlide<float> g (0.0f);
            f.setRampLength (1440);
            g.setRampLength (1440);
            f.setTarget (toHz);
            g.setTarget (toDb);
            // Created once per call, so each channel starts from silence, but kept across the
            // chunks. Clearing them at a redesign would break the signal at every chunk boundary.
            BiquadState low, mid, high;
            const double q = vesk::dsp::shelfQ;
            for (int start = 0; start < n;)
            {
                const bool gliding = f.isGliding() || g.isGliding();
                // The number of redesign thresholds crossed per sample, taken from the faster of
                // the two glides. For 0 to -12 dB the step is 12 / 1440 = 0.0083 dB, which gives
                // 0.17; for 0 to -1 dB it gives 0.0139, so a chunk lasts about 72 samples.
                const double perSample = std::max (g.isGliding() ? std::abs (g.step()) / 0.05 : 0.0,
                                                   f.isGliding() ? std::abs (f.step() - 1.0) / 0.003 : 0.0);
                // The floor of 32 samples wins for fast glides, and the end of the buffer cuts the
                // last chunk short. Once nothing glides, the rest runs as one chunk and the
                // division by a zero perSample is never reached.
                const int len = gliding ? std::min (std::max (32, (int) (1.0 / perSample)), n - start) : n - start;
                if (gliding)
                {
                    // The glides move before the design, so a chunk is filtered with the values at
                    // its end. In the first 32 samples of a glide to -12 dB the gain is already
                    // -0.27 dB.
                    f.skip (len);
                    g.skip (len);
                }
                low.process (BiquadCoefficients::lowShelf (fs, 120, (float) q, 0), expected.data() + start, len);
                mid.process (BiquadCoefficients::peak (fs, f.current(), 1, g.current()), expected.data() + start, len);
                high.process (BiquadCoefficients::highShelf (fs, 10000, (float) q, 0), expected.data() + start, len);
                start += len;
            }
            return expected;
        };
        for (const int channels : { 1, 2 })
        {
            ChannelEq eq;
            eq.prepare (fs, channels, ChannelEq::master);
            eq.setParams (p, false);
            juce::AudioBuffer<float> b (channels, n);
            fillSine (b, 700.0, 0.5f);
            // The right channel gets another frequency and level, so state or samples mixed up
            // between the channels would show.
            if (channels > 1)
                for (int i = 0; i < n; ++i)
                    b.setSample (1, i, 0.3f * (float) std::sin (2.0 * std::numbers::pi * 2300.0 * i / fs));
            std::vector<std::vector<float>> expected;
            for (int c = 0; c < channels; ++c)
                expected.push_back (reference (std::vector<float> (b.getReadPointer (c), b.getReadPointer (c) + n)));

            eq.process (b);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (b.getSample (c, i), expected[(size_t) c][(size_t) i])
                        << "to " << toHz << " Hz, " << toDb << " dB, " << channels << " channels, channel " << c << ", sample " << i;
        }
    }

    ChannelEq::Params p;
    p.peakDb = -12;
    p.peakHz = 1600;
    // Halfway through the glide the frequency is the geometric middle.
    ChannelEq half;
    half.prepare (fs, 1, ChannelEq::master);
    half.setParams (p, false);
    // 720 samples are half of the 1440 step ramp. Silence will do, since the glide counts samples
    // whatever they hold. The frequency moves by equal ratios, so halfway from 400 to 1600 Hz is
    // sqrt (400 x 1600) = 800 Hz.
    juce::AudioBuffer<float> h (1, 720);
    h.clear();
    half.process (h);
    EXPECT_NEAR (half.stages()[1].frequency.current(), 800.0f, 0.05f); // float steps, compounded
    EXPECT_NEAR (half.stages()[1].gainDb.current(), -6.0f, 1e-4f);
}

TEST (ChannelEq, EveryActiveStageComputesAsItWouldAlone)
{
    // All stages of both layouts shaping at once, run in blocks as short as one
    // sample and longer than a chunk: every channel must come out exactly as
    // its own chain of stages, each run alone, makes it.
    ChannelEq::Params p;
    p.highPassHz = 60;
    p.lowShelfDb = 4;
    p.peakHz = 700;
    p.peakDb = -5;
    p.peakQ = 2;
    p.peak2Db = 3;
    p.highShelfDb = -2;
    const int blocks[] = { 1, 2, 3, 1, 5, 64, 517, 2, 300 };
    for (const auto layout : { ChannelEq::master, ChannelEq::strip })
        for (const int channels : { 1, 2 })
        {
            ChannelEq eq;
            eq.prepare (fs, channels, layout);
            eq.setParams (p, true);
            // Two states per stage, at k * 2 + channel, even when only one channel runs. They live
            // outside the block loop because the filter memory has to carry over from block to
            // block, as it does in the equaliser.
            std::vector<BiquadState> states (eq.stages().size() * 2);
            juce::Random random (11);
            for (const int n : blocks)
            {
                juce::AudioBuffer<float> b (channels, n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        b.setSample (c, i, random.nextFloat() - 0.5f);
                std::vector<std::vector<float>> expected;
                for (int c = 0; c < channels; ++c)
                {
                    expected.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + n);
                    // Each stage runs over the whole block before the next one starts. Reading the
                    // coefficients ahead of eq.process is sound here because the settings were
                    // jumped to, so they do not change during the block.
                    for (size_t k = 0; k < eq.stages().size(); ++k)
                        states[k * 2 + (size_t) c].process (eq.stages()[k].coefficients, expected.back().data(), n);
                }
                eq.process (b);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (b.getSample (c, i), expected[(size_t) c][(size_t) i])
                            << eq.stages().size() << " stages, " << channels << " channels, channel " << c << ", block of " << n << ", sample " << i;
            }
        }
}

TEST (ChannelEq, RepeatingATargetDoesNotRestartItsGlide)
{
    ChannelEq eq;
    eq.prepare (fs, 2);
    ChannelEq::Params p;
    p.peakDb = 6;
    eq.setParams (p, false);
    juce::AudioBuffer<float> b (2, 640);
    b.clear();
    eq.process (b);
    // 640 of the 1440 steps are used up, which leaves 800. A restarted glide would read 1440
    // again.
    const int left = eq.stages()[2].gainDb.remainingSteps();
    EXPECT_EQ (left, 800);

    eq.setParams (p, false); // the host sends the same values every block
    EXPECT_EQ (eq.stages()[2].gainDb.remainingSteps(), left);
    p.peakQ = 2; // a new Q glides on its own ramp, the gain keeps going
    eq.setParams (p, false);
    EXPECT_EQ (eq.stages()[2].gainDb.remainingSteps(), left);
    EXPECT_EQ (eq.stages()[2].q.remainingSteps(), 1440);
}

TEST (ChannelEq, WithoutARampASettingLandsAtOnce)
{
    // At 20 Hz the 30 ms ramp is zero samples long: a glide request is a jump and
    // the stage must be redesigned even though nothing glides.
    ChannelEq eq;
    eq.prepare (20.0, 1, ChannelEq::master);
    ChannelEq::Params p;
    // 5 Hz lies below the limit of 0.49 x 20 = 9.8 Hz, so the frequency clamp does not alter the
    // expected design.
    p.peakHz = 5;
    p.peakDb = 6;
    eq.setParams (p, false);
    // Checked without a call to process: setParams itself has to redesign the stage.
    EXPECT_TRUE (sameCoefficients (eq.stages()[1].coefficients, BiquadCoefficients::peak (20.0, 5, 1, 6)));
}

TEST (ChannelEq, ChannelCountsDecideWhatIsFiltered)
{
    ChannelEq::Params p;
    p.peakHz = 1000;
    p.peakDb = 12;

    struct Case
    {
        int prepared, inBuffer;
        // One entry per channel of the buffer. The number of filtered channels is the smallest of
        // the prepared count, the buffer's count and two.
        std::vector<bool> filtered;
    };
    const Case cases[] = {
        { 1, 2, { true, false } },
        { 2, 1, { true } },
        { 2, 3, { true, true, false } },
        { 4, 3, { true, true, false } }, // never more than two
    };
    for (const auto& c : cases)
    {
        ChannelEq eq;
        eq.prepare (fs, c.prepared);
        eq.setParams (p, true);
        juce::AudioBuffer<float> b (c.inBuffer, 4800);
        fillSine (b, 1000.0, 0.1f);
        eq.process (b);
        for (int ch = 0; ch < c.inBuffer; ++ch)
        {
            // Only the second half is measured, after 2400 samples of settling. The 2400 samples
            // left hold 50 whole cycles of 1000 Hz.
            const double gainDb = 20.0 * std::log10 (rms (b.getReadPointer (ch) + 2400, 2400) / (0.1 / std::sqrt (2.0)));
            EXPECT_NEAR (gainDb, c.filtered[(size_t) ch] ? 12.0 : 0.0, 0.05)
                << c.prepared << " prepared, " << c.inBuffer << " in buffer, channel " << ch;
        }
    }
}

TEST (ChannelEq, ResetClearsSignalButKeepsSettingsAndPrepareRestoresDefaults)
{
    ChannelEq eq;
    eq.prepare (fs, 1);
    ChannelEq::Params p;
    p.peakDb = 9;
    eq.setParams (p, true);

    juce::AudioBuffer<float> b (1, 64);
    // 400 Hz is the default centre of the peak, which is boosted by 9 dB here, so the filters hold
    // a signal for reset to clear.
    fillSine (b, 400.0, 0.5f);
    eq.process (b);
    eq.reset();
    for (const auto& s : eq.stages())
        EXPECT_TRUE (s.state[0].s1 == 0.0 && s.state[0].s2 == 0.0);
    EXPECT_EQ (eq.stages()[2].gainDb.current(), 9.0f);

    // Silence in after a reset is silence out; an empty buffer is a no-op.
    b.clear();
    eq.process (b);
    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f);
    juce::AudioBuffer<float> empty (1, 0);
    eq.process (empty);

    // Preparing again at the same rate must still drop the 9 dB setting, which reset had kept.
    eq.prepare (fs, 1);
    EXPECT_EQ (eq.stages()[2].gainDb.current(), 0.0f);
    EXPECT_EQ (eq.stages()[2].frequency.current(), 400.0f);
    EXPECT_EQ (eq.stages()[2].frequency.rampLength(), 1440);
}

TEST (ChannelEq, ProcessAndSettersNeverAllocateOrLock)
{
    ChannelEq eq;
    eq.prepare (fs, 2);
    juce::AudioBuffer<float> b (2, 512);
    fillSine (b, 440.0, 0.3f);

    // Created after prepare and the buffer, whose allocations are allowed and must not be counted.
    vesk::testing::RealtimeGuard guard;
    ChannelEq::Params p;
    for (int block = 0; block < 20; ++block)
    {
        p.peakDb = (float) (block % 5);
        p.highShelfHz = 8000.0f + 100.0f * (float) block;
        // Blocks 0, 7 and 14 jump and the others glide, so both paths run under the guard. The
        // targets change with every 512 sample block, well before a 1440 step ramp can end, so
        // glides are also redirected midway.
        eq.setParams (p, block % 7 == 0);
        eq.process (b);
    }
    eq.reset();
    EXPECT_TRUE (guard.counts().clean());
}
