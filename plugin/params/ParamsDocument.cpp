/*
 * Builds the parameter reference as Markdown by reading the parameters back from a real layout, so
 * the choices, the switches and the integer appear beside the float records. A processor that does
 * no audio work holds the layout for the length of one call. parametersDocument walks its
 * parameters in host order and writes a table row for each, with number and cell shaping the
 * values and texts.
 */
#include "plugin/params/ParamsDocument.h"

#include "plugin/params/ParamLayout.h"

namespace vesk::eq::param
{
namespace
{
// Holds the layout so its parameters can be read as a host reads them.
class LayoutReader : public juce::AudioProcessor
{
public:
    // The processor base is constructed before this member, so it can take the parameters while
    // the object is still being built. The null is the undo manager, as nothing is edited here.
    LayoutReader() : state (*this, nullptr, "state", createLayout()) {}

    const juce::String getName() const override { return "layout"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::AudioProcessorValueTreeState state;
};

// A plain number: whole numbers without decimals, others with at most three.
juce::String number (double value)
{
    // The values are floats widened to double, so 0.2 arrives as 0.200000003; rounding to
    // thousandths removes that tail.
    const double rounded = std::round (value * 1000.0) / 1000.0;
    // Going through an integer also prints a negative zero as a plain 0.
    if (rounded == std::round (rounded))
        return juce::String ((juce::int64) std::llround (rounded));
    auto text = juce::String (rounded, 3);
    // This stops before the decimal point, because whole numbers have already returned: 0.200
    // becomes 0.2.
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    return text;
}

// An empty cell shows an em dash.
juce::String cell (const juce::String& text)
{
    // A bare pipe would end the Markdown table cell early, so it is escaped.
    return text.isEmpty() ? juce::String::fromUTF8 ("\xe2\x80\x94") : text.replace ("|", "\\|");
}
} // namespace

juce::String parametersDocument()
{
    LayoutReader reader;

    juce::String out;
    out << "# VeskEQ parameters\n\n"
        << "Every parameter of the VeskEQ plug-in, in the order the host lists them. The engineer's tools and saved "
           "styles use these ids and plain values: numbers in the unit shown, within the range shown (values outside it "
           "are clamped). A parameter with choices takes a choice's name or its index, counted from 0; a switch takes "
           "0 (off) or 1 (on).\n\n"
        << "This file is generated from the plug-in's parameter table (`plugin/params/ParamLayout.cpp`) by the "
           "program `vesk_params_doc`; a test fails when it differs from the table. After changing the table, run "
           "`build/plugin/params/vesk_params_doc docs/PARAMS.md`.\n\n"
        << "| Id | Name | Unit | Range | Default | Choices |\n"
        << "|---|---|---|---|---|---|\n";

    for (auto* p : reader.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto& range = ranged->getNormalisableRange();
        // JUCE keeps the default normalised, so it is converted first: Output's 0.5 becomes 0 dB.
        const double defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        juce::String choices, defaultText = number (defaultValue);
        // Float and integer parameters match neither cast below, so they keep the number and an
        // empty choice list, which cell turns into a dash.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            juce::StringArray numbered;
            for (int i = 0; i < choice->choices.size(); ++i)
                numbered.add (juce::String (i) + " " + choice->choices[i]);
            choices = numbered.joinIntoString (", ");
            // Rounded and not truncated, since the converted default can land just below its
            // index. Scale's 1 gives Major.
            defaultText = choice->choices[(int) std::lround (defaultValue)];
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
        {
            choices = "0 Off, 1 On";
            defaultText = defaultValue >= 0.5 ? "On" : "Off";
        }
        out << "| `" << ranged->getParameterID() << "` | " << cell (ranged->getName (100)) << " | "
            << cell (ranged->getLabel()) << " | " << number (range.start) << " to " << number (range.end) << " | "
            << cell (defaultText) << " | " << cell (choices) << " |\n";
    }
    return out;
}
} // namespace vesk::eq::param
