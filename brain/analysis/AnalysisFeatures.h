#pragma once

#include "brain/analysis/AnalysisTimeline.h"
#include "dsp/Keys.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// The brain's FFT, the per-bar features of timeline audio on the bar grid, and
// the song key from their chroma.
namespace vesk::brain::analysis
{
// In-place forward complex radix-2 transform of one fixed power-of-two size,
// unscaled. The tables are built once; transform allocates nothing and may be
// called from several threads at once on their own buffers.
class Fft
{
public:
    explicit Fft (int n);

    void transform (std::vector<std::complex<float>>& x) const noexcept;
    void transform (std::complex<float>* x) const noexcept;

    int size = 0;
    std::vector<int> bitReversal;
    std::vector<std::complex<float>> twiddles;
};

// A periodic Hann window of n points.
std::vector<float> periodicHann (int n);

// The spectral peaks of bins lo ... hi of one n-point magnitude spectrum at
// sample rate sr into pitch-class accumulators (C at 0), each peak weighing the
// square root of its magnitude; m[k - first] is bin k, and bins lo - 1 and
// hi + 1 are readable.
void addChromaPeaks (const float* m, juce::int64 first, juce::int64 lo, juce::int64 hi, double sr, int n, std::array<double, 12>& acc);

struct BarFeatures
{
    int firstBar = 0; // grid bar index, from 0 at the grid's origin
    int numBars = 0;
    std::vector<std::array<float, 12>> chroma; // C, C#, ... B; sums to 1, or all 0
    // The harmonic pitch-class profile (keys::addHarmonics) of the bar's
    // sustained energy alone, drums taken out by median filtering of the
    // spectrogram; sums to 1, or all 0. The key reads these; empty when the
    // features were not extracted from audio.
    std::vector<std::array<float, 12>> tonalChroma;
    // The sustained share of the bar's energy between 70 Hz and 3.5 kHz (0 to 1).
    std::vector<float> tonalShare;
    int beatsPerBar = 0; // the grid's, for the per-beat fields below
    // The sustained chroma of the bar's lowest notes (70 to 260 Hz), not
    // normalised: the bass the key's tonic is read from. Empty when not measured.
    std::vector<std::array<float, 12>> bassChroma;
    // The sustained pitch-class profile of every beat (a bar's timeSigNum
    // beats, in bar order), not normalised: chords that change within the bar
    // show here.
    // Empty when the features were not extracted from audio.
    std::vector<std::array<float, 12>> beatTonalChroma;
    // The tuning the sustained chroma was read at: semitones from A 440
    // (-0.5 to 0.5, 0 when not measured).
    float tuning = 0.0f;
    std::vector<std::array<float, 6>> bands;   // dB of 20-120, -400, -1200, -3500, -9000, -24000 Hz
    std::vector<float> levelDb;
    std::vector<float> onsetRate; // onsets per quarter note
    std::vector<float> flux;
    // dB of the spectral peaks from 200 Hz to 3.5 kHz that hold from one frame
    // to the next (chords and held notes, not hits), on the scale of `bands`.
    // Empty when not measured.
    std::vector<float> heldToneDb;
};

struct KeyEstimate
{
    int tonic = 0; // 0 = C
    bool minor = false;
    double confidence = 0.0;

    // Sharps only: "C", "C#", ... "B".
    juce::String name() const;
};

// The names of the twelve pitch classes as the brain writes them (sharps).
const std::array<const char*, 12>& pitchClassNames();

// The pitch class of a sharp name ("D#") or of the flat spelling the plug-in
// uses for it ("Eb"); nothing for any other text.
std::optional<int> pitchClassOfName (const juce::String& name);

BarFeatures extractBarFeatures (const TimelineAudio& audio, const BarGrid& grid);

// A sustained spectral peak of the key's range (70 Hz to 3.5 kHz; the bass
// 70 to 260 Hz), as extractBarFeatures keeps them until the song's tuning is
// known: tempered semitones from A 440, its chroma weight (the square root of
// its magnitude), its magnitude, and the bar (from the first analysed) and
// beat it sounds in.
struct SustainedPeak
{
    float semitones = 0.0f;
    float weight = 0.0f;
    float magnitude = 0.0f;
    std::int32_t bar = 0, beat = 0;
    bool bass = false; // one of the bar's lowest notes
};

// The key's chroma stage of extractBarFeatures: the song's tuning from the
// peaks (keys::TuningPhasor; under `tuningAgreement` of the weight in one
// phase is no tuning, 0), then at that tuning each bar's and each beat's
// harmonic pitch-class profile (keys::addHarmonics) and each bar's bass by its
// peaks' own classes. Sets tuning, tonalChroma (each bar summing to 1, or all
// 0), beatTonalChroma and bassChroma (not normalised) and beatsPerBar; peaks
// outside the `bars` are left out.
inline constexpr double tuningAgreement = 0.2;
void keyChromaOf (const std::vector<SustainedPeak>& peaks, size_t bars, int beatsPerBar, BarFeatures& features);

// The sections' spectral stage of extractBarFeatures, fed the bars' n-point
// magnitude spectra (bins 0 ... n / 2 at sampleRate) frame by frame in time
// order: each bar's mean energy in the six `bands` and, for `heldToneDb`, in
// its held tones (peaks from 200 Hz to 3.5 kHz that were peaks, within a bin,
// in the frame fed before too), in dB; -120 for a bar fed no frame.
class BarBands
{
public:
    BarBands (int n, double sampleRate, size_t bars);
    // `bar` counts from the first analysed.
    void add (const std::vector<float>& magnitudes, size_t bar);
    // Sets bands and heldToneDb.
    void finish (BarFeatures& features) const;

private:
    int n;
    juce::int64 heldFrom, heldTo;
    std::vector<int> bandOfBin;
    std::vector<std::array<double, 6>> bandAcc;
    std::vector<int> frames;
    std::vector<double> heldAcc;
    std::vector<char> wasPeak, isPeak;
};

// The sections' onset stage of extractBarFeatures, in two steps. The spectral
// flux of the 1024-point frames centred on `centres` (host samples): the sum
// of each bin's rise in log magnitude up to 8 kHz from the frame before (the
// first frame's from silence).
std::vector<float> spectralFluxAt (const TimelineAudio& audio, double sampleRate, const std::vector<juce::int64>& centres);
// Each bar's mean flux and onsets per quarter note, from the frames' flux and
// the bar each falls in (from the first analysed; -1 outside the bars, which
// still count as neighbours): an onset is a frame whose flux is the highest of
// the five around it and above 1.4 times the mean of the 21 around it plus a
// tenth of the mean of all frames. Sets flux and onsetRate for `bars` bars.
void barOnsetsOf (const std::vector<float>& flux, const std::vector<juce::int64>& barOfFrame, size_t bars, double quartersPerBar, BarFeatures& features);

// The level of each of `bars` bars from grid bar `first`, in dB of the mean
// square of its samples (-120 for a bar with none). Sets levelDb.
void barLevelsOf (const TimelineAudio& audio, const BarGrid& grid, juce::int64 first, size_t bars, BarFeatures& features);

// What the song key is read from: the best key and the evidence for it.
struct KeyEvidence
{
    int tonic = 0;
    bool minor = false;
    double fit = 0.0;      // the profile's correlation with the sustained chroma
    double margin = 0.0;   // over the close keys (keys::RankedKey::closeMargin)
    double pitched = 1.0;  // the sustained share of the sounding bars (1 when not measured)
    double movement = 1.0; // how far the chords move at their own rate (1 when not measured)
};

KeyEvidence keyEvidence (const BarFeatures& features);

// The bass's weight beside the profile fit: the share of the bars' lowest
// notes on each key's tonic, counted a tenth of the fit. A key and its
// relative share their notes; the bass under the chords leans to the tonic.
inline constexpr float songBassWeight = 0.1f;
// The notes off a key's scale count this much against it (keys::KeyCues).
inline constexpr float songScaleWeight = 1.0f;

// The song key's confidence rule, fitted on the bench's generator families
// (fit-key-confidence.py: the most right-and-sure readings with at most one
// song in fifty wrong and sure): a profile fit of 0.75 names no key and 0.85
// allows full confidence (right readings fit 0.85 or better nine times in
// ten, wrong ones that were sure a median 0.81); a tie with a close key
// allows 0.3 and a margin of 0.25 all; drums alone sustain a few hundredths
// of their energy and chords under drums 6 dB louder about a fifth, so a
// sustained share of 0.05 allows nothing and 0.25 all; one chord held
// throughout moves 0.003 or less, chords that change every bar 0.07 and
// more, so 0.05 allows all.
inline constexpr dsp::keys::ConfidenceRule songKeyRule { 0.75f, 0.85f, 0.3f, 0.25f, 0.05f, 0.25f, 0.05f };

// The song key's confidence from its evidence (songKeyRule), on the scale the
// callers read against keys::sureConfidence.
double keyConfidence (const KeyEvidence& evidence);

KeyEstimate estimateKey (const BarFeatures& features);
} // namespace vesk::brain::analysis
