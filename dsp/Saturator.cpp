/*
 * Runs each buffer through two parallel paths: a dry copy held back in per-channel rings, and a
 * wet copy that is upsampled, driven into tanh, level-corrected from a precomputed table and
 * downsampled. The two are crossfaded sample by sample, with drive gain, compensation and mix all
 * derived from one gliding drive value. When that value rests at zero, only the delayed dry copy
 * is output. prepare sizes the working buffers and must run before process, which passes audio
 * through untouched until then.
 */
#include "dsp/Saturator.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
Saturator::Saturator()
{
    // Entry i: the drive gain 0.1 x 10^((18 i / 64) / 20) on a Gaussian signal of
    // RMS 0.1, tanh applied, its mean square integrated (trapezoids of 0.05 over
    // [-6, 6] against the normal density), and the gain back to RMS 0.1.
    constexpr double densityAtSix = 6.075882849823286e-9;
    constexpr double sqrtTwoPi = 2.5066282746310002;
    for (int i = 0; i < tableSize; ++i)
    {
        // The signal's RMS is folded into the gain, so x below runs over a unit normal. Entry 0
        // gives a = 0.1 and entry 64, at 18 dB, about 0.794.
        const double a = 0.1 * std::pow (10.0, (18.0 * i / 64.0) / 20.0);
        const double t0 = std::tanh (-6.0 * a);
        // The left end of the trapezoid sum, at half weight; the loop adds the other 240 points
        // and halves the last.
        double s = 0.5 * t0 * t0 * densityAtSix;
        for (int k = 1; k <= 240; ++k)
        {
            const double x = -6.0 + 0.05 * k;
            const double w = k == 240 ? 0.5 : 1.0;
            const double t = std::tanh (a * x);
            s += w * t * t * std::exp (-x * x / 2.0) / sqrtTwoPi;
        }
        table[(size_t) i] = static_cast<float> (0.1 / std::sqrt (0.05 * s));
    }
}

void Saturator::prepare (double newSampleRate, int maxBlockSize, int channels)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, maxBlockSize);
    numChannels = std::max (0, channels);

    // One stage means a factor of two, which the k / 2 indexing in processChunk relies on. The
    // last argument asks for a whole-sample latency, so the dry rings can match it exactly.
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) std::max (1, numChannels), 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
    oversampler->initProcessing ((size_t) maxBlock);
    latency = static_cast<int> (std::lround (oversampler->getLatencyInSamples()));

    dry.setSize (std::max (1, numChannels), maxBlock);
    dryDelay.assign ((size_t) numChannels, std::vector<float> ((size_t) latency, 0.0f));
    dryPos.assign ((size_t) numChannels, 0);
    driveGain.assign ((size_t) maxBlock, 1.0f);
    compensation.assign ((size_t) maxBlock, 1.0f);
    wetMix.assign ((size_t) maxBlock, 0.0f);

    driveValue.setRampLength (sampleRate, glideSeconds);
    driveValue.jumpTo (0.0f);
    oversampler->reset();
    oversamplerClean = true;
}

void Saturator::setDrive (float percent, bool immediate) noexcept
{
    // The clamp keeps the drive within the table's range: 150 percent becomes 1.
    driveValue.set (std::clamp (percent * 0.01f, 0.0f, 1.0f), immediate);
}

// Clears the audio history only; the drive and any glide under way carry on.
void Saturator::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();
    for (auto& d : dryDelay)
        std::fill (d.begin(), d.end(), 0.0f);
    std::fill (dryPos.begin(), dryPos.end(), 0);
    oversamplerClean = true;
}

float Saturator::compensationFor (float d) const noexcept
{
    const float m = 64.0f * d;
    // Stopping at the last but one entry leaves a right neighbour to read. A drive of 1 gives m =
    // 64 and i = 63, so the fraction is 1 and the result is the last entry.
    const int i = std::clamp (static_cast<int> (m), 0, tableSize - 2);
    return table[(size_t) i] + (m - (float) i) * (table[(size_t) i + 1] - table[(size_t) i]);
}

void Saturator::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (numChannels, buffer.getNumChannels());
    if (n < 1 || channels < 1 || oversampler == nullptr)
        return;

    // Hosts may send more samples than prepared for; pieces of at most maxBlock fit the
    // preallocated buffers.
    for (int start = 0; start < n; start += maxBlock)
        processChunk (buffer, start, std::min (maxBlock, n - start), channels);
}

void Saturator::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int channels) noexcept
{
    // Dry path, delayed by the oversampler's latency.
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c, start);
        float* d = dry.getWritePointer (c);
        // The rings are empty at zero latency, and the run loop below would never advance.
        if (latency == 0)
        {
            std::copy (in, in + n, d);
            continue;
        }
        auto& ring = dryDelay[(size_t) c];
        int pos = dryPos[(size_t) c];
        // Each slot gives its sample before it takes the new one, a run at a time.
        for (int j = 0; j < n;)
        {
            // A run stops at the ring's end. With a latency of 3, pos 2 and n 5, the runs are 1, 3
            // and 1, leaving pos at 1.
            const int run = std::min (n - j, latency - pos);
            std::copy (ring.data() + pos, ring.data() + pos + run, d + j);
            std::copy (in + j, in + j + run, ring.data() + pos);
            j += run;
            pos += run;
            if (pos == latency)
                pos = 0;
        }
        dryPos[(size_t) c] = pos;
    }

    // At a drive of 0 the wet mix is 0 too, so leaving the wet path out here makes no jump. A
    // glide down to 0 still takes the full path.
    if (! driveValue.isGliding() && driveValue.target() <= 0.0f)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, start, dry, c, 0, n);
        // Clears the filters once on coming to rest, so a later drive does not start with old
        // audio in them.
        if (! oversamplerClean)
        {
            oversampler->reset();
            oversamplerClean = true;
        }
        return;
    }

    oversamplerClean = false;
    // Worked out once per sample and shared by the channels, so the glide advances at the same
    // pace whatever their number. A drive of 0.5 gives 9 dB, a gain of about 2.82; one of 0.025
    // gives a half-wet mix.
    for (int j = 0; j < n; ++j)
    {
        const float g = driveValue.next();
        driveGain[(size_t) j] = std::pow (10.0f, g * maxDriveDb * 0.05f);
        compensation[(size_t) j] = compensationFor (g);
        wetMix[(size_t) j] = std::min (g / fadeInDrive, 1.0f);
    }

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) start, (size_t) n);
    auto up = oversampler->processSamplesUp (block);
    for (int c = 0; c < channels; ++c)
    {
        float* x = up.getChannelPointer ((size_t) c);
        for (size_t k = 0; k < up.getNumSamples(); ++k)
            x[k] = std::tanh (x[k] * driveGain[k / 2]) * compensation[k / 2];
    }
    oversampler->processSamplesDown (block);

    for (int c = 0; c < channels; ++c)
    {
        float* out = buffer.getWritePointer (c, start);
        const float* d = dry.getReadPointer (c);
        for (int j = 0; j < n; ++j)
            out[j] = d[j] + (out[j] - d[j]) * wetMix[(size_t) j];
    }
}
} // namespace vesk::dsp
