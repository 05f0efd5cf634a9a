#include "dsp/ChannelEq.h"

#include <algorithm>

namespace vesk::dsp
{
void ChannelEq::prepare (double newSampleRate, int channels)
{
    prepare (newSampleRate, channels, strip);
}

void ChannelEq::prepare (double newSampleRate, int channels, Layout layout)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (channels, 0, 2);

    stageList.clear();
    stageList.reserve (5);
    highPassPos = lowShelfPos = peakPos = peak2Pos = highShelfPos = -1;

    auto add = [this] (StageType type) {
        Stage s;
        s.type = type;
        stageList.push_back (s);
        return static_cast<int> (stageList.size()) - 1;
    };
    if ((layout & withHighPass) != 0)
        highPassPos = add (StageType::highPass);
    lowShelfPos = add (StageType::lowShelf);
    peakPos = add (StageType::peak);
    if ((layout & withSecondPeak) != 0)
        peak2Pos = add (StageType::peak);
    highShelfPos = add (StageType::highShelf);

    for (auto& s : stageList)
    {
        s.frequency.setRampLength (sampleRate, glideSeconds);
        s.q.setRampLength (sampleRate, glideSeconds);
        s.gainDb.setRampLength (sampleRate, glideSeconds);
    }

    setParams (Params {}, true);
    reset();
}

void ChannelEq::setParams (const Params& p, bool immediate)
{
    constexpr auto shelf = static_cast<float> (shelfQ);
    if (highPassPos >= 0)
        setStage (highPassPos, p.highPassHz <= 20.0f ? static_cast<float> (offHighPassHz) : p.highPassHz, shelf, 0.0f, immediate);
    setStage (lowShelfPos, p.lowShelfHz, shelf, p.lowShelfDb, immediate);
    setStage (peakPos, p.peakHz, p.peakQ, p.peakDb, immediate);
    if (peak2Pos >= 0)
        setStage (peak2Pos, p.peak2Hz, p.peak2Q, p.peak2Db, immediate);
    setStage (highShelfPos, p.highShelfHz, shelf, p.highShelfDb, immediate);
}

void ChannelEq::setStage (int index, float frequency, float q, float gainDb, bool immediate)
{
    if (index < 0 || index >= static_cast<int> (stageList.size()))
        return;

    auto& s = stageList[(size_t) index];
    s.frequency.set (frequency, immediate);
    s.q.set (q, immediate);
    s.gainDb.set (gainDb, immediate);

    // Gliding stages are redesigned in process. A stage that jumped (immediately,
    // or because there is no ramp at this rate) is redesigned here, once.
    if (! s.isGliding()
        && (immediate || s.frequency.current() != s.designedFrequency || s.q.current() != s.designedQ
            || s.gainDb.current() != s.designedGainDb))
        redesign (s);
}

void ChannelEq::redesign (Stage& s) const noexcept
{
    const double f = s.frequency.current();
    const double q = s.q.current();
    const double g = s.gainDb.current();
    switch (s.type)
    {
        case StageType::highPass: s.coefficients = BiquadCoefficients::highPass (sampleRate, f, q); break;
        case StageType::lowShelf: s.coefficients = BiquadCoefficients::lowShelf (sampleRate, f, q, g); break;
        case StageType::peak: s.coefficients = BiquadCoefficients::peak (sampleRate, f, q, g); break;
        case StageType::highShelf: s.coefficients = BiquadCoefficients::highShelf (sampleRate, f, q, g); break;
    }
    s.designedFrequency = s.frequency.current();
    s.designedQ = s.q.current();
    s.designedGainDb = s.gainDb.current();
}

void ChannelEq::reset()
{
    for (auto& s : stageList)
        for (auto& st : s.state)
            st.reset();
}

void ChannelEq::processChunk (float* const* data, int channels, int start, int n) noexcept
{
    // Every stage of every channel in one pass over the samples: the stages'
    // recursions are independent, so the processor overlaps them instead of
    // waiting on one at a time. Each stage computes exactly what it would alone.
    constexpr int most = 8;
    const int count = (int) stageList.size();
    if (count > most)
    {
        for (auto& s : stageList)
            for (int c = 0; c < channels; ++c)
                s.state[c].process (s.coefficients, data[c] + start, n);
        return;
    }
    double b0[most], b1[most], b2[most], a1[most], a2[most], z1[2][most], z2[2][most];
    for (int k = 0; k < count; ++k)
    {
        const auto& co = stageList[(size_t) k].coefficients;
        b0[k] = co.b0;
        b1[k] = co.b1;
        b2[k] = co.b2;
        a1[k] = co.a1;
        a2[k] = co.a2;
        for (int c = 0; c < channels; ++c)
        {
            z1[c][k] = stageList[(size_t) k].state[c].s1;
            z2[c][k] = stageList[(size_t) k].state[c].s2;
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        float* x = data[c] + start;
        for (int i = 0; i < n; ++i)
        {
            float v = x[i];
            for (int k = 0; k < count; ++k)
            {
                const double in = v;
                const double y = b0[k] * in + z1[c][k];
                z1[c][k] = b1[k] * in - a1[k] * y + z2[c][k];
                z2[c][k] = b2[k] * in - a2[k] * y;
                v = static_cast<float> (y);
            }
            x[i] = v;
        }
    }
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < channels; ++c)
        {
            stageList[(size_t) k].state[c].s1 = z1[c][k];
            stageList[(size_t) k].state[c].s2 = z2[c][k];
        }
}

void ChannelEq::process (juce::AudioBuffer<float>& buffer)
{
    const int total = buffer.getNumSamples();
    if (total <= 0)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    float* data[2] = {};
    for (int c = 0; c < channels; ++c)
        data[c] = buffer.getWritePointer (c);

    int start = 0;
    while (start < total)
    {
        const bool anyGliding = std::any_of (stageList.begin(), stageList.end(), [] (const Stage& s) { return s.isGliding(); });
        const int n = anyGliding ? std::min (glideChunk, total - start) : total - start;

        for (auto& s : stageList)
            if (s.isGliding())
            {
                s.frequency.skip (n);
                s.q.skip (n);
                s.gainDb.skip (n);
                redesign (s);
            }
        processChunk (data, channels, start, n);
        start += n;
    }
}
} // namespace vesk::dsp
