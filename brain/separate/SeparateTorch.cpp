// The one unit that sees libtorch: a TorchScript stem model run on the CPU.
#include "brain/separate/SeparateTorch.h"

#include <torch/script.h>

#include <cmath>
#include <cstring>

namespace vesk::brain::separate
{
namespace
{
juce::String describe (const std::exception& e)
{
    if (const auto* torchError = dynamic_cast<const c10::Error*> (&e))
        return juce::String (torchError->what_without_backtrace()).trim();
    return juce::String (e.what()).trim();
}

class TorchChunkModel final : public ChunkModel
{
public:
    TorchChunkModel (torch::jit::Module loaded, std::array<int, stemCount> order)
        : module (std::move (loaded)), sourceOrder (order)
    {
    }

    int chunkSamples() const override { return torchChunkSamples; }

    bool run (const float* in, float* out, juce::String& error) override
    {
        constexpr std::int64_t n = torchChunkSamples;
        try
        {
            const torch::InferenceMode inference;
            // from_blob does not copy; the model only reads its input.
            auto input = torch::from_blob (const_cast<float*> (in), { 1, 2, n }, torch::kFloat32);
            auto result = module.forward ({ input });
            if (! result.isTensor())
            {
                error = messages::badShape();
                return false;
            }
            auto stems = result.toTensor();
            if (stems.dim() != 4 || stems.size (0) < 1 || stems.size (1) != stemCount || stems.size (2) < 2
                || stems.size (3) != n)
            {
                error = messages::badShape();
                return false;
            }
            const auto first = stems.select (0, 0).to (torch::kFloat32).contiguous();
            const float* data = first.data_ptr<float>();
            const std::int64_t sourceStride = first.stride (0);
            const std::int64_t channelStride = first.stride (1);

            bool finite = true;
            for (int k = 0; k < stemCount; ++k)
                for (int c = 0; c < 2; ++c)
                {
                    const float* from = data + sourceOrder[(size_t) k] * sourceStride + c * channelStride;
                    float* to = out + (size_t) (2 * k + c) * (size_t) n;
                    std::memcpy (to, from, sizeof (float) * (size_t) n);
                    for (std::int64_t i = 0; i < n; ++i)
                        finite = finite && std::isfinite (to[i]);
                }
            if (! finite)
            {
                error = messages::notFinite();
                return false;
            }
            return true;
        }
        catch (const std::exception& e)
        {
            error = "The stems model failed: " + describe (e);
            return false;
        }
    }

private:
    torch::jit::Module module;
    std::array<int, stemCount> sourceOrder;
};
} // namespace

std::unique_ptr<ChunkModel> loadTorchModel (const juce::File& file, juce::String& error)
{
    // A value no archive holds, so a missing "sources" file is told from an empty one.
    static const std::string absent ("\x01");
    try
    {
        torch::jit::ExtraFilesMap extra { { "sources", absent } };
        auto module = torch::jit::load (file.getFullPathName().toStdString(), torch::Device (torch::kCPU), extra);
        module.eval();

        std::array<int, stemCount> order { 0, 1, 2, 3 };
        const auto& sources = extra["sources"];
        if (sources != absent && ! parseSourceOrder (juce::String::fromUTF8 (sources.data(), (int) sources.size()), order, error))
            return nullptr;
        return std::make_unique<TorchChunkModel> (std::move (module), order);
    }
    catch (const std::exception& e)
    {
        error = "Could not load the stems model: " + describe (e);
        return nullptr;
    }
}
} // namespace vesk::brain::separate
