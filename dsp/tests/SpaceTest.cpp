/*
 * Checks a plate reverb, a tempo delay and the space that mixes both into an audio buffer, by
 * feeding them impulses, sines or seeded noise and measuring what comes out. The plate and the
 * delay are driven directly through plain sample arrays, while the space works in place on JUCE
 * buffers. Each kernel is prepared at a rate before it gets settings, and the last argument of
 * setParams chooses between jumping to the new values and gliding there. Many expected sample
 * counts are written out for 48 kHz, so they must change along with the shared rate.
 */
#include "dsp/Space.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using vesk::dsp::PlateReverb;
using vesk::dsp::Space;
using vesk::dsp::TempoDelay;
using Division = TempoDelay::Division;

namespace
{
constexpr double fs = 48000.0;

// Runs a unit impulse through the plate in one call and returns the left side, copying the right
// side out if asked. The plate is not reset here, so a caller that reuses one must reset it first
// or the old tail mixes into the response. The length must be at least 1.
std::vector<float> impulseResponse (PlateReverb& plate, int length, std::vector<float>* right = nullptr)
{
    std::vector<float> in ((size_t) length, 0.0f), l ((size_t) length), r ((size_t) length);
    in[0] = 1.0f;
    plate.process (in.data(), l.data(), r.data(), length);
    if (right != nullptr)
        *right = r;
    return l;
}

// Compares with exact zero, so even the faintest output counts as the onset. A silent response
// gives -1, which the caller has to rule out before using the result as an index.
int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

// Decay time from the Schroeder backward integral, fitted between -5 and -25 dB
// and extrapolated to -60 dB.
double decayTime (const std::vector<float>& l, const std::vector<float>& r)
{
    // The extra element stays zero, so the backward sum can read tail[i + 1] at the last sample
    // without a special case. Each entry then holds the energy of both sides from that sample to
    // the end, which never rises with time.
    std::vector<double> tail (l.size() + 1, 0.0);
    for (size_t i = l.size(); i-- > 0;)
        tail[i] = tail[i + 1] + (double) l[i] * l[i] + (double) r[i] * r[i];
    int at5 = -1, at25 = -1;
    for (size_t i = 0; i < l.size(); ++i)
    {
        // For a silent response this is NaN, both comparisons fail and the two marks stay at -1,
        // giving a decay time of 0.
        const double db = 10.0 * std::log10 (tail[i] / tail[0]);
        if (at5 < 0 && db <= -5.0)
            at5 = (int) i;
        if (at25 < 0 && db <= -25.0)
        {
            at25 = (int) i;
            break;
        }
    }
    // The fit spans 20 dB, a third of the 60 dB wanted, hence the factor 3. With a 1.6 s decay the
    // marks fall near samples 6400 and 32000: 25600 / 48000 * 3 = 1.6.
    return (at25 - at5) / fs * 3.0;
}

// Settings that leave the delay as the sole effect at full send, with the high cut opened to 20
// kHz so it colours the echoes little. Feedback is in percent here, whereas TempoDelay itself
// takes a fraction.
Space::Params delayOnly (Division division, double bpm, float feedback, bool pingPong = false)
{
    Space::Params p;
    p.reverbMix = 0.0f;
    p.delayMix = 100.0f;
    p.delayDivision = division;
    p.tempoBpm = bpm;
    p.delayFeedback = feedback;
    p.delayHighCutHz = 20000.0f;
    p.pingPong = pingPong;
    return p;
}
} // namespace

TEST (PlateReverb, LengthsAndGainsAt48k)
{
    PlateReverb plate;
    plate.prepare (fs);
    EXPECT_NEAR (plate.scale(), 1.6128490f, 1e-6f);

    // The eight lengths add up to 34819 samples, the loop time checked below. The default decay
    // gain follows from it: 10^(-1.5 * 0.7254 / 1.6) = 0.2089, for a decay of 1.6 s.
    const int expected[2][4] = { { 1084, 7182, 2903, 6000 }, { 1464, 6801, 4284, 5101 } };
    for (int h = 0; h < 2; ++h)
        for (int e = 0; e < 4; ++e)
            EXPECT_EQ (plate.scaledTankLength (h, e), expected[h][e]) << h << " " << e;

    EXPECT_NEAR (plate.loopTime(), 34819.0f / 48000.0f, 1e-6f);
    EXPECT_NEAR (plate.decayGain(), 0.2089f, 1e-4f);
    EXPECT_EQ (plate.preDelayLineSize(), 5764); // 120 ms and the interpolation's sample, no more
    EXPECT_FLOAT_EQ (plate.preDelaySamples(), 960.0f);

    // After reset half 1's LFO runs a quarter cycle ahead of half 0's.
    EXPECT_EQ (plate.lfoPhase (0), 0.0f);
    EXPECT_EQ (plate.lfoPhase (1), 0.25f);

    // Settings are clamped: decay to [0.3, 6] s, pre-delay to [1 sample, 120 ms].
    plate.setParams (100.0f, 500.0f, 50.0f, true);
    EXPECT_NEAR (plate.decayGain(), std::pow (10.0f, plate.loopTime() * -1.5f / 6.0f), 1e-6f);
    EXPECT_FLOAT_EQ (plate.preDelaySamples(), 5760.0f);
    // The high cut is limited as well: the 50 Hz asked for acts as 1000 Hz, a coefficient of about
    // 0.123.
    EXPECT_NEAR (plate.highCutCoefficient(), 1.0f - std::exp (-2.0f * std::numbers::pi_v<float> * 1000.0f / 48000.0f), 1e-6f);
    plate.setParams (0.0f, -3.0f, 1e6f, true);
    EXPECT_NEAR (plate.decayGain(), std::pow (10.0f, plate.loopTime() * -1.5f / 0.3f), 1e-6f);
    EXPECT_FLOAT_EQ (plate.preDelaySamples(), 1.0f);
}

TEST (PlateReverb, PreDelayShiftsTheOnset)
{
    struct Case
    {
        float ms;
        // Counted from the onset at 0 ms, which already includes the minimum delay of one sample.
        // So 20 ms, or 960 samples, arrives 959 samples later than the base.
        int extraSamples;
    };
    // Pre-delay 0 ms does not delay; 200 ms is limited to 120 ms.
    const Case cases[] = { { 0.0f, 0 }, { 20.0f, 959 }, { 50.0f, 2399 }, { 120.0f, 5759 }, { 200.0f, 5759 } };

    PlateReverb plate;
    plate.prepare (fs);
    plate.setParams (1.6f, 0.0f, 8000.0f, true);
    plate.reset();
    const int base = firstNonZero (impulseResponse (plate, 12000));
    ASSERT_GT (base, 0);

    for (const auto& c : cases)
    {
        plate.setParams (1.6f, c.ms, 8000.0f, true);
        // Clears what the previous case left ringing; otherwise the first non-zero sample could
        // belong to the old tail. The settings just made have to survive the reset.
        plate.reset();
        EXPECT_EQ (firstNonZero (impulseResponse (plate, 12000)), base + c.extraSamples) << c.ms;
    }
}

TEST (PlateReverb, ImpulseResponseDecaysInTheSetTime)
{
    for (float decay : { 0.8f, 1.6f, 3.0f })
    {
        PlateReverb plate;
        plate.prepare (fs);
        plate.setParams (decay, 0.0f, 20000.0f, true);
        std::vector<float> right;
        // One and a half decay times reach about -90 dB, so cutting the response off there hardly
        // moves the -5 and -25 dB points of the fit.
        const auto left = impulseResponse (plate, (int) (fs * decay * 1.5), &right);
        EXPECT_NEAR (decayTime (left, right), decay, 0.15 * decay) << decay;
    }
}

// The plate runs its stages over runs of up to its shortest read's reach: a
// read taken after a write it should precede would show as a difference
// between block sizes. Noise bursts with settings that glide and jump, at
// rates where the reach is short (8 kHz) and long (96 kHz).
TEST (PlateReverb, EveryBlockSizeGivesTheSameSamples)
{
    for (const double rate : { 8000.0, 44100.0, 96000.0 })
    {
        const int n = (int) rate;
        std::vector<float> in ((size_t) n);
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = (i % 4000) < 1000 ? noise (random) : 0.0f;
        // Renders the whole input on a fresh plate in blocks of the given size. The left side
        // fills the first half of the result and the right side the second, so one vector
        // comparison covers both.
        auto render = [&] (int block) {
            PlateReverb plate;
            plate.prepare (rate);
            std::vector<float> out ((size_t) (2 * n));
            // The settings change on the same samples whatever the blocks.
            const int changes[] = { 0, n / 3, 2 * n / 3, n };
            // The first third runs on the default settings, the second glides to new ones and the
            // last jumps.
            for (int part = 0; part < 3; ++part)
            {
                if (part == 1)
                    plate.setParams (4.0f, 80.0f, 3000.0f, false);
                if (part == 2)
                    plate.setParams (0.5f, 5.0f, 12000.0f, true);
                for (int start = changes[part]; start < changes[part + 1]; start += block)
                {
                    // Shortens the last block of each part so that no block runs across a settings
                    // change.
                    const int count = std::min (block, changes[part + 1] - start);
                    plate.process (in.data() + start, out.data() + start, out.data() + n + start, count);
                }
            }
            return out;
        };
        // One sample at a time leaves no run in which reads and writes could change order, so this
        // is the reference for the longer blocks.
        const auto reference = render (1);
        for (const int block : { 37, 64, 512 })
            ASSERT_EQ (render (block), reference) << rate << " Hz, blocks of " << block;
    }
}

TEST (PlateReverb, SidesAreDecorrelated)
{
    PlateReverb plate;
    plate.prepare (fs);
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    const int n = (int) fs * 3;
    std::vector<float> in ((size_t) n), l ((size_t) n), r ((size_t) n);
    for (auto& x : in)
        x = noise (rng);
    plate.process (in.data(), l.data(), r.data(), n);

    double lr = 0, ll = 0, rr = 0;
    // Skips the first second, while the reverb is still building up.
    for (int i = n / 3; i < n; ++i)
    {
        lr += (double) l[(size_t) i] * r[(size_t) i];
        ll += (double) l[(size_t) i] * l[(size_t) i];
        rr += (double) r[(size_t) i] * r[(size_t) i];
    }
    EXPECT_GT (ll, 0.0);
    // Correlation normalised by both energies: 1 would mean identical sides and 0 unrelated ones.
    EXPECT_LT (std::abs (lr / std::sqrt (ll * rr)), 0.2);
    EXPECT_NEAR (10.0 * std::log10 (ll / rr), 0.0, 1.5); // both sides carry the tail alike
}

TEST (TempoDelay, SecondsForDivisionsAndTempo)
{
    struct Case
    {
        // A plain int, so that values outside the enum can be tried too.
        int division;
        double bpm, seconds;
    };
    // Tempo is limited to 30 to 300 bpm, so 20 bpm gives the 2 s beat of 30 and 400 gives the 0.2
    // s beat of 300. A triplet lasts two thirds of a beat: at 90 bpm, 0.6667 * 2 / 3 = 0.4444 s.
    // Unknown divisions, 7 and -1 here, count as a quarter.
    const Case cases[] = {
        { 0, 120.0, 0.5 },         { 1, 120.0, 0.25 },      { 2, 120.0, 0.375 }, { 3, 90.0, 0.4 / 0.9 },
        { 4, 120.0, 0.125 },       { 0, 20.0, 2.0 },        { 3, 20.0, 4.0 / 3.0 }, { 0, 400.0, 0.2 },
        { 2, 400.0, 0.15 },        { 7, 120.0, 0.5 },       { -1, 60.0, 1.0 },   { 0, 30.0, 2.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (TempoDelay::secondsFor ((Division) c.division, c.bpm), c.seconds, 1e-12) << c.division << " " << c.bpm;
}

TEST (TempoDelay, LinesAndLimitsAt48k)
{
    TempoDelay delay;
    delay.prepare (fs);
    // Two seconds and the interpolation's samples, not the next power of two.
    EXPECT_EQ (delay.lineSize(), 96004);
    EXPECT_EQ (delay.longestDelay(), 96002.0f);
    EXPECT_EQ (delay.delaySamples(), 12000.0f);
    EXPECT_FLOAT_EQ (delay.feedback(), 0.3f);

    // Both values are over the limit: 5 s is cut to the longest delay and the feedback to 0.9,
    // which keeps the loop gain below 1 so that echoes die away.
    delay.setParams (5.0, 1.0f, 6000.0f, false, true);
    EXPECT_EQ (delay.delaySamples(), 96002.0f);
    EXPECT_FLOAT_EQ (delay.feedback(), 0.9f);
    // The delay never drops below one sample, even when zero is asked for.
    delay.setParams (0.0, -1.0f, 6000.0f, false, true);
    EXPECT_EQ (delay.delaySamples(), 1.0f);
    EXPECT_EQ (delay.feedback(), 0.0f);

    // Through the space the longest delay is one beat at 30 bpm, which fits.
    delay.setParams (TempoDelay::secondsFor (Division::quarter, 1.0), 0.3f, 6000.0f, false, true);
    // 1 bpm is raised to 30, so the delay is 2 s * 48000 = 96000 samples, two short of the
    // longest.
    EXPECT_EQ (delay.delaySamples(), 96000.0f);
}

TEST (Space, EchoesArriveOnTheBeatAndFeedbackDecays)
{
    struct Case
    {
        Division division;
        double bpm;
        float feedback;
    };
    const Case cases[] = {
        { Division::quarter, 120.0, 50.0f },
        { Division::dottedEighth, 120.0, 30.0f },
        { Division::sixteenth, 140.0, 70.0f },
        { Division::eighth, 100.0, 0.0f },
        { Division::quarterTriplet, 96.0, 60.0f },
    };
    for (const auto& c : cases)
    {
        Space space;
        space.prepare (fs, 512, 2);
        space.setParams (delayOnly (c.division, c.bpm, c.feedback), true);

        const double delaySamples = TempoDelay::secondsFor (c.division, c.bpm) * fs;
        // Four echoes plus half a delay, so that the window around the last echo still fits in the
        // buffer.
        const int length = (int) (delaySamples * 4.5);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        space.process (buffer);

        // The loop's low-pass has unity gain at DC, so the samples of echo k
        // sum to feedback^(k-1) exactly, and the echo peaks at k x delay.
        const float f = c.feedback * 0.01f;
        for (int k = 1; k <= 4; ++k)
        {
            // The delay need not be whole: a sixteenth at 140 bpm is 5142.86 samples. The window
            // reaches half a delay to either side, which keeps neighbouring echoes and the dry
            // impulse at sample 0 out of the sum.
            const auto centre = (int) std::floor (k * delaySamples);
            double sum = 0.0;
            int peakAt = 0;
            float peak = 0.0f;
            for (int i = centre - (int) (delaySamples / 2); i < centre + (int) (delaySamples / 2); ++i)
            {
                const float v = buffer.getSample (0, i);
                sum += v;
                if (v > peak)
                {
                    peak = v;
                    peakAt = i;
                }
            }
            // At 50 % the four sums are 1, 0.5, 0.25 and 0.125. With no feedback pow (0, 0) is 1,
            // so the first echo is still expected and the later ones must be silent.
            EXPECT_NEAR (sum, std::pow (f, (float) (k - 1)), 2e-3) << (int) c.division << " echo " << k;
            if (k == 1)
            {
                EXPECT_NEAR (peakAt, delaySamples, 1.0) << (int) c.division;
            }
        }
    }
}

TEST (Space, PingPongBouncesBetweenTheSides)
{
    for (bool pingPong : { false, true })
    {
        Space space;
        space.prepare (fs, 256, 2);
        space.setParams (delayOnly (Division::eighth, 120.0, 50.0f, pingPong), true);
        // An eighth at 120 bpm lasts 0.25 s, or 12000 samples.
        const int d = 12000;
        juce::AudioBuffer<float> buffer (2, d * 5);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f); // left input only
        space.process (buffer);

        for (int k = 1; k <= 4; ++k)
        {
            double left = 0, right = 0;
            for (int i = k * d - d / 2; i < k * d + d / 2; ++i)
            {
                left += buffer.getSample (0, i);
                right += buffer.getSample (1, i);
            }
            const double echo = std::pow (0.5, k - 1);
            if (! pingPong)
            {
                EXPECT_NEAR (left, echo, 2e-3) << k;
                EXPECT_NEAR (right, 0.0, 1e-6) << k;
            }
            else
            {
                // The mono sum enters the left line; each line feeds the other.
                const bool onLeft = k % 2 == 1;
                // A left-only impulse has a mono sum of one half, so the echoes go left 0.5, right
                // 0.25, left 0.125, right 0.0625.
                EXPECT_NEAR (left, onLeft ? 0.5 * echo : 0.0, 2e-3) << k;
                EXPECT_NEAR (right, onLeft ? 0.0 : 0.5 * echo, 2e-3) << k;
            }
        }
    }
}

TEST (TempoDelay, DelayTimeGlidesWithoutClicks)
{
    const int n = (int) (fs * 1.5);
    std::vector<float> sine ((size_t) n), l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
        sine[(size_t) i] = 0.5f * (float) std::sin (2.0 * std::numbers::pi * 437.0 * i / fs);

    // Returns the largest difference between neighbouring output samples when the delay moves from
    // 0.5 s to the given time halfway through. Feedback is 0, so a single delayed sine is measured
    // rather than a pile of echoes.
    const auto largestStep = [&] (bool immediate, double to) {
        TempoDelay delay;
        delay.prepare (fs);
        delay.setParams (0.5, 0.0f, 20000.0f, false, true);
        const int half = 36000; // the first echo arrived at 24000
        delay.process (sine.data(), sine.data(), l.data(), r.data(), half);
        delay.setParams (to, 0.0f, 20000.0f, false, immediate);
        delay.process (sine.data() + half, sine.data() + half, l.data() + half, r.data() + half, n - half);
        float step = 0.0f;
        // Starts just after the first echo arrives, so its onset is not taken for a step.
        for (int i = 24001; i < n; ++i)
            step = std::max (step, std::abs (l[(size_t) i] - l[(size_t) i - 1]));
        return step;
    };

    // A 437 Hz sine at 0.5 moves at most 0.0286 a sample. Read through a delay
    // that changes by r samples a sample its pitch is scaled by (1 + r): a
    // glide over 150 ms may raise it that much, but never jump.
    struct Case
    {
        double to;
        float pitchScale;
    };
    // Going from 0.5 to 0.35 s within 150 ms reads one extra sample per sample, scale 2; going to
    // 0.25 s gives 1 + 0.25 / 0.15 = 2.67. Lengthening to 0.6 s lowers the pitch, so the steady
    // sine's own limit of 1 applies.
    const Case cases[] = { { 0.35, 2.0f }, { 0.6, 1.0f }, { 0.25, 2.67f } };
    for (const auto& c : cases)
    {
        EXPECT_LT (largestStep (false, c.to), 0.0286f * c.pitchScale * 1.02f) << c.to;
        EXPECT_GT (largestStep (true, c.to), 0.1f) << c.to; // the test can see a jump
    }
}

TEST (Space, SilentSendsLeaveTheBufferUntouched)
{
    Space space;
    space.prepare (fs, 128, 2);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (3, 1000);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample (c, i, noise (rng));
    juce::AudioBuffer<float> copy (buffer);

    space.process (buffer);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (buffer.getSample (c, i), copy.getSample (c, i));
    // With both sends at zero neither effect runs at all, which is how the samples can stay
    // identical to the last bit.
    EXPECT_FALSE (space.reverbRunning());
    EXPECT_FALSE (space.delayRunning());

    // With sends up, the third channel is still untouched.
    Space::Params p;
    p.reverbMix = 40.0f;
    p.delayMix = 40.0f;
    space.setParams (p, true);
    space.process (buffer);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (buffer.getSample (2, i), copy.getSample (2, i));
    EXPECT_TRUE (space.reverbRunning());
    EXPECT_TRUE (space.delayRunning());
}

TEST (Space, MonoBufferTakesHalfOfBothReverbSides)
{
    Space::Params p;
    p.reverbMix = 50.0f;
    Space space;
    space.prepare (fs, 64, 1);
    space.setParams (p, true);
    // A separate plate with the same settings serves as the model for what the space should add.
    PlateReverb plate;
    plate.prepare (fs);
    plate.setParams (p.reverbDecay, p.preDelayMs, p.reverbHighCutHz, true);

    const int n = 5000;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (1, n);
    std::vector<float> in ((size_t) n), l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
        buffer.setSample (0, i, in[(size_t) i] = noise (rng));
    space.process (buffer);
    // The space was prepared for 64 samples but got 5000 at once. The plate's output does not
    // depend on block size, so the model can run in a single call.
    plate.process (in.data(), l.data(), r.data(), n);

    // The dry signal stays at full level, and each reverb side gets 0.5 for the mix times 0.5 for
    // folding to mono, hence 0.25.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), in[(size_t) i] + 0.25f * (l[(size_t) i] + r[(size_t) i]), 1e-6f) << i;
}

TEST (Space, AnEffectTurnedOffForgetsItsTail)
{
    Space space;
    space.prepare (fs, 512, 2);
    Space::Params p;
    p.reverbMix = 60.0f;
    p.delayMix = 60.0f;
    p.delayFeedback = 80.0f;
    space.setParams (p, true);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (i % 100 == 0) ? 0.8f : 0.0f);
        space.process (buffer);
    }

    // The sends glide down over 30 ms while the tails keep running...
    p.reverbMix = 0.0f;
    p.delayMix = 0.0f;
    // The glide takes 1440 samples. The first 512-sample block therefore still carries some tail,
    // and the five silent blocks, 2560 samples in all, run well past its end.
    space.setParams (p, false);
    buffer.clear();
    space.process (buffer);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (space.reverbRunning());
    for (int b = 0; b < 4; ++b)
    {
        buffer.clear();
        space.process (buffer);
    }
    EXPECT_FALSE (space.reverbRunning());
    EXPECT_FALSE (space.delayRunning());

    // ...and turned up again they start from silence.
    p.reverbMix = 100.0f;
    p.delayMix = 100.0f;
    // Full sends at once, with no glide to hide a remnant: anything left in the lines would show
    // at full level.
    space.setParams (p, true);
    for (int b = 0; b < 20; ++b)
    {
        buffer.clear();
        space.process (buffer);
        ASSERT_EQ (buffer.getMagnitude (0, 512), 0.0f) << b;
    }
}

TEST (Space, ProcessAndSettersNeverAllocate)
{
    Space space;
    space.prepare (96000.0, 480, 2);
    juce::AudioBuffer<float> buffer (2, 480);
    Space::Params p;
    // Created after prepare and the buffer, which may allocate, so that what follows is what gets
    // counted.
    vesk::testing::RealtimeGuard guard;
    // Both mixes return to 0 every 100 blocks, so the effects are also switched off and on again.
    // The tempo climbs from 60 to 459 bpm, past the upper limit, and every 50th block jumps
    // instead of gliding.
    for (int b = 0; b < 400; ++b)
    {
        p.reverbMix = (float) (b % 100);
        p.delayMix = (float) ((b * 7) % 100);
        p.tempoBpm = 60.0 + b;
        p.pingPong = b % 3 == 0;
        space.setParams (p, b % 50 == 0);
        for (int i = 0; i < 480; ++i)
            buffer.setSample (i % 2, i, std::sin (0.01f * (float) (i + b * 480)));
        space.process (buffer);
    }
    EXPECT_TRUE (guard.counts().clean());
}
