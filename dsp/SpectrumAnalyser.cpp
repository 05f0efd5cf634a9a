/*
 * Turns audio into smoothed band levels across two threads. pushSamples folds the channels to mono
 * and queues them in the FIFO; update moves what has arrived into a ring of the newest fftSize
 * samples, windows and transforms them, sums bin powers per band and publishes decibels through
 * atomics. prepare rebuilds the FIFO, the ring and the band edges without any locking, so it must
 * not overlap either of the other two.
 */
#include "dsp/SpectrumAnalyser.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
SpectrumAnalyser::Tables::Tables()
{
    window.assign ((size_t) fftSize, 0.0f);
    // Not normalised, so the window's own power has to be divided out; update does that through
    // windowPower, about 6144 for this Hann window.
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    for (float w : window)
        windowPower += double (w) * w;
}

const SpectrumAnalyser::Tables& SpectrumAnalyser::tables()
{
    // Built by the first analyser constructed; the language makes this initialisation safe when
    // several threads arrive at once.
    static const Tables made;
    return made;
}

SpectrumAnalyser::SpectrumAnalyser()
{
    ring.assign ((size_t) fftSize, 0.0f);
    for (auto& b : bandsDb)
        b.store (floorDb, std::memory_order_relaxed);
    prepare (48000.0);
}

double SpectrumAnalyser::bandCentreHz (int band) noexcept
{
    // Band 17 is 1 kHz and three bands make an octave: band 0 gives 19.7 Hz, band 30 gives 20159
    // Hz.
    return 1000.0 * std::pow (2.0, (band - 17) / 3.0);
}

void SpectrumAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At least a second of audio, give or take the slot the FIFO keeps free: 48000 Hz gives 65536
    // places.
    const int capacity = juce::nextPowerOfTwo (std::max (1, static_cast<int> (sampleRate)));
    fifoBuffer.assign ((size_t) capacity, 0.0f);
    fifo.setTotalSize (capacity);
    fifo.reset();

    std::fill (ring.begin(), ring.end(), 0.0f);
    ringPos = 0;
    smoothedDb.fill (floorDb);
    for (auto& b : bandsDb)
        b.store (floorDb, std::memory_order_relaxed);

    constexpr double sixthOctave = 1.122462048309373;
    const double binWidth = sampleRate / fftSize;
    for (int i = 0; i < numBands; ++i)
    {
        const double centre = bandCentreHz (i);
        // Both edges round up, making the range half open, so a bin on the border goes to the
        // upper band only. At 48 kHz band 0 spans bins 5.99 to 7.54 and takes 6 and 7.
        const int lower = static_cast<int> (std::ceil (centre / sixthOctave / binWidth));
        const int upper = static_cast<int> (std::ceil (centre * sixthOctave / binWidth));
        Band b;
        if (lower < upper)
            b = { lower, upper - 1 };
        else
            b.firstBin = b.lastBin = static_cast<int> (std::lround (centre / binWidth));
        // Leaves out DC and Nyquist; at low sample rates, bands above Nyquist collapse onto the
        // last bin.
        b.firstBin = std::clamp (b.firstBin, 1, fftSize / 2 - 1);
        b.lastBin = std::clamp (b.lastBin, 1, fftSize / 2 - 1);
        bandBins[(size_t) i] = b;
    }
}

void SpectrumAnalyser::pushSamples (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;

    // Whatever does not fit is dropped: the reader is behind and will catch up.
    const auto scope = fifo.write (std::min (n, fifo.getFreeSpace()));
    const float scale = 1.0f / (float) channels;
    // The mono sum of each run as vector passes: channel 0, plus the others,
    // times the scale.
    auto mono = [&] (int from, int start, int size) {
        if (size <= 0)
            return;
        float* to = fifoBuffer.data() + start;
        juce::FloatVectorOperations::copy (to, buffer.getReadPointer (0, from), size);
        for (int c = 1; c < channels; ++c)
            juce::FloatVectorOperations::add (to, buffer.getReadPointer (c, from), size);
        if (channels > 1)
            juce::FloatVectorOperations::multiply (to, scale, size);
    };
    // The free space may wrap round the buffer's end, so the second run continues in the source
    // where the first stopped.
    mono (0, scope.startIndex1, scope.blockSize1);
    mono (scope.blockSize1, scope.startIndex2, scope.blockSize2);
}

int SpectrumAnalyser::update() noexcept
{
    const int ready = fifo.getNumReady();
    if (ready <= 0)
        return 0;

    {
        // The inner block ends the read before the transform starts, which hands the space back to
        // the writer early.
        const auto scope = fifo.read (ready);
        auto take = [&] (int start, int size) {
            for (int k = 0; k < size; ++k)
            {
                ring[(size_t) ringPos] = fifoBuffer[(size_t) (start + k)];
                ringPos = (ringPos + 1) & (fftSize - 1);
            }
        };
        take (scope.startIndex1, scope.blockSize1);
        take (scope.startIndex2, scope.blockSize2);
    }

    // The transform's scratch belongs to the reading thread, not to the
    // analyser: in the plug-in every instance is read on the message thread.
    thread_local std::vector<float> work;
    work.resize ((size_t) (2 * fftSize));
    // Oldest sample first: the ring's write position holds the oldest.
    for (int k = 0; k < fftSize; ++k)
        work[(size_t) k] = ring[(size_t) ((ringPos + k) & (fftSize - 1))] * shared.window[(size_t) k];
    std::fill (work.begin() + fftSize, work.end(), 0.0f);
    shared.fft.performRealOnlyForwardTransform (work.data(), true);

    // Time constants of 50 ms up and 250 ms down, scaled by the samples consumed so the speed
    // doesn't depend on how often update is called. For 2400 samples at 48 kHz the steps are 0.63
    // and 0.18.
    const double rise = 1.0 - std::exp (-ready / (0.05 * sampleRate));
    const double fall = 1.0 - std::exp (-ready / (0.25 * sampleRate));
    // The 2 stands for the negative frequencies left out of the sum. A full-scale sine inside one
    // band thus reads its mean square, 0.5 or -3 dB.
    const double norm = 2.0 / (shared.windowPower * fftSize);
    for (int b = 0; b < numBands; ++b)
    {
        double power = 0.0;
        for (int k = bandBins[(size_t) b].firstBin; k <= bandBins[(size_t) b].lastBin; ++k)
        {
            const double re = work[(size_t) (2 * k)], im = work[(size_t) (2 * k + 1)];
            power += (re * re + im * im) * norm;
        }
        // Avoids the logarithm of zero; a NaN power fails the comparison too and counts as the
        // floor.
        const float level = power > powerFloor ? static_cast<float> (10.0 * std::log10 (power)) : floorDb;
        float& s = smoothedDb[(size_t) b];
        s += static_cast<float> ((level - s) * (level > s ? rise : fall));
        bandsDb[(size_t) b].store (std::max (s, floorDb), std::memory_order_relaxed);
    }
    return ready;
}
} // namespace vesk::dsp
