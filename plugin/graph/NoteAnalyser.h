#pragma once

#include "plugin/graph/NoteModel.h"
#include "plugin/tune/PitchDetector.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::graph
{
struct AnalyserSettings
{
    std::int32_t inputType = 1;
};

// Offline note analysis of one mono source: the tune engine's detector hop by
// hop gives the pitch curve, which is cut into notes at pitch steps, each with
// its pitch, drift and vibrato.
class NoteAnalyser
{
public:
    static int hopFor (double sampleRate) noexcept;

    void prepare (double sampleRate, AnalyserSettings settings);
    void process (const float* samples, int count);
    std::shared_ptr<const NoteAnalysis> finish();

    // One call over a whole buffer; null when the cancel flag was seen set.
    static std::shared_ptr<const NoteAnalysis> analyse (const float* samples, std::int64_t count, double sampleRate,
                                                        AnalyserSettings settings, const std::atomic<bool>* cancel);

private:
    void analyseHop();

    double sampleRate = 48000.0;
    std::int32_t hop = 128;
    std::int32_t filled = 0;
    std::int64_t pushed = 0;
    vesk::tune::PitchDetector detector;
    std::vector<float> hopBuffer;
    std::vector<CurvePoint> curve;
};
} // namespace vesk::graph
