/*
 * Runs a stereo mix block by block through EQ, glue compressor, width and limiter, and meters what
 * comes out. The solver calls that render repeatedly, feeding each measured loudness back into the
 * limiter drive until the target is met or a stop condition ends the search. Processors, meter and
 * buffers are created afresh inside each render, so no state carries over from one render to the
 * next. The caller supplies the first measurement, which the search counts as its first render.
 */
#include "brain/mix/OfflineMaster.h"

#include "dsp/ChannelEq.h"
#include "dsp/Compressor.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/StereoWidth.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::offline
{
namespace
{
constexpr int blockSize = 512;

void readInto (const Instance& instance, const char* id, float& field)
{
    if (const auto* spec = instance.findSpec (id))
        field = (float) instance.valueOf (*spec);
}

bool cancelled (const CancelFn& cancel)
{
    // An empty std::function throws when called, so it is tested first and means the work is never
    // cancelled.
    return cancel && cancel();
}
} // namespace

MasterParams MasterParams::from (const Instance& instance)
{
    MasterParams p;
    readInto (instance, "masterLowShelfFreq", p.masterLowShelfFreq);
    readInto (instance, "masterLowShelfGain", p.masterLowShelfGain);
    readInto (instance, "midFreq", p.midFreq);
    readInto (instance, "midGain", p.midGain);
    readInto (instance, "midQ", p.midQ);
    readInto (instance, "masterHighShelfFreq", p.masterHighShelfFreq);
    readInto (instance, "masterHighShelfGain", p.masterHighShelfGain);
    readInto (instance, "glueThreshold", p.glueThreshold);
    readInto (instance, "glueRatio", p.glueRatio);
    readInto (instance, "glueAttack", p.glueAttack);
    readInto (instance, "glueRelease", p.glueRelease);
    readInto (instance, "glueMakeup", p.glueMakeup);
    readInto (instance, "width", p.width);
    readInto (instance, "limiterGain", p.limiterGain);
    readInto (instance, "limiterCeiling", p.limiterCeiling);
    readInto (instance, "targetLufs", p.targetLufs);
    return p;
}

Measurement measureMaster (const Stereo& input, double sampleRate, const MasterParams& params, const CancelFn& cancel, Stereo* output)
{
    dsp::ChannelEq eq;
    eq.prepare (sampleRate, 2, dsp::ChannelEq::master);
    dsp::Compressor glue;
    glue.prepare (sampleRate);
    dsp::StereoWidth width;
    width.prepare (sampleRate);
    dsp::Limiter limiter;
    limiter.prepare (sampleRate, 2);
    dsp::LoudnessMeter meter;
    meter.prepare (sampleRate, 2);

    dsp::ChannelEq::Params eqParams;
    eqParams.highPassHz = 20.0f;
    eqParams.lowShelfHz = params.masterLowShelfFreq;
    eqParams.lowShelfDb = params.masterLowShelfGain;
    eqParams.peakHz = params.midFreq;
    eqParams.peakDb = params.midGain;
    eqParams.peakQ = params.midQ;
    // The second peak has no master parameter; it is held at 0 dB of gain.
    eqParams.peak2Hz = 3000.0f;
    eqParams.peak2Db = 0.0f;
    eqParams.peak2Q = 1.0f;
    eqParams.highShelfHz = params.masterHighShelfFreq;
    eqParams.highShelfDb = params.masterHighShelfGain;
    eq.setParams (eqParams, true);
    glue.setParams ({ params.glueThreshold, params.glueRatio, params.glueAttack, params.glueRelease, params.glueMakeup, 8.0f }, true);
    width.setWidth (params.width, true);
    limiter.setCeilingDb (params.limiterCeiling);
    // Decibels to linear gain: 6 dB gives 10^0.3, about 2.0. It is applied after the width stage
    // and before the limiter.
    const float drive = exp10f (params.limiterGain * 0.05f);

    Measurement result;
    if (output != nullptr)
    {
        output->left.clear();
        output->right.clear();
    }

    juce::AudioBuffer<float> work (2, blockSize);
    auto step = [&] (int n)
    {
        // Wraps the memory of work without copying, so each processor changes work in place and n
        // may be shorter than a full block at the end of the input.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, n);
        eq.process (block);
        glue.process (block);
        width.process (block);
        block.applyGain (drive);
        limiter.process (block);
        if (output != nullptr)
        {
            output->left.insert (output->left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            output->right.insert (output->right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
        }
        // The meter sits behind the limiter, so loudness and true peak describe the finished
        // master. Both reductions are read once per block and the largest reading is kept.
        meter.process (block);
        result.limiterReductionDb = std::max (result.limiterReductionDb, (double) limiter.getReductionDb());
        result.glueReductionDb = std::max (result.glueReductionDb, (double) glue.getReductionDb());
    };

    const auto length = input.left.size();
    for (std::size_t at = 0; at < length; at += blockSize)
    {
        if (cancelled (cancel))
            break;
        const auto n = (int) std::min<std::size_t> (blockSize, length - at);
        std::copy_n (input.left.data() + at, n, work.getWritePointer (0));
        std::copy_n (input.right.data() + at, n, work.getWritePointer (1));
        step (n);
    }

    // The limiter's look-ahead still holds the end of the mix.
    for (int offset = 0; offset < limiter.getLatencySamples(); offset += blockSize)
    {
        // Silence pushes the held samples out. Whole blocks are fed, so more may come out than the
        // latency needs; the trimming below removes the surplus.
        work.clear();
        step (blockSize);
    }

    if (output != nullptr)
    {
        // Dropping the first latency samples lines the output up with the input. With 1000 samples
        // in and a latency of 100, blocks of 512, 488 and a flush of 512 give 1512; 1412 remain
        // after the drop, and the resize cuts them to 1000.
        const auto drop = (std::ptrdiff_t) std::min<std::size_t> ((std::size_t) limiter.getLatencySamples(), output->left.size());
        output->left.erase (output->left.begin(), output->left.begin() + drop);
        output->right.erase (output->right.begin(), output->right.begin() + drop);
        output->left.resize (std::min (output->left.size(), length));
        output->right.resize (std::min (output->right.size(), length));
    }

    result.integratedLufs = meter.getIntegratedLufs();
    result.truePeakDb = meter.getTruePeakDb();
    result.gatedSeconds = meter.getGatedSeconds();
    return result;
}

LimiterSolution solveLimiterGain (const Stereo& input, double sampleRate, MasterParams params, const Measurement& first,
                                  double toleranceLu, int maxRenders, const CancelFn& cancel)
{
    LimiterSolution s;
    s.gainDb = params.limiterGain;
    s.measurement = first;
    s.iterations = 1;
    // Loudness this low means there was nothing to measure, so no drive could be derived from it;
    // the result stays unconverged.
    if (s.measurement.integratedLufs <= -99.0)
        return s;

    // The caller's render counts toward the limit: maxRenders of 3 allows two more here, and 1 or
    // less allows none.
    const int limit = maxRenders >= 2 ? maxRenders : 1;
    const double target = params.targetLufs;
    for (;;)
    {
        const double difference = target - s.measurement.integratedLufs;
        if (std::abs (difference) <= toleranceLu)
        {
            s.converged = true;
            return s;
        }
        if (s.iterations == limit)
            return s;
        // Adds the missing loudness to the drive: at 0 dB, a reading of -20 against a target of
        // -14 gives 6 dB. If limiting then holds the result at -14.8, the next try is 6.8. The
        // trip through float keeps gainDb equal to the value actually rendered.
        const double next = std::clamp ((double) (float) (s.gainDb + difference), -12.0, 24.0);
        // Also ends the search at the clamp: at 24 dB and still too quiet, next is 24 again and
        // another render would change nothing.
        if (std::abs (next - s.gainDb) < 0.05)
            return s;
        if (cancelled (cancel))
            return s;
        params.limiterGain = (float) next;
        s.measurement = measureMaster (input, sampleRate, params, cancel);
        ++s.iterations;
        // Updated only after the render, so the returned drive and measurement belong together.
        s.gainDb = next;
        if (s.measurement.integratedLufs <= -99.0)
            return s;
    }
}
} // namespace vesk::brain::offline
