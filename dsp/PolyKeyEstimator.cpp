#include "dsp/PolyKeyEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace vesk::dsp
{
namespace
{
// The tuning phasor's memory, kept at its single-precision value.
constexpr double tuningKeep = (double) 0.9f;

int roundHalfAway (double x) noexcept
{
    return (int) std::round (x);
}

// In the ascending run sorted[0 ... n - 1], the value `out` (or, if it is not
// there, the last) gives way to `in`, and the run stays sorted.
void replaceSorted (float* sorted, int n, float out, float in) noexcept
{
    int i = 0;
    while (i < n - 1 && ! (sorted[i] == out))
        ++i;
    while (i + 1 < n && sorted[i + 1] < in)
    {
        sorted[i] = sorted[i + 1];
        ++i;
    }
    while (i > 0 && sorted[i - 1] > in)
    {
        sorted[i] = sorted[i - 1];
        --i;
    }
    sorted[i] = in;
}
} // namespace

// The real frame is transformed as a complex one of half the length (even
// samples real, odd imaginary) and untangled: half the work of a full one.
PolyKeyEstimator::Tables::Tables (int order) : fft (order - 1)
{
    const int size = 1 << order;
    twiddles.resize ((size_t) size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k)
        twiddles[(size_t) k] = std::polar (1.0f, (float) (-2.0 * std::numbers::pi * k / size));
    window.assign ((size_t) size, 0.0f);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) size,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
}

std::shared_ptr<const PolyKeyEstimator::Tables> PolyKeyEstimator::tablesFor (int order)
{
    static std::mutex lock;
    static std::map<int, std::shared_ptr<const Tables>> made;
    const std::lock_guard<std::mutex> hold (lock);
    auto& entry = made[order];
    if (entry == nullptr)
        entry = std::make_shared<const Tables> (order);
    return entry;
}

void PolyKeyEstimator::prepare (double sampleRate)
{
    rate = sampleRate;
    const int order = std::clamp ((int) std::ceil (std::log2 (sampleRate / 3.0)), 12, 17);
    size = 1 << order;

    const double binHz = sampleRate / size;
    lowest = std::max (2, (int) std::ceil (55.0 / binHz));
    highest = std::min ((int) std::floor (5000.0 / binHz), size / 2 - 2);

    tables = tablesFor (order);
    shortTables = tablesFor (order - 2);
    shortSize = size / 4;
    shortBands = std::min (shortSize / 2 + 1, (highest + 1) / 4 + 2 + spreadBands / 2);
    shortMagnitudes.assign ((size_t) (shortHistory * shortBands), 0.0f);
    shortEnergy.assign (shortMagnitudes.size(), 0.0f);
    shortHeldEnergy.assign (shortMagnitudes.size(), 0.0f);
    heldSorted.assign (shortMagnitudes.size(), 0.0f);
    heldShare.assign ((size_t) shortBands, 1.0f);
    ring.assign ((size_t) size, 0.0f);
    timeData.assign ((size_t) size, {});
    spectrum.assign ((size_t) size, {});
    magnitudes.assign ((size_t) size / 2 + 1, 0.0f);
    peaks.assign ((size_t) (std::max (0, highest - lowest + 1) / 2 + 1), {});
    peakWeights.assign (peaks.size(), 1.0f);

    const double hopSeconds = (size / 2) / sampleRate;
    decay = (float) std::exp (-hopSeconds / 40.0);
    sixSecondFrames = (float) (6.0 / hopSeconds);
    reset();
}

void PolyKeyEstimator::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    untilFrame = size / 2;
    untilShort = shortSize / 2;
    shortCount = 0;
    std::fill (shortMagnitudes.begin(), shortMagnitudes.end(), 0.0f);
    std::fill (shortEnergy.begin(), shortEnergy.end(), 0.0f);
    std::fill (shortHeldEnergy.begin(), shortHeldEnergy.end(), 0.0f);
    std::fill (heldSorted.begin(), heldSorted.end(), 0.0f);
    peakCount = 0;
    phasorRe = phasorIm = 0.0;
    tuning = 0.0f;
    weight = 0.0f;
    pitched = 0.0f;
    accumulated.fill (0.0f);
    triads.fill (0.0f);
}

void PolyKeyEstimator::process (const float* samples, int count) noexcept
{
    const int mask = size - 1;
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        ring[(size_t) writePos] = std::isfinite (x) ? x : 0.0f;
        writePos = (writePos + 1) & mask;

        if (--untilShort <= 0)
        {
            untilShort = shortSize / 2;
            analyseShortFrame();
        }
        if (--untilFrame <= 0)
        {
            untilFrame = size / 2;
            analyseFrame();
        }
    }
}

int PolyKeyEstimator::pitchClassOf (float frequency) const noexcept
{
    const int n = roundHalfAway (12.0 * std::log2 (frequency / 440.0) + 69.0 - tuning);
    return ((n % 12) + 12) % 12;
}

double PolyKeyEstimator::frameMagnitudes (const Tables& t, int length, int bins, float* out) noexcept
{
    // Oldest sample first: the newest `length` end just before the write position.
    double squares = 0.0;
    const int half = length / 2, start = writePos - length;
    for (int i = 0; i < half; ++i)
    {
        const float a = ring[(size_t) ((start + 2 * i) & (size - 1))];
        const float b = ring[(size_t) ((start + 2 * i + 1) & (size - 1))];
        squares += (double) a * a + (double) b * b;
        timeData[(size_t) i] = { a * t.window[(size_t) (2 * i)], b * t.window[(size_t) (2 * i + 1)] };
    }
    t.fft.perform (timeData.data(), spectrum.data(), false);
    for (int k = 0; k < std::min (bins, half + 1); ++k)
    {
        const auto z = spectrum[(size_t) (k % half)], w = std::conj (spectrum[(size_t) ((half - k) % half)]);
        const auto even = 0.5f * (z + w), odd = std::complex<float> (0.0f, -0.5f) * (z - w);
        // No overflow to guard against here, so no need for hypot's care.
        out[k] = std::sqrt (std::norm (even + t.twiddles[(size_t) k] * odd));
    }
    return std::sqrt (squares / length);
}

void PolyKeyEstimator::analyseShortFrame() noexcept
{
    const auto row = (size_t) (shortCount % shortHistory) * (size_t) shortBands;
    ++shortCount;
    float* mags = shortMagnitudes.data() + row;
    (void) frameMagnitudes (*shortTables, shortSize, shortBands, magnitudes.data());

    // Each band's last shortHistory levels stay sorted: the newest replaces
    // the oldest. Until there are that many, the median is of those so far
    // (the rest are the zeros at the bottom), so a start is not held back.
    const int rows = std::min (shortCount, shortHistory);
    const int heldAt = shortHistory - rows + rows / 2;
    for (int b = 0; b < shortBands; ++b)
    {
        replaceSorted (heldSorted.data() + (size_t) b * shortHistory, shortHistory, mags[b], magnitudes[(size_t) b]);
        mags[b] = magnitudes[(size_t) b];
    }

    // The spread: a median of spreadBands bands sliding up the frame.
    std::array<float, spreadBands> spread {};
    for (int d = spreadBands / 2; d < spreadBands; ++d)
        spread[(size_t) d] = d - spreadBands / 2 < shortBands ? mags[d - spreadBands / 2] : 0.0f;
    std::sort (spread.begin(), spread.end());
    for (int b = 0; b < shortBands; ++b)
    {
        if (b > 0)
        {
            const int leaving = b - 1 - spreadBands / 2, entering = b + spreadBands / 2;
            replaceSorted (spread.data(), spreadBands, leaving >= 0 ? mags[leaving] : 0.0f, entering < shortBands ? mags[entering] : 0.0f);
        }
        const float held = heldSorted[(size_t) b * shortHistory + (size_t) heldAt];
        const float h2 = held * held, p2 = spread[spreadBands / 2] * spread[spreadBands / 2];
        const float e = mags[b] * mags[b];
        shortEnergy[row + (size_t) b] = e;
        shortHeldEnergy[row + (size_t) b] = h2 + p2 > 0.0f ? e * h2 / (h2 + p2) : 0.0f;
    }
}

void PolyKeyEstimator::analyseFrame() noexcept
{
    if (frameMagnitudes (*tables, size, highest + 2, magnitudes.data()) < 0.001)
        return;

    // The held share of each short band over the short frames inside this
    // frame, weighted by this frame's window where each is centred.
    const int shortHop = shortSize / 2;
    double frameAll = 0.0, frameKept = 0.0;
    for (int b = 0; b < shortBands; ++b)
    {
        double all = 0.0, kept = 0.0;
        for (int j = 0; j < shortHistory && j < shortCount; ++j)
        {
            const int centre = size - shortSize / 2 - j * shortHop;
            if (centre < 0)
                break;
            const auto r = (size_t) ((shortCount - 1 - j) % shortHistory) * (size_t) shortBands + (size_t) b;
            const double w = tables->window[(size_t) centre];
            all += w * shortEnergy[r];
            kept += w * shortHeldEnergy[r];
        }
        heldShare[(size_t) b] = all > 0.0 ? (float) std::sqrt (kept / all) : 1.0f;
        frameAll += all;
        frameKept += kept;
    }
    const float frameShare = frameAll > 0.0 ? (float) (frameKept / frameAll) : 1.0f;
    for (int k = std::max (0, lowest - 1); k <= highest + 1; ++k)
        magnitudes[(size_t) k] *= heldShare[(size_t) std::min (shortBands - 1, (k + 2) / 4)];

    const int found = pickPeaks();
    if (found == 0)
        return;

    double sumRe = 0.0, sumIm = 0.0, sumMag = 0.0;
    for (int p = 0; p < found; ++p)
    {
        const double semis = 12.0 * std::log2 ((double) peaks[(size_t) p].frequency / 440.0);
        const double x = semis - std::round (semis);
        const double m = peaks[(size_t) p].magnitude;
        sumRe += m * std::cos (2.0 * std::numbers::pi * x);
        sumIm += m * std::sin (2.0 * std::numbers::pi * x);
        sumMag += m;
    }
    if (sumMag > 0.0)
    {
        phasorRe = tuningKeep * phasorRe + (1.0 - tuningKeep) * (sumRe / sumMag);
        phasorIm = tuningKeep * phasorIm + (1.0 - tuningKeep) * (sumIm / sumMag);
        tuning = (float) (std::atan2 (phasorIm, phasorRe) / (2.0 * std::numbers::pi));
    }

    // A low note's fifth partial sounds its major third (a minor chord's
    // bass rings the third its key does not hold): not a note of its own.
    keys::partialWeights (peaks.data(), found, peakWeights.data());
    keys::Chroma frame {};
    float total = 0.0f;
    for (int p = 0; p < found; ++p)
    {
        const float f = peaks[(size_t) p].frequency;
        if (! (f >= 55.0f) || ! (peakWeights[(size_t) p] > 0.0f))
            continue;

        float m = peaks[(size_t) p].magnitude;
        frame[(size_t) pitchClassOf (f)] += m;
        total += m;

        // The peak may also be an upper partial of f/2 ... f/6.
        for (int d = 2; d <= 6 && f / (float) d >= 55.0f; ++d)
        {
            m *= 0.6f;
            frame[(size_t) pitchClassOf (f / (float) d)] += m;
            total += m;
        }
    }
    if (! (total > 0.0f))
        return;

    weight = weight * decay + 1.0f;
    pitched = pitched * decay + frameShare;
    for (size_t i = 0; i < 12; ++i)
        accumulated[i] = accumulated[i] * decay + frame[i] / total;

    // The triad the frame holds best, counted with the same memory.
    int bestTriad = 0;
    float bestSum = -1.0f;
    for (int r = 0; r < 12; ++r)
        for (int minor = 0; minor < 2; ++minor)
        {
            const float t = frame[(size_t) r] + frame[(size_t) ((r + (minor == 1 ? 3 : 4)) % 12)] + frame[(size_t) ((r + 7) % 12)];
            if (t > bestSum)
            {
                bestSum = t;
                bestTriad = 2 * r + minor;
            }
        }
    for (size_t i = 0; i < triads.size(); ++i)
        triads[i] = triads[i] * decay + (i == (size_t) bestTriad ? 1.0f : 0.0f);
}

int PolyKeyEstimator::pickPeaks() noexcept
{
    peakCount = 0;
    if (highest < lowest)
        return 0;

    float largest = 0.0f;
    for (int i = lowest; i <= highest; ++i)
        largest = std::max (largest, magnitudes[(size_t) i]);
    const float threshold = 0.03f * largest;

    const auto capacity = (int) peaks.size();
    for (int i = lowest; i <= highest && peakCount < capacity; ++i)
    {
        const float here = magnitudes[(size_t) i];
        if (! (here > threshold && here > magnitudes[(size_t) i - 1] && here >= magnitudes[(size_t) i + 1]))
            continue;

        const float a = std::log (magnitudes[(size_t) i - 1] + 1e-12f);
        const float b = std::log (here + 1e-12f);
        const float c = std::log (magnitudes[(size_t) i + 1] + 1e-12f);
        const float den = a - 2.0f * b + c;
        const float offset = den < 0.0f ? std::clamp (0.5f * (a - c) / den, -0.5f, 0.5f) : 0.0f;

        peaks[(size_t) peakCount++] = { (float) ((i + offset) * rate / size), std::exp (b - 0.25f * (a - c) * offset) };
    }
    return peakCount;
}

keys::RankedKey PolyKeyEstimator::ranked() const noexcept
{
    // The tonic's cue is how long the frames rest on the key's own triad. A
    // minor song and its relative major hold the same notes (i-VI-III-VII is
    // the relative's vi-IV-I-V but for where it rests), and where the upper
    // notes sound far under the bass the chroma holds a minor third no more
    // than a power chord does, while each frame's triad still has it. On the
    // bench's tune half half the profile fit; a third won fewer right readings.
    constexpr float chordWeight = 0.5f;
    return keys::rankKeys (accumulated, {}, 0.0f, triads, chordWeight);
}

keys::KeyReading PolyKeyEstimator::estimate() const noexcept
{
    const auto ranked = this->ranked();
    const auto& match = ranked.best;
    const float grown = std::clamp (weight / sixSecondFrames, 0.0f, 1.0f);
    // Chords alone keep 0.85 or more of their energy held, under drums as
    // loud as them 0.5 to 0.75, drum loops alone 0.4 or less: from 0.65 a
    // reading is as sure as its rivals let it be. On the bench's tune half the
    // right readings keep under drums the margin they have alone (a median of
    // 0.16, the wrong ones 0.06), so drums cost confidence only as far as
    // they leave the frames unheld.
    const float pitchedPart = std::clamp ((pitchedShare() - 0.2f) / 0.45f, 0.0f, 1.0f);
    // What drums leave can open a margin the music does not have (a tie
    // alone became 0.07 to 0.14 under a break), so the margin counts only as
    // far as the frames are held, and one of 0.06 or less allows no more than
    // a tie: 0.3; 0.09 allows the callers' 0.6, 0.13 all.
    const float held = std::sqrt (std::clamp (pitchedShare() / 0.9f, 0.0f, 1.0f));
    const float clearOfRivals = std::clamp (0.3f + std::max (0.0f, ranked.margin * held - 0.06f) / 0.1f, 0.0f, 1.0f);
    return { match.tonic, match.mode, std::min (match.confidence, clearOfRivals) * grown * pitchedPart };
}
} // namespace vesk::dsp
