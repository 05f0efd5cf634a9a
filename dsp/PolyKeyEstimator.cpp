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

PolyKeyEstimator::Layout PolyKeyEstimator::layoutFor (double sampleRate) noexcept
{
    Layout l;
    l.frame = 1 << std::clamp ((int) std::ceil (std::log2 (sampleRate / 3.0)), 12, 17);
    l.hop = l.frame / 2;
    const double binHz = sampleRate / l.frame;
    l.lowestBin = std::max (2, (int) std::ceil (55.0 / binHz));
    l.highestBin = std::min ((int) std::floor (5000.0 / binHz), l.frame / 2 - 2);
    return l;
}

void PolyKeyEstimator::prepare (double sampleRate)
{
    rate = sampleRate;
    const auto layout = layoutFor (sampleRate);
    size = layout.frame;
    lowest = layout.lowestBin;
    highest = layout.highestBin;
    const int order = (int) std::lround (std::log2 ((double) size));

    tables = tablesFor (order);
    shortTables = tablesFor (order - 2);
    shortSize = size / 4;
    shortBands = std::min (shortSize / 2 + 1, (highest + 1) / 4 + 2 + spreadBands / 2);
    shortMagnitudes.assign ((size_t) (shortHistory * shortBands), 0.0f);
    shortEnergy.assign (shortMagnitudes.size(), 0.0f);
    shortHeldEnergy.assign (shortMagnitudes.size(), 0.0f);
    heldSorted.assign (shortMagnitudes.size(), 0.0f);
    heldShare.assign ((size_t) shortBands, 1.0f);
    spreadLevel.assign ((size_t) shortBands, 0.0f);
    ring.assign ((size_t) size, 0.0f);
    timeData.assign ((size_t) size, {});
    spectrum.assign ((size_t) size, {});
    magnitudes.assign ((size_t) size / 2 + 1, 0.0f);
    peaks.assign ((size_t) (std::max (0, highest - lowest + 1) / 2 + 1), {});
    peakWeights.assign (peaks.size(), 1.0f);

    const double hopSeconds = (size / 2) / sampleRate;
    decay = (float) std::exp (-hopSeconds / memorySeconds);
    recentDecay = (float) std::exp (-hopSeconds / recentSeconds);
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
    movement = 0.0f;
    accumulated.fill (0.0f);
    recent.fill (0.0f);
    triads.fill (0.0f);
    recentTriads.fill (0.0f);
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
        keys::replaceSorted (heldSorted.data() + (size_t) b * shortHistory, shortHistory, mags[b], magnitudes[(size_t) b]);
        mags[b] = magnitudes[(size_t) b];
    }

    keys::spreadLevels (mags, shortBands, spreadLevel.data());
    for (int b = 0; b < shortBands; ++b)
    {
        const float held = heldSorted[(size_t) b * shortHistory + (size_t) heldAt];
        const float e = mags[b] * mags[b];
        shortEnergy[row + (size_t) b] = e;
        shortHeldEnergy[row + (size_t) b] = keys::sustainedPart (e, held, spreadLevel[(size_t) b]);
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

    keys::TuningPhasor frameTuning;
    for (int p = 0; p < found; ++p)
        frameTuning.add (12.0 * std::log2 ((double) peaks[(size_t) p].frequency / 440.0), peaks[(size_t) p].magnitude);
    if (frameTuning.total > 0.0)
    {
        phasorRe = tuningKeep * phasorRe + (1.0 - tuningKeep) * (frameTuning.re / frameTuning.total);
        phasorIm = tuningKeep * phasorIm + (1.0 - tuningKeep) * (frameTuning.im / frameTuning.total);
        tuning = (float) (std::atan2 (phasorIm, phasorRe) / (2.0 * std::numbers::pi));
    }

    // A low note's fifth partial sounds its major third (a minor chord's
    // bass rings the third its key does not hold): not a note of its own.
    keys::partialWeights (peaks.data(), found, peakWeights.data());
    // Each peak weighs the square root of its magnitude, as in the song
    // analysis: the upper notes of a chord sound well under its bass.
    keys::Chroma frame {};
    float total = 0.0f;
    for (int p = 0; p < found; ++p)
    {
        const float f = peaks[(size_t) p].frequency;
        if (f >= (float) keys::lowestFundamentalHz && peakWeights[(size_t) p] > 0.0f)
            total += keys::addHarmonics (12.0 * std::log2 ((double) f / 440.0), std::sqrt (peaks[(size_t) p].magnitude), tuning, frame);
    }
    if (! (total > 0.0f))
        return;

    // How far this frame lies from the chroma so far (1 - cosine).
    double dot = 0.0, frameNorm = 0.0, soFarNorm = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        dot += (double) frame[i] * accumulated[i];
        frameNorm += (double) frame[i] * frame[i];
        soFarNorm += (double) accumulated[i] * accumulated[i];
    }
    const float away = soFarNorm > 0.0 ? (float) (1.0 - dot / std::sqrt (frameNorm * soFarNorm)) : 0.0f;

    weight = weight * decay + 1.0f;
    pitched = pitched * decay + frameShare;
    movement = movement * decay + away;
    for (size_t i = 0; i < 12; ++i)
    {
        accumulated[i] = accumulated[i] * decay + frame[i] / total;
        recent[i] = recent[i] * recentDecay + frame[i] / total;
    }

    // The triad the frame holds best, where its third names the mode.
    int bestTriad = -1;
    float bestSum = 0.0f;
    for (int root = 0; root < 12; ++root)
    {
        const float minorThird = frame[(size_t) ((root + 3) % 12)], majorThird = frame[(size_t) ((root + 4) % 12)];
        const float held = frame[(size_t) root] + frame[(size_t) ((root + 7) % 12)] + std::max (minorThird, majorThird);
        if (held > bestSum)
        {
            bestSum = held;
            bestTriad = minorThird >= thirdClear * majorThird ? keys::keyIndex (root, keys::Mode::minor)
                        : majorThird >= thirdClear * minorThird ? keys::keyIndex (root, keys::Mode::major)
                                                                : -1;
        }
    }
    for (size_t i = 0; i < triads.size(); ++i)
    {
        triads[i] = triads[i] * decay + (i == (size_t) bestTriad ? 1.0f : 0.0f);
        recentTriads[i] = recentTriads[i] * recentDecay + (i == (size_t) bestTriad ? 1.0f : 0.0f);
    }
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

PolyKeyEstimator::Reading PolyKeyEstimator::reading() const noexcept
{
    Reading r;
    keys::KeyCues cues;
    cues.tonicTriads = triads;
    cues.triadWeight = triadWeight;
    cues.notes = accumulated;
    cues.scaleWeight = scaleWeight;
    r.ranked = keys::rankKeys (accumulated, cues);
    r.grown = std::clamp (weight / sixSecondFrames, 0.0f, 1.0f);
    const auto& best = r.ranked.best;
    // The best key's lead over its close keys in the whole memory, unless its
    // recent part and the older rest name different keys (a key change, whose
    // blend of two keys may read as a third): then its lead in each part,
    // behind in at least one. Steady material is judged by the whole memory
    // alone, since a part's lead over every key is thin on sparse chords.
    cues.tonicTriads = recentTriads;
    cues.notes = recent;
    const auto recentRanked = keys::rankKeys (recent, cues);
    keys::Chroma older {};
    keys::KeyScores olderTriads {};
    // Both decay from the same frames, the recent part faster, so this is
    // never below zero.
    for (size_t i = 0; i < older.size(); ++i)
        older[i] = std::max (0.0f, accumulated[i] - recent[i]);
    for (size_t i = 0; i < olderTriads.size(); ++i)
        olderTriads[i] = std::max (0.0f, triads[i] - recentTriads[i]);
    cues.tonicTriads = olderTriads;
    cues.notes = older;
    const auto olderRanked = keys::rankKeys (older, cues);
    const auto keyOf = [] (const keys::KeyMatch& m) { return keys::keyIndex (m.tonic, m.mode); };
    const int here = keyOf (best);
    const auto leadIn = [here, &keyOf] (const keys::RankedKey& part) { return part.scores[(size_t) here] - part.scores[(size_t) keyOf (part.best)]; };
    r.evidence.fit = best.correlation;
    r.evidence.margin = keyOf (recentRanked.best) == keyOf (olderRanked.best)
                            ? r.ranked.closeMargin
                            : std::min ({ r.ranked.closeMargin, leadIn (recentRanked), leadIn (olderRanked) });
    // A blend of two keys may read as a third in every part alike; the
    // parts' notes then differ more than a steady loop's do.
    double dot = 0.0, recentNorm = 0.0, olderNorm = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        dot += (double) recent[i] * older[i];
        recentNorm += (double) recent[i] * recent[i];
        olderNorm += (double) older[i] * older[i];
    }
    if (recentNorm > 0.0 && olderNorm > 0.0 && 1.0 - dot / std::sqrt (recentNorm * olderNorm) > (double) twoKeysApart)
        r.evidence.margin = std::min (r.evidence.margin, keyOf (recentRanked.best) == here ? recentRanked.closeMargin : leadIn (recentRanked));
    r.evidence.pitched = weight > 0.0f ? pitched / weight : 0.0f;
    r.evidence.movement = weight > 0.0f ? movement / weight : 0.0f;
    return r;
}

keys::KeyReading PolyKeyEstimator::estimate() const noexcept
{
    const auto r = reading();
    return { r.ranked.best.tonic, r.ranked.best.mode, keys::confidenceOf (r.evidence, liveRule) * r.grown };
}
} // namespace vesk::dsp
