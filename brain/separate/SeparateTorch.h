#pragma once

#include "brain/separate/SeparateModel.h"

// The TorchScript runtime; only SeparateTorch.cpp sees libtorch.
namespace vesk::brain::separate
{
constexpr int torchChunkSamples = 343980;

// Loads a TorchScript file with its "sources" extra file; every libtorch
// failure becomes the load message.
std::unique_ptr<ChunkModel> loadTorchModel (const juce::File& file, juce::String& error);
} // namespace vesk::brain::separate
