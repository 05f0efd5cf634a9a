#include "brain/moves/BeatOnsets.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Adds the positive level rises over 12 ms of one band, counted only where the
// band is within 50 dB of its loudest frame, so noise in the quiet parts of a
// loop does not read as onsets.
void addRises (const std::vector<double>& levels, std::vector<double>& envelope)
{
    if (levels.size() < 4)
        return;
    const double loudest = *std::max_element (levels.begin(), levels.end());
    const auto n = std::min (levels.size(), envelope.size());
    for (std::size_t i = 3; i < n; ++i)
        if (levels[i] > loudest - 50.0)
            envelope[i] += std::max (0.0, levels[i] - levels[i - 3]);
}

// The amplitude rises over 12 ms of one band against its loudest frame. Before
// the buffer is silence, so music that starts on its first sample (a loop, a
// capture cut on the bar) has its first hit too.
void addAmplitudeRises (const std::vector<double>& levels, std::vector<double>& envelope)
{
    if (levels.size() < 4)
        return;
    const double loudest = *std::max_element (levels.begin(), levels.end());
    std::vector<double> amplitude (levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        amplitude[i] = std::pow (10.0, (levels[i] - loudest) / 20.0);
    const auto n = std::min (levels.size(), envelope.size());
    for (std::size_t i = 0; i < n; ++i)
        envelope[i] += std::max (0.0, amplitude[i] - (i >= 3 ? amplitude[i - 3] : 0.0));
}

// The running sum of squares P kept only where frames start (every hop samples)
// and at the end: enough for windows that are whole numbers of hops, without a
// value per sample. marks[k] = P[min(k * hop, n)], for k = 0 ... frames.
struct EnergyMarks
{
    explicit EnergyMarks (std::size_t count, std::size_t hopSize)
        : n (count), hop (hopSize), frames ((count + hopSize - 1) / hopSize)
    {
        marks.reserve (frames + 1);
    }

    void add (double square) noexcept
    {
        if (untilMark == 0)
        {
            marks.push_back (sum);
            untilMark = hop;
        }
        --untilMark;
        sum += square;
    }

    std::vector<double> levels (std::size_t window)
    {
        marks.push_back (sum); // P[n]
        std::vector<double> out;
        out.reserve (frames);
        const auto steps = window / hop;
        for (std::size_t k = 0; k < frames; ++k)
        {
            const auto i = k * hop;
            const auto e = std::min (i + window, n);
            const double count = window == 0 ? 1.0 : (double) (e - i);
            const double end = e == n ? marks[frames] : marks[k + steps];
            out.push_back (10.0 * std::log10 (std::max (1e-10, (end - marks[k]) / count)));
        }
        return out;
    }

    std::size_t n, hop, frames, untilMark = 0;
    double sum = 0.0;
    std::vector<double> marks;
};
} // namespace

std::vector<double> shortTimeLevelDb (const std::vector<float>& samples, std::size_t hop, std::size_t window)
{
    const auto n = samples.size();
    if (n == 0 || hop == 0)
        return {};
    if (window % hop == 0)
    {
        EnergyMarks energy (n, hop);
        for (float x : samples)
            energy.add ((double) x * (double) x);
        return energy.levels (window);
    }

    std::vector<double> energy (n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + (double) samples[i] * (double) samples[i];
    std::vector<double> levels;
    levels.reserve ((n + hop - 1) / hop);
    for (std::size_t i = 0; i < n; i += hop)
    {
        const auto e = std::min (i + window, n);
        levels.push_back (10.0 * std::log10 (std::max (1e-10, (energy[e] - energy[i]) / (double) (e - i))));
    }
    return levels;
}

OnsetEnvelope onsetEnvelope (const std::vector<float>& samples, double sampleRate)
{
    OnsetEnvelope env;
    env.hop = (std::uint64_t) std::max<long long> (1, roundHalfAway (0.004 * sampleRate));
    const auto frames = (samples.size() + env.hop - 1) / env.hop;
    env.onsets.assign (frames, 0.0);
    env.lowOnsets.assign (frames, 0.0);
    env.strength.assign (frames, 0.0);
    env.kickStrength.assign (frames, 0.0);
    env.highStrength.assign (frames, 0.0);
    if (samples.empty())
        return env;

    // The bands are filtered and their energies summed in one pass; only the
    // frame marks are kept. The kick band is the low band through a further
    // 100 Hz pole, which leaves a snare's body well below a kick.
    const double kLow = 1.0 - std::exp (-2.0 * pi * 200.0 / sampleRate);
    const double kHigh = 1.0 - std::exp (-2.0 * pi * 2000.0 / sampleRate);
    const double kKick = 1.0 - std::exp (-2.0 * pi * 100.0 / sampleRate);
    const auto hop = (std::size_t) env.hop;
    EnergyMarks low (samples.size(), hop), mid (samples.size(), hop), kick (samples.size(), hop), high (samples.size(), hop);
    double yLow = 0.0, yHigh = 0.0, yKick = 0.0;
    double whole = 0.0, kickEnergy = 0.0, highEnergy = 0.0;
    for (float x : samples)
    {
        yLow += kLow * ((double) x - yLow);
        yHigh += kHigh * ((double) x - yHigh);
        yKick += kKick * (yLow - yKick);
        const float l = (float) yLow;
        const float m = (float) yHigh - l;
        low.add ((double) l * (double) l);
        mid.add ((double) m * (double) m);
        kick.add (yKick * yKick);
        const double h = (double) x - (double) (float) yHigh;
        high.add (h * h);
        whole += (double) x * (double) x;
        kickEnergy += yKick * yKick;
        highEnergy += h * h;
    }
    if (whole > 0.0)
    {
        env.kickShare = kickEnergy / whole;
        env.highShare = highEnergy / whole;
    }

    // Rises of the low band go into both envelopes, then those of the mid band.
    const auto lowLevels = low.levels (2 * hop);
    addRises (lowLevels, env.lowOnsets);
    addRises (lowLevels, env.onsets);
    const auto midLevels = mid.levels (2 * hop);
    addRises (midLevels, env.onsets);
    addAmplitudeRises (kick.levels (2 * hop), env.kickStrength);
    addAmplitudeRises (lowLevels, env.strength);
    addAmplitudeRises (midLevels, env.strength);
    addAmplitudeRises (high.levels (2 * hop), env.highStrength);
    return env;
}

const std::vector<double>& loudHits (const OnsetEnvelope& envelope)
{
    return envelope.strength.size() == envelope.onsets.size() ? envelope.strength : envelope.onsets;
}

const std::vector<double>& kickHits (const OnsetEnvelope& envelope)
{
    return envelope.kickStrength.size() == envelope.lowOnsets.size() ? envelope.kickStrength : envelope.lowOnsets;
}

bool withoutDrums (const OnsetEnvelope& envelope)
{
    // On the bench's tune half, textures without drums held 0.01 to 0.12 of
    // their energy in the kick band (those read at the double tempo at most
    // 0.05) and at most 0.12 above the mid band; kits read at 150 BPM or more
    // held 0.14 or more in the kick band, and a percussion loop without a
    // kick 0.36 above the mid band.
    // An envelope built by hand without the strengths has no energies to tell.
    constexpr double kickShareOfKits = 0.1, highShareOfKits = 0.2;
    const bool measured = envelope.strength.size() == envelope.onsets.size() && ! envelope.onsets.empty();
    return measured && envelope.kickShare < kickShareOfKits && envelope.highShare < highShareOfKits;
}

double spreadOf (const std::vector<double>& onsets)
{
    if (onsets.empty())
        return 0.0;
    double mean = 0.0, spread = 0.0;
    for (double o : onsets)
        mean += o;
    mean /= (double) onsets.size();
    for (double o : onsets)
        spread += (o - mean) * (o - mean);
    return std::sqrt (spread / (double) onsets.size());
}
} // namespace vesk::brain::beat
