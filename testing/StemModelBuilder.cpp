/*
 * Builds TorchScript source for a four-band splitter from the spec, then passes it to a saver
 * module loaded at run time, which compiles it and writes the file. Code errors surface only
 * there, as a message.
 */
#include "testing/StemModelBuilder.h"

#include "VeskBuildPaths.h"

#include <dlfcn.h>

#include <array>

namespace vesk::testing
{
bool writeStemModel (const juce::File& file, const StemModelSpec& spec, juce::String& error)
{
    juce::String los, his;
    for (int p = 0; p < 4; ++p)
    {
        los << (p > 0 ? ", " : "") << juce::String (spec.bandsHz[(size_t) p], 3);
        his << (p > 0 ? ", " : "") << juce::String (spec.bandsHz[(size_t) p + 1], 3);
    }

    juce::String code;
    // Bands are half-open, so with the default edges a bin at exactly 150 Hz lands only in output
    // 1. Bin frequencies assume 44.1 kHz input. Stacking on dim 1 gives batch, band, channel,
    // sample.
    code << "def forward(self, x):\n"
         << "    n = x.size(-1)\n"
         << "    spectrum = torch.fft_rfft(x, dim=-1)\n"
         << "    bins = torch.arange(spectrum.size(-1)).float() * (44100.0 / n)\n"
         << "    los = [" << los << "]\n"
         << "    his = [" << his << "]\n"
         << "    outs = []\n"
         << "    for p in range(4):\n"
         << "        mask = ((bins >= los[p]) & (bins < his[p])).float()\n"
         << "        outs.append(torch.fft_irfft(spectrum * mask, n=n, dim=-1))\n"
         << "    y = torch.stack(outs, dim=1)\n";
    if (spec.emitNaN)
        code << "    y[0, 3, 1, 7] = float('nan')\n";
    // Two channels come from the input itself; outputChannels = 4 appends two copies of the left.
    for (int c = 2; c < spec.outputChannels; ++c)
        code << "    y = torch.cat([y, y[:, :, 0:1, :]], dim=2)\n";
    code << "    return y[:, :, :, 0:" << spec.outputSamples << "]\n";

    // Opened once, on the first model a test writes (VESK_STEM_MODEL_SAVER names
    // the module built beside the test programs).
    using Save = int (*) (const char*, const char*, const char*, char*, size_t);
    // A failed load is remembered too, so later calls fail without retrying. The handle stays open
    // because the function pointer needs it.
    static const Save save = [] {
        void* handle = dlopen (VESK_STEM_MODEL_SAVER, RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr ? reinterpret_cast<Save> (dlsym (handle, "veskSaveStemModel")) : nullptr;
    }();
    if (save == nullptr)
    {
        error = "The stem model saver " + juce::String (VESK_STEM_MODEL_SAVER) + " could not be opened.";
        return false;
    }

    std::array<char, 2048> message {};
    const auto sources = spec.sources ? spec.sources->toStdString() : std::string();
    // Nonzero means saved. Null sources omits the extra file, while an empty string still writes
    // one.
    if (save (code.toRawUTF8(), file.getFullPathName().toRawUTF8(), spec.sources ? sources.c_str() : nullptr,
              message.data(), message.size())
        != 0)
        return true;
    error = juce::String::fromUTF8 (message.data());
    return false;
}
} // namespace vesk::testing
