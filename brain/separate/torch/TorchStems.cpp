// The one unit that sees libtorch, built as a module of its own: a TorchScript
// stem model run on the CPU.
#include "brain/separate/torch/TorchStemsAbi.h"

#include <torch/script.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

struct VeskTorchModel
{
    torch::jit::Module module;
    // Keeps an archive without the entry apart from one whose entry is empty.
    bool hasSources = false;
    std::string sources;
};

namespace
{
// Cuts the text to leave room for the terminator: a buffer of 1024 takes at most 1023 bytes. A
// missing or zero-sized buffer is skipped.
void put (const std::string& text, char* error, std::size_t errorSize)
{
    if (error == nullptr || errorSize == 0)
        return;
    const auto n = std::min (text.size(), errorSize - 1);
    std::memcpy (error, text.data(), n);
    error[n] = '\0';
}

// libtorch's own errors carry a long backtrace in what(), which would crowd the message out of the
// caller's buffer.
std::string describe (const std::exception& e)
{
    if (const auto* torchError = dynamic_cast<const c10::Error*> (&e))
        return torchError->what_without_backtrace();
    return e.what();
}
} // namespace

extern "C"
{
__attribute__ ((visibility ("default"))) int veskTorchStemsAbiVersion() { return veskTorchStemsAbi; }

__attribute__ ((visibility ("default"))) VeskTorchModel* veskTorchLoad (const char* path, char* error, std::size_t errorSize)
{
    // A value no archive holds, so a missing "sources" file is told from an empty one.
    static const std::string absent ("\x01");
    // No exception may cross the C interface, so every failure ends as text and a null result.
    try
    {
        // The loader fills in only the names already in this map, and leaves the value alone when
        // the archive has no such file.
        torch::jit::ExtraFilesMap extra { { "sources", absent } };
        auto model = std::make_unique<VeskTorchModel>();
        model->module = torch::jit::load (path, torch::Device (torch::kCPU), extra);
        // Switches layers such as dropout to their inference behaviour.
        model->module.eval();
        const auto& sources = extra["sources"];
        model->hasSources = sources != absent;
        if (model->hasSources)
            model->sources = sources;
        // Ownership passes to the caller, who must hand the pointer to veskTorchFree.
        return model.release();
    }
    catch (const std::exception& e)
    {
        put (describe (e), error, errorSize);
        return nullptr;
    }
    catch (...)
    {
        put ("unknown failure", error, errorSize);
        return nullptr;
    }
}

// The text belongs to the model and is valid only until that is freed.
__attribute__ ((visibility ("default"))) const char* veskTorchSources (const VeskTorchModel* model, std::size_t* length)
{
    if (model == nullptr || ! model->hasSources)
        return nullptr;
    if (length != nullptr)
        *length = model->sources.size();
    return model->sources.data();
}

// Runs one chunk and copies the sources out in the caller's stem order; out is written only once
// the shape has been accepted.
__attribute__ ((visibility ("default"))) int veskTorchRun (VeskTorchModel* model, const float* in, float* out, std::int64_t n,
                                                           const int* order, int stems, char* error, std::size_t errorSize)
{
    try
    {
        // Turns off gradient tracking for this scope, which saves memory and time.
        const torch::InferenceMode inference;
        // from_blob does not copy; the model only reads its input.
        auto input = torch::from_blob (const_cast<float*> (in), { 1, 2, n }, torch::kFloat32);
        auto result = model->module.forward ({ input });
        if (! result.isTensor())
            return 1;
        auto out4 = result.toTensor();
        // A batch larger than one is accepted, but only its first entry is used.
        if (out4.dim() != 4 || out4.size (0) < 1 || out4.size (1) != stems || out4.size (2) != 2 || out4.size (3) != n)
            return 1;
        // Made contiguous so that each channel is one run of n floats for memcpy. The tensor must
        // outlive data, which points into it.
        const auto first = out4.select (0, 0).to (torch::kFloat32).contiguous();
        const float* data = first.data_ptr<float>();
        const std::int64_t sourceStride = first.stride (0);
        const std::int64_t channelStride = first.stride (1);
        // The source stride is 2n and the channel stride n, so with order[0] = 3 the right channel
        // of stem 0 is read from 3 * 2n + n = 7n and written at n.
        for (int k = 0; k < stems; ++k)
            for (int c = 0; c < 2; ++c)
                std::memcpy (out + (std::size_t) (2 * k + c) * (std::size_t) n,
                             data + order[k] * sourceStride + c * channelStride, sizeof (float) * (std::size_t) n);
        return 0;
    }
    catch (const std::exception& e)
    {
        put (describe (e), error, errorSize);
        return 2;
    }
    catch (...)
    {
        put ("unknown failure", error, errorSize);
        return 2;
    }
}

// Deleting here keeps allocation and release within the same module; null is allowed.
__attribute__ ((visibility ("default"))) void veskTorchFree (VeskTorchModel* model)
{
    delete model;
}
}
