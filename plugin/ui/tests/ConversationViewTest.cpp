/*
 * These tests lay out a conversation and inspect the result without a window. Entries go in
 * through the fixture, layoutAll() turns them into a flat list of ops, and each op carries its
 * text, its bounds and its start position in one continuous text. Selection, copying and hit
 * testing work on those positions, so they depend on the latest layout. Changes to the width or to
 * the expanded lists take effect at the next layoutAll(). Two tests also render the view, one to
 * look for stray pixels and one to compare a screenshot.
 */
#include "plugin/ui/ConversationView.h"
#include "plugin/ui/tests/Screenshot.h"

#include <gtest/gtest.h>

using namespace vesk;
using View = vesk::ui::PromptPanel::ConversationView;

namespace
{
// JUCE expects plain ASCII when a String is built from a bare char pointer, so literals with UTF-8
// bytes must pass through CharPointer_UTF8.
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

ConversationItem item (const char* requestId, const char* prompt, const char* summary, const char* state = "done")
{
    ConversationItem i;
    i.requestId = requestId;
    i.prompt = prompt;
    i.summary = summary;
    i.state = state;
    i.track = "Lead Vox";
    // The base value falls at 22:13:20 UTC, so nine more minutes give 22:22:20. The headers show
    // 22:22 only because the fixture fixes the time zone.
    i.time = 1700000000000 + 9 * 60 * 1000; // 22:22 UTC
    return i;
}

// The from and to values are vars, so a test can mix text such as "Off" with numbers. The param is
// the same for every change, and rows are told apart by name.
PromptChange change (const juce::String& target, const char* name, juce::var from, juce::var to, const char* unit, const char* reason = "")
{
    PromptChange c;
    c.target = target;
    c.param = "p";
    c.name = name;
    c.from = from;
    c.to = to;
    c.unit = unit;
    c.reason = reason;
    return c;
}

// The pointers refer to elements of view.ops, so fetch them again after each show() or
// layoutAll(). Rules are left out before the kind is compared, since a rule op has a kind field
// too.
std::vector<const View::Op*> opsOf (const View& view, View::Kind kind)
{
    std::vector<const View::Op*> result;
    for (const auto& op : view.ops)
        if (! op.isRule && op.kind == kind)
            result.push_back (&op);
    return result;
}

// The whole text must match, and for a table row that is the text of all its cells joined with
// spaces. The first match wins, and null means that no such block was laid out.
const View::Op* opWithText (const View& view, const juce::String& text)
{
    for (const auto& op : view.ops)
        if (op.text == text)
            return &op;
    return nullptr;
}

// Gives each test a fresh view and fixes the time zone before the first layout, because the header
// texts contain a local time.
struct ViewTest : ::testing::Test
{
    View view;
    void SetUp() override { vesk::testing::useFixedTimeZone(); }
    // Replaces the entries and the status and then lays out again. The width, the expanded ids and
    // the selection stay as the test left them, and several tests rely on that.
    void show (std::vector<View::Entry> entries, const juce::String& status = {})
    {
        view.entries = std::move (entries);
        view.statusText = status;
        view.layoutAll();
    }
};
} // namespace

TEST_F (ViewTest, HeaderRequestAndReplyBlocks)
{
    auto mine = item ("r-1", "brighter vocal", "Added air.\n\nAlso lifted the presence.");
    auto theirs = item ("r-2", "", "", "done");
    // An undo has no prompt of its own, so the request block needs a fixed sentence. With the
    // track and the time empty as well, the header is reduced to its origin.
    theirs.isUndo = true;
    theirs.track = "";
    theirs.time = 0;
    // The flag beside each item tells whether the request was made here. True gives a header
    // starting with "You", false one starting with "From".
    show ({ { mine, true }, { theirs, false } });

    const auto headers = opsOf (view, View::Kind::header);
    ASSERT_EQ (headers.size(), 2u);
    EXPECT_EQ (headers[0]->text, u8 ("You \xc2\xb7 22:22"));
    EXPECT_EQ (headers[1]->text, "From console") << "no time when it is 0";
    const auto requests = opsOf (view, View::Kind::request);
    EXPECT_EQ (requests[1]->text, "Undo the last change");
    const auto replies = opsOf (view, View::Kind::reply);
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (replies[1]->text, "Also lifted the presence.");
    EXPECT_EQ (replies[1]->separator, "\n\n");
    // Joining the paragraphs again must give back the summary as it came, with the blank line
    // between them.
    EXPECT_EQ (view.getReplyText (0), "Added air.\n\nAlso lifted the presence.");

    // One rule between the two entries, spanning the content width.
    int rules = 0;
    for (const auto& op : view.ops)
        rules += op.isRule ? 1 : 0;
    EXPECT_EQ (rules, 1);
    // The top of the latest entry is the top of its header, not of the rule drawn above it.
    EXPECT_EQ (view.latestTop, headers[1]->bounds.getY());
}

TEST_F (ViewTest, NotDoneParagraphs)
{
    // An error puts the prefix before its summary, or before a stock sentence if the summary is
    // empty. In a finished item the prefix goes to single paragraphs: "Correction:" is replaced by
    // it, while "Balance check:" stays in the text. The last case shows that one newline stays
    // inside a paragraph, that a run of three splits only once, and that outer spaces are trimmed.
    const struct { const char* summary; const char* state; std::vector<const char*> expected; } cases[] = {
        { "", "error", { "Not done:  Something went wrong." } },
        { "Timed out.", "error", { "Not done:  Timed out." } },
        { "Made it warmer.\n\nCorrection: the de-esser was not changed.", "done",
          { "Made it warmer.", "Not done:  the de-esser was not changed." } },
        { "Balance check: the vocal is still low.", "done", { "Not done:  Balance check: the vocal is still low." } },
        { "Two moves did not go through.", "done", { "Not done:  Two moves did not go through." } },
        { "  Line one\nline two  \n\n\n  Line three ", "done", { "Line one\nline two", "Line three" } },
    };
    for (const auto& c : cases)
    {
        auto i = item ("r-1", "x", c.summary, c.state);
        // Every case gets the same measures, so whether the measures heading appears can depend
        // only on the state.
        i.measures = { { "Mix", "Loudness", "LUFS", -14.0, -12.0 } };
        i.changes = { change ("Vox", "Air", 0.0, 2.0, "dB") };
        show ({ { i, true } });
        const auto replies = opsOf (view, View::Kind::reply);
        // The count has to match before the loop, which indexes the expected list by the number of
        // replies found.
        ASSERT_EQ (replies.size(), c.expected.size()) << c.summary;
        for (size_t k = 0; k < replies.size(); ++k)
            EXPECT_EQ (replies[k]->text, juce::String (c.expected[k])) << c.summary;
        const bool isError = juce::String (c.state) == "error";
        EXPECT_EQ (opWithText (view, "Measured while playing") == nullptr, isError) << "errors show no measures";
    }

    // An item without prompt that is not an undo shows its reply only.
    ConversationItem lost;
    lost.state = "error";
    lost.summary = "Lost the connection to the brain.";
    show ({ { lost, true } });
    EXPECT_TRUE (opsOf (view, View::Kind::header).empty());
    EXPECT_TRUE (opsOf (view, View::Kind::request).empty());
    ASSERT_EQ (opsOf (view, View::Kind::reply).size(), 1u);
}

TEST_F (ViewTest, MeasureRowsUseTheMinusSignOnlyBeyondRounding)
{
    EXPECT_EQ (View::measureNumber (2), "2.0");
    // The minus sign is U+2212, three bytes in UTF-8. The literal is split after it because a hex
    // escape takes in all hex digits that follow, so the 3 would otherwise become part of the last
    // byte.
    EXPECT_EQ (View::measureNumber (-3.5), u8 ("\xe2\x88\x92" "3.5"));
    // The sign is chosen after rounding to one decimal: -0.03 rounds to zero and must not appear
    // as a negative zero.
    EXPECT_EQ (View::measureNumber (-0.03), "0.0");
    EXPECT_EQ (View::measureNumber (-0.04), "0.0");

    auto i = item ("r-1", "louder", "Done.");
    i.measures = { { "Mix", "Loudness", "LUFS", -0.04, -3.5 } };
    show ({ { i, true } });
    const auto* row = opWithText (view, u8 ("Mix  Loudness  0.0 \xe2\x86\x92 \xe2\x88\x92" "3.5 LUFS"));
    ASSERT_NE (row, nullptr);
    // The six cells are scope, label, before, arrow, after and unit, in the order of the row text,
    // so the two values sit at 2 and 4.
    ASSERT_EQ (row->cells.size(), 6u);
    EXPECT_EQ (row->cells[2].text, "0.0");
    EXPECT_EQ (row->cells[4].text, u8 ("\xe2\x88\x92" "3.5"));
    EXPECT_EQ (row->bounds.getHeight(), 18);
    // Columns follow the widths: label after scope + 15, arrow after the before column.
    EXPECT_EQ (row->cells[0].bounds.getX(), View::leftInset);
    // The next column is measured from one pixel inside the right edge of the cell. A scope cell
    // 30 wide therefore puts the label 30 - 1 + 15 = 44 pixels after the left inset.
    EXPECT_EQ (row->cells[1].bounds.getX(), row->cells[0].bounds.getRight() - 1 + 15);
}

TEST_F (ViewTest, ChangeListsCountTracksAndOpenOnRequest)
{
    // The part before the dot names the track, except after "Logic", where the part behind the dot
    // does. A name without a dot comes back unchanged.
    EXPECT_EQ (View::trackOf (u8 ("Lead Vox \xc2\xb7 Vocal")), "Lead Vox");
    EXPECT_EQ (View::trackOf (u8 ("Logic \xc2\xb7 Lead Vox")), "Lead Vox");
    EXPECT_EQ (View::trackOf ("Logic"), "Logic");
    EXPECT_EQ (View::trackOf ("Beat"), "Beat");

    auto i = item ("r-7", "fix it", "Done.");
    // The two targets are written differently but lead to the same track name, so the summary line
    // must count one track for two changes.
    i.changes = { change ("Lead Vox", "De-esser", "Off", 1, ""),
                  change (u8 ("Logic \xc2\xb7 Lead Vox"), "Fader", -3.0, -1.5, "dB", "The vocal sat too low.") };
    show ({ { i, true } });
    const auto* closed = opWithText (view, u8 ("2 changes on 1 track \xc2\xb7 Show"));
    ASSERT_NE (closed, nullptr);
    EXPECT_TRUE (closed->isToggle);
    // The toggle line carries the request id, which is also the key that expandedIds uses to open
    // the list.
    EXPECT_EQ (closed->requestId, "r-7");
    EXPECT_EQ (closed->bounds.getHeight(), 20);
    EXPECT_EQ (opWithText (view, "Lead Vox"), nullptr) << "closed lists show no rows";

    view.expandedIds.add ("r-7");
    // Adding the id does not rebuild the ops by itself. The pointer to the closed line belongs to
    // the old layout and is not used after this call.
    view.layoutAll();
    EXPECT_NE (opWithText (view, u8 ("2 changes on 1 track \xc2\xb7 Hide")), nullptr);
    ASSERT_NE (opWithText (view, "Lead Vox"), nullptr);
    const auto* textRow = opWithText (view, u8 ("  De-esser  Off \xe2\x86\x92 1.00"));
    ASSERT_NE (textRow, nullptr) << "a text value stays as it came, a number is formatted";
    const auto* faderRow = opWithText (view, u8 ("  Fader  \xe2\x88\x92" "3.0 dB \xe2\x86\x92 \xe2\x88\x92" "1.5 dB"));
    ASSERT_NE (faderRow, nullptr);
    const auto* reason = opWithText (view, "The vocal sat too low.");
    ASSERT_NE (reason, nullptr);
    // The reason stands under its change, 12 pixels further in than the normal text start.
    EXPECT_EQ (reason->bounds.getX(), View::leftInset + 12);

    // With a single change the words are singular.
    i.changes.resize (1);
    // The id is still in expandedIds from above, so the rebuilt list is open and its line ends in
    // Hide.
    show ({ { i, true } });
    EXPECT_NE (opWithText (view, u8 ("1 change on 1 track \xc2\xb7 Hide")), nullptr);
}

TEST_F (ViewTest, WrapWidthIsLimitedButRulesSpanTheView)
{
    view.contentWidth = 1000;
    show ({ { item ("r-1", "a", "b"), true }, { item ("r-2", "c", "d"), true } });
    for (const auto& op : view.ops)
    {
        if (op.isRule)
        {
            EXPECT_EQ (op.bounds.getX(), View::leftInset) << "from where the text starts";
            EXPECT_EQ (op.bounds.getRight(), 1000);
        }
        else if (op.hasLayout)
        {
            // Text wraps at 660 at most, however wide the view is; only the rule uses the full
            // 1000.
            EXPECT_EQ (op.bounds.getWidth(), 660);
        }
    }
    EXPECT_EQ (view.getWidth(), 1000);

    view.contentWidth = 50;
    view.layoutAll();
    // At the other end the wrap width stops at 120, even though the view offers only 50.
    EXPECT_EQ (opsOf (view, View::Kind::reply)[0]->bounds.getWidth(), 120);

    // A long label is cut to half the wrap width.
    view.contentWidth = 300;
    auto i = item ("r-3", "x", "y");
    i.changes = { change ("Vox", "A very long parameter name that cannot possibly fit in its column", 1, 2, "") };
    view.expandAll = true;
    show ({ { i, true } });
    bool found = false;
    // Four cells mark a change row here, while a measure row would have six. The found flag makes
    // the test fail if no such row was laid out, since the loop would then check nothing.
    for (const auto& op : view.ops)
        if (op.cells.size() == 4)
        {
            EXPECT_EQ (op.cells[0].bounds.getWidth(), (300 - View::leftInset) / 2);
            found = true;
        }
    EXPECT_TRUE (found);
}

TEST_F (ViewTest, TextModelSelectionAndCopying)
{
    auto i = item ("r-1", "louder", "Raised the level.");
    i.measures = { { "Mix", "Loudness", "LUFS", -14.0, -12.0 }, { "Vox", "Loudness", "LUFS", -18.0, -16.0 } };
    show ({ { i, true } }, u8 ("Working\xe2\x80\xa6"));

    EXPECT_TRUE (view.getPlainText().endsWith (u8 ("Working\xe2\x80\xa6")));
    // textLength ends before the status, so this range covers all the conversation, while
    // getPlainText() includes the status as well.
    const auto all = view.textBetween (0, view.textLength);
    EXPECT_FALSE (all.contains ("Working")) << "copy all leaves the status out";
    EXPECT_TRUE (all.startsWith (u8 ("You \xc2\xb7 22:22\nlouder\n\nRaised the level.")));

    // From inside the reply to inside the first measure row.
    const auto* reply = opsOf (view, View::Kind::reply)[0];
    const auto* row = opWithText (view, u8 ("Mix  Loudness  \xe2\x88\x92" "14.0 \xe2\x86\x92 \xe2\x88\x92" "12.0 LUFS"));
    ASSERT_NE (row, nullptr);
    // Anchor and caret are positions in the whole text, not inside a block. The caret is put at
    // the end of the first row, so the heading in between is copied and the Vox row is not.
    view.selectionAnchor = reply->start;
    view.selectionCaret = row->start + row->text.length();
    EXPECT_EQ (view.selectedText(), "Raised the level.\n\nMeasured while playing\n" + row->text);

    // A selection survives a rebuild, clamped to the new text.
    view.selectionCaret = view.textLength;
    // The new conversation is shorter than the old one, so the caret, left at the old end, would
    // point past the text if it were not pulled back.
    show ({ { item ("r-9", "a", "b"), true } });
    EXPECT_EQ (view.selectionCaret, view.textLength);
}

TEST_F (ViewTest, PointsMapToPositions)
{
    view.contentWidth = 400;
    show ({ { item ("r-1", "warm it up", "The quick brown fox jumps over the lazy dog."), true } });
    const auto* reply = opsOf (view, View::Kind::reply)[0];
    // Five pixels down lands inside the first line of the block, clear of its upper edge.
    const auto left = reply->bounds.getTopLeft().translated (0, 5);
    EXPECT_EQ (view.positionAt (left), reply->start);
    const auto right = reply->bounds.getTopRight().translated (50, 5);
    // A point beyond the right edge maps to the end of its line. That is the end of the whole
    // reply only because the sentence fits on one line at this width.
    EXPECT_EQ (view.positionAt (right), reply->start + reply->text.length());
    // Below everything: the last block.
    EXPECT_EQ (view.positionAt ({ 0, 10000 }) , reply->start);

    // Positions grow from left to right inside a line.
    int previous = -1;
    for (int x = 0; x < 250; x += 10)
    {
        const int p = view.positionAt (reply->bounds.getTopLeft().translated (x, 5));
        // Neighbouring points may fall on the same character, so equal positions are allowed and
        // only a step backwards fails.
        EXPECT_GE (p, previous);
        previous = p;
    }
    // A function that returned one fixed position would pass the loop, so the last point, 240
    // pixels in, must be more than ten characters along.
    EXPECT_GT (previous, reply->start + 10);

    view.selectBetween (left, right);
    EXPECT_EQ (view.selectedText(), reply->text);
}

TEST_F (ViewTest, WordAndBlockSelection)
{
    show ({ { item ("r-1", "x", "I don't like it."), true } });
    const auto* reply = opsOf (view, View::Kind::reply)[0];
    // Position 4 is the n in "don't", so the word must reach across the apostrophe to both sides.
    // Passing true takes the whole block instead.
    view.selectUnit (reply->start + 4, false);
    EXPECT_EQ (view.selectedText(), "don't");
    view.selectUnit (reply->start + 4, true);
    EXPECT_EQ (view.selectedText(), "I don't like it.");
}

TEST_F (ViewTest, KeysAndMenu)
{
    juce::StringArray copied;
    view.onCopy = [&] (const juce::String& t) { copied.add (t); };
    show ({ { item ("r-1", "x", "Reply one."), true } });

    const auto cmdC = juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0);
    EXPECT_TRUE (view.keyPressed (cmdC)) << "consumed even without a selection";
    EXPECT_TRUE (copied.isEmpty());
    // With nothing selected Escape is not consumed, so JUCE can offer it to the parent components.
    // Once there is a selection, it clears that and is consumed.
    EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    EXPECT_TRUE (view.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (view.hasSelection());
    EXPECT_TRUE (view.keyPressed (cmdC));
    ASSERT_EQ (copied.size(), 1);
    EXPECT_TRUE (copied[0].endsWith ("Reply one."));
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (view.hasSelection());

    const auto* reply = opsOf (view, View::Kind::reply)[0];
    // The start value is no valid index, so the 0 expected below can only have been written by
    // buildMenu().
    int entry = -2;
    auto menu = view.buildMenu (reply->bounds.getCentre(), entry);
    EXPECT_EQ (entry, 0);
    juce::PopupMenu::MenuItemIterator items (menu);
    juce::StringArray names;
    std::vector<bool> enabled;
    while (items.next())
        if (! items.getItem().isSeparator)
        {
            names.add (items.getItem().text);
            enabled.push_back (items.getItem().isEnabled);
        }
    EXPECT_EQ (names, (juce::StringArray { "Copy", "Copy reply", "Copy all", "Select all" }));
    // Copy is disabled because Escape has just cleared the selection; the other entries do not
    // need one.
    EXPECT_EQ (enabled, (std::vector<bool> { false, true, true, true }));
    // The entry index from buildMenu() tells the menu action which reply was under the mouse.
    view.performMenuItem (2, entry);
    EXPECT_EQ (copied.strings.getLast(), "Reply one.");
}

// Nothing is drawn in the view's first columns: the text, the table cells and
// a selection's highlight all stand in from the left edge.
TEST_F (ViewTest, TextStandsInFromTheLeftEdge)
{
    constexpr int clear = 6; // pixels kept free at the left
    // The item produces each sort of block: header, prompt, a normal and a corrected paragraph, a
    // measure row and an opened change with its reason.
    auto a = item ("r-1", "Wide words", "Wow, lifted the presence.\n\nCorrection: the reverb was left alone.");
    a.measures = { { "Mix", "Loudness", "LUFS", -16.4, -14.9 } };
    a.changes = { change ("Lead Vox", "Presence", 0.0, 2.5, "dB", "When the words were hard to follow.") };
    view.expandAll = true;
    view.contentWidth = 400;
    show ({ { a, true }, { item ("r-2", "Warmer", "Warmed the low mids."), false } }, "Working");
    // Everything is selected so that the highlight is painted too. It has no op of its own, so
    // only the pixel check below can catch it.
    view.selectionAnchor = 0;
    view.selectionCaret = view.textLength;
    for (const auto& op : view.ops)
    {
        EXPECT_GE (op.bounds.getX(), clear) << op.text;
        for (const auto& cell : op.cells)
            EXPECT_GE (cell.bounds.getX(), clear) << cell.text;
    }

    // Pixels are compared with this colour exactly, so even a faint antialiased edge in the margin
    // counts as touched.
    const juce::Colour back (0xff16171a);
    const auto image = vesk::testing::renderComponent (view, 400, view.getHeight());
    int touched = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < clear; ++x)
            if (image.getPixelAt (x, y) != back)
                ++touched;
    EXPECT_EQ (touched, 0) << "pixels drawn within " << clear << " px of the left edge";
}

TEST_F (ViewTest, Screenshot)
{
    auto a = item ("r-1", "make the vocal sit forward", "Lifted the presence and eased the compressor.\n\nCorrection: the reverb was left alone.");
    a.measures = { { "Lead Vox", "Loudness", "LUFS", -16.4, -14.9 }, { "Mix", "Vocal over beat", "LU", -0.02, 1.6 } };
    // All three changes lead to the track Lead Vox, two through the name before the dot and one
    // through the name after "Logic".
    a.changes = { change (u8 ("Lead Vox \xc2\xb7 Vocal"), "Presence", 0.0, 2.5, "dB", "The words were hard to follow."),
                  change (u8 ("Lead Vox \xc2\xb7 Vocal"), "Ratio", 4.0, 2.5, ":1"),
                  change (u8 ("Logic \xc2\xb7 Lead Vox"), "Fader", -6.0, -4.5, "dB") };
    auto b = item ("r-2", "", "Something went wrong.", "error");
    b.isUndo = true;
    b.track = "Beat";
    // Only the first entry is opened. The second has no changes and shows the undo and error
    // wording in the same picture.
    view.expandedIds.add ("r-1");
    view.contentWidth = 560;
    show ({ { a, true }, { b, false } }, u8 ("Working\xe2\x80\xa6  Listening to the chorus"));
    // The selection can be set only after show(), which assigns the start positions. Twenty
    // characters cover "Lifted the presence" and the space after it.
    view.selectionAnchor = opsOf (view, View::Kind::reply)[0]->start;
    view.selectionCaret = view.selectionAnchor + 20;
    const auto image = vesk::testing::renderComponent (view, 560, view.getHeight());
    const auto result = vesk::testing::checkScreenshot (image, "conversation-view");
    EXPECT_TRUE (result.matches) << result.message;
}
