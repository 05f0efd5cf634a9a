// new-audio-track and rename-track against the fake DAW.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeProject.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace vesk::logic
{
namespace
{
// Runs new-audio-track and rename-track from their arguments to the result line over a fake
// project with two tracks. Each case takes a fresh CreationDesk, makes the fake DAW misbehave in
// one chosen way, runs the command, and then compares both the line and what is left in the DAW:
// tracks, menu presses, Inspector, Escape keys. The changes to the fake have to be made before the
// run, since the command works through to its end in one call.
struct CreationDesk : fake::FakeProject
{
    CreationDesk() : FakeProject (6)
    {
        // With this off, selecting a track does not arm it, and the driver tells the selection
        // from the name in the Inspector.
        logic.selectionByRecordEnable = false;
        logic.inspectorShown = true;
        logic.addInspectorButton (window);
        logic.addStrips (window, false, false);
        // Both menu items are kept so that a case can make them ignore a press, and so that
        // presses can be counted after the run.
        newTrack = logic.addTrackMenu();
        deleteMenu = logic.addDeleteCommand();
        // With two tracks present, the new one gets index 3, and a run that takes it away again
        // ends with 2.
        logic.addTrack ("Lead");
        logic.addTrack ("Bass");
    }
    // The qualified name is needed, since a plain run would find this member again. The member
    // called logic does not get in the way: before :: only namespaces and types are looked up. The
    // desktop outlives the call, so a second run on the same desk sees what the first one did.
    RunOutcome run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform);
    }
    fake::MenuItemRef newTrack;
    fake::MenuItemRef deleteMenu;
};

const char* const vox = R"({"ok":true,"track":{"format":"Mono","index":3,"muted":false,"name":"Vox","selected":true,"type":"audio"}})";

TEST (DriverTrackCreation, NewAudioTrackCases)
{
    using Setup = std::function<void (CreationDesk&)>;
    struct Row
    {
        const char* what;
        Setup setUp;
        std::vector<std::string> extra;
        std::string line;
        // 0 means the key chord was enough, 1 that the driver went on to the menu.
        int menuPresses;
        size_t tracksAfter;
        // True by default because the desk starts with the Inspector shown. An empty value leaves
        // the Inspector unchecked.
        std::optional<bool> inspectorAfter = true;
    };
    const auto hideInspector = [] (CreationDesk& d) { d.logic.setInspectorShown (false); };
    // Read the last numbers of a row together. "0, 3" is a track made by the chord alone, "1, 3"
    // one that needed the menu as well, and "0, 2" a track that was made and then removed after a
    // later step failed.
    const Row rows[] = {
        { "the chord adds it; mono needs no click", [] (CreationDesk&) {}, {}, vox, 0, 3 },
        { "--stereo with a value asks for stereo", [] (CreationDesk&) {}, { "--stereo", "1" },
          R"({"ok":true,"track":{"format":"Stereo","index":3,"muted":false,"name":"Vox","selected":true,"type":"audio"}})", 0, 3 },
        { "an ignored chord: the menu", [] (CreationDesk& d) { d.logic.chordDelay = -1; }, {}, vox, 1, 3 },
        { "a late chord while the menu stays open: no second press",
          [] (CreationDesk& d) {
              // The chord's track arrives 2.5 s late, after the driver has turned to the menu. The
              // item ignores its press and leaves the menu open, so the one new track comes from
              // the chord, and the expected count of 1 rules out another press.
              d.logic.chordDelay = 2.5;
              d.newTrack->ignoresPress = true;
              d.newTrack->leavesMenuOpen = true;
          },
          {}, vox, 1, 3 },
        { "a list that grows by two never matches",
          [] (CreationDesk& d) { d.logic.alsoAdds = 1; }, {},
          R"({"error":"Logic did not add a track within 8 s","ok":false,"step":"new-audio-track"})", 0, 4 },
        { "armed and monitoring: both turned off", [] (CreationDesk& d) { d.logic.newTracksArmed = true; }, {}, vox, 0, 3 },
        // A failure once the track is there takes the new track away again.
        { "no mono/stereo switch", [] (CreationDesk& d) { d.logic.newTrackMode.reset(); }, { "--stereo" },
          R"({"error":"the channel strip has no mono\/stereo switch","ok":false,"step":"new-audio-track"})", 0, 2 },
        { "a switch that does not switch",
          [] (CreationDesk& d) { d.logic.channelModeClickWorks = false; }, { "--stereo" },
          R"({"error":"track \"Vox\" did not switch to Stereo","ok":false,"step":"new-audio-track"})", 0, 2 },
        { "a new track that cannot be deleted either: said so",
          [] (CreationDesk& d) {
              // Both ways of deleting are blocked, the key by a delay of -1 and the menu item by
              // ignoring its press. The clean-up therefore fails too, its message is joined to the
              // first one, and 3 tracks remain.
              d.logic.channelModeClickWorks = false;
              d.logic.deleteDelay = -1;
              d.deleteMenu->ignoresPress = true;
          },
          { "--stereo" },
          R"({"error":"track \"Vox\" did not switch to Stereo, and the new track is still in Logic: track 3 still present after Delete Track","ok":false,"step":"new-audio-track"})",
          0, 3 },
        // The strip is read in the Inspector: shown when hidden, and hidden again after.
        { "a hidden Inspector", hideInspector, {}, vox, 0, 3, false },
        { "a hidden Inspector, stereo", hideInspector, { "--stereo" },
          R"({"ok":true,"track":{"format":"Stereo","index":3,"muted":false,"name":"Vox","selected":true,"type":"audio"}})", 0, 3, false },
        { "an Inspector that will not show: said so, and the track goes",
          [] (CreationDesk& d) {
              // The failing step is named channel-strip and not new-audio-track, because it is the
              // reading of the strip that fails. The track had already been added by then, so it
              // has to be removed to get back to 2.
              d.logic.mixerComesWithInspector = false;
              d.logic.setInspectorShown (false);
          },
          {},
          R"({"error":"the Inspector did not appear after pressing the control bar's Inspector button","ok":false,"step":"channel-strip"})", 0, 2,
          std::nullopt },
    };
    for (const auto& row : rows)
    {
        CreationDesk desk;
        row.setUp (desk);
        std::vector<std::string> arguments { "new-audio-track", "--name", "Vox" };
        // The extra options follow "--name Vox", so a row lists just what differs from the plain
        // command.
        arguments.insert (arguments.end(), row.extra.begin(), row.extra.end());
        EXPECT_EQ (desk.run (arguments).resultLine, row.line) << row.what;
        EXPECT_EQ (desk.newTrack->presses, row.menuPresses) << row.what;
        EXPECT_EQ (desk.logic.tracks.size(), row.tracksAfter) << row.what;
        if (row.inspectorAfter)
        {
            EXPECT_EQ (desk.logic.inspectorShown, *row.inspectorAfter) << row.what;
        }
        if (row.tracksAfter == 2)
        {
            // A count of 2 alone would also fit a run that deleted Bass and left Vox, so the last
            // name is checked as well.
            EXPECT_EQ (desk.logic.tracks.back()->name, "Bass") << row.what << ": the new track, not another, went";
        }
        // Also covers the row whose new track could not be deleted. A track without an input
        // monitoring value passes as "0".
        if (desk.logic.tracks.size() == 3)
        {
            EXPECT_FALSE (desk.logic.tracks[2]->armed) << row.what;
            EXPECT_EQ (desk.logic.tracks[2]->inputMonitoring.value_or ("0"), "0") << row.what;
        }
    }
}

TEST (DriverTrackCreation, RenameCases)
{
    {
        CreationDesk desk;
        // Asking for the name the track already has still selects it and answers with success.
        EXPECT_EQ (desk.run ({ "rename-track", "--index", "1", "--name", "Lead" }).resultLine,
                   R"({"ok":true,"track":{"index":1,"muted":false,"name":"Lead","selected":true,"type":"audio"}})");
        EXPECT_FALSE (desk.logic.renameField) << "the current name opens nothing";
        EXPECT_EQ (desk.run ({ "rename-track", "--index", "2", "--name", "Low End" }).resultLine,
                   R"({"ok":true,"track":{"index":2,"muted":false,"name":"Low End","selected":true,"type":"audio"}})");
        const auto lines = desk.desktop.lines();
        std::string all;
        for (const auto& line : lines)
            all += line + "\n";
        // The run's log names the way the text went in. Here the field accepted it through
        // Accessibility; the next case forces the other way.
        EXPECT_NE (all.find (R"("field":"track name","via":"ax")"), std::string::npos) << all;
    }
    {
        CreationDesk desk;
        desk.logic.addMenuItem ({ "Track", "Rename Track" })->action = [&desk] {
            // A field that takes nothing leaves a value set through Accessibility without effect,
            // so the driver has to fall back to typing, which ends up in typed.
            desk.logic.renameField = desk.logic.addTextField (desk.window, "track name", fake::FakeField::Takes::nothing);
            desk.logic.focus (desk.logic.renameField);
            // Stands in for the DAW's side of a finished edit: the typed text becomes the name of
            // the selected track and the focus is given up.
            desk.logic.renameField->onDone = [&desk] {
                desk.logic.selected->name = desk.logic.renameField->typed;
                desk.logic.focused.reset();
                desk.logic.selectTrack (desk.logic.selected);
            };
        };
        EXPECT_EQ (desk.run ({ "rename-track", "--index", "1", "--name", "Vox" }).resultLine,
                   R"({"ok":true,"track":{"index":1,"muted":false,"name":"Vox","selected":true,"type":"audio"}})");
        const auto lines = desk.desktop.lines();
        // Guards the calls to front() below, which need at least one line.
        ASSERT_FALSE (lines.empty());
        EXPECT_NE (lines.front().find (R"("via":"keys")"), std::string::npos) << lines.front();
        EXPECT_NE (lines.front().find ("the field did not take the value through Accessibility"), std::string::npos);
    }
    {
        CreationDesk desk;
        // The rename goes through its motions but the name stays "Lead", so the check after it
        // fails on all three tries.
        desk.logic.renameApplies = false;
        EXPECT_EQ (desk.run ({ "rename-track", "--index", "1", "--name", "Vox" }).resultLine,
                   R"({"error":"track 1 is not named \"Vox\" after renaming","ok":false,"step":"rename-track"})");
        EXPECT_EQ (desk.logic.escapes, 3) << "each failed check posts Escape";
    }
    CreationDesk desk;
    EXPECT_EQ (desk.run ({ "rename-track", "--index", "x", "--name", "Vox" }).resultLine,
               R"({"error":"--index must be an integer","ok":false,"step":"args"})");
    EXPECT_EQ (desk.run ({ "rename-track", "--name", "Vox" }).resultLine, R"({"error":"missing --index","ok":false,"step":"args"})");
    fake::FakeDesktop empty;
    auto platform = empty.platform();
    // Without a DAW the same arguments fail at launch, not at the missing index. The driver thus
    // looks for the DAW before it asks for --index.
    EXPECT_NE (run ({ "rename-track", "--name", "Vox" }, platform).resultLine.find (R"("step":"launch")"), std::string::npos);
}
} // namespace
} // namespace vesk::logic
