/*
 * Exercises the note graph editor and its inspector as a user would, with mouse, wheel and key
 * events, and reads the outcome from the edits stored in the modification. Analyses are made by
 * hand and put straight on the source, so no audio is analysed and pitches are exact. Input goes
 * to the editor, which commits edits through the document to the modification; the inspector
 * follows the editor's selection and acts on it. The last test draws the main states and compares
 * them with stored pictures.
 */
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/GraphEditor.h"
#include "plugin/ara/tests/FakeAraHost.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "plugin/ui/tests/Screenshot.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

using namespace vesk::graph;
using vesk::ara::testing::FakeAraHost;

namespace
{
constexpr double fs = 48000.0;

// Notes of the given pitches, 0.4 s each with 0.1 s between them, and a flat
// pitch curve at each note's pitch.
std::shared_ptr<NoteAnalysis> analysisOf (std::vector<float> pitches, double seconds = 180.0)
{
    auto a = std::make_shared<NoteAnalysis>();
    a->sampleRate = fs;
    a->lengthSamples = (std::int64_t) (seconds * fs);
    int id = 0;
    for (const float p : pitches)
    {
        // Note 0 covers 0.2 to 0.6 s and note 1 covers 0.7 to 1.1 s.
        const auto start = (std::int64_t) ((0.2 + 0.5 * id) * fs);
        const auto end = start + (std::int64_t) (0.4 * fs);
        // One curve point per 128 samples, with a ripple of up to 0.1 semitone around the note's
        // pitch.
        for (auto s = start; s < end; s += 128)
            a->curve.push_back ({ s, p + 0.1f * (float) std::sin ((double) s / 3000.0) });
        a->curve.push_back ({ end, -1.0f });
        // Braces evaluate from left to right, so id % 2 sees the value after id++: notes 0, 2 and
        // so on get 5.5 and 30, and the odd ones get 0.
        a->notes.push_back ({ id++, start, end, p, 0.0f, id % 2 ? 5.5f : 0.0f, id % 2 ? 30.0f : 0.0f });
    }
    return a;
}

// Holds a whole chain from the fake host to the editor. The host and the parameters are declared
// first, so they outlive the document and editor that use them.
struct GraphRig
{
    GraphRig()
    {
        source = static_cast<VeskAudioSource*> (host.addAudioSource ({ std::vector<float> (1000, 0.0f) }, fs));
        modification = static_cast<VeskAudioModification*> (host.addAudioModification (source));
        region = host.addPlaybackRegion (modification, 0.0, 0.0, 10.0);
        document = std::make_unique<AraGraphDocument> ([this] { return region; });
        editor = std::make_unique<GraphEditor> (document.get(), parameters.state);
        editor->setBounds (0, 0, 900, 400);
    }
    // The inspector refers to the editor, and the editor to the document, so they are taken down
    // in that order while what they point to still exists.
    ~GraphRig()
    {
        inspector.reset();
        editor.reset();
    }

    // Refreshes directly, so the editor shows the new notes at once and does not depend on a
    // change message being delivered.
    void show (std::shared_ptr<const NoteAnalysis> analysis)
    {
        source->setAnalysis (std::move (analysis));
        editor->refreshFromDocument();
    }

    // Builds an event in the editor's own coordinates. The press position is taken from downAt, so
    // a test must set that before it sends a press or drag.
    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), juce::Time(), downAt, juce::Time(), clicks, false);
    }
    // Presses on a note's box, drags by dy pixels and lets go.
    void drag (int noteId, float dy, juce::ModifierKeys mods = {})
    {
        // The drag moves in two steps, as a real one has several moves. Screen y grows downwards,
        // so a negative dy raises the pitch.
        downAt = editor->getNoteBounds (noteId).getCentre();
        editor->mouseDown (event (downAt, mods));
        editor->mouseDrag (event (downAt.translated (0.0f, dy * 0.5f), mods));
        editor->mouseDrag (event (downAt.translated (0.0f, dy), mods));
        editor->mouseUp (event (downAt.translated (0.0f, dy), mods));
    }

    FakeAraHost host { *VeskDocumentController::createFactory() };
    vesk::testing::ParameterHost parameters { vesk::eq::param::createLayout() };
    VeskAudioSource* source = nullptr;
    VeskAudioModification* modification = nullptr;
    vesk::ara::PlaybackRegion* region = nullptr;
    std::unique_ptr<AraGraphDocument> document;
    std::unique_ptr<GraphEditor> editor;
    std::unique_ptr<NoteInspector> inspector;
    juce::Point<float> downAt;
};

// Returns -99 for a note without an edit, a value outside the 24 to 108 range that drags stop at.
float targetIn (const NoteEdits& edits, int id)
{
    const auto* e = edits.find (id);
    return e != nullptr ? e->targetMidi : -99.0f;
}
} // namespace

TEST (GraphEditor, FitsItsViewToTheAnalysis)
{
    // The range gets 3 semitones on both sides and is at least 12 wide: 50 to 70 becomes 47 to 73,
    // while two notes at 60 give 57 to 63, widened to 54 to 66. The length shown is at most 16 s
    // at first, so 180 s gives 16, and at least 1 s, so 0.4 s gives 1.
    const struct
    {
        std::vector<float> pitches;
        double seconds;
        float low, span;
        double length;
    } cases[] = {
        { { 60.0f, 60.0f }, 180.0, 54.0f, 12.0f, 16.0 },
        { { 50.0f, 70.0f }, 180.0, 47.0f, 26.0f, 16.0 },
        { {}, 180.0, 54.0f, 18.0f, 16.0 }, // 57 to 69 widened by the margin
        { { 60.0f }, 0.4, 54.0f, 12.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        GraphRig rig;
        rig.show (analysisOf (c.pitches, c.seconds));
        EXPECT_FLOAT_EQ (rig.editor->getPitchLow(), c.low);
        EXPECT_FLOAT_EQ (rig.editor->getPitchSpan(), c.span);
        EXPECT_DOUBLE_EQ (rig.editor->getViewLength(), c.length);
    }
    GraphRig rig;
    rig.show (analysisOf ({ 60.0f }, 180.0));
    const auto plot = rig.editor->getPlot();
    // In the 900 by 400 editor this leaves 50 px on the left, 12 on the right and 28 above and
    // below.
    EXPECT_EQ (plot, juce::Rectangle<float> (50.0f, 28.0f, 838.0f, 344.0f));
    // Zooming stops at 0.5 s and at the duration; scrolling stops at both ends.
    juce::MouseWheelDetails wheel { 0.0f, 10.0f, false, false, false };
    rig.editor->mouseWheelMove (rig.event ({ 300.0f, 100.0f }, juce::ModifierKeys::ctrlModifier), wheel);
    EXPECT_DOUBLE_EQ (rig.editor->getViewLength(), 0.5);
    wheel.deltaY = -10.0f;
    rig.editor->mouseWheelMove (rig.event ({ 300.0f, 100.0f }, juce::ModifierKeys::ctrlModifier), wheel);
    EXPECT_DOUBLE_EQ (rig.editor->getViewLength(), 180.0);
    // Zooms in a little first, because a view of the full 180 s has no room to scroll. The next
    // two calls then overshoot the start and the end.
    rig.editor->mouseWheelMove (rig.event ({ 300.0f, 100.0f }, juce::ModifierKeys::ctrlModifier), { 0.0f, 1.0f, false, false, false });
    rig.editor->mouseWheelMove (rig.event ({ 300.0f, 100.0f }), { 0.0f, 100.0f, false, false, false });
    EXPECT_DOUBLE_EQ (rig.editor->getViewStart(), 0.0);
    rig.editor->mouseWheelMove (rig.event ({ 300.0f, 100.0f }), { 0.0f, -100.0f, false, false, false });
    EXPECT_NEAR (rig.editor->getViewStart() + rig.editor->getViewLength(), 180.0, 1e-9);
}

TEST (GraphEditor, DragsCommitOnlyOnReleaseAndSnapUnlessAltIsHeld)
{
    // 344 px over a 12-semitone view: 28.67 px a semitone.
    const struct
    {
        const char* what;
        float dy;
        bool alt;
        float expected; // -99: nothing changed
    } cases[] = {
        { "2 px is a click", -2.0f, false, -99.0f },
        { "60 px up snaps to the semitone", -60.0f, false, 62.0f },
        { "60 px up with Alt keeps hundredths", -60.0f, true, 62.49f },
        { "far up stops at 108", -20000.0f, false, 108.0f },
        { "far down stops at 24", 20000.0f, false, 24.0f },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, so no edit or selection carries over to the next one.
        GraphRig rig;
        rig.show (analysisOf ({ 60.4f }));
        rig.drag (0, c.dy, c.alt ? juce::ModifierKeys::altModifier : juce::ModifierKeys());
        // Even a press too small to count as a drag selects the note.
        EXPECT_EQ (rig.editor->getSelectedId(), 0) << c.what;
        EXPECT_NEAR (targetIn (rig.modification->getEdits(), 0), c.expected, 0.011f) << c.what;
    }

    // Nothing reaches the document during a drag, and a refresh does not disturb it.
    GraphRig rig;
    rig.show (analysisOf ({ 60.4f, 64.0f }));
    rig.downAt = rig.editor->getNoteBounds (0).getCentre();
    rig.editor->mouseDown (rig.event (rig.downAt));
    rig.editor->mouseDrag (rig.event (rig.downAt.translated (0.0f, -60.0f)));
    EXPECT_TRUE (rig.modification->getEdits().edits.empty());
    // The source now has a single note, but the editor must keep the two it is showing, or the
    // dragged note could vanish under the mouse.
    rig.source->setAnalysis (analysisOf ({ 50.0f }));
    rig.editor->refreshFromDocument();
    EXPECT_EQ (rig.editor->getState().analysis->notes.size(), 2u);
    // Back within 3 px of the start leaves the target where it was last set.
    rig.editor->mouseDrag (rig.event (rig.downAt.translated (0.0f, -1.0f)));
    EXPECT_FLOAT_EQ (rig.editor->getDragTarget(), 62.0f);
    // Release commits the last target, although the mouse is back near its start and a short press
    // there would have been a click.
    rig.editor->mouseUp (rig.event (rig.downAt.translated (0.0f, -1.0f)));
    EXPECT_FLOAT_EQ (targetIn (rig.modification->getEdits(), 0), 62.0f);
}

TEST (GraphEditor, KeysClicksAndEditOperations)
{
    GraphRig rig;
    rig.show (analysisOf ({ 60.4f, 61.0f, 59.98f, 64.02f }));
    // A double click goes straight to its own handler, with no press and release before it.
    auto click = [&rig] (juce::Point<float> p, int clicks = 1) {
        rig.downAt = p;
        if (clicks == 2)
            rig.editor->mouseDoubleClick (rig.event (p, {}, 2));
        else
        {
            rig.editor->mouseDown (rig.event (p));
            rig.editor->mouseUp (rig.event (p));
        }
    };

    click (rig.editor->getNoteBounds (0).getCentre());
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_FLOAT_EQ (targetIn (rig.modification->getEdits(), 0), 61.0f); // 60.4 rounds to 60, plus 1
    // A key the editor does not use returns false, so it stays available to others.
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (rig.modification->getEdits().find (0), nullptr);

    // The note stays selected after Delete, so this makes a new edit. Values below 0 become -1,
    // which means following the default, and the upper limit is 400 ms.
    rig.editor->setSelectedRetune (-5.0f);
    EXPECT_EQ (rig.modification->getEdits().find (0)->retuneMs, -1.0f);
    rig.editor->setSelectedRetune (1000.0f);
    EXPECT_EQ (rig.modification->getEdits().find (0)->retuneMs, 400.0f);
    click (rig.editor->getNoteBounds (0).getCentre(), 2); // double-click puts it back
    EXPECT_EQ (rig.modification->getEdits().find (0), nullptr);

    // With 16 s across the plot this point lies near 15.9 s, far beyond the last note, which ends
    // at 2.1 s.
    click ({ 880.0f, 360.0f }); // empty space clears the selection
    EXPECT_EQ (rig.editor->getSelectedId(), -1);
    // Without a selection the arrow key has nothing to act on and is not consumed.
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));

    // Snap to C major: 61.0 goes up to 62, 59.98 is within 3 cents of 60, and an
    // edited 64.02 gets 64.
    rig.editor->select (3);
    rig.editor->setSelectedTarget (70.0f);
    rig.editor->snapAllToScale();
    const auto edits = rig.modification->getEdits();
    EXPECT_FLOAT_EQ (targetIn (edits, 0), 60.0f);
    EXPECT_FLOAT_EQ (targetIn (edits, 1), 62.0f);
    EXPECT_EQ (edits.find (2), nullptr);
    EXPECT_FLOAT_EQ (targetIn (edits, 3), 64.0f);
    rig.editor->resetAll();
    EXPECT_TRUE (rig.modification->getEdits().edits.empty());
}

TEST (GraphEditor, SnapChoosesTheNearerScaleNoteBelow)
{
    // 60.6 lies 0.6 from C and 1.4 from D: it snaps down (the upward try used to win).
    GraphRig rig;
    // 60.6 rounds to 61, which is outside the scale and one step from both C and D, so the
    // distance has to be measured from the unrounded pitch.
    rig.show (analysisOf ({ 60.6f }));
    rig.editor->snapAllToScale();
    EXPECT_FLOAT_EQ (targetIn (rig.modification->getEdits(), 0), 60.0f);
}

TEST (GraphEditor, HitTestsAndPitchTexts)
{
    GraphRig rig;
    auto a = analysisOf ({ 60.0f, 60.0f });
    // Note 1 now starts about 21 ms after note 0, so the centre of note 0's box lies inside both.
    // The change is made before show, since the source holds the analysis as const afterwards.
    a->notes[1].startSample = a->notes[0].startSample + 1000; // overlapping boxes
    rig.show (a);
    const auto p = rig.editor->getNoteBounds (0).getCentre().translated (0.0f, 0.0f);
    ASSERT_NE (rig.editor->noteAtPoint (p), nullptr);
    EXPECT_EQ (rig.editor->noteAtPoint (p)->id, 1); // the later note wins
    // Names the nearest note, so 61.9 is D4 less 10 cents and not C#4 plus 90. At 0 cents the
    // second part is left out.
    EXPECT_EQ (GraphEditor::describePitch (60.25f), "C4 +25 c");
    EXPECT_EQ (GraphEditor::describePitch (61.9f), "D4 -10 c");
    EXPECT_EQ (GraphEditor::describePitch (60.0f), "C4");
}

TEST (NoteInspector, ControlsFollowTheSelectionWithoutFeedback)
{
    GraphRig rig;
    rig.show (analysisOf ({ 60.5f, 62.0f }));
    rig.inspector = std::make_unique<NoteInspector> (*rig.editor);
    auto& in = *rig.inspector;
    // With nothing selected, the controls for a single note are off. Snapping works on all notes
    // and stays on, while resetting all needs at least one edit.
    EXPECT_FALSE (in.nudgeUpButton.isEnabled());
    EXPECT_FALSE (in.retuneKnob.isEnabled());
    EXPECT_FALSE (in.resetAllButton.isEnabled());
    EXPECT_TRUE (in.snapButton.isEnabled());
    EXPECT_TRUE (in.targetLabel.getText().isEmpty());
    EXPECT_TRUE (in.retuneValue.getText().isEmpty());

    rig.editor->select (0);
    EXPECT_TRUE (in.nudgeUpButton.isEnabled());
    EXPECT_FALSE (in.resetNoteButton.isEnabled());
    EXPECT_TRUE (in.followDefaultToggle.getToggleState());
    // The note has no retune time of its own, so the field shows the default that applies to it.
    EXPECT_EQ (in.retuneValue.getText(), "20 ms");
    EXPECT_TRUE (rig.modification->getEdits().edits.empty()); // update wrote nothing back

    in.nudgeUpButton.triggerClick();
    // triggerClick posts a message instead of calling the handler, so the loop has to run before
    // the edit can be seen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // 60.5 rounds to 61 and the nudge adds 1.
    EXPECT_FLOAT_EQ (targetIn (rig.modification->getEdits(), 0), 62.0f); // 60.5 rounds away from zero
    EXPECT_TRUE (in.resetNoteButton.isEnabled());
    EXPECT_EQ (in.targetLabel.getText(), "Target D4");

    // Leaving the default writes the current 20 ms into the note, so the value in force does not
    // jump. The synchronous notification runs the handler before the next line.
    in.followDefaultToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (rig.modification->getEdits().find (0)->retuneMs, 20.0f);
    // 0 ms is a real setting and must stay distinct from -1, which returns the note to the
    // default.
    in.retuneKnob.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.modification->getEdits().find (0)->retuneMs, 0.0f);
    in.followDefaultToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (rig.modification->getEdits().find (0)->retuneMs, -1.0f);
}

TEST (GraphEditor, Screenshots)
{
    vesk::ui::VeskLookAndFeel look;
    // The default look is held by pointer and this one is local, so the default is cleared at the
    // end of the test before it is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    const struct
    {
        const char* name;
        int state; // 0 no document, 1 waiting, 2 finding notes, 3 notes with edits, 4 dragging, 5 selection
    } views[] = { { "graph-no-document", 0 }, { "graph-waiting", 1 }, { "graph-finding", 2 },
                  { "graph-edits", 3 },       { "graph-dragging", 4 }, { "graph-selection", 5 } };
    for (const auto& v : views)
    {
        GraphRig rig;
        std::unique_ptr<GraphEditor> bare;
        GraphEditor* editor = rig.editor.get();
        // An editor may have no document at all, and a null pointer must still give a drawable
        // view. State 1 has no branch, because a rig without audio access is already waiting.
        if (v.state == 0)
        {
            bare = std::make_unique<GraphEditor> (nullptr, rig.parameters.state);
            editor = bare.get();
        }
        else if (v.state == 2)
        {
            // Set by hand with no job behind it, so the editor is told to refresh explicitly.
            rig.source->analysing = true;
            rig.source->progress = 0.43f;
            rig.editor->refreshFromDocument();
        }
        else if (v.state >= 3)
        {
            rig.show (analysisOf ({ 60.4f, 62.0f, 64.3f, 65.0f, 62.8f, 59.7f, 67.0f, 64.0f }));
            NoteEdits edits;
            // One edit has its own retune time of 40 ms and the other follows the default, so the
            // picture covers both kinds.
            edits.edits = { { 1, 61.0f, 40.0f }, { 2, 64.0f, -1.0f } };
            rig.editor->commit (edits);
        }
        if (v.state == 4)
        {
            rig.downAt = rig.editor->getNoteBounds (3).getCentre();
            rig.editor->mouseDown (rig.event (rig.downAt));
            // The drag is left open while the picture is taken, since the preview exists only
            // until release.
            rig.editor->mouseDrag (rig.event (rig.downAt.translated (0.0f, -40.0f)));
        }
        if (v.state == 5)
            rig.editor->select (2);

        // The parent does not own its children. It is declared after the rig and the bare editor,
        // so it is destroyed before them.
        juce::Component view;
        view.addAndMakeVisible (*editor);
        std::unique_ptr<NoteInspector> inspector;
        if (v.state >= 3)
        {
            inspector = std::make_unique<NoteInspector> (*editor);
            view.addAndMakeVisible (*inspector);
        }
        // Replaces the 900 by 400 set by the rig. With the inspector 10 px below and 140 px high,
        // the picture is 340 + 140 = 480 px tall.
        editor->setBounds (0, 0, 900, 330);
        if (inspector != nullptr)
            inspector->setBounds (0, 340, 900, 140);
        const auto image = vesk::testing::renderComponent (view, 900, v.state >= 3 ? 480 : 330);
        const auto result = vesk::testing::checkScreenshot (image, v.name);
        EXPECT_TRUE (result.matches) << result.message;
        inspector.reset();
        // Ends the open drag, so the editor is not destroyed in the middle of a gesture.
        if (v.state == 4)
            rig.editor->mouseUp (rig.event (rig.downAt.translated (0.0f, -40.0f)));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
