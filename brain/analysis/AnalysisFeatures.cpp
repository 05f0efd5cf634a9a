/*
 * Turns a track's samples into measurements per bar (pitch-class profiles, band levels, held
 * tones, flux, onsets, loudness) and reads a musical key from them. extractBarFeatures drives the
 * measuring: it chooses the bars, runs long frames for pitch and bands and short ones for onsets,
 * and has the helpers fill their parts of one BarFeatures. Inside the helpers a bar index counts
 * from the first bar kept, and -1 marks a frame outside the bars. The key is read from finished
 * features alone, keyEvidence gathering the cues and keyConfidence weighing them, so features
 * built by hand work there too.
 */
#include "brain/analysis/AnalysisFeatures.h"

#include "brain/base/Instance.h"
#include "brain/base/Rounding.h"
#include "dsp/Keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vesk::brain::analysis
{
// Precomputes the tables so that transform can stay const and free of allocation. The size has to
// be a power of two, as the bit reversal and the doubling spans of transform rely on it; under 2
// the tables stay empty and transform does nothing.
Fft::Fft (int n) : size (std::max (0, n))
{
    if (size < 2)
        return;
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;
    bitReversal.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
    {
        // Mirrors the lowest `bits` bits of the index: with size 8, index 3 (binary 011) goes to 6
        // (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversal[(size_t) i] = r;
    }
    twiddles.resize ((size_t) size / 2);
    for (int k = 0; k < size / 2; ++k)
    {
        // Half a turn of factors is enough: the other half are their negatives, which the
        // butterfly gets by subtracting.
        const auto theta = (float) (-2.0 * std::numbers::pi * k / size);
        twiddles[(size_t) k] = { std::cos (theta), std::sin (theta) };
    }
}

void Fft::transform (std::vector<std::complex<float>>& x) const noexcept
{
    // A buffer shorter than the transform is left as it is, with no sign to the caller; of a
    // longer one only the first `size` values are transformed.
    if ((int) x.size() >= size)
        transform (x.data());
}

void Fft::transform (std::complex<float>* x) const noexcept
{
    if (size < 2)
        return;
    // The reversal is its own inverse, so each pair is swapped only from its lower index; without
    // the test the second visit would undo the first.
    for (int i = 0; i < size; ++i)
        if (i < bitReversal[(size_t) i])
            std::swap (x[i], x[bitReversal[(size_t) i]]);
    // Radix-2 butterflies in place, joining spans of 2, 4, 8 and so on up to the whole size. One
    // table serves every span through the stride: in a size of 8, span 4 takes entries 0 and 2.
    // The result is not scaled by the size.
    for (int m = 2; m <= size; m *= 2)
    {
        const int half = m / 2, stride = size / m;
        for (int j = 0; j < size; j += m)
            for (int k = 0; k < half; ++k)
            {
                const auto t = twiddles[(size_t) (k * stride)] * x[j + k + half];
                // The upper half is written first because it still needs the old x[j + k], which
                // the next line overwrites.
                x[j + k + half] = x[j + k] - t;
                x[j + k] = x[j + k] + t;
            }
    }
}

const std::array<const char*, 12>& pitchClassNames()
{
    static const std::array<const char*, 12> names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

// Matches the whole name and its case, so "c" or "Cm" gives no pitch class rather than a near
// guess.
std::optional<int> pitchClassOfName (const juce::String& name)
{
    const auto& names = pitchClassNames();
    // The plug-in spells the black keys as flats ("Eb"); either spelling names the pitch class.
    const bool flat = name.length() == 2 && juce::CharacterFunctions::isUpperCase (name[0]) && name[1] == 'b';
    const auto sharp = flat ? enharmonic (name) : name;
    for (size_t i = 0; i < names.size(); ++i)
        if (sharp == names[i])
            return (int) i;
    return std::nullopt;
}

juce::String KeyEstimate::name() const
{
    // The second modulo brings negative tonics into range: -1 becomes 11, "B".
    return pitchClassNames()[(size_t) (((tonic % 12) + 12) % 12)];
}

std::vector<float> periodicHann (int n)
{
    std::vector<float> w ((size_t) n);
    // Dividing by n rather than n - 1 makes the window periodic: it starts at 0 and its next 0
    // would be sample n, just past the end.
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n));
    return w;
}

namespace
{
// The spectral peaks of bins lo ... hi at or above 0.03 of the strongest,
// refined by a parabola through the log magnitudes, in rising frequency.
int pickChromaPeaks (const float* m, juce::int64 first, juce::int64 lo, juce::int64 hi, double sr, int n, std::array<dsp::keys::Peak, 1024>& found)
{
    if (lo >= hi)
        return 0;
    // The array begins at bin `first`, not at 0. The peak test reads one bin beyond each end, so
    // the caller has to supply bins lo - 1 to hi + 1.
    auto at = [&] (juce::int64 k) { return m[k - first]; };
    float peak = 0.0f;
    for (auto k = lo; k <= hi; ++k)
        peak = std::max (peak, at (k));
    if (! (peak > 0.0f))
        return 0;
    int count = 0;
    for (auto k = lo; k <= hi && count < (int) found.size(); ++k)
    {
        const float here = at (k);
        // Strictly above the left neighbour but only level with the right one, so two equal bins
        // side by side give one peak, not two or none.
        if (! (here >= 0.03f * peak && here > at (k - 1) && here >= at (k + 1)))
            continue;
        // The parabola's top lies towards the stronger neighbour: log levels -2, 0, -1 give 0.5 *
        // (-1) / -3, about 0.17 of a bin to the right. The 1e-9 keeps the log finite on empty
        // bins, and a nearly flat top keeps the bin's centre.
        const double a = std::log (at (k - 1) + 1e-9), b = std::log (here + 1e-9), cc = std::log (at (k + 1) + 1e-9);
        const double den = a - 2.0 * b + cc;
        const double delta = std::abs (den) <= 1e-12 ? 0.0 : std::clamp (0.5 * (a - cc) / den, -0.5, 0.5);
        found[(size_t) count++] = { (float) (((double) k + delta) * sr / n), here };
    }
    return count;
}
} // namespace

void addChromaPeaks (const float* m, juce::int64 first, juce::int64 lo, juce::int64 hi, double sr, int n, std::array<double, 12>& acc)
{
    // The running sums in `acc` seed the chroma and are written back at the end, so calls for
    // successive frames add up. Pitch is in semitones from A at 440 Hz, and the square root
    // tempers loud peaks: 100 times the magnitude counts 10 times as much.
    std::array<dsp::keys::Peak, 1024> found;
    const int count = pickChromaPeaks (m, first, lo, hi, sr, n, found);
    dsp::keys::SpanChroma<double> chroma { acc, false, 0.0 };
    for (int i = 0; i < count; ++i)
        chroma.add (12.0 * std::log2 ((double) found[(size_t) i].frequency / 440.0), std::sqrt ((double) found[(size_t) i].magnitude));
    acc = chroma.classes;
}

namespace
{
// Host positions [from, from + n) of the timeline, windowed, into the buffer;
// positions outside the timeline read 0.
void windowedFrame (const TimelineAudio& audio, juce::int64 from, const std::vector<float>& window, std::vector<std::complex<float>>& out)
{
    const auto n = (juce::int64) window.size();
    const auto offset = from - audio.start;
    // A frame lying wholly inside the samples is read directly; one reaching over an edge goes
    // sample by sample through the timeline's own lookup.
    if (offset >= 0 && offset + n <= (juce::int64) audio.samples.size())
    {
        const float* x = audio.samples.data() + offset;
        for (juce::int64 i = 0; i < n; ++i)
            out[(size_t) i] = { x[i] * window[(size_t) i], 0.0f };
        return;
    }
    for (juce::int64 i = 0; i < n; ++i)
        out[(size_t) i] = { audio.at (from + i) * window[(size_t) i], 0.0f };
}

juce::int64 floorToInt (double x)
{
    // Rounds down for negative values too: -0.5 gives -1, where a plain cast would give 0 and
    // count frames just before the origin as bar 0.
    return (juce::int64) std::floor (x);
}

// Adds up each span's overlap on its own, so the spans must not overlap one another, or the shared
// part would count twice.
double coveredOverlap (const std::vector<SampleSpan>& covered, juce::int64 begin, juce::int64 end)
{
    double total = 0.0;
    for (const auto& [b, e] : covered)
    {
        const auto lo = std::max (b, begin), hi = std::min (e, end);
        if (hi > lo)
            total += (double) (hi - lo);
    }
    return total;
}

// Edges in Hz of the six bands. Each includes its lower edge but not its upper, so a bin at
// exactly 400 Hz belongs to the third band only.
constexpr double bandEdges[7] = { 20.0, 120.0, 400.0, 1200.0, 3500.0, 9000.0, 24000.0 };

// Sustained against percussive energy in the chroma range (keys::sustainedPart):
// a bin's level held over most of the frames around it (the third lowest of
// keys::splitFrames, about 0.8 s) against the median of the keys::splitBins
// bins around it in its own frame (about 90 Hz at 44.1 kHz).
constexpr int heldFrames = dsp::keys::splitFrames, heldRank = 2, spreadBins = dsp::keys::splitBins;

// The frame's peaks in lo ... hi, partials of lower notes left out, kept for later.
void keepSustainedPeaks (const float* m, juce::int64 first, juce::int64 lo, juce::int64 hi, double sr, int n, juce::int64 bar, juce::int64 beat, bool bass,
                    std::vector<SustainedPeak>& kept)
{
    std::array<dsp::keys::Peak, 1024> found;
    std::array<float, 1024> weights;
    const int count = pickChromaPeaks (m, first, lo, hi, sr, n, found);
    dsp::keys::partialWeights (found.data(), count, weights.data());
    // Peaks whose weight fell to zero are dropped, and the frequency test keeps the logarithm
    // defined. The plain magnitude is kept beside the weight because keyChromaOf finds the tuning
    // from the former and sums the chroma from the latter.
    for (int i = 0; i < count; ++i)
        if (weights[(size_t) i] > 0.0f && found[(size_t) i].frequency > 0.0f)
            kept.push_back ({ (float) (12.0 * std::log2 (found[(size_t) i].frequency / 440.0)),
                              (float) (weights[(size_t) i] * std::sqrt ((double) found[(size_t) i].magnitude)), found[(size_t) i].magnitude,
                              (std::int32_t) bar, (std::int32_t) beat, bass });
}
} // namespace

// Goes over the peaks twice: the tuning has to be known from all of them before any can be put in
// a pitch class.
void keyChromaOf (const std::vector<SustainedPeak>& peaks, size_t bars, int beatsPerBar, BarFeatures& features)
{
    beatsPerBar = std::max (1, beatsPerBar);
    dsp::keys::TuningPhasor tuning;
    // The bass peaks are left out here because their range is also searched for the other list, so
    // low notes could count twice.
    for (const auto& p : peaks)
        if (! p.bass)
            tuning.add (p.semitones, p.magnitude);
    // When the peaks disagree about the offset, none is applied, rather than shifting every note
    // by an unreliable amount.
    features.tuning = tuning.agreement() < tuningAgreement ? 0.0f : (float) tuning.offset();

    // The bars' profiles are summed in double, the beats' in the float they are kept in.
    std::vector<dsp::keys::SpanChroma<double>> tonal (bars, { {}, true, features.tuning });
    std::vector<dsp::keys::SpanChroma<float>> beats (bars * (size_t) beatsPerBar, { {}, true, features.tuning });
    features.bassChroma.assign (bars, {});
    features.beatsPerBar = beatsPerBar;
    for (const auto& p : peaks)
    {
        if (p.bar < 0 || (size_t) p.bar >= bars)
            continue;
        if (p.bass)
        {
            // Bass peaks go only into the bar's bass profile, each with its whole weight in one
            // pitch class.
            features.bassChroma[(size_t) p.bar][(size_t) dsp::keys::pitchClassOf (p.semitones, features.tuning)] += p.weight;
            continue;
        }
        // Beats lie in one row, bar after bar: in four-beat bars, beat 3 of bar 2 is entry 11. A
        // beat outside the bar is moved to its nearest end, while a peak outside the bars was
        // skipped above.
        const auto beat = (size_t) p.bar * (size_t) beatsPerBar + (size_t) std::clamp (p.beat, 0, beatsPerBar - 1);
        tonal[(size_t) p.bar].add (p.semitones, p.weight);
        beats[beat].add (p.semitones, p.weight);
    }
    // The beats keep their raw sums while the bars below are normalised. movementOf can take
    // either, as it compares directions and not sizes.
    features.beatTonalChroma.resize (beats.size());
    for (size_t i = 0; i < beats.size(); ++i)
        features.beatTonalChroma[i] = beats[i].classes;
    features.tonalChroma.assign (bars, {});
    for (size_t i = 0; i < bars; ++i)
    {
        const auto shares = tonal[i].normalised();
        for (size_t pc = 0; pc < 12; ++pc)
            features.tonalChroma[i][pc] = (float) shares[pc];
    }
}

// Held tones are looked for from 200 Hz to 3.5 kHz, bins 38 to 650 for 8192 points at 44.1 kHz.
// The limits stay within 1 and n / 2 - 1 because the peak test reads the bin on either side.
BarBands::BarBands (int frameLength, double sampleRate, size_t bars)
    : n (frameLength),
      heldFrom (std::max<juce::int64> (1, (juce::int64) std::ceil (200.0 * n / sampleRate))),
      heldTo (std::min<juce::int64> (n / 2 - 1, floorToInt (3500.0 * n / sampleRate))),
      bandOfBin ((size_t) n / 2 + 1, -1),
      bandAcc (bars, std::array<double, 6> {}),
      frames (bars, 0),
      heldAcc (bars, 0.0),
      wasPeak ((size_t) n / 2 + 1, 0),
      isPeak ((size_t) n / 2 + 1, 0)
{
    // Bin 0 and bins outside the band edges keep -1 and are left out of the band sums.
    for (int k = 1; k <= n / 2; ++k)
    {
        const double f = k * sampleRate / n;
        for (int b = 0; b < 6; ++b)
            if (f >= bandEdges[b] && f < bandEdges[b + 1])
                bandOfBin[(size_t) k] = b;
    }
}

// Call it once per frame in time order, since each frame is compared with the one added before it.
// That memory runs on over bar lines, so a tone held into a new bar counts from that bar's first
// frame.
void BarBands::add (const std::vector<float>& mag, size_t bar)
{
    if (bar >= frames.size() || mag.size() < (size_t) n / 2 + 1)
        return;
    ++frames[bar];
    // Peaks that were peaks a frame ago too (within a bin) are held tones.
    std::swap (wasPeak, isPeak);
    // After the swap this holds the marks of two frames ago, which have to be cleared before the
    // new ones are set.
    std::fill (isPeak.begin(), isPeak.end(), (char) 0);
    for (auto k = heldFrom; k <= heldTo; ++k)
    {
        const float m = mag[(size_t) k];
        if (! (m > mag[(size_t) k - 1] && m >= mag[(size_t) k + 1]))
            continue;
        isPeak[(size_t) k] = 1;
        // One bin of drift is allowed: a peak at bin 101 goes on from one at 100, while one at 103
        // starts anew and adds nothing in this frame. Only the peak bin's own power is counted.
        if (wasPeak[(size_t) k - 1] || wasPeak[(size_t) k] || wasPeak[(size_t) k + 1])
            heldAcc[bar] += (double) m * m;
    }
    for (int k = 1; k <= n / 2; ++k)
        if (const int band = bandOfBin[(size_t) k]; band >= 0)
            bandAcc[bar][(size_t) band] += (double) mag[(size_t) k] * mag[(size_t) k];
}

void BarBands::finish (BarFeatures& features) const
{
    const auto bars = frames.size();
    features.bands.resize (bars);
    features.heldToneDb.resize (bars);
    for (size_t i = 0; i < bars; ++i)
    {
        // Mean power per frame, so bars with more frames do not read louder. The added 1e-12 puts
        // silence at -120 dB, the value given to bars without frames.
        for (int b = 0; b < 6; ++b)
            features.bands[i][(size_t) b] = frames[i] > 0 ? (float) (10.0 * std::log10 (bandAcc[i][(size_t) b] / frames[i] + 1e-12)) : -120.0f;
        features.heldToneDb[i] = frames[i] > 0 ? (float) (10.0 * std::log10 (heldAcc[i] / frames[i] + 1e-12)) : -120.0f;
    }
}

// The centres have to be in time order, as each frame is measured against the one before. The
// first is measured against silence, so its flux is its whole spectrum.
std::vector<float> spectralFluxAt (const TimelineAudio& audio, double sampleRate, const std::vector<juce::int64>& centres)
{
    constexpr int n = 1024;
    const Fft fft (n);
    const auto window = periodicHann (n);
    std::vector<std::complex<float>> buffer ((size_t) n);
    // The sum runs up to 8 kHz, bin 185 at 44.1 kHz, and never past bin 512, the last one below
    // the mirrored half.
    const auto kmax = std::min<juce::int64> (512, truncateToInt (8000.0 * n / sampleRate));
    std::vector<float> previous ((size_t) std::max<juce::int64> (kmax + 1, 1), 0.0f);
    std::vector<float> flux;
    flux.reserve (centres.size());
    for (const auto c : centres)
    {
        float f = 0.0f;
        if (kmax >= 1)
        {
            windowedFrame (audio, c - n / 2, window, buffer);
            fft.transform (buffer);
            for (juce::int64 k = 1; k <= kmax; ++k)
            {
                // The logarithm lets quiet attacks count beside loud ones: a magnitude of 0.01
                // gives about 0.7 and one of 1 about 4.6.
                const float L = std::log1p (100.0f * std::abs (buffer[(size_t) k]));
                // Only rises add to the flux, so a sound dying away gives none. The level is
                // remembered either way, for the next frame's comparison.
                f += std::max (0.0f, L - previous[(size_t) k]);
                previous[(size_t) k] = L;
            }
        }
        // Every centre gets a value, 0 if there are no bins to compare, so the list stays in step
        // with the bar of each frame.
        flux.push_back (f);
    }
    return flux;
}

void barOnsetsOf (const std::vector<float>& flux, const std::vector<juce::int64>& barOfFrame, size_t bars, double quartersPerBar, BarFeatures& features)
{
    const auto E = (juce::int64) std::min (flux.size(), barOfFrame.size());
    double mean = 0.0;
    for (juce::int64 k = 0; k < E; ++k)
        mean += flux[(size_t) k];
    // A tenth of the mean flux over all frames, those outside the bars included. Added to the
    // local threshold, it keeps small ripples in quiet stretches from counting as onsets.
    const double global = E > 0 ? 0.1 * mean / (double) E : 0.0;

    std::vector<int> frameCount (bars, 0), onsets (bars, 0);
    std::vector<double> fluxSum (bars, 0.0);
    for (juce::int64 k = 0; k < E; ++k)
    {
        const auto bar = barOfFrame[(size_t) k];
        if (bar < 0 || (size_t) bar >= bars)
            continue;
        const float f = flux[(size_t) k];
        ++frameCount[(size_t) bar];
        fluxSum[(size_t) bar] += f;
        if (! (f > 0.0f))
            continue;
        // An onset must be the highest of the two frames on either side; a frame that only ties
        // with a neighbour still passes.
        bool isPeak = true;
        for (auto j = std::max<juce::int64> (0, k - 2); j <= std::min (E - 1, k + 2) && isPeak; ++j)
            isPeak = ! (flux[(size_t) j] > f);
        if (! isPeak)
            continue;
        // The local mean takes in up to ten frames on either side and the frame itself, and is
        // divided by the number really there, so the ends of the track are judged alike.
        const auto a = std::max<juce::int64> (0, k - 10), b = std::min (E - 1, k + 10);
        double local = 0.0;
        for (auto j = a; j <= b; ++j)
            local += flux[(size_t) j];
        local /= (double) (b - a + 1);
        // An onset has to stand out from its surroundings: under a steady flux of 5 the bar is 7
        // plus the global part, which no frame reaches, while a lone 10 among 20 silent frames
        // faces only about 0.67 plus that part.
        if ((double) f > 1.4 * local + global)
            ++onsets[(size_t) bar];
    }

    features.flux.resize (bars);
    features.onsetRate.resize (bars);
    for (size_t i = 0; i < bars; ++i)
    {
        features.flux[i] = frameCount[i] > 0 ? (float) (fluxSum[i] / frameCount[i]) : 0.0f;
        // Onsets per quarter note, not per bar: 8 onsets in a 4/4 bar give 2, which makes
        // different metres comparable.
        features.onsetRate[i] = (float) (onsets[i] / quartersPerBar);
    }
}

void barLevelsOf (const TimelineAudio& audio, const BarGrid& grid, juce::int64 first, size_t bars, BarFeatures& features)
{
    const double B = grid.barSamples, O = grid.origin;
    const auto S = audio.start;
    const auto N = (juce::int64) audio.samples.size();
    features.levelDb.resize (bars);
    for (size_t i = 0; i < bars; ++i)
    {
        // Both edges come from the same rounded formula, so one bar ends exactly where the next
        // begins and no sample is counted twice or lost between them. Clipping to the samples
        // means a bar cut short is averaged over the part that is there.
        const auto from = std::max (S, roundHalfAway ((double) (first + (juce::int64) i) * B + O));
        const auto to = std::min (S + N, roundHalfAway ((double) (first + (juce::int64) i + 1) * B + O));
        if (to <= from)
        {
            features.levelDb[i] = -120.0f;
            continue;
        }
        double sum = 0.0;
        for (auto p = from; p < to; ++p)
        {
            const double x = audio.samples[(size_t) (p - S)];
            sum += x * x;
        }
        features.levelDb[i] = (float) (10.0 * std::log10 (sum / (double) (to - from) + 1e-12));
    }
}

// Without audio, a bar length or a sample rate the features come back as constructed. Otherwise
// the per-bar lists have numBars entries, and firstBar says which bar of the grid entry 0 is.
BarFeatures extractBarFeatures (const TimelineAudio& audio, const BarGrid& grid)
{
    BarFeatures features;
    const double B = grid.barSamples, O = grid.origin, sr = grid.sampleRate;
    if (audio.empty() || ! (B > 0.0) || ! (sr > 0.0))
        return features;

    const auto S = audio.start;
    const auto N = (juce::int64) audio.samples.size();
    auto last = floorToInt ((double) (S + N - O) / B);
    // Bars before the grid's origin are left out, even where there is audio.
    auto first = std::max<juce::int64> (0, floorToInt ((double) (S - O) / B));
    auto coverage = [&] (juce::int64 b) {
        const auto begin = roundHalfAway ((double) b * B + O), end = roundHalfAway ((double) (b + 1) * B + O);
        return end > begin ? coveredOverlap (audio.covered, begin, end) / (double) (end - begin) : 0.0;
    };
    // Bars less than half covered are trimmed from the two ends only. A gap in the middle keeps
    // its bars, so the entries stay consecutive.
    while (first <= last && coverage (first) < 0.5)
        ++first;
    while (last >= first && coverage (last) < 0.5)
        --last;

    features.firstBar = (int) first;
    features.numBars = (int) std::max<juce::int64> (0, last - first + 1);
    const auto bars = (size_t) features.numBars;
    if (bars == 0)
        return features;

    auto barOf = [&] (juce::int64 centre) -> juce::int64 {
        const auto bar = floorToInt ((double) (centre - O) / B);
        return bar >= first && bar <= last ? bar - first : -1;
    };

    // Chroma and bands on 8192-point frames.
    {
        constexpr int n = 8192;
        const Fft fft (n);
        const auto window = periodicHann (n);
        std::vector<std::complex<float>> buffer ((size_t) n);
        std::vector<float> mag ((size_t) n / 2 + 1);
        std::vector<std::array<double, 12>> chromaAcc (bars, std::array<double, 12> {});
        BarBands bands (n, sr, bars);

        // The hop is bent so that a whole number of frames fills a bar: 88200 samples divided by
        // 4096 rounds to 22 frames, 4009.09 samples apart. Every bar is then sampled at the same
        // places, and bars alike measure alike.
        const double H = B / (double) std::max<juce::int64> (1, roundHalfAway (B / 4096.0));
        const auto lo = std::max<juce::int64> (2, (juce::int64) std::ceil (70.0 * n / sr));
        const auto hi = std::min<juce::int64> (4095, floorToInt (3500.0 * n / sr));

        // The stored range is wider than the searched one: a bin each way for the peak test's
        // neighbours, and half the spread window so that the medians at the edges have bins to
        // draw on.
        const auto bandLo = std::max<juce::int64> (0, lo - 1 - spreadBins / 2);
        const auto bandHi = std::min<juce::int64> (n / 2, hi + 1 + spreadBins / 2);
        // A width of 0, when the sample rate leaves no bins in the range, switches the sustained
        // analysis off.
        const int width = lo < hi ? (int) (bandHi - bandLo + 1) : 0;
        // A ring of the latest frames. Its slots begin as silence with bar -1, so those not yet
        // filled are never analysed themselves.
        std::vector<float> history ((size_t) (heldFrames * width), 0.0f), harmonic ((size_t) width, 0.0f), spread ((size_t) width, 0.0f);
        std::vector<juce::int64> historyBar ((size_t) heldFrames, -1), historyBeat ((size_t) heldFrames, 0);
        const int beatsPerBar = std::max (1, grid.timeSigNum);
        std::vector<SustainedPeak> heldPeaks;
        const auto bassHi = std::min<juce::int64> (hi, floorToInt (260.0 * n / sr));
        std::vector<double> tonalEnergy (bars, 0.0), rangeEnergy (bars, 0.0);

        // The frame in ring slot `at`, with the frames either side of it in the
        // other slots: its sustained part, its energies and its peaks.
        auto analyseHeld = [&] (int at) {
            const auto bar = historyBar[(size_t) at];
            if (bar < 0 || width == 0)
                return;
            const float* frame = history.data() + (size_t) at * (size_t) width;
            std::array<float, heldFrames> held {};
            dsp::keys::spreadLevels (frame, width, spread.data());
            for (int j = 0; j < width; ++j)
            {
                // The slots are read in ring order, not time order, which is fine because only the
                // rank of the levels matters.
                for (int f = 0; f < heldFrames; ++f)
                    held[(size_t) f] = history[(size_t) f * (size_t) width + (size_t) j];
                // The third lowest level is high only if the bin sounds in all but at most two of
                // the frames, so a short hit leaves it low. The call reorders `held`, which is
                // refilled for each bin.
                std::nth_element (held.begin(), held.begin() + heldRank, held.end());
                harmonic[(size_t) j] = dsp::keys::sustainedPart (frame[j], held[heldRank], spread[(size_t) j]);
            }
            for (auto k = lo; k <= hi; ++k)
            {
                const double all = frame[k - bandLo], sustained = harmonic[(size_t) (k - bandLo)];
                rangeEnergy[(size_t) bar] += all * all;
                tonalEnergy[(size_t) bar] += sustained * sustained;
            }
            // The bass gets a search of its own because the peak threshold follows the strongest
            // bin in the range: a bass note too faint beside loud chords can still pass here.
            keepSustainedPeaks (harmonic.data(), bandLo, lo, bassHi, sr, n, bar, historyBeat[(size_t) at], true, heldPeaks);
            keepSustainedPeaks (harmonic.data(), bandLo, lo, hi, sr, n, bar, historyBeat[(size_t) at], false, heldPeaks);
        };
        juce::int64 pushed = 0;
        // A frame can be judged only once those after it are in, so each push analyses the one
        // half a ring back. With 9 slots, the fifth push would analyse the first frame.
        auto push = [&] (juce::int64 bar, juce::int64 beat) {
            const auto slot = (size_t) (pushed % heldFrames);
            historyBar[slot] = bar;
            historyBeat[slot] = beat;
            float* out = history.data() + slot * (size_t) width;
            // A frame outside the bars is stored as silence, since `mag` still holds an earlier
            // frame's spectrum then.
            for (int j = 0; j < width; ++j)
                out[j] = bar >= 0 ? mag[(size_t) (bandLo + j)] : 0.0f;
            ++pushed;
            if (pushed > heldFrames / 2)
                analyseHeld ((int) ((pushed - 1 - heldFrames / 2) % heldFrames));
        };

        const auto tFirst = floorToInt ((double) (S - O) / H), tLast = (juce::int64) std::ceil ((double) (S + N - O) / H);
        for (auto t = tFirst; t <= tLast; ++t)
        {
            const auto c = roundHalfAway ((double) t * H + O);
            const auto bar = barOf (c);
            if (bar < 0)
            {
                // Frames outside the bars still take a slot, or the frames around them would seem
                // to follow one another directly.
                push (-1, 0);
                continue;
            }
            const double inBar = (double) (c - O) / B - std::floor ((double) (c - O) / B);
            // The place in the bar picks the beat: 0.6 of a four-beat bar is 2.4, so beat 2,
            // counted from 0.
            const auto beat = std::clamp<juce::int64> (floorToInt (inBar * beatsPerBar), 0, beatsPerBar - 1);
            windowedFrame (audio, c - n / 2, window, buffer);
            fft.transform (buffer);
            for (int k = 0; k <= n / 2; ++k)
                mag[(size_t) k] = std::abs (buffer[(size_t) k]);

            bands.add (mag, (size_t) bar);
            addChromaPeaks (mag.data(), 0, lo, hi, sr, n, chromaAcc[(size_t) bar]);
            push (bar, beat);
        }
        // Half a ring of silence pushes the last waiting frames through. It has to come before the
        // chroma is made from the peaks, or the end of the track would be missing.
        for (int i = 0; i < heldFrames / 2; ++i)
            push (-1, 0);

        keyChromaOf (heldPeaks, bars, beatsPerBar, features);

        features.chroma.resize (bars);
        features.tonalShare.resize (bars);
        bands.finish (features);
        auto normalised = [] (const std::array<double, 12>& acc, std::array<float, 12>& out) {
            double sum = 0.0;
            for (double v : acc)
                sum += v;
            // Shares of the bar's sum, so a loud bar weighs no more than a quiet one later; a
            // silent bar stays all zero, which pitchedShare takes as not sounding.
            for (int p = 0; p < 12; ++p)
                out[(size_t) p] = sum > 0.0 ? (float) (acc[(size_t) p] / sum) : 0.0f;
        };
        for (size_t i = 0; i < bars; ++i)
        {
            normalised (chromaAcc[i], features.chroma[i]);
            features.tonalShare[i] = rangeEnergy[i] > 0.0 ? (float) std::min (1.0, tonalEnergy[i] / rangeEnergy[i]) : 0.0f;
        }
    }

    // Onsets and flux on 1024-point frames.
    {
        const double H2 = B / (double) std::max<juce::int64> (1, roundHalfAway (B / 512.0));
        const auto tFirst = floorToInt ((double) (S - O) / H2), tLast = (juce::int64) std::ceil ((double) (S + N - O) / H2);
        std::vector<juce::int64> centres, barOfFrame;
        for (auto t = tFirst; t <= tLast; ++t)
        {
            centres.push_back (roundHalfAway ((double) t * H2 + O));
            // Frames outside the bars are kept with -1: they count in no bar, but the flux and the
            // local means of their neighbours need them.
            barOfFrame.push_back (barOf (centres.back()));
        }
        // The bar's length in quarter notes: 4 in 4/4, 3 in 6/8.
        barOnsetsOf (spectralFluxAt (audio, sr, centres), barOfFrame, bars, grid.timeSigNum * 4.0 / grid.timeSigDen, features);
    }

    barLevelsOf (audio, grid, first, bars, features);
    return features;
}

namespace
{
// The sustained share of the sounding bars' energy: drum loops keep a few
// hundredths of theirs (a kick's ringing body), chords alone two thirds or
// more, chords under drums as loud as them about two fifths and under drums
// 6 dB louder about a fifth. Features made without audio count as all pitched.
double pitchedShare (const BarFeatures& features)
{
    if (features.tonalShare.size() != features.chroma.size() || features.tonalShare.empty())
        return 1.0;
    double share = 0.0;
    int sounding = 0;
    for (size_t i = 0; i < features.chroma.size(); ++i)
    {
        double sum = 0.0;
        for (float c : features.chroma[i])
            sum += c;
        // Silent bars are passed over, as their share of 0 would pull the mean down and make a
        // song with rests look like drums.
        if (sum > 0.0)
        {
            share += features.tonalShare[i];
            ++sounding;
        }
    }
    return sounding > 0 ? share / sounding : 0.0;
}

// How far the chords move at a rate: one minus the mean cosine between each
// sounding stretch's chroma and the song's. A chord held throughout lies
// inside several keys and names none of them: sampled triads held for 16
// bars give 0.003 or less, with drums or without; chords that change every
// bar 0.07 (slow pads) to 0.3. Below movementForKey a key is named less surely.
constexpr double movementForKey = songKeyRule.movementFull;

// `group` entries are added together before each comparison, so beats can be read as half bars; a
// remainder too short for a group is left out. Two equal stretches sharing no pitch class each
// have a cosine of 0.707 with their sum, giving a movement of 0.29, while one chord held
// throughout gives 0.
double movementOf (const std::vector<std::array<float, 12>>& chroma, const std::array<double, 12>& sums, size_t group = 1)
{
    double sumNorm = 0.0;
    for (double v : sums)
        sumNorm += v * v;
    if (! (sumNorm > 0.0) || group == 0)
        return 0.0;
    double similarity = 0.0;
    int sounding = 0;
    for (size_t i = 0; i + group <= chroma.size(); i += group)
    {
        std::array<double, 12> stretch {};
        for (size_t j = i; j < i + group; ++j)
            for (int p = 0; p < 12; ++p)
                stretch[(size_t) p] += chroma[j][(size_t) p];
        double dot = 0.0, norm = 0.0;
        for (int p = 0; p < 12; ++p)
        {
            dot += stretch[(size_t) p] * sums[(size_t) p];
            norm += stretch[(size_t) p] * stretch[(size_t) p];
        }
        if (norm > 0.0)
        {
            similarity += dot / std::sqrt (norm * sumNorm);
            ++sounding;
        }
    }
    return sounding > 0 ? 1.0 - similarity / sounding : 0.0;
}

// Chords move at their own rate: a bar, half a bar or a beat. Bars alike
// with a chord on every beat are movement, not one held chord.
double harmonicMovement (const BarFeatures& features, const std::vector<std::array<float, 12>>& chroma, const std::array<double, 12>& sums)
{
    double movement = movementOf (chroma, sums);
    const auto beats = (size_t) std::max (0, features.beatsPerBar);
    if (beats > 0 && features.beatTonalChroma.size() == chroma.size() * beats)
    {
        const double beat = movementOf (features.beatTonalChroma, sums);
        // Half bars exist only with an even number of beats; in 3/4 the bar and the beat decide
        // alone.
        const double half = beats % 2 == 0 ? movementOf (features.beatTonalChroma, sums, beats / 2) : 0.0;
        // Fewer frames make a shorter stretch's chroma noisier: a held triad
        // under drums moves 0.036 beat to beat, chords on every beat 0.1 or more.
        // Drum leftovers change beat to beat within a repeating bar as chords
        // on every beat do: what changes within the bar counts as far as the
        // music is pitched (chords a beat alone keep 0.7 of it, under drums
        // as loud about 0.4).
        const double pitched = std::clamp ((pitchedShare (features) - 0.3) / 0.3, 0.0, 1.0);
        // Each rate is scaled so that its own full value, 0.075 for half bars and 0.1 for beats,
        // lands on movementForKey. With a pitched share of 0.45 the factor is 0.5, so a beat
        // movement of 0.1 counts for half of it. Taking the largest means the finer rates can
        // raise the bars' figure but never lower it.
        movement = std::max ({ movement, pitched * half * movementForKey / 0.075, pitched * beat * movementForKey / 0.1 });
    }
    return movement;
}
} // namespace

KeyEvidence keyEvidence (const BarFeatures& features)
{
    // The sustained chroma when the features have it: drums spread their peaks
    // over every pitch class and a pitched kick pulls towards its own note.
    const auto& chroma = features.tonalChroma.size() == features.chroma.size() && ! features.tonalChroma.empty() ? features.tonalChroma
                                                                                                                  : features.chroma;
    std::array<double, 12> sums {};
    for (const auto& bar : chroma)
        for (int p = 0; p < 12; ++p)
            sums[(size_t) p] += bar[(size_t) p];

    dsp::keys::Chroma summed {}, bass {};
    for (int p = 0; p < 12; ++p)
        summed[(size_t) p] = (float) sums[(size_t) p];
    // Features without a bass profile for each bar leave the bass cue at zero.
    if (features.bassChroma.size() == chroma.size())
        for (const auto& bar : features.bassChroma)
            for (int p = 0; p < 12; ++p)
                bass[(size_t) p] += bar[(size_t) p];
    dsp::keys::KeyCues cues;
    cues.bass = bass;
    cues.bassWeight = songBassWeight;
    cues.notes = summed;
    cues.scaleWeight = songScaleWeight;
    const auto ranked = dsp::keys::rankKeys (summed, cues);
    KeyEvidence evidence;
    evidence.tonic = ranked.best.tonic;
    evidence.minor = ranked.best.mode == dsp::keys::Mode::minor;
    evidence.fit = ranked.best.correlation;
    evidence.margin = ranked.closeMargin;
    evidence.pitched = pitchedShare (features);
    // Hand-built features without a share count as moving.
    if (features.tonalShare.size() == features.chroma.size() && ! features.tonalShare.empty())
        evidence.movement = harmonicMovement (features, chroma, sums);
    return evidence;
}

double keyConfidence (const KeyEvidence& e)
{
    // The four values are matched by position, so their order has to stay that of the confidence
    // input's fields.
    return dsp::keys::confidenceOf ({ (float) e.fit, (float) e.margin, (float) e.pitched, (float) e.movement }, songKeyRule);
}

// A key is named however weak the evidence; only the confidence tells how far to rely on it.
KeyEstimate estimateKey (const BarFeatures& features)
{
    const auto evidence = keyEvidence (features);
    KeyEstimate key;
    key.tonic = evidence.tonic;
    key.minor = evidence.minor;
    key.confidence = keyConfidence (evidence);
    return key;
}
} // namespace vesk::brain::analysis
