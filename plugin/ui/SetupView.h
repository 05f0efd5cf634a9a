/*
 * Declares a component that listens to a VeskLink and shows either a checklist or a taste list,
 * each with its own viewport. The checklist content is a thin child that hands its painting back
 * to the view, so the state it draws stays here. The taste list works the other way: it holds its
 * own lines and styles, is filled through setters and reports deletes and renames through
 * callbacks, so it needs no link.
 */
#pragma once

#include "plugin/link/VeskLink.h"
#include "plugin/ui/SegmentedControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace vesk::ui
{
// The Setup overlay: one checklist of what the system needs (account, crash
// reports, the helper, the AI service, what Logic must provide) and a second
// page with what the brain has learned of the musician's taste.
class SetupView : public juce::Component, public VeskLink::Listener
{
public:
    // Unscoped, so a value converts by itself to the int that Row::status, statusLabel and
    // statusColour use.
    enum Status { done = 0, needed = 1, optional = 2, waiting = 3 };

    struct Row
    {
        juce::String title, body, detail;
        int status = done;
        // Not owned. A row only points at its components, so they must outlive every row that
        // names them.
        std::vector<juce::Component*> controls;
    };

    struct Taste
    {
        juce::String id, text, lastSeen;
        int evidence = 0;
    };

    struct SavedStyleRow
    {
        juce::String name, description, created;
    };

    // Both are defined below the class, because their inline code and members need SetupView's own
    // members and nested types first.
    class Checklist;
    class TasteList;

    explicit SetupView (VeskLink& link);
    ~SetupView() override;

    // Starts empty, and calling an empty std::function throws, so it must be set or tested before
    // a call.
    std::function<void()> onDone;

    static bool hasBeenShown();
    static void markShown();
    static void setFlagFile (const juce::File& file);
    static juce::String statusLabel (int status);
    static juce::Colour statusColour (int status);

    std::vector<Row> buildRows();
    std::vector<Row> accountRows();
    juce::StringArray getRowTitles();
    int rowHeight (const Row& row, int width) const;
    // The width of a row's controls side by side, 8 apart; 0 without controls.
    static int controlsWidth (const Row& row);
    // The width a row's texts wrap at in a row of the given width.
    static int rowTextWidth (const Row& row, int rowWidth);

    // Row geometry: padding above and below, the title line, the gap under it,
    // the gap above a detail, the controls' height, the room between text and
    // controls, and where titles and texts start.
    static constexpr int rowPadding = 10, titleHeight = 18, bodyGap = 4, detailGap = 6, controlHeight = 28,
                         controlGap = 16, textLeft = 84;

    void askForTaste();
    void deleteTaste (const juce::String& id);
    void renameStyle (const juce::String& name, const juce::String& newName);
    void deleteStyle (const juce::String& name);

    void brainInfoChanged (const BrainInfo& info) override;
    void brainMessageReceived (const juce::var& message) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void paintChecklist (juce::Graphics&);

    // Parts, for the editor frame and for tests.
    juce::TextButton doneButton { "Done" };
    juce::TextButton openSettingsButton { "Open Settings" };
    juce::TextButton tasteButton { "What I've learned about your taste" };
    juce::TextButton signInButton { "Sign in" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton copyAddressButton { "Copy address" };
    juce::TextButton signOutButton { "Sign out" };
    juce::TextButton tryAgainButton { "Try again" };
    juce::TextButton allowCrashReportsButton { "Allow" };
    juce::TextButton dontSendButton { "Don't send" };
    juce::ToggleButton crashReportsToggle { "Send crash reports" };
    SegmentedControl logicInterfaceControl { { "Ask each time", "Allowed this session" } };

    bool isShowingTaste() const noexcept { return showTaste; }
    // These getters return references to the live vectors, so a caller that needs the old values
    // across a change has to copy them.
    const std::vector<juce::Rectangle<int>>& getRowBounds() const noexcept { return rowBounds; }
    const std::vector<Taste>& getTastes() const noexcept { return tastes; }
    const std::vector<SavedStyleRow>& getStyles() const noexcept { return styles; }
    TasteList& getTasteList() noexcept { return *tasteList; }
    juce::Viewport& getChecklistViewport() noexcept { return checklistViewport; }
    Checklist& getChecklist() noexcept { return *checklist; }
    int getTextWidth() const noexcept { return textWidth; }

    static juce::Font bodyFont();
    static juce::Font smallFont();
    static juce::Font titleRowFont();

private:
    // Held by reference, so the link must outlive the view.
    VeskLink& link;
    BrainInfo info;
    // Members are destroyed in reverse order, so the viewport goes before this content. This
    // pointer deletes the checklist, so a viewport showing it must not be given ownership as well.
    std::unique_ptr<Checklist> checklist;
    juce::Viewport checklistViewport;
    int textWidth = 0;
    bool showTaste = false;
    std::vector<juce::Rectangle<int>> rowBounds;
    juce::Rectangle<int> tasteIntro;
    std::vector<Taste> tastes;
    std::vector<SavedStyleRow> styles;
    juce::Viewport tasteViewport;
    std::unique_ptr<TasteList> tasteList;

    void openSettings();
    void relayout();
};

class SetupView::Checklist : public juce::Component
{
public:
    explicit Checklist (SetupView& view) : owner (view) {}
    // The Graphics has its origin at the checklist's top left, not the view's, so paintChecklist
    // has to draw in the checklist's coordinates.
    void paint (juce::Graphics& g) override { owner.paintChecklist (g); }

private:
    SetupView& owner;
};

class SetupView::TasteList : public juce::Component
{
public:
    TasteList();

    std::function<void (const juce::String&)> onDeleteTaste;
    std::function<void (const juce::String&)> onDeleteStyle;
    std::function<void (const juce::String&, const juce::String&)> onRenameStyle;

    void setLines (const std::vector<Taste>& lines);
    void setStyles (const std::vector<SavedStyleRow>& styles, const juce::String& error);
    void startEditing (int index);
    void commitRename();
    void stopEditing();

    // The height the Setup view gives the list.
    int listHeight() const;
    static juce::String countText (const Taste& taste);

    int getEditingIndex() const noexcept { return editingIndex; }
    juce::TextEditor& getRenameEditor() noexcept { return renameEditor; }
    // The index must run from 0 to one below the number of buttons. The cast would turn -1 into a
    // huge index, so getEditingIndex must be tested before it is used here.
    juce::TextButton& tasteDeleteButton (int i) { return *tasteDeleteButtons[static_cast<size_t> (i)]; }
    juce::TextButton& renameButton (int i) { return *renameButtons[static_cast<size_t> (i)]; }
    juce::TextButton& styleDeleteButton (int i) { return *styleDeleteButtons[static_cast<size_t> (i)]; }
    const juce::String& getStylesError() const noexcept { return stylesError; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::vector<Taste> lines;
    std::vector<SavedStyleRow> styles;
    juce::String stylesError;
    // An index into the styles; the starting -1 stands for no style.
    int editingIndex = -1;
    // One editor serves all the styles, so only one of them can be renamed at a time.
    juce::TextEditor renameEditor;
    // Components can't be copied or moved, so the vectors hold pointers. A button also keeps its
    // address when its vector grows.
    std::vector<std::unique_ptr<juce::TextButton>> tasteDeleteButtons;
    std::vector<std::unique_ptr<juce::TextButton>> renameButtons;
    std::vector<std::unique_ptr<juce::TextButton>> styleDeleteButtons;

    // With no taste lines the styles move up by 24, so the first one starts at 50 instead of 74.
    int offset() const { return lines.empty() ? -24 : 0; }
    // The top of style i: 32 for each taste line, a fixed 74, then 48 for each style before it.
    // With three lines, style 1 starts at 96 + 74 + 0 + 48 = 218.
    int styleBase (int i) const { return 32 * static_cast<int> (lines.size()) + 74 + offset() + 48 * i; }
};
} // namespace vesk::ui
