/*
 * Stands in for the whole platform in one object: the driver's calls land on FakeDesktop, which
 * answers from plain fields that a test fills in. Time moves only when VirtualClock sleeps, and
 * the effects due in that span run inside the sleep, on the caller's stack. Posted events are
 * logged and stamped with virtual time; keys and mouse events then go to onEvent, where a test can
 * change nodes in response. Applications and launched children keep a reference to the desktop, so
 * it must outlive them. File queries are passed to the local_files functions.
 */
#include "tools/logic_driver/testing/FakeDesktop.h"

#include "tools/logic_driver/src/Language.h"
#include "tools/logic_driver/src/LocalFiles.h"

#include <algorithm>
#include <limits>

namespace vesk::logic::fake
{
// A role that isn't empty replaces any AXRole among the given attributes; an empty role leaves
// them as they are.
NodeRef FakeNode::make (const std::string& role, Attributes attributes)
{
    auto node = std::make_shared<FakeNode>();
    node->attributes = std::move (attributes);
    if (! role.empty())
        node->attributes["AXRole"] = role;
    return node;
}

// Counts the read first, so reads of a vanished node are counted too. Then the order is: gone,
// computed, stored, and for AXChildren and AXParent the tree links when nothing is stored. A
// stored AXChildren thus hides the `children` list.
AttrValue FakeNode::attribute (const std::string& name)
{
    ++reads[name];
    ++total;
    if (gone)
        return {};
    if (const auto worked = computed.find (name); worked != computed.end())
        return worked->second();
    if (name == "AXChildren" && attributes.count (name) == 0)
    {
        std::vector<ElementRef> list (children.begin(), children.end());
        return list;
    }
    if (name == "AXParent" && attributes.count (name) == 0)
    {
        if (auto p = parent.lock())
            return ElementRef (p);
        return {};
    }
    const auto found = attributes.find (name);
    return found == attributes.end() ? AttrValue {} : found->second;
}

// With onSet in place nothing is stored here: a handler that wants the value kept has to write it
// to `attributes` itself. A vanished node or a read-only name is refused before the handler is
// asked.
bool FakeNode::setAttribute (const std::string& name, const AttrValue& value)
{
    if (gone || readOnly.count (name) > 0)
        return false;
    if (onSet)
        return onSet (name, value);
    attributes[name] = value;
    return true;
}

std::vector<std::string> FakeNode::actionNames()
{
    std::vector<std::string> names;
    if (gone)
        return names;
    for (const auto& [name, handler] : actions)
        names.push_back (name);
    return names;
}

bool FakeNode::perform (const std::string& action)
{
    if (gone)
        return false;
    for (auto& [name, handler] : actions)
        if (name == action)
            return handler();
    return false;
}

// The parent link is weak, so parent and child don't keep each other alive. The parent must itself
// be held by a shared pointer, as nodes from make() are, or the link stays empty.
NodeRef FakeNode::add (NodeRef child)
{
    child->parent = weak_from_this();
    children.push_back (child);
    return child;
}

NodeRef FakeNode::add (const std::string& role, Attributes attributes) { return add (make (role, std::move (attributes))); }

void FakeNode::remove (const NodeRef& child)
{
    children.erase (std::remove (children.begin(), children.end(), child), children.end());
}

// Writes straight to the stored attributes, past `readOnly`, `onSet` and `gone`, so a test can
// change what the driver may not.
FakeNode& FakeNode::set (const std::string& name, AttrValue value)
{
    attributes[name] = std::move (value);
    return *this;
}

FakeNode& FakeNode::setFrame (Rect frame)
{
    attributes["AXPosition"] = frame.origin;
    attributes["AXSize"] = frame.size;
    return *this;
}

// Replaces an existing handler in its place, so a name is listed once and the order of
// actionNames() stays the same.
FakeNode& FakeNode::onAction (const std::string& action, std::function<bool()> handler)
{
    for (auto& [name, existing] : actions)
    {
        if (name == action)
        {
            existing = std::move (handler);
            return *this;
        }
    }
    actions.emplace_back (action, std::move (handler));
    return *this;
}

int FakeNode::readCount (const std::string& name) const
{
    const auto found = reads.find (name);
    return found == reads.end() ? 0 : found->second;
}

void FakeNode::clearReads()
{
    reads.clear();
    total = 0;
}

// Runs the effects due up to the end of the sleep in time order, with now() showing each one's due
// time. Effects added on the way count too: in a sleep of 2 from 1000, an effect at 1001 that
// calls after (0.5) gets its follow-up at 1001.5, and the clock ends at 1002.
void VirtualClock::sleep (double seconds)
{
    ++sleeps;
    seconds = std::max (0.0, seconds);
    totalSlept += seconds;
    const double end = time + seconds;
    while (! effects.empty() && effects.begin()->first <= end)
    {
        auto first = effects.begin();
        // An effect scheduled for a time already past runs at the present time; the clock doesn't
        // go back for it.
        time = std::max (time, first->first);
        // Taken out of the map before it runs, so an effect that schedules or sleeps can't meet
        // itself again.
        auto effect = std::move (first->second);
        effects.erase (first);
        effect();
    }
    time = end;
}

// A multimap keeps entries with equal keys in insertion order, so effects set for the same moment
// run in the order they were scheduled.
void VirtualClock::at (double when, std::function<void()> effect) { effects.emplace (when, std::move (effect)); }

FakeApp::FakeApp (FakeDesktop& d, int pid) : processId (pid), element (FakeNode::make ("AXApplication")), desktop (d) {}

bool FakeApp::isActive() { return desktop.front.get() == this; }

// The request is counted even when the application wasn't hidden, which answers false. The return
// of the windows is only noted as a time here; whatever scripts the windows has to compare it with
// the clock.
bool FakeApp::unhide()
{
    ++unhideRequests;
    if (! hidden)
        return false;
    hidden = false;
    windowsShownAt = desktop.clock.now() + windowsReturnAfter;
    return true;
}

// Answers true whether or not the application came to the front, so only isActive() tells. With
// frontAfterRequests at 3, the first two requests leave `front` alone and the third changes it.
bool FakeApp::activate (unsigned options)
{
    ++activationRequests;
    activationOptions.push_back (options);
    if (frontAfterRequests > 0 && activationRequests >= frontAfterRequests)
        desktop.front = desktop.application (processId);
    return true;
}

namespace
{
// Finds its launch record by index, since later launches can move the elements of the `launches`
// vector. It runs until its end on the virtual clock or until terminated.
class FakeChild final : public ChildProcess
{
public:
    FakeChild (FakeDesktop& d, size_t i, double until) : desktop (d), index (i), endsAt (until) {}
    bool running() override { return ! desktop.launches[index].terminated && desktop.clock.now() < endsAt; }
    void terminate() override
    {
        // A child that already ran out is not marked, so the flag separates a stopped program from
        // one that ended by itself.
        if (running())
            desktop.launches[index].terminated = true;
    }

private:
    FakeDesktop& desktop;
    size_t index;
    double endsAt;
};
} // namespace

FakeDesktop::FakeDesktop() = default;

// The same object serves as each interface except the clock, which has to stay at its own position
// in the list.
Platform FakeDesktop::platform() { return Platform { *this, *this, *this, *this, *this, clock, *this, *this, *this, *this }; }

bool FakeDesktop::isTrustedAsking (bool prompt)
{
    trustPrompts.push_back (prompt);
    return trusted;
}

ElementRef FakeDesktop::applicationElement (int pid, double)
{
    for (const auto& app : apps)
        if (app->processId == pid)
            return app->element;
    return nullptr;
}

// A scripted pointHit is asked first; when it finds nothing, the walk through the front
// application's tree decides.
ElementRef FakeDesktop::elementAtPosition (Point point)
{
    if (pointHit)
        if (auto found = pointHit (point))
            return found;
    // The deepest element whose frame holds the point, in the front application.
    auto frontApp = std::dynamic_pointer_cast<FakeApp> (front);
    if (! frontApp)
        return nullptr;
    // Children are tried last to first, so the later of two overlapping siblings wins, and before
    // the node's own frame, so a child reaching outside its parent is still found. Frames come
    // straight from the stored attributes: read counters don't change, and computed frames aren't
    // seen.
    std::function<NodeRef (const NodeRef&)> hit = [&] (const NodeRef& node) -> NodeRef {
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (auto inner = hit (*it))
                return inner;
        const auto position = node->attributes.find ("AXPosition");
        const auto extent = node->attributes.find ("AXSize");
        if (node->gone || position == node->attributes.end() || extent == node->attributes.end())
            return nullptr;
        const auto* p = std::get_if<Point> (&position->second);
        const auto* s = std::get_if<Size> (&extent->second);
        if (p && s && Rect { *p, *s }.contains (point))
            return node;
        return nullptr;
    };
    return hit (frontApp->element);
}

std::vector<ApplicationRef> FakeDesktop::runningApplications (const std::string& bundleId)
{
    std::vector<ApplicationRef> found;
    for (const auto& app : apps)
        if (app->bundleId == bundleId)
            found.push_back (app);
    return found;
}

ApplicationRef FakeDesktop::application (int pid)
{
    for (const auto& app : apps)
        if (app->processId == pid)
            return app;
    return nullptr;
}

// Passes time through the clock, so scheduled effects fire during a run loop turn just as in a
// sleep.
void FakeDesktop::runLoop (double seconds)
{
    runLoopTurns.push_back (seconds);
    clock.sleep (seconds);
}

// Input of a type that never happened reads as endlessly long ago. The driver's own posted events
// count here as well as the musician's.
double FakeDesktop::secondsSinceLastEvent (int eventType)
{
    const auto found = lastAnyInput.find (eventType);
    if (found == lastAnyInput.end())
        return std::numeric_limits<double>::max();
    return clock.now() - found->second;
}

// Logs and stamps the event before calling onEvent, so the handler finds it already in `events`.
// `lastRealInput` is left alone, which keeps the driver's keys apart from the musician's.
bool FakeDesktop::postKey (int keyCode, bool down, std::uint64_t flags)
{
    PostedEvent posted { PostedEvent::Kind::key, keyCode, down, flags, {}, 0, clock.now() };
    events.push_back (posted);
    lastAnyInput[down ? event::keyDown : event::keyUp] = clock.now();
    if (flags != 0)
        lastAnyInput[event::flagsChanged] = clock.now();
    if (onEvent)
        onEvent (posted);
    return true;
}

// Also moves the pointer to the point and stamps a mouse move, whatever the event type.
bool FakeDesktop::postMouse (int eventType, Point point, int clickState)
{
    PostedEvent posted { PostedEvent::Kind::mouse, eventType, eventType == event::leftMouseDown, 0, point, clickState,
                         clock.now() };
    events.push_back (posted);
    pointer = point;
    lastAnyInput[eventType] = clock.now();
    lastAnyInput[event::mouseMoved] = clock.now();
    if (onEvent)
        onEvent (posted);
    return true;
}

// Logged and stamped as a mouse move, but onEvent is not called for it.
void FakeDesktop::warpPointer (Point point)
{
    PostedEvent posted { PostedEvent::Kind::warp, event::mouseMoved, false, 0, point, 0, clock.now() };
    events.push_back (posted);
    pointer = point;
    lastAnyInput[event::mouseMoved] = clock.now();
}

// A scripted code wins over the running applications. Without one, adding an application under the
// identifier turns the answer from -600 into -1744.
std::optional<int> FakeDesktop::automationPermission (const std::string& bundleId, bool ask)
{
    automationAsks.push_back (ask);
    const auto found = automationCodes.find (bundleId);
    if (found != automationCodes.end())
        return found->second;
    // Nothing runs under that identifier.
    return runningApplications (bundleId).empty() ? std::optional<int> (-600) : std::optional<int> (-1744);
}

std::unique_ptr<ChildProcess> FakeDesktop::launch (const std::string& path, const std::vector<std::string>& arguments)
{
    launches.push_back ({ path, arguments, clock.now(), false });
    // Taken before onLaunch runs, so a launch made by the handler can't shift it. The run time is
    // read after the handler, which may therefore still set launchedRunsFor for this very launch.
    const size_t index = launches.size() - 1;
    if (onLaunch)
        onLaunch (launches.back());
    return std::make_unique<FakeChild> (*this, index, clock.now() + launchedRunsFor);
}

// An unknown bundle gives no value, which differs from a known bundle with an empty list.
std::optional<std::vector<std::string>> FakeDesktop::bundleLocalizations (const std::string& bundlePath)
{
    const auto found = localizations.find (bundlePath);
    if (found == localizations.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::string>> FakeDesktop::applicationLanguages (const std::string& bundleId)
{
    const auto found = appLanguages.find (bundleId);
    if (found == appLanguages.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> FakeDesktop::preferredLocalizations (const std::vector<std::string>& available,
                                                              const std::vector<std::string>& preferred)
{
    return matchLocalizations (available, preferred);
}

std::optional<std::string> FakeDesktop::englishName (const std::string& language) { return languageNameInEnglish (language); }

std::optional<std::string> FakeDesktop::get (const std::string& name)
{
    const auto found = environment.find (name);
    if (found == environment.end())
        return std::nullopt;
    return found->second;
}

std::optional<int> FakeDesktop::responsiblePid (int) { return responsible; }

std::optional<std::string> FakeDesktop::processName (int pid)
{
    const auto found = processNames.find (pid);
    if (found == processNames.end())
        return std::nullopt;
    return found->second;
}

// A path without an entry in `links` resolves to itself, so a result is always present.
std::optional<std::string> FakeDesktop::realPath (const std::string& path)
{
    const auto found = links.find (path);
    return found == links.end() ? path : found->second;
}

void FakeDesktop::write (std::string_view bytes)
{
    writes.emplace_back (bytes);
    if (echo)
        echo (bytes);
}

// The new application is not in front until bringToFront or an activation puts it there. Give each
// one its own pid, as lookups stop at the first match.
AppRef FakeDesktop::addApp (int pid, const std::string& name, std::optional<std::string> bundleId,
                            std::optional<std::string> bundlePath)
{
    auto app = std::make_shared<FakeApp> (*this, pid);
    app->name = name;
    app->bundleId = std::move (bundleId);
    app->path = std::move (bundlePath);
    apps.push_back (app);
    return app;
}

// Stamps both maps, so the input shows in secondsSinceLastEvent and can still be told from the
// driver's own.
void FakeDesktop::musicianInput (int eventType)
{
    lastRealInput[eventType] = clock.now();
    lastAnyInput[eventType] = clock.now();
}

void FakeDesktop::musicianInputEvery (int eventType, double every, double until)
{
    // The small margin keeps the last event when repeated adding rounds slightly past `until`.
    // From 1000 to 1001 every 0.5 gives events at 1000, 1000.5 and 1001. `every` must be above
    // zero for the loop to end, and even the first event waits for the next sleep.
    for (double t = clock.now(); t <= until + 1e-9; t += every)
        clock.at (t, [this, eventType] { musicianInput (eventType); });
}

// Joins the writes first, because a line may be spread over several: "ab" and "c\nd" give the
// single line "abc". Text after the last newline is left out.
std::vector<std::string> FakeDesktop::lines() const
{
    std::string all;
    for (const auto& w : writes)
        all += w;
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (all[i] == '\n')
        {
            out.push_back (all.substr (start, i - start));
            start = i + 1;
        }
    }
    return out;
}
bool FakeDesktop::isReadableFile (const std::string& path) { return local_files::isReadableFile (path); }
std::optional<std::string> FakeDesktop::createFolders (const std::string& path) { return local_files::createFolders (path); }
std::optional<std::vector<std::string>> FakeDesktop::folderEntries (const std::string& path) { return local_files::folderEntries (path); }
std::optional<std::int64_t> FakeDesktop::fileSize (const std::string& path) { return local_files::fileSize (path); }
std::string FakeDesktop::resolvedPath (const std::string& path) { return local_files::resolvedPath (path); }

} // namespace vesk::logic::fake
