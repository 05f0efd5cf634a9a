#pragma once

#include "plugin/link/VeskLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk::ui
{
// The strip inside the Sound Engineer panel that asks before the brain drives
// Logic's interface (Go, Not now, Allow for this session) and says so while it
// works (Stop). Hidden when there is no request.
class ConsentPanel : public juce::Component, public VeskLink::Listener
{
public:
    explicit ConsentPanel (VeskLink& link);
    ~ConsentPanel() override;

    std::function<void()> onChange;

    void show (const ConsentRequest& request);
    int heightFor (int width) const;
    juce::StringArray getLines() const;

    const ConsentRequest& getRequest() const noexcept { return request; }
    juce::TextButton& getGoButton() noexcept { return goButton; }
    juce::TextButton& getNotNowButton() noexcept { return notNowButton; }
    juce::TextButton& getStopButton() noexcept { return stopButton; }
    juce::ToggleButton& getAllowSessionToggle() noexcept { return allowSessionToggle; }
    juce::Rectangle<int> getTextArea() const noexcept { return textArea; }

    // The question laid out as the panel draws it, at a width (never below 80).
    static juce::TextLayout consentLayout (const juce::String& text, int width);
    static juce::Font consentFont();

    void consentChanged (const ConsentRequest& request) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VeskLink& link;
    ConsentRequest request;
    juce::TextButton goButton { "Go" };
    juce::TextButton notNowButton { "Not now" };
    juce::TextButton stopButton { "Stop" };
    juce::ToggleButton allowSessionToggle { "Allow for this session" };
    juce::Rectangle<int> textArea;
};
} // namespace vesk::ui
