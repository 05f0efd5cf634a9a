#pragma once
// A scripted desktop and DAW read from a JSON file, so that the real driver
// entry can run against it in a child process; written back with the virtual
// time and the events the run posted, so runs in a row see one DAW.
//
// The file is one object; every key may be left out:
//   "clock": virtual seconds at the start (1000)
//   "trusted": the driver's accessibility trust (true)
//   "driverPid", "responsible": process ids; "processNames": {"<pid>": name}
//   "environment": {name: value}, over the VESKEQ_ variables the program got
//   "musician": {"pointerUntil": virtual seconds}: the mouse moves every 0.5 s until then
//   "screen": {"frame": [x, y, w, h], "visible": [x, y, w, h]} (bottom-left origin)
//   "apps": [{"pid", "name", "bundleId", "path", "front"}]
//   "logic": null, or {"pid", "bundlePath", "localizations", "appleLanguages",
//            "hidden", "front", "frontAfterRequests", "automation" (answer code), "terminated",
//            "quit": {"unsaved": [project names asking their save question], "dontSave": title}
//                    (Logic Pro > Quit Logic Pro),
//            "menus": [titles], "opensPluginWindow" (true), "chordDelay" (seconds the
//            new-track key chord takes; negative: ignored), "asksAboutRegions" (Command-Delete
//            asks "Delete Track and Regions?" first),
//            "audioUnits": [{"title", "plugins": [{"name", "formats": [titles]}]}],
//            "windows": [{"title", "subrole", "document", "description", "main", "frame",
//                         "controlBar": {"tempo": text or null, "signature": [parts] or null},
//                         "alert": {"texts": [...], "buttons": [...], "staysOpen"},
//                         "tracksArea": {"visibleRows", "selectionByRecordEnable",
//                                        "tracks": [{"name", "audio", "muted", "armed", "selected",
//                                                    "inputMonitoring" (text or null), "hasMute",
//                                                    "muteDelay" (seconds; negative: never),
//                                                    "plugins": [name or null], "channelMode" (text or null)}]},
//                         "inspector": {"shown"} (the control bar's Inspector button),
//                         "strips": {"quickHelp" (on; absent: no Quick Help button), "stripTopHidden",
//                                    "sections": [titles], "mixerButton" (true), "outputInInspector",
//                                    "output": {"name", "plugins": [name or null]}},
//                         "trackMenu": true (Track > New Audio Track and Rename Track),
//                         "import": {"regions": [{"description", "x"}], "delay", "sampleRateAlerts"}
//                                   (File > Import > Audio File…; the playhead thumb's centre at x 405),
//                         "export": {"files": [names], "steps", "progressSeconds", "asSheet"}
//                                   (File > Export > All Tracks as Audio Files…, writing real WAV files),
//                         "transport": {"playing", "pressWorks", "clickWorks", "buttonShowsPlaying",
//                                       "reactDelay", "movesAfterStop"}}]}
//   "events": the events earlier runs posted, each {"kind", "code", "down",
//             "flags", "x", "y", "clickState", "time"}
// Writing it back updates "clock", "events", "logic"'s "hidden", "front", "terminated" and "quit"'s "unsaved",
// every track (added ones too) with its name, state and "plugins", the output's "plugins",
// Quick Help's and the Inspector's state, the transport's, and
// drops the windows the run closed.

#include "tools/logic_driver/src/Json.h"
#include "tools/logic_driver/testing/FakeLogic.h"

#include <memory>
#include <optional>
#include <string>

namespace vesk::logic::fake
{
class Scenario
{
public:
    // None, with the reason, when the text is not a scenario.
    static std::unique_ptr<Scenario> fromText (const std::string& text, std::string& problem);
    static std::unique_ptr<Scenario> fromFile (const std::string& path, std::string& problem);

    std::string toText();
    bool save (const std::string& path);

    FakeDesktop desktop;
    std::unique_ptr<FakeLogic> logic;

private:
    Json original;
    // The node built from each window of the file, in its order.
    std::vector<NodeRef> windowNodes;
    size_t eventsBefore = 0;
};
} // namespace vesk::logic::fake
