/*
 * Carries a request from the prompt field to the brain's link and back into the conversation, and
 * lays out the panel around it. beginRequest() stores one pending request id;
 * promptStatusChanged() reacts to that id alone and clears it on a final answer, while
 * conversationChanged() brings in the shared history. Both feed rebuildLog(), which merges shared,
 * local and pending entries into the view. resized() and paint() walk the same vertical bands
 * separately, so a height changed in one must change in the other and in
 * heightWithoutConversation().
 */
#include "plugin/ui/PromptPanel.h"

#include "common/Desktop.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/ConversationView.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Platform.h"
#include "plugin/ui/Text.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::ui
{
namespace
{
// One banner row with its gap: paint() draws 28 pixels and skips 8, and the sum has to stay equal
// to this.
constexpr int bannerHeight = 36;
constexpr int holdMs = 350;

} // namespace

//==============================================================================
PromptPanel::HoldButton::HoldButton (const juce::String& buttonText)
    : juce::ToggleButton (buttonText), clock ([] { return juce::Time::getMillisecondCounter(); })
{
}

// The first press engages at once. A press on an engaged button changes nothing yet; it only marks
// the coming release as the one that disengages.
void PromptPanel::HoldButton::press()
{
    if (! isEnabled())
        return;
    pressTime = clock();
    if (engaged)
    {
        releaseOnUp = true;
        return;
    }
    engaged = true;
    releaseOnUp = false;
    setToggleState (true, juce::dontSendNotification);
    if (onEngagedChange)
        onEngagedChange (true);
}

// Pressed at 1000 and released at 1200, the button stays engaged (200 < 350) and waits for a
// second click; released at 1400 it disengages. After a second press the duration no longer
// matters. Unlike press(), this does not test isEnabled(), so a button disabled while held can
// still let go.
void PromptPanel::HoldButton::release()
{
    if (! engaged)
        return;
    // Unsigned difference: a wrapped counter still measures correctly.
    if (! releaseOnUp && static_cast<juce::uint32> (clock() - pressTime) < static_cast<juce::uint32> (holdMs))
        return;
    // The state is settled before the callback, so code that reads isEngaged() from there sees the
    // final value.
    engaged = false;
    releaseOnUp = false;
    setToggleState (false, juce::dontSendNotification);
    if (onEngagedChange)
        onEngagedChange (false);
}

// Does not call onEngagedChange, so the panel can mirror the link's state without sending a
// command back to it.
void PromptPanel::HoldButton::setEngaged (bool shouldBeEngaged)
{
    engaged = shouldBeEngaged;
    releaseOnUp = false;
    setToggleState (shouldBeEngaged, juce::dontSendNotification);
}

// Neither handler calls the base class, which keeps JUCE's own click toggling from changing the
// state a second time.
void PromptPanel::HoldButton::mouseDown (const juce::MouseEvent&) { press(); }
void PromptPanel::HoldButton::mouseUp (const juce::MouseEvent&) { release(); }

//==============================================================================
juce::String PromptPanel::promptPlaceholder (int room)
{
    const juce::String full = "Ask the Sound Engineer " + text::emDash + " e.g. \"make the vocal sit forward\"";
    if (fonts::textWidth (promptFont(), full) <= static_cast<float> (room))
        return full;
    return "Ask the Sound Engineer";
}

juce::Font PromptPanel::promptFont()
{
    return fonts::sans (13.0f);
}

juce::Font PromptPanel::gateFont()
{
    return fonts::sans (13.0f);
}

// Starts from copies of the link's current state and registers as a listener only after the
// children and their callbacks are set up, since the listener methods use them.
PromptPanel::PromptPanel (VeskLink& l)
    : clock ([] { return juce::Time::currentTimeMillis(); }),
      link (l), brainInfo (l.getBrainInfo()), conversation (l.getConversation()),
      view (std::make_unique<ConversationView>()), consentPanel (l)
{
    setOpaque (true);

    promptBox.setFont (promptFont());
    promptBox.setIndents (10, 6);
    promptBox.setTextToShowWhenEmpty (promptPlaceholder(), colours::textMuted);
    promptBox.setMultiLine (false);
    promptBox.setReturnKeyStartsNewLine (false);
    addAndMakeVisible (promptBox);

    sendButton.setColour (juce::TextButton::textColourOffId, colours::accent);
    gateButton.setColour (juce::TextButton::textColourOffId, colours::accent);
    addAndMakeVisible (sendButton);
    addAndMakeVisible (undoButton);
    // These two are added hidden; updateControls() shows them when there is a gate action or a
    // download to offer.
    addChildComponent (gateButton);
    addChildComponent (downloadButton);

    compareButton.setTitle ("Compare");
    compareButton.setDescription ("Hold to hear the whole song, every track, as it was before the last request. "
                                  "A quick click keeps it until you click again.");
    dryButton.setTitle ("Dry");
    dryButton.setDescription ("Hold to hear the song with every VeskEQ bypassed, at the same loudness. "
                              "A quick click keeps it until you click again.");
    expandAllButton.setTitle ("Expand all");
    expandAllButton.setDescription ("Open every request's list of changes, with the engineer's reason under each.");
    expandAllButton.setClickingTogglesState (true);
    addAndMakeVisible (compareButton);
    addAndMakeVisible (dryButton);
    addAndMakeVisible (expandAllButton);

    // The false leaves ownership with the unique_ptr; the viewport must not delete the view.
    viewport.setViewedComponent (view.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);
    addChildComponent (consentPanel);

    promptBox.onReturnKey = [this] { send(); };
    promptBox.onTextChange = [this] { updateControls(); };
    sendButton.onClick = [this] { send(); };
    undoButton.onClick = [this]
    {
        if (pendingRequestId.isEmpty())
            beginRequest (link.requestUndo(), {}, true);
    };
    gateButton.onClick = [this] { runGateAction(); };
    downloadButton.onClick = [this]
    {
        platform::openWebAddress (brainInfo.update.url);
    };
    compareButton.onEngagedChange = [this] (bool engaged) { link.setCompare (engaged); };
    dryButton.onEngagedChange = [this] (bool engaged) { link.setDry (engaged); };
    // The click has already flipped the toggle when onClick runs, so this passes on the new state.
    expandAllButton.onClick = [this] { setExpandAll (expandAllButton.getToggleState()); };
    view->onToggleChanges = [this] (const juce::String& id)
    {
        // While Expand all is on, a toggle only drops the entry's own mark: changesExpanded()
        // keeps reporting it open until Expand all goes off, and then it is closed.
        if (expandAllButton.getToggleState())
            view->expandedIds.removeString (id);
        else if (view->expandedIds.contains (id))
            view->expandedIds.removeString (id);
        else
            view->expandedIds.add (id);
        view->layoutAll();
    };
    view->onCopy = [this] (const juce::String& t) { copyText (t); };
    // The consent request's height moves everything below it, including the title and caption that
    // paint() draws, so both layout and painting are redone.
    consentPanel.onChange = [this]
    {
        resized();
        repaint();
    };

    link.addListener (this);
    rebuildLog (false);
    updateControls();
}

PromptPanel::~PromptPanel()
{
    // An engaged Compare or Dry would otherwise stay on in the link with no button left to end it.
    if (compareButton.isEngaged())
        link.setCompare (false);
    if (dryButton.isEngaged())
        link.setDry (false);
    link.removeListener (this);
    // The view is declared after the viewport and so is destroyed before it; detaching it first
    // keeps the viewport from showing a view that is going away.
    viewport.setViewedComponent (nullptr, false);
}

void PromptPanel::copyText (const juce::String& t)
{
    if (onCopyText)
        onCopyText (t);
    else if (platform::actions().copyText)
        platform::actions().copyText (t);
}

//==============================================================================
account::Gate PromptPanel::getGate() const
{
    // Offline there is no gate, so the prompt field stays in place, disabled by updateControls(),
    // and paint() explains why on the title row.
    if (! brainInfo.connected)
        return {};
    return account::gateFor (brainInfo.account, needsAccount);
}

void PromptPanel::runGateAction()
{
    // The gate is worked out again at the click, so the action fits the account state of that
    // moment. Copying the sign-in address is handled here; other actions go to the link.
    const auto gate = getGate();
    if (gate.action == account::copySignInAddress)
        copyText (brainInfo.account.signInUrl);
    else if (gate.action.isNotEmpty())
        link.sendAccountAction (gate.action);
}

void PromptPanel::send()
{
    const auto typed = promptBox.getText().trim();
    // The Return key gets here even while the Send button is disabled, so the conditions are
    // tested again: some text, nothing pending and an enabled field.
    if (typed.isEmpty() || pendingRequestId.isNotEmpty() || ! promptBox.isEnabled())
        return;
    promptBox.clear();
    // Relies on statuses arriving after this call returns, since promptStatusChanged() can match
    // the id only once beginRequest() has stored it.
    const auto id = link.sendPrompt (typed);
    beginRequest (id, typed, false);
}

void PromptPanel::beginRequest (const juce::String& id, const juce::String& requestText, bool isUndo)
{
    pendingRequestId = id;
    pendingText = requestText;
    pendingIsUndo = isUndo;
    statusLine = "Working" + text::ellipsis;
    // Forces the scroll, so the new request comes into view even if the reader had moved up to
    // older entries.
    rebuildLog (true);
    updateControls();
}

void PromptPanel::updateControls()
{
    const auto gate = getGate();
    const bool gateShown = gate.message.isNotEmpty();
    // Sending, Undo and Compare all need the AI and no outstanding restart message; Dry below
    // needs only the connection and the link's consent.
    const bool canSend = brainInfo.connected && brainInfo.aiAvailable && brainInfo.restartMessage.isEmpty();
    const bool busy = pendingRequestId.isNotEmpty();

    promptBox.setVisible (! gateShown);
    promptBox.setEnabled (! gateShown && canSend);
    sendButton.setVisible (! gateShown);
    sendButton.setEnabled (! busy && canSend && promptBox.getText().trim().isNotEmpty());
    gateButton.setVisible (gateShown && gate.buttonText.isNotEmpty());
    gateButton.setButtonText (gate.buttonText);
    undoButton.setEnabled (! busy && canSend);
    compareButton.setEnabled (! busy && canSend && link.canCompare());
    dryButton.setEnabled (! busy && brainInfo.connected && link.canDry());
    downloadButton.setVisible (downloadVisible());
}

// Makes the same address test as openWebAddress(), so the button is not offered for an address
// that would then be ignored.
bool PromptPanel::downloadVisible() const
{
    return brainInfo.update.version.isNotEmpty() && desktop::isWebAddress (brainInfo.update.url);
}

bool PromptPanel::sharedHas (const juce::String& requestId) const
{
    // An empty id matches nothing, not even an entry whose own id is empty.
    if (requestId.isEmpty())
        return false;
    for (const auto& item : conversation)
        if (item.requestId == requestId)
            return true;
    return false;
}

void PromptPanel::rebuildLog (bool forceScroll)
{
    // Must be read before the entries change: once the view has grown, a position that was at the
    // end no longer looks like it.
    const bool stick = forceScroll || viewingLatest();
    const auto trackName = link.getTrackName();

    std::vector<ConversationView::Entry> entries;
    // The flag marks entries of this track. The empty test keeps an entry without a track from
    // matching an instance without a name; local and pending entries are this panel's own and get
    // true directly.
    for (const auto& item : conversation)
        entries.push_back ({ item, item.track.isNotEmpty() && item.track == trackName });
    for (const auto& item : localItems)
        entries.push_back ({ item, true });
    // Shows the pending request until the shared conversation carries the same id; without the
    // second test it would appear twice.
    if (pendingRequestId.isNotEmpty() && ! sharedHas (pendingRequestId))
    {
        ConversationItem placeholder;
        placeholder.requestId = pendingRequestId;
        placeholder.prompt = pendingText;
        placeholder.isUndo = pendingIsUndo;
        placeholder.time = clock();
        entries.push_back ({ placeholder, true });
    }

    view->entries = std::move (entries);
    view->statusText = statusLine;
    view->layoutAll();
    if (stick)
        scrollToLatest();
    // Called last, when the view has its new layout, so the receiver can measure it.
    if (onConversationChanged)
        onConversationChanged();
}

// Two positions count as the latest: within 4 pixels of the bottom, or with the top of the newest
// entry less than 5 pixels from the top of the viewport. The second is where scrollToLatest()
// stops for a tall entry, which can be far from the bottom.
bool PromptPanel::viewingLatest() const
{
    const int y = viewport.getViewPositionY();
    const int vh = viewport.getViewHeight();
    const int H = view->getHeight();
    const int L = view->latestTop;
    return y + vh >= H - 4 || std::abs (y - L) < 5;
}

void PromptPanel::scrollToLatest()
{
    const int vh = viewport.getViewHeight();
    const int H = view->getHeight();
    const int L = view->latestTop;
    // A newest entry taller than the viewport is shown from its start, otherwise the view goes to
    // its end. With H = 1000 and vh = 300, L = 600 gives 600 (300 < 400), while L = 900 gives 700.
    // A view shorter than the viewport gives a negative value, raised to 0 below.
    const int t = vh < H - L ? L : H - vh;
    viewport.setViewPosition (0, juce::jmax (0, t));
}

// Expand all overrides the single marks without erasing them, so turning it off brings back the
// entries' own states.
bool PromptPanel::changesExpanded (const juce::String& requestId) const
{
    return expandAllButton.getToggleState() || view->expandedIds.contains (requestId);
}

void PromptPanel::setChangesExpanded (const juce::String& requestId, bool expanded)
{
    if (expanded)
        view->expandedIds.addIfNotAlreadyThere (requestId);
    else
        view->expandedIds.removeString (requestId);
    view->layoutAll();
}

void PromptPanel::setExpandAll (bool expandAll)
{
    // Sent without notification, as onClick would call straight back into this method.
    expandAllButton.setToggleState (expandAll, juce::dontSendNotification);
    view->expandAll = expandAll;
    view->layoutAll();
}

juce::String PromptPanel::getConversationText() const { return view->getPlainText(); }
bool PromptPanel::hasSelection() const { return view->hasSelection(); }
juce::String PromptPanel::getSelectedText() const { return view->selectedText(); }
juce::String PromptPanel::getReplyText (int entry) const { return view->getReplyText (entry); }
juce::String PromptPanel::getAllText() const { return view->textBetween (0, view->textLength); }
juce::Rectangle<int> PromptPanel::getReplyBounds (int entry) const { return view->replyBounds (entry); }

void PromptPanel::selectAllText()
{
    view->selectionAnchor = 0;
    view->selectionCaret = view->textLength;
    view->repaint();
}

void PromptPanel::clearSelection()
{
    // An anchor of -1 stands for no selection; the caret keeps its old value.
    view->selectionAnchor = -1;
    view->repaint();
}

void PromptPanel::selectBetween (juce::Point<int> from, juce::Point<int> to)
{
    view->selectBetween (from, to);
}

//==============================================================================
void PromptPanel::brainInfoChanged (const BrainInfo& info)
{
    // needsAccount comes from a refused request and holds only for the account state it was
    // refused under. The comparison needs the previous info, so it has to come before the
    // assignment below.
    if (! (info.account == brainInfo.account) || ! info.connected)
        needsAccount = {};
    brainInfo = info;

    // Clears the pending id along with the lost connection; left in place, it would keep the
    // controls busy after a reconnect. A local error entry takes the place of the request's
    // placeholder.
    if (! brainInfo.connected && pendingRequestId.isNotEmpty())
    {
        pendingRequestId = {};
        pendingText = {};
        statusLine = {};
        ConversationItem lost;
        lost.state = "error";
        lost.summary = "Lost the connection to the brain.";
        localItems.push_back (lost);
        rebuildLog (false);
    }
    updateControls();
    resized();
    repaint();
}

// Statuses for other requests are ignored. For the pending one there are three outcomes: an
// account refusal returns the text to the field, "thinking" keeps the request pending, and any
// other state ends it.
void PromptPanel::promptStatusChanged (const PromptStatus& status)
{
    if (status.requestId.isEmpty() || status.requestId != pendingRequestId)
        return;

    if (status.state == "error" && status.needsAccount.isNotEmpty())
    {
        needsAccount = status.needsAccount;
        // Gives the typed text back for another try, unless something new has been typed
        // meanwhile; an undo has no text to return. This has to happen before pendingText is
        // cleared.
        if (! pendingIsUndo && promptBox.getText().isEmpty())
            promptBox.setText (pendingText, juce::dontSendNotification);
        pendingRequestId = {};
        pendingText = {};
        statusLine = {};
        rebuildLog (false);
        updateControls();
        // The gate now takes the place of the field and Send button, so the row needs a new
        // layout.
        resized();
        repaint();
        return;
    }

    if (status.state == "thinking")
    {
        statusLine = "Working" + text::ellipsis;
        if (status.summary.isNotEmpty())
            statusLine += "  " + status.summary;
        rebuildLog (false);
        updateControls();
        return;
    }

    // The shared conversation and the final status can arrive in either order. If the shared entry
    // came first, no local one is added; if the status came first, the local entry stands until
    // conversationChanged() clears it.
    if (! sharedHas (status.requestId))
    {
        ConversationItem item;
        item.requestId = status.requestId;
        item.track = link.getTrackName();
        item.prompt = pendingText;
        item.summary = status.state == "error" && status.summary.isEmpty() ? juce::String ("Something went wrong.") : status.summary;
        item.state = status.state;
        item.isUndo = pendingIsUndo;
        item.time = clock();
        item.changes = status.changes;
        item.measures = status.measures;
        localItems.push_back (std::move (item));
    }
    // Cleared only after the entry has taken its text from these fields, and before rebuildLog(),
    // which would otherwise add a placeholder beside the finished entry.
    pendingRequestId = {};
    pendingText = {};
    statusLine = {};
    rebuildLog (false);
    updateControls();
}

// Each shared list replaces the previous one and drops all local entries, lost-connection messages
// included. The pending id is left alone, so the controls stay busy until the final status
// arrives.
void PromptPanel::conversationChanged (const std::vector<ConversationItem>& items)
{
    conversation = items;
    localItems.clear();
    rebuildLog (false);
}

void PromptPanel::compareStateChanged()
{
    // Buttons are only released here, never engaged, and setEngaged() sends nothing back to the
    // link. The caption may have come or gone, which shifts the conversation, hence the new
    // layout.
    updateControls();
    if (! link.isComparing())
        compareButton.setEngaged (false);
    if (! link.isDry())
        dryButton.setEngaged (false);
    resized();
    repaint();
}

//==============================================================================
juce::StringArray PromptPanel::getBannerLines() const
{
    juce::StringArray lines;
    // The restart line must stay first: resized() places the Download button one row lower when it
    // is present.
    if (brainInfo.restartMessage.isNotEmpty())
        lines.add (brainInfo.restartMessage);
    if (brainInfo.update.version.isNotEmpty())
        lines.add ("VeskEQ " + brainInfo.update.version + " is available.");
    return lines;
}

int PromptPanel::bannersHeight() const
{
    return bannerHeight * getBannerLines().size();
}

int PromptPanel::consentHeight() const
{
    // Includes the 8 pixels of gap that resized() takes off the consent panel's own height. The
    // text gets at least 26 pixels: a layout 15 high gives 56 + 26 = 82, one 40.2 high gives 56 +
    // 41 = 97.
    const auto& request = consentPanel.getRequest();
    if (request.id.isEmpty())
        return 0;
    if (request.running)
        return 66;
    const auto layout = ConsentPanel::consentLayout (request.what, getWidth() - 216);
    return 56 + juce::jmax (26, static_cast<int> (std::ceil (layout.getHeight())));
}

juce::StringArray PromptPanel::getCompareCaption() const
{
    const auto last = link.getLastRequest();
    // Dry wins when both are active, so the caption describes one state at a time. The number of
    // lines returned also sets the height of the caption band.
    if (last.dryActive)
        return { "Dry " + text::emDash + " every VeskEQ bypassed ("
                 + (last.levelMatched ? juce::String ("level-matched") : juce::String ("not level-matched")) + ")" };
    if (link.isComparing())
    {
        juce::StringArray lines { "Before the last request " + text::emDash + " all tracks" };
        if (! last.notSwitched.isEmpty())
            lines.add ("Not switched: " + last.notSwitched.joinIntoString (", "));
        return lines;
    }
    return {};
}

juce::Rectangle<int> PromptPanel::captionBounds() const
{
    const auto lines = getCompareCaption().size();
    // Without banners or consent the button row ends at 12 + 22 + 28 = 62, so 68 starts the
    // caption 6 pixels below it.
    return { 16, 68 + bannersHeight() + consentHeight(), juce::jmax (0, getWidth() - 32), 16 * lines };
}

bool PromptPanel::isConversationEmpty() const
{
    return view->entries.empty() && view->statusText.isEmpty();
}

int PromptPanel::heightWithoutConversation() const
{
    const auto captionLines = getCompareCaption().size();
    // Adds up the bands of resized(): bare, 24 + 22 + 28 + 8 = 82; one caption line makes it 104.
    return 24 + bannersHeight() + consentHeight() + 22 + 28 + 8 + (captionLines > 0 ? 16 * captionLines + 6 : 0);
}

void PromptPanel::resized()
{
    // Read before any bounds change, because a new height or width would alter the answer.
    const bool wasLatest = viewingLatest();

    const int W = juce::jmax (0, getWidth() - 32);
    int top = 12;
    int left = juce::jmax (0, getHeight() - 24);
    // Hands out height from the top down and never more than is left: with 30 remaining, take (36)
    // gives 30 and the next band gets 0. The lower bands therefore vanish first in a short panel.
    auto take = [&left] (int n)
    {
        const int t = juce::jmax (0, juce::jmin (n, left));
        left -= t;
        return t;
    };

    const auto banners = getBannerLines();
    const bool restartShown = brainInfo.restartMessage.isNotEmpty();
    downloadButton.setVisible (downloadVisible());
    if (downloadButton.isVisible())
        downloadButton.setBounds (16 + W - 80, restartShown ? 16 + bannerHeight : 16, 76, 20);

    top += take (bannerHeight * banners.size());

    if (consentPanel.getRequest().id.isNotEmpty())
    {
        const int taken = take (consentHeight());
        consentPanel.setBounds (16, top, W, juce::jmax (0, taken - 8));
        top += taken;
    }

    top += take (22);

    const int rowTop = top;
    const int rowHeight = take (28);
    top += rowHeight;

    // Fills the row from the right. The four buttons and their gaps take 296, so W = 600 leaves A
    // = 304 for the prompt or gate. In a narrow panel the button placed last, Undo, is the first
    // to shrink.
    int rowLeft = W;
    auto takeWidth = [&rowLeft] (int n)
    {
        const int t = juce::jmax (0, juce::jmin (n, rowLeft));
        rowLeft -= t;
        return t;
    };
    int right = 16 + W;
    auto placeRight = [&] (juce::Component* c, int width)
    {
        const int w = takeWidth (width);
        right -= w;
        if (c != nullptr)
            c->setBounds (right, rowTop, w, rowHeight);
    };
    placeRight (&expandAllButton, 84);
    placeRight (nullptr, 6);
    placeRight (&dryButton, 48);
    placeRight (nullptr, 6);
    placeRight (&compareButton, 76);
    placeRight (nullptr, 6);
    placeRight (&undoButton, 64);
    placeRight (nullptr, 6);

    const int A = rowLeft;
    const auto gate = getGate();
    if (gate.message.isNotEmpty())
    {
        const int B = gate.buttonText.isEmpty()
                          ? 0
                          : static_cast<int> (std::ceil (fonts::textWidth (fonts::sans (12.0f), gate.buttonText))) + 28;
        const int messageWidth = static_cast<int> (std::ceil (fonts::textWidth (gateFont(), gate.message))) + 2;
        // Shortens the message before the button. With A = 304, B = 100 and a message of 200, M is
        // 190, the gap 14 and the button keeps its 100; paint() ends the cut message with an
        // ellipsis.
        const int M = juce::jmin (juce::jmax (0, A - B - 14), messageWidth, A);
        gateArea = { 16, rowTop, M, rowHeight };
        const int gap = juce::jmin (14, A - M);
        const int rest = A - M - gap;
        gateButton.setBounds (16 + M + gap, rowTop, juce::jmax (0, juce::jmin (B, rest)), rowHeight);
    }
    else
    {
        int space = A;
        // Send gets its width first and the field takes the rest: A = 304 gives 64 for Send, 6 for
        // the gap and 234 for the field.
        const int sendWidth = juce::jmin (64, space);
        space -= sendWidth;
        const int gap = juce::jmin (6, space);
        space -= gap;
        promptBox.setBounds (16, rowTop, space, rowHeight);
        // A field too narrow for the example shows the short prompt whole
        // rather than the example cut off.
        const auto border = promptBox.getBorder();
        const auto placeholder = promptPlaceholder (space - border.getLeftAndRight() - promptBox.getLeftIndent());
        if (promptBox.getTextToShowWhenEmpty() != placeholder)
            promptBox.setTextToShowWhenEmpty (placeholder, colours::textMuted);
        sendButton.setBounds (16 + space + gap, rowTop, sendWidth, rowHeight);
        gateArea = {};
    }

    top += take (8);
    const auto captionLines = getCompareCaption().size();
    if (captionLines > 0)
        top += take (16 * captionLines + 6);

    // The view keeps its own inset before its text: the viewport starts that
    // much further left, so the text lines up with the prompt field.
    const int inset = ConversationView::leftInset;
    viewport.setBounds (16 - inset, top, W + inset, left);

    // The scroll bar's width is subtracted whether or not the bar shows, so its appearance does
    // not rewrap the text. W = 600 with a bar of 8 gives 584 plus the inset; the text is laid out
    // anew only when this width changes.
    const int contentWidth = juce::jmax (208, W - viewport.getScrollBarThickness()) - 8 + inset;
    if (contentWidth != view->contentWidth)
    {
        view->contentWidth = contentWidth;
        view->layoutAll();
    }
    // Comes after the relayout, since the scroll target depends on the view's new height.
    if (wasLatest)
        scrollToLatest();
}

void PromptPanel::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    g.setColour (colours::hairline);
    g.fillRect (0, 0, getWidth(), 1);

    const int areaX = 16;
    const int areaW = juce::jmax (0, getWidth() - 32);
    int top = 12;
    int left = juce::jmax (0, getHeight() - 24);
    // Must hand out height exactly as in resized(), or the painted parts drift away from the child
    // components.
    auto take = [&left] (int n)
    {
        const int t = juce::jmax (0, juce::jmin (n, left));
        left -= t;
        return t;
    };

    for (const auto& line : getBannerLines())
    {
        const int rowHeight = take (28);
        g.setColour (colours::surface);
        g.fillRoundedRectangle (juce::Rectangle<int> (areaX, top, areaW, rowHeight).toFloat(), 3.0f);
        int textWidth = areaW;
        // Only the row that holds the Download button gives up width for it: on the first row both
        // centres are at 26 (16 + 10 and 12 + 14).
        if (downloadButton.isVisible() && downloadButton.getBounds().getCentreY() == top + rowHeight / 2)
            textWidth = downloadButton.getX() - 8 - areaX;
        g.setColour (colours::text);
        g.setFont (VeskLookAndFeel::labelFont());
        g.drawText (line, juce::Rectangle<int> (areaX + 10, top, textWidth - 20, rowHeight), juce::Justification::centredLeft, true);
        top += rowHeight + take (8);
    }

    // The consent panel paints itself as a child; here its band is only skipped.
    top += take (consentHeight());
    const juce::Rectangle<int> titleRow (areaX, top, areaW, 14);
    g.setColour (colours::textMuted);
    g.setFont (VeskLookAndFeel::captionFont());
    g.drawText ("SOUND ENGINEER", titleRow, juce::Justification::centredLeft, false);

    const auto gate = getGate();
    if (brainInfo.connected && gate.message.isNotEmpty())
    {
        g.setColour (colours::text);
        g.setFont (gateFont());
        g.drawText (gate.message, gateArea, juce::Justification::centredLeft, true);
    }

    g.setFont (VeskLookAndFeel::labelFont());
    // The title row has room for one message, so the first that applies wins: offline, then AI
    // unavailable, then the last request's error. A gate suppresses only the AI message, as it
    // already explains why nothing can be sent.
    if (! brainInfo.connected)
    {
        g.setColour (colours::textMuted);
        g.drawText ("Brain offline " + text::emDash + " start VeskBrain to use the Sound Engineer.", titleRow,
                    juce::Justification::centredRight, true);
    }
    else if (gate.message.isEmpty() && ! brainInfo.aiAvailable)
    {
        g.setColour (colours::textMuted);
        g.drawText ("AI unavailable " + text::emDash + " the brain can't reach its model right now.", titleRow,
                    juce::Justification::centredRight, true);
    }
    else if (const auto error = link.getLastRequest().error; error.isNotEmpty())
    {
        g.setColour (colours::warning);
        g.drawText (error, titleRow, juce::Justification::centredRight, true);
    }

    const auto caption = getCompareCaption();
    const auto bounds = captionBounds();
    for (int i = 0; i < caption.size(); ++i)
    {
        g.setColour (i == 0 ? colours::accent : colours::textMuted);
        g.drawText (caption[i], juce::Rectangle<int> (bounds.getX(), bounds.getY() + 16 * i, bounds.getWidth(), 16),
                    juce::Justification::centredLeft, true);
    }
}
} // namespace vesk::ui
