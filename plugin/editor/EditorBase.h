#pragma once

#include "plugin/processor/ProcessorBase.h"
#include "plugin/ui/HeaderBar.h"
#include "plugin/ui/PanelResizeHandle.h"
#include "plugin/ui/ParameterSection.h"
#include "plugin/ui/PromptPanel.h"
#include "plugin/ui/SetupView.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <functional>
#include <memory>
#include <vector>

namespace vesk::plugin
{
// The frame of every plug-in window: header, body, the resizable Sound Engineer
// panel and the Setup overlay, refreshed 15 times a second.
class EditorBase : public juce::AudioProcessorEditor, private juce::Timer, public vesk::VeskLink::Listener
{
public:
    static const juce::Identifier promptHeightId;
    // When positive, used in place of the display's usable height (tests).
    static int screenHeightOverride;

    EditorBase (ProcessorBase& processor, const juce::String& title);
    ~EditorBase() override;

    void paint (juce::Graphics&) override;
    virtual void refresh() {}

    ui::ParameterSection& addSection (const juce::String& title, const juce::StringArray& parameterIds);
    juce::Rectangle<int> layoutFrame();
    void setPromptHeight (int requested);
    int getPromptHeight() const noexcept { return promptHeight; }
    // The Sound Engineer panel's height: promptHeight, or only its rows while
    // nothing has been said, so no empty conversation area fills the window.
    int getPanelHeight() const;
    // Grows or shrinks the window by the change of the panel's height.
    void fitPanel();

    void consentChanged (const vesk::ConsentRequest& request) override;

    // Reads the title of the host window that holds the editor; tests replace it.
    std::function<juce::String (juce::Component&)> hostTitle;
    // Whether a part of the editor is in a window on screen; tests replace it.
    std::function<bool (juce::Component&)> isOnScreen;

    // Parts, for the concrete editor and tests.
    ui::HeaderBar& getHeader() noexcept { return header; }
    ui::PromptPanel& getPromptPanel() noexcept { return promptPanel; }
    ui::PanelResizeHandle& getResizeHandle() noexcept { return resizeHandle; }
    ui::SetupView& getSetupView() noexcept { return setupView; }
    ui::VeskLookAndFeel& getVeskLookAndFeel() noexcept { return lookAndFeel; }
    const std::vector<std::unique_ptr<ui::ParameterSection>>& getSections() const noexcept { return sections; }
    void tick() { timerCallback(); }

protected:
    void timerCallback() override;

    ui::VeskLookAndFeel lookAndFeel;
    ui::HeaderBar header;
    ui::PromptPanel promptPanel;
    ui::PanelResizeHandle resizeHandle;
    ui::SetupView setupView;
    ProcessorBase& processorBase;
    juce::String title;
    int promptHeight = 250;
    int framedPanelHeight = 0; // the panel height the window's size holds
    juce::String lastConsentId;
    int tickCount = 14;
    // Setup opened by itself and not yet seen: a host that makes the editor
    // without showing it (JUCE's LV2 manifest step does) must not use up the first run.
    bool firstRunSetupUnseen = false;
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<std::unique_ptr<ui::ParameterSection>> sections;
};
} // namespace vesk::plugin
