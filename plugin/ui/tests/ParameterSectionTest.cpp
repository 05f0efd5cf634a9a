/*
 * Builds parameter sections on a test host that carries the real parameter layout, then checks
 * their widths, the bounds of each part and the texts they show. Values travel both ways: the host
 * sets a parameter and the control is read back, or a control is moved with a synchronous
 * notification and the parameter is read back. Each section is a local that uses the fixture's
 * state, so it is gone before the host is. The segmented control needs no host and is driven
 * directly through calls, keys and hand-made mouse events.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/ParameterSection.h"
#include "plugin/ui/SegmentedControl.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "plugin/ui/tests/Screenshot.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

#include <map>

using namespace vesk;
using vesk::ui::ParameterSection;
using vesk::ui::SegmentedControl;
namespace param = vesk::eq::param;

namespace
{
// Decodes the bytes as UTF-8; the plain juce::String constructor expects ASCII and would garble
// the minus sign compared below.
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// GoogleTest builds a new fixture for each test, so a value set in one test does not reach the
// next.
struct SectionTest : ::testing::Test
{
    vesk::testing::ParameterHost processor { param::createLayout() };
    ui::VeskLookAndFeel lookAndFeel;
};
} // namespace

TEST_F (SectionTest, WidthsFollowTheControlKinds)
{
    // Three knob columns of 76, two gaps of 6 and a margin of 14 on each side: 228 + 12 + 28 =
    // 268.
    ParameterSection three ("EQ", processor.state, { param::lowShelfGain, param::peak1Gain, param::highShelfGain });
    EXPECT_EQ (three.getIdealWidth(), 268);
    // One column needs 76 + 28 = 104, which is under the minimum, so the section takes 148.
    ParameterSection one ("One", processor.state, { param::inputGain });
    EXPECT_EQ (one.getIdealWidth(), 148);
    // An unknown parameter ID adds no control, and the section still keeps the minimum width.
    ParameterSection none ("None", processor.state, { "noSuchParameter" });
    EXPECT_EQ (none.getIdealWidth(), 148);
    EXPECT_TRUE (none.getControls().empty());

    ParameterSection toggles ("Toggles", processor.state, { param::gateOn, param::spaceDelayPingPong, param::key });
    ASSERT_EQ (toggles.getControls().size(), 3u);
    EXPECT_EQ (toggles.getControls()[0]->kind, ParameterSection::Control::toggleKind);
    // A toggle takes the 76 of a knob column at least here, while the next one widens its column
    // to 112.
    EXPECT_EQ (toggles.getControls()[0]->width(), 76);
    EXPECT_EQ (toggles.getControls()[1]->width(), 112);
    EXPECT_EQ (toggles.getControls()[2]->kind, ParameterSection::Control::choiceKind);
    EXPECT_EQ (toggles.getControls()[2]->comboBox.getNumItems(), 12);
}

TEST_F (SectionTest, LayoutSqueezesTheLastControlsFirst)
{
    ParameterSection section ("Two", processor.state, { param::inputGain, param::outputGain });
    // The width of 128 less the two margins of 14. The first column keeps its full 76, the gap
    // takes 6, and the second is left with 100 - 76 - 6 = 18.
    section.setBounds (0, 0, 128, 130); // room 100
    const auto& a = *section.getControls()[0];
    const auto& b = *section.getControls()[1];
    EXPECT_EQ (a.nameLabel.getBounds(), juce::Rectangle<int> (14, 30, 76, 14));
    // The 52 pixel knob is centred in its 76 pixel column: (76 - 52) / 2 = 12.
    EXPECT_EQ (a.slider.getBounds(), juce::Rectangle<int> (14 + 12, 48, 52, 52));
    // The knob ends at 48 + 52 = 100, and the value label follows 2 pixels below it.
    EXPECT_EQ (a.valueLabel.getBounds(), juce::Rectangle<int> (14, 102, 76, 16));
    EXPECT_EQ (b.nameLabel.getX(), 14 + 76 + 6);
    EXPECT_EQ (b.nameLabel.getWidth(), 18);

    ParameterSection choices ("Choice", processor.state, { param::key, param::gateOn });
    choices.setBounds (0, 0, choices.getIdealWidth(), 130);
    // The box is 26 high and centred in the 52 pixel row of the knobs: (52 - 26) / 2 = 13. It
    // starts 4 pixels inside the margin of 14.
    EXPECT_EQ (choices.getControls()[0]->comboBox.getBounds(), juce::Rectangle<int> (18, 48 + 13, 104, 26));
    EXPECT_EQ (choices.getControls()[1]->toggle.getBounds().getHeight(), 26);
}

TEST_F (SectionTest, EveryLabelFitsItsColumnAtTheNormalGlyphWidth)
{
    // Every parameter in a section of its own: its label is drawn unsqueezed
    // in its column, keeping as much of its name as fits.
    const std::map<juce::String, juce::String> shortened { { "Reverb High Cut", "High Cut" },   { "Delay Feedback", "Feedback" },
                                                           { "Master Low Freq", "Low Freq" },   { "Master Low Gain", "Low Gain" },
                                                           { "Master High Freq", "High Freq" }, { "Master High Gain", "High Gain" } };
    // Counts the labels that were really compared, so that the loop cannot pass by skipping nearly
    // everything.
    int checked = 0;
    for (auto* p : processor.getParameters())
    {
        // The parameter ID comes from the ranged type. The assertion ends the test on a failed
        // cast, before the pointer is used.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        ParameterSection section ("One", processor.state, { ranged->getParameterID() });
        section.setBounds (0, 0, section.getIdealWidth(), 130);
        const auto& control = *section.getControls()[0];
        // Toggles leave the loop here, before the name label checks, and do not add to the count.
        if (control.kind == ParameterSection::Control::toggleKind)
            continue;
        const auto& label = control.nameLabel;
        const auto name = ranged->getName (32);
        SCOPED_TRACE (name.toStdString());
        // A juce::Label draws its text inside its border, so the border comes off the width before
        // the text is measured.
        const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
        EXPECT_LE (ui::fonts::textWidth (label.getFont(), label.getText()), (float) room);
        // With a smaller scale the label could squeeze its glyphs to fit, and the width check
        // above would no longer describe what is drawn.
        EXPECT_EQ (label.getMinimumHorizontalScale(), 1.0f);
        // A name missing from the map must appear in full. A new parameter whose name is too long
        // for its column therefore needs an entry there.
        const auto it = shortened.find (name);
        EXPECT_EQ (label.getText(), it != shortened.end() ? it->second : name);
        ++checked;
    }
    EXPECT_GT (checked, 50);
}

TEST_F (SectionTest, ControlsAndParametersStayInStep)
{
    ParameterSection section ("Tune", processor.state, { param::transpose, param::lowShelfGain, param::gateOn, param::key });
    const auto& transpose = *section.getControls()[0];
    const auto& shelf = *section.getControls()[1];

    // No message loop runs between the change and the check, so the label has to be up to date
    // when setPlain returns.
    processor.setPlain (param::transpose, 3.0f);
    EXPECT_EQ (transpose.valueLabel.getText(), "+3 st");
    processor.setPlain (param::lowShelfGain, -2.5f);
    // The sign is U+2212, not a hyphen. The literal is split because a hex escape takes in every
    // hex digit after it, and the 2 of 2.5 would become part of it.
    EXPECT_EQ (shelf.valueLabel.getText(), u8 ("\xe2\x88\x92" "2.5 dB"));

    // The musician moves the knob: the parameter follows.
    section.getControls()[1]->slider.setValue (4.0, juce::sendNotificationSync);
    // The tolerance allows for rounding on the way from the slider to the parameter and back to a
    // plain value.
    EXPECT_NEAR (processor.plain (param::lowShelfGain), 4.0f, 0.05f);

    section.getControls()[2]->toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.plain (param::gateOn), 1.0f);
    processor.setPlain (param::key, 4.0f);
    // Item IDs run one ahead of the choice index, since a juce::ComboBox uses ID 0 for no
    // selection: index 4 is ID 5.
    EXPECT_EQ (section.getControls()[3]->comboBox.getSelectedId(), 5);

    // The look and feel is set for the picture only and detached again afterwards.
    section.setLookAndFeel (&lookAndFeel);
    const auto image = vesk::testing::renderComponent (section, section.getIdealWidth(), 130);
    section.setLookAndFeel (nullptr);
    const auto result = vesk::testing::checkScreenshot (image, "parameter-section");
    EXPECT_TRUE (result.matches) << result.message;
}

TEST (SegmentedControl, SelectionKeysAndClicks)
{
    SegmentedControl control ({ "Vocal", "Track", "Master" });
    control.setBounds (0, 0, control.getIdealWidth(), 28);
    std::vector<int> changes;
    control.onChange = [&] (int i) { changes.push_back (i); };

    // setSelectedIndex moves the selection without calling onChange; select calls it, but only
    // when the index really changes. Both select calls below end at 2, so the list stays empty
    // until select (0).
    control.setSelectedIndex (2);
    EXPECT_EQ (control.getSelectedIndex(), 2);
    control.select (2);
    control.select (9); // clamps to 2
    EXPECT_TRUE (changes.empty());
    control.select (0);
    EXPECT_EQ (changes, std::vector<int> { 0 });

    // An arrow key at the end of the row counts as handled although nothing moves. A key the
    // control does not use returns false, which lets JUCE offer it to the parent.
    EXPECT_TRUE (control.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (changes.size(), 1u) << "already at the first segment";
    EXPECT_TRUE (control.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (control.getSelectedIndex(), 1);
    EXPECT_FALSE (control.keyPressed (juce::KeyPress ('x')));

    // Segments share the inner width in proportion to their natural widths.
    const auto first = control.segmentBounds (0);
    const auto last = control.segmentBounds (2);
    // The segments lie inside an inset of 2 pixels on each side, hence the width - 4 in the
    // scaling check below.
    EXPECT_FLOAT_EQ (first.getX(), 2.0f);
    EXPECT_NEAR (last.getRight(), static_cast<float> (control.getWidth() - 2), 0.01f);
    control.setSize (control.getIdealWidth() * 2, 28);
    EXPECT_NEAR (control.segmentBounds (0).getWidth(), first.getWidth() * (control.getWidth() - 4) / (control.getIdealWidth() - 4), 0.5f);

    // A click just outside a segment's edge still selects it; the earlier one wins an overlap.
    auto clickAt = [&] (float x)
    {
        // Built by hand so that mouseDown runs without a real pointer; y = 14 is the middle of the
        // 28 pixel height.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { x, 14.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &control, &control, juce::Time(), { x, 14.0f }, juce::Time(), 1, false);
        control.mouseDown (e);
    };
    // Starting from the last segment makes the next click change the selection.
    control.setSelectedIndex (2);
    clickAt (control.segmentBounds (1).getX() + 1.0f);
    EXPECT_EQ (control.getSelectedIndex(), 0) << "within 2 px of the first segment's edge";
    // Left of the first segment, which begins at x = 2, but still within its reach.
    clickAt (0.5f);
    EXPECT_EQ (control.getSelectedIndex(), 0);
}
