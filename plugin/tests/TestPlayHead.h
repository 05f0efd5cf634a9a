/*
 * Gives a processor under test a host position, worked out from the public fields at each call.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk::testing
{
// A transport the test moves by hand: 120 bpm, 4/4, playing, from sample 0.
struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // With present off, the result is an empty position.
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (sample);
        // In quarter notes: sample 48000 at 120 bpm gives 1 * 120 / 60 = 2.
        info.setPpqPosition ((double) sample / rate * bpm / 60.0);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }

    bool present = true;
    bool playing = true;
    juce::int64 sample = 0;
    double bpm = 120.0;
    double rate = 48000.0;
};
} // namespace vesk::testing
