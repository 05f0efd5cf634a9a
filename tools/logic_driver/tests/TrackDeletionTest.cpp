// disarm-tracks and delete-track against the fake DAW.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeProject.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk::logic
{
namespace
{
// Runs disarm-tracks and delete-track over a fake project with three tracks: one of the
// musician's, one ending in "(VeskEQ)", and one without Record Enable. The guard on deletion is
// tested from both sides, by what the command answers and by which names are left in the list
// afterwards. Several cases delay or drop the key, or move the selection in mid-run, because a
// second attempt at that moment could delete a different track.
struct DeletionDesk : fake::FakeProject
{
    DeletionDesk() : FakeProject (6)
    {
        menu = logic.addDeleteCommand();
        lead = logic.addTrack ("Lead Vox");
        guide = logic.addTrack ("Guide (VeskEQ)");
        keys = logic.addTrack ("Keys", false);
        // In this desk's default mode a selected track is armed by being selected, so Lead Vox
        // starts out armed although its own flag was never set.
        logic.selectTrack (lead);
    }
    std::string run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform).resultLine;
    }
    // Names in list order, so a comparison shows which track went and not merely that one did.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& t : logic.tracks)
            out.push_back (t->name);
        return out;
    }
    fake::MenuItemRef menu;
    fake::TrackRef lead, guide, keys;
};

using Names = std::vector<std::string>;

TEST (DriverTrackDeletion, DisarmClicksEachArmedTrackAndNamesHow)
{
    {
        DeletionDesk desk;
        desk.logic.selectionByRecordEnable = false;
        // Selected again after the mode has changed, so that the selection is made under the new
        // mode and arms nothing.
        desk.logic.selectTrack (desk.lead);
        EXPECT_EQ (desk.run ({ "disarm-tracks" }), R"({"disarmed":[],"ok":true})");
        EXPECT_TRUE (desk.logic.clicks.empty());
    }
    {
        DeletionDesk desk;
        desk.guide->armed = true;
        // A changed field shows in the header once the track is refreshed, and the header is what
        // the driver reads.
        desk.logic.refreshTrack (desk.guide);
        // The x in the raw string's delimiter is needed because the text itself contains )" after
        // VeskEQ, which would end a plain raw string there.
        EXPECT_EQ (desk.run ({ "disarm-tracks" }),
                   R"x({"disarmed":[{"index":1,"name":"Lead Vox","was":"armed by selection"},{"index":2,"name":"Guide (VeskEQ)","was":"armed"}],"ok":true})x");
        EXPECT_EQ (desk.keys->recordClicks, 0) << "no Record Enable: passed over";
    }
    {
        DeletionDesk desk;
        desk.guide->armed = true;
        // The click arrives but track 2 stays armed. The answer is then the error alone, without a
        // list of what was disarmed, so the first track has to be checked on the fake itself.
        desk.guide->recordClickWorks = false;
        desk.logic.refreshTrack (desk.guide);
        EXPECT_EQ (desk.run ({ "disarm-tracks" }),
                   "{\"error\":\"track 2 \xE2\x80\x9C" "Guide (VeskEQ)\xE2\x80\x9D is still record-enabled after clicking it\",\"ok\":false,\"step\":\"disarm-tracks\"}");
        EXPECT_TRUE (desk.lead->selectionDisarmed) << "the track before stays disarmed";
    }
}

TEST (DriverTrackDeletion, DeleteGuardsTheMusiciansTracksAndChecksTheListAfter)
{
    using Setup = std::function<void (DeletionDesk&)>;
    struct Row
    {
        const char* what;
        Setup setUp;
        std::vector<std::string> arguments;
        // An empty line stands for "fails at find-track", where the rest of the message is not
        // compared.
        std::string line;
        Names after;
        // Presses of the Delete command in the menu, which the driver turns to after the key has
        // had no effect.
        int menuPresses;
    };
    const auto nothing = [] (DeletionDesk&) {};
    const Names all { "Lead Vox", "Guide (VeskEQ)", "Keys" };
    const Names withoutGuide { "Lead Vox", "Keys" };
    const std::string deleted = R"x({"deleted":"Guide (VeskEQ)","index":2,"ok":true})x";
    // The marker counts at the end of a name only: "Guide (VeskEQ)" may go, "Guide (VeskEQ) 2" may
    // not, and --force lifts the rule even for "Lead Vox".
    const Row rows[] = {
        { "a track of ours", nothing, { "--index", "2" }, deleted, withoutGuide, 0 },
        { "the musician's own", nothing, { "--index", "1" },
          R"x({"error":"refusing to delete \"Lead Vox\": only tracks ending in \"(VeskEQ)\" are deletable without --force","ok":false,"step":"delete-track"})x",
          all, 0 },
        { "the marker with more after it", [] (DeletionDesk& d) { d.guide->name = "Guide (VeskEQ) 2"; d.logic.refreshTrack (d.guide); },
          { "--index", "2" },
          R"x({"error":"refusing to delete \"Guide (VeskEQ) 2\": only tracks ending in \"(VeskEQ)\" are deletable without --force","ok":false,"step":"delete-track"})x",
          { "Lead Vox", "Guide (VeskEQ) 2", "Keys" }, 0 },
        { "--force deletes any track", nothing, { "--index", "1", "--force" }, R"({"deleted":"Lead Vox","index":1,"ok":true})",
          { "Guide (VeskEQ)", "Keys" }, 0 },
        { "the regions question is answered", [] (DeletionDesk& d) { d.logic.asksAboutRegions = true; }, { "--index", "2" }, deleted,
          withoutGuide, 0 },
        { "an ignored key: the menu", [] (DeletionDesk& d) { d.logic.deleteDelay = -1; }, { "--index", "2" }, deleted, withoutGuide, 1 },
        { "a late key while the menu stays open: one track gone",
          [] (DeletionDesk& d) {
              // The key takes effect after 2.5 s, by which time the menu item has been pressed
              // once and has ignored it. Keys must still be there at the end, as a second deletion
              // would take another track.
              d.logic.deleteDelay = 2.5;
              d.menu->ignoresPress = true;
              d.menu->leavesMenuOpen = true;
          },
          { "--index", "2" }, deleted, withoutGuide, 1 },
        { "the key did nothing and the selection moved: the menu is not pressed",
          [] (DeletionDesk& d) {
              d.logic.deleteDelay = -1;
              // The capture copies the present handler before it is replaced, so events still
              // reach the fake. On the key going down the selection jumps to Lead Vox. A press of
              // the menu would now delete that track, so the driver has to check the selection
              // again and stop with 0 presses.
              d.desktop.onEvent = [&d, deliver = d.desktop.onEvent] (const fake::PostedEvent& e) {
                  deliver (e);
                  if (e.kind == fake::PostedEvent::Kind::key && e.code == 51 && e.down)
                      d.logic.selectTrack (d.lead);
              };
          },
          { "--index", "2" },
          R"({"error":"track 2 is no longer the only selected track, so nothing was deleted","ok":false,"step":"delete-track"})", all, 0 },
        { "the selection moved to the guarded track's neighbour first is put back by index",
          [] (DeletionDesk& d) {
              auto header = d.guide->header->onClick;
              // The first click on the header selects Guide and then at once moves the selection
              // to Keys. With the old handler put back, the next click holds, so Guide is deleted
              // and Keys stays.
              d.guide->header->onClick = [&d, header] (int state) {
                  header (state);
                  d.logic.selectTrack (d.keys);
                  d.guide->header->onClick = header; // last: this replaces the running handler
              };
          },
          { "--index", "2" }, deleted, withoutGuide, 0 },
        { "an index no track has", nothing, { "--index", "7" }, "", all, 0 },
        { "no index", nothing, {}, R"({"error":"missing --index","ok":false,"step":"args"})", all, 0 },
    };
    for (const auto& row : rows)
    {
        // A new desk for each row, as a deletion changes the list that the next row would start
        // from.
        DeletionDesk desk;
        row.setUp (desk);
        std::vector<std::string> arguments { "delete-track" };
        arguments.insert (arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto line = desk.run (arguments);
        if (row.line.empty())
            EXPECT_NE (line.find (R"("step":"find-track")"), std::string::npos) << row.what << ": " << line;
        else
            EXPECT_EQ (line, row.line) << row.what;
        // Checked after refusals too, where the full list of names must still be there.
        EXPECT_EQ (desk.names(), row.after) << row.what;
        EXPECT_EQ (desk.menu->presses, row.menuPresses) << row.what;
    }
}
} // namespace
} // namespace vesk::logic
