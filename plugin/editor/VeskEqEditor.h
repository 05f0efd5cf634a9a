/*
 * Declares the window class that swaps sections, pitch trace, graph, spectrum and meters as one
 * mode value changes. A choice in the mode control goes out through the parameter and comes back
 * to the window, so host automation and clicks take the same path. Each refresh fills the readouts
 * of the current mode from the processor. The processor is held by reference and must outlive the
 * window.
 */
#pragma once

#include "plugin/editor/EditorBase.h"
#include "plugin/editor/MeterReadout.h"
#include "plugin/graph/GraphEditor.h"
#include "plugin/processor/VeskEqProcessor.h"
#include "plugin/ui/PitchTrace.h"
#include "plugin/ui/ArrangementBar.h"
#include "plugin/ui/SegmentedControl.h"

#include <memory>

// The VeskEQ window: the controls and readouts of the current mode on top of
// the shared frame. The mode follows the processor's "mode" parameter.
class VeskEqEditor : public vesk::plugin::EditorBase, private vesk::ara::EditorView::Listener
{
public:
    using Mode = vesk::eq::Mode;

    explicit VeskEqEditor (VeskEqProcessor& processor);
    ~VeskEqEditor() override;

    // Takes the mode as an argument so that modes not on screen can be measured too: the window
    // takes the widest body of the three and keeps one width. The result leaves out the margins,
    // header and prompt panel.
    juce::Point<int> bodySizeFor (Mode mode) const;
    void applyMode (Mode mode);
    void updateVisibility();
    void showGraph();

    void resized() override;
    void refresh() override;
    void refreshArrangement();
    void refreshTrackMeters (const VeskEqProcessor::Metrics& metrics);
    void refreshMasterMeters (const VeskEqProcessor::Metrics& metrics);

    // The key text of the meter table: "A minor, 82 %", or "--".
    static juce::String keyText (const vesk::dsp::keys::KeyReading& estimate, const juce::StringArray& keyNames);

    Mode getCurrentMode() const noexcept { return mode; }
    bool isGraphAllowed() const noexcept { return graphAllowed; }
    vesk::ui::SegmentedControl& getModeControl() noexcept { return modeControl; }
    vesk::ui::SegmentedControl& getViewControl() noexcept { return viewControl; }
    vesk::ui::ArrangementBar& getArrangementBar() noexcept { return arrangementBar; }
    vesk::tune::PitchTrace& getPitchTrace() noexcept { return pitchTrace; }
    vesk::graph::GraphEditor& getGraphEditor() noexcept { return graphEditor; }
    vesk::graph::NoteInspector& getNoteInspector() noexcept { return noteInspector; }
    vesk::plugin::SpectrumDisplay& getSpectrum() noexcept { return spectrum; }
    vesk::plugin::MeterReadout& getMeters() noexcept { return meters; }
    juce::TextButton& getMatchTargetButton() noexcept { return matchTargetButton; }
    juce::TextButton& getResetMeterButton() noexcept { return resetMeterButton; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    // The whole title has to match: "Drive / Output" and "De-ess / Drive / Output" are two
    // different sections.
    vesk::ui::ParameterSection& section (const juce::String& sectionTitle) const;

private:
    VeskEqProcessor& processor;
    // Has no default value, so the constructor must set it.
    Mode mode;
    vesk::ui::SegmentedControl modeControl;
    // Declared after modeControl, so it is destroyed first and cannot outlive the control.
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    vesk::ui::ArrangementBar arrangementBar;
    vesk::tune::PitchTrace pitchTrace;
    // Declared before viewControl, so it is already set when that control is built: three segments
    // without the graph, four with it.
    bool graphAllowed;
    vesk::ui::SegmentedControl viewControl;
    vesk::graph::GraphEditor graphEditor;
    vesk::graph::NoteInspector noteInspector;
    vesk::ui::ParameterSection* keySection = nullptr;
    vesk::ui::ParameterSection* correctionSection = nullptr;
    vesk::ui::ParameterSection* characterSection = nullptr;
    vesk::ui::ParameterSection* reverbSection = nullptr;
    vesk::ui::ParameterSection* delaySection = nullptr;
    vesk::ui::ParameterSection* inputEqSection = nullptr;
    vesk::ui::ParameterSection* gateDynamicsSection = nullptr;
    vesk::ui::ParameterSection* deessDriveOutputSection = nullptr;
    vesk::ui::ParameterSection* driveOutputSection = nullptr;
    vesk::ui::ParameterSection* eqSection = nullptr;
    vesk::ui::ParameterSection* glueSection = nullptr;
    vesk::ui::ParameterSection* widthLimitSection = nullptr;
    vesk::plugin::SpectrumDisplay spectrum;
    vesk::plugin::MeterReadout meters;
    juce::TextButton matchTargetButton { "Match target" };
    juce::TextButton resetMeterButton { "Reset meter" };
    juce::Label statusLabel;

    float parameterValue (const char* id) const;
    void onNewSelection (const vesk::ara::EditorView::Selection& selection) override;
};
