/*
 * Places audio on the host timeline and measures it there. loadStereo and sum both work in two
 * passes: the first finds the earliest start and latest end, the second writes samples at their
 * offset from that start. The results feed kWeightedBlocks for energy over time, or vocalToBeatDb,
 * which cuts two buffers to their common span and compares them through the spectral frames.
 * Sample positions are compared directly and nothing is resampled, so buffers used together need
 * the same rate.
 */
#include "brain/mix/StereoBuffer.h"

#include "brain/mix/SpectralFrames.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::brain::mix
{
std::array<Biquad, 2> kWeighting (double fs)
{
    std::array<Biquad, 2> sections;
    {
        // The tangent corrects for the frequency warping of the bilinear transform, so the corner
        // stays put at different sample rates. The shelf has unity gain at the bottom and Vh,
        // about +4 dB, at the top.
        const double K = std::tan (std::numbers::pi * 1681.974450955533 / fs);
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        sections[0] = { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0, 2.0 * (K * K - 1.0) / a0,
                        (1.0 - K / Q + K * K) / a0 };
    }
    {
        const double K = std::tan (std::numbers::pi * 38.13547087602444 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The numerator 1, -2, 1 sums to zero, so a constant offset is removed completely. It is
        // not divided by a0, which leaves the gain at the top slightly above 1.
        sections[1] = { 1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
    }
    return sections;
}

StereoBuffer loadStereo (const analysis::InstanceCapture& capture)
{
    struct Piece
    {
        juce::int64 start;
        std::vector<float> left, right;
    };
    std::vector<Piece> pieces;
    juce::int64 earliest = 0, latest = 0;
    for (const auto& segment : capture.segments)
    {
        Piece piece { segment.hostStartSample, {}, {} };
        if (! analysis::readStereoSegment (segment.file, capture.sampleRate, piece.left, piece.right))
            continue;
        // Must come before the span is updated: earliest and latest set the size of the allocation
        // below, and a far-off segment would stretch it.
        if (! analysis::withinSongBound (piece.start, (juce::int64) piece.left.size(), capture.sampleRate))
            continue;
        const auto end = piece.start + (juce::int64) piece.left.size();
        // The first piece sets the span outright. Starting from the initial 0 would pad a capture
        // that begins at sample 96000 with 96000 samples of silence.
        earliest = pieces.empty() ? piece.start : std::min (earliest, piece.start);
        latest = pieces.empty() ? end : std::max (latest, end);
        pieces.push_back (std::move (piece));
    }

    StereoBuffer buffer;
    if (pieces.empty())
        return buffer;
    buffer.sampleRate = capture.sampleRate;
    buffer.start = earliest;
    // Zero fill turns gaps into silence: segments of 500 samples at 1000 and 2000 give 1500
    // samples, the middle 500 of them silent.
    buffer.left.assign ((size_t) (latest - earliest), 0.0f);
    buffer.right.assign (buffer.left.size(), 0.0f);
    for (const auto& piece : pieces)
    {
        const auto at = (std::ptrdiff_t) (piece.start - earliest);
        // Copies in segment order and overwrites, without mixing. The size comes from the left
        // channels, so a right channel must not be longer than its left.
        std::copy (piece.left.begin(), piece.left.end(), buffer.left.begin() + at);
        std::copy (piece.right.begin(), piece.right.end(), buffer.right.begin() + at);
    }
    return buffer;
}

StereoBuffer sum (const std::vector<const StereoBuffer*>& buffers)
{
    StereoBuffer result;
    bool any = false, stereo = false;
    juce::int64 earliest = 0, latest = 0;
    for (const auto* b : buffers)
    {
        if (b == nullptr || b->empty())
            continue;
        const auto end = b->start + (juce::int64) b->left.size();
        earliest = any ? std::min (earliest, b->start) : b->start;
        latest = any ? std::max (latest, end) : end;
        // The last usable buffer's rate is kept without comparing it with the others.
        result.sampleRate = b->sampleRate;
        stereo = stereo || ! b->isMono();
        any = true;
    }
    if (! any)
        return {};

    result.start = earliest;
    result.left.assign ((size_t) (latest - earliest), 0.0f);
    // A single stereo input makes the result stereo; mono inputs then add their one channel to
    // both sides.
    if (stereo)
        result.right.assign (result.left.size(), 0.0f);
    for (const auto* b : buffers)
    {
        if (b == nullptr || b->empty())
            continue;
        const auto at = (size_t) (b->start - earliest);
        for (size_t i = 0; i < b->left.size(); ++i)
            result.left[at + i] += b->left[i];
        if (stereo)
        {
            const auto& r = b->rightOrLeft();
            for (size_t i = 0; i < r.size(); ++i)
                result.right[at + i] += r[i];
        }
    }
    return result;
}

std::vector<double> kWeightedBlocks (const StereoBuffer& buffer, std::size_t blockSize)
{
    std::vector<double> blocks;
    if (blockSize == 0 || buffer.empty() || ! (buffer.sampleRate > 0.0))
        return blocks;

    const auto c = (std::size_t) std::max<juce::int64> (buffer.start, 0);
    const auto n = buffer.left.size();
    // Counts blocks from host sample 0, not from the buffer's start. With start 1500, 1000 samples
    // and blocks of 1000 this gives 2499 / 1000 + 1 = 3 blocks, the first of them staying 0.
    blocks.assign ((c + n - 1) / blockSize + 1, 0.0);

    // Block by block, so no sample pays for a division; a mono buffer is heard
    // on both sides, so its one channel is filtered once and counted twice.
    KWeightingFilter left (buffer.sampleRate), right (buffer.sampleRate);
    for (std::size_t i = 0; i < n;)
    {
        const auto k = (c + i) / blockSize;
        // Turns the block's end on the timeline into an index in the buffer. In the example above,
        // block 1 ends at 2000 - 1500 = 500. The filters carry their state across these edges, so
        // block borders leave no trace in the signal.
        const auto end = std::min (n, (k + 1) * blockSize - c);
        double sum = blocks[k];
        if (buffer.isMono())
            for (; i < end; ++i)
            {
                const double y = left.process (buffer.left[i]);
                sum += y * y + y * y;
            }
        else
            for (; i < end; ++i)
            {
                const double yl = left.process (buffer.left[i]);
                const double yr = right.process (buffer.right[i]);
                sum += yl * yl + yr * yr;
            }
        blocks[k] = sum;
    }
    for (std::size_t k = c / blockSize; k < blocks.size(); ++k)
    {
        // Divides by the samples that fall inside the block, not by blockSize, so partly covered
        // blocks at either end aren't read as quieter. In the example, blocks 1 and 2 are each
        // divided by 500.
        const auto from = std::max (c, k * blockSize), to = std::min (c + n, (k + 1) * blockSize);
        blocks[k] /= to > from ? (double) (to - from) : 1.0;
    }
    return blocks;
}

std::optional<std::array<double, 6>> vocalToBeatDb (const StereoBuffer& vocal, const StereoBuffer& beat)
{
    if (vocal.sampleRate < 8000.0 || std::abs (vocal.sampleRate - beat.sampleRate) > 0.5 || vocal.empty() || beat.empty())
        return std::nullopt;
    const auto from = std::max (vocal.start, beat.start);
    const auto to = std::min (vocal.start + (juce::int64) vocal.left.size(), beat.start + (juce::int64) beat.left.size());
    if (to - from < (juce::int64) vocal.sampleRate)
        return std::nullopt;

    const auto count = (std::size_t) (to - from);
    auto analyse = [&] (const StereoBuffer& b) {
        // Both analyses start at the same host sample and cover the same count, so frame f means
        // the same moment in each.
        const auto at = (std::size_t) (from - b.start);
        return analyseFrames (b.left.data() + at, b.rightOrLeft().data() + at, count, b.sampleRate, false);
    };
    const auto v = analyse (vocal), b = analyse (beat);
    // The vocal alone decides which frames count, and the beat is measured in just those, so
    // pauses in the singing don't pull the vocal's level down.
    const auto mask = soundingFrames (v);
    // Equal counts are not certain even with near-equal rates: 50000 and 50000.4 Hz pass the rate
    // test but get different frame sizes.
    if (std::none_of (mask.begin(), mask.end(), [] (bool s) { return s; }) || v.power.size() != b.power.size())
        return std::nullopt;

    const auto vocalDb = coarseMeanDb (meanPower (v, mask, true, true));
    const auto beatDb = coarseMeanDb (meanPower (b, mask, true, true));
    std::array<double, 6> result {};
    // A difference of decibels is a power ratio: +3 means about twice the beat's power in that
    // group.
    for (size_t g = 0; g < 6; ++g)
        result[g] = vocalDb[g] - beatDb[g];
    return result;
}
} // namespace vesk::brain::mix
