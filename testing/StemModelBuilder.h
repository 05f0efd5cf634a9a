#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// Writes tiny TorchScript stem models for tests: each of the four outputs is the
// input's content in one frequency band, so a test knows what each stem holds.
namespace vesk::testing
{
struct StemModelSpec
{
    // Output p holds [bandsHz[p], bandsHz[p + 1]) Hz; the network's output order.
    std::array<double, 5> bandsHz { 0.0, 150.0, 400.0, 2000.0, 30000.0 };
    std::optional<juce::String> sources; // the "sources" extra file, when given
    int outputSamples = 343980;          // fewer: a model whose output is too short
    bool emitNaN = false;                // one output value not a number
    int outputChannels = 2;              // more: the left channel repeated
};

// False with a message when libtorch refused the model.
bool writeStemModel (const juce::File& file, const StemModelSpec& spec, juce::String& error);
} // namespace vesk::testing
