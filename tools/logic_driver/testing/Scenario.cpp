/*
 * Turns a JSON description into a fake desktop with its applications and windows, and writes the
 * state back after a run so that the next run can carry on from it. Reading goes from the clock
 * and desktop settings to the applications, then the DAW and its windows, because later steps read
 * the clock and attach to what earlier ones made. The parsed description is kept unchanged;
 * writing copies it and overwrites just the fields a run may alter, so other keys pass through.
 * Window nodes are matched to their JSON entries by position, which both directions must respect.
 * Saving goes through a temporary file that then replaces the target.
 */
#include "tools/logic_driver/testing/Scenario.h"

#include "tools/logic_driver/testing/JsonRead.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesk::logic::fake
{
namespace
{
// Returns null both for a missing key and for a value that is not an object, so callers can look
// up a key without checking the kind first. The pointer leads into the given object and is valid
// only while that object stays alive and unchanged.
const Json* member (const Json& object, const std::string& key)
{
    const auto* map = object.object();
    if (! map)
        return nullptr;
    const auto found = map->find (key);
    return found == map->end() ? nullptr : &found->second;
}

// Accepts integers and decimals alike. A value of another kind counts as missing, so the default a
// caller gives with value_or applies to it too.
std::optional<double> number (const Json& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (! v)
        return std::nullopt;
    if (const auto* i = v->integer())
        return static_cast<double> (*i);
    if (const auto* d = v->decimal())
        return *d;
    return std::nullopt;
}

std::optional<std::string> text (const Json& object, const std::string& key)
{
    const auto* v = member (object, key);
    return v && v->string() ? std::optional<std::string> (*v->string()) : std::nullopt;
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback.
bool flag (const Json& object, const std::string& key, bool fallback)
{
    const auto* v = member (object, key);
    return v && v->boolean() ? *v->boolean() : fallback;
}

// Items that are not strings are left out, so the result can be shorter than the array. Where
// positions matter, slotNames is the one to use.
std::optional<std::vector<std::string>> texts (const Json& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (! v || ! v->array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v->array())
        if (item.string())
            out.push_back (*item.string());
    return out;
}

// Four numbers: x and y, then width and height. An array of another length gives nothing, while an
// item that is not a number becomes 0.
std::optional<Rect> rect (const Json& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (! v || ! v->array() || v->array()->size() != 4)
        return std::nullopt;
    double n[4] {};
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& item = (*v->array())[i];
        n[i] = item.integer() ? static_cast<double> (*item.integer()) : item.decimal() ? *item.decimal() : 0.0;
    }
    return Rect { { n[0], n[1] }, { n[2], n[3] } };
}

// Slot names, null for an empty slot.
std::optional<std::vector<std::optional<std::string>>> slotNames (const Json& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (! v || ! v->array())
        return std::nullopt;
    std::vector<std::optional<std::string>> out;
    // Every item keeps its place: ["A", null, "B"] gives three slots with the middle one empty.
    for (const auto& item : *v->array())
        out.push_back (item.string() ? std::optional<std::string> (*item.string()) : std::nullopt);
    return out;
}

// The reverse of slotNames: an empty slot is written as null, so the slots after it keep their
// positions through a save and reload.
Json slotsJson (const FakeStrip& strip)
{
    JsonArray out;
    for (const auto& slot : strip.slots)
        out.push_back (slot ? Json (*slot) : Json());
    return out;
}

void buildStrips (FakeLogic& logic, const NodeRef& window, const Json& strips)
{
    logic.quickHelpOn = flag (strips, "quickHelp", true);
    logic.stripTopHidden = number (strips, "stripTopHidden").value_or (0.0);
    logic.outputInInspector = flag (strips, "outputInInspector", false);
    if (const auto* output = member (strips, "output"))
    {
        logic.outputName = text (*output, "name").value_or ("Stereo Out");
        // Without a plugins list the slots keep the values they already had; an empty list clears
        // them.
        if (auto names = slotNames (*output, "plugins"))
            logic.output.slots = *names;
    }
    // The quickHelp key counts twice: its value was read into quickHelpOn above, and its mere
    // presence is passed on here. toText therefore writes it back only where it already existed,
    // as adding it would change the next run's window.
    logic.addStrips (window, member (strips, "quickHelp") != nullptr, flag (strips, "mixerButton", true));
    for (const auto& title : texts (strips, "sections").value_or (std::vector<std::string> {}))
        logic.addSection (title);
    // Laid out last, once the strips and all sections have been added.
    logic.layoutStrips();
}

void buildTracks (FakeLogic& logic, const NodeRef& window, const Json& area)
{
    logic.selectionByRecordEnable = flag (area, "selectionByRecordEnable", true);
    // The area is added before the track list is looked at, so a description without tracks still
    // gets an empty area.
    logic.addTracksArea (window, static_cast<int> (number (area, "visibleRows").value_or (8)));
    const auto* list = member (area, "tracks");
    if (! list || ! list->array())
        return;
    TrackRef chosen;
    for (const auto& described : *list->array())
    {
        auto track = logic.addTrack (text (described, "name").value_or (""), flag (described, "audio", true));
        track->muted = flag (described, "muted", false);
        track->armed = flag (described, "armed", false);
        track->hasMute = flag (described, "hasMute", true);
        track->muteDelay = number (described, "muteDelay").value_or (0.0);
        if (auto names = slotNames (described, "plugins"))
            track->strip.slots = *names;
        // Three cases: a missing key leaves what addTrack set, a string sets the mode, and null or
        // another kind clears it. inputMonitoring below works the same way, and toText relies on
        // it by writing null for no value.
        if (const auto* mode = member (described, "channelMode"))
            track->strip.channelMode = mode->string() ? std::optional<std::string> (*mode->string()) : std::nullopt;
        track->strip.record = track->audio;
        if (const auto* monitoring = member (described, "inputMonitoring"))
            track->inputMonitoring = monitoring->string() ? std::optional<std::string> (*monitoring->string()) : std::nullopt;
        // If several tracks are marked as selected, the last one wins.
        if (flag (described, "selected", false))
            chosen = track;
        // Called after the fields above are filled in, so it works from the described state and
        // not from the defaults of a new track.
        logic.refreshTrack (track);
    }
    // The reference is empty when no track was marked as selected.
    logic.selectTrack (chosen);
}

// Builds one window and always returns one node, even for an entry with no usable keys. toText
// depends on this to pair nodes with entries by position.
NodeRef buildWindow (FakeLogic& logic, const Json& described)
{
    // An alert entry is complete in itself, so the other keys beside it are not read.
    if (const auto* alert = member (described, "alert"))
        return logic.addAlert (texts (*alert, "texts").value_or (std::vector<std::string> {}),
                               texts (*alert, "buttons").value_or (std::vector<std::string> {}), flag (*alert, "staysOpen", false));
    auto window = logic.addWindow (text (described, "title").value_or (""), text (described, "subrole").value_or ("AXStandardWindow"),
                                   text (described, "document"), rect (described, "frame").value_or (Rect { { 0, 25 }, { 1200, 800 } }));
    if (const auto description = text (described, "description"))
        window->set ("AXDescription", *description);
    if (flag (described, "main", false))
        logic.mainWindow = window;
    if (const auto* bar = member (described, "controlBar"))
    {
        // A signature that is not an array is passed on as absent, not as an empty list.
        const auto* signature = member (*bar, "signature");
        logic.addControlBar (window, text (*bar, "tempo"),
                             signature && signature->array() ? texts (*bar, "signature") : std::nullopt);
    }
    // The parts of a window are optional and each is added only when its key holds an object, so
    // null or false turns a part off just as leaving out the key does.
    if (const auto* area = member (described, "tracksArea"); area && area->object())
        buildTracks (logic, window, *area);
    if (const auto* inspector = member (described, "inspector"); inspector && inspector->object())
    {
        logic.inspectorShown = flag (*inspector, "shown", false);
        logic.addInspectorButton (window);
    }
    if (const auto* strips = member (described, "strips"); strips && strips->object())
        buildStrips (logic, window, *strips);
    if (flag (described, "trackMenu", false))
        logic.addTrackMenu();
    if (const auto* import = member (described, "import"); import && import->object())
    {
        logic.addImport (window);
        logic.importDelay = number (*import, "delay").value_or (1.0);
        logic.sampleRateAlerts = static_cast<int> (number (*import, "sampleRateAlerts").value_or (0));
        // Regions are added to those already in importRegions, which belongs to the DAW and not to
        // this window.
        if (const auto* regions = member (*import, "regions"); regions && regions->array())
            for (const auto& region : *regions->array())
                logic.importRegions.push_back ({ text (region, "description").value_or (""), number (region, "x").value_or (405.0) });
    }
    if (const auto* exporting = member (described, "export"); exporting && exporting->object())
    {
        auto& e = logic.exporting;
        e.files = texts (*exporting, "files").value_or (std::vector<std::string> {});
        // Falls back to the value the field already has, so the default is kept in one place.
        e.steps = static_cast<int> (number (*exporting, "steps").value_or (e.steps));
        e.progressSeconds = number (*exporting, "progressSeconds").value_or (e.progressSeconds);
        e.asSheet = flag (*exporting, "asSheet", false);
        logic.addExport();
    }
    if (const auto* transport = member (described, "transport"); transport && transport->object())
    {
        auto& t = logic.transport;
        t.playing = flag (*transport, "playing", false);
        t.pressWorks = flag (*transport, "pressWorks", true);
        t.clickWorks = flag (*transport, "clickWorks", true);
        t.buttonShowsPlaying = flag (*transport, "buttonShowsPlaying", true);
        t.reactDelay = number (*transport, "reactDelay").value_or (0.0);
        t.movesAfterStop = number (*transport, "movesAfterStop").value_or (0.0);
        t.accumulated = number (*transport, "accumulated").value_or (0.0);
        // toText writes null when there is no start time; number reads that as missing, and the
        // field is left alone.
        if (const auto since = number (*transport, "runningSince"))
            t.runningSince = *since;
        // 1e300 serves as "no end" for a playing transport. It is finite, so it can be written as
        // JSON, and toText caps the value at the same number. A stopped transport defaults to 0.
        t.runningUntil = number (*transport, "runningUntil").value_or (t.playing ? 1e300 : 0.0);
        // Playing without a given start counts from the present. This needs the clock to have been
        // set from the scenario already, which fromText does first.
        if (t.playing && ! t.runningSince)
            t.runningSince = logic.desktop.clock.now();
        logic.addTransport (window);
    }
    return window;
}

// Writes one posted event in the form kept in the scenario's events list.
Json eventJson (const PostedEvent& e)
{
    const char* kind = e.kind == PostedEvent::Kind::key ? "key" : e.kind == PostedEvent::Kind::mouse ? "mouse" : "warp";
    return JsonObject { { "kind", kind },          { "code", e.code },   { "down", e.down },
                        { "flags", static_cast<long long> (e.flags) }, { "x", e.point.x }, { "y", e.point.y },
                        { "clickState", e.clickState }, { "time", e.time } };
}
} // namespace

// Returns nothing and sets the problem only when the text is not a JSON object. Beyond that,
// missing keys or values of the wrong kind fall back to defaults instead of failing.
std::unique_ptr<Scenario> Scenario::fromText (const std::string& source, std::string& problem)
{
    auto parsed = parseJson (source);
    if (! parsed || ! parsed->object())
    {
        problem = "The scenario is not a JSON object.";
        return nullptr;
    }
    auto scenario = std::make_unique<Scenario>();
    // The whole description is kept so that toText can return the keys this code does not know.
    scenario->original = *parsed;
    const Json& described = scenario->original;
    auto& desktop = scenario->desktop;

    // The clock is moved by a difference, not set, so the current time is subtracted. This comes
    // first because the transport and the musician's input below depend on the time.
    desktop.clock.advance (number (described, "clock").value_or (1000.0) - desktop.clock.now());
    desktop.trusted = flag (described, "trusted", true);
    if (const auto pid = number (described, "driverPid"))
        desktop.driverPid = static_cast<int> (*pid);
    if (const auto pid = number (described, "responsible"))
        desktop.responsible = static_cast<int> (*pid);
    if (const auto* names = member (described, "processNames"); names && names->object())
        for (const auto& [pid, name] : *names->object())
            if (name.string())
                desktop.processNames[std::atoi (pid.c_str())] = *name.string();
    // Entries are added to the desktop's own; values that are not strings are skipped.
    if (const auto* environment = member (described, "environment"); environment && environment->object())
        for (const auto& [name, value] : *environment->object())
            if (value.string())
                desktop.environment[name] = *value.string();
    if (const auto* screen = member (described, "screen"))
        if (const auto frame = rect (*screen, "frame"))
            desktop.screen = Screen { *frame, rect (*screen, "visible").value_or (*frame) };
    if (const auto* apps = member (described, "apps"); apps && apps->array())
    {
        for (const auto& app : *apps->array())
        {
            auto made = desktop.addApp (static_cast<int> (number (app, "pid").value_or (100)), text (app, "name").value_or (""),
                                        text (app, "bundleId"), text (app, "path"));
            // Applications come forward in list order, so a later one marked as front takes the
            // place of an earlier one. The DAW is handled after all of these and can take the
            // front from them.
            if (flag (app, "front", false))
                desktop.bringToFront (made);
        }
    }
    if (const auto* logicEntry = member (described, "logic"); logicEntry && logicEntry->object())
    {
        auto logic = std::make_unique<FakeLogic> (desktop, static_cast<int> (number (*logicEntry, "pid").value_or (777)),
                                                  text (*logicEntry, "bundlePath").value_or ("/Applications/Logic Pro.app"));
        const auto bundle = *logic->app->path;
        // Localizations are stored under the bundle's path, while the languages below are stored
        // under the bundle identifier.
        if (auto localizations = texts (*logicEntry, "localizations"))
            desktop.localizations[bundle] = *localizations;
        if (auto languages = texts (*logicEntry, "appleLanguages"))
            desktop.appLanguages["com.apple.logic10"] = *languages;
        logic->app->hidden = flag (*logicEntry, "hidden", false);
        if (const auto after = number (*logicEntry, "frontAfterRequests"))
            logic->app->frontAfterRequests = static_cast<int> (*after);
        if (const auto code = number (*logicEntry, "automation"))
            desktop.automationCodes["com.apple.logic10"] = static_cast<int> (*code);
        if (flag (*logicEntry, "front", false))
            desktop.bringToFront (logic->app);
        // The menu bar is set before the quit command and the windows, which add menu items of
        // their own.
        if (auto menus = texts (*logicEntry, "menus"))
            logic->setMenuBar (*menus);
        logic->opensPluginWindow = flag (*logicEntry, "opensPluginWindow", true);
        if (const auto delay = number (*logicEntry, "chordDelay"))
            logic->chordDelay = *delay;
        logic->asksAboutRegions = flag (*logicEntry, "asksAboutRegions", false);
        logic->app->terminated = flag (*logicEntry, "terminated", false);
        // The quit command exists only if the scenario has a quit object; an empty one is enough
        // and means there are no unsaved documents.
        if (const auto* quit = member (*logicEntry, "quit"); quit && quit->object())
        {
            logic->quitting.unsaved = texts (*quit, "unsaved").value_or (std::vector<std::string> {});
            if (const auto title = text (*quit, "dontSave"))
                logic->quitting.dontSave = *title;
            logic->addQuitCommand();
        }
        if (const auto* units = member (*logicEntry, "audioUnits"); units && units->array())
        {
            for (const auto& maker : *units->array())
            {
                FakeMaker made { text (maker, "title").value_or (""), {}, true };
                if (const auto* plugins = member (maker, "plugins"); plugins && plugins->array())
                    for (const auto& plugin : *plugins->array())
                        made.plugins.push_back ({ text (plugin, "name").value_or (""), texts (plugin, "formats").value_or (std::vector<std::string> {}) });
                logic->audioUnits.push_back (std::move (made));
            }
        }
        // Nodes are stored in the order of the JSON entries, so node i belongs to entry i.
        if (const auto* windows = member (*logicEntry, "windows"); windows && windows->array())
            for (const auto& window : *windows->array())
                scenario->windowNodes.push_back (buildWindow (*logic, window));
        // Only the pointer moves. The object keeps its address, which the handlers need because
        // they captured it while the windows were built.
        scenario->logic = std::move (logic);
    }
    if (const auto* musician = member (described, "musician"); musician && musician->object())
        if (const auto until = number (*musician, "pointerUntil"); until && *until > desktop.clock.now())
            desktop.musicianInputEvery (event::mouseMoved, 0.5, *until);
    if (const auto* events = member (described, "events"); events && events->array())
        scenario->eventsBefore = events->array()->size();
    return scenario;
}

// Reads the entire file and hands it to fromText, so the problem may concern either the file or
// its contents.
std::unique_ptr<Scenario> Scenario::fromFile (const std::string& path, std::string& problem)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
    {
        problem = "The scenario file " + path + " cannot be read.";
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    return fromText (text.str(), problem);
}

// Gives the scenario as it stands after the run. It works on a copy and leaves the original alone,
// so calling it repeatedly does not pile up changes.
std::string Scenario::toText()
{
    Json updated = original;
    // Cannot fail for a scenario made by fromText, which accepts nothing but an object.
    auto& object = std::get<JsonObject> (updated.value);
    object["clock"] = desktop.clock.now();
    JsonArray events;
    // Taken from the original, not from an earlier result, so events are not doubled when the text
    // is made more than once.
    if (const auto* before = member (original, "events"); before && before->array())
        events = *before->array();
    for (const auto& e : desktop.events)
        events.push_back (eventJson (e));
    object["events"] = std::move (events);
    if (logic)
    {
        // The DAW is created only from an object under this key, so the entry is there to be
        // updated.
        if (auto* logicEntry = std::get_if<JsonObject> (&object["logic"].value))
        {
            (*logicEntry)["hidden"] = logic->app->hidden;
            (*logicEntry)["front"] = desktop.front == logic->app;
            (*logicEntry)["terminated"] = logic->app->terminated;
            if (auto quit = logicEntry->find ("quit"); quit != logicEntry->end())
                if (auto* quitObject = std::get_if<JsonObject> (&quit->second.value))
                    (*quitObject)["unsaved"] = Json::texts (logic->quitting.unsaved);
            // If the key was missing, the lookup adds it as null. The block is then skipped, and
            // the next read treats null like a missing key.
            if (auto* windows = std::get_if<JsonArray> (&(*logicEntry)["windows"].value))
            {
                JsonArray open;
                // Drops the entries whose node was closed. This must happen before any other
                // change to the list, while positions still match windowNodes. With a project
                // window and a closed alert, just the project window remains.
                for (size_t i = 0; i < windows->size(); ++i)
                    if (i >= windowNodes.size() || ! windowNodes[i]->gone)
                        open.push_back ((*windows)[i]);
                *windows = std::move (open);
                for (auto& window : *windows)
                {
                    auto* windowObject = std::get_if<JsonObject> (&window.value);
                    if (windowObject)
                        if (auto strips = windowObject->find ("strips"); strips != windowObject->end())
                            if (auto* stripsObject = std::get_if<JsonObject> (&strips->second.value))
                            {
                                auto& output = (*stripsObject)["output"];
                                // An output that is missing or of another kind becomes an object
                                // first, since the next line requires one. An existing object
                                // keeps its name.
                                if (! std::get_if<JsonObject> (&output.value))
                                    output = JsonObject {};
                                std::get<JsonObject> (output.value)["plugins"] = slotsJson (logic->output);
                                if (stripsObject->count ("quickHelp") > 0)
                                    (*stripsObject)["quickHelp"] = logic->quickHelpOn;
                            }
                    if (windowObject)
                        if (auto transport = windowObject->find ("transport"); transport != windowObject->end())
                            if (auto* t = std::get_if<JsonObject> (&transport->second.value))
                            {
                                (*t)["playing"] = logic->transport.playing;
                                (*t)["accumulated"] = logic->transport.accumulated;
                                (*t)["runningSince"] = logic->transport.runningSince ? Json (*logic->transport.runningSince) : Json();
                                (*t)["runningUntil"] = std::min (logic->transport.runningUntil, 1e300);
                            }
                    if (windowObject)
                        if (auto inspector = windowObject->find ("inspector"); inspector != windowObject->end())
                            if (auto* inspectorObject = std::get_if<JsonObject> (&inspector->second.value))
                                (*inspectorObject)["shown"] = logic->inspectorShown;
                    // The default iterators only fill in when there is nothing to search. The
                    // checks beside them stop first, so they are never compared or followed.
                    const auto found = windowObject ? windowObject->find ("tracksArea") : JsonObject::iterator {};
                    auto* area = windowObject && found != windowObject->end() ? std::get_if<JsonObject> (&found->second.value) : nullptr;
                    const auto listed = area ? area->find ("tracks") : JsonObject::iterator {};
                    auto* list = area && listed != area->end() ? std::get_if<JsonArray> (&listed->second.value) : nullptr;
                    // A window whose description had no track list does not gain one.
                    if (! list)
                        continue;
                    // Tracks the run added are written too, so the next run sees them.
                    JsonArray all;
                    for (size_t i = 0; i < logic->tracks.size(); ++i)
                    {
                        const auto& fake = *logic->tracks[i];
                        // Starts from the existing entry so that settings not written below, such
                        // as muteDelay and hasMute, are kept. With two tracks listed and a third
                        // added by the run, index 2 starts from an empty object.
                        Json entry = i < list->size() ? (*list)[i] : Json (JsonObject {});
                        if (! std::get_if<JsonObject> (&entry.value))
                            entry = JsonObject {};
                        auto& track = std::get<JsonObject> (entry.value);
                        track["name"] = fake.name;
                        track["audio"] = fake.audio;
                        track["muted"] = fake.muted;
                        track["armed"] = fake.armed;
                        track["selected"] = logic->selected == logic->tracks[i];
                        // Written as null instead of being left out, because on reading null
                        // clears the value while a missing key keeps the default.
                        track["inputMonitoring"] = fake.inputMonitoring ? Json (*fake.inputMonitoring) : Json();
                        track["plugins"] = slotsJson (fake.strip);
                        track["channelMode"] = fake.strip.channelMode ? Json (*fake.strip.channelMode) : Json();
                        all.push_back (std::move (entry));
                    }
                    *list = std::move (all);
                }
            }
        }
    }
    // If the values cannot be encoded, the result is an empty object, which fromText accepts as a
    // scenario made of defaults.
    return encodeJson (updated).value_or ("{}");
}

// Writes beside the target and then renames, so a write that fails leaves the old scenario in
// place and a reader does not meet a half-written file.
bool Scenario::save (const std::string& path)
{
    const std::string temporary = path + ".writing";
    {
        // The inner block closes the stream, and so flushes it, before the file is renamed.
        std::ofstream file (temporary, std::ios::binary | std::ios::trunc);
        if (! file)
            return false;
        file << toText();
        if (! file)
            return false;
    }
    // Both names are in the same directory, so the rename stays within one file system. False
    // means the target was not replaced.
    return std::rename (temporary.c_str(), path.c_str()) == 0;
}
} // namespace vesk::logic::fake
