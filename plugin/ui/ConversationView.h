/*
 * Declares the scrolling text's data and behaviour: entries and a status text go in, and a flat
 * list of ops describes what stands on the page, be it a text layout, a row of cells or a rule.
 * Selection is held as two integer positions over the whole text rather than per block, so it can
 * run across entries. Mouse and keyboard handlers work on the same public state that the text and
 * menu methods read.
 */
#pragma once

#include "plugin/ui/PromptPanel.h"

#include <functional>
#include <vector>

namespace vesk::ui
{
// The conversation of the Sound Engineer panel as one column of text blocks and
// table rows: requests, replies, measures and change lists, selectable and
// copyable like a read-only text.
class PromptPanel::ConversationView : public juce::Component
{
public:
    struct Entry
    {
        ConversationItem item;
        bool mine = false;
    };

    enum class Kind { detail = 0, header = 1, request = 2, reply = 3, status = 4 };

    struct Cell
    {
        juce::Rectangle<int> bounds;
        juce::String text;
        juce::Font font;
        juce::uint32 colour = 0;
        juce::Justification justification { juce::Justification::centredLeft };
    };

    // One struct serves for rules, text layouts and cell rows, told apart by its flags. Check
    // hasLayout before relying on layout, which is otherwise just a default, empty TextLayout.
    struct Op
    {
        juce::Rectangle<int> bounds;
        bool isRule = false;
        bool hasLayout = false;
        bool isToggle = false;
        juce::TextLayout layout;
        std::vector<Cell> cells;
        juce::String text;
        juce::String requestId;
        Kind kind = Kind::detail;
        // -1 stands for no entry, since 0 is a valid index.
        int entry = -1;
        juce::String separator;
        int start = 0;
    };

    ConversationView();

    // Room between the view's left edge and its text, so neither the first
    // glyphs nor a selection's highlight touch the edge.
    static constexpr int leftInset = 8;

    // Both callbacks start out empty, and calling an empty std::function throws, so test them
    // before use.
    std::function<void (const juce::String&)> onToggleChanges;
    std::function<void (const juce::String&)> onCopy;

    std::vector<Entry> entries;
    juce::String statusText;
    std::vector<Op> ops;
    juce::StringArray expandedIds;
    bool expandAll = false;
    int contentWidth = 600;
    int latestTop = 0;
    int currentEntry = -1;
    int textLength = 0;
    juce::String nextSeparator;
    int selectionAnchor = -1;
    int selectionCaret = -1;
    bool dragging = false;

    void layoutAll();
    juce::String getPlainText() const;
    juce::String getReplyText (int entry) const;
    juce::String textBetween (int from, int to) const;
    void selectBetween (juce::Point<int> p, juce::Point<int> q);
    void selectUnit (int position, bool whole);
    int positionAt (juce::Point<int> point) const;
    int indexInOp (const Op& op, juce::Point<int> point) const;
    float lineX (const Op& op, const juce::TextLayout::Line& line, int position) const;
    static juce::String trackOf (const juce::String& target);
    static juce::String measureNumber (double v);

    // A negative anchor means there is no selection, and an anchor equal to the caret is a bare
    // position with nothing in it. The caret may lie before the anchor: anchor 12 with caret 5
    // counts as a selection, so code that reads the range has to order the two first.
    bool hasSelection() const { return selectionAnchor >= 0 && selectionAnchor != selectionCaret; }
    juce::String selectedText() const;
    juce::Rectangle<int> replyBounds (int entry) const;

    // The context menu at a point, and what each of its items does.
    juce::PopupMenu buildMenu (juce::Point<int> point, int& entryOut);
    void performMenuItem (int item, int entry);
    void showMenu (juce::Point<int> point);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    // The running y is taken by reference, so an add method can move it on for the next block.
    // addRow alone takes it by value, which leaves the advance to its caller.
    void addLayout (const juce::AttributedString& text, int x, int width, int& y, int gapAfter, Kind kind);
    void addRule (int& y);
    void addRow (int y, int height, const juce::String& text, std::vector<Cell> cells);
    void addReply (const juce::String& text, bool isError, int width, int& y);
    void addMeasures (const ConversationItem& item, int width, int& y);
    void addChanges (const ConversationItem& item, int width, int& y);
    // The result is not owned. Rebuilding ops invalidates pointers to its elements, so don't hold
    // one across a layout.
    const Op* opAt (juce::Point<int> point) const;
    void copy (const juce::String& text);
};
} // namespace vesk::ui
