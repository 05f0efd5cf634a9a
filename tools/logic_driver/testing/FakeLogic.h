#pragma once
// The DAW on the fake desktop: its application with bundle, localisations
// and language preference, its windows and alerts, built as an element tree
// the driver reads like the real one.

#include "tools/logic_driver/testing/FakeDesktop.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk::logic::fake
{
// A text field of the DAW: how it takes a value set through accessibility,
// and whether its editing ends.
struct FakeField
{
    enum class Takes
    {
        value,   // stores what is set
        altered, // stores it altered (the application normalises it)
        nothing  // refuses the write
    };

    NodeRef node;
    Takes takes = Takes::value;
    // Offers "AXConfirm"; confirming ends the editing unless it stays editing.
    bool confirms = true;
    bool staysEditing = false;
    bool editing = true;
    bool selectedAll = false;
    int returns = 0;
    std::string typed;
    // Runs when the editing ends (confirmed, or Return).
    std::function<void()> onDone;
};
using FieldRef = std::shared_ptr<FakeField>;

// A menu item whose press runs an action, at once, late, or never, and may
// leave its menu open.
struct FakeMenuItem
{
    NodeRef node;
    std::function<void()> action;
    double delay = 0.0;
    bool ignoresPress = false;
    bool leavesMenuOpen = false;
    int presses = 0;
};
using MenuItemRef = std::shared_ptr<FakeMenuItem>;

// A channel strip's content: its Audio FX slots (a name, or nothing for an
// empty slot), its mono/stereo switch and whether it records (audio).
struct FakeStrip
{
    std::vector<std::optional<std::string>> slots = std::vector<std::optional<std::string>> (8);
    std::optional<std::string> channelMode = std::string ("Stereo");
    bool record = true;
    bool bounce = false;
};

// An Audio Unit in a manufacturer's submenu; formats empty: no format submenu.
struct FakePlugin
{
    std::string name;
    std::vector<std::string> formats;
};

struct FakeMaker
{
    std::string title;
    std::vector<FakePlugin> plugins;
    bool hasSubmenu = true;
};

// A section of the Inspector that folds by its triangle.
struct FakeSection
{
    std::string title;
    bool open = true;
    // A click folds it this late; negative: only "AXPress" folds it.
    double foldDelay = 0.0;
    // False: it never folds.
    bool folds = true;
    NodeRef triangle;
};
using SectionRef = std::shared_ptr<FakeSection>;

// The transport: the position advances in virtual time while playing (one
// bar each 2 s), and the Play button shows whether it plays.
struct FakeTransport
{
    bool playing = false;
    bool pressWorks = true;
    bool clickWorks = true;
    // A press or click takes effect this late.
    double reactDelay = 0.0;
    // False: the Play button reads "0" even while playing.
    bool buttonShowsPlaying = true;
    // The position keeps moving this long after a stop.
    double movesAfterStop = 0.0;
    bool returnWorks = true;
    // How many fields the position display shows, and one that reads blank (-1: none).
    int fields = 4;
    int blankField = -1;
    int playPresses = 0, playClicks = 0, stopPresses = 0, stopClicks = 0, returns = 0;

    double accumulated = 0.0;
    std::optional<double> runningSince;
    double runningUntil = 0.0;
};

// One track of the fake project and its header in the Tracks area.
struct FakeTrack
{
    FakeStrip strip;
    std::int64_t index = 0;
    std::string name;
    bool audio = true;
    bool muted = false;
    bool armed = false;
    bool hasMute = true;
    std::optional<std::string> inputMonitoring = std::string ("0");
    // A click on Mute takes effect this late (negative: never).
    double muteDelay = 0.0;
    int muteClicks = 0;
    // Record Enable clicks: whether they act, and whether one turned off the selection's arming.
    bool recordClickWorks = true;
    bool selectionDisarmed = false;
    int recordClicks = 0;
    int headerClicks = 0;
    NodeRef header;
    NodeRef mute;
    NodeRef recordEnable;
};
using TrackRef = std::shared_ptr<FakeTrack>;

// A check box of the export dialog; a press or a click flips it unless it ignores them.
struct FakeCheckBox
{
    std::string title;
    bool on = false;
    bool pressWorks = true;
    bool clickWorks = true;
    int presses = 0;
    int clicks = 0;
    NodeRef node;

    static FakeCheckBox of (std::string title, bool on)
    {
        FakeCheckBox box;
        box.title = std::move (title);
        box.on = on;
        return box;
    }
};

// A popup of the export dialog: its items and the one shown; its menu opens
// on the first `opensFor` presses (negative: always), and a chosen item shows
// unless the choice does not take.
struct FakePopup
{
    std::string identifier;
    std::vector<std::string> items;
    std::string chosen;
    int opensFor = -1;
    bool choiceWorks = true;
    int opens = 0;
    int choices = 0;
    NodeRef node;
    NodeRef menu;

    static FakePopup of (std::string identifier, std::vector<std::string> items, std::string chosen)
    {
        FakePopup popup;
        popup.identifier = std::move (identifier);
        popup.items = std::move (items);
        popup.chosen = std::move (chosen);
        return popup;
    }
};

// The "All Tracks as Audio Files" export: its dialog (a window, or a sheet of
// the project window), its Go to Folder sheet, and a render that shows a
// progress window and writes real WAV files into the chosen folder in virtual time.
struct FakeExport
{
    std::vector<FakeCheckBox> checkBoxes;
    std::vector<FakePopup> popups;
    bool asSheet = false;
    // The first menu presses ask for playback to stop instead; then this many open nothing.
    int stopAlerts = 0;
    int unopened = 0;
    bool hasCancel = true;
    bool exportPressWorks = true;
    bool exportClickWorks = true;
    // Export is refused: the dialog stays open.
    bool refuses = false;
    bool sheetAppears = true;
    // The render: `steps` growth steps 0.5 s apart, the progress window shown
    // for `progressSeconds` (0: none), an alert `alertAfter` seconds in.
    int steps = 4;
    double progressSeconds = 2.0;
    std::string progressTitle = "Bouncing";
    bool progressIndicator = true;
    std::optional<double> alertAfter;
    // The names written; empty: each track's name followed by ".wav".
    std::vector<std::string> files;
    std::string folder;
    // Runs when the dialog opens.
    std::function<void()> onOpen;
    int menuPresses = 0;
    int cancels = 0;
    int exportPresses = 0;
    int exportClicks = 0;
    NodeRef dialog;
    NodeRef progress;
};

// Quitting: each project in `unsaved` asks its save question in turn, then
// the DAW quits `delay` seconds later (never unless it `quits`).
struct FakeQuit
{
    std::vector<std::string> unsaved;
    std::string dontSave = "Don\xE2\x80\x99t Save";
    // Don't Save brings the same question back.
    bool questionReturns = false;
    bool quits = true;
    double delay = 0.5;
    int dontSaves = 0;
};

// A device row of the Control Surface Setup window and the ports it shows.
struct FakeSurface
{
    std::string name;
    std::string input = "Vesk Control";
    std::string output = "Vesk Control";
};

// The Control Surface Setup window: its device list (one selected at a
// time), the selected device's ports, Edit > Delete (acting only while the
// window is key: Logic's focused window, else its main window counts) and
// its confirmation.
struct FakeSurfaceSetup
{
    std::vector<FakeSurface> devices;
    int selected = -1;
    bool key = true;
    bool raiseMakesKey = true;
    bool selectionTakes = true;
    bool clickSelects = true;
    // The alert Edit > Delete brings first; empty: none.
    std::string confirmation = "Do you want to delete the selected control surface device?";
    std::vector<std::string> confirmationButtons { "Delete", "Cancel" };
    // Edit > Delete acts this late.
    double deleteDelay = 0.0;
    int deletes = 0;
    // Presses of Edit > Delete while another window was key.
    int strayDeletes = 0;
    NodeRef window;
    NodeRef list;
};

class FakeLogic
{
public:
    explicit FakeLogic (FakeDesktop& desktop, int pid = 777, std::string bundlePath = "/Applications/Logic Pro.app");

    NodeRef addWindow (const std::string& title, const std::string& subrole = "AXStandardWindow",
                       std::optional<std::string> document = std::nullopt, Rect frame = { { 0, 25 }, { 1200, 800 } });
    // The usual project window: "<name>.logicx - Tracks", its document a file URL; made the main window.
    NodeRef addProject (const std::string& name = "Song", const std::string& folder = "/Users/me/Music");
    // An alert of static texts and buttons; a pressed button closes it unless it stays open.
    NodeRef addAlert (const std::vector<std::string>& texts, const std::vector<std::string>& buttons, bool staysOpen = false);
    void close (const NodeRef& window);

    // The control bar of a window: a tempo display with its own value or
    // children, a signature display of parts, and the playhead position.
    NodeRef addControlBar (const NodeRef& window, std::optional<std::string> tempo = std::string ("120.0000"),
                           std::optional<std::vector<std::string>> signature = std::vector<std::string> { "4", "4" });
    NodeRef setMenuBar (const std::vector<std::string>& titles);
    FieldRef addTextField (const NodeRef& parent, const std::string& description, FakeField::Takes takes = FakeField::Takes::value);
    void focus (const FieldRef& field);

    // A menu command by its path of titles, made with its menus as needed.
    MenuItemRef addMenuItem (const std::vector<std::string>& path, std::function<void()> action = {});
    // Opens a menu-bar menu as the musician would.
    void openMenu (const std::string& title);
    std::vector<MenuItemRef> menuItems;
    bool menusCloseOnCancel = true;
    bool menusCloseOnEscape = true;
    int escapes = 0;

    // The control bar's Inspector button, or (without it) the View menu's
    // Show/Hide Inspector item; the Mixer area shows while the Inspector does.
    NodeRef addInspectorButton (const NodeRef& window);
    MenuItemRef addInspectorMenu (const NodeRef& window);
    void setInspectorShown (bool shown);
    bool inspectorShown = false;
    bool mixerComesWithInspector = true;

    // The Tracks area of a window, `visibleRows` headers tall; selection shows
    // as Record Enable "2" on the selected header or only in the Inspector's name field.
    NodeRef addTracksArea (const NodeRef& window, int visibleRows = 8);
    TrackRef addTrack (const std::string& name, bool audio = true);
    void selectTrack (const TrackRef& track);
    // Rebuilds a header after its track's fields changed.
    void refreshTrack (const TrackRef& track);
    void scrollTo (double offset);
    bool selectionByRecordEnable = true;
    std::vector<TrackRef> tracks;
    TrackRef selected;
    NodeRef inspectorName;
    NodeRef scrollBar;
    double scrollOffset = 0.0;
    static constexpr double rowHeight = 40.0;
    std::vector<NodeRef> shownWindows() const;

    // Channel strips: the Inspector's strip area shows the selected track's
    // strip (and the output's with `outputInInspector`); the Mixer button shows
    // every strip. With Quick Help on and every section open, the strips'
    // tops sit `stripTopHidden` points above the strip area; Quick Help off
    // and each folded section make `foldHeight` points of room.
    void addStrips (const NodeRef& window, bool quickHelp = true, bool mixerButton = true);
    SectionRef addSection (const std::string& title);
    void setQuickHelp (bool on);
    void layoutStrips();
    FakeStrip output { std::vector<std::optional<std::string>> (8), std::string ("Stereo"), false, true };
    std::string outputName = "Stereo Out";
    bool outputInInspector = false;
    bool mixerShown = false;
    bool quickHelpOn = false;
    // A click on Quick Help takes effect this late (negative: never).
    double quickHelpDelay = 0.0;
    double stripTopHidden = 0.0;
    double foldHeight = 100.0;
    std::vector<SectionRef> sections;
    NodeRef quickHelpButton;
    NodeRef mixerButton;
    NodeRef inspectorGroup;
    int quickHelpClicks = 0;
    int mixerClicks = 0;

    // Play and Stop buttons and the playhead's sliders in the window's
    // control bar (made when the window has none).
    void addTransport (const NodeRef& window);
    void startPlaying();
    void stopPlaying();
    void returnToStart();
    std::vector<std::int64_t> position() const;
    FakeTransport transport;
    NodeRef playButton;
    NodeRef stopButton;

    // Track creation: Option-Command-A adds a selected audio track (this late;
    // negative: the chord is ignored); Track > New Audio Track and Track >
    // Rename Track (a focused field that renames the selected track when its
    // editing ends); the strip's mono/stereo switch flips on a click.
    MenuItemRef addTrackMenu();
    TrackRef addNewAudioTrack();
    double chordDelay = 0.0;
    int chords = 0;
    // Extra tracks each addition makes (a list that grows by two).
    int alsoAdds = 0;
    bool channelModeClickWorks = true;
    bool newTracksArmed = false;
    // False: the rename field never renames the track.
    bool renameApplies = true;
    // The format a new track starts with.
    std::optional<std::string> newTrackMode = std::string ("Mono");
    FieldRef renameField;

    // Importing: File > Import > Audio File… opens the panel; Command-Shift-G
    // its Go to Folder sheet, whose path field selects the file; Open closes
    // the panel and, after `importDelay`, puts `importRegions` onto the
    // selected track's lane (each asks `sampleRateAlerts` first). Lanes sit
    // beside the Tracks area; the playhead thumb's centre is at x 405.
    void addImport (const NodeRef& window);
    NodeRef addRegion (const TrackRef& track, const std::string& description, double x);
    void layoutLanes();
    struct ImportedRegion
    {
        std::string description;
        double x = 400.0;
    };
    std::vector<ImportedRegion> importRegions;
    double importDelay = 1.0;
    int sampleRateAlerts = 0;
    std::vector<std::string> otherAlerts;
    bool openPressWorks = true;
    bool sheetAppears = true;
    int cancels = 0;
    int openClicks = 0;
    NodeRef panel;
    NodeRef lanes;
    std::map<FakeTrack*, std::vector<std::pair<std::string, double>>> regions;

    // Deleting: Command-Delete (this late; negative: ignored) or Track >
    // Delete Track deletes the selected track, after the "Delete Track and
    // Regions" question when `asksAboutRegions`; nothing is selected after.
    MenuItemRef addDeleteCommand();
    void deleteSelected();
    void removeTrack (const TrackRef& track);
    double deleteDelay = 0.0;
    bool asksAboutRegions = false;
    int deleteKeys = 0;

    // Exporting: File > Export > All Tracks as Audio Files… opens `exporting`'s
    // dialog (the usual check boxes and popups when none are given).
    MenuItemRef addExport();
    void openExportDialog();
    void acceptExport();
    void closeExportDialog();
    // Closes an open popup menu of the dialog; false when none was open.
    bool closeExportMenus();
    FakeExport exporting;

    // The Control Surface Setup window, open and key, and Edit > Delete.
    MenuItemRef addSurfaceSetup();
    void layoutSurfaces();
    void deleteSurface();
    FakeSurfaceSetup surfaces;

    // Logic Pro > Quit Logic Pro.
    MenuItemRef addQuitCommand();
    void askToSave();
    FakeQuit quitting;

    // The slots' plug-in menus and the Audio Units they offer.
    std::vector<FakeMaker> audioUnits;
    // An insertion or removal takes effect this late (negative: never).
    double insertDelay = 0.0;
    double removeDelay = 0.0;
    bool opensPluginWindow = true;
    // Runs when "No Plug-in" is pressed, before the removal.
    std::function<void()> onNoPlugin;
    std::vector<std::string> pressedFormats;
    std::vector<std::string> openedMenus;
    NodeRef popup;
    NodeRef addPluginWindow (const std::string& title, bool closeButton = true);
    // The deepest shown element whose frame holds the point.
    NodeRef elementAt (Point point) const;

    FakeDesktop& desktop;
    AppRef app;
    NodeRef element;
    std::vector<NodeRef> windows;
    NodeRef mainWindow;
    int frontmostWrites = 0;
    std::vector<std::string> pressedButtons;
    NodeRef menuBar;
    std::vector<FieldRef> fields;
    FieldRef focused;
    // Key presses that reached another application than the DAW.
    int strayKeys = 0;
    std::vector<std::pair<NodeRef, int>> clicks;

private:
    void deliver (const PostedEvent& posted);
    // A Go to Folder sheet in a panel or dialog; its path once the field's editing ends.
    void openGoToFolder (const NodeRef& holder, std::function<void (const std::string&)> chosen);
    void closeMenus();
    void layoutTracks();
    void openSlotMenu (FakeStrip* strip, size_t slot, Rect frame, bool forRemoval);
    NodeRef stripNode (const NodeRef& area, FakeStrip& strip, const std::string& name, Rect frame);
    double stripClip() const;
    void positionStrips();
    double laidClip = 0.0;
    NodeRef stripsWindow;
    NodeRef mixerWindowArea;
    std::vector<NodeRef> stripNodes;
    NodeRef inspectorWindow;
    NodeRef inspectorButton;
    MenuItemRef inspectorItem;
    NodeRef mixer;
    NodeRef tracksContainer;
    NodeRef tracksContent;
    Rect tracksViewport;
    NodeRef hit (Point point) const;
};
} // namespace vesk::logic::fake
