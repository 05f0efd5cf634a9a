/*
 * Shows a consent request from the link and sends the user's answer back. An empty id hides the
 * panel, an id that isn't running shows the question with its buttons, and a running one shows a
 * notice with Stop. New requests come in through show, which switches the controls, lays them out
 * and then calls onChange, by which time heightFor gives the new height. Clicks just call the
 * link; the panel itself changes when the next request arrives.
 */
#include "plugin/ui/ConsentPanel.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::ui
{
juce::Font ConsentPanel::consentFont()
{
    return fonts::sans (13.0f);
}

juce::TextLayout ConsentPanel::consentLayout (const juce::String& text, int width)
{
    juce::AttributedString s;
    s.setWordWrap (juce::AttributedString::byWord);
    s.setJustification (juce::Justification::topLeft);
    s.setLineSpacing (2.0f);
    s.append (text, consentFont(), colours::text);
    juce::TextLayout layout;
    layout.createLayout (s, static_cast<float> (juce::jmax (width, 80)));
    return layout;
}

ConsentPanel::ConsentPanel (VeskLink& l) : link (l)
{
    goButton.setColour (juce::TextButton::textColourOffId, colours::accent);
    allowSessionToggle.setClickingTogglesState (true);
    allowSessionToggle.setDescription ("Don't ask again until VeskEQ's helper restarts. Setup can turn this off.");

    for (juce::Component* c : { static_cast<juce::Component*> (&goButton), static_cast<juce::Component*> (&notNowButton),
                                static_cast<juce::Component*> (&stopButton), static_cast<juce::Component*> (&allowSessionToggle) })
        addChildComponent (c);

    goButton.onClick = [this] { link.answerConsent (true, allowSessionToggle.getToggleState()); };
    notNowButton.onClick = [this] { link.answerConsent (false, false); };
    stopButton.onClick = [this] { link.stopConsent(); };

    link.addListener (this);
    // Picks up a request the link already holds. onChange is still empty here, so the owner isn't
    // told and has to ask for the height itself.
    show (link.getConsent());
}

ConsentPanel::~ConsentPanel()
{
    link.removeListener (this);
}

void ConsentPanel::consentChanged (const ConsentRequest& r)
{
    show (r);
}

void ConsentPanel::show (const ConsentRequest& r)
{
    // The tick belongs to one request: a new id clears it, while an update with the same id, such
    // as running turning true, leaves it.
    const bool newId = r.id != request.id;
    request = r;
    if (newId)
        allowSessionToggle.setToggleState (false, juce::dontSendNotification);

    const bool asking = request.id.isNotEmpty() && ! request.running;
    const bool working = request.id.isNotEmpty() && request.running;
    goButton.setVisible (asking);
    notNowButton.setVisible (asking);
    allowSessionToggle.setVisible (asking);
    stopButton.setVisible (working);
    setVisible (request.id.isNotEmpty());

    // Called by hand because the layout depends on request.running, which can change while the
    // size stays the same.
    resized();
    repaint();
    if (onChange)
        onChange();
}

juce::StringArray ConsentPanel::getLines() const
{
    if (request.id.isEmpty())
        return {};
    if (! request.running)
        return { request.what };

    // Zero or negative seconds add no estimate. Minutes are rounded down by integer division, so
    // 150 gives "about 2 minutes".
    const auto s = request.seconds;
    juce::String phrase;
    if (s >= 1 && s <= 59)
        phrase = " (about " + juce::String (s) + " seconds)";
    else if (s >= 60 && s <= 119)
        phrase = " (about a minute)";
    else if (s >= 120)
        phrase = " (about " + juce::String (s / 60) + " minutes)";
    return { "VeskEQ is using Logic now" + phrase + ".",
             "Don't use the mouse or keyboard until it's done. Stop ends it before the next step." };
}

int ConsentPanel::heightFor (int width) const
{
    if (request.id.isEmpty())
        return 0;
    if (request.running)
        return 58;
    // 184 is 24 of side padding, 146 for the two buttons and a 14 gap, as in resized. 48 is 10
    // above and below, the 22 toggle and a 6 gap, so text at the 26 minimum gives 74. Change both
    // methods together.
    const auto layout = consentLayout (request.what, width - 184);
    return juce::jmax (static_cast<int> (std::ceil (layout.getHeight())), 26) + 48;
}

void ConsentPanel::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const int iw = juce::jmax (w - 24, 0);
    const int ih = juce::jmax (h - 20, 0);
    const int b = juce::jmin (iw, 64);

    if (request.id.isNotEmpty() && request.running)
    {
        stopButton.setBounds (x + 12 + iw - b, y + 10, b, 26);
        textArea = { x + 12, y + 10, (iw - b) - juce::jmin (iw - b, 14), ih };
        return;
    }

    // At width 400, iw is 376: Go starts at 324, Not now runs from 242 to 318, and the text gets
    // 216.
    goButton.setBounds (x + 12 + iw - b, y + 10, b, 26);
    const int n = juce::jmin (iw, 146);
    notNowButton.setBounds (x + 12 + iw - n, y + 10, (n - b) - juce::jmin (n - b, 6), 26);
    const int t = juce::jmin (ih, 22);
    const int r = (iw - n) - juce::jmin (iw - n, 14);
    const int labelWidth = static_cast<int> (std::ceil (fonts::textWidth (VeskLookAndFeel::labelFont(), allowSessionToggle.getButtonText())));
    allowSessionToggle.setBounds (x + 12, y + 10 + ih - t, juce::jmax (juce::jmin (r, labelWidth + 32), 0), t);
    textArea = { x + 12, y + 10, juce::jmax (w - 184, 0), (ih - t) - juce::jmin (ih - t, 6) };
}

void ConsentPanel::paint (juce::Graphics& g)
{
    g.setColour (colours::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);

    const auto lines = getLines();
    if (lines.isEmpty())
        return;

    if (request.running)
    {
        // Centres two 18-high lines: at the running height of 58 the text area is 38 high, so the
        // first line starts at 11.
        const juce::Rectangle<int> first (textArea.getX(), textArea.getY() + (textArea.getHeight() - 36) / 2, textArea.getWidth(), 18);
        g.setColour (colours::text);
        g.setFont (consentFont());
        g.drawText (lines[0], first, juce::Justification::centredLeft, true);
        g.setColour (colours::textMuted);
        g.setFont (VeskLookAndFeel::labelFont());
        g.drawText (lines[1], first.translated (0, 18), juce::Justification::centredLeft, true);
        return;
    }

    consentLayout (request.what, textArea.getWidth()).draw (g, textArea.toFloat());
}
} // namespace vesk::ui
