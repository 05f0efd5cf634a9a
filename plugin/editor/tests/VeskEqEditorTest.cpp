/*
 * Tests the complete VeskEQ window against a real processor, along with the arrangement bar, meter
 * texts and spectrum display it is built from. Most tests open an editor through the fixture,
 * change a parameter or play a sine through the processor, call refresh() and read the components
 * back. Refreshing is explicit: processed audio and loaded arrangements reach the readouts only
 * once refresh() has run. Button clicks arrive through the message loop, so the tests run it
 * briefly after triggerClick(). Fixed pixel sizes and stored screenshots guard the layout.
 */
#include "plugin/editor/EditorFactory.h"
#include "plugin/editor/VeskEqEditor.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/tests/Screenshot.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using vesk::plugin::MeterReadout;
using vesk::ui::ArrangementBar;
namespace param = vesk::eq::param;

namespace
{
// The expected texts hold UTF-8 bytes such as the middle dot \xc2\xb7, and juce::String's plain
// char constructor is meant for ASCII only.
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects 0 to 1. Mode 1, for example, is the middle choice, whereas a raw 1.0 would mean the top
// of the range. Listeners are told as they would be by host automation, but no gesture is started.
void setPlain (juce::AudioProcessorValueTreeState& tree, const char* id, float value)
{
    auto* p = tree.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Counts gesture starts and ends separately, so that a gesture left open or begun twice shows up.
// The value callback is empty only because the interface demands one.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

// Owns the processor and the editor. The editor is not made in SetUp, so a test can first choose
// the host, prepare the processor or change the flag file.
struct EditorTest : ::testing::Test
{
    vesk::testing::TempFolder folder;
    std::unique_ptr<VeskEqProcessor> processor;
    std::unique_ptr<VeskEqEditor> editor;

    void SetUp() override
    {
        vesk::testing::useFixedTimeZone();
        ui::SetupView::setFlagFile (folder.file ("VeskEQ/setup-shown"));
        ui::SetupView::markShown();
        processor = std::make_unique<VeskEqProcessor>();
        // Accepts every path, so that the guard does not turn away the temporary files that tests
        // pass to loadArrangement.
        processor->setPathGuard ([] (const juce::File&) { return true; });
    }

    void TearDown() override
    {
        // The editor keeps a reference to the processor, so it has to go first.
        editor.reset();
        processor.reset();
    }

    void open (const juce::String& host = "other")
    {
        // The host kind is set before the editor is built, since the editor decides during
        // construction whether there is a graph view. When open() is called again, the new editor
        // is constructed before the old one is destroyed, so for a moment two editors share the
        // processor.
        processor->getLink().setHostKind (host);
        editor = std::make_unique<VeskEqEditor> (*processor);
    }

    juce::AudioProcessorValueTreeState& tree() { return processor->getParameterTree(); }

    // Plays a stereo sine through the processor.
    void play (double seconds, float amplitude, double frequency = 997.0)
    {
        const double rate = 48000.0;
        const int block = 512;
        // Prepares on the first call only, so that a later play() carries on with the same run.
        if (! processor->isPrepared())
            processor->prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Only whole blocks are played and the rest is cut off: 1 s gives 93 blocks (93.75 rounded
        // down), 4 s gives exactly 375, and 0.02 s gives a single block. Anything shorter than 512
        // samples plays nothing.
        const int blocks = static_cast<int> (seconds * rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                // The phase is a fixture member that is never reset, so the sine runs on across
                // blocks and across calls without a jump that would add a click to the meters. It
                // is counted in samples and turned into an angle in double precision.
                const auto v = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                                         * static_cast<double> (phase++) / rate));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor->processBlock (buffer, midi);
        }
    }

    // Renders the editor at its current size, so a layout change that alters the window size also
    // changes the picture.
    void screenshot (const juce::String& name)
    {
        const auto image = vesk::testing::renderComponent (*editor, editor->getWidth(), editor->getHeight());
        const auto result = vesk::testing::checkScreenshot (image, name);
        EXPECT_TRUE (result.matches) << result.message;
    }

    juce::int64 phase = 0;
};
} // namespace

TEST (ArrangementBar, TextsStatesAndLayout)
{
    ArrangementBar bar;
    // The state's fields are status, name, message and bypassed. Status 0 is loading, 1 is playing
    // and 2 is failed. The last case has an empty name, which drops the name and its colon from
    // the text.
    const struct { ArrangementBar::State state; const char* text; } cases[] = {
        { { 0, "Verse double", {}, false }, "Loading VeskEQ arrangement: Verse double" },
        { { 2, "x", "The file is missing.", false }, "VeskEQ arrangement could not be loaded. The file is missing." },
        { { 1, "Verse double", {}, true }, "Hearing the original track \xc2\xb7 the VeskEQ arrangement: Verse double is paused" },
        { { 1, "", {}, false }, "Playing VeskEQ arrangement \xc2\xb7 Bounce in Place to keep it" },
    };
    for (const auto& c : cases)
    {
        bar.setState (c.state);
        EXPECT_EQ (bar.describe(), u8 (c.text));
        // Only a playing arrangement can be bypassed; while it is loading or after it has failed
        // there is nothing to switch between.
        EXPECT_EQ (bar.getBypassToggle().isEnabled(), c.state.status == 1);
        EXPECT_EQ (bar.getBypassToggle().getToggleState(), c.state.bypassed);
    }

    // Clicking "Hear original" changes the text at once and tells the owner.
    std::vector<bool> told;
    bar.onBypass = [&] (bool b) { told.push_back (b); };
    bar.setState ({ 1, "Doubles", {}, false });
    // Imitates a click in two steps: the toggle state is set silently and onClick is then called
    // once by hand, so the owner is told exactly once.
    bar.getBypassToggle().setToggleState (true, juce::dontSendNotification);
    bar.getBypassToggle().onClick();
    EXPECT_TRUE (bar.getState().bypassed);
    EXPECT_TRUE (bar.describe().startsWith ("Hearing the original track"));
    EXPECT_EQ (told, std::vector<bool> { true });

    bar.setBounds (0, 0, 800, 30);
    // Laid out from the right: the clear button starts at 800 - 56 = 744, the toggle at 744 - 8 -
    // 96 = 640, and the text ends 8 pixels before that at 632. Both buttons are 22 high and
    // centred in the 30-pixel bar.
    EXPECT_EQ (bar.getClearButton().getBounds(), juce::Rectangle<int> (744, 4, 56, 22));
    EXPECT_EQ (bar.getBypassToggle().getBounds(), juce::Rectangle<int> (640, 4, 96, 22));
    EXPECT_EQ (bar.getTextArea(), juce::Rectangle<int> (0, 0, 632, 30));
    // The buttons and the gap between them need 160 pixels, more than the 100 given. They keep
    // their size, and the text area shrinks to zero instead of going negative.
    bar.setBounds (0, 0, 100, 30);
    EXPECT_EQ (bar.getClearButton().getHeight(), 22);
    EXPECT_EQ (bar.getClearButton().getWidth(), 56);
    EXPECT_EQ (bar.getBypassToggle().getWidth(), 96);
    EXPECT_EQ (bar.getTextArea().getWidth(), 0);
}

TEST (Meters, ReadingsAndKeyText)
{
    EXPECT_EQ (MeterReadout::reading (-100.0f, "dB"), "--");
    // The floor is inclusive: -99.9 itself already reads as no signal.
    EXPECT_EQ (MeterReadout::reading (-99.9f, "dB"), "--");
    EXPECT_EQ (MeterReadout::reading (-15.64f, "LUFS"), "-15.6 LUFS");
    EXPECT_EQ (MeterReadout::reading (0.0f, "dBFS"), "0.0 dBFS");

    vesk::dsp::keys::KeyReading a;
    // The tonic counts semitones up from C, so 9 is A and 1 is C#. The confidence is a fraction
    // shown as a whole percentage, 0.824 as 82 %.
    a.tonic = 9;
    a.mode = vesk::dsp::keys::Mode::minor;
    a.confidence = 0.824f;
    EXPECT_EQ (VeskEqEditor::keyText (a, param::keyNames), "A minor, 82 %");
    a.mode = vesk::dsp::keys::Mode::major;
    a.tonic = 1;
    EXPECT_EQ (VeskEqEditor::keyText (a, param::keyNames), "C# major, 82 %");
    // A confidence of zero means no estimate, so the tonic and mode still set in the reading must
    // not be shown.
    a.confidence = 0.0f;
    EXPECT_EQ (VeskEqEditor::keyText (a, param::keyNames), "--");
}

TEST (Meters, SpectrumBarsSpanMinusNinetyToMinusTen)
{
    vesk::plugin::SpectrumDisplay display;
    display.levels[3] = -95.0f;
    display.levels[20] = -5.0f;
    // Makes each of the 31 bands exactly 10 pixels wide, with 28 pixels of margin on either side,
    // so that a band's columns can be worked out below.
    display.setBounds (0, 0, 31 * 10 + 56, 140);
    const auto image = vesk::testing::renderComponent (display, display.getWidth(), display.getHeight());
    // Counts the accent-coloured pixels in the six middle columns of one band, leaving out 2
    // pixels at either edge where the gap between bars lies. Band 20, for example, is read from x
    // = 230 to 235.
    auto accentIn = [&] (int band)
    {
        int count = 0;
        for (int x = 28 + band * 10 + 2; x < 28 + band * 10 + 8; ++x)
            for (int y = 0; y < 140; ++y)
                if (image.getPixelAt (x, y) == ui::colours::accent)
                    ++count;
        return count;
    };
    EXPECT_EQ (accentIn (3), 0) << "below -90 dB: no bar";
    const int plotHeight = 140 - 20 - 16;
    // A full bar covers 6 * 104 = 624 pixels; the tolerance of 12 allows for two rows lost at the
    // ends.
    EXPECT_NEAR (accentIn (20), 6 * plotHeight, 6 * 2) << "above -10 dB: the full height";
}

TEST_F (EditorTest, EachModeShowsItsPartsAndSizesTheWindow)
{
    open();
    // The height is that of the body alone. Shown and hidden lists pair titles that are easily
    // confused, such as "Input/EQ" with "EQ", so that a wrong section lookup would be noticed.
    const struct { int mode; int height; std::vector<const char*> shown, hidden; } cases[] = {
        { 0, 472, { "Key", "Correction", "Character" }, { "Input/EQ", "EQ", "Drive / Output" } },
        { 1, 452, { "Input/EQ", "Gate / Dynamics", "Drive / Output" }, { "Key", "De-ess / Drive / Output", "Glue" } },
        { 2, 452, { "EQ", "Glue", "Width & Limit" }, { "Input/EQ", "Key" } },
    };
    // The expected width is worked out over all three modes, starting at the 760-pixel minimum,
    // because switching modes must not change the window's width.
    int widest = 760;
    for (const auto m : { VeskEqEditor::Mode::Vocal, VeskEqEditor::Mode::Track, VeskEqEditor::Mode::Master })
        widest = juce::jmax (widest, editor->bodySizeFor (m).x);
    for (const auto& c : cases)
    {
        // Goes through the parameter and not the control, so the control's selected index below
        // proves that it follows.
        setPlain (tree(), param::mode, static_cast<float> (c.mode));
        EXPECT_EQ (static_cast<int> (editor->getCurrentMode()), c.mode);
        EXPECT_EQ (editor->getModeControl().getSelectedIndex(), c.mode);
        const auto body = editor->bodySizeFor (editor->getCurrentMode());
        EXPECT_EQ (body.y, c.height);
        EXPECT_GE (editor->getWidth(), juce::jmax (body.x, 760) + 32);
        EXPECT_EQ (editor->getWidth(), widest + 32) << "one width for every mode";
        // The 92 is the frame's header and gaps, as in the frame's own tests.
        EXPECT_EQ (editor->getHeight(), c.height + editor->getPanelHeight() + 92);
        EXPECT_EQ (editor->getPanelHeight(), 82) << "nothing said yet: no empty conversation area";
        for (auto* title : c.shown)
            EXPECT_TRUE (editor->section (title).isVisible()) << c.mode << " " << title;
        for (auto* title : c.hidden)
            EXPECT_FALSE (editor->section (title).isVisible()) << c.mode << " " << title;
        const bool meters = c.mode != 0;
        EXPECT_EQ (editor->getSpectrum().isVisible(), meters);
        EXPECT_EQ (editor->getPitchTrace().isVisible(), ! meters);
        EXPECT_EQ (editor->getMatchTargetButton().isVisible(), c.mode == 2);
    }
    const auto& track = editor->section ("Input/EQ");
    // The current mode is Master by now, so this also shows that a body can be measured while its
    // sections are hidden. The Track body is as wide as the wider of its two rows: "Input/EQ"
    // alone, or the two lower sections with a 16-pixel gap.
    EXPECT_EQ (editor->bodySizeFor (VeskEqEditor::Mode::Track).x,
               juce::jmax (track.getIdealWidth(),
                           editor->section ("Gate / Dynamics").getIdealWidth() + 16 + editor->section ("Drive / Output").getIdealWidth()));
}

namespace
{
// What a brain can report when the first window opens.
std::vector<std::pair<const char*, BrainInfo>> firstRunStates()
{
    std::vector<std::pair<const char*, BrainInfo>> states;
    // A default BrainInfo describes a brain that is not connected.
    states.push_back ({ "offline", BrainInfo() });

    // scripts/run: a fresh brain on the stand-in Logic session, not signed in yet.
    BrainInfo fresh;
    fresh.connected = true;
    fresh.account.state = "signedOut";
    fresh.crashReports = CrashReportSettings { true, false };
    fresh.driverAvailable = true;
    fresh.fakeLogic = true;
    fresh.logicInterface = "ask";
    // Must stay the second entry: the screenshot at the end of the Setup test picks it by index 1.
    states.push_back ({ "fresh brain", fresh });

    // Each later state starts as a copy of an earlier one and overrides only what differs, so a
    // field changed in fresh or ready carries on into the states built from it.
    BrainInfo browserless = fresh;
    browserless.account.state = "signingIn";
    browserless.account.signInUrl = "http://127.0.0.1:47811/signin?port=47811&state=s&challenge=c";
    browserless.logicInterface = "session";
    states.push_back ({ "sign-in without a browser", browserless });

    BrainInfo ready = fresh;
    ready.account = { "ready", "singer@example.com", {}, {} };
    ready.aiAvailable = true;
    ready.model = "gemini-x";
    ready.mackieConnected = true;
    ready.crashReports = CrashReportSettings { false, true };
    ready.fakeLogic = false;
    ready.setupRisks = { "Track 3 is armed." };
    states.push_back ({ "ready", ready });

    BrainInfo noDriver = ready;
    // Otherwise the same as ready, with a reason and a path added, so that the row for the missing
    // driver has its longest content to fit.
    noDriver.driverAvailable = false;
    noDriver.driverReason = "Accessibility is off for VeskBrain.";
    noDriver.brainPath = "/opt/VeskEQ/VeskBrain";
    states.push_back ({ "no driver", noDriver });
    return states;
}
} // namespace

// The first-run Setup at the window's default size, in every mode and host:
// the list spans the window, every row with its controls and the Done button are
// in view without scrolling.
TEST_F (EditorTest, FirstRunSetupFitsTheDefaultWindow)
{
    // Replaces the path that SetUp marked as shown. Nothing in this test calls tick(), so the new
    // flag stays unwritten and the window for the second host opens with Setup as well.
    ui::SetupView::setFlagFile (folder.file ("first/VeskEQ/setup-shown"));
    for (const auto* host : { "other", "garageband" })
    {
        open (host);
        auto& setup = editor->getSetupView();
        ASSERT_TRUE (setup.isVisible()) << "the first window opens with Setup";
        for (const int mode : { 0, 1, 2 })
        {
            setPlain (tree(), param::mode, static_cast<float> (mode));
            for (const auto& [name, info] : firstRunStates())
            {
                // Hands the state straight to the overlay, which rebuilds its rows; no connection
                // to a brain is involved.
                setup.brainInfoChanged (info);
                const auto where = juce::String (host) + ", mode " + juce::String (mode) + ", " + name + ": ";
                EXPECT_EQ (setup.getBounds(), juce::Rectangle<int> (0, 44, editor->getWidth(), editor->getHeight() - 44)) << where;

                auto& viewport = setup.getChecklistViewport();
                EXPECT_EQ (viewport.getWidth(), setup.getWidth() - 64) << where << "the list uses the window's width";
                const auto& rows = setup.getRowBounds();
                ASSERT_FALSE (rows.empty()) << where;
                // The rows may be narrower than the viewport by the scroll bar's thickness and 4
                // pixels more, but not by a further column.
                EXPECT_GE (rows.front().getWidth(), viewport.getWidth() - viewport.getScrollBarThickness() - 4) << where;
                // The content height is checked as well as canScrollVertically(), so a failure
                // reports by how many pixels the list is too tall.
                EXPECT_LE (setup.getChecklist().getHeight(), viewport.getHeight()) << where << "nothing below the fold";
                EXPECT_FALSE (viewport.canScrollVertically()) << where;

                const auto visible = viewport.getViewArea();
                const auto built = setup.buildRows();
                // The built rows and the row rectangles are matched by index below. The assertion
                // stops the test before a mismatch could read past the shorter list.
                ASSERT_EQ (built.size(), rows.size()) << where;
                for (size_t i = 0; i < rows.size(); ++i)
                {
                    EXPECT_TRUE (visible.contains (rows[i])) << where << built[i].title;
                    for (auto* control : built[i].controls)
                    {
                        EXPECT_TRUE (control->isVisible()) << where << built[i].title;
                        // Control bounds and row rectangles are both in the checklist's
                        // coordinates, so they can be compared directly.
                        EXPECT_TRUE (rows[i].contains (control->getBounds())) << where << built[i].title << " "
                                                                             << control->getBounds().toString();
                    }
                }
                for (auto* button : { &setup.doneButton, &setup.tasteButton })
                {
                    EXPECT_TRUE (button->isVisible()) << where;
                    // A direct child of the overlay does not scroll with the list, so these
                    // buttons stay in view even if the rows grow.
                    EXPECT_EQ (button->getParentComponent(), &setup) << where << "outside the scrolled list";
                    EXPECT_TRUE (setup.getLocalBounds().contains (button->getBounds())) << where;
                    EXPECT_FALSE (button->getBounds().intersects (viewport.getBounds())) << where;
                }
            }
        }
    }

    // The picture: the window as scripts/run's fresh brain first opens it.
    open();
    setPlain (tree(), param::mode, 0.0f);
    // Copied by value, because the vector that holds it is a temporary and is gone after this
    // statement.
    const auto fresh = firstRunStates()[1].second;
    // The header and the overlay each receive the brain's state separately; updating only one
    // would give a picture in which they disagree.
    editor->getHeader().brainInfoChanged (fresh);
    editor->getSetupView().brainInfoChanged (fresh);
    screenshot ("editor-setup-first-run");
}

TEST_F (EditorTest, TheModeSwitchIsOneHostGestureAndComesBackThroughTheParameter)
{
    open();
    GestureCounter gestures;
    auto* mode = tree().getParameter (param::mode);
    // The listener lives on the stack, so it is removed again before the test goes on to change
    // the mode a second time.
    mode->addListener (&gestures);
    editor->getModeControl().select (2);
    mode->removeListener (&gestures);
    // One begin and one end make the switch a single step for a host that is recording automation.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (processor->getMode(), VeskEqEditor::Mode::Master);
    EXPECT_EQ (editor->getCurrentMode(), VeskEqEditor::Mode::Master);

    // Automation or the brain changes the parameter: the window follows the same way.
    setPlain (tree(), param::mode, 1.0f);
    EXPECT_EQ (editor->getCurrentMode(), VeskEqEditor::Mode::Track);
    EXPECT_EQ (editor->getModeControl().getSelectedIndex(), 1);
}

TEST_F (EditorTest, VocalViewsAndTheirLayout)
{
    open();
    setPlain (tree(), param::mode, 0.0f);
    EXPECT_EQ (editor->getViewControl().getSegments().size(), 4);
    // With a single row of sections the trace gets 294 pixels. The second view has two rows, and
    // the extra one costs 128 + 16 = 144, which leaves the 150 checked below. The body's height
    // therefore stays the same.
    EXPECT_EQ (editor->getPitchTrace().getHeight(), 294);
    EXPECT_EQ (editor->section ("Key").getHeight(), 128);
    screenshot ("editor-vocal");

    editor->getViewControl().select (1);
    EXPECT_EQ (editor->getPitchTrace().getHeight(), 150);
    EXPECT_EQ (editor->section ("Input/EQ").getHeight(), 128);
    EXPECT_EQ (editor->section ("Gate / Dynamics").getHeight(), 128);
    EXPECT_TRUE (editor->section ("De-ess / Drive / Output").isVisible());
    screenshot ("editor-vocal-strip");

    editor->getViewControl().select (2);
    EXPECT_TRUE (editor->section ("Reverb").isVisible());
    EXPECT_FALSE (editor->section ("Key").isVisible());
    screenshot ("editor-vocal-space");

    // Does the same job as choosing the graph segment: it puts the graph and the note inspector in
    // the pitch trace's place.
    editor->showGraph();
    EXPECT_TRUE (editor->getGraphEditor().isVisible());
    EXPECT_TRUE (editor->getNoteInspector().isVisible());
    EXPECT_FALSE (editor->getPitchTrace().isVisible());
    // The graph's status text is read only after a refresh has passed the processor's state on to
    // it.
    editor->refresh();
    // The processor always has a graph document; without ARA it binds no region.
    EXPECT_EQ (editor->getGraphEditor().getState().status, "No audio region is bound to this instance.");
}

// The Graph page's NOTE section in every window the editor makes (the body's
// height is fixed; the arrangement bar and the Sound Engineer panel add to the
// window): the Retune knob, its caption and the value's place are whole inside
// the panel, and the hint ends clear of the nudge buttons with room for its
// three lines.
TEST_F (EditorTest, TheGraphPageKeepsTheNoteSectionWhole)
{
    processor->prepareToPlay (48000.0, 512);
    open();
    setPlain (tree(), param::mode, 0.0f);
    editor->showGraph();
    auto& in = editor->getNoteInspector();
    // The ASSERT in this lambda leaves only the lambda, not the test, so a hidden inspector in one
    // window does not keep the later windows from being checked.
    auto check = [&] (const char* where)
    {
        ASSERT_TRUE (in.isVisible()) << where;
        // The panel's padding: 14 pixels at the sides, 12 at top and bottom. A control that
        // reaches into it counts as cut off.
        const auto inner = in.getLocalBounds().reduced (14, 12);
        for (const juce::Component* c : std::initializer_list<const juce::Component*> { &in.retuneCaption, &in.retuneKnob, &in.retuneValue,
                                                                                      &in.nudgeDownButton, &in.nudgeUpButton })
            EXPECT_TRUE (inner.contains (c->getBounds())) << where << " " << c->getBounds().toString() << " in " << inner.toString();
        EXPECT_EQ (in.retuneKnob.getBounds().getWidth(), 50) << where;
        EXPECT_EQ (in.retuneKnob.getBounds().getHeight(), 50) << where;
        EXPECT_GE (in.retuneKnob.getY(), in.retuneCaption.getBottom()) << where;
        EXPECT_GE (in.retuneValue.getY(), in.retuneKnob.getBottom()) << where;
        EXPECT_EQ (in.retuneValue.getHeight(), 16) << where;
        const auto hint = in.getHintBounds();
        // At least 8 pixels have to stay free between the hint and the nudge buttons.
        EXPECT_LE (hint.getBottom() + 8, in.nudgeDownButton.getY()) << where << " " << hint.toString();
        EXPECT_GE (hint.getHeight(), 3 * 12) << where << ": three lines of the 12 px label font";
        EXPECT_LE (hint.getRight(), in.retuneKnob.getX()) << where;
    };
    check ("default window");
    EXPECT_EQ (editor->getWidth(), 1076);
    // 646 is the 472-pixel Vocal body, the 82-pixel panel without a conversation and the frame's
    // 92.
    EXPECT_EQ (editor->getHeight(), 646);
    screenshot ("editor-vocal-graph");

    // The file does not exist, but the bar already shows while loading, which is all this layout
    // check needs.
    processor->loadArrangement (folder.file ("Sessions/missing.wav").getFullPathName(), "job-1", "Verse double");
    editor->refresh();
    ASSERT_TRUE (editor->getArrangementBar().isVisible());
    check ("with the arrangement bar");

    vesk::ConversationItem item;
    item.requestId = "r1";
    item.prompt = "brighter vocal";
    item.summary = "Added air.";
    item.state = "done";
    editor->getPromptPanel().conversationChanged ({ item });
    check ("with a conversation");
    // 520 is the largest height the panel accepts.
    editor->setPromptHeight (520);
    check ("with the tallest panel");
    // Lets the load started above come to an end before TearDown destroys the processor.
    processor->getPlayer().waitForLoader (2000);
}

// Every row of sections ends at the body's right edge, where the trace or the
// meters above it end, and each section keeps its controls inside, in order.
TEST_F (EditorTest, RowsOfSectionsReachTheRightEdge)
{
    open();
    // Each case names a mode, a view and its rows from left to right. The view counts in mode 0
    // only; the other modes have no views to select.
    const struct { int mode, view; std::vector<std::vector<const char*>> rows; } cases[] = {
        { 0, 0, { { "Key", "Correction", "Character" } } },
        { 0, 1, { { "Input/EQ" }, { "Gate / Dynamics", "De-ess / Drive / Output" } } },
        { 0, 2, { { "Reverb", "Delay" } } },
        { 1, 0, { { "Input/EQ" }, { "Gate / Dynamics", "Drive / Output" } } },
        { 2, 0, { { "EQ", "Glue" } } },
    };
    for (const auto& c : cases)
    {
        setPlain (tree(), param::mode, static_cast<float> (c.mode));
        if (c.mode == 0)
            editor->getViewControl().select (c.view);
        const int right = editor->getWidth() - 16;
        for (const auto& row : c.rows)
        {
            // x is where the next section has to start: the 16-pixel margin at first, then 16 past
            // the right edge of the section before. An overlap, a missing gap or a wrong order
            // therefore fails at the section where it occurs.
            int x = 16;
            for (auto* title : row)
            {
                const auto& s = editor->section (title);
                const auto where = juce::String (c.mode) + "/" + juce::String (c.view) + " " + title + " ";
                ASSERT_TRUE (s.isVisible()) << where;
                EXPECT_EQ (s.getX(), x) << where << "16 after the one before";
                EXPECT_GE (s.getWidth(), s.getIdealWidth()) << where;
                x = s.getRight() + 16;
                int previous = 0;
                for (auto* child : s.getChildren())
                {
                    // Labels are skipped because captions and values share the horizontal space of
                    // their controls and would break the left-to-right check.
                    if (! child->isVisible() || dynamic_cast<juce::Label*> (child) != nullptr)
                        continue;
                    EXPECT_TRUE (s.getLocalBounds().reduced (14, 0).contains (child->getBounds())) << where << child->getBounds().toString();
                    // Each control has to begin at or after the right edge of the one before, so
                    // the children must be added to the section in the order they are shown.
                    EXPECT_GE (child->getX(), previous) << where;
                    previous = child->getRight();
                }
            }
            // The loop leaves x one gap past the last section, so 16 is taken off again.
            EXPECT_EQ (x - 16, right) << row.front() << ": the row's last section ends at the body's right edge";
        }
        // The cast gives both branches of the conditional a common type; the trace and the meters
        // are different component classes.
        EXPECT_EQ ((c.mode == 0 ? static_cast<juce::Component&> (editor->getPitchTrace()) : editor->getMeters()).getRight(), right);
    }
}

TEST_F (EditorTest, GarageBandHasNoGraphView)
{
    open ("garageband");
    EXPECT_FALSE (editor->isGraphAllowed());
    EXPECT_EQ (editor->getViewControl().getSegments().size(), 3);
    // Asking for the graph where it is not allowed changes nothing: the first view stays selected.
    editor->showGraph();
    EXPECT_EQ (editor->getViewControl().getSelectedIndex(), 0);
    EXPECT_FALSE (editor->getGraphEditor().isVisible());
}

TEST_F (EditorTest, TrackMetersFromTheRunningProcessor)
{
    open();
    setPlain (tree(), param::mode, 1.0f);
    editor->refresh();
    // A copy of the rows, so it has to be fetched again after the next refresh.
    auto rows = editor->getMeters().getRows();
    ASSERT_EQ (rows.size(), 7u);
    EXPECT_EQ (rows[1].value, "--") << "silence before anything played";
    EXPECT_EQ (rows[6].value, "0.0 dB");

    // An amplitude of 0.5 peaks near -6 dBFS going in, well under the -0.5 at which the peak row
    // starts to warn.
    play (1.0, 0.5f);
    editor->refresh();
    rows = editor->getMeters().getRows();
    EXPECT_EQ (rows[0].label, "Key");
    EXPECT_NE (rows[1].value, "--");
    EXPECT_TRUE (rows[2].value.endsWith (" dBFS"));
    EXPECT_FALSE (rows[2].warn);
    // Looks for any band above the bottom of the display's range rather than one particular band,
    // so the test does not depend on where the band edges lie.
    bool anyBand = false;
    for (auto level : editor->getSpectrum().levels)
        anyBand = anyBand || level > -90.0f;
    EXPECT_TRUE (anyBand) << "the spectrum follows the programme";
    screenshot ("editor-track");

    // Peak warns above -0.5 dBFS only.
    VeskEqProcessor::Metrics m;
    // Made-up metrics test the limit exactly, which played audio could hardly hit: -0.4 warns and
    // -0.5 itself does not.
    m.peakDb = -0.4f;
    editor->refreshTrackMeters (m);
    EXPECT_TRUE (editor->getMeters().getRows()[2].warn);
    m.peakDb = -0.5f;
    editor->refreshTrackMeters (m);
    EXPECT_FALSE (editor->getMeters().getRows()[2].warn);
    EXPECT_EQ (editor->getMeters().getRows()[3].value, "--") << "no crest without a level";
}

TEST_F (EditorTest, MasterStatusAndMatchTarget)
{
    open();
    setPlain (tree(), param::mode, 2.0f);
    editor->refresh();
    EXPECT_FALSE (editor->getMatchTargetButton().isEnabled());
    // The status counts up the programme heard so far, and matching stays disabled until there are
    // 3 s of it.
    EXPECT_EQ (editor->getStatusLabel().getText(), "Needs 3 s of programme (0.0 s)");
    ASSERT_EQ (editor->getMeters().getRows().size(), 8u);

    // True peak warns above the ceiling plus 0.1.
    setPlain (tree(), param::limiterCeiling, -1.0f);
    VeskEqProcessor::Metrics m;
    m.truePeakDb = -0.85f;
    editor->refreshMasterMeters (m);
    EXPECT_TRUE (editor->getMeters().getRows()[3].warn);
    m.truePeakDb = -0.95f;
    editor->refreshMasterMeters (m);
    EXPECT_FALSE (editor->getMeters().getRows()[3].warn);
    EXPECT_EQ (editor->getMeters().getRows()[5].value, "1.00");

    // 4 s come to exactly 375 blocks, comfortably more than the 3 s the measurement needs.
    play (4.0, 0.25f);
    editor->refresh();
    ASSERT_TRUE (editor->getMatchTargetButton().isEnabled());
    const auto status = editor->getStatusLabel().getText();
    EXPECT_TRUE (status.startsWith ("Integrated -")) << status;
    // The expected target is read from the parameter and formatted with one decimal, so a new
    // default does not break the test.
    EXPECT_TRUE (status.endsWith (", target " + ui::format::fixed (tree().getRawParameterValue (param::targetLufs)->load(), 1)));
    screenshot ("editor-master");

    const float before = tree().getRawParameterValue (param::limiterGain)->load();
    editor->getMatchTargetButton().triggerClick();
    // triggerClick() only posts a message; without running the loop the click would not have
    // happened when the gain is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NE (tree().getRawParameterValue (param::limiterGain)->load(), before);

    // Reset meter: the measurement starts over with the next processed block.
    play (4.0, 0.25f);
    editor->refresh();
    ASSERT_TRUE (editor->getMatchTargetButton().isEnabled());
    editor->getResetMeterButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // One silent block is enough to carry out the reset and far too short to count as programme,
    // so the status falls back to 0.0 s.
    play (0.02, 0.0f);
    editor->refresh();
    EXPECT_FALSE (editor->getMatchTargetButton().isEnabled());
    EXPECT_EQ (editor->getStatusLabel().getText(), "Needs 3 s of programme (0.0 s)");
    EXPECT_EQ (editor->getMeters().getRows()[2].value, "--") << "integrated loudness";
}

TEST_F (EditorTest, TheArrangementBarGrowsTheWindow)
{
    processor->prepareToPlay (48000.0, 512);
    open();
    setPlain (tree(), param::mode, 1.0f);
    // Both heights are noted before the bar appears, to show that the window grows and the
    // sections do not give up any space.
    const int height = editor->getHeight();
    const int sectionHeight = editor->section ("Input/EQ").getHeight();

    processor->loadArrangement (folder.file ("Sessions/missing.wav").getFullPathName(), "job-1", "Verse double");
    editor->refresh();
    ASSERT_TRUE (editor->getArrangementBar().isVisible());
    // The bar adds 38 pixels to the window, and the same 38 go away again when it is cleared.
    EXPECT_EQ (editor->getHeight(), height + 38);
    EXPECT_EQ (editor->section ("Input/EQ").getHeight(), sectionHeight);

    // The order matters: the loader has to finish, the message loop then delivers what it posted,
    // and only the refresh brings the result into the bar.
    processor->getPlayer().waitForLoader (2000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    editor->refresh();
    // Status 2 is the failed state, expected here because the file was never created. The bar
    // stays visible to show the reason.
    EXPECT_EQ (editor->getArrangementBar().getState().status, 2) << editor->getArrangementBar().describe();
    EXPECT_FALSE (editor->getArrangementBar().getBypassToggle().isEnabled());

    // Clearing also works after a failed load; otherwise the bar could not be dismissed.
    editor->getArrangementBar().getClearButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->refresh();
    EXPECT_FALSE (editor->getArrangementBar().isVisible());
    EXPECT_EQ (editor->getHeight(), height);
}

TEST_F (EditorTest, TheProcessorCreatesThisEditor)
{
    // Has to come before createEditor(), which relies on the installed factory to make the editor.
    vesk::plugin::installVeskEqEditor(); // as the plug-in's entry does
    // The caller owns the editor that createEditor() returns. This one is destroyed at the end of
    // the test body, before TearDown releases the processor.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditor());
    EXPECT_NE (dynamic_cast<VeskEqEditor*> (created.get()), nullptr);
}
