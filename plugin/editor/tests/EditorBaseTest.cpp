/*
 * Checks the frame that editors share: its layout arithmetic, the stored and dragged prompt panel
 * height, the periodic tick, consent requests and the first-run Setup overlay. A stub processor
 * and a one-section editor stand in for the real ones, so that only the frame's own behaviour is
 * measured. The setup flag file and the screen height override are static state, so the fixture
 * points or resets them before each test. Time is driven by calling tick() by hand.
 */
#include "plugin/editor/EditorBase.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/tests/Screenshot.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk;
using vesk::plugin::EditorBase;
namespace param = vesk::eq::param;

namespace
{
struct FrameProcessor final : vesk::plugin::ProcessorBase
{
    // Uses the real parameter layout because FrameEditor asks for a section made from real
    // parameter ids.
    FrameProcessor() : ProcessorBase ("veskeq", param::createLayout()) {}
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    // The using-declaration above keeps the base class's other processBlock overloads from being
    // hidden by this one.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    juce::var buildMetrics() override { return juce::var (new juce::DynamicObject()); }
};

// The smallest concrete editor: one section filling the body, as wide as the
// narrowest window VeskEQ opens (a 760-pixel body).
struct FrameEditor final : EditorBase
{
    explicit FrameEditor (FrameProcessor& p) : EditorBase (p, "VeskEQ"),
        section (addSection ("Input", { param::inputGain, param::hpfFreq, param::gateOn }))
    {
        // The 32 is a 16-pixel margin on either side; the 92 is the 44-pixel header plus three
        // gaps of 16. setSize leads to resized(), which writes body and uses section, so it has to
        // stay in the constructor's body, after the members are initialised.
        setSize (760 + 32, 180 + getPanelHeight() + 92);
    }
    // Keeps the rectangle from layoutFrame so that tests can compare it; the section itself takes
    // only the top 130 pixels.
    void resized() override { body = layoutFrame(); section.setBounds (body.withHeight (130)); }
    void refresh() override { ++refreshes; }

    ui::ParameterSection& section;
    juce::Rectangle<int> body;
    int refreshes = 0;
};

// Gives each test its own processor and an empty temporary folder for the setup flag.
struct FrameTest : ::testing::Test
{
    vesk::testing::TempFolder folder;
    FrameProcessor processor;

    void SetUp() override
    {
        vesk::testing::useFixedTimeZone();
        // The path is set before markShown() so that the mark goes into this test's folder. With
        // the mark in place, editors open without the Setup overlay.
        ui::SetupView::setFlagFile (folder.file ("VeskEQ/setup-shown"));
        ui::SetupView::markShown();
        EditorBase::screenHeightOverride = 0;
    }
    // The override is static and would carry over into the next test, for instance as the 700 set
    // by the dragging test.
    void TearDown() override { EditorBase::screenHeightOverride = 0; }

    // Gives a void var when the property is missing, as it is while the height is the default.
    juce::var stored() { return processor.getParameterTree().state.getProperty (EditorBase::promptHeightId); }
};
} // namespace

TEST_F (FrameTest, StoredPanelHeightIsClamped)
{
    // The height is held between 150 and 520: 600 becomes 520, 100 becomes 150 and 333 passes
    // unchanged. The void entry stands for a state without the property, which gives the default
    // of 250.
    const struct { juce::var stored; int expected; } cases[] = { { 600, 520 }, { 100, 150 }, { juce::var(), 250 }, { 333, 333 } };
    for (const auto& c : cases)
    {
        auto& state = processor.getParameterTree().state;
        if (c.stored.isVoid())
            state.removeProperty (EditorBase::promptHeightId, nullptr);
        else
            state.setProperty (EditorBase::promptHeightId, c.stored, nullptr);
        // Built anew in each round, after the state is written, because the stored height is
        // picked up when the editor is constructed.
        FrameEditor editor (processor);
        EXPECT_EQ (editor.getPromptHeight(), c.expected);
    }
}

// Something said in the conversation, so the panel opens to its full height.
void say (EditorBase& editor)
{
    vesk::ConversationItem item;
    item.requestId = "r1";
    item.prompt = "brighter vocal";
    item.summary = "Added air.";
    item.state = "done";
    editor.getPromptPanel().conversationChanged ({ item });
}

TEST_F (FrameTest, FrameLayoutArithmetic)
{
    FrameEditor editor (processor);
    // Nothing said yet: the panel holds only its rows (12 + 22 + 28 + 8 + 12).
    EXPECT_EQ (editor.getPanelHeight(), 82);
    // Adds up to 354: header, gap, body, gap, panel and bottom margin. The panel therefore starts
    // at 354 - 98 = 256.
    EXPECT_EQ (editor.getHeight(), 44 + 16 + 180 + 16 + 82 + 16);
    EXPECT_EQ (editor.getPromptPanel().getBounds(), juce::Rectangle<int> (16, editor.getHeight() - 98, 760, 82));
    EXPECT_FALSE (editor.getResizeHandle().isVisible());

    say (editor);
    EXPECT_EQ (editor.getPanelHeight(), 250);
    EXPECT_EQ (editor.getWidth(), 792);
    // The window is now 522 high, and the panel's top stays at 522 - 266 = 256. All of the 168
    // extra pixels are added below, so the body does not move.
    EXPECT_EQ (editor.getHeight(), 180 + 250 + 92);
    EXPECT_EQ (editor.body, juce::Rectangle<int> (16, 44 + 16, 760, 180));
    EXPECT_EQ (editor.getHeader().getBounds(), juce::Rectangle<int> (0, 0, 792, 44));
    EXPECT_EQ (editor.getPromptPanel().getBounds(), juce::Rectangle<int> (16, editor.getHeight() - 266, 760, 250));
    // The handle lies across the panel's top edge: with the panel at 256 it runs from 252 for 9
    // pixels, a little to either side of the edge.
    EXPECT_EQ (editor.getResizeHandle().getBounds(), juce::Rectangle<int> (0, editor.getPromptPanel().getY() - 4, 792, 9));
    EXPECT_TRUE (editor.getResizeHandle().isVisible());
    EXPECT_EQ (editor.getSetupView().getBounds(), juce::Rectangle<int> (0, 44, 792, editor.getHeight() - 44));

    // The conversation is cleared: the window gives the room back.
    editor.getPromptPanel().conversationChanged ({});
    EXPECT_EQ (editor.getHeight(), 180 + 82 + 92);
    EXPECT_EQ (editor.body.getHeight(), 180);
}

TEST_F (FrameTest, DraggingTheHandleResizesTheWindowAndKeepsTheBody)
{
    FrameEditor editor (processor);
    // Without a conversation the panel is only 82 high and the handle is hidden, so there would be
    // nothing to drag.
    say (editor);
    const int height = editor.getHeight();
    auto& handle = editor.getResizeHandle();
    // Dragging up makes the panel taller: from 500 to 450 is 50 pixels, so 250 becomes 300. The
    // window grows by the same 50 and the body keeps its 180.
    handle.pressAt (500);
    handle.dragTo (450);
    EXPECT_EQ (editor.getPromptHeight(), 300);
    EXPECT_EQ (editor.getHeight(), height + 50);
    EXPECT_EQ (editor.body.getHeight(), 180);
    EXPECT_EQ (static_cast<int> (stored()), 300);
    handle.releaseOver (false);

    // Going back to the default removes the property instead of writing 250, so the state holds
    // only heights that differ from it.
    handle.reset();
    EXPECT_EQ (editor.getPromptHeight(), 250);
    EXPECT_FALSE (processor.getParameterTree().state.hasProperty (EditorBase::promptHeightId)) << "250 is not stored";

    editor.setPromptHeight (50);
    EXPECT_EQ (editor.getPromptHeight(), 150);

    // A 700-pixel display with an 800-pixel window: the panel cannot grow, 250 stays allowed.
    editor.setPromptHeight (250);
    // The window is made taller than the display before the override is set, so no room is left
    // for growth when the next height is asked for.
    editor.setSize (editor.getWidth(), 800);
    EditorBase::screenHeightOverride = 700;
    editor.setPromptHeight (400);
    EXPECT_EQ (editor.getPromptHeight(), 250);
    editor.setPromptHeight (200);
    EXPECT_EQ (editor.getPromptHeight(), 200);
    // Asked for from 200, the panel may still grow back to 250. The limit is therefore not the
    // current height but the default, which stays reachable on a small display.
    editor.setPromptHeight (300);
    EXPECT_EQ (editor.getPromptHeight(), 250);
}

TEST_F (FrameTest, TicksRefreshAndReadTheHostTitleOnceASecond)
{
    FrameEditor editor (processor);
    juce::StringArray titles { "", "VeskEQ", "Lead Vox" };
    int reads = 0;
    // jmin keeps the index on the last title, so further reads would go on returning "Lead Vox"
    // instead of running past the array.
    editor.hostTitle = [&] (juce::Component&) { return titles[juce::jmin (reads++, titles.size() - 1)]; };

    editor.tick(); // the first tick reads at once
    EXPECT_EQ (reads, 1);
    // Ticks 2 to 15 leave the title alone and tick 16 reads it again, so a read comes every 15
    // ticks.
    for (int i = 0; i < 14; ++i)
        editor.tick();
    EXPECT_EQ (reads, 1);
    editor.tick();
    EXPECT_EQ (reads, 2);
    EXPECT_FALSE (processor.getParameterTree().state.hasProperty ("hostTrackName")) << "its own title changes nothing";
    for (int i = 0; i < 15; ++i)
        editor.tick();
    EXPECT_EQ (reads, 3);
    EXPECT_EQ (processor.getParameterTree().state.getProperty ("hostTrackName").toString(), "Lead Vox");
    EXPECT_EQ (processor.getLink().getTrackName(), "Lead Vox");
    // Every tick refreshes, whether or not it reads the title: 1 + 14 + 1 + 15 = 31.
    EXPECT_EQ (editor.refreshes, 31);
}

TEST_F (FrameTest, ConsentClosesSetupOnce)
{
    FrameEditor editor (processor);
    auto& setup = editor.getSetupView();
    // SetUp marked Setup as shown, so the overlay has to be opened by hand before a request can
    // close it.
    setup.setVisible (true);
    ConsentRequest request;
    request.id = "c-1";
    request.what = "Add a track?";
    editor.consentChanged (request);
    EXPECT_FALSE (setup.isVisible());
    setup.setVisible (true);
    editor.consentChanged (request);
    EXPECT_TRUE (setup.isVisible()) << "the same request does not close it again";
    // The id of the last request is remembered so that repeats leave the overlay alone. A running
    // state clears that memory, and the same "c-1" then closes the overlay once more.
    request.running = true;
    editor.consentChanged (request);
    request.running = false;
    editor.consentChanged (request);
    EXPECT_FALSE (setup.isVisible()) << "after a running state the id counts as new";

    // The header's Setup link toggles the overlay; Done hides it.
    editor.getHeader().onSetup();
    EXPECT_TRUE (setup.isVisible());
    editor.getHeader().onSetup();
    EXPECT_FALSE (setup.isVisible());
    // Opened a third time so that onDone has something to hide.
    editor.getHeader().onSetup();
    setup.onDone();
    EXPECT_FALSE (setup.isVisible());
}

TEST_F (FrameTest, SetupOpensByItselfForTheFirstWindowOnly)
{
    // A path other than the one SetUp marked, in folders that do not exist yet, so this counts as
    // a first run and writing the flag has to create the folders.
    const auto flag = folder.file ("fresh/VeskEQ/setup-shown");
    ui::SetupView::setFlagFile (flag);
    {
        // Made and ticked but never put on screen, as a host's scan or JUCE's
        // LV2 manifest step does: the first run is not used up.
        FrameEditor unseen (processor);
        EXPECT_TRUE (unseen.getSetupView().isVisible());
        unseen.tick();
        EXPECT_FALSE (flag.exists());
    }
    {
        FrameEditor first (processor);
        EXPECT_TRUE (first.getSetupView().isVisible());
        first.tick();
        EXPECT_FALSE (flag.exists()) << "not on screen yet";
        // The test never puts the window on a desktop, so the on-screen check is replaced. The
        // next tick then finds the window showing and writes the flag.
        first.isOnScreen = [] (juce::Component&) { return true; };
        first.tick();
        EXPECT_TRUE (flag.existsAsFile());
        // Above the whole body: its heading and account row are not covered by
        // the sections the editor added after the frame opened it.
        auto& setup = first.getSetupView();
        first.setVisible (true); // hit-testing finds only visible components
        // The third point is the middle of the section, which would be hit itself if it lay above
        // the overlay.
        for (const auto& point : { juce::Point<int> (48, setup.getY() + 40), juce::Point<int> (140, setup.getY() + 110),
                                   first.section.getBounds().getCentre() })
        {
            auto* hit = first.getComponentAt (point);
            // A hit on a child of the overlay counts as well, since getComponentAt returns the
            // deepest component at the point.
            EXPECT_TRUE (hit == &setup || setup.isParentOf (hit)) << point.toString() << " is "
                                                                  << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
        }
        const auto image = vesk::testing::renderComponent (first, first.getWidth(), first.getHeight());
        const auto result = vesk::testing::checkScreenshot (image, "editor-frame-setup");
        EXPECT_TRUE (result.matches) << result.message;
    }
    // The flag now exists, so this window opens without the overlay.
    FrameEditor second (processor);
    EXPECT_FALSE (second.getSetupView().isVisible());
    const auto image = vesk::testing::renderComponent (second, second.getWidth(), second.getHeight());
    const auto result = vesk::testing::checkScreenshot (image, "editor-frame");
    EXPECT_TRUE (result.matches) << result.message;
}
