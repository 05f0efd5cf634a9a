#include "testing/StemModelBuilder.h"

#include <torch/script.h>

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
    for (int c = 2; c < spec.outputChannels; ++c)
        code << "    y = torch.cat([y, y[:, :, 0:1, :]], dim=2)\n";
    code << "    return y[:, :, :, 0:" << spec.outputSamples << "]\n";

    try
    {
        torch::jit::Module module ("StemBands");
        module.define (code.toStdString());
        torch::jit::ExtraFilesMap extra;
        if (spec.sources)
            extra["sources"] = spec.sources->toStdString();
        module.save (file.getFullPathName().toStdString(), extra);
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}
} // namespace vesk::testing
