#pragma once

// Capture indexes that lie about a small segment file: where it is on the host
// timeline, or how many frames it holds. Readers must size everything from the
// file and a song's length, never from the claim.

#include "testing/CaptureFolderWriter.h"

#include <optional>
#include <vector>

namespace vesk::brain::jobtest
{
struct Lie
{
    const char* what;
    juce::int64 hostStartSample;
    std::optional<juce::int64> declaredSamples;
};

inline const std::vector<Lie>& lies()
{
    static const std::vector<Lie> all {
        { "placed at 2^40", juce::int64 (1) << 40, std::nullopt },
        { "claiming 2^40 frames", 48000, juce::int64 (1) << 40 },
        { "claiming 10^8 frames", 48000, juce::int64 (100000000) },
    };
    return all;
}

// The lying segment: a tenth of a second of silence, so it adds nothing to hear.
inline vesk::testing::CaptureSegment lyingSegment (const Lie& lie)
{
    auto segment = vesk::testing::CaptureSegment::mono (lie.hostStartSample, std::vector<float> (4800, 0.0f));
    segment.declaredSamples = lie.declaredSamples;
    segment.fileName = "lie-0002.wav";
    return segment;
}
} // namespace vesk::brain::jobtest
