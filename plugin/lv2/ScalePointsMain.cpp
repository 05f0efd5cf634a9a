// vesk_lv2_scale_points <dsp.ttl>: rewrites the file in place with plain scale
// point values and without empty addresses (see ScalePoints.h). Run by the
// build after JUCE writes the bundle.
#include "common/AtomicFile.h"
#include "plugin/lv2/ScalePoints.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: vesk_lv2_scale_points <dsp.ttl>\n", stderr);
        return 2;
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    if (! file.existsAsFile())
    {
        std::fprintf (stderr, "vesk_lv2_scale_points: %s does not exist.\n", argv[1]);
        return 1;
    }
    const auto text = file.loadFileAsString().toStdString();
    std::string why;
    auto fixed = vesk::lv2::plainScalePoints (text, why);
    if (! fixed)
    {
        std::fprintf (stderr, "vesk_lv2_scale_points: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    *fixed = vesk::lv2::withoutEmptyAddresses (*fixed);
    if (*fixed != text && ! vesk::files::replaceAtomically (file, juce::String::fromUTF8 (fixed->data(), (int) fixed->size())))
    {
        std::fprintf (stderr, "vesk_lv2_scale_points: %s cannot be replaced.\n", argv[1]);
        return 1;
    }
    return 0;
}
