#pragma once

#include "plugin/link/VeskLink.h"
#include "plugin/ui/AccountGate.h"
#include "plugin/ui/ConsentPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace vesk::ui
{
// The Sound Engineer panel: the musician types a request, sends it, undoes the
// last one, holds Compare or Dry, and reads the conversation. It talks to the
// brain only through the instance's link.
class PromptPanel : public juce::Component, public VeskLink::Listener
{
public:
    class ConversationView;

    // Momentary while held, latching when clicked (shorter than 350 ms).
    class HoldButton : public juce::ToggleButton
    {
    public:
        explicit HoldButton (const juce::String& text);

        std::function<void (bool)> onEngagedChange;
        // The millisecond counter; tests replace it.
        std::function<juce::uint32()> clock;

        void press();
        void release();
        void setEngaged (bool shouldBeEngaged);
        bool isEngaged() const noexcept { return engaged; }

        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override {}

    private:
        bool engaged = false;
        bool releaseOnUp = false;
        juce::uint32 pressTime = 0;
    };

    explicit PromptPanel (VeskLink& link);
    ~PromptPanel() override;

    // When set, copied conversation text goes here instead of the clipboard.
    std::function<void (const juce::String&)> onCopyText;
    // Milliseconds since 1970 for the times the panel stamps; tests replace it.
    std::function<juce::int64()> clock;

    void send();
    void beginRequest (const juce::String& id, const juce::String& text, bool isUndo);
    void updateControls();
    void rebuildLog (bool forceScroll);
    account::Gate getGate() const;
    void runGateAction();
    juce::StringArray getBannerLines() const;
    int bannersHeight() const;
    int consentHeight() const;
    juce::StringArray getCompareCaption() const;
    juce::Rectangle<int> captionBounds() const;
    // Nothing said yet: no entries and no status line in the conversation.
    bool isConversationEmpty() const;
    // The height of everything above the conversation, with its margins.
    int heightWithoutConversation() const;
    // Called when the conversation has been rebuilt.
    std::function<void()> onConversationChanged;
    bool viewingLatest() const;
    void scrollToLatest();
    bool sharedHas (const juce::String& requestId) const;
    bool changesExpanded (const juce::String& requestId) const;
    void setChangesExpanded (const juce::String& requestId, bool expanded);
    void setExpandAll (bool expandAll);

    juce::String getConversationText() const;
    bool hasSelection() const;
    juce::String getSelectedText() const;
    juce::String getReplyText (int entry) const;
    juce::String getAllText() const;
    juce::Rectangle<int> getReplyBounds (int entry) const;
    void selectAllText();
    void clearSelection();
    void selectBetween (juce::Point<int> from, juce::Point<int> to);

    // Parts, for the editor frame and for tests.
    juce::TextEditor& getPromptBox() noexcept { return promptBox; }
    juce::TextButton& getSendButton() noexcept { return sendButton; }
    juce::TextButton& getUndoButton() noexcept { return undoButton; }
    juce::TextButton& getGateButton() noexcept { return gateButton; }
    juce::TextButton& getDownloadButton() noexcept { return downloadButton; }
    HoldButton& getCompareButton() noexcept { return compareButton; }
    HoldButton& getDryButton() noexcept { return dryButton; }
    juce::ToggleButton& getExpandAllButton() noexcept { return expandAllButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    ConversationView& getView() noexcept { return *view; }
    ConsentPanel& getConsentPanel() noexcept { return consentPanel; }
    juce::Rectangle<int> getGateArea() const noexcept { return gateArea; }
    const juce::String& getPendingRequestId() const noexcept { return pendingRequestId; }
    const juce::String& getStatusLine() const noexcept { return statusLine; }
    const std::vector<ConversationItem>& getLocalItems() const noexcept { return localItems; }
    const juce::String& getNeedsAccount() const noexcept { return needsAccount; }

    static juce::Font gateFont();
    static juce::Font promptFont();
    // The prompt field's text while empty: the example when it fits in `room`
    // pixels, else the short prompt.
    static juce::String promptPlaceholder (int room = std::numeric_limits<int>::max());

    void brainInfoChanged (const BrainInfo& info) override;
    void promptStatusChanged (const PromptStatus& status) override;
    void conversationChanged (const std::vector<ConversationItem>& items) override;
    void compareStateChanged() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VeskLink& link;
    BrainInfo brainInfo;
    juce::String needsAccount;
    juce::Rectangle<int> gateArea;
    juce::String pendingRequestId, pendingText;
    bool pendingIsUndo = false;
    juce::String statusLine;
    std::vector<ConversationItem> conversation;
    std::vector<ConversationItem> localItems;

    juce::TextEditor promptBox;
    juce::TextButton sendButton { "Send" };
    juce::TextButton undoButton { "Undo" };
    juce::TextButton gateButton;
    juce::TextButton downloadButton { "Download" };
    HoldButton compareButton { "Compare" };
    HoldButton dryButton { "Dry" };
    juce::ToggleButton expandAllButton { "Expand all" };
    juce::Viewport viewport;
    std::unique_ptr<ConversationView> view;
    ConsentPanel consentPanel;

    bool downloadVisible() const;
    void copyText (const juce::String& text);
};
} // namespace vesk::ui
