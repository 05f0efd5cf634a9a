#include "plugin/editor/VeskEqEditor.h"
#include "plugin/params/ParamLayout.h"

#include <benchmark/benchmark.h>

#include <random>

// One frame of the Track and Master windows: the 15 Hz refresh with a spectrum
// that changes every frame (a block of noise between frames), and the painting
// of the spectrum and the meter table that it causes.
namespace
{
void editorFrame (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    vesk::ui::SetupView::setFlagFile (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                          .getChildFile ("vesk-bench-setup-shown"));
    vesk::ui::SetupView::markShown();

    VeskEqProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto* mode = processor.getParameterTree().getParameter (vesk::eq::param::mode);
    mode->setValueNotifyingHost (mode->convertTo0to1 (static_cast<float> (state.range (0))));
    VeskEqEditor editor (processor);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    std::minstd_rand random (7);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    juce::Image canvas (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int n = 0; n < 6; ++n) // about one 15 Hz frame of audio
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample (c, i, noise (random));
            processor.processBlock (block, midi);
        }
        state.ResumeTiming();

        editor.refresh();
        juce::Graphics g (canvas);
        g.setOrigin (editor.getSpectrum().getPosition());
        editor.getSpectrum().paintEntireComponent (g, false);
        g.setOrigin (editor.getMeters().getPosition() - editor.getSpectrum().getPosition());
        editor.getMeters().paintEntireComponent (g, false);
        benchmark::DoNotOptimize (canvas.getPixelAt (10, 10));
    }
}
} // namespace

BENCHMARK (editorFrame)->Arg (1)->Arg (2)->ArgName ("mode")->Unit (benchmark::kMicrosecond);
