// One paint of the note graph: a 3-minute analysis with 200 edited notes at
// 900 x 400, against the 11 ms a sixth of a 15 Hz frame allows.
#include "plugin/graph/GraphEditor.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "testing/ParameterHost.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// A document that only hands out one fixed state.
class FixedDocument final : public vesk::graph::GraphDocument
{
public:
    explicit FixedDocument (vesk::graph::GraphState s) : state (std::move (s)) {}
    vesk::graph::GraphState getState() const override { return state; }
    void setEdits (const vesk::graph::NoteEdits& edits) override { state.edits = edits; }

private:
    vesk::graph::GraphState state;
};

void paintThreeMinutes (benchmark::State& bench)
{
    const bool wholeSong = bench.range (0) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    vesk::ui::VeskLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    auto analysis = std::make_shared<vesk::graph::NoteAnalysis>();
    analysis->sampleRate = 48000.0;
    analysis->lengthSamples = 180 * 48000;
    vesk::graph::GraphState state;
    state.hasRegion = true;
    for (int i = 0; i < 360; ++i)
    {
        const auto start = (std::int64_t) i * 24000, end = start + 20000;
        const float pitch = 55.0f + (float) (i * 7 % 12);
        for (auto s = start; s < end; s += 128)
            analysis->curve.push_back ({ s, pitch + 0.3f * (float) std::sin ((double) s / 1400.0) });
        analysis->notes.push_back ({ i, start, end, pitch, 0.0f, 0.0f, 0.0f });
        if (i < 200)
            state.edits.edits.push_back ({ i, std::round (pitch) + 1.0f, 30.0f });
    }
    state.analysis = analysis;
    FixedDocument document (state);
    vesk::testing::ParameterHost parameters { vesk::eq::param::createLayout() };
    vesk::graph::GraphEditor editor (&document, parameters.state);
    editor.setBounds (0, 0, 900, 400);
    // As it opens (the first 16 s), or zoomed out to the whole song, where every
    // note and curve point is drawn.
    if (wholeSong)
        editor.mouseWheelMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 450.0f, 200.0f },
                                             juce::ModifierKeys::ctrlModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor,
                                             juce::Time(), {}, juce::Time(), 1, false),
                           { 0.0f, -10.0f, false, false, false });
    juce::Image image (juce::Image::ARGB, 900, 400, true, juce::SoftwareImageType());
    for (auto _ : bench)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    bench.counters["view_seconds"] = editor.getViewLength();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (paintThreeMinutes)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
