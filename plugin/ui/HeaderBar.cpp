/*
 * Draws the strip at the top of the window and keeps it in step with the brain link. News arrives
 * on two paths: the link calls brainInfoChanged as a listener, while the track name is polled by a
 * timer. The layout is computed from the status text alone, and both resized and paint derive that
 * text from the stored info through describe, so the child components and the painted texts agree
 * on their places.
 */
#include "plugin/ui/HeaderBar.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Text.h"

#include <cmath>

namespace vesk::ui
{
// Stops in its own destructor, while tick still exists; the base class would only stop it after
// tick has been destroyed.
class HeaderBar::PollTimer : public juce::Timer
{
public:
    explicit PollTimer (std::function<void()> callback) : tick (std::move (callback)) {}
    ~PollTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    std::function<void()> tick;
};

namespace
{
int widthOf (const juce::Font& font, const juce::String& s)
{
    // Rounded up, so a text 40.2 pixels wide is given 41 rather than losing its edge.
    return static_cast<int> (std::ceil (fonts::textWidth (font, s)));
}
} // namespace

HeaderBar::HeaderBar (const juce::String& titleText, VeskLink& l)
    : title (titleText), link (l), info (l.getBrainInfo()), trackName (l.getTrackName())
{
    // An opaque component has to cover its whole area, which paint does by filling the background
    // first.
    setOpaque (true);
    link.addListener (this);
    setupLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setupLink.onClick = [this]
    {
        // Looked up at click time, so onSetup may be set or replaced after construction.
        if (onSetup)
            onSetup();
    };
    addAndMakeVisible (setupLink);
    pollTimer = std::make_unique<PollTimer> ([this] { timerTick(); });
    pollTimer->startTimer (500);
}

HeaderBar::~HeaderBar()
{
    // Both sources of callbacks are cut off here, before the members they use are destroyed.
    link.removeListener (this);
    pollTimer.reset();
}

HeaderBar::Status HeaderBar::describe (const BrainInfo& i)
{
    // Being offline outranks the rest: the AI and mixer flags are not looked at.
    if (! i.connected)
        return { "Brain offline " + text::emDash + " start VeskBrain", colours::textMuted };
    Status s { i.aiAvailable ? juce::String ("Brain connected") : juce::String ("AI unavailable"),
               i.aiAvailable ? colours::textMuted : colours::warning };
    if (i.mackieConnected)
        s.text += text::dotSeparator + "Logic mixer linked";
    return s;
}

void HeaderBar::setAccessory (juce::Component* component)
{
    // Kept without ownership, so the component has to stay alive until another one or null takes
    // its place here.
    accessory = component;
    if (accessory != nullptr)
        addAndMakeVisible (accessory);
    resized();
}

void HeaderBar::timerTick()
{
    const auto name = link.getTrackName();
    // Comparing first avoids a repaint on each tick, twice a second, when the name is unchanged.
    if (name != trackName)
    {
        trackName = name;
        repaint();
    }
}

void HeaderBar::brainInfoChanged (const BrainInfo& newInfo)
{
    info = newInfo;
    // A new status text has a different width, which shifts the Setup link and what is left for
    // the track name.
    resized();
    repaint();
}

// Shares out the width in order of priority, with R as what remains: title, status, gap, Setup
// link, accessory, then the track name. For a width of 400 without an accessory, R starts at 368.
// A title of 102, a status of 120, a gap of 8 and a link of 50 leave 88, so the track name gets 88
// - 32 = 56. When R runs out, later areas become empty instead of overlapping earlier ones.
std::array<juce::Rectangle<int>, 5> HeaderBar::computeLayout (const juce::String& status) const
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The bottom pixel row belongs to the hairline; jmax keeps H from going negative at zero
    // height.
    const int H = juce::jmax (h, 1) - 1;
    const int room = juce::jmax (w - 32, 0);
    int R = room;
    const int L = x + 16;

    const int tw = juce::jmin (widthOf (VeskLookAndFeel::titleFont(), title) + 2, R);
    const juce::Rectangle<int> titleArea (L, y, tw, H);
    R -= tw;

    const int sw = juce::jmin (widthOf (VeskLookAndFeel::labelFont(), status) + 2, R);
    const int rightEdge = x + 16 + room;
    const juce::Rectangle<int> statusArea (rightEdge - sw, y, sw, H);
    R -= sw;

    const int g = juce::jmin (R, 8);
    R -= g;

    const int uw = juce::jmin (widthOf (VeskLookAndFeel::labelFont(), "Setup") + 18, R);
    const juce::Rectangle<int> setupArea (statusArea.getX() - g - uw, y, uw, H);
    R -= uw;

    int leftEdge = titleArea.getRight();
    juce::Rectangle<int> accessoryArea;
    if (accessory != nullptr)
    {
        const int g2 = juce::jmin (16, R);
        const int slotStart = titleArea.getRight() + g2;
        R -= g2;
        const int aw = juce::jmin (accessory->getWidth(), R);
        // Only the position is computed. The accessory keeps the size its owner gave it and is
        // centred in the slot.
        accessoryArea = { slotStart + (aw - accessory->getWidth()) / 2, y + (H - accessory->getHeight()) / 2,
                          accessory->getWidth(), accessory->getHeight() };
        R -= aw;
        leftEdge = slotStart + aw;
    }

    const juce::Rectangle<int> trackArea (leftEdge + 16, y, juce::jmax (R - 32, 0), H);
    return { titleArea, accessoryArea, trackArea, setupArea, statusArea };
}

void HeaderBar::resized()
{
    const auto layout = computeLayout (describe (info).text);
    const int H = juce::jmax (getHeight(), 1) - 1;
    // The link is a fixed 24 pixels high, centred above the hairline.
    setupLink.setBounds (layout[3].getX(), getLocalBounds().getY() + (H - 24) / 2, layout[3].getWidth(), 24);
    if (accessory != nullptr)
        accessory->setBounds (layout[1]);
}

void HeaderBar::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    g.setColour (colours::hairline);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);

    const auto status = describe (info);
    const auto layout = computeLayout (status.text);

    if (! layout[0].isEmpty())
    {
        g.setColour (colours::text);
        g.setFont (VeskLookAndFeel::titleFont());
        g.drawText (title, layout[0], juce::Justification::centredLeft, true);
    }
    if (! layout[4].isEmpty())
    {
        g.setColour (status.colour);
        g.setFont (VeskLookAndFeel::labelFont());
        g.drawText (status.text, layout[4], juce::Justification::centredRight, true);
    }
    if (! layout[2].isEmpty())
    {
        g.setColour (colours::text);
        g.setFont (fonts::sans (13.0f));
        g.drawText (trackName, layout[2], juce::Justification::centred, true);
    }
}
} // namespace vesk::ui
