#include "dsp/LevelMeter.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
void LevelMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void LevelMeter::reset() noexcept
{
    meanSquare = 0.0;
    peak = 0.0f;
    leftEnergy = rightEnergy = crossEnergy = 0.0;
    rmsDb.store (floorDb, std::memory_order_relaxed);
    peakDb.store (floorDb, std::memory_order_relaxed);
    correlation.store (1.0f, std::memory_order_relaxed);
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels == 0 || n == 0)
        return;

    // Stereo in one pass: the sample peak, both energies and the cross energy.
    float blockPeak = 0.0f;
    double sumSquares = 0.0, ll = 0.0, rr = 0.0, lr = 0.0;
    if (channels == 2)
    {
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (l[i]), b = std::abs (r[i]);
            blockPeak = std::max (blockPeak, a > b ? a : b);
            ll += double (l[i]) * l[i];
            rr += double (r[i]) * r[i];
            lr += double (l[i]) * r[i];
        }
        sumSquares = ll + rr;
    }
    else
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                blockPeak = std::max (blockPeak, std::abs (x[i]));
                sumSquares += double (x[i]) * x[i];
            }
        }
    }

    const double d = n / sampleRate;
    meanSquare += (sumSquares / (double (channels) * n) - meanSquare) * (1.0 - std::exp (-d / 0.3));
    peak = std::max (static_cast<float> (peak * std::pow (10.0, -12.0 * d / 20.0)), blockPeak);
    rmsDb.store (powerToDb (meanSquare), std::memory_order_relaxed);
    peakDb.store (peakToDb (peak), std::memory_order_relaxed);

    if (channels >= 2)
    {
        if (channels > 2)
        {
            const float* l = buffer.getReadPointer (0);
            const float* r = buffer.getReadPointer (1);
            ll = rr = lr = 0.0;
            for (int i = 0; i < n; ++i)
            {
                ll += double (l[i]) * l[i];
                rr += double (r[i]) * r[i];
                lr += double (l[i]) * r[i];
            }
        }
        const double h = std::exp (-d);
        leftEnergy = h * leftEnergy + ll;
        rightEnergy = h * rightEnergy + rr;
        crossEnergy = h * crossEnergy + lr;
        const double m = std::sqrt (leftEnergy * rightEnergy);
        correlation.store (m > 1e-12 ? static_cast<float> (std::clamp (crossEnergy / m, -1.0, 1.0)) : 1.0f,
                           std::memory_order_relaxed);
    }
}
} // namespace vesk::dsp
