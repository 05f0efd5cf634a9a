#include "dsp/LevelMeter.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
void LevelMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    decayLength = 0;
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

    // Stereo in one pass: the sample peak, both energies and the cross energy,
    // each summed in four lanes so the loop runs as vectors.
    float blockPeak = 0.0f;
    double sumSquares = 0.0, ll = 0.0, rr = 0.0, lr = 0.0;
    if (channels == 2)
    {
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (1);
        double lanesLl[4] = {}, lanesRr[4] = {}, lanesLr[4] = {};
        float lanesPeak[4] = {};
        int i = 0;
        const auto add = [&] (int k, float x, float y) {
            const float a = std::abs (x), b = std::abs (y);
            const float m = a > b ? a : b;
            lanesPeak[k] = m > lanesPeak[k] ? m : lanesPeak[k];
            lanesLl[k] += double (x) * x;
            lanesRr[k] += double (y) * y;
            lanesLr[k] += double (x) * y;
        };
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < 4; ++k)
                add (k, l[i + k], r[i + k]);
        for (int k = 0; i < n; ++i, ++k)
            add (k, l[i], r[i]);
        ll = (lanesLl[0] + lanesLl[1]) + (lanesLl[2] + lanesLl[3]);
        rr = (lanesRr[0] + lanesRr[1]) + (lanesRr[2] + lanesRr[3]);
        lr = (lanesLr[0] + lanesLr[1]) + (lanesLr[2] + lanesLr[3]);
        blockPeak = std::max (std::max (lanesPeak[0], lanesPeak[1]), std::max (lanesPeak[2], lanesPeak[3]));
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

    // The decays over a block, worked out again only when the block length moves.
    if (n != decayLength)
    {
        const double d = n / sampleRate;
        decayLength = n;
        rmsFollow = 1.0 - std::exp (-d / 0.3);
        peakFall = std::pow (10.0, -12.0 * d / 20.0);
        correlationDecay = std::exp (-d);
    }
    meanSquare += (sumSquares / (double (channels) * n) - meanSquare) * rmsFollow;
    peak = std::max (static_cast<float> (peak * peakFall), blockPeak);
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
        const double h = correlationDecay;
        leftEnergy = h * leftEnergy + ll;
        rightEnergy = h * rightEnergy + rr;
        crossEnergy = h * crossEnergy + lr;
        const double m = std::sqrt (leftEnergy * rightEnergy);
        correlation.store (m > 1e-12 ? static_cast<float> (std::clamp (crossEnergy / m, -1.0, 1.0)) : 1.0f,
                           std::memory_order_relaxed);
    }
}
} // namespace vesk::dsp
