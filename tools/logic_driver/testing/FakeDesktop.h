#pragma once
// A scripted desktop behind the driver's platform seam, for tests and
// benchmarks: element nodes with attributes, frames, handlers and read
// counters; a virtual clock whose sleeps fire scheduled effects; applications,
// a screen, the musician's input and a log of every event the driver posts.

#include "tools/logic_driver/src/Platform.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::logic::fake
{
class FakeNode;
using NodeRef = std::shared_ptr<FakeNode>;

class FakeNode final : public Element, public std::enable_shared_from_this<FakeNode>
{
public:
    using Attributes = std::map<std::string, AttrValue>;

    static NodeRef make (const std::string& role, Attributes attributes = {});

    AttrValue attribute (const std::string& name) override;
    bool setAttribute (const std::string& name, const AttrValue& value) override;
    std::vector<std::string> actionNames() override;
    bool perform (const std::string& action) override;

    NodeRef add (NodeRef child);
    NodeRef add (const std::string& role, Attributes attributes = {});
    void remove (const NodeRef& child);
    FakeNode& set (const std::string& name, AttrValue value);
    FakeNode& setFrame (Rect frame);
    // An action and what it does; the answer is whether the action succeeded.
    FakeNode& onAction (const std::string& action, std::function<bool()> handler);

    // Reads of attributes since the counters were last cleared.
    int readCount (const std::string& name) const;
    int totalReads() const { return total; }
    void clearReads();

    Attributes attributes;
    // Attributes worked out at each read (they win over stored ones).
    std::map<std::string, std::function<AttrValue()>> computed;
    std::vector<NodeRef> children;
    std::weak_ptr<FakeNode> parent;
    std::vector<std::pair<std::string, std::function<bool()>>> actions;
    // Decides writes; without it every write is stored and succeeds.
    std::function<bool (const std::string&, const AttrValue&)> onSet;
    // Attributes whose writes are refused.
    std::set<std::string> readOnly;
    // A node that vanished: every read is absent, every action fails.
    bool gone = false;
    // What a synthetic click on the node's frame does (the click state: 1, or 2 for a double click).
    std::function<void (int)> onClick;

private:
    std::map<std::string, int> reads;
    int total = 0;
};

// Virtual time: sleeping moves it on and fires the effects scheduled until then.
class VirtualClock final : public Clock
{
public:
    double now() override { return time; }
    void sleep (double seconds) override;
    void advance (double seconds) { sleep (seconds); }

    void at (double when, std::function<void()> effect);
    void after (double delay, std::function<void()> effect) { at (time + delay, std::move (effect)); }

    double totalSlept = 0.0;
    int sleeps = 0;

private:
    double time = 1000.0;
    std::multimap<double, std::function<void()>> effects;
};

class FakeDesktop;

class FakeApp final : public Application
{
public:
    FakeApp (FakeDesktop& desktop, int pid);

    int pid() override { return processId; }
    bool isTerminated() override { return terminated; }
    bool isActive() override;
    bool unhide() override;
    bool activate (unsigned options) override;
    std::optional<std::string> localizedName() override { return name; }
    std::optional<std::string> bundleIdentifier() override { return bundleId; }
    std::optional<std::string> bundlePath() override { return path; }

    int processId;
    std::optional<std::string> name;
    std::optional<std::string> bundleId;
    std::optional<std::string> path;
    bool terminated = false;
    bool hidden = false;
    // The activation request that brings the application to the front
    // (1: the first); zero or negative: none does.
    int frontAfterRequests = 1;
    int activationRequests = 0;
    std::vector<unsigned> activationOptions;
    int unhideRequests = 0;
    // Seconds after an unhide until the application shows its windows again.
    double windowsReturnAfter = 0.0;
    double windowsShownAt = 0.0;
    NodeRef element;

private:
    FakeDesktop& desktop;
};
using AppRef = std::shared_ptr<FakeApp>;

struct PostedEvent
{
    enum class Kind
    {
        key,
        mouse,
        warp
    };
    Kind kind = Kind::key;
    int code = 0; // key code, or the mouse event type
    bool down = false;
    std::uint64_t flags = 0;
    Point point;
    int clickState = 0;
    double time = 0.0;
};

struct Launch
{
    std::string path;
    std::vector<std::string> arguments;
    double time = 0.0;
    bool terminated = false;
};

class FakeDesktop final : public Accessibility,
                          public Workspace,
                          public InputEvents,
                          public AppleEvents,
                          public Localisation,
                          public Environment,
                          public ProcessFacts,
                          public Files,
                          public Output
{
public:
    FakeDesktop();

    Platform platform();

    // Accessibility
    bool isTrusted() override { return trusted; }
    bool isTrustedAsking (bool prompt) override;
    ElementRef applicationElement (int pid, double messagingTimeout) override;
    ElementRef elementAtPosition (Point point) override;

    // Workspace
    std::vector<ApplicationRef> runningApplications (const std::string& bundleId) override;
    ApplicationRef application (int pid) override;
    ApplicationRef frontmostApplication() override { return front; }
    std::optional<Screen> mainScreen() override { return screen; }
    void runLoop (double seconds) override;

    // Input events
    double secondsSinceLastEvent (int eventType) override;
    double systemUptime() override { return clock.now(); }
    bool postKey (int keyCode, bool down, std::uint64_t flags) override;
    bool postMouse (int eventType, Point point, int clickState) override;
    std::optional<Point> pointerLocation() override { return pointer; }
    void warpPointer (Point point) override;

    // Apple events and the launcher
    std::optional<int> automationPermission (const std::string& bundleId, bool ask) override;
    std::unique_ptr<ChildProcess> launch (const std::string& path, const std::vector<std::string>& arguments) override;

    // Localisation
    std::optional<std::vector<std::string>> bundleLocalizations (const std::string& bundlePath) override;
    std::optional<std::vector<std::string>> applicationLanguages (const std::string& bundleId) override;
    std::vector<std::string> systemPreferredLanguages() override { return systemLanguages; }
    std::vector<std::string> preferredLocalizations (const std::vector<std::string>& available,
                                                     const std::vector<std::string>& preferred) override;
    std::optional<std::string> englishName (const std::string& language) override;

    // Environment, process facts, files, output
    std::optional<std::string> get (const std::string& name) override;
    int ownPid() override { return driverPid; }
    std::optional<int> responsiblePid (int pid) override;
    std::optional<std::string> processName (int pid) override;
    std::string programPath() override { return driverPath; }
    std::optional<std::string> realPath (const std::string& path) override;
    // Files are the real file system: tests give real folders.
    bool isReadableFile (const std::string& path) override;
    std::optional<std::string> createFolders (const std::string& path) override;
    std::optional<std::vector<std::string>> folderEntries (const std::string& path) override;
    std::optional<std::int64_t> fileSize (const std::string& path) override;
    std::string resolvedPath (const std::string& path) override;
    void write (std::string_view bytes) override;
    void writeError (std::string_view bytes) override { errorOutput += bytes; }

    // Scripting
    AppRef addApp (int pid, const std::string& name, std::optional<std::string> bundleId = std::nullopt,
                   std::optional<std::string> bundlePath = std::nullopt);
    void bringToFront (const AppRef& app) { front = app; }
    // A real input event of the musician at the current virtual time.
    void musicianInput (int eventType);
    // Real input of one type every `every` seconds from now until `until`.
    void musicianInputEvery (int eventType, double every, double until);

    VirtualClock clock;
    bool trusted = true;
    std::vector<bool> trustPrompts;
    std::vector<AppRef> apps;
    ApplicationRef front;
    std::optional<Screen> screen;
    std::map<std::string, int> automationCodes;
    std::vector<bool> automationAsks;
    std::map<int, double> lastRealInput;
    std::map<int, double> lastAnyInput;
    std::vector<PostedEvent> events;
    std::optional<Point> pointer = Point { 100.0, 100.0 };
    // The element at a screen point when an application's tree is not stored
    // as children (the DAW's windows); nothing: the walk below the front application.
    std::function<ElementRef (Point)> pointHit;
    // Called after each posted event, to let the scripted world react.
    std::function<void (const PostedEvent&)> onEvent;
    std::vector<Launch> launches;
    // What a launched program does at its start, and how long it runs.
    std::function<void (const Launch&)> onLaunch;
    double launchedRunsFor = 0.1;
    std::map<std::string, std::vector<std::string>> localizations;
    std::map<std::string, std::vector<std::string>> appLanguages;
    std::vector<std::string> systemLanguages { "en" };
    std::map<std::string, std::string> environment;
    int driverPid = 4242;
    std::optional<int> responsible;
    std::map<int, std::string> processNames;
    std::string driverPath = "/opt/vesk/veskeq-logic";
    std::map<std::string, std::string> links;
    std::vector<std::string> writes;
    // Passes every write on as it happens (a program over the fake writes its output).
    std::function<void (std::string_view)> echo;
    std::string errorOutput;
    std::vector<double> runLoopTurns;

    // Every complete line written to standard output, in order.
    std::vector<std::string> lines() const;
};
} // namespace vesk::logic::fake
