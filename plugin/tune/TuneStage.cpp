/*
 * Connects the tune engine to the plug-in's parameters and audio buffer. Each process() call reads
 * the parameters, mixes the channels down to mono, runs the engine, blends its shifted and delayed
 * dry outputs by the mix ramp and writes the result to every channel. While the engine runs it
 * calls back hopAnalysed() once per full hop, which feeds the key estimator, the pitch trace and
 * the atomics that getTelemetry() reads. process() does nothing until prepare() has run.
 */
#include "plugin/tune/TuneStage.h"

#include "plugin/tune/FreeBuffers.h"

#include "plugin/params/ParamLayout.h"

#include <algorithm>
#include <cmath>

namespace vesk::eq
{
namespace
{
// The order must match Index: the constructor fills bound in this order and value() picks from it
// by Index.
constexpr std::array<const char*, 10> ids { param::key,     param::scale,     param::inputType, param::retuneSpeed,
                                            param::humanize, param::flexTune, param::formant,   param::transpose,
                                            param::detune,  param::mix };

// Choices and transpose: nearest integer, ties to even.
int nearest (float v) noexcept
{
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return (int) std::nearbyint (v);
}
} // namespace

TuneStage::TuneStage (juce::AudioProcessorValueTreeState& parameters)
{
    for (size_t i = 0; i < ids.size(); ++i)
        bound[i] = { parameters.getRawParameterValue (ids[i]), param::slotOf (ids[i]) };
    // The engine keeps a plain pointer, so the stage must stay at this address while the engine
    // can call it.
    engine.setListener (this); // the trace FIFO starts out holding unvoiced points
}

float TuneStage::value (Index i, const vesk::plugin::ParamMap::Frame& frame, float fallback) const noexcept
{
    const auto& b = bound[(size_t) i];
    // A parameter that was not found has a null pointer; its fallback still goes through
    // frame.apply().
    const float raw = b.raw != nullptr ? b.raw->load (std::memory_order_relaxed) : fallback;
    return frame.apply (b.slot, raw);
}

float TuneStage::rawMix() const noexcept
{
    const auto* raw = bound[(size_t) mix].raw;
    // Reads the parameter without a frame, as reset() has none to apply. 100 percent becomes 1.
    return (raw != nullptr ? raw->load (std::memory_order_relaxed) : 100.0f) * 0.01f;
}

vesk::tune::TuneEngine::Parameters TuneStage::readParameters (const vesk::plugin::ParamMap::Frame& frame) const noexcept
{
    // A default-built set supplies most fallbacks, so they follow the engine's own defaults.
    const vesk::tune::TuneEngine::Parameters d;
    vesk::tune::TuneEngine::Parameters p;
    p.key = nearest (value (key, frame, (float) d.key));
    p.scale = nearest (value (scale, frame, (float) d.scale));
    p.inputType = nearest (value (inputType, frame, (float) d.inputType));
    p.retuneMs = value (retuneSpeed, frame, d.retuneMs);
    p.humanize = value (humanize, frame, 0.0f) / 100.0f;
    p.flexTune = value (flexTune, frame, 0.0f) / 100.0f;
    p.formantSemitones = value (formant, frame, d.formantSemitones);
    p.transpose = nearest (value (transpose, frame, (float) d.transpose));
    p.detuneCents = value (detune, frame, d.detuneCents);
    return p;
}

void TuneStage::prepare (double sampleRate, int maximumBlockSize)
{
    engine.prepare (sampleRate);
    // Needs engine.prepare() first, because the hop size depends on the sample rate.
    const double hopRate = sampleRate / engine.hopSize();
    // As a one-pole step per hop this gives a time constant of about one second: at 375 hops per
    // second each hop closes 1/375 of the gap.
    averaging = (float) (1.0 / hopRate);
    // At 375 hops per second, 3.75 rounds to 4, so the trace gets 93.75 points per second. The
    // floor of 1 keeps the divisor below from being zero.
    traceDecimation = std::max (1, (int) std::nearbyint (hopRate / 100.0));
    traceFifo.setPointsPerSecond ((float) (hopRate / traceDecimation));
    keyEstimator.prepare (hopRate);

    blockSize = std::max (1, maximumBlockSize);
    // One allocation holds three runs of blockSize samples: mono, shifted and dry, in that order.
    scratch.assign ((size_t) (3 * blockSize), 0.0f);
    mixRamp.setRampLength ((int) std::floor (0.02 * sampleRate));
    prepared = true;
    reset();
}

void TuneStage::release()
{
    engine.release();
    vesk::tune::freeBuffers (scratch);
}

void TuneStage::reset() noexcept
{
    engine.reset();
    keyEstimator.reset();
    traceCounter = 0;
    voicedAverage = correctionAverage = 0.0f;
    telemetryVoiced.store (0.0f, std::memory_order_relaxed);
    // Jumping starts playback at the present mix instead of gliding from an old one.
    mixRamp.jumpTo (rawMix());
}

void TuneStage::process (juce::AudioBuffer<float>& buffer, const vesk::plugin::ParamMap::Frame& frame) noexcept
{
    const int channels = buffer.getNumChannels();
    if (! prepared || channels == 0)
        return;

    engine.setParameters (readParameters (frame));
    // A target within float rounding of the present one keeps the ramp going.
    mixRamp.setTarget (value (mix, frame, 100.0f) / 100.0f);

    float* mono = scratch.data();
    float* shifted = mono + blockSize;
    float* dry = shifted + blockSize;
    const float channelScale = 1.0f / (float) channels;
    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        // Buffers longer than the prepared size are split to fit scratch: 700 samples with
        // blockSize 512 go as 512, then 188. All pieces share the parameters set above.
        const int n = std::min (blockSize, total - start);
        // Vector passes of the same sums and products, rounded as the plain loops.
        std::copy_n (buffer.getReadPointer (0, start), n, mono);
        for (int c = 1; c < channels; ++c)
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (c, start), n);
        if (channels > 1)
            juce::FloatVectorOperations::multiply (mono, channelScale, n);

        engine.process (mono, shifted, dry, n);
        if (mixRamp.isGliding())
            for (int i = 0; i < n; ++i)
            {
                // The engine has finished reading mono, so it can hold the result. Both inputs to
                // the blend carry the same delay, which keeps them aligned at any mix.
                const float g = mixRamp.next();
                mono[i] = dry[i] + (shifted[i] - dry[i]) * g;
            }
        else
        {
            // At rest the mix is one number for the whole block:
            // dry + (shifted - dry) * g, the same roundings in three passes.
            const float g = mixRamp.next();
            juce::FloatVectorOperations::subtract (mono, shifted, dry, n);
            juce::FloatVectorOperations::multiply (mono, g, n);
            juce::FloatVectorOperations::add (mono, dry, n);
        }
        for (int c = 0; c < channels; ++c)
            std::copy_n (mono, n, buffer.getWritePointer (c, start));
    }
}

void TuneStage::hopAnalysed (const vesk::tune::TuneEngine::HopInfo& info)
{
    voicedAverage += ((info.voiced ? 1.0f : 0.0f) - voicedAverage) * averaging;
    telemetryVoiced.store (voicedAverage, std::memory_order_relaxed);

    vesk::tune::TracePoint point;
    // Stays at -1 on an unvoiced hop, when the trace point also keeps its default value.
    float detectedNote = -1.0f;
    if (info.voiced)
    {
        detectedNote = (float) vesk::tune::PitchCorrector::midiFromHz (info.detectedHz, 0.0);
        point = { detectedNote, (float) vesk::tune::PitchCorrector::midiFromHz (info.correctedHz, 0.0) };
        // Moves on voiced hops only, so the average, like the frequency and target below, holds
        // its last value through unvoiced stretches.
        correctionAverage += (std::abs (info.correctionCents) - correctionAverage) * averaging;
        telemetryHz.store (info.detectedHz, std::memory_order_relaxed);
        telemetryTarget.store (info.targetMidi, std::memory_order_relaxed);
        telemetryCents.store (correctionAverage, std::memory_order_relaxed);
    }
    keyEstimator.update (detectedNote, info.confidence, info.voiced);

    if (++traceCounter >= traceDecimation)
    {
        // The point pushed is the current hop's; those of the hops between are dropped, not
        // averaged.
        traceCounter = 0;
        traceFifo.push (point);
    }
}

TuneStage::Telemetry TuneStage::getTelemetry() const noexcept
{
    // Each value is loaded on its own, so a read during hopAnalysed() may combine values from two
    // hops.
    return { telemetryVoiced.load (std::memory_order_relaxed), telemetryHz.load (std::memory_order_relaxed),
             telemetryTarget.load (std::memory_order_relaxed), telemetryCents.load (std::memory_order_relaxed) };
}
} // namespace vesk::eq
