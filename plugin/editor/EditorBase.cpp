/*
 * Lays out what surrounds an editor's body: the header on top, the prompt panel at the bottom and
 * Setup as an overlay below the header. promptHeight is the height the user chose,
 * framedPanelHeight the one the window is sized for. When the panel needs another height, fitPanel
 * resizes the window by the difference, so the body keeps its own. The resize handle, the
 * conversation callback and the timer all lead to fitPanel. The timer also calls the derived
 * editor's refresh and passes the host window's title to the processor.
 */
#include "plugin/editor/EditorBase.h"

#include "plugin/processor/HostWindowTitle.h"
#include "plugin/ui/Colours.h"

namespace vesk::plugin
{
const juce::Identifier EditorBase::promptHeightId { "promptHeight" };
int EditorBase::screenHeightOverride = 0;

namespace
{
constexpr int defaultPromptHeight = 250;
constexpr int minPromptHeight = 150;
constexpr int maxPromptHeight = 520;
} // namespace

EditorBase::EditorBase (ProcessorBase& p, const juce::String& titleText)
    : juce::AudioProcessorEditor (p),
      hostTitle ([] (juce::Component& c) { return hostWindowTitle (c); }),
      isOnScreen ([] (juce::Component& c) { return c.isShowing(); }),
      header (titleText, p.getLink()),
      promptPanel (p.getLink()),
      setupView (p.getLink()),
      processorBase (p),
      title (titleText),
      parameters (p.getParameterTree())
{
    // The stored height is clamped, so a saved state with a value outside 150 to 520 still gives a
    // usable panel.
    const auto stored = parameters.state.getProperty (promptHeightId, defaultPromptHeight);
    promptHeight = juce::jlimit (minPromptHeight, maxPromptHeight, static_cast<int> (stored));

    framedPanelHeight = getPanelHeight();
    promptPanel.onConversationChanged = [this] { fitPanel(); };

    resizeHandle.getHeight = [this] { return promptHeight; };
    resizeHandle.setHeight = [this] (int h) { setPromptHeight (h); };
    resizeHandle.reset = [this] { setPromptHeight (defaultPromptHeight); };

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (header);
    addAndMakeVisible (promptPanel);
    addAndMakeVisible (resizeHandle);
    // The overlay stays above every part of the body, including the sections
    // the editor adds after this frame has opened it.
    setupView.setAlwaysOnTop (true);
    addChildComponent (setupView);

    header.onSetup = [this]
    {
        if (setupView.isVisible())
        {
            setupView.setVisible (false);
        }
        else
        {
            setupView.setVisible (true);
            setupView.toFront (true);
        }
    };
    setupView.onDone = [this] { setupView.setVisible (false); };

    if (! ui::SetupView::hasBeenShown())
    {
        firstRunSetupUnseen = true;
        setupView.setVisible (true);
        setupView.toFront (true);
    }

    p.getLink().addListener (this);
    // Handles the request that already exists. This comes after the first-run block, so a waiting
    // request closes the Setup overlay that block has just opened.
    consentChanged (p.getLink().getConsent());
    startTimerHz (15);
}

EditorBase::~EditorBase()
{
    // The listener goes first, so no consent call reaches an editor that is being taken apart. The
    // look-and-feel is a member and dies before the Component base, which must not keep a pointer
    // to it.
    processorBase.getLink().removeListener (this);
    setLookAndFeel (nullptr);
    stopTimer();
    while (! sections.empty())
        sections.pop_back();
}

void EditorBase::paint (juce::Graphics& g)
{
    g.fillAll (ui::colours::background);
}

ui::ParameterSection& EditorBase::addSection (const juce::String& sectionTitle, const juce::StringArray& parameterIds)
{
    sections.push_back (std::make_unique<ui::ParameterSection> (sectionTitle, parameters, parameterIds));
    addAndMakeVisible (*sections.back());
    return *sections.back();
}

int EditorBase::getPanelHeight() const
{
    return promptPanel.isConversationEmpty() ? juce::jmin (promptHeight, promptPanel.heightWithoutConversation()) : promptHeight;
}

void EditorBase::fitPanel()
{
    const int next = getPanelHeight();
    if (next == framedPanelHeight)
        return;
    const int old = framedPanelHeight;
    // Must be set before setSize, because the resize leads to layoutFrame, which reads it. A panel
    // going from 130 to 250 adds 120 to the window; while the window has no size yet, only the
    // number is kept.
    framedPanelHeight = next;
    if (getHeight() > 0)
        setSize (getWidth(), getHeight() + next - old);
}

juce::Rectangle<int> EditorBase::layoutFrame()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int headerHeight = juce::jmin (h, 44);
    header.setBounds (x, y, w, headerHeight);
    const int t = y + headerHeight;
    const int rest = h - headerHeight;
    setupView.setBounds (x, t, w, rest);
    // The extra 16 is the margin under the panel. With h = 700 and a panel of 250, rest is 656 and
    // e is 266: the panel spans 434 to 684 and the body 60 to 418.
    const int e = juce::jmin (rest, framedPanelHeight + 16);
    promptPanel.setBounds (x + 16, t + rest - e, juce::jmax (w - 32, 0), juce::jmax (e - 16, 0));
    resizeHandle.setBounds (0, promptPanel.getY() - 4, getWidth(), 9);
    // Only a panel that shows a conversation can be made taller.
    resizeHandle.setVisible (framedPanelHeight == promptHeight);
    return { x + 16, t + 16, juce::jmax (w - 32, 0), juce::jmax (rest - e - 32, 0) };
}

void EditorBase::setPromptHeight (int requested)
{
    // Minus the part of the window outside the panel, minus 80 to spare. With 1000 usable, a
    // window of 800 and a panel of 250, the upper limit becomes 1000 + 250 - 800 - 80 = 370.
    const int base = getHeight() > 0 ? promptHeight - getHeight() - 80 : -80;

    int upper = maxPromptHeight;
    if (screenHeightOverride > 0)
    {
        upper = juce::jmin (screenHeightOverride + base, maxPromptHeight);
    }
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
    {
        upper = juce::jmin (display->userArea.getHeight() + base, maxPromptHeight);
    }
    // Keeps the default reachable on a small display and the upper limit above the lower one, as
    // jlimit requires.
    upper = juce::jmax (upper, defaultPromptHeight);

    const int next = juce::jlimit (minPromptHeight, upper, requested);
    if (next == promptHeight)
        return;
    promptHeight = next;
    // The default is stored as a missing property, which the constructor reads back as 250.
    if (next == defaultPromptHeight)
        parameters.state.removeProperty (promptHeightId, nullptr);
    else
        parameters.state.setProperty (promptHeightId, next, nullptr);
    fitPanel();
}

void EditorBase::consentChanged (const vesk::ConsentRequest& request)
{
    if (request.id.isEmpty() || request.running)
    {
        // Forgetting the id lets the same request close Setup again if it comes back later.
        lastConsentId = {};
        return;
    }
    // A request closes Setup once; repeated calls with its id leave an overlay the user has
    // reopened alone.
    if (request.id != lastConsentId)
    {
        setupView.setVisible (false);
        lastConsentId = request.id;
    }
}

void EditorBase::timerCallback()
{
    // Banners, consent and the compare caption change the rows' height too.
    fitPanel();
    refresh();
    if (firstRunSetupUnseen && setupView.isVisible() && isOnScreen && isOnScreen (setupView))
    {
        firstRunSetupUnseen = false;
        ui::SetupView::markShown();
    }
    // tickCount starts at 14, so the first tick reads the title at once and then every 15th does,
    // about once a second.
    if (tickCount++ < 14)
        return;
    tickCount = 0;
    const auto hostName = hostTitle ? hostTitle (*this) : juce::String();
    // A window named just like the plug-in says nothing about the track, so the last name stays.
    if (hostName.isNotEmpty() && hostName != title)
        processorBase.setHostTrackName (hostName);
}
} // namespace vesk::plugin
