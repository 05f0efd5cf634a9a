#pragma once

#include "brain/analysis/AnalysisStems.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

// The stem network and everything that touches it: where the model is found,
// how a model package is turned into a loadable one and cached, and one chunk
// pushed through it. Everything above sees only ChunkModel.
//
// The model file's contract (a TorchScript module on this platform):
// - forward takes a float32 tensor [1, 2, 343980] (batch, channel left/right,
//   samples at 44100 Hz, scaled as the separation engine scales its chunks) and
//   returns a float32 tensor [1, 4, 2, 343980] (batch, source, channel, sample)
//   of the same scale;
// - optionally an extra file "sources" in the archive: the four names "drums",
//   "bass", "other", "vocals" in the network's output order, joined by commas
//   without blanks.
namespace vesk::brain::separate
{
// The model's four sources are the analysis's four stems.
using analysis::stemCount;
using analysis::stemName;

// One fixed-length chunk of 44100 Hz stereo in, four stereo stems out.
class ChunkModel
{
public:
    virtual ~ChunkModel() = default;
    // Samples per channel of one chunk, at 44100 Hz.
    virtual int chunkSamples() const = 0;
    // input: 2 x chunkSamples planar (left, right); output: 8 x chunkSamples
    // planar, block 2k + c for stem k and channel c.
    virtual bool run (const float* input, float* output, juce::String& error) = 0;
};

struct ModelLocation
{
    juce::File file;    // empty when not found
    juce::String error; // empty when found
};

// The support folder the default model and its cache live in; the brain sets it
// at start-up. Until then the platform's support folder.
void useSupportFolder (const juce::File& folder);
juce::File supportFolder();

// VESKEQ_STEMS_MODEL, else "stems.pt" in the support folder's "Models".
ModelLocation locateModel();

// VESKEQ_STEMS_CACHE, else "Models" in base.
juce::File compiledModelCache (const juce::File& base);

// Reads the "sources" text into sourceOrder (entry k: the output position of
// stem k); false with the message when it does not name the four stems.
bool parseSourceOrder (const juce::String& sources, std::array<int, stemCount>& sourceOrder, juce::String& error);

// What a platform's model runtime does; the cache steps around it are ours.
class ModelRuntime
{
public:
    virtual ~ModelRuntime() = default;
    // The extension of a loadable (compiled) model, without the dot.
    virtual juce::String compiledExtension() const = 0;
    // Compiles a model package into some temporary place and returns it;
    // an empty File with the platform's description on failure.
    virtual juce::File compile (const juce::File& package, juce::String& description) = 0;
    // Loads a compiled model; null with the whole message on failure.
    virtual std::unique_ptr<ChunkModel> load (const juce::File& compiled, juce::String& error) = 0;
};

// The runtime of this platform (TorchScript on the CPU).
ModelRuntime& platformRuntime();

// The cache entry a package compiles to: name-<size of *.bin>-<Manifest.json ms hex>.<ext>.
juce::String cacheEntryName (const juce::File& package, const juce::String& compiledExtension);

// Loads the model, compiling a package into the cache first when needed.
std::unique_ptr<ChunkModel> loadModel (const juce::File& model, const juce::File& cacheFolder, juce::String& error);
std::unique_ptr<ChunkModel> loadModel (const juce::File& model, const juce::File& cacheFolder, ModelRuntime& runtime, juce::String& error);

// The model's own messages, shared by every runtime.
namespace messages
{
juce::String notFinite();
juce::String badShape();
} // namespace messages
} // namespace vesk::brain::separate
