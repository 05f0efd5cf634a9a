/*
 * Lays out a conversation as a vertical list of drawing blocks and lets the user select and copy
 * its text. layoutAll rebuilds the list from the entries through the add methods, which share a
 * running y, a running text position and the separator for the next block. Those positions form
 * one number line over the whole view: mouse points are turned into positions on it, the selection
 * is an anchor and a caret on it, and painting and copying map it back to each block. The blocks
 * must therefore stay in top-to-bottom order, and any change to their text needs a new layout.
 */
#include "plugin/ui/ConversationView.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Text.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::ui
{
namespace
{
using View = PromptPanel::ConversationView;

juce::Font body() { return fonts::sans (13.0f); }
juce::Font small() { return fonts::sans (11.5f); }
juce::Font semibold (float height) { return fonts::sansSemibold (height); }

// Rounds down, so the columns built from these widths add at least 1 to keep the text from being
// cut short.
int widthOf (const juce::Font& font, const juce::String& s)
{
    return static_cast<int> (std::floor (fonts::textWidth (font, s)));
}

juce::AttributedString wrapped (float lineSpacing = 3.0f)
{
    juce::AttributedString s;
    s.setWordWrap (juce::AttributedString::byWord);
    s.setJustification (juce::Justification::topLeft);
    s.setLineSpacing (lineSpacing);
    return s;
}

juce::AttributedString single (const juce::String& text, const juce::Font& font, juce::Colour colour, float spacing = 3.0f)
{
    auto s = wrapped (spacing);
    s.append (text, font, colour);
    return s;
}

// Both the straight apostrophe and the curly one (0x2019) count, so a double-click on "don't"
// takes the whole word.
bool isWordCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '\'' || c == 0x2019;
}

juce::String clockText (juce::int64 ms)
{
    const juce::Time t (ms);
    return juce::String (t.getHours()) + ":" + juce::String (t.getMinutes()).paddedLeft ('0', 2);
}

// Strings pass through untouched and without the unit; numbers and booleans go through the
// formatter. Other kinds, such as a void var, give an empty string, which leaves that cell blank.
juce::String valueText (const juce::var& v, const juce::String& unit)
{
    if (v.isString())
        return v.toString();
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return format::value (static_cast<double> (v), unit, false);
    return {};
}
} // namespace

View::ConversationView()
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::IBeamCursor);
}

// Takes the part before the first dot separator, except that a leading "Logic" is skipped in
// favour of the next part. With the parts Logic, Vocals and EQ the result is "Vocals"; with Vocals
// and EQ it is also "Vocals". "Logic" alone stays "Logic".
juce::String View::trackOf (const juce::String& target)
{
    const auto& dot = text::dotSeparator;
    const auto at = target.indexOf (dot);
    if (at < 0)
        return target;
    const auto first = target.substring (0, at);
    const auto rest = target.substring (at + dot.length());
    if (first == "Logic" && rest.isNotEmpty())
        return rest.indexOf (dot) >= 0 ? rest.substring (0, rest.indexOf (dot)) : rest;
    return first;
}

// The number is formatted without its sign and the minus put back by hand, as the typographic
// character. The threshold keeps tiny negatives such as -0.02 from showing a minus in front of a
// zero.
juce::String View::measureNumber (double v)
{
    const auto magnitude = format::fixed (std::abs (v), 1);
    return v < -0.04 ? text::minus + magnitude : magnitude;
}

// Adds a wrapped text block and moves y past it. The block takes its text length plus one
// position, the extra one standing for the break after it: "You" at 0 ends at 3 and the next block
// starts at 4. A separator counts as one position even when it is two newlines. Callers that want
// a paragraph break set nextSeparator before the call, since it falls back to a single newline
// here.
void View::addLayout (const juce::AttributedString& attributed, int x, int width, int& y, int gapAfter, Kind kind)
{
    Op op;
    op.layout.createLayout (attributed, static_cast<float> (width));
    op.hasLayout = true;
    const auto height = static_cast<int> (std::ceil (op.layout.getHeight()));
    op.bounds = { x, y, width, height };
    op.text = attributed.getText();
    op.kind = kind;
    op.entry = currentEntry;
    op.separator = nextSeparator;
    op.start = textLength;
    y += height + gapAfter;
    textLength += op.text.length() + 1;
    nextSeparator = "\n";
    ops.push_back (std::move (op));
}

// A rule has no text and takes no positions, so the loops that deal with text have to skip it by
// isRule.
void View::addRule (int& y)
{
    Op op;
    op.isRule = true;
    op.bounds = { 0, y, contentWidth, 1 };
    op.entry = currentEntry;
    ops.push_back (std::move (op));
    y += 1;
}

// Adds a table row whose cells are drawn one by one, while rowText is what gets selected and
// copied. Unlike addLayout it neither moves y nor knows its width: the caller must do both,
// because paint skips a block with empty bounds.
void View::addRow (int y, int height, const juce::String& rowText, std::vector<Cell> cells)
{
    Op op;
    op.bounds = { 0, y, 0, height };
    op.text = rowText;
    op.kind = Kind::detail;
    op.entry = currentEntry;
    op.separator = nextSeparator;
    op.start = textLength;
    op.cells = std::move (cells);
    textLength += rowText.length() + 1;
    nextSeparator = "\n";
    ops.push_back (std::move (op));
}

// Splits the reply into paragraphs at blank lines, with runs of blank lines counting as one break.
// Line breaks inside a paragraph are kept, and each paragraph becomes its own block, so a
// triple-click selects just that paragraph.
void View::addReply (const juce::String& replyText, bool isError, int width, int& y)
{
    juce::StringArray lines;
    lines.addLines (replyText);
    juce::StringArray paragraphs;
    juce::StringArray current;
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty())
        {
            if (! current.isEmpty())
                paragraphs.add (current.joinIntoString ("\n"));
            current.clear();
        }
        else
        {
            current.add (line);
        }
    }
    if (! current.isEmpty())
        paragraphs.add (current.joinIntoString ("\n"));

    for (int k = 0; k < paragraphs.size(); ++k)
    {
        nextSeparator = "\n\n";
        auto paragraph = paragraphs[k];
        // On an error just the first paragraph is marked; the other tests look at the wording of
        // any paragraph. The "Correction:" prefix gives way to the label, so "Correction: the
        // fader stayed put" reads "Not done:  the fader stayed put".
        const bool notDone = (isError && k == 0) || paragraph.startsWith ("Correction:")
                          || paragraph.startsWith ("Balance check") || paragraph.contains ("did not go through");
        auto s = wrapped();
        if (notDone)
        {
            if (paragraph.startsWith ("Correction:"))
                paragraph = paragraph.fromFirstOccurrenceOf ("Correction:", false, false).trim();
            s.append ("Not done:  ", semibold (13.0f), colours::warning);
        }
        s.append (paragraph, body(), colours::text);
        addLayout (s, 0, width, y, 6, Kind::reply);
    }
}

void View::addMeasures (const ConversationItem& item, int width, int& y)
{
    if (item.measures.empty())
        return;

    // First pass: the widest text of each column, so that the rows below line up. Blocks can't be
    // placed until these are known.
    int S = 0, L = 0, F = 0, T = 0, U = 0;
    for (const auto& m : item.measures)
    {
        S = juce::jmax (S, widthOf (small(), m.scope));
        L = juce::jmax (L, widthOf (small(), m.label));
        F = juce::jmax (F, widthOf (VeskLookAndFeel::valueFont(), measureNumber (m.from)));
        T = juce::jmax (T, widthOf (VeskLookAndFeel::valueFont(), measureNumber (m.to)));
        U = juce::jmax (U, widthOf (small(), m.unit));
    }

    y += 4;
    nextSeparator = "\n\n";
    addLayout (single ("Measured while playing", small(), colours::textMuted), 0, width, y, 4, Kind::detail);

    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    for (const auto& m : item.measures)
    {
        const auto before = measureNumber (m.from);
        const auto after = measureNumber (m.to);
        const auto rowText = m.scope + "  " + m.label + "  " + before + " " + text::arrow + " " + after + " " + m.unit;
        // The offsets are the widths so far plus fixed gaps. With S 40, L 60, F 20 and T 20, the
        // label starts at 55, the old value at 130, the arrow at 155, the new value at 173 and the
        // unit at 199. Both values are right-aligned, so their decimals line up.
        std::vector<Cell> cells {
            { { 0, y, S + 1, 18 }, m.scope, small(), colours::textMuted.getARGB(), left },
            { { S + 15, y, L + 1, 18 }, m.label, small(), colours::text.getARGB(), left },
            { { S + L + 30, y, F + 1, 18 }, before, VeskLookAndFeel::valueFont(), colours::textMuted.getARGB(), right },
            { { S + L + F + 35, y, 18, 18 }, text::arrow, small(), colours::textMuted.getARGB(), juce::Justification::centred },
            { { S + L + F + 53, y, T + 1, 18 }, after, VeskLookAndFeel::valueFont(), colours::text.getARGB(), right },
            { { S + L + F + T + 59, y, U + 4, 18 }, m.unit, small(), colours::textMuted.getARGB(), left },
        };
        addRow (y, 18, rowText, std::move (cells));
        ops.back().bounds.setWidth (width);
        y += 18;
    }
    y += 4;
}

// Adds a summary line that works as a toggle and, when it is open, the changes grouped by target.
// The summary counts tracks, not targets, so two targets on one track count once.
void View::addChanges (const ConversationItem& item, int width, int& y)
{
    if (item.changes.empty())
        return;

    juce::StringArray targets, tracks;
    for (const auto& c : item.changes)
    {
        targets.addIfNotAlreadyThere (c.target);
        tracks.addIfNotAlreadyThere (trackOf (c.target));
    }

    // The open state is kept by request id outside the blocks, so it survives the rebuild of the
    // list.
    const bool open = expandAll || expandedIds.contains (item.requestId);
    const auto changeCount = static_cast<int> (item.changes.size());
    const auto trackCount = tracks.size();
    auto summary = wrapped();
    summary.append (juce::String (changeCount) + (changeCount == 1 ? " change on " : " changes on ") + juce::String (trackCount)
                        + (trackCount == 1 ? " track" : " tracks") + text::dotSeparator,
                    small(), colours::textMuted);
    summary.append (open ? "Hide" : "Show", semibold (11.5f), colours::text);
    nextSeparator = "\n\n";
    addLayout (summary, 0, width, y, 0, Kind::detail);
    auto& toggle = ops.back();
    toggle.isToggle = true;
    toggle.requestId = item.requestId;
    // A fixed height replaces the measured one, and y is worked out again from it, so the
    // clickable area and the content below agree.
    toggle.bounds.setHeight (20);
    y = toggle.bounds.getY() + 20;

    if (! open)
        return;

    const auto labelFontForRows = fonts::sans (12.5f);
    auto labelOf = [] (const PromptChange& c) { return c.name.isNotEmpty() ? c.name : c.param; };
    int largestLabel = 0, F = 0, T = 0;
    for (const auto& c : item.changes)
    {
        largestLabel = juce::jmax (largestLabel, widthOf (labelFontForRows, labelOf (c)));
        F = juce::jmax (F, widthOf (VeskLookAndFeel::valueFont(), valueText (c.from, c.unit)));
        T = juce::jmax (T, widthOf (VeskLookAndFeel::valueFont(), valueText (c.to, c.unit)));
    }
    // The label column gets at most half the width, which leaves room for the values: at width 400
    // a 260-wide label is held to 200 and cut short when drawn.
    const int Lc = juce::jmin (width / 2, largestLabel + 1);

    y += 6;
    // Targets come in order of first appearance. The inner loop goes through the full list again
    // for each one, so changes that were scattered end up under one heading in their original
    // order.
    for (const auto& target : targets)
    {
        addLayout (single (target, semibold (11.5f), colours::text), 0, width, y, 3, Kind::detail);
        for (const auto& c : item.changes)
        {
            if (c.target != target)
                continue;
            const auto label = labelOf (c);
            const auto before = valueText (c.from, c.unit);
            const auto after = valueText (c.to, c.unit);
            std::vector<Cell> cells {
                { { 12, y, Lc, 20 }, label, labelFontForRows, colours::text.getARGB(), juce::Justification::centredLeft },
                { { Lc + 30, y, F + 1, 20 }, before, VeskLookAndFeel::valueFont(), colours::textMuted.getARGB(), juce::Justification::centredRight },
                { { Lc + F + 37, y, 20, 20 }, text::arrow, fonts::sans (11.5f), colours::textMuted.getARGB(), juce::Justification::centred },
                { { Lc + F + 57, y, T + 1, 20 }, after, VeskLookAndFeel::valueFont(), colours::text.getARGB(), juce::Justification::centredLeft },
            };
            addRow (y, 20, "  " + label + "  " + before + " " + text::arrow + " " + after, std::move (cells));
            ops.back().bounds.setWidth (width);
            y += 20;
            // The reason lines up with the label at 12 and wraps within the rest of the width, but
            // never in less than 80.
            if (c.reason.isNotEmpty())
                addLayout (single (c.reason, small(), colours::textMuted, 2.0f), 12, juce::jmax (80, width - 12), y, 3, Kind::detail);
        }
        y += 8;
    }
}

// Rebuilds the whole list from the entries and the status text, then resizes the view to fit. The
// position counter starts again from zero, so offsets kept from an earlier layout may now point at
// different text.
void View::layoutAll()
{
    ops.clear();
    latestTop = 0;
    textLength = 0;
    nextSeparator = {};

    // Text keeps to a readable column even in a wide view: with an inset of 20, a content width of
    // 900 gives 660 and one of 100 gives 120.
    const int W = juce::jlimit (120, 660, contentWidth - leftInset);
    int y = 4;

    for (int i = 0; i < static_cast<int> (entries.size()); ++i)
    {
        const auto& entry = entries[static_cast<size_t> (i)];
        const auto& item = entry.item;
        currentEntry = i;
        nextSeparator = "\n\n";
        if (i > 0)
        {
            y += 12;
            addRule (y);
            y += 12;
        }
        // Overwritten on each pass, so after the loop it holds the top of the last entry, below
        // its rule.
        latestTop = y;

        if (item.isUndo || item.prompt.isNotEmpty())
        {
            juce::String header = entry.mine ? juce::String ("You")
                                             : "From " + (item.track.isNotEmpty() ? item.track : juce::String ("console"));
            // A time below 1 means there is none to show; otherwise it is milliseconds since the
            // epoch, shown in local time.
            if (item.time >= 1)
                header += text::dotSeparator + clockText (item.time);
            addLayout (single (header, VeskLookAndFeel::labelFont(), colours::textMuted), 0, W, y, 3, Kind::header);
            addLayout (single (item.isUndo ? juce::String ("Undo the last change") : item.prompt, semibold (13.5f), colours::text),
                       0, W, y, 7, Kind::request);
        }

        const bool isError = item.state == "error";
        // An error without a summary still gets a line of text, so a failed request isn't left
        // without an answer.
        const auto reply = item.summary.isEmpty() && isError ? juce::String ("Something went wrong.") : item.summary;
        if (reply.isNotEmpty())
            addReply (reply, isError, W, y);

        if (! isError)
        {
            addMeasures (item, W, y);
            addChanges (item, W, y);
        }
    }

    if (statusText.isNotEmpty())
    {
        if (! entries.empty())
            y += 2;
        // The status belongs to no entry. With -1 no reply block can match it, so "Copy reply" is
        // disabled over the status line.
        currentEntry = -1;
        nextSeparator = "\n\n";
        addLayout (single (statusText, body(), colours::textMuted), 0, W, y, 0, Kind::status);
    }
    currentEntry = -1;

    // The blocks were laid out from x 0: they move in from the view's left edge,
    // and the rules start where the text does.
    for (auto& op : ops)
    {
        if (op.isRule)
        {
            op.bounds = { leftInset, op.bounds.getY(), juce::jmax (contentWidth - leftInset, 0), 1 };
            continue;
        }
        op.bounds.translate (leftInset, 0);
        for (auto& cell : op.cells)
            cell.bounds.translate (leftInset, 0);
    }

    // A shorter text would leave the selection pointing past the end. An anchor of -1, which means
    // no selection, passes through unchanged.
    selectionAnchor = juce::jmin (selectionAnchor, textLength);
    selectionCaret = juce::jmin (selectionCaret, textLength);

    setSize (contentWidth, y + 8);
    repaint();
}

// Includes the status line and joins blocks with single newlines, unlike textBetween, which leaves
// the status out and uses each block's own separator.
juce::String View::getPlainText() const
{
    juce::StringArray parts;
    for (const auto& op : ops)
        if (! op.isRule && op.text.isNotEmpty())
            parts.add (op.text);
    return parts.joinIntoString ("\n");
}

// The first block's separator is dropped, so the result doesn't start with blank lines. Replies
// carry an entry index from 0 up, so -1 gives an empty string.
juce::String View::getReplyText (int entry) const
{
    juce::String result;
    bool first = true;
    for (const auto& op : ops)
    {
        if (op.isRule || op.kind != Kind::reply || op.entry != entry)
            continue;
        result += (first ? juce::String() : op.separator) + op.text;
        first = false;
    }
    return result;
}

// Cuts the range to each block and joins the pieces. With "You" at 0 and "Hi there" at 4, the
// range 1 to 6 gives "ou", the second block's separator and "Hi". A block that is merely touched
// adds neither text nor separator.
juce::String View::textBetween (int from, int to) const
{
    juce::String result;
    bool first = true;
    for (const auto& op : ops)
    {
        if (op.isRule || op.kind == Kind::status)
            continue;
        const int length = op.text.length();
        const int lo = juce::jmax (from, op.start) - op.start;
        const int hi = juce::jmin (to, op.start + length) - op.start;
        if (lo >= hi)
            continue;
        result += (first ? juce::String() : op.separator) + op.text.substring (lo, hi);
        first = false;
    }
    return result;
}

juce::String View::selectedText() const
{
    if (! hasSelection())
        return {};
    return textBetween (juce::jmin (selectionAnchor, selectionCaret), juce::jmax (selectionAnchor, selectionCaret));
}

juce::Rectangle<int> View::replyBounds (int entry) const
{
    juce::Rectangle<int> area;
    for (const auto& op : ops)
        if (! op.isRule && op.kind == Kind::reply && op.entry == entry && ! op.bounds.isEmpty())
            area = area.isEmpty() ? op.bounds : area.getUnion (op.bounds);
    return area;
}

// Finds the first text block whose bottom is below the point, so a gap counts as part of the block
// under it. A point below everything gets the last block, and null comes back only when there is
// no text. The point may lie outside the block returned.
const View::Op* View::opAt (juce::Point<int> point) const
{
    const Op* last = nullptr;
    for (const auto& op : ops)
    {
        if (op.isRule)
            continue;
        if (point.y < op.bounds.getBottom())
            return &op;
        last = &op;
    }
    return last;
}

int View::positionAt (juce::Point<int> point) const
{
    const auto* op = opAt (point);
    return op == nullptr ? 0 : op->start + indexInOp (*op, point);
}

// Gives the x of the boundary before a character, relative to the block. It walks the runs of the
// line: inside a run it measures the text up to the position, in a gap before a run it takes that
// run's start, and past the last run it takes the right edge of the last glyph seen.
float View::lineX (const Op& op, const juce::TextLayout::Line& line, int position) const
{
    float remembered = line.lineOrigin.x;
    for (const auto* run : line.runs)
    {
        if (run->glyphs.isEmpty())
            continue;
        const auto firstX = line.lineOrigin.x + run->glyphs.getReference (0).anchor.x;
        if (run->stringRange.getStart() >= position)
            return firstX;
        if (position < run->stringRange.getEnd())
        {
            // The text of the run from its start to the position, in its font.
            const auto prefix = op.text.substring (run->stringRange.getStart(), position);
            return firstX + fonts::textWidth (run->font, prefix);
        }
        const auto& lastGlyph = run->glyphs.getReference (run->glyphs.size() - 1);
        remembered = line.lineOrigin.x + lastGlyph.anchor.x + lastGlyph.width;
    }
    return remembered;
}

int View::indexInOp (const Op& op, juce::Point<int> point) const
{
    const int length = op.text.length();
    const auto local = (point - op.bounds.getPosition()).toFloat();
    // A table row has no glyph layout to measure, so a point snaps to the row's start or end,
    // whichever half it is in.
    if (! op.hasLayout)
        return local.x >= static_cast<float> (op.bounds.getWidth()) / 2.0f ? length : 0;

    const juce::TextLayout::Line* best = nullptr;
    float bestDistance = 0.0f;
    for (const auto& line : op.layout)
    {
        const float top = line.lineOrigin.y - line.ascent;
        const float bottom = line.lineOrigin.y + line.descent;
        // Zero inside the line, otherwise the distance to its nearer edge. Points between or
        // beyond the lines thus still get the closest one, and the strict comparison below keeps
        // the upper line on a tie.
        const float distance = local.y < top ? top - local.y : (local.y > bottom ? local.y - bottom : 0.0f);
        if (best == nullptr || distance < bestDistance)
        {
            best = &line;
            bestDistance = distance;
        }
    }
    if (best == nullptr)
        return 0;

    int lo = best->stringRange.getStart();
    int hi = juce::jmin (best->stringRange.getEnd(), length);
    if (hi < lo)
        hi = lo;
    // Smallest position whose boundary is at or right of the point.
    int a = lo, b = hi;
    // The halving relies on lineX not decreasing as the position grows. If no boundary reaches the
    // point, a ends at hi, the end of the line.
    while (a < b)
    {
        const int mid = (a + b) / 2;
        if (lineX (op, *best, mid) >= local.x)
            b = mid;
        else
            a = mid + 1;
    }
    int p = a;
    // Takes the boundary on the left when it is nearer. With boundaries at 10 and 18 and a point
    // at 13, the search finds 18, but 3 is less than 5, so the caret goes to 10.
    if (p > lo && std::abs (local.x - lineX (op, *best, p - 1)) < std::abs (lineX (op, *best, p) - local.x))
        --p;
    return p;
}

void View::selectBetween (juce::Point<int> p, juce::Point<int> q)
{
    selectionAnchor = positionAt (p);
    selectionCaret = positionAt (q);
    repaint();
}

// Selects the whole block or the word around a position. A position at a block's end still belongs
// to that block, as the next one starts one further on.
void View::selectUnit (int position, bool whole)
{
    for (const auto& op : ops)
    {
        if (op.isRule)
            continue;
        const int length = op.text.length();
        if (position < op.start || position > op.start + length)
            continue;
        if (whole)
        {
            selectionAnchor = op.start;
            selectionCaret = op.start + length;
        }
        else
        {
            // Grows both ways from the position. In "gain up", position 4 takes "gain", because
            // the word is to its left, and position 5 takes "up". With no word character on either
            // side the selection is empty.
            int left = juce::jlimit (0, length, position - op.start);
            int right = left;
            while (left > 0 && isWordCharacter (op.text[left - 1]))
                --left;
            while (right < length && isWordCharacter (op.text[right]))
                ++right;
            selectionAnchor = op.start + left;
            selectionCaret = op.start + right;
        }
        repaint();
        return;
    }
}

void View::copy (const juce::String& s)
{
    // An empty string isn't passed on, so copying without a selection leaves the receiver's
    // clipboard alone.
    if (s.isNotEmpty() && onCopy)
        onCopy (s);
}

// Prepares the menu for a point. A click outside the current selection drops it first, so "Copy"
// is offered only for a selection under the pointer. entryOut stays -1 when the point is below the
// last block.
juce::PopupMenu View::buildMenu (juce::Point<int> point, int& entryOut)
{
    if (hasSelection())
    {
        const int position = positionAt (point);
        if (position < juce::jmin (selectionAnchor, selectionCaret) || position > juce::jmax (selectionAnchor, selectionCaret))
        {
            selectionAnchor = -1;
            repaint();
        }
    }

    entryOut = -1;
    for (const auto& op : ops)
    {
        if (! op.isRule && point.y < op.bounds.getBottom())
        {
            entryOut = op.entry;
            break;
        }
    }

    juce::PopupMenu menu;
    // The item ids must match the cases in performMenuItem. A menu closed without a choice reports
    // 0, which falls to the default there.
    menu.addItem (1, "Copy", hasSelection());
    menu.addItem (2, "Copy reply", getReplyText (entryOut).isNotEmpty());
    menu.addItem (3, "Copy all", textLength > 0);
    menu.addSeparator();
    menu.addItem (4, "Select all", textLength > 0);
    return menu;
}

void View::performMenuItem (int item, int entry)
{
    switch (item)
    {
        case 1: copy (selectedText()); break;
        case 2: copy (getReplyText (entry)); break;
        case 3: copy (textBetween (0, textLength)); break;
        case 4:
            selectionAnchor = 0;
            selectionCaret = textLength;
            repaint();
            grabKeyboardFocus();
            break;
        default: break;
    }
}

void View::showMenu (juce::Point<int> point)
{
    int entry = -1;
    auto menu = buildMenu (point, entry);
    // The menu returns at once and reports its choice later, when the view may already be gone;
    // the safe pointer is then null and the choice is ignored.
    juce::Component::SafePointer<View> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (localAreaToGlobal (juce::Rectangle<int> (point.x, point.y, 1, 1))),
                        [safe, entry] (int result)
                        {
                            if (auto* v = safe.getComponent())
                                v->performMenuItem (result, entry);
                        });
}

void View::mouseMove (const juce::MouseEvent& e)
{
    const auto* op = opAt (e.getPosition());
    // opAt may return a block that the point isn't in, so the bounds have to be tested as well.
    const bool overToggle = op != nullptr && op->isToggle && op->bounds.contains (e.getPosition());
    setMouseCursor (overToggle ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::IBeamCursor);
}

void View::mouseDown (const juce::MouseEvent& e)
{
    // Tested first, so that opening the menu neither starts a drag nor moves the selection the
    // user may want to copy.
    if (e.mods.isPopupMenu())
    {
        showMenu (e.getPosition());
        return;
    }

    for (const auto& op : ops)
    {
        // The whole summary line reacts, not just the word "Show" or "Hide". The press ends here,
        // so dragging stays false and moving the mouse afterwards selects nothing.
        if (op.isToggle && op.bounds.contains (e.getPosition()))
        {
            selectionAnchor = -1;
            repaint();
            if (onToggleChanges)
                onToggleChanges (op.requestId);
            return;
        }
    }

    grabKeyboardFocus();
    // Repeats the drag event every 50 ms while the button is held, so the view keeps scrolling
    // when the pointer rests near the viewport's edge.
    beginDragAutoRepeat (50);
    dragging = true;
    selectionAnchor = selectionCaret = positionAt (e.getPosition());
    // The single-click position above serves as the starting point: two clicks widen it to a word,
    // three or more to the block.
    if (e.getNumberOfClicks() == 2)
        selectUnit (selectionAnchor, false);
    else if (e.getNumberOfClicks() >= 3)
        selectUnit (selectionAnchor, true);
    repaint();
}

void View::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || e.mods.isPopupMenu())
        return;
    selectionCaret = positionAt (e.getPosition());
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        // autoScroll expects coordinates relative to the viewport, while the event is relative to
        // this view, which moves as it scrolls. Scrolling starts within 24 pixels of an edge.
        const auto inViewport = viewport->getLocalPoint (this, e.getPosition());
        viewport->autoScroll (inViewport.x, inViewport.y, 24, 10);
    }
    repaint();
}

void View::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void View::focusLost (FocusChangeType)
{
    // Losing focus in the middle of a drag ends it, so later drag events no longer move the caret.
    dragging = false;
}

// Handles select all, copy and Escape. Copy counts as handled even with nothing selected, while
// Escape is taken only when there is a selection to drop; otherwise it stays free for other
// components.
bool View::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        selectionAnchor = 0;
        selectionCaret = textLength;
        repaint();
        return true;
    }
    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
    {
        copy (selectedText());
        return true;
    }
    if (key == juce::KeyPress::escapeKey && hasSelection())
    {
        selectionAnchor = -1;
        repaint();
        return true;
    }
    return false;
}

// Draws the blocks that touch the clip area. The highlight goes down before the text, because it
// is opaque and would cover the letters.
void View::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    const int lo0 = juce::jmin (selectionAnchor, selectionCaret);
    const int hi0 = juce::jmax (selectionAnchor, selectionCaret);

    for (const auto& op : ops)
    {
        if (op.bounds.isEmpty() || ! op.bounds.intersects (clip))
            continue;

        if (op.isRule)
        {
            g.setColour (colours::hairline);
            g.fillRect (op.bounds);
            continue;
        }

        if (hasSelection())
        {
            const int length = op.text.length();
            // Turns the selection into positions within this block. For a selection from 2 to 9
            // and a block of length 8 starting at 4, the range is 0 to 5.
            const int lo = juce::jmax (0, lo0 - op.start);
            const int hi = juce::jmin (length, hi0 - op.start);
            if (lo < hi)
            {
                g.setColour (colours::track);
                if (op.hasLayout)
                {
                    for (const auto& line : op.layout)
                    {
                        // Each wrapped line gets its own rectangle over the part it shares with
                        // the selection. Its height is ascent plus descent, so the extra line
                        // spacing stays unpainted.
                        const int a = juce::jmax (line.stringRange.getStart(), lo);
                        const int b = juce::jmin (line.stringRange.getEnd(), hi);
                        if (a >= b)
                            continue;
                        const float x1 = lineX (op, line, a), x2 = lineX (op, line, b);
                        g.fillRect (juce::Rectangle<float> (static_cast<float> (op.bounds.getX()) + x1,
                                                            static_cast<float> (op.bounds.getY()) + line.lineOrigin.y - line.ascent,
                                                            x2 - x1, line.ascent + line.descent));
                    }
                }
                else
                {
                    // Row cells have no character positions, so selecting any part of the row's
                    // text highlights the whole area its cells cover.
                    juce::Rectangle<int> area;
                    for (const auto& cell : op.cells)
                        if (! cell.bounds.isEmpty())
                            area = area.isEmpty() ? cell.bounds : area.getUnion (cell.bounds);
                    g.fillRect (area);
                }
            }
        }

        if (op.hasLayout)
            op.layout.draw (g, op.bounds.toFloat());

        for (const auto& cell : op.cells)
        {
            g.setFont (cell.font);
            g.setColour (juce::Colour (cell.colour));
            g.drawText (cell.text, cell.bounds, cell.justification, true);
        }
    }
}
} // namespace vesk::ui
