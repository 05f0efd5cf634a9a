#pragma once

#include "brain/separate/SeparateModel.h"

#include <vector>

// Small-chunk stand-ins for the stem network.
namespace vesk::brain::separate::standins
{
enum class Behaviour
{
    zero,          // every stem silent
    inputToVocals, // the input as the vocal stem, the rest silent
    notANumber,    // fails as a model with NaN output does
};

class StandInModel final : public ChunkModel
{
public:
    StandInModel (int samples, Behaviour what) : size (samples), behaviour (what) {}

    int chunkSamples() const override { return size; }

    bool run (const float* input, float* output, juce::String& error) override
    {
        ++runs;
        inputs.emplace_back (input, input + 2 * size);
        std::fill (output, output + 8 * size, 0.0f);
        if (behaviour == Behaviour::notANumber)
        {
            error = messages::notFinite();
            return false;
        }
        if (behaviour == Behaviour::inputToVocals)
            std::copy (input, input + 2 * size, output + 6 * size);
        return true;
    }

    int runs = 0;
    std::vector<std::vector<float>> inputs;

private:
    int size;
    Behaviour behaviour;
};
} // namespace vesk::brain::separate::standins
