#pragma once
// The seam between the driver and the desktop it drives: accessibility
// elements, applications and screens, input events, Apple events and the
// launcher, localisation, the monotonic clock, environment, process facts,
// files and output. The code above it is the same on every platform; tests
// put a scripted desktop behind it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::logic
{
struct Point
{
    double x = 0.0;
    double y = 0.0;
    bool operator== (const Point&) const = default;
};

struct Size
{
    double width = 0.0;
    double height = 0.0;
    bool operator== (const Size&) const = default;
};

struct Rect
{
    Point origin;
    Size size;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    bool contains (Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    Point centre() const { return { origin.x + size.width / 2.0, origin.y + size.height / 2.0 }; }
    bool operator== (const Rect&) const = default;
};

class Element;
using ElementRef = std::shared_ptr<Element>;

// A value of another kind than the driver reads (a range, a URL object...).
struct OtherValue
{
    bool operator== (const OtherValue&) const = default;
};

// An attribute as the accessibility interface hands it over; monostate when
// it cannot be read.
using AttrValue = std::variant<std::monostate, ElementRef, std::string, std::vector<ElementRef>, Point, Size, bool,
                               std::int64_t, double, OtherValue>;

// One accessibility element of an application.
class Element
{
public:
    virtual ~Element() = default;
    virtual AttrValue attribute (const std::string& name) = 0;
    virtual bool setAttribute (const std::string& name, const AttrValue& value) = 0;
    virtual std::vector<std::string> actionNames() = 0;
    virtual bool perform (const std::string& action) = 0;
};

class Accessibility
{
public:
    virtual ~Accessibility() = default;
    virtual bool isTrusted() = 0;
    // Asks macOS to prompt the musician when `prompt` is set; answers at once.
    virtual bool isTrustedAsking (bool prompt) = 0;
    // The application element of a process, with its messaging time-out set.
    virtual ElementRef applicationElement (int pid, double messagingTimeout) = 0;
    // The element of any application at a global top-left-origin point.
    virtual ElementRef elementAtPosition (Point point) = 0;
};

class Application
{
public:
    virtual ~Application() = default;
    virtual int pid() = 0;
    virtual bool isTerminated() = 0;
    virtual bool isActive() = 0;
    virtual bool unhide() = 0;
    virtual bool activate (unsigned options) = 0;
    virtual std::optional<std::string> localizedName() = 0;
    virtual std::optional<std::string> bundleIdentifier() = 0;
    virtual std::optional<std::string> bundlePath() = 0;
};
using ApplicationRef = std::shared_ptr<Application>;

// Screen frames in the platform's own bottom-left-origin coordinates.
struct Screen
{
    Rect frame;
    Rect visibleFrame;
};

class Workspace
{
public:
    virtual ~Workspace() = default;
    virtual std::vector<ApplicationRef> runningApplications (const std::string& bundleId) = 0;
    virtual ApplicationRef application (int pid) = 0;
    virtual ApplicationRef frontmostApplication() = 0;
    virtual std::optional<Screen> mainScreen() = 0;
    // Turns the run loop for a while, so the applications' states refresh.
    virtual void runLoop (double seconds) = 0;
};

// Event type numbers as the platform counts them.
namespace event
{
constexpr int leftMouseDown = 1;
constexpr int leftMouseUp = 2;
constexpr int rightMouseDown = 3;
constexpr int mouseMoved = 5;
constexpr int leftMouseDragged = 6;
constexpr int rightMouseDragged = 7;
constexpr int keyDown = 10;
constexpr int keyUp = 11;
constexpr int flagsChanged = 12;
constexpr int scrollWheel = 22;
constexpr int otherMouseDown = 25;
constexpr int otherMouseDragged = 27;

constexpr std::uint64_t shiftFlag = 0x00020000;
constexpr std::uint64_t commandFlag = 0x00100000;
} // namespace event

class InputEvents
{
public:
    virtual ~InputEvents() = default;
    // Seconds since the last real event of a type, in the whole system.
    virtual double secondsSinceLastEvent (int eventType) = 0;
    virtual double systemUptime() = 0;
    virtual bool postKey (int keyCode, bool down, std::uint64_t flags) = 0;
    virtual bool postMouse (int eventType, Point point, int clickState) = 0;
    virtual std::optional<Point> pointerLocation() = 0;
    virtual void warpPointer (Point point) = 0;
};

// A program started by the driver; destroying it reaps it.
class ChildProcess
{
public:
    virtual ~ChildProcess() = default;
    virtual bool running() = 0;
    virtual void terminate() = 0;
};

class AppleEvents
{
public:
    virtual ~AppleEvents() = default;
    // The platform's answer code for automating an application; none when no
    // target can be made for the bundle identifier.
    virtual std::optional<int> automationPermission (const std::string& bundleId, bool ask) = 0;
    // Starts a program with an argument vector (never a shell), its output
    // going nowhere; null when it cannot be started.
    virtual std::unique_ptr<ChildProcess> launch (const std::string& path, const std::vector<std::string>& arguments) = 0;
};

class Localisation
{
public:
    virtual ~Localisation() = default;
    // None when no bundle can be opened at the path.
    virtual std::optional<std::vector<std::string>> bundleLocalizations (const std::string& bundlePath) = 0;
    virtual std::optional<std::vector<std::string>> applicationLanguages (const std::string& bundleId) = 0;
    virtual std::vector<std::string> systemPreferredLanguages() = 0;
    virtual std::vector<std::string> preferredLocalizations (const std::vector<std::string>& available,
                                                             const std::vector<std::string>& preferred) = 0;
    virtual std::optional<std::string> englishName (const std::string& language) = 0;
};

// Monotonic seconds; sleeping blocks the thread.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
    virtual void sleep (double seconds) = 0;
};

class Environment
{
public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> get (const std::string& name) = 0;
};

class ProcessFacts
{
public:
    virtual ~ProcessFacts() = default;
    virtual int ownPid() = 0;
    // The process the system holds responsible for `pid`, where the system
    // can say; none otherwise.
    virtual std::optional<int> responsiblePid (int pid) = 0;
    virtual std::optional<std::string> processName (int pid) = 0;
    // The program's own path, absolute and with links resolved.
    virtual std::string programPath() = 0;
};

class Files
{
public:
    virtual ~Files() = default;
    virtual std::optional<std::string> realPath (const std::string& path) = 0;
    // Whether the path names a regular file this process may read.
    virtual bool isReadableFile (const std::string& path) = 0;
    // Creates the folder with its missing parents (an existing one is fine);
    // the reason when it could not.
    virtual std::optional<std::string> createFolders (const std::string& path) = 0;
    // Every entry of a folder, hidden ones too; none when it cannot be listed.
    virtual std::optional<std::vector<std::string>> folderEntries (const std::string& path) = 0;
    virtual std::optional<std::int64_t> fileSize (const std::string& path) = 0;
    // The absolute path with every link resolved and missing parts kept as
    // they stand, as `realpath -m` gives it.
    virtual std::string resolvedPath (const std::string& path) = 0;
};

// Standard output and error, unbuffered: each call is one write.
class Output
{
public:
    virtual ~Output() = default;
    virtual void write (std::string_view bytes) = 0;
    virtual void writeError (std::string_view bytes) = 0;
};

struct Platform
{
    Accessibility& accessibility;
    Workspace& workspace;
    InputEvents& input;
    AppleEvents& appleEvents;
    Localisation& localisation;
    Clock& clock;
    Environment& environment;
    ProcessFacts& process;
    Files& files;
    Output& output;
};
} // namespace vesk::logic
