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
    juce::String lastConsentId;
    int tickCount = 14;
    // Setup opened by itself and not yet seen: a host that makes the editor
    // without showing it (JUCE's LV2 manifest step does) must not use up the first run.
    bool firstRunSetupUnseen = false;
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<std::unique_ptr<ui::ParameterSection>> sections;
};
} // namespace vesk::plugin
