#pragma once

#include "plugin/graph/GraphDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk::graph
{
// The note-by-note pitch view: the bound region's notes as bars on a pitch
// against time grid with the detected and corrected pitch curves. Every edit
// goes to the graph document as a complete new edit list; what the document
// makes of it comes back only as a new snapshot.
class GraphEditor final : public juce::Component, private juce::ChangeListener
{
public:
    struct Selection
    {
        bool valid = false;
        Note note;
        bool edited = false;
        float targetMidi = 0.0f;
        float retuneMs = 0.0f;
        bool followsDefault = true;
        float defaultRetuneMs = 20.0f;
    };

    GraphEditor (GraphDocument* document, juce::AudioProcessorValueTreeState& parameters);
    ~GraphEditor() override;

    std::function<void()> onChange;

    void refreshFromDocument();
    void adoptState (GraphState next);
    void fitView();
    void clampView();

    static juce::String describePitch (float midi);
    bool inScale (int note) const;
    float targetOf (const Note& note) const;
    juce::Rectangle<float> boundsOf (const Note& note, float pitch) const;
    juce::Rectangle<float> getNoteBounds (int noteId) const;
    const Note* noteAtPoint (juce::Point<float> p) const;

    void select (int noteId);
    Selection getSelection() const;
    void commit (NoteEdits edits);
    void setSelectedTarget (float midi);
    void nudgeSelectedTarget (float semitones);
    void setSelectedRetune (float ms);
    void resetSelected();
    void resetAll();
    void snapAllToScale();

    const GraphState& getState() const noexcept { return state; }
    int getSelectedId() const noexcept { return selectedId; }
    bool isDragging() const noexcept { return dragging; }
    float getDragTarget() const noexcept { return dragTarget; }
    juce::Rectangle<float> getPlot() const noexcept { return plot; }
    double getViewStart() const noexcept { return viewStart; }
    double getViewLength() const noexcept { return viewLength; }
    float getPitchLow() const noexcept { return pitchLow; }
    float getPitchSpan() const noexcept { return pitchSpan; }

    // The Result curve of an edited note as drawn: its (sample, pitch) points
    // hop by hop, a negative pitch where the curve is unvoiced and the pen lifts.
    static std::vector<std::pair<std::int64_t, float>> resultCurve (const NoteAnalysis& analysis, const Note& note,
                                                                    const NoteEdit& edit, float retuneMs);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    double duration() const;
    float xOf (std::int64_t sample) const;
    float yOf (float pitch) const;
    float effectiveRetune (const NoteEdit& edit) const;
    void paintResultCurve (juce::Graphics& g, const Note& note, const NoteEdit& edit) const;

    GraphDocument* document;
    juce::AudioProcessorValueTreeState& parameters;
    GraphState state;
    juce::Rectangle<float> plot;
    double viewStart = 0.0;
    double viewLength = 10.0;
    float pitchLow = 55.0f;
    float pitchSpan = 14.0f;
    int selectedId = -1;
    bool dragging = false;
    float dragStartTarget = 0.0f;
    float dragTarget = 0.0f;
    float dragStartY = 0.0f;
    bool viewFitted = false;
    const NoteAnalysis* fittedAnalysis = nullptr;
};

// The panel beside the graph editor: the selected note and the editing
// operations as controls. It holds no edit state of its own.
class NoteInspector final : public juce::Component
{
public:
    explicit NoteInspector (GraphEditor& editor);
    ~NoteInspector() override;

    void update();
    void paint (juce::Graphics& g) override;
    void resized() override;
    juce::Rectangle<int> getHintBounds() const;

    juce::TextButton nudgeDownButton { "-1 st" }, nudgeUpButton { "+1 st" }, resetNoteButton { "Reset note" },
        snapButton { "Snap all to scale" }, resetAllButton { "Reset all" };
    juce::Slider retuneKnob;
    juce::Label retuneCaption, retuneValue, targetLabel;
    juce::ToggleButton followDefaultToggle { "Plug-in retune speed" };

private:
    void nudge (float semitones);

    GraphEditor& editor;
    bool updating = false;
};
} // namespace vesk::graph
