#pragma once

#include "dsp/Keys.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <vector>

namespace vesk::dsp
{
// Key of polyphonic audio (a beat or a mix): the harmonic pitch-class profile
// (keys::addHarmonics) of the spectral peaks of overlapping Hann frames,
// corrected for a global tuning offset and averaged with a 40 s memory.
// Percussive energy is taken out of each frame first and a lower note's fifth
// partial is left out. The confidence is one rule (`liveRule`) over the
// profile fit, the margin over the close keys in the whole memory (behind,
// where its recent part and the older rest name different keys; no more than
// the recent part's own, where their notes lie apart), the pitched
// share and how far the chroma moves.
class PolyKeyEstimator
{
public:
    using Peak = keys::Peak;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Mono samples; a frame is analysed every hop (half a frame).
    void process (const float* samples, int count) noexcept;

    keys::KeyReading estimate() const noexcept;

    // What the estimate is read from: the 24 keys ranked on the whole memory,
    // the evidence its confidence is built from and how far the memory has
    // grown (0 to 1 over the first 6 s).
    struct Reading
    {
        keys::RankedKey ranked;
        keys::Evidence evidence;
        float grown = 0.0f;
    };
    Reading reading() const noexcept;

    // The confidence rule, fitted on the bench's generator families
    // (fit-key-confidence.py: the most right-and-sure readings with at most
    // one song in fifty wrong and sure): a profile fit of 0.4 names no key
    // and 0.9 allows full confidence; a tie with a close key allows 0.3 and a
    // margin of 0.35 all (right readings stand a median 0.2 clear, wrong
    // ones that were sure 0.1); chords alone keep 0.85 or more of their
    // energy held, under drums as loud as them 0.5 to 0.75, drum loops alone
    // 0.4 or less, so a held share of 0.15 allows nothing and 0.6 all; one
    // chord held throughout moves 0.01 or less from the chroma so far,
    // chords that change 0.1 and more, so 0.06 allows all.
    static constexpr keys::ConfidenceRule liveRule { 0.4f, 0.9f, 0.3f, 0.35f, 0.15f, 0.6f, 0.06f };
    // The recent part of the memory, which a key change reaches first: while
    // it and the older rest name different keys the reading is unsure.
    static constexpr double memorySeconds = 40.0, recentSeconds = 8.0;
    // Where the recent part's chroma lies this far from the older rest's
    // (1 - cosine), the memory holds two keys' notes and the reading is no
    // surer than the recent part alone names its key. Steady loops stay
    // under it (fitted on the bench's tune half: 0.03 takes right readings
    // from steady chords, 0.05 none).
    static constexpr float twoKeysApart = 0.05f;
    // The triad a frame holds names its mode only when its third is plainly
    // the one sounding: this many times the other third (a power chord holds
    // neither and names no mode). What the frames hold counts `triadWeight`
    // of the profile fit.
    static constexpr float thirdClear = 2.0f, triadWeight = 0.5f;
    // The notes off a key's scale count this much against it (keys::KeyCues).
    static constexpr float scaleWeight = 1.0f;

    // The frame length (a power of two, about a third of a second), its hop
    // and the bins of 55 Hz and 5 kHz, at a sample rate.
    struct Layout
    {
        int frame = 0, hop = 0, lowestBin = 0, highestBin = 0;
    };
    static Layout layoutFor (double sampleRate) noexcept;

    float frameWeight() const noexcept { return weight; }
    float fullConfidenceFrames() const noexcept { return sixSecondFrames; }
    const keys::Chroma& chroma() const noexcept { return accumulated; }

private:
    void analyseFrame() noexcept;
    void analyseShortFrame() noexcept;
    int pickPeaks() noexcept;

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
    static constexpr int shortHistory = keys::splitFrames, spreadBands = keys::splitBins;
    int shortSize = 0, shortBands = 0, untilShort = 0, shortCount = 0;
    std::vector<float> shortMagnitudes; // shortHistory rows of shortBands
    std::vector<float> shortEnergy, shortHeldEnergy; // shortHistory rows of shortBands
    std::vector<float> heldSorted;                   // per band, its last shortHistory levels sorted
    std::vector<float> heldShare;        // shortBands
    std::vector<float> spreadLevel;      // shortBands, this short frame's

    float decay = 1.0f, recentDecay = 1.0f;
    float sixSecondFrames = 1.0f;
    double phasorRe = 0.0, phasorIm = 0.0;
    float tuning = 0.0f;
    float weight = 0.0f;
    float pitched = 0.0f;  // the held share of each frame's energy, decayed like the chroma
    float movement = 0.0f; // each frame's distance from the chroma so far, decayed likewise
    keys::Chroma accumulated {}, recent {};
    keys::KeyScores triads {}, recentTriads {}; // how long the frames held each triad, decayed likewise
};
} // namespace vesk::dsp
