#include "dsp/ChannelEq.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cmath>

#if VESK_KERNEL_VERSIONS
#include <immintrin.h>
#endif

namespace vesk::dsp
{
void ChannelEq::prepare (double newSampleRate, int channels)
{
    prepare (newSampleRate, channels, strip);
}

void ChannelEq::prepare (double newSampleRate, int channels, Layout layout)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (channels, 0, 2);

    stageList.clear();
    stageList.reserve (5);
    highPassPos = lowShelfPos = peakPos = peak2Pos = highShelfPos = -1;

    auto add = [this] (StageType type) {
        Stage s;
        s.type = type;
        stageList.push_back (s);
        return static_cast<int> (stageList.size()) - 1;
    };
    if ((layout & withHighPass) != 0)
        highPassPos = add (StageType::highPass);
    lowShelfPos = add (StageType::lowShelf);
    peakPos = add (StageType::peak);
    if ((layout & withSecondPeak) != 0)
        peak2Pos = add (StageType::peak);
    highShelfPos = add (StageType::highShelf);

    for (auto& s : stageList)
    {
        s.frequency.setRampLength (sampleRate, glideSeconds);
        s.q.setRampLength (sampleRate, glideSeconds);
        s.gainDb.setRampLength (sampleRate, glideSeconds);
    }

    setParams (Params {}, true);
    reset();
}

void ChannelEq::setParams (const Params& p, bool immediate)
{
    if (! immediate && p == given)
        return;
    given = p;
    constexpr auto shelf = static_cast<float> (shelfQ);
    if (highPassPos >= 0)
        setStage (highPassPos, p.highPassHz <= 20.0f ? static_cast<float> (offHighPassHz) : p.highPassHz, shelf, 0.0f, immediate);
    setStage (lowShelfPos, p.lowShelfHz, shelf, p.lowShelfDb, immediate);
    setStage (peakPos, p.peakHz, p.peakQ, p.peakDb, immediate);
    if (peak2Pos >= 0)
        setStage (peak2Pos, p.peak2Hz, p.peak2Q, p.peak2Db, immediate);
    setStage (highShelfPos, p.highShelfHz, shelf, p.highShelfDb, immediate);
}

void ChannelEq::setStage (int index, float frequency, float q, float gainDb, bool immediate)
{
    if (index < 0 || index >= static_cast<int> (stageList.size()))
        return;

    auto& s = stageList[(size_t) index];
    s.frequency.set (frequency, immediate);
    s.q.set (q, immediate);
    s.gainDb.set (gainDb, immediate);

    // Gliding stages are redesigned in process. A stage that jumped (immediately,
    // or because there is no ramp at this rate) is redesigned here, once.
    if (! s.isGliding()
        && (immediate || s.frequency.current() != s.designedFrequency || s.q.current() != s.designedQ
            || s.gainDb.current() != s.designedGainDb))
        redesign (s);
}

void ChannelEq::redesign (Stage& s) const noexcept
{
    // Compared exactly: a part whose inputs did not move is what it was.
    const float f = s.frequency.current(), q = s.q.current(), g = s.gainDb.current();
    const bool newTerms = ! s.designed || f != s.designedFrequency || q != s.designedQ;
    const bool newGain = ! s.designed || g != s.designedGainDb;
    if (! newTerms && ! newGain)
        return;
    if (newTerms)
        s.terms = BiquadCoefficients::termsFor (sampleRate, f, q);
    if (newGain)
        s.amplitude = BiquadCoefficients::amplitudeFor (g);
    switch (s.type)
    {
        case StageType::highPass: s.coefficients = BiquadCoefficients::highPass (s.terms); break;
        case StageType::lowShelf: s.coefficients = BiquadCoefficients::lowShelf (s.terms, s.amplitude); break;
        case StageType::peak: s.coefficients = BiquadCoefficients::peak (s.terms, s.amplitude); break;
        case StageType::highShelf: s.coefficients = BiquadCoefficients::highShelf (s.terms, s.amplitude); break;
    }
    s.designedFrequency = f;
    s.designedQ = q;
    s.designedGainDb = g;
    s.designed = true;
}

void ChannelEq::reset()
{
    for (auto& s : stageList)
        for (auto& st : s.state)
            st.reset();
}

#if defined(__GNUC__)
namespace
{
// Both channels of a stage as the two lanes of one vector: each lane computes
// exactly what the stage computes alone on its channel.
typedef double Two __attribute__ ((vector_size (16)));
typedef float TwoFloats __attribute__ ((vector_size (8)));

// The stage count as a constant, so the states stay in registers rather than
// round-tripping through memory every sample.
template <int count>
inline __attribute__ ((always_inline)) void runStages (const BiquadCoefficients* const* co, Two* z1, Two* z2, float* x0, float* x1, int n) noexcept
{
    BiquadRun<Two> runs[(size_t) count];
    for (int k = 0; k < count; ++k)
        runs[k] = BiquadRun<Two> (*co[k], z1[k], z2[k]);
    for (int i = 0; i < n; ++i)
    {
        TwoFloats v = { x0[i], x1 != nullptr ? x1[i] : 0.0f };
#pragma GCC unroll 8
        for (int k = 0; k < count; ++k)
            v = __builtin_convertvector (runs[k].step (__builtin_convertvector (v, Two)), TwoFloats);
        x0[i] = v[0];
        if (x1 != nullptr)
            x1[i] = v[1];
    }
    for (int k = 0; k < count; ++k)
    {
        z1[k] = runs[k].s1();
        z2[k] = runs[k].s2();
    }
}
#define VESK_STAGE_COUNTS(run)                 \
    switch (count)                             \
    {                                          \
        case 1: run<1> (co, z1, z2, x0, x1, n); break; \
        case 2: run<2> (co, z1, z2, x0, x1, n); break; \
        case 3: run<3> (co, z1, z2, x0, x1, n); break; \
        case 4: run<4> (co, z1, z2, x0, x1, n); break; \
        case 5: run<5> (co, z1, z2, x0, x1, n); break; \
        case 6: run<6> (co, z1, z2, x0, x1, n); break; \
        case 7: run<7> (co, z1, z2, x0, x1, n); break; \
        default: run<8> (co, z1, z2, x0, x1, n); break; \
    }

#if VESK_KERNEL_VERSIONS
// The four-lane vectors stay inside the wide version's inlined loops (the
// compiler's note on their ABI comes at the end of the file, so it is off for all of it).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Four __attribute__ ((vector_size (32)));
typedef long long FourMask __attribute__ ((vector_size (32)));

#define VESK_WIDE_INLINE inline __attribute__ ((always_inline)) VESK_KERNEL_WIDE_VERSION

VESK_WIDE_INLINE Four join (Two a, Two b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 1, 2, 3);
}

// Stages in pairs, each pair one run of four lanes: lanes 0-1 the first stage
// of both channels, lanes 2-3 the second, `skew` samples behind, taking the
// first's output of that many iterations before from a small ring. Every lane
// computes what its stage computes alone; an odd last stage runs in two lanes
// after the pairs. The skew keeps the lanes' sharing of a register from
// chaining each sample's conversions onto the last one's: the ring's value is
// long ready when it is read.
constexpr int skew = 8;

struct PairRing
{
    alignas (16) float lanes[skew][2];
};

// One sample through every pair; with `edge`, lanes before the start or past
// the end of the run keep their state.
template <int pairs, bool odd, bool edge>
VESK_WIDE_INLINE void pairedSample (BiquadRun<Four>* quad, PairRing* ring, BiquadRun<Two>& last, float* x0, float* x1, int n, int i, int slot) noexcept
{
    __m128 v = _mm_setzero_ps();
    if (! edge || i < n)
    {
        v = _mm_load_ss (x0 + i);
        if (x1 != nullptr)
            v = _mm_insert_ps (v, _mm_load_ss (x1 + i), 0x10);
    }
#pragma GCC unroll 4
    for (int q = 0; q < pairs; ++q)
    {
        const Four p = quad[q].p, r = quad[q].r, previous = quad[q].previous;
        auto* held = reinterpret_cast<__m64*> (ring[q].lanes[slot]);
        const Four in = (Four) _mm256_cvtps_pd (_mm_loadh_pi (v, held));
        const __m128 out = _mm256_cvtpd_ps ((__m256d) quad[q].step (in));
        if constexpr (edge)
        {
            const int first = i - q * skew, second = first - skew;
            const long long keepFirst = (first >= 0 && first < n) ? -1 : 0;
            const long long keepSecond = (second >= 0 && second < n) ? -1 : 0;
            const FourMask keep = { keepFirst, keepFirst, keepSecond, keepSecond };
            quad[q].p = keep ? quad[q].p : p;
            quad[q].r = keep ? quad[q].r : r;
            quad[q].previous = keep ? quad[q].previous : previous;
        }
        _mm_storel_pi (held, out);
        v = _mm_movehl_ps (out, out);
    }
    const int at = i - pairs * skew;
    if (edge && (at < 0 || at >= n))
        return;
    if constexpr (odd)
        v = _mm_cvtpd_ps ((__m128d) last.step ((Two) _mm_cvtps_pd (v)));
    _mm_store_ss (x0 + at, v);
    if (x1 != nullptr)
        x1[at] = _mm_cvtss_f32 (_mm_movehdup_ps (v));
}

template <int count>
VESK_WIDE_INLINE void runPaired (const BiquadCoefficients* const* co, Two* z1, Two* z2, float* x0, float* x1, int n) noexcept
{
    constexpr int pairs = count / 2;
    constexpr bool odd = count % 2 != 0;
    BiquadRun<Four> quad[(size_t) pairs];
    PairRing ring[(size_t) pairs] = {};
    for (int q = 0; q < pairs; ++q)
    {
        const BiquadRun<Two> a (*co[2 * q], z1[2 * q], z2[2 * q]), b (*co[2 * q + 1], z1[2 * q + 1], z2[2 * q + 1]);
        quad[q].b0 = join (a.b0, b.b0);
        quad[q].c1 = join (a.c1, b.c1);
        quad[q].c2 = join (a.c2, b.c2);
        quad[q].minusA1 = join (a.minusA1, b.minusA1);
        quad[q].minusA2 = join (a.minusA2, b.minusA2);
        quad[q].p = join (a.p, b.p);
        quad[q].r = join (a.r, b.r);
        quad[q].previous = join (a.previous, b.previous);
    }
    BiquadRun<Two> last;
    if constexpr (odd)
        last = BiquadRun<Two> (*co[count - 1], z1[count - 1], z2[count - 1]);

    // The output comes `pairs * skew` samples after the input: that many
    // iterations at each end find some lanes outside the run.
    constexpr int depth = pairs * skew;
    int i = 0;
    for (; i < depth; ++i)
        pairedSample<pairs, odd, true> (quad, ring, last, x0, x1, n, i, i % skew);
    // Unrolled, a state's value moves on by register renaming, not by copying.
#pragma GCC unroll 2
    for (; i < n; ++i)
        pairedSample<pairs, odd, false> (quad, ring, last, x0, x1, n, i, i % skew);
    for (i = std::max (depth, n); i < n + depth; ++i)
        pairedSample<pairs, odd, true> (quad, ring, last, x0, x1, n, i, i % skew);

    for (int q = 0; q < pairs; ++q)
    {
        const Four s1 = quad[q].s1(), s2 = quad[q].s2();
        z1[2 * q] = __builtin_shufflevector (s1, s1, 0, 1);
        z2[2 * q] = __builtin_shufflevector (s2, s2, 0, 1);
        z1[2 * q + 1] = __builtin_shufflevector (s1, s1, 2, 3);
        z2[2 * q + 1] = __builtin_shufflevector (s2, s2, 2, 3);
    }
    if constexpr (odd)
    {
        z1[count - 1] = last.s1();
        z2[count - 1] = last.s2();
    }
}

template <int count>
VESK_WIDE_INLINE void runWide (const BiquadCoefficients* const* co, Two* z1, Two* z2, float* x0, float* x1, int n) noexcept
{
    if constexpr (count == 1)
        runStages<1> (co, z1, z2, x0, x1, n);
    else
        runPaired<count> (co, z1, z2, x0, x1, n);
}
#undef VESK_WIDE_INLINE

VESK_KERNEL_WIDE_VERSION
void runAllStages (int count, const BiquadCoefficients* const* co, Two* z1, Two* z2, float* x0, float* x1, int n) noexcept
{
    VESK_STAGE_COUNTS (runWide)
}

VESK_KERNEL_DEFAULT_VERSION
#endif
void runAllStages (int count, const BiquadCoefficients* const* co, Two* z1, Two* z2, float* x0, float* x1, int n) noexcept
{
    VESK_STAGE_COUNTS (runStages)
}
#undef VESK_STAGE_COUNTS
} // namespace
#endif

bool ChannelEq::isPassThrough (const Stage& s, int channels) noexcept
{
    const auto& c = s.coefficients;
    if (! (c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2))
        return false;
    for (int ch = 0; ch < channels; ++ch)
        if (s.state[ch].s1 != 0.0 || s.state[ch].s2 != 0.0)
            return false;
    return true;
}

void ChannelEq::processChunk (float* const* data, int channels, int start, int n) noexcept
{
    // Every stage of both channels in one pass over the samples: the stages'
    // recursions are independent, so the processor overlaps them instead of
    // waiting on one at a time. Each stage computes exactly what it would alone.
    constexpr int most = 8;
#if defined(__GNUC__)
    if (stageList.size() <= (size_t) most && channels >= 1 && channels <= 2)
    {
        // A flat stage at rest (unit numerator over the same denominator, no
        // state) passes its input through bit for bit: it is left out.
        int active[most];
        int count = 0;
        for (int k = 0; k < (int) stageList.size(); ++k)
            if (! isPassThrough (stageList[(size_t) k], channels))
                active[count++] = k;
        const BiquadCoefficients* co[most];
        Two z1[most], z2[most];
        for (int k = 0; k < count; ++k)
        {
            const auto& stage = stageList[(size_t) active[k]];
            co[k] = &stage.coefficients;
            z1[k] = Two { stage.state[0].s1, channels > 1 ? stage.state[1].s1 : 0.0 };
            z2[k] = Two { stage.state[0].s2, channels > 1 ? stage.state[1].s2 : 0.0 };
        }
        float* x0 = data[0] + start;
        float* x1 = channels > 1 ? data[1] + start : nullptr;
        if (count == 0)
            return;
        runAllStages (count, co, z1, z2, x0, x1, n);
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < channels; ++c)
            {
                stageList[(size_t) active[k]].state[c].s1 = z1[k][c];
                stageList[(size_t) active[k]].state[c].s2 = z2[k][c];
            }
        return;
    }
#endif
    for (auto& s : stageList)
        for (int c = 0; c < channels; ++c)
            s.state[c].process (s.coefficients, data[c] + start, n);
}

int ChannelEq::glideChunkLength (int remaining) const noexcept
{
    // The largest share of a step any gliding stage moves per sample.
    double perSample = 0.0;
    for (const auto& s : stageList)
    {
        if (s.gainDb.isGliding())
            perSample = std::max (perSample, std::abs ((double) s.gainDb.step()) / redesignDb);
        if (s.frequency.isGliding())
            perSample = std::max (perSample, std::abs ((double) s.frequency.step() - 1.0) / redesignRatio);
        if (s.q.isGliding())
            perSample = std::max (perSample, std::abs ((double) s.q.step() - 1.0) / redesignRatio);
    }
    if (! (perSample > 0.0))
        return remaining;
    const double samples = 1.0 / perSample;
    return samples < (double) remaining ? std::min (remaining, std::max (glideChunk, (int) samples)) : remaining;
}

void ChannelEq::process (juce::AudioBuffer<float>& buffer)
{
    const int total = buffer.getNumSamples();
    if (total <= 0)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    float* data[2] = {};
    for (int c = 0; c < channels; ++c)
        data[c] = buffer.getWritePointer (c);

    int start = 0;
    while (start < total)
    {
        const int n = glideChunkLength (total - start);

        for (auto& s : stageList)
            if (s.isGliding())
            {
                s.frequency.skip (n);
                s.q.skip (n);
                s.gainDb.skip (n);
                redesign (s);
            }
        processChunk (data, channels, start, n);
        start += n;
    }
}
} // namespace vesk::dsp
