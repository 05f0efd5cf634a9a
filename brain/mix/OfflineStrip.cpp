/*
 * Runs a track's audio in place through a chain of channel-strip processors, and separately sums a
 * track into a stereo mix. renderStrip evens out the channel lengths, gives the gate a pass of its
 * own over the whole track when it is on, then sets up the other processors once and feeds them
 * consecutive views of up to 512 samples. Settings are read through param, so a parameter the
 * instance lacks falls back to a fixed default. placeInMix adds to what the mix already holds and
 * never lengthens it, so the mix must have its size beforehand.
 */
#include "brain/mix/OfflineStrip.h"

#include "brain/base/Rounding.h"
#include "dsp/ChannelEq.h"
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/Space.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::brain::offline
{
namespace
{
constexpr int blockSize = 512;

// The instance's value of the parameter, else the plug-in's own default.
float param (const Instance& instance, const char* id, float fallback)
{
    if (const auto* spec = instance.findSpec (id))
        return (float) instance.valueOf (*spec);
    return fallback;
}

// A buffer over the channels' own memory from position at, n samples long.
juce::AudioBuffer<float> view (Channels& channels, std::vector<float*>& pointers, std::size_t at, int n)
{
    // The buffer only refers to the channels' samples, so processing it changes them directly. It
    // is valid until a channel is resized, and every channel must hold at least at + n samples.
    for (std::size_t c = 0; c < channels.size(); ++c)
        pointers[c] = channels[c].data() + at;
    return juce::AudioBuffer<float> (pointers.data(), (int) channels.size(), n);
}

// Kept apart from the main block loop because the gate delays its output: this pass feeds it extra
// silence and shifts the result back, so the later processors get audio that lines up with the
// input.
void gatePass (Channels& channels, double sampleRate, const Instance& instance)
{
    dsp::NoiseGate gate;
    gate.prepare (sampleRate);
    gate.setParams ({ true, param (instance, "gateThreshold", -50.0f), param (instance, "gateRange", 20.0f),
                      param (instance, "gateAttack", 1.0f), param (instance, "gateHold", 60.0f), param (instance, "gateRelease", 120.0f) },
                    true);

    const auto numChannels = (int) channels.size();
    const auto length = channels.front().size();
    const auto lookAhead = (std::size_t) gate.getLatencySamples();
    juce::AudioBuffer<float> work (numChannels, blockSize);
    // Runs past the end by the look-ahead so that the last real samples come out too. With 1000
    // samples and a look-ahead of 48, the loop covers 1048 in blocks of 512, 512 and 24.
    for (std::size_t p = 0; p < length + lookAhead; p += blockSize)
    {
        const auto n = (int) std::min<std::size_t> (blockSize, length + lookAhead - p);
        work.clear();
        // Beyond the end nothing is copied, and the cleared buffer supplies the silence that
        // pushes the delayed tail out.
        const auto available = p < length ? std::min<std::size_t> ((std::size_t) n, length - p) : 0;
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (channels[(std::size_t) c].data() + p, available, work.getWritePointer (c));
        // Wraps just the first n samples of work, so a short last block is not processed at the
        // full 512.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, n);
        gate.process (block);
        // The output lags by the look-ahead: sample p + i belongs at p + i - L.
        for (int i = 0; i < n; ++i)
        {
            const auto position = p + (std::size_t) i;
            if (position < lookAhead)
                continue;
            // The write position never runs ahead of the input still to be read, because this
            // block was copied into work first and the result lands at or before it.
            for (int c = 0; c < numChannels; ++c)
                channels[(std::size_t) c][position - lookAhead] = work.getSample (c, i);
        }
    }
}
} // namespace

void renderStrip (Channels& channels, double sampleRate, const Instance& instance, double tempoBpm)
{
    if (channels.empty() || channels.front().empty())
        return;
    const auto length = channels.front().size();
    for (auto& channel : channels)
        channel.resize (length); // every channel as long as the first
    const auto numChannels = (int) channels.size();
    const auto role = instance.role();

    // A twentieth of the decibels is the exponent of ten: 6 dB gives 10^0.3, about 2.0, and 0 dB
    // gives 1.
    const float inputGain = exp10f (param (instance, "inputGain", 0.0f) * 0.05f);
    const float outputGain = exp10f (param (instance, "outputGain", 0.0f) * 0.05f);

    // The gate comes before the input gain, so its threshold applies to the audio as captured. An
    // instance without a gateOn parameter gets no gate.
    if (const auto* gateOn = instance.findSpec ("gateOn"); gateOn != nullptr && instance.valueOf (*gateOn) >= 0.5)
        gatePass (channels, sampleRate, instance);

    // The processors are created once, outside the block loop, so that what they remember carries
    // over from one block to the next. Creating them per block would restart them every 512
    // samples.
    dsp::ChannelEq eq;
    eq.prepare (sampleRate, numChannels, dsp::ChannelEq::strip);
    dsp::ChannelEq::Params eqParams;
    eqParams.highPassHz = param (instance, "hpfFreq", 20.0f);
    eqParams.lowShelfHz = param (instance, "lowShelfFreq", 120.0f);
    eqParams.lowShelfDb = param (instance, "lowShelfGain", 0.0f);
    eqParams.peakHz = param (instance, "peak1Freq", 400.0f);
    eqParams.peakDb = param (instance, "peak1Gain", 0.0f);
    eqParams.peakQ = param (instance, "peak1Q", 1.0f);
    eqParams.peak2Hz = param (instance, "peak2Freq", 3000.0f);
    eqParams.peak2Db = param (instance, "peak2Gain", 0.0f);
    eqParams.peak2Q = param (instance, "peak2Q", 1.0f);
    eqParams.highShelfHz = param (instance, "highShelfFreq", 10000.0f);
    eqParams.highShelfDb = param (instance, "highShelfGain", 0.0f);
    eq.setParams (eqParams, true);

    dsp::Compressor compressor;
    compressor.prepare (sampleRate);
    compressor.setParams ({ param (instance, "compThreshold", 0.0f), param (instance, "compRatio", 2.0f), param (instance, "compAttack", 10.0f),
                            param (instance, "compRelease", 120.0f), param (instance, "compMakeup", 0.0f), 6.0f },
                          true);

    dsp::DeEsser deEsser;
    deEsser.prepare (sampleRate);
    deEsser.setParams (param (instance, "deessFreq", 6500.0f), param (instance, "deessAmount", 0.0f), true);

    dsp::Saturator saturator;
    saturator.prepare (sampleRate, blockSize, numChannels);
    saturator.setDrive (param (instance, "saturation", 0.0f), true);

    dsp::Space space;
    space.prepare (sampleRate, blockSize, numChannels);
    dsp::Space::Params spaceParams;
    spaceParams.reverbMix = param (instance, "spaceReverbMix", 0.0f);
    spaceParams.reverbDecay = param (instance, "spaceReverbDecay", 1.6f);
    spaceParams.preDelayMs = param (instance, "spacePreDelay", 20.0f);
    spaceParams.reverbHighCutHz = param (instance, "spaceReverbHighCut", 8000.0f);
    spaceParams.delayMix = param (instance, "spaceDelayMix", 0.0f);
    spaceParams.delayDivision = delayDivisionFor (param (instance, "spaceDelayTime", 1.0f));
    spaceParams.delayFeedback = param (instance, "spaceDelayFeedback", 30.0f);
    spaceParams.delayHighCutHz = param (instance, "spaceDelayHighCut", 6000.0f);
    spaceParams.pingPong = param (instance, "spaceDelayPingPong", 0.0f) >= 0.5f;
    spaceParams.tempoBpm = tempoBpm;
    space.setParams (spaceParams, true);

    std::vector<float*> pointers (channels.size());
    // The loop stops at the track's own length, so reverb or delay still sounding after the last
    // sample is not kept.
    for (std::size_t at = 0; at < length; at += blockSize)
    {
        const auto n = (int) std::min<std::size_t> (blockSize, length - at);
        auto block = view (channels, pointers, at, n);
        block.applyGain (inputGain);
        eq.process (block);
        // The de-esser and the reverb and delay run for the vocal role only; other roles go from
        // the EQ straight to compression and saturation.
        if (role == Role::Vocal)
        {
            deEsser.process (block);
            compressor.process (block);
            saturator.process (block);
            space.process (block);
        }
        else
        {
            compressor.process (block);
            saturator.process (block);
        }
        block.applyGain (outputGain);
    }
}

dsp::TempoDelay::Division delayDivisionFor (double choice)
{
    // Clamping after rounding keeps the cast inside the five divisions: 2.5 gives 2, 3.5 gives 4,
    // and 9 is held at 4.
    const auto index = std::clamp<long long> (roundHalfEven (choice), 0, 4);
    return (dsp::TempoDelay::Division) index;
}

void placeInMix (const Channels& channels, std::size_t start, double faderDb, double pan, Stereo& mix)
{
    if (faderDb <= -99.0 || channels.empty())
        return;
    const double gain = exp10f ((float) faderDb * 0.05f);
    const double p = std::clamp (pan, -1.0, 1.0);

    const bool mono = channels.size() == 1;
    const auto& leftSource = channels[0];
    const auto& rightSource = mono ? channels[0] : channels[1];
    double leftFactor, rightFactor;
    if (mono)
    {
        // Centre gives both sides cos(pi/4), about 0.707, so the summed power stays constant; at
        // -1 the left factor is 1 and the right 0.
        leftFactor = std::cos ((p + 1.0) * std::numbers::pi / 4.0);
        rightFactor = std::sin ((p + 1.0) * std::numbers::pi / 4.0);
    }
    else
    {
        // Balance only turns the far side down: pan 0.5 gives left 0.5 and right 1, and the centre
        // leaves both at 1.
        leftFactor = std::min (1.0 - p, 1.0);
        rightFactor = std::min (1.0 + p, 1.0);
    }
    leftFactor *= gain;
    rightFactor *= gain;

    // A start beyond the mix's end makes end smaller than start, so the loop adds nothing.
    const auto end = std::min (start + leftSource.size(), mix.left.size());
    for (std::size_t i = start; i < end; ++i)
    {
        const auto at = i - start;
        mix.left[i] += (float) ((double) leftSource[at] * leftFactor);
        if (at < rightSource.size() && i < mix.right.size())
            mix.right[i] += (float) ((double) rightSource[at] * rightFactor);
    }
}
} // namespace vesk::brain::offline
