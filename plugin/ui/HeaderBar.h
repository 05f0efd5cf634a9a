#pragma once

#include "plugin/link/VeskLink.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <array>
#include <functional>
#include <memory>

namespace vesk::ui
{
// The strip across the top of the window: title, an optional accessory, the
// host track's name, the Setup link and one status line about the brain.
class HeaderBar : public juce::Component, public VeskLink::Listener
{
public:
    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };

    HeaderBar (const juce::String& title, VeskLink& link);
    ~HeaderBar() override;

    std::function<void()> onSetup;

    void setAccessory (juce::Component* accessory);
    void timerTick();

    static Status describe (const BrainInfo& info);
    // Title, accessory, track name, Setup link, status line.
    std::array<juce::Rectangle<int>, 5> computeLayout (const juce::String& status) const;

    const juce::String& getTrackName() const noexcept { return trackName; }
    TextLink& getSetupLink() noexcept { return setupLink; }

    void brainInfoChanged (const BrainInfo& info) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class PollTimer;

    juce::String title;
    VeskLink& link;
    juce::Component* accessory = nullptr;
    BrainInfo info;
    juce::String trackName;
    TextLink setupLink { "Setup" };
    std::unique_ptr<PollTimer> pollTimer;
};
} // namespace vesk::ui
