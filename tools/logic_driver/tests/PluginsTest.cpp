// Channel strips, the strip top reveal, the plug-in menus and the plug-in
// subcommands against the fake DAW.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/src/Strips.h"
#include "tools/logic_driver/testing/FakeProject.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// A project with the Inspector hidden, Quick Help on, the Region and Track
// sections open and three tracks; the first is selected.
struct PluginDesk : fake::FakeProject
{
    // The steps build on each other: the sections and tracks need the window's strips, and the
    // selection needs a track. In audioUnits a maker holds plug-ins and a plug-in holds its format
    // entries; Verb and Delay have none, so only VeskEQ opens a format submenu.
    PluginDesk() : FakeProject (6)
    {
        logic.addInspectorButton (window);
        logic.addStrips (window);
        logic.setQuickHelp (true);
        region = logic.addSection ("Region");
        track = logic.addSection ("Track");
        lead = logic.addTrack ("Lead");
        bass = logic.addTrack ("Bass");
        logic.addTrack ("Keys");
        logic.selectTrack (lead);
        logic.audioUnits = { { "Acme", { { "Verb", {} }, { "Delay", {} } } }, { "Vesk", { { "VeskEQ", { "Mono", "Stereo" } } } } };
    }

    // Runs one whole command as the command line would. The platform is made anew for each call
    // but the desktop behind it stays, so a second run sees the tracks, slots and click log the
    // first one left. The logic:: prefix is needed because this member hides the free function of
    // the same name.
    RunOutcome run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform);
    }

    // What each click landed on, by its description (a track header by its name).
    std::vector<std::string> clickLog() const
    {
        std::vector<std::string> out;
        for (const auto& [node, state] : logic.clicks)
        {
            // A node without a text description falls back to its role, so a click on an
            // unlabelled element still shows up in the log.
            const auto* description = std::get_if<std::string> (&node->attributes["AXDescription"]);
            std::string name = description ? *description : std::get<std::string> (node->attributes["AXRole"]);
            // Section triangles are matched by identity and logged under their section's title,
            // which lets the tests tell Region from Track.
            for (const auto& s : logic.sections)
                if (s->triangle == node)
                    name = s->title;
            out.push_back (name);
        }
        return out;
    }

    // Handles into the fake project, kept so that tests can alter a section or a strip before a
    // run and inspect it afterwards.
    fake::SectionRef region, track;
    fake::TrackRef lead, bass;
};

using Log = std::vector<std::string>;

TEST (DriverPlugins, InsertFoldsWhatHidesTheSlotAndPutsEverythingBackNewestFirst)
{
    PluginDesk desk;
    desk.logic.stripTopHidden = 150; // Quick Help and one section make room
    // No slot is given, so the first free one is used: slot 1 in the answer, which is slots[0] in
    // the fake because the command counts from 1.
    const auto inserted = desk.run ({ "insert-plugin", "--track-index", "1", "--name", "VeskEQ" });
    EXPECT_EQ (inserted.resultLine,
               R"({"format":"Stereo","ok":true,"plugin":"VeskEQ","slot":1,"track":{"index":1,"muted":false,"name":"Lead","selected":true,"type":"audio"}})");
    // The log reads the same from both ends around the slot click. What was opened or folded last
    // is put back first, so the Inspector, shown before anything else, is hidden last.
    EXPECT_EQ (desk.clickLog(), (Log { "Inspector", "Quick Help", "Region", "audio plug-in", "Region", "Quick Help", "Inspector" }));
    EXPECT_EQ (desk.logic.pressedFormats, (Log { "Stereo" }));
    EXPECT_TRUE (desk.logic.quickHelpOn);
    EXPECT_TRUE (desk.region->open);
    EXPECT_FALSE (desk.logic.inspectorShown);
    EXPECT_EQ (desk.lead->strip.slots[0], std::optional<std::string> ("VeskEQ"));
    EXPECT_EQ (desk.logic.shownWindows().size(), 1u) << "the plug-in window that opened was closed";
}

// Covers three points of failure: inside the slot menu, before any slot is clicked, and between
// the folds and the slot click. In each case the clicks after the failure must mirror those before
// it.
TEST (DriverPlugins, EveryFailureAfterTheActivationPutsTheWindowBack)
{
    {
        PluginDesk desk;
        desk.logic.stripTopHidden = 150;
        const auto missing = desk.run ({ "insert-plugin", "--track-index", "1", "--name", "Nope" });
        // The answer lists what the menu offered, one text per maker with its plug-ins. Those
        // texts hold quotes of their own and are quoted again inside the JSON, hence the layers of
        // backslashes. Vesk comes before Acme here although the desk adds Acme first.
        EXPECT_EQ (missing.resultLine,
                   R"({"error":"Audio Unit \"Nope\" was not found in Logic's Audio Units menu; is the component installed and validated? Saw [\"Vesk: [\\\"VeskEQ\\\"]\", \"Acme: [\\\"Verb\\\", \\\"Delay\\\"]\"]","ok":false,"step":"insert-plugin"})");
        EXPECT_EQ (desk.clickLog(), (Log { "Inspector", "Quick Help", "Region", "audio plug-in", "Region", "Quick Help", "Inspector" }));
        EXPECT_EQ (desk.logic.escapes, 1);
        EXPECT_FALSE (desk.logic.popup) << "the Escape key closed the slot menu";
    }
    {
        PluginDesk desk;
        // All eight slots are filled, so there is no free one to choose. The command stops before
        // it opens a slot menu, and only the Inspector has to be hidden again.
        desk.lead->strip.slots.assign (8, std::string ("Verb"));
        desk.logic.selectTrack (desk.lead);
        EXPECT_EQ (desk.run ({ "insert-plugin", "--track-index", "1", "--name", "VeskEQ" }).resultLine,
                   R"({"error":"every Audio FX slot is occupied","ok":false,"step":"insert-plugin"})");
        EXPECT_EQ (desk.clickLog(), (Log { "Inspector", "Inspector" }));
    }
    {
        // The musician keeps typing until the budget is spent: the slot click
        // is cut, then the folds and the Inspector are put back.
        PluginDesk desk;
        desk.logic.stripTopHidden = 150;
        // The wait's own limit is set so high that the run's budget ends the wait first.
        desk.desktop.environment["VESKEQ_IDLE_WAIT"] = "100";
        const double start = desk.desktop.clock.now();
        auto fold = desk.region->triangle->onClick;
        // Starts the typing in the middle of the run: the first click on Region folds the section
        // as usual and then schedules key presses every 0.5 s until 52 s after start. The plain
        // handler is put back at once, so the later click that unfolds Region does not start the
        // typing again.
        desk.region->triangle->onClick = [&, fold] (int state) {
            fold (state);
            desk.desktop.musicianInputEvery (event::keyDown, 0.5, start + 52.0);
            desk.region->triangle->onClick = fold;
        };
        const auto cut = desk.run ({ "insert-plugin", "--track-index", "1", "--name", "VeskEQ" });
        EXPECT_NE (cut.resultLine.find (R"("step":"user-busy")"), std::string::npos) << cut.resultLine;
        // There is no "audio plug-in" entry: the slot was never clicked, yet both folds and the
        // Inspector were undone.
        EXPECT_EQ (desk.clickLog(), (Log { "Inspector", "Quick Help", "Region", "Region", "Quick Help", "Inspector" }));
        // Putting things back still has to work once the budget is gone, and it must be done
        // within a few seconds of the typing's end at 52 s.
        EXPECT_LT (desk.desktop.clock.now() - start, 58.0);
        EXPECT_TRUE (desk.logic.quickHelpOn);
        EXPECT_FALSE (desk.logic.inspectorShown);
    }
}

// The expected clicks show when an option is checked. An empty log means that it was refused
// before the window was touched; two Inspector clicks mean that the Inspector was shown first and
// hidden again after the error.
TEST (DriverPlugins, OptionsAreCheckedInTheirOrder)
{
    struct Row
    {
        std::vector<std::string> arguments;
        std::string error;
        Log clicks;
    };
    // The slot and the name are checked before the window is touched, the target only afterwards.
    // The first row has only the slot wrong, and the second lacks just the name. With --output the
    // name may be missing, so that row gets as far as the clash with --track-index.
    const Row rows[] = {
        { { "insert-plugin", "--slot", "0", "--track-index", "1", "--name", "X" }, "--slot starts at 1", {} },
        { { "insert-plugin", "--track-index", "1" }, "missing --name", {} },
        { { "insert-plugin", "--track-index", "1", "--name", "X", "--slot", "two" }, "--slot must be an integer", {} },
        { { "insert-plugin", "--output", "--track-index", "1" }, "use either --output or --track-index", { "Inspector", "Inspector" } },
        { { "insert-plugin", "--name", "X" }, "missing --track-index", { "Inspector", "Inspector" } },
        { { "insert-plugin", "--name", "X", "--track-index", "one" }, "--track-index must be an integer", { "Inspector", "Inspector" } },
        { { "remove-plugin", "--track-index", "1", "--name", "X" }, "--slot (from 1) is required", {} },
        { { "remove-plugin", "--track-index", "1", "--name", "X", "--slot", "0" }, "--slot (from 1) is required", {} },
        { { "remove-plugin", "--track-index", "1", "--slot", "1" }, "missing --name", {} },
        { { "list-plugins" }, "missing --track-index", { "Inspector", "Inspector" } },
    };
    for (const auto& row : rows)
    {
        // Each row needs its own desk because the click log would otherwise carry over.
        PluginDesk desk;
        EXPECT_EQ (desk.run (row.arguments).resultLine, R"({"error":")" + row.error + R"(","ok":false,"step":"args"})") << row.arguments[0];
        EXPECT_EQ (desk.clickLog(), row.clicks) << row.error;
    }
    // The same kind of bad slot as in the first row, but with no DAW on the desktop: the launch
    // step fails before the slot is looked at.
    fake::FakeDesktop empty;
    auto platform = empty.platform();
    EXPECT_NE (run ({ "insert-plugin", "--slot", "0", "--track-index", "1" }, platform).resultLine.find (R"("step":"launch")"),
               std::string::npos)
        << "the DAW is looked for before the options";
}

// Each row describes the strip of the first track, the formats on offer and any extra arguments,
// then the answer and the format entries that should have been pressed.
TEST (DriverPlugins, InsertCasesByStrip)
{
    using Slots = std::vector<std::optional<std::string>>;
    // A named empty value lets the rows mix free slots and plug-in names in one list.
    const std::optional<std::string> none;
    struct Row
    {
        const char* what;
        Slots slots;
        // Empty when the strip has no mono or stereo switch; the command then takes the strip as
        // stereo.
        std::optional<std::string> mode;
        std::vector<fake::FakeMaker> units;
        std::vector<std::string> arguments;
        std::string answer; // the result line without the track
        // Stays empty when no format entry was pressed, either because the plug-in has no format
        // submenu or because the command ended earlier.
        Log formats;
    };
    const std::vector<fake::FakeMaker> monoOrStereo { { "Vesk", { { "VeskEQ", { "Mono", "Stereo" } } } } };
    const std::vector<fake::FakeMaker> stereoOnly { { "Vesk", { { "VeskEQ", { "Stereo" } } } } };
    const std::vector<fake::FakeMaker> noFormats { { "Vesk", { { "VeskEQ", {} } } } };
    const std::vector<fake::FakeMaker> surroundOnly { { "Vesk", { { "VeskEQ", { "5.1" } } } } };
    // Without --slot an instance elsewhere on the strip does not count as present: VeskEQ in slot
    // 2 still leads to a new one in slot 1. With --slot only that slot is judged, and a match
    // answers with the name shown there, not the one asked for. The reported format is the entry
    // really pressed, so a mono strip with only a stereo entry answers Stereo. A strip without
    // slots gives the same error as a full one.
    const Row rows[] = {
        { "a second instance goes into the first free slot", { none, "VeskEQ", none }, "Stereo", monoOrStereo, {},
          R"("format":"Stereo","ok":true,"plugin":"VeskEQ","slot":1)", { "Stereo" } },
        { "held by containment in another letter case", { none, none, "VESKEQ by Vesk" }, "Stereo", monoOrStereo, { "--slot", "3" },
          R"("alreadyPresent":true,"ok":true,"plugin":"VESKEQ by Vesk","slot":3)", {} },
        { "slot 12 of 8", Slots (8), "Stereo", monoOrStereo, { "--slot", "12" },
          R"("error":"slot 12 does not exist; the strip shows 8 slots","ok":false,"step":"insert-plugin")", {} },
        { "another plug-in in the slot", { none, "Verb" }, "Stereo", monoOrStereo, { "--slot", "2" },
          R"("error":"slot 2 already holds \"Verb\"; choose an empty slot","ok":false,"step":"insert-plugin")", {} },
        { "a mono strip", { none }, "Mono", monoOrStereo, {}, R"("format":"Mono","ok":true,"plugin":"VeskEQ","slot":1)", { "Mono" } },
        { "mono asked, only stereo offered: the entry pressed", { none }, "Mono", stereoOnly, {},
          R"("format":"Stereo","ok":true,"plugin":"VeskEQ","slot":1)", { "Stereo" } },
        { "no format submenu keeps the strip's format", { none }, "Mono", noFormats, {},
          R"("format":"Mono","ok":true,"plugin":"VeskEQ","slot":1)", {} },
        { "no switch is stereo", { none }, none, monoOrStereo, {}, R"("format":"Stereo","ok":true,"plugin":"VeskEQ","slot":1)", { "Stereo" } },
        { "neither format offered", { none }, "Mono", surroundOnly, {},
          R"("error":"no Mono format entry for \"VeskEQ\"","ok":false,"step":"insert-plugin")", {} },
        { "no slots at all", {}, "Stereo", monoOrStereo, {}, R"("error":"every Audio FX slot is occupied","ok":false,"step":"insert-plugin")", {} },
    };
    for (const auto& row : rows)
    {
        PluginDesk desk;
        desk.lead->strip.slots = row.slots;
        desk.lead->strip.channelMode = row.mode;
        desk.logic.audioUnits = row.units;
        // The track was already selected when the desk was built, so it is selected again once its
        // strip has been changed.
        desk.logic.selectTrack (desk.lead);
        std::vector<std::string> arguments { "insert-plugin", "--track-index", "1", "--name", "VeskEQ" };
        arguments.insert (arguments.end(), row.arguments.begin(), row.arguments.end());
        auto line = desk.run (arguments).resultLine;
        const auto trackKey = line.find (R"(,"track":)");
        // Cuts from the comma before the track up to, but not including, the last brace:
        // {"slot":1,"track":{...}} becomes {"slot":1}. This relies on the track being the last key
        // of the answer. Error answers carry no track and stay whole.
        if (trackKey != std::string::npos)
            line.erase (trackKey, line.size() - 1 - trackKey);
        EXPECT_EQ (line, "{" + row.answer + "}") << row.what;
        EXPECT_EQ (desk.logic.pressedFormats, row.formats) << row.what;
        // A plug-in that is already there must be recognised from the strip alone, without opening
        // a menu.
        if (std::string (row.answer).find ("alreadyPresent") != std::string::npos)
        {
            EXPECT_TRUE (desk.logic.openedMenus.empty()) << row.what;
        }
    }
}

TEST (DriverPlugins, RemoveAndListAnswerBySlot)
{
    PluginDesk desk;
    // Index 1 of the fake is slot 2 on the command line.
    desk.bass->strip.slots[1] = "VeskEQ";
    desk.bass->strip.channelMode = "Mono";
    // Free slots are listed with null instead of being left out, so a slot number always matches
    // its place in the list. Track 2 is reported as selected although the desk started on track 1:
    // the command selects the track it reads.
    EXPECT_EQ (desk.run ({ "list-plugins", "--track-index", "2" }).resultLine,
               R"({"audio":true,"mode":"Mono","ok":true,"slots":[{"plugin":null,"slot":1},{"plugin":"VeskEQ","slot":2},{"plugin":null,"slot":3},{"plugin":null,"slot":4},{"plugin":null,"slot":5},{"plugin":null,"slot":6},{"plugin":null,"slot":7},{"plugin":null,"slot":8}],"track":{"index":2,"muted":false,"name":"Bass","selected":true,"type":"audio"}})");
    // The name acts as a safeguard: when it does not match what the slot holds, the command
    // refuses and leaves the plug-in in place.
    EXPECT_EQ (desk.run ({ "remove-plugin", "--track-index", "2", "--slot", "2", "--name", "Verb" }).resultLine,
               R"({"error":"slot 2 holds \"VeskEQ\", not \"Verb\"; nothing was removed","ok":false,"step":"remove-plugin"})");
    EXPECT_EQ (desk.bass->strip.slots[1], std::optional<std::string> ("VeskEQ"));
    // An empty slot counts as success, so the command can be repeated. The answer then echoes the
    // requested name, as there is no loaded one to report.
    EXPECT_EQ (desk.run ({ "remove-plugin", "--track-index", "2", "--slot", "1", "--name", "VeskEQ" }).resultLine,
               R"({"alreadyEmpty":true,"ok":true,"removed":"VeskEQ","slot":1,"track":{"index":2,"muted":false,"name":"Bass","selected":true,"type":"audio"}})");
    // The name matches in any letter case, and the answer gives it as the slot showed it.
    EXPECT_EQ (desk.run ({ "remove-plugin", "--track-index", "2", "--slot", "2", "--name", "veskeq" }).resultLine,
               R"({"ok":true,"removed":"VeskEQ","slot":2,"track":{"index":2,"muted":false,"name":"Bass","selected":true,"type":"audio"}})");
    EXPECT_FALSE (desk.bass->strip.slots[1]);
    // Four commands ran but only one menu was opened: listing, the refused removal and the empty
    // slot did without.
    EXPECT_EQ (desk.logic.openedMenus, (Log { "list" }));

    // The strip leaves the Inspector once "No Plug-in" is pressed: unreadable counts as gone.
    desk.bass->strip.slots[0] = "Verb";
    // A negative delay means that the fake never empties the slot, so the run can succeed only
    // because the strip can no longer be read. The answer still calls Bass selected, which shows
    // that its track details were taken before the selection moved to Lead.
    desk.logic.removeDelay = -1.0;
    desk.logic.onNoPlugin = [&] { desk.logic.selectTrack (desk.lead); };
    EXPECT_EQ (desk.run ({ "remove-plugin", "--track-index", "2", "--slot", "1", "--name", "Verb" }).resultLine,
               R"({"ok":true,"removed":"Verb","slot":1,"track":{"index":2,"muted":false,"name":"Bass","selected":true,"type":"audio"}})");
}

// The Output strip is looked for in the Inspector first, and the Mixer is opened only if it is not
// there. Answers for it carry a target in place of a track.
TEST (DriverPlugins, TheOutputIsFoundInTheInspectorOrInTheMixer)
{
    PluginDesk inInspector;
    inInspector.logic.outputInInspector = true;
    inInspector.logic.output.slots[0] = "Limiter";
    // The first 60 characters end right after the first "plugin" key, so this compares the audio
    // flag, the mode and the start of the slot list.
    EXPECT_EQ (inInspector.run ({ "list-plugins", "--output" }).resultLine.substr (0, 60),
               R"({"audio":false,"mode":"Stereo","ok":true,"slots":[{"plugin":)");
    EXPECT_EQ (inInspector.clickLog(), (Log { "Inspector", "Inspector" }));

    PluginDesk mixer;
    // No name is given: for the output the plug-in defaults to VeskEQ.
    const auto inserted = mixer.run ({ "insert-plugin", "--output" });
    EXPECT_EQ (inserted.resultLine, R"({"format":"Stereo","ok":true,"plugin":"VeskEQ","slot":1,"target":"Stereo Out"})");
    // The Mixer was opened after the Inspector and is therefore closed before it.
    EXPECT_EQ (mixer.clickLog(), (Log { "Inspector", "Mixer", "audio plug-in", "Mixer", "Inspector" }));
    EXPECT_FALSE (mixer.logic.mixerShown);
    EXPECT_EQ (mixer.logic.output.slots[0], std::optional<std::string> ("VeskEQ"));

    PluginDesk shown;
    shown.logic.mixerShown = true;
    // The flag was set directly rather than through a click, so the strips are laid out again to
    // match it.
    shown.logic.layoutStrips();
    EXPECT_EQ (shown.run ({ "list-plugins", "--output" }).resultLine.find (R"("target":"Stereo Out")") != std::string::npos, true);
    EXPECT_EQ (shown.clickLog(), (Log { "Inspector", "Inspector" })) << "a Mixer already shown is left alone";
    EXPECT_TRUE (shown.logic.mixerShown);

    PluginDesk noMixer;
    // With the Mixer button gone there is no second place to look, and the error names both places
    // that were tried.
    noMixer.logic.mixerButton->gone = true;
    EXPECT_EQ (noMixer.run ({ "list-plugins", "--output" }).resultLine,
               R"({"error":"the Output strip is not in the Inspector and the Mixer button was not found","ok":false,"step":"list-plugins"})");
}
// Calls revealStripTop directly to separate the two halves of its work: the clicks that make room
// and the clicks of the undo function it returns.
TEST (DriverPlugins, RevealFoldsInOrderAndPutsBackOnlyWhatStillDiffers)
{
    const std::string hidden = "the Audio FX slots stays hidden even with Quick Help and the Inspector's Region and Track sections "
                               "folded; enlarge the Logic window";
    struct Row
    {
        const char* what;
        std::function<void (PluginDesk&)> setUp;
        // Whether an undo function should come back. A strip that was visible from the start
        // returns none, which is still a success.
        bool undo;
        std::string failure;
        // Clicks made by the call itself. When it fails, this includes putting back what it had
        // folded, since no undo function is returned then.
        Log folding;
        Log putBack;
    };
    const Row rows[] = {
        { "a top edge level with the strip area is not clipped", [] (PluginDesk& d) { d.logic.stripTopHidden = 10; }, false, "", {}, {} },
        { "a top edge one point above is", [] (PluginDesk& d) { d.logic.stripTopHidden = 11; }, true, "", { "Quick Help" }, { "Quick Help" } },
        { "Quick Help already off: the sections at once",
          [] (PluginDesk& d) {
              // Quick Help is off before the call, so it is neither clicked now nor turned on by
              // the undo.
              d.logic.stripTopHidden = 150;
              d.logic.setQuickHelp (false);
          },
          true, "", { "Region" }, { "Region" } },
        { "Quick Help that never turns off is left as it is",
          [] (PluginDesk& d) {
              // The click on Quick Help is made but frees no room, so Track has to fold as well as
              // Region. As Quick Help never changed, the undo must not click it, which would turn
              // it off.
              d.logic.stripTopHidden = 150;
              d.logic.quickHelpDelay = -1.0;
          },
          true, "", { "Quick Help", "Region", "Track" }, { "Track", "Region" } },
        { "Quick Help that turns off late is put back",
          [] (PluginDesk& d) {
              // Quick Help goes off only 2.5 s after its click, when the call no longer counts on
              // it. The undo still has to notice the change, so it judges by the state at the time
              // it runs.
              d.logic.stripTopHidden = 250;
              d.logic.quickHelpDelay = 2.5;
          },
          true, "", { "Quick Help", "Region", "Track" }, { "Track", "Region", "Quick Help" } },
        { "Region already folded: Track next",
          [] (PluginDesk& d) {
              // Folds Region through AXPress, which leaves no entry in the click log. The section
              // was folded before the call, so the undo must leave it folded.
              d.logic.stripTopHidden = 300;
              (void) d.region->triangle->perform ("AXPress");
          },
          true, "", { "Quick Help", "Track" }, { "Track", "Quick Help" } },
        { "both already folded and still hidden",
          [] (PluginDesk& d) {
              // With both sections folded beforehand only Quick Help is left to try, and that is
              // not enough for 500. The second Quick Help entry is the call restoring it before it
              // fails.
              d.logic.stripTopHidden = 500;
              (void) d.region->triangle->perform ("AXPress");
              (void) d.track->triangle->perform ("AXPress");
          },
          false, hidden, { "Quick Help", "Quick Help" }, {} },
        { "a triangle deaf to clicks gets AXPress and is recorded",
          [] (PluginDesk& d) {
              // The click on Region is logged but has no effect, and the AXPress that follows does
              // the folding. It must still be recorded as folded, or the undo would leave Region
              // closed.
              d.logic.stripTopHidden = 150;
              d.region->foldDelay = -1.0;
          },
          true, "", { "Quick Help", "Region" }, { "Region", "Quick Help" } },
        { "sections that never fold are not clicked back",
          [] (PluginDesk& d) {
              // Neither a click nor AXPress folds these sections. A click to put them back would
              // change something that was never altered, so only Quick Help is restored.
              d.logic.stripTopHidden = 250;
              d.region->folds = false;
              d.track->folds = false;
          },
          false, hidden, { "Quick Help", "Region", "Track", "Quick Help" }, {} },
    };
    for (const auto& row : rows)
    {
        PluginDesk desk;
        // Shown directly instead of through a command, which keeps the Inspector's own clicks out
        // of the log.
        desk.logic.setInspectorShown (true);
        row.setUp (desk);
        desk.logic.layoutStrips();
        auto platform = desk.desktop.platform();
        Context ctx (platform, "insert-plugin");
        ASSERT_TRUE (Logic::require (ctx).ok());
        const AX root (desk.window);
        auto strip = ChannelStrip::forSelectedTrack (ctx, root, "Lead");
        ASSERT_TRUE (strip.ok()) << row.what;
        // The result has two layers: the outer one says whether the slot could be revealed, the
        // inner one whether there is anything to undo.
        auto undo = commands::revealStripTop (ctx, root, strip->slots().front().element, "Audio FX slots", "insert-plugin");
        EXPECT_EQ (desk.clickLog(), row.folding) << row.what;
        if (! row.failure.empty())
        {
            ASSERT_FALSE (undo.ok()) << row.what;
            EXPECT_EQ (undo.error().step, "insert-plugin");
            EXPECT_EQ (undo.error().message, row.failure);
            continue;
        }
        ASSERT_TRUE (undo.ok()) << row.what << ": " << undo.error().message;
        EXPECT_EQ (undo->has_value(), row.undo) << row.what;
        // Empties the log so that the next comparison sees the undo's clicks alone.
        desk.logic.clicks.clear();
        if (*undo)
            (**undo)();
        EXPECT_EQ (desk.clickLog(), row.putBack) << row.what;
    }
}

// Exercises the building blocks the commands share: matching a slot by name, reading and sorting
// slots, finding a strip, and telling plug-in windows from others.
TEST (DriverPlugins, StripsSlotsAndPluginWindows)
{
    PluginDesk desk;
    desk.logic.setInspectorShown (true);
    auto platform = desk.desktop.platform();
    Context ctx (platform, "list-plugins");
    // Has to succeed first, because the window helpers at the end dereference ctx.driving.
    ASSERT_TRUE (Logic::require (ctx).ok());
    const AX root (desk.window);

    // Containment both ways, any letter case; the empty name holds nothing.
    const ChannelStrip::Slot held { {}, std::string ("VeskEQ") }, unnamed { {}, std::string() }, empty { {}, std::nullopt };
    // Either name may be part of the other: "Esk" lies inside "VeskEQ", and "VeskEQ" lies inside
    // "VeskEQ Stereo".
    EXPECT_TRUE (held.holds ("veskeq"));
    EXPECT_TRUE (held.holds ("Esk"));
    EXPECT_TRUE (held.holds ("VeskEQ Stereo"));
    EXPECT_FALSE (held.holds (""));
    EXPECT_FALSE (unnamed.holds ("VeskEQ"));
    EXPECT_FALSE (empty.holds ("VeskEQ"));

    // Slots sort stably by their top edge; one without a frame counts as 0.
    auto item = fake::FakeNode::make ("AXLayoutItem");
    // The children are added out of order on purpose. Their top edges are 50, 20, 20 and
    // unreadable, so the sorted order is the unreadable one, Level, same, low. Level stays ahead
    // of same because it was added first.
    auto low = item->add ("AXButton", { { "AXDescription", std::string ("audio plug-in") }, { "AXTitle", std::string ("low") } });
    low->setFrame ({ { 0, 50 }, { 10, 10 } });
    // A loaded slot is a group with an "open" button inside, and the group's description is the
    // plug-in's name. A plain "audio plug-in" button is also a slot.
    auto level = item->add ("AXGroup", { { "AXDescription", std::string ("Level") } });
    level->add ("AXButton", { { "AXDescription", std::string ("open") } });
    level->setFrame ({ { 0, 20 }, { 10, 10 } });
    auto same = item->add ("AXButton", { { "AXDescription", std::string ("audio plug-in") }, { "AXTitle", std::string ("same") } });
    same->setFrame ({ { 0, 20 }, { 10, 10 } });
    auto unread = item->add ("AXGroup");
    unread->add ("AXButton", { { "AXDescription", std::string ("open") } });
    // The record button is not a slot, which is why five children give four slots.
    item->add ("AXButton", { { "AXDescription", std::string ("record") } });
    const auto slots = ChannelStrip { AX (item) }.slots();
    ASSERT_EQ (slots.size(), 4u);
    EXPECT_EQ (slots[0].loadedName, std::optional<std::string> ("")) << "unreadable frame: top edge 0";
    EXPECT_EQ (slots[1].loadedName, std::optional<std::string> ("Level"));
    EXPECT_EQ (slots[2].element.textOrEmpty ("AXTitle"), "same");
    EXPECT_EQ (slots[3].element.textOrEmpty ("AXTitle"), "low");
    EXPECT_TRUE (ChannelStrip { AX (item) }.isAudio());

    // The output found by its bounce button when it is named otherwise.
    desk.logic.outputName = "Main";
    desk.logic.outputInInspector = true;
    desk.logic.layoutStrips();
    auto output = ChannelStrip::forInspectorOutput (ctx, root);
    // Two checks, because an Inspector without an output strip is a normal answer and not an
    // error; the commands go on to the Mixer in that case.
    ASSERT_TRUE (output.ok() && output->has_value());
    EXPECT_FALSE ((*output)->isAudio());

    // Another track in the Inspector: the full 3 s, then "channel-strip".
    const double before = desk.desktop.clock.now();
    // Lead is the selected track, so its strip is the one showing and a search for Bass cannot
    // succeed. The search keeps looking for the whole period, as a strip may appear late.
    auto other = ChannelStrip::forSelectedTrack (ctx, root, "Bass");
    ASSERT_FALSE (other.ok());
    EXPECT_EQ (other.error().step, "channel-strip");
    EXPECT_EQ (other.error().message, "the Inspector channel strip for \"Bass\" is not showing even after View > Show Inspector");
    EXPECT_NEAR (desk.desktop.clock.now() - before, 3.0, 0.15);

    // Plug-in windows: titled floating windows and dialogs, not alerts or the open panel.
    desk.logic.addPluginWindow ("VeskEQ");
    // This window does not close when asked. It is counted as a plug-in window, but closing
    // reports 1 of 2 and leaves it behind.
    desk.logic.addPluginWindow ("Verb", false);
    desk.logic.addPluginWindow ("");
    desk.logic.addWindow ("Open", "AXDialog")->set ("AXIdentifier", std::string ("open-panel"));
    // The alert is given a title so that it is left out for being an alert and not merely for
    // lacking one.
    desk.logic.addAlert ({ "Really?" }, { "OK" })->set ("AXTitle", std::string ("Alert"));
    EXPECT_EQ (commands::pluginWindows (*ctx.driving).size(), 2u);
    EXPECT_EQ (commands::closePluginWindows (*ctx.driving), 1);
    EXPECT_EQ (commands::pluginWindows (*ctx.driving).size(), 1u);
}

// Error messages quote what a menu showed, but only up to a limit: 40 entries of a plain menu, and
// 12 makers with 6 plug-ins each for the Audio Units.
TEST (DriverPlugins, MenuMessagesCapTheirLists)
{
    fake::FakeRun run ("insert-plugin");
    auto menu = fake::FakeNode::make ("AXMenu");
    for (int i = 1; i <= 50; ++i)
        menu->add ("AXMenuItem", { { "AXTitle", "Entry " + std::to_string (i) } });
    menu->add ("AXMenuItem", { { "AXTitle", std::string() } });
    auto missing = commands::submenu (run.ctx, "Audio Units", AX (menu));
    ASSERT_FALSE (missing.ok());
    EXPECT_EQ (missing.error().step, "plugin-menu");
    // The closing bracket straight after entry 40 shows that the list ends there.
    EXPECT_NE (missing.error().message.find ("\"Entry 40\"]"), std::string::npos) << missing.error().message;
    EXPECT_EQ (missing.error().message.find ("Entry 41"), std::string::npos);

    auto units = fake::FakeNode::make ("AXMenu");
    for (int i = 1; i <= 14; ++i)
    {
        auto maker = units->add ("AXMenuItem", { { "AXTitle", "Maker " + std::to_string (i) } });
        // The maker has to accept AXPress, since its plug-ins are reached by pressing it; its
        // submenu is already in place as a child.
        maker->onAction ("AXPress", [] { return true; });
        auto plugins = maker->add ("AXMenu");
        for (int j = 1; j <= 8; ++j)
            plugins->add ("AXMenuItem", { { "AXTitle", "P" + std::to_string (j) } });
    }
    auto notFound = commands::chooseAudioUnit (run.ctx, "Nope", "Stereo", AX (units));
    ASSERT_FALSE (notFound.ok());
    const auto& message = notFound.error().message;
    // Looks for the last maker still listed together with its last plug-in, so both limits are
    // checked in one text. The two searches after it make sure that nothing beyond them slips in.
    EXPECT_NE (message.find ("Maker 12: [\\\"P1\\\", \\\"P2\\\", \\\"P3\\\", \\\"P4\\\", \\\"P5\\\", \\\"P6\\\"]\"]"), std::string::npos) << message;
    EXPECT_EQ (message.find ("Maker 13"), std::string::npos);
    EXPECT_EQ (message.find ("P7"), std::string::npos);

    // A menu without entries gives the same message with an empty list, not an error of its own.
    auto none = commands::chooseAudioUnit (run.ctx, "Nope", "Stereo", AX (fake::FakeNode::make ("AXMenu")));
    ASSERT_FALSE (none.ok());
    EXPECT_EQ (none.error().message,
               "Audio Unit \"Nope\" was not found in Logic's Audio Units menu; is the component installed and validated? Saw []");
}
} // namespace
} // namespace vesk::logic
