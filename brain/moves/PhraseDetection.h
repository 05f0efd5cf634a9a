#pragma once

#include <cstdint>
#include <vector>

// Sung phrases of one mono vocal and where each really starts: the common front
// end of the accent, ride, timing and alignment planners.
namespace vesk::brain::analysis
{
struct PhraseOnsetOptions
{
    double mergeGapSeconds = 0.25;
    double minPhraseSeconds = 0.2;
    bool findOnsets = true; // false: onsetSample is the start, voicedSample -1 (callers that need only the spans)
};

struct DetectedPhrase
{
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::int64_t onsetSample = 0;
    std::int64_t voicedSample = -1; // -1 when steady pitch was never found
    double levelDb = 0.0;
};

// Pure, callable from any thread; empty when there is too little audio, voice or
// level contrast.
std::vector<DetectedPhrase> detectPhrases (const float* samples, std::int64_t count, double sampleRate,
                                           const PhraseOnsetOptions& options);
} // namespace vesk::brain::analysis
