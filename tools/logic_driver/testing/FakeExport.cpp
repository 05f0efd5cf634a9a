// The fake DAW's track export: the dialog's controls, its Go to Folder sheet,
// and a render that writes real WAV files as virtual time passes.

#include "tools/logic_driver/testing/FakeLogic.h"

#include <cstdint>
#include <fstream>

namespace vesk::logic::fake
{
namespace
{
// Low byte first: 44100 is 0xAC44, so four bytes come out as 44 AC 00 00. Keep bytes between 0 and
// 4, since shifting a 32-bit value by 32 or more is undefined.
void putLittleEndian (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put (static_cast<char> ((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM file of `frames` silent samples at 44.1 kHz.
void writeWav (const std::string& path, std::uint32_t frames)
{
    // Truncating matters because a render writes the same path again at each step; the whole file
    // is replaced, so the sizes in the header match the data.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (! out)
        return;
    // One mono 16-bit sample takes two bytes, so 4410 frames make 8820 bytes of data.
    const std::uint32_t dataBytes = frames * 2;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows this field: 36 more header bytes plus the data, so 8856
    // for 4410 frames. The file itself is 8 bytes longer.
    putLittleEndian (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 1, 2);
    putLittleEndian (out, 1, 2);
    putLittleEndian (out, 44100, 4);
    putLittleEndian (out, 88200, 4);
    putLittleEndian (out, 2, 2);
    putLittleEndian (out, 16, 2);
    out.write ("data", 4);
    putLittleEndian (out, dataBytes, 4);
    const std::string silence (dataBytes, '\0');
    out.write (silence.data(), static_cast<std::streamsize> (silence.size()));
}

// Fills a list only when it is empty, so controls put into exporting before addExport() is called
// are kept.
void defaultControls (FakeExport& e)
{
    if (e.checkBoxes.empty())
        e.checkBoxes = { FakeCheckBox::of ("Bypass Effect Plug-ins", false), FakeCheckBox::of ("Include Volume/Pan Automation", true) };
    if (e.popups.empty())
        e.popups = { FakePopup::of ("fileType", { "AIFF", "WAVE", "CAF" }, "AIFF"),
                     FakePopup::of ("bitDepth", { "16 Bit", "24 Bit", "32 Bit Float" }, "24 Bit"),
                     FakePopup::of ("normalize", { "Off", "Overload Protection Only", "On" }, "Overload Protection Only") };
}
} // namespace

MenuItemRef FakeLogic::addExport()
{
    defaultControls (exporting);
    return addMenuItem ({ "File", "Export", "All Tracks as Audio Files\xE2\x80\xA6" }, [this] {
        ++exporting.menuPresses;
        // The presses run through phases by count. With stopAlerts 1 and unopened 1, the first
        // press raises the alert, the second does nothing and the third opens the dialog.
        if (exporting.menuPresses <= exporting.stopAlerts)
        {
            addAlert ({ "It is necessary to stop playback in order to perform this export." }, { "OK" });
            return;
        }
        if (exporting.menuPresses <= exporting.stopAlerts + exporting.unopened)
            return;
        openExportDialog();
    });
}

void FakeLogic::openExportDialog()
{
    auto& e = exporting;
    // The pointer stays set after the dialog closes, so gone has to be checked as well before
    // deciding that one is still open.
    if (e.dialog && ! e.dialog->gone)
        return;
    const Rect frame { { 300, 150 }, { 600, 450 } };
    if (e.asSheet && mainWindow)
    {
        // A sheet is a child of the main window and does not enter the windows list;
        // closeExportDialog() tells the two forms apart by the parent.
        e.dialog = mainWindow->add ("AXSheet");
        e.dialog->setFrame (frame);
    }
    else
    {
        e.dialog = addWindow ("Export All Tracks", "AXDialog", std::nullopt, frame);
    }
    double y = 180;
    // The callbacks below hold references into exporting.checkBoxes and exporting.popups. Neither
    // vector may be resized or reassigned while the dialog's nodes can still be used.
    for (auto& box : e.checkBoxes)
    {
        box.node = e.dialog->add ("AXCheckBox", { { "AXTitle", box.title } });
        box.node->computed["AXValue"] = [&box]() -> AttrValue { return std::int64_t (box.on ? 1 : 0); };
        box.node->setFrame ({ { 320, y }, { 200, 20 } });
        y += 30;
        box.node->onAction ("AXPress", [&box] {
            ++box.presses;
            if (box.pressWorks)
                box.on = ! box.on;
            return true;
        });
        box.node->onClick = [&box] (int) {
            ++box.clicks;
            if (box.clickWorks)
                box.on = ! box.on;
        };
    }
    for (auto& popup : e.popups)
    {
        popup.node = e.dialog->add ("AXPopUpButton", { { "AXIdentifier", popup.identifier } });
        popup.node->computed["AXValue"] = [&popup]() -> AttrValue { return popup.chosen; };
        popup.node->setFrame ({ { 560, y }, { 200, 20 } });
        y += 30;
        popup.node->onAction ("AXPress", [this, &popup] {
            closeExportMenus();
            ++popup.opens;
            // A negative opensFor sets no limit. With 2, the first two presses show the menu, and
            // the third still reports success but adds none.
            if (popup.opensFor >= 0 && popup.opens > popup.opensFor)
                return true;
            popup.menu = popup.node->add ("AXMenu");
            for (const auto& title : popup.items)
                popup.menu->add ("AXMenuItem", { { "AXTitle", title } })->onAction ("AXPress", [this, &popup, title] {
                    ++popup.choices;
                    if (popup.choiceWorks)
                        popup.chosen = title;
                    closeExportMenus();
                    return true;
                });
            return true;
        });
    }
    auto exportButton = e.dialog->add ("AXButton", { { "AXTitle", std::string ("Export") }, { "AXIdentifier", std::string ("OKButton") } });
    exportButton->setFrame ({ { 780, 560 }, { 80, 24 } });
    exportButton->onAction ("AXPress", [this] {
        ++exporting.exportPresses;
        if (exporting.exportPressWorks)
            acceptExport();
        return true;
    });
    exportButton->onClick = [this] (int) {
        ++exporting.exportClicks;
        if (exporting.exportClickWorks)
            acceptExport();
    };
    if (e.hasCancel)
        e.dialog->add ("AXButton", { { "AXTitle", std::string ("Cancel") }, { "AXIdentifier", std::string ("CancelButton") } })
            ->onAction ("AXPress", [this] {
                ++exporting.cancels;
                closeExportDialog();
                return true;
            });
    // The hook runs last, so it sees the dialog with all its controls in place.
    if (e.onOpen)
        e.onOpen();
}

// Tells the caller whether a menu was open. Escape relies on this to close just the menu and leave
// the dialog standing.
bool FakeLogic::closeExportMenus()
{
    bool closed = false;
    for (auto& popup : exporting.popups)
        if (popup.menu)
        {
            // Closed menus leave the tree; their items still answer reads.
            popup.node->remove (popup.menu);
            popup.menu.reset();
            closed = true;
        }
    return closed;
}

void FakeLogic::closeExportDialog()
{
    auto& e = exporting;
    if (! e.dialog || e.dialog->gone)
        return;
    closeExportMenus();
    // An ordinary window has the app element as its parent and needs no removal from it. A sheet
    // has to be taken out of the main window's children first; close() then marks either form
    // gone.
    if (auto holder = e.dialog->parent.lock(); holder && holder != element)
        holder->remove (e.dialog);
    close (e.dialog);
}

void FakeLogic::acceptExport()
{
    auto& e = exporting;
    // A refusal, or no folder chosen through the Go to Folder sheet, leaves the dialog open and
    // writes nothing.
    if (e.refuses || e.folder.empty())
        return;
    closeExportDialog();
    std::vector<std::string> names = e.files;
    // Without explicit files there is one per track: a track named "Audio 1" becomes "Audio
    // 1.wav".
    if (names.empty())
        for (const auto& track : tracks)
            names.push_back (track->name + ".wav");
    // Copied so that the writes scheduled below go to the folder accepted now, even if
    // exporting.folder changes before they run.
    const std::string folder = e.folder;
    if (e.progressSeconds > 0.0)
    {
        e.progress = addWindow (e.progressTitle, "AXFloatingWindow", std::nullopt, { { 400, 300 }, { 300, 80 } });
        if (e.progressIndicator)
            e.progress->add ("AXProgressIndicator");
        auto shown = e.progress;
        desktop.clock.after (e.progressSeconds, [this, shown] { close (shown); });
    }
    // Each step rewrites the files half a second after the previous one, and longer. Three steps
    // write 4410, 8820 and 13230 frames at 0, 0.5 and 1 second; zero steps leave no files at all.
    for (int step = 0; step < e.steps; ++step)
        desktop.clock.after (0.5 * step, [names, folder, step] {
            for (const auto& name : names)
                writeWav (folder + "/" + name, 4410u * static_cast<std::uint32_t> (step + 1));
        });
    // The alert does not cancel the writes above; steps due after it still run.
    if (e.alertAfter)
        desktop.clock.after (*e.alertAfter, [this] { addAlert ({ "The disk is full." }, { "OK" }); });
}
} // namespace vesk::logic::fake
