/*
 * Runs the setup page: a scrolling checklist of what the plug-in needs, and a second page of
 * learned tastes and saved styles. The link's state is copied into info, buildRows() turns it into
 * rows, resized() measures them and places their controls, and paintChecklist() draws them into
 * the stored bounds, so a change of state has to go through resized() before the repaint. Clicks
 * go out as calls on the link. Tastes and styles come back as messages, are kept here and handed
 * to TasteList, which reports deletes and renames through callbacks. A flag file records that the
 * page has been shown.
 */
#include "plugin/ui/SetupView.h"

#include "common/AtomicFile.h"
#include "common/Folders.h"
#include "common/PlatformTexts.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Platform.h"
#include "plugin/ui/Text.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>
#include <mutex>

namespace vesk::ui
{
namespace
{
// Guards flagFileSlot(), which setFlagFile() may replace while another thread reads it. As a
// function static the mutex exists by the first call, whatever order other statics are initialised
// in.
std::mutex& flagLock()
{
    static std::mutex m;
    return m;
}

juce::File& flagFileSlot()
{
    // Computed once per process on first use; tests may replace it.
    static juce::File file = folders::setupShownFlag();
    return file;
}

// Returns a copy made under the lock, so callers touch the disk after the lock is released and
// hold no reference that setFlagFile() could change under them.
juce::File flagFile()
{
    const std::lock_guard<std::mutex> lock (flagLock());
    return flagFileSlot();
}

// Measuring and drawing both use this, so the wrapping that sets a row's height is also the
// wrapping that is painted; different spacing in one of them would clip text or leave gaps. The
// width is held to at least 1 because a narrow row can leave 0 for its text.
juce::TextLayout wrappedLayout (const juce::String& s, const juce::Font& font, juce::Colour colour, int width)
{
    juce::AttributedString a;
    a.setWordWrap (juce::AttributedString::byWord);
    a.setJustification (juce::Justification::topLeft);
    a.setLineSpacing (2.0f);
    a.append (s, font, colour);
    juce::TextLayout layout;
    layout.createLayout (a, static_cast<float> (juce::jmax (width, 1)));
    return layout;
}

// Rounds up, so a layout 28.3 px high gets 29 px and its last line isn't cut. The colour doesn't
// affect the height.
int layoutHeight (const juce::String& s, const juce::Font& font, int width)
{
    return static_cast<int> (std::ceil (wrappedLayout (s, font, colours::text, width).getHeight()));
}

// Works out a control's width from its type and text. controlsWidth() and resized() both rely on
// it, so the space kept beside a row's text matches the controls placed there. A text button
// counts its text as at least 56 px: 40 px of text gives 56 + 28 = 84, and 70 px gives 98.
int controlWidth (juce::Component* c)
{
    if (auto* segmented = dynamic_cast<SegmentedControl*> (c))
        return segmented->getIdealWidth();
    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (c))
        return static_cast<int> (std::ceil (fonts::textWidth (VeskLookAndFeel::labelFont(), toggle->getButtonText()))) + 32;
    if (auto* button = dynamic_cast<juce::TextButton*> (c))
        return juce::jmax (static_cast<int> (std::ceil (fonts::textWidth (fonts::sans (12.0f), button->getButtonText()))), 56) + 28;
    return 84;
}

const juce::String mixerInstruction = text::utf8 (
    "In Logic Pro, open Control Surfaces \xe2\x80\xba Setup\xe2\x80\xa6 \xe2\x80\xba New \xe2\x80\xba Install \xe2\x80\xba "
    "Mackie Control, and set both ports to \"Vesk Control\". Then restart Logic.");
} // namespace

juce::Font SetupView::bodyFont() { return fonts::sans (12.0f); }
juce::Font SetupView::smallFont() { return fonts::sans (11.0f); }
juce::Font SetupView::titleRowFont() { return fonts::sansSemibold (13.0f); }

juce::String SetupView::statusLabel (int status)
{
    switch (status)
    {
        case needed: return "Needed";
        case optional: return "Optional";
        case waiting: return "Waiting";
        // Any status other than the three above reads as done.
        default: return "Done";
    }
}

juce::Colour SetupView::statusColour (int status)
{
    return status == needed ? colours::warning : colours::textMuted;
}

// Existence alone counts; what the file contains isn't read.
bool SetupView::hasBeenShown()
{
    return flagFile().existsAsFile();
}

void SetupView::markShown()
{
    // Owner-only, 0600 in a 0700 folder, like every other file of ours; when
    // the folder cannot be made nothing is written.
    files::replacePrivately (flagFile(), juce::String ("shown\r\n"));
}

// Writes through flagFileSlot() while holding the lock. Calling flagFile() in here would lock the
// same non-recursive mutex twice, and would change just a copy.
void SetupView::setFlagFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (flagLock());
    flagFileSlot() = file;
}

//==============================================================================
SetupView::SetupView (VeskLink& l) : link (l), info (l.getBrainInfo())
{
    // An opaque component has to cover its whole area itself, which paint() does with fillAll()
    // before drawing anything else.
    setOpaque (true);
    signInButton.setColour (juce::TextButton::textColourOffId, colours::accent);
    crashReportsToggle.setClickingTogglesState (true);
    logicInterfaceControl.setTitle ("Let VeskEQ use Logic's interface");

    doneButton.onClick = [this]
    {
        if (onDone)
            onDone();
    };
    openSettingsButton.onClick = [this] { openSettings(); };
    tasteButton.onClick = [this]
    {
        // Flipping the flag is enough to change page: resized() reads it, shows one viewport,
        // hides the other and relabels this button.
        showTaste = ! showTaste;
        resized();
        repaint();
    };
    signInButton.onClick = [this] { link.sendAccountAction ("signIn"); };
    // Cancelling a sign-in sends the same action as signing out.
    cancelButton.onClick = [this] { link.sendAccountAction ("signOut"); };
    copyAddressButton.onClick = [this] {
        // Reads the address from the link at the moment of the click, not from info, and does
        // nothing when the address is empty or no copy function is set.
        if (const auto address = link.getBrainInfo().account.signInUrl; address.isNotEmpty() && platform::actions().copyText)
            platform::actions().copyText (address);
    };
    signOutButton.onClick = [this] { link.sendAccountAction ("signOut"); };
    tryAgainButton.onClick = [this] { link.sendAccountAction ("refresh"); };
    allowCrashReportsButton.onClick = [this] { link.setCrashReportsEnabled (true); };
    dontSendButton.onClick = [this] { link.setCrashReportsEnabled (false); };
    // The button toggles itself on a click, so the state read here is already the new one.
    crashReportsToggle.onClick = [this] { link.setCrashReportsEnabled (crashReportsToggle.getToggleState()); };
    // Index 1 means allowed. buildRows() selects the same index for "session", so the two have to
    // change together.
    logicInterfaceControl.onChange = [this] (int i) { link.setLogicInterfaceAllowed (i == 1); };

    checklist = std::make_unique<Checklist> (*this);
    // These become hidden children of the checklist, so they scroll with the rows, and resized()
    // shows those that the current rows name. A control used by a new row must be added here too,
    // or it has no parent to appear in.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &openSettingsButton, &signInButton, &cancelButton, &copyAddressButton, &signOutButton, &tryAgainButton,
             &allowCrashReportsButton, &dontSendButton, &crashReportsToggle, &logicInterfaceControl })
        checklist->addChildComponent (c);
    addAndMakeVisible (doneButton);
    addAndMakeVisible (tasteButton);
    // Passing false leaves ownership with the unique_ptr; otherwise the viewport would delete the
    // checklist as well.
    checklistViewport.setViewedComponent (checklist.get(), false);
    checklistViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (checklistViewport);

    tasteList = std::make_unique<TasteList>();
    tasteList->onDeleteTaste = [this] (const juce::String& id) { deleteTaste (id); };
    tasteList->onDeleteStyle = [this] (const juce::String& name) { deleteStyle (name); };
    tasteList->onRenameStyle = [this] (const juce::String& name, const juce::String& newName) { renameStyle (name, newName); };
    tasteViewport.setViewedComponent (tasteList.get(), false);
    tasteViewport.setScrollBarsShown (true, false);
    addChildComponent (tasteViewport);

    // Listening starts once tasteList exists, because brainMessageReceived() uses it without a
    // check. The first request is made here because info already holds the link's state: if that
    // is connected, brainInfoChanged() sees no reconnection and doesn't ask.
    link.addListener (this);
    askForTaste();
}

SetupView::~SetupView()
{
    // Callbacks are stopped before any member is destroyed. The viewports then let go of
    // components that the unique_ptrs own, so the order in which members are destroyed doesn't
    // matter to them.
    link.removeListener (this);
    checklistViewport.setViewedComponent (nullptr, false);
    tasteViewport.setViewedComponent (nullptr, false);
}

void SetupView::openSettings()
{
    platform::openSettings (link.getBrainInfo().settingsUrl);
}

//==============================================================================
std::vector<SetupView::Row> SetupView::accountRows()
{
    const auto title = juce::String ("VeskEQ account");
    // Tested first, so an account state left in info isn't shown while the helper is disconnected,
    // and no account button is offered that would need it.
    if (! info.connected)
        return { { title, "Sign in once VeskEQ's helper is running.", {}, needed, {} } };
    const auto& state = info.account.state;
    if (state == "signedOut")
        return { { title, "Sign in to use the Sound Engineer. Your browser opens to sign in or create an account.", {}, needed, { &signInButton } } };
    // Has to come before the plain "signingIn" case, which would also match and leave out the
    // address and the button that copies it.
    if (state == "signingIn" && info.account.signInUrl.isNotEmpty())
        return { { title,
                   info.account.message.isNotEmpty() ? info.account.message
                                                     : juce::String ("VeskEQ couldn't open a browser. To sign in, open this address in a browser on this computer:"),
                   info.account.signInUrl, waiting, { &copyAddressButton, &cancelButton } } };
    if (state == "signingIn")
        return { { title, "Finish signing in in your browser.", {}, waiting, { &cancelButton } } };
    if (state == "error")
        return { { title, info.account.message.isNotEmpty() ? info.account.message : juce::String ("VeskEQ couldn't check your account."),
                   {}, needed, { &tryAgainButton } } };
    if (state == "ready")
        return { { title, info.account.email, {}, done, { &signOutButton } } };
    // A state not handled above gives no account row at all.
    return {};
}

// Derives the rows afresh from info for layout, painting and getRowTitles(). It also brings the
// crash report toggle and the interface control up to date, through setters that don't notify: a
// notification here would send a setting back to the link in the middle of a repaint. The order of
// the rows is their order on screen, and rowBounds is matched to them by position.
std::vector<SetupView::Row> SetupView::buildRows()
{
    auto rows = accountRows();

    if (info.connected && info.crashReports.has_value())
    {
        // With askConsent set the row carries two buttons, otherwise one toggle. All three write
        // the same setting through setCrashReportsEnabled().
        if (info.crashReports->askConsent)
        {
            rows.push_back ({ "Send crash reports to help fix problems",
                              "When VeskEQ stops unexpectedly, a report of what it was doing is sent so the problem can be found. "
                              "You can change this here later.",
                              {}, optional, { &allowCrashReportsButton, &dontSendButton } });
        }
        else
        {
            const bool enabled = info.crashReports->enabled;
            crashReportsToggle.setToggleState (enabled, juce::dontSendNotification);
            rows.push_back ({ "Crash reports",
                              enabled ? juce::String ("Sent when VeskEQ stops unexpectedly, to help fix problems.")
                                      : juce::String ("Not sent. Turn on to help fix problems when VeskEQ stops unexpectedly."),
                              {}, optional, { &crashReportsToggle } });
        }
    }

    rows.push_back ({ "VeskEQ helper running",
                      info.connected ? juce::String ("Connected.")
                                     : juce::String (vesk::platform::texts().helperNotRunning),
                      {}, info.connected ? done : needed, {} });

    juce::String aiBody;
    // The first match wins, so being signed out is named before the internet connection is blamed.
    // Connected and signed out gives the sign-in text; connected in another account state, with no
    // AI, gives the connection text.
    if (info.aiAvailable)
        aiBody = info.model.isNotEmpty() ? "Using " + info.model + "." : juce::String ("Ready.");
    else if (info.connected && info.account.state == "signedOut")
        aiBody = "Available once you sign in to your VeskEQ account (above).";
    else if (info.connected)
        aiBody = "VeskEQ can't reach the AI service. Check your internet connection.";
    else
        aiBody = "Available once VeskEQ's helper is running.";
    rows.push_back ({ "AI available", aiBody, {}, info.aiAvailable ? done : needed, {} });

    // Returns early, so the rows about Logic's mixer, track import, interface and recording don't
    // appear in this host.
    if (link.getHostKind() == "garageband")
    {
        rows.push_back ({ "Working in GarageBand",
                          "Nothing else to set up. The Sound Engineer sets VeskEQ's own controls and listens while you play the song. "
                          "It can't move GarageBand's sliders or add plug-ins, so it tells you when one of those would help. "
                          "Put VeskEQ on each track you want it to hear, and on the master track to master.",
                          {}, done, {} });
        return rows;
    }

    rows.push_back ({ "Logic mixer linked",
                      info.mackieConnected ? juce::String ("Logic's mixer can be controlled from VeskEQ.") : mixerInstruction,
                      {}, info.mackieConnected ? done : needed, {} });

    Row import { "Track import (optional)", {}, {}, info.driverAvailable ? done : optional, {} };
    if (info.driverAvailable && info.fakeLogic)
        import.body = "VeskEQ can create tracks in the helper's stand-in Logic session (VeskBrain --fake-logic), not in a real Logic.";
    else if (info.driverAvailable)
        import.body = "VeskEQ can create tracks in Logic.";
    else if (info.driverReason.isNotEmpty())
        import.body = "Lets the engineer create real tracks for arrangements. " + info.driverReason;
    else
        import.body = "Lets the engineer create real tracks for arrangements. " + juce::String (vesk::platform::texts().trackImportHowTo);
    // The settings button is left out when there is a reason but no settings address, and the
    // reason then stands alone. With neither, the button stays, next to the platform's how-to
    // text.
    if (! info.driverAvailable)
    {
        // Offered only where this system has a settings page to open.
        if (vesk::platform::hasSettingsPages() && ! (info.settingsUrl.isEmpty() && info.driverReason.isNotEmpty()))
            import.controls.push_back (&openSettingsButton);
        // The lead-in is a C string, so testing its first character for zero tells whether this
        // platform has such a text. Without both it and a path the row has no detail.
        if (info.brainPath.isNotEmpty() && *vesk::platform::texts().trackImportAddFile != 0)
            import.detail = vesk::platform::texts().trackImportAddFile + info.brainPath;
    }
    rows.push_back (import);

    if (info.connected && info.logicInterface.isNotEmpty())
    {
        // Any non-empty value other than "session" counts as asking first and selects index 0.
        const bool session = info.logicInterface == "session";
        logicInterfaceControl.setSelectedIndex (session ? 1 : 0);
        rows.push_back ({ "Let VeskEQ use Logic's interface",
                          session ? juce::String ("Allowed until VeskEQ's helper restarts: it opens Logic's menus and dialogs, clicks and "
                                                  "presses keys without asking first. Stop is still there while it works.")
                                  : juce::String ("VeskEQ asks before it opens Logic's menus or dialogs, clicks or presses keys, for "
                                                  "example to export your tracks or put VeskEQ on them."),
                          {}, optional, { &logicInterfaceControl } });
    }

    if (info.driverAvailable)
    {
        // The row is done when there are no risks. Otherwise each risk starts a new line in the
        // body, and the row grows with them because rowHeight() measures the wrapped text.
        const bool risky = ! info.setupRisks.isEmpty();
        rows.push_back ({ "Logic ready to record",
                          risky ? info.setupRisks.joinIntoString ("\n")
                          : info.fakeLogic
                              ? juce::String ("The helper's stand-in Logic session (VeskBrain --fake-logic) is ready; no real Logic is checked.")
                              : juce::String ("Nothing in Logic will get in the way of recording the song."),
                          {}, risky ? needed : done, {} });
    }
    return rows;
}

// Built from the current state, so the titles are right even before the first layout.
juce::StringArray SetupView::getRowTitles()
{
    juce::StringArray titles;
    for (const auto& row : buildRows())
        titles.add (row.title);
    return titles;
}

int SetupView::controlsWidth (const Row& row)
{
    if (row.controls.empty())
        return 0;
    // There is one gap fewer than there are controls: widths of 84 and 98 need 8 + 84 + 98 = 190.
    // The 8 has to match the step in resized(), or the last control would miss the row's right
    // edge.
    int total = 8 * (static_cast<int> (row.controls.size()) - 1);
    for (auto* control : row.controls)
        total += controlWidth (control);
    return total;
}

// resized() and paintChecklist() both call this with the row's full width, which keeps the
// measured height and the painted text in agreement. A row too narrow for its controls gets 0, not
// a negative width.
int SetupView::rowTextWidth (const Row& row, int rowWidth)
{
    // The controls sit at the row's right, beside its text.
    const int beside = row.controls.empty() ? 0 : controlsWidth (row) + controlGap;
    return juce::jmax (rowWidth - textLeft - beside, 0);
}

// The width here is the text column from rowTextWidth(), not the whole row. Beside short text the
// controls can decide the height: a row with controls is at least one control plus its padding
// high, so centred controls stay inside it.
int SetupView::rowHeight (const Row& row, int width) const
{
    int h = 2 * rowPadding + titleHeight + bodyGap + layoutHeight (row.body, bodyFont(), width);
    if (row.detail.isNotEmpty())
        h += layoutHeight (row.detail, smallFont(), width) + detailGap;
    if (! row.controls.empty())
        h = juce::jmax (h, 2 * rowPadding + controlHeight);
    return h;
}

//==============================================================================
void SetupView::brainInfoChanged (const BrainInfo& newInfo)
{
    // Compared before info is overwritten; afterwards both sides would be the same and a
    // reconnection would go unnoticed, leaving tastes and styles unasked for.
    const bool reconnected = newInfo.connected && ! info.connected;
    info = newInfo;
    if (reconnected)
        askForTaste();
    // New state can add, drop or resize rows, so the bounds are rebuilt first. A repaint alone
    // would draw new rows into old bounds.
    resized();
    repaint();
}

// Sends two requests and returns. The answers arrive later in brainMessageReceived() as
// "my_styles" and "preferences", and the lists shown stay as they are until then. Each var takes
// over its new object and frees it with the last reference.
void SetupView::askForTaste()
{
    link.postMessage ("list_preferences", juce::var (new juce::DynamicObject()));
    link.postMessage ("list_my_styles", juce::var (new juce::DynamicObject()));
}

// A known message replaces its whole list, so a missing or non-array field empties the list.
// Absent text fields become empty strings. Other types return before the layout work, as nothing
// shown here depends on them.
void SetupView::brainMessageReceived (const juce::var& message)
{
    const auto type = message["type"].toString();
    auto text = [] (const juce::var& v) { return v.isVoid() || v.isUndefined() ? juce::String() : v.toString(); };
    if (type == "my_styles")
    {
        styles.clear();
        if (const auto* list = message["styles"].getArray())
            for (const auto& s : *list)
                styles.push_back ({ text (s["name"]), text (s["description"]), text (s["created"]) });
        tasteList->setStyles (styles, text (message["error"]));
    }
    else if (type == "preferences")
    {
        tastes.clear();
        if (const auto* list = message["lines"].getArray())
            for (const auto& l : *list)
            {
                const auto& evidence = l["evidence"];
                // Counts are taken from numbers alone; text or a missing value gives 0.
                const double count = evidence.isInt() || evidence.isInt64() || evidence.isDouble() ? static_cast<double> (evidence) : 0.0;
                // Converting a double outside int's range is undefined behaviour, so the count is
                // limited first: 3e9 becomes 2147483647, and infinity or NaN becomes 0.
                tastes.push_back ({ text (l["id"]), text (l["text"]), text (l["lastSeen"]),
                                    static_cast<int> (juce::jlimit (-2147483648.0, 2147483647.0, std::isfinite (count) ? count : 0.0)) });
            }
        tasteList->setLines (tastes);
    }
    else
    {
        return;
    }
    relayout();
}

// The taste list's height depends on its entries, so a changed list needs resized() to give it a
// new size; without that the viewport would keep its old scroll range.
void SetupView::relayout()
{
    resized();
    repaint();
}

// Sends the request and drops the entry at once, without waiting for an answer. The next
// "preferences" message replaces the list, so the helper has the last word.
void SetupView::deleteTaste (const juce::String& id)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("id", id);
    link.postMessage ("delete_preference", juce::var (body));
    tastes.erase (std::remove_if (tastes.begin(), tastes.end(), [&] (const Taste& t) { return t.id == id; }), tastes.end());
    tasteList->setLines (tastes);
    relayout();
}

// Shows the new name at once, as deleteTaste() does with its change. The name is the key, so
// entries sharing it are renamed together. Passing no error to setStyles() clears one shown
// earlier.
void SetupView::renameStyle (const juce::String& name, const juce::String& newName)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("name", name);
    body->setProperty ("newName", newName);
    link.postMessage ("rename_my_style", juce::var (body));
    for (auto& s : styles)
        if (s.name == name)
            s.name = newName;
    tasteList->setStyles (styles, {});
    relayout();
}

// Entries that share the name leave the list together. This view's copy is changed first because
// setStyles() fills the TasteList from it.
void SetupView::deleteStyle (const juce::String& name)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("name", name);
    link.postMessage ("delete_my_style", juce::var (body));
    styles.erase (std::remove_if (styles.begin(), styles.end(), [&] (const SavedStyleRow& s) { return s.name == name; }), styles.end());
    tasteList->setStyles (styles, {});
    relayout();
}

//==============================================================================
void SetupView::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int c = juce::jmax (w - 64, 0);
    const int x0 = x + 32;
    // The heading takes up to 62 px and shrinks in a short view: h = 600 gives hh = 62 and content
    // from t = 94, while h = 100 gives hh = 36 and t = 68.
    const int hh = juce::jmin (juce::jmax (h - 64, 0), 62);
    const int t = y + 32 + hh;

    // Cleared on each layout, because paint() takes an empty tasteIntro to mean that the checklist
    // page is showing.
    tasteIntro = {};
    tasteViewport.setVisible (false);
    tasteButton.setButtonText (showTaste ? "Setup checklist" : "What I've learned about your taste");

    // Done and the page switch stay in the heading's right, in reach whatever
    // the page shows and however far it is scrolled.
    const int doneWidth = controlWidth (&doneButton);
    const int tasteWidth = controlWidth (&tasteButton);
    const int right = x0 + c;
    // Placed from the right edge leftwards: in a view 800 px wide right is 768, so an 84 px Done
    // button starts at 684 and the page switch ends at 672.
    doneButton.setBounds (right - doneWidth, y + 26, doneWidth, controlHeight);
    tasteButton.setBounds (doneButton.getX() - 12 - tasteWidth, y + 26, tasteWidth, controlHeight);

    if (showTaste)
    {
        // With no bounds, paintChecklist() draws nothing.
        rowBounds.clear();
        checklistViewport.setVisible (false);
        // The intro gets up to 48 px of what the heading leaves. At h = 600 it runs from 94 to
        // 142, and the list below gets 600 - 16 - 142 = 442 px.
        const int i = juce::jmin (juce::jmax (h - 64, 0) - hh, 48);
        tasteIntro = { x0, t, c, i };
        tasteViewport.setBounds (x0, t + i, c, juce::jmax (h - 16 - (t + i), 0));
        // Comes after setBounds(), since the visible width depends on the viewport's size.
        tasteList->setSize (tasteViewport.getMaximumVisibleWidth(), tasteList->listHeight());
        tasteViewport.setVisible (true);
        return;
    }

    checklistViewport.setVisible (true);
    checklistViewport.setBounds (x0, juce::jmin (h - 16, t), c, juce::jmax (h - 16 - t, 0));
    const int s = checklistViewport.getScrollBarThickness();
    // Room for the scroll bar is kept whether or not it shows, so its appearing doesn't narrow the
    // text and change the row heights that made it appear.
    const int rw = juce::jmax (c - s - 4, 0);
    textWidth = juce::jmax (rw - textLeft, 0);

    // Hidden first, so a control whose row has gone doesn't linger; the loop below shows those
    // still in use.
    for (auto* child : checklist->getChildren())
        child->setVisible (false);

    rowBounds.clear();
    // Row bounds are in the checklist's own coordinates and so start at 0, wherever the viewport
    // sits or is scrolled to.
    int top = 0;
    for (const auto& row : buildRows())
    {
        const int height = rowHeight (row, rowTextWidth (row, rw));
        rowBounds.push_back ({ 0, top, rw, height });
        int cx = rw - controlsWidth (row);
        const int cy = top + (height - controlHeight) / 2;
        for (auto* control : row.controls)
        {
            const int cw = controlWidth (control);
            control->setBounds (cx, cy, cw, controlHeight);
            control->setVisible (true);
            cx += cw + 8;
        }
        top += height;
    }
    // The extra pixel holds the closing line that paintChecklist() draws below the last row.
    checklist->setSize (rw, top + 1);
}

void SetupView::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    const auto b = getLocalBounds();
    // The heading's texts end before the buttons beside them.
    const int c = juce::jmax (juce::jmin (b.getWidth() - 64, tasteButton.getX() - 16 - (b.getX() + 32)), 0);
    g.setColour (colours::text);
    g.setFont (VeskLookAndFeel::titleFont());
    g.drawText ("Setup", juce::Rectangle<int> (b.getX() + 32, b.getY() + 32, c, 22), juce::Justification::centredLeft, true);
    g.setColour (colours::textMuted);
    g.setFont (bodyFont());
    g.drawText ("Your account and what VeskEQ needs to work with Logic. Come back any time from the header.",
                juce::Rectangle<int> (b.getX() + 32, b.getY() + 56, juce::jmax (b.getWidth() - 64, 0), 18),
                juce::Justification::centredLeft, true);

    if (! tasteIntro.isEmpty())
    {
        auto area = tasteIntro;
        g.setColour (colours::text);
        g.setFont (titleRowFont());
        g.drawText ("What I've learned about your taste", area.removeFromTop (juce::jmin (area.getHeight(), 20)),
                    juce::Justification::centredLeft, true);
        g.setColour (colours::textMuted);
        g.setFont (bodyFont());
        g.drawText (tastes.empty() ? juce::String ("Nothing yet. As you ask for things and keep them, what you usually like will show up here.")
                                   : juce::String ("Where I start when you don't say. Delete anything that's wrong."),
                    area.removeFromTop (juce::jmin (area.getHeight(), 18)), juce::Justification::centredLeft, true);
    }
}

void SetupView::paintChecklist (juce::Graphics& g)
{
    const auto rows = buildRows();
    // The rows are fresh but the bounds date from the last resized(). Stopping at the shorter of
    // the two keeps the index valid if the number of rows has changed in between.
    for (size_t i = 0; i < rows.size() && i < rowBounds.size(); ++i)
    {
        const auto& row = rows[i];
        const auto r = rowBounds[i];
        const int x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

        g.setColour (colours::hairline);
        g.fillRect (x, y, w, 1);

        const int top = y + rowPadding;
        g.setFont (titleRowFont());
        g.setColour (statusColour (row.status));
        g.drawText (statusLabel (row.status), juce::Rectangle<int> (x, top, textLeft - 8, titleHeight),
                    juce::Justification::centredLeft, true);

        const int textW = rowTextWidth (row, w);
        // Title, gap and body take their height in turn from what the row has left, with limits at
        // 0, so a row too low for its text cuts it short instead of drawing into the next row.
        const int th = juce::jmin (juce::jmax (h - rowPadding, 0), titleHeight);
        g.setColour (colours::text);
        g.drawText (row.title, juce::Rectangle<int> (x + textLeft, top, textW, th), juce::Justification::centredLeft, true);

        const int room = juce::jmax (h - 2 * rowPadding, 0) - th;
        const int gap = juce::jmin (room, bodyGap);
        const auto body = wrappedLayout (row.body, bodyFont(), colours::textMuted, textW);
        const int bodyHeight = juce::jmax (juce::jmin (static_cast<int> (std::ceil (body.getHeight())), room - gap), 0);
        body.draw (g, juce::Rectangle<int> (x + textLeft, top + th + gap, textW, bodyHeight).toFloat());

        if (row.detail.isNotEmpty())
        {
            const auto detail = wrappedLayout (row.detail, smallFont(), colours::textMuted, textW);
            const int detailHeight = static_cast<int> (std::ceil (detail.getHeight()));
            // A row sized by rowHeight() leaves at least the detail's height plus detailGap here,
            // so the detail shows in full; with less room it shrinks towards 0. It is placed
            // upwards from the row's bottom padding.
            const int left = room - gap - bodyHeight;
            const int shown = juce::jmax (0, juce::jmin (detailHeight, left - juce::jmin (left, detailGap)));
            detail.draw (g, juce::Rectangle<int> (x + textLeft, y + h - rowPadding - shown, textW, shown).toFloat());
        }
    }
    if (! rowBounds.empty())
    {
        const auto last = rowBounds.back();
        g.setColour (colours::hairline);
        g.fillRect (last.getX(), last.getBottom(), last.getWidth(), 1);
    }
}

//==============================================================================
SetupView::TasteList::TasteList()
{
    renameEditor.setFont (SetupView::bodyFont());
    renameEditor.setColour (juce::TextEditor::backgroundColourId, colours::surface);
    renameEditor.setColour (juce::TextEditor::textColourId, colours::text);
    renameEditor.setColour (juce::TextEditor::outlineColourId, colours::hairline);
    renameEditor.setColour (juce::TextEditor::focusedOutlineColourId, colours::hairline);
    renameEditor.setSelectAllWhenFocused (true);
    // Return and Escape do what the row's buttons do while they read Save and Cancel.
    renameEditor.onReturnKey = [this] { commitRename(); };
    renameEditor.onEscapeKey = [this] { stopEditing(); };
    addChildComponent (renameEditor);
}

// One use gives "1 time", three with a last date of "May" give "3 times, last May", and none gives
// "0 times".
juce::String SetupView::TasteList::countText (const Taste& taste)
{
    auto s = juce::String (taste.evidence) + (taste.evidence == 1 ? " time" : " times");
    // Never used, it has no last time, whatever date came with it.
    if (taste.evidence > 0 && taste.lastSeen.isNotEmpty())
        s += ", last " + taste.lastSeen;
    return s;
}

// Has to match the positions used in paint() and resized(), or the end of the list can't be
// scrolled to. Two tastes and three styles need 64 + 144 + 82 = 290 px plus offset().
int SetupView::TasteList::listHeight() const
{
    return 32 * static_cast<int> (lines.size()) + offset() + 48 * static_cast<int> (styles.size()) + 82;
}

// Remakes the buttons in the order of the lines, because resized() places them by index. The list
// doesn't change its own height; its owner does that in relayout().
void SetupView::TasteList::setLines (const std::vector<Taste>& newLines)
{
    lines = newLines;
    tasteDeleteButtons.clear();
    for (const auto& line : lines)
    {
        auto button = std::make_unique<juce::TextButton> ("Delete");
        // The id is captured by value, so the button keeps naming its own taste without an index
        // into lines.
        button->onClick = [this, id = line.id]
        {
            if (onDeleteTaste)
                onDeleteTaste (id);
        };
        addAndMakeVisible (*button);
        tasteDeleteButtons.push_back (std::move (button));
    }
    resized();
    repaint();
}

// A new list ends a rename in progress and drops the typed text, since editingIndex could point at
// a different style in the new list.
void SetupView::TasteList::setStyles (const std::vector<SavedStyleRow>& newStyles, const juce::String& error)
{
    styles = newStyles;
    stylesError = error;
    editingIndex = -1;
    renameEditor.setVisible (false);
    renameButtons.clear();
    styleDeleteButtons.clear();
    for (int k = 0; k < static_cast<int> (styles.size()); ++k)
    {
        auto rename = std::make_unique<juce::TextButton> ("Rename");
        // The captured k stays right because the buttons are remade whenever styles is replaced.
        // In the row being edited this button saves, and its neighbour cancels instead of
        // deleting.
        rename->onClick = [this, k]
        {
            if (k == editingIndex)
                commitRename();
            else
                startEditing (k);
        };
        auto remove = std::make_unique<juce::TextButton> ("Delete");
        remove->onClick = [this, k]
        {
            if (k == editingIndex)
                stopEditing();
            else if (onDeleteStyle)
                onDeleteStyle (styles[static_cast<size_t> (k)].name);
        };
        addAndMakeVisible (*rename);
        addAndMakeVisible (*remove);
        renameButtons.push_back (std::move (rename));
        styleDeleteButtons.push_back (std::move (remove));
    }
    resized();
    repaint();
}

// Starting on another row moves the editor there and drops unsaved text from the first. An index
// out of range is ignored. editingIndex must be set before resized(), which places the editor by
// it.
void SetupView::TasteList::startEditing (int k)
{
    if (k < 0 || k >= static_cast<int> (styles.size()))
        return;
    editingIndex = k;
    for (int i = 0; i < static_cast<int> (styles.size()); ++i)
    {
        renameButtons[static_cast<size_t> (i)]->setButtonText (i == k ? "Save" : "Rename");
        styleDeleteButtons[static_cast<size_t> (i)]->setButtonText (i == k ? "Cancel" : "Delete");
    }
    renameEditor.setText (styles[static_cast<size_t> (k)].name, juce::dontSendNotification);
    renameEditor.setVisible (true);
    resized();
    // Taking focus selects the text by itself, through setSelectAllWhenFocused(). A component that
    // isn't showing can't take focus, so there the text is selected directly.
    if (renameEditor.isShowing())
        renameEditor.grabKeyboardFocus();
    else
        renameEditor.selectAll();
    repaint();
}

void SetupView::TasteList::commitRename()
{
    if (editingIndex < 0)
        return;
    // Both names are copied and editing is ended before the callback, which leads back to
    // setStyles() and replaces styles and the buttons. An empty or unchanged name just closes the
    // editor: two spaces trim to nothing, so no rename is sent.
    const auto oldName = styles[static_cast<size_t> (editingIndex)].name;
    const auto newName = renameEditor.getText().trim();
    stopEditing();
    if (newName.isNotEmpty() && newName != oldName && onRenameStyle)
        onRenameStyle (oldName, newName);
}

// Leaves styles untouched, so cancelling simply drops the typed text.
void SetupView::TasteList::stopEditing()
{
    if (editingIndex < 0)
        return;
    editingIndex = -1;
    renameEditor.setVisible (false);
    for (auto& b : renameButtons)
        b->setButtonText ("Rename");
    for (auto& b : styleDeleteButtons)
        b->setButtonText ("Delete");
    repaint();
}

// Columns are counted from the right edge and have to agree with paint(). At W = 600 a taste's
// text ends at 370, its count runs from 378 to 528 and its Delete button starts at 536.
void SetupView::TasteList::resized()
{
    const int W = getWidth();
    for (size_t i = 0; i < tasteDeleteButtons.size(); ++i)
        tasteDeleteButtons[i]->setBounds (W - 64, 32 * static_cast<int> (i) + 4, 64, 24);
    for (size_t i = 0; i < renameButtons.size(); ++i)
    {
        const int B = styleBase (static_cast<int> (i));
        renameButtons[i]->setBounds (W - 142, B + 12, 72, 24);
        styleDeleteButtons[i]->setBounds (W - 64, B + 12, 64, 24);
    }
    // The editor ends 12 px before the Rename button, at the same width as the name it replaces.
    if (editingIndex >= 0)
        renameEditor.setBounds (0, styleBase (editingIndex) + 7, W - 154, 24);
}

void SetupView::TasteList::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int n = static_cast<int> (lines.size());
    for (int i = 0; i < n; ++i)
    {
        const auto& line = lines[static_cast<size_t> (i)];
        g.setColour (colours::hairline);
        g.fillRect (0, 32 * i, W, 1);
        g.setColour (colours::text);
        g.setFont (SetupView::bodyFont());
        g.drawText (line.text, juce::Rectangle<int> (0, 32 * i, W - 230, 32), juce::Justification::centredLeft, true);
        g.setColour (colours::textMuted);
        g.setFont (SetupView::smallFont());
        g.drawText (countText (line), juce::Rectangle<int> (W - 222, 32 * i, 150, 32), juce::Justification::centredRight, true);
    }

    const int o = offset();
    g.setColour (colours::text);
    g.setFont (SetupView::titleRowFont());
    g.drawText ("Your saved styles", juce::Rectangle<int> (0, 32 * n + 24 + o, W, 20), juce::Justification::centredLeft, true);

    g.setFont (SetupView::bodyFont());
    const juce::Rectangle<int> explanation (0, 32 * n + 46 + o, W, 18);
    // An error takes the place of the help line, in the same rectangle, so the styles below don't
    // move.
    if (stylesError.isNotEmpty())
    {
        g.setColour (colours::warning);
        g.drawText (stylesError, explanation, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (colours::textMuted);
        g.drawText (styles.empty() ? juce::String ("None yet. Ask VeskEQ to save your mix as a style, for example \"save this mix as Late Night\".")
                                   : juce::String ("Say \"use my <name> style\" to start from one. Rename or delete them here."),
                    explanation, juce::Justification::centredLeft, true);
    }

    for (int i = 0; i < static_cast<int> (styles.size()); ++i)
    {
        const auto& style = styles[static_cast<size_t> (i)];
        const int B = styleBase (i);
        g.setColour (colours::hairline);
        g.fillRect (0, B, W, 1);
        // The editor stands in the name's place while this row is being edited, so the old name
        // isn't drawn beneath it.
        if (i != editingIndex)
        {
            g.setColour (colours::text);
            g.setFont (SetupView::titleRowFont());
            g.drawText (style.name, juce::Rectangle<int> (0, B + 7, W - 154, 18), juce::Justification::centredLeft, true);
        }
        auto second = style.description;
        if (style.created.isNotEmpty())
            second += "  " + text::middleDot + "  " + style.created;
        g.setColour (colours::textMuted);
        g.setFont (SetupView::smallFont());
        g.drawText (second, juce::Rectangle<int> (0, B + 27, W - 154, 16), juce::Justification::centredLeft, true);
    }
}
} // namespace vesk::ui
