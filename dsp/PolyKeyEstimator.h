#pragma once

#include "dsp/Keys.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <vector>

namespace vesk::dsp
{
// Key of polyphonic audio (a beat or a mix): spectral peaks of overlapping
// Hann frames, corrected for a global tuning offset, spread over the pitch
// classes of their possible fundamentals and averaged with a 40 s memory.
// Percussive energy is taken out of each frame first, a lower note's fifth
// partial is left out, and the triad each frame holds best cues the tonic;
// the confidence is scaled down when little of what plays is pitched.
class PolyKeyEstimator
{
public:
    using Peak = keys::Peak;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Mono samples; a frame is analysed every hop (half a frame).
    void process (const float* samples, int count) noexcept;

    keys::KeyReading estimate() const noexcept;
    // The 24 keys ranked on the accumulated chroma and the triads the frames held.
    keys::RankedKey ranked() const noexcept;

    int frameLength() const noexcept { return size; }
    int hopLength() const noexcept { return size / 2; }
    int lowestBin() const noexcept { return lowest; }
    int highestBin() const noexcept { return highest; }
    float tuningOffset() const noexcept { return tuning; }
    float frameWeight() const noexcept { return weight; }
    float fullConfidenceFrames() const noexcept { return sixSecondFrames; }
    const keys::Chroma& chroma() const noexcept { return accumulated; }
    // The held (pitched) share of the analysed frames' energy, decayed like the chroma.
    float pitchedShare() const noexcept { return weight > 0.0f ? pitched / weight : 0.0f; }

private:
    void analyseFrame() noexcept;
    void analyseShortFrame() noexcept;
    int pickPeaks() noexcept;
    int pitchClassOf (float frequency) const noexcept;

    // What a frame size's transform reads and never writes, one copy for every
    // estimator of the process (the transform serialises concurrent callers).
    struct Tables
    {
        explicit Tables (int order);
        juce::dsp::FFT fft;
        std::vector<std::complex<float>> twiddles;
        std::vector<float> window;
    };
    static std::shared_ptr<const Tables> tablesFor (int order);
    // The newest `length` samples of the ring, windowed by `t`, into the
    // magnitudes of bins 0 ... bins - 1; returns the unwindowed RMS.
    double frameMagnitudes (const Tables& t, int length, int bins, float* out) noexcept;

    double rate = 0.0;
    int size = 0;
    int lowest = 0, highest = 0;
    std::shared_ptr<const Tables> tables, shortTables;
    std::vector<float> ring;
    int writePos = 0;
    int untilFrame = 0;

    // The transform runs on our own complex buffers: JUCE's real-only wrapper
    // takes a heap scratch for large frames, which the audio thread must not do.
    std::vector<std::complex<float>> timeData, spectrum;
    std::vector<float> magnitudes;
    std::vector<Peak> peaks;
    std::vector<float> peakWeights; // 0 for a lower note's fifth partial
    int peakCount = 0;

    // Drums out of the frames: short frames (a quarter of the length, an
    // eighth apart) are split by median filtering into what holds over the
    // last shortHistory of them and what spreads over frequency within one;
    // each frame's bins keep the held share of their short band's energy.
    static constexpr int shortHistory = 9, spreadBands = 17;
    int shortSize = 0, shortBands = 0, untilShort = 0, shortCount = 0;
    std::vector<float> shortMagnitudes; // shortHistory rows of shortBands
    std::vector<float> shortEnergy, shortHeldEnergy; // shortHistory rows of shortBands
    std::vector<float> heldSorted;                   // per band, its last shortHistory levels sorted
    std::vector<float> heldShare;        // shortBands

    float decay = 1.0f;
    float sixSecondFrames = 1.0f;
    double phasorRe = 0.0, phasorIm = 0.0;
    float tuning = 0.0f;
    float weight = 0.0f;
    float pitched = 0.0f;
    keys::Chroma accumulated {};
    keys::KeyShares triads {};
};
} // namespace vesk::dsp
