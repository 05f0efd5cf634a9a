// The TorchScript runtime, reached through the libtorch module beside the
// program: opened on the first model load, so a brain that never separates
// never maps libtorch.
#include "brain/separate/SeparateTorch.h"

#include "brain/separate/torch/TorchStemsAbi.h"

#include <dlfcn.h>

#include <cmath>
#include <mutex>

namespace vesk::brain::separate
{
namespace
{
constexpr const char* moduleName = "VeskStemsTorch.so";

// A null load is the one sign that the module cannot be used; when it is set, the other three
// pointers are set too.
struct TorchModule
{
    decltype (&veskTorchLoad) load = nullptr;
    decltype (&veskTorchSources) sources = nullptr;
    decltype (&veskTorchRun) run = nullptr;
    decltype (&veskTorchFree) free = nullptr;
    juce::String error; // why the module is not there; empty once opened
};

// The pointer type comes from the declaration in the ABI header; dlsym itself checks no signature,
// which is why the version is compared as well.
template <typename Function>
bool find (void* handle, const char* name, Function& into)
{
    into = reinterpret_cast<Function> (dlsym (handle, name));
    return into != nullptr;
}

// Opened once and never closed: libtorch does not unload cleanly.
const TorchModule& torchModule()
{
    // Runs once, even with several threads arriving together. A failed opening is remembered too,
    // so later calls get the same error without another try.
    static const TorchModule opened = [] {
        TorchModule m;
        const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (moduleName);
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a run, and
        // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries
        // loaded later.
        void* handle = dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            const char* why = dlerror();
            m.error = "the separation runtime " + file.getFullPathName() + " could not be opened ("
                      + juce::String (why != nullptr ? why : "no reason given").trim() + ").";
            return m;
        }
        decltype (&veskTorchStemsAbiVersion) version = nullptr;
        // The version is checked first, since the other signatures can be relied on only when it
        // matches.
        if (! find (handle, "veskTorchStemsAbiVersion", version) || version() != veskTorchStemsAbi
            || ! find (handle, "veskTorchLoad", m.load) || ! find (handle, "veskTorchSources", m.sources)
            || ! find (handle, "veskTorchRun", m.run) || ! find (handle, "veskTorchFree", m.free))
        {
            // load may already be set when a later name is not found, and callers test only load.
            m.load = nullptr;
            m.error = "the separation runtime " + file.getFullPathName() + " belongs to another build of VeskEQ.";
        }
        return m;
    }();
    return opened;
}

juce::String messageFrom (const char* text) { return juce::String::fromUTF8 (text).trim(); }

// Owns the loaded handle and gives it back to the module that made it.
class TorchChunkModel final : public ChunkModel
{
public:
    TorchChunkModel (const TorchModule& m, VeskTorchModel* loaded, std::array<int, stemCount> order)
        : runtime (m), model (loaded), sourceOrder (order)
    {
    }

    ~TorchChunkModel() override { runtime.free (model); }

    int chunkSamples() const override { return torchChunkSamples; }

    bool run (const float* in, float* out, juce::String& error) override
    {
        constexpr std::int64_t n = torchChunkSamples;
        // Zeroed, so it reads as an empty text if nothing is written to it.
        char message[1024] = {};
        const int result = runtime.run (model, in, out, n, sourceOrder.data(), stemCount, message, sizeof (message));
        if (result == 1)
        {
            error = messages::badShape();
            return false;
        }
        if (result != 0)
        {
            error = "The stems model failed: " + messageFrom (message);
            return false;
        }
        bool finite = true;
        // Checks all 8 * 343980 = 2751840 samples; a single NaN or infinity rejects the chunk,
        // though out has been filled by then.
        for (size_t i = 0, total = (size_t) (2 * stemCount) * (size_t) n; i < total; ++i)
            finite = finite && std::isfinite (out[i]);
        if (! finite)
        {
            error = messages::notFinite();
            return false;
        }
        return true;
    }

private:
    const TorchModule& runtime;
    VeskTorchModel* model;
    std::array<int, stemCount> sourceOrder;
};
} // namespace

// Opens the module if needed, loads the file and settles the order of the sources. Returns null
// with the message in error at whichever step fails.
std::unique_ptr<ChunkModel> loadTorchModel (const juce::File& file, juce::String& error)
{
    const auto& runtime = torchModule();
    if (runtime.load == nullptr)
    {
        error = "Could not load the stems model: " + runtime.error;
        return nullptr;
    }

    char message[1024] = {};
    auto* loaded = runtime.load (file.getFullPathName().toRawUTF8(), message, sizeof (message));
    if (loaded == nullptr)
    {
        error = "Could not load the stems model: " + messageFrom (message);
        return nullptr;
    }

    // Used as it stands when the archive names no sources. Otherwise entry k is where stem k is
    // found: "vocals,drums,bass,other" gives 1, 2, 3, 0.
    std::array<int, stemCount> order { 0, 1, 2, 3 };
    std::size_t length = 0;
    if (const char* sources = runtime.sources (loaded, &length);
        sources != nullptr && ! parseSourceOrder (juce::String::fromUTF8 (sources, (int) length), order, error))
    {
        // No TorchChunkModel owns the handle yet, so it must be freed by hand.
        runtime.free (loaded);
        return nullptr;
    }
    return std::make_unique<TorchChunkModel> (runtime, loaded, order);
}
} // namespace vesk::brain::separate
