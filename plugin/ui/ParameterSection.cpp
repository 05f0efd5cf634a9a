/*
 * Builds a card with one control for each parameter and keeps it tied to the parameter tree. The
 * parameter's runtime type picks the widget, and a tree attachment then carries values both ways
 * between the two. Each control reports a fixed width; the section adds these up for its ideal
 * width and, when resized, hands out columns from left to right. The widgets are children of the
 * section but owned by the controls, so the controls have to go before the section does.
 */
#include "plugin/ui/ParameterSection.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/VeskLookAndFeel.h"

namespace vesk::ui
{
ParameterSection::Control::Control (juce::AudioProcessorValueTreeState& tree, juce::RangedAudioParameter& parameter,
                                    juce::Component& parent)
{
    const auto id = parameter.getParameterID();
    if (auto* choiceParameter = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        kind = choiceKind;
        // Item ids start at 1 because a ComboBox uses 0 for no selection. The items go in before
        // the attachment is made, since it selects the current one at once.
        comboBox.addItemList (choiceParameter->choices, 1);
        parent.addAndMakeVisible (comboBox);
        comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, id, comboBox);
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        kind = toggleKind;
        toggle.setButtonText (parameter.getName (32));
        parent.addAndMakeVisible (toggle);
        buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, toggle);
    }
    else
    {
        kind = sliderKind;
        const auto unit = parameter.getLabel();
        const bool whole = dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr;
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The lambda holds this, so a Control must stay at its address; the section keeps it
        // behind a unique_ptr for its whole life.
        slider.onValueChange = [this, unit, whole]
        { valueLabel.setText (format::value (slider.getValue(), unit, whole), juce::dontSendNotification); };
        valueLabel.setFont (VeskLookAndFeel::valueFont());
        valueLabel.setJustificationType (juce::Justification::centred);
        valueLabel.setInterceptsMouseClicks (false, false);
        parent.addAndMakeVisible (slider);
        parent.addAndMakeVisible (valueLabel);
        sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, slider);
        // Called once by hand, as the slider reports nothing if the parameter's value equals the
        // one it already held, and the readout would stay blank.
        slider.onValueChange();
    }

    // A toggle shows the name as its button text and needs no separate label.
    if (kind != toggleKind)
    {
        // The whole column is the label's, and its text is never squeezed.
        nameLabel.setBorderSize ({ 1, 0, 1, 0 });
        nameLabel.setMinimumHorizontalScale (1.0f);
        // width() depends on kind, so this has to come after the branches above.
        nameLabel.setText (fittedName (parameter.getName (32), (float) width()), juce::dontSendNotification);
        nameLabel.setFont (VeskLookAndFeel::labelFont());
        nameLabel.setColour (juce::Label::textColourId, colours::textMuted);
        nameLabel.setJustificationType (juce::Justification::centred);
        nameLabel.setInterceptsMouseClicks (false, false);
        parent.addAndMakeVisible (nameLabel);
    }
}

juce::String ParameterSection::Control::fittedName (const juce::String& name, float room)
{
    // The leading words name what the section's title already says ("Reverb
    // High Cut" in Reverb, "Master Low Freq" in the master EQ): they go first.
    auto text = name.trim();
    // Drops one leading word per pass: "Master Low Freq" becomes "Low Freq", then "Freq" if that
    // is still too wide. The last word stays even when it doesn't fit, because there is no space
    // left to cut at.
    while (fonts::textWidth (VeskLookAndFeel::labelFont(), text) > room && text.containsChar (' '))
        text = text.fromFirstOccurrenceOf (" ", false, false).trimStart();
    return text;
}

ParameterSection::Control::~Control()
{
    // The attachments refer to the widgets and are let go while those still exist.
    buttonAttachment.reset();
    comboAttachment.reset();
    sliderAttachment.reset();
}

int ParameterSection::Control::width() const
{
    if (kind == sliderKind)
        return 76;
    if (kind == choiceKind)
        return 112;
    // Goes by the number of characters, not by measured width: six characters still get 76, seven
    // get 112.
    return toggle.getButtonText().length() < 7 ? 76 : 112;
}

// Stacks name, gap, widget and value, each taking what is left of the height. With h = 88, n is
// 14, g is 4, b is 70 and k is 52, so the knob starts at y + 18 and the value at y + 72 with a
// height of 16, ending exactly at y + 88.
void ParameterSection::Control::layout (juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int n = juce::jmin (h, 14);
    nameLabel.setBounds (x, y, w, n);
    const int g = juce::jmin (h - n, 4);
    const int t = y + n + g;
    const int b = h - n - g;
    const int k = juce::jmin (b, 52);

    if (kind == sliderKind)
    {
        // The knob stays 52 pixels in size; with less room it is centred on the space and
        // overhangs it.
        slider.setBounds (x + (w - 52) / 2, t - (52 - k) / 2, 52, 52);
        valueLabel.setBounds (x, t + k + 2, w, juce::jmax (juce::jmin (b - k, 18) - 2, 0));
    }
    else
    {
        // Centred in the same 52 pixels a knob takes, so mixed controls line up along one row.
        const juce::Rectangle<int> widget (x + 4, t + (k - 26) / 2, w - 8, 26);
        (kind == choiceKind ? static_cast<juce::Component&> (comboBox) : static_cast<juce::Component&> (toggle)).setBounds (widget);
    }
}

ParameterSection::ParameterSection (const juce::String& titleText, juce::AudioProcessorValueTreeState& tree,
                                    const juce::StringArray& parameterIds)
    : title (titleText)
{
    for (const auto& id : parameterIds)
        if (auto* parameter = tree.getParameter (id))
            controls.push_back (std::make_unique<Control> (tree, *parameter, *this));
}

ParameterSection::~ParameterSection()
{
    // Taken down last to first, while the section is still a whole parent component for the
    // widgets to leave.
    while (! controls.empty())
        controls.pop_back();
}

int ParameterSection::getIdealWidth() const
{
    if (controls.empty())
        return 148;
    // 14 pixels of margin on both sides and 6 between neighbours, as resized uses them. Two knobs
    // and a combo box need 28 + 12 + 76 + 76 + 112 = 304.
    int total = 28 + 6 * (static_cast<int> (controls.size()) - 1);
    for (const auto& c : controls)
        total += c->width();
    return juce::jmax (total, 148);
}

void ParameterSection::resized()
{
    const auto b = getLocalBounds();
    int x = b.getX() + 14;
    int room = juce::jmax (b.getWidth() - 28, 0);
    // Wider than its ideal width, the section spreads its controls: each column
    // grows by an even share and keeps its control, at its own width, in its middle.
    const int count = static_cast<int> (controls.size());
    const int spare = count > 0 ? juce::jmax (b.getWidth() - getIdealWidth(), 0) : 0;
    for (int i = 0; i < count; ++i)
    {
        const auto& c = controls[static_cast<size_t> (i)];
        // The difference of two running totals, so that rounding loses no pixel: a spare of 10
        // over three controls gives 3, 3 and 4.
        const int share = spare * (i + 1) / count - spare * i / count;
        // When the section is too narrow, the last controls shrink, down to zero width, rather
        // than run past the right margin.
        const int width = juce::jmin (room, c->width());
        c->layout ({ x + share / 2, b.getY() + 30, width, 88 });
        const int column = juce::jmin (room, c->width() + share);
        room -= column;
        const int gap = juce::jmin (6, room);
        room -= gap;
        x += column + gap;
    }
}

void ParameterSection::paint (juce::Graphics& g)
{
    const auto r = reducedByHalf (*this);
    g.setColour (colours::surface);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colours::hairline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
    g.setColour (colours::textMuted);
    g.setFont (VeskLookAndFeel::captionFont());
    g.drawText (title.toUpperCase(), juce::Rectangle<int> (14, 10, getWidth() - 28, 12), juce::Justification::centredLeft, true);
}
} // namespace vesk::ui
