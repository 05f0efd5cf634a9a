/*
 * Declares one object that answers for all ten platform interfaces, so the driver's logic can run
 * where there is nothing to automate. Calls about applications, screen elements, the pointer and
 * bundles are answered inline with null, none, false or an empty list, which callers meet as
 * ordinary "not found" results. The remaining calls do real work in the source file. platform()
 * hands the object out in the form the driver takes.
 */
#pragma once
// The desktop the driver meets on Linux: the DAW is not installed here, so no
// application carries its bundle identifier and no input watch exists; the
// launcher, clock, environment, process facts, files and output are real.

#include "tools/logic_driver/src/Platform.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::logic
{
class LinuxDesktop final : public Accessibility,
                           public Workspace,
                           public InputEvents,
                           public AppleEvents,
                           public Localisation,
                           public Clock,
                           public Environment,
                           public ProcessFacts,
                           public Files,
                           public Output
{
public:
    explicit LinuxDesktop (std::string firstArgument);

    Platform platform();

    // Both report the permission as granted, so a check for it passes here; the element lookups
    // below still find nothing.
    bool isTrusted() override { return true; }
    bool isTrustedAsking (bool) override { return true; }
    ElementRef applicationElement (int, double) override { return nullptr; }
    ElementRef elementAtPosition (Point) override { return nullptr; }

    std::vector<ApplicationRef> runningApplications (const std::string&) override { return {}; }
    ApplicationRef application (int) override { return nullptr; }
    ApplicationRef frontmostApplication() override { return nullptr; }
    std::optional<Screen> mainScreen() override { return std::nullopt; }
    // There are no events to serve, so running the loop is just waiting.
    void runLoop (double seconds) override { sleep (seconds); }

    double secondsSinceLastEvent (int eventType) override;
    // Shares now()'s clock, so readings of the two can be compared with each other.
    double systemUptime() override { return now(); }
    // False tells the caller that the event was not posted; nothing is sent anywhere.
    bool postKey (int, bool, std::uint64_t) override { return false; }
    bool postMouse (int, Point, int) override { return false; }
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    void warpPointer (Point) override {}

    std::optional<int> automationPermission (const std::string& bundleId, bool ask) override;
    std::unique_ptr<ChildProcess> launch (const std::string& path, const std::vector<std::string>& arguments) override;

    // With no localisations, logic_language::current ends early without a language, and problem
    // then has nothing to object to.
    std::optional<std::vector<std::string>> bundleLocalizations (const std::string&) override { return std::nullopt; }
    std::optional<std::vector<std::string>> applicationLanguages (const std::string&) override { return std::nullopt; }
    std::vector<std::string> systemPreferredLanguages() override;
    std::vector<std::string> preferredLocalizations (const std::vector<std::string>& available,
                                                     const std::vector<std::string>& preferred) override;
    std::optional<std::string> englishName (const std::string& language) override;

    double now() override;
    void sleep (double seconds) override;

    std::optional<std::string> get (const std::string& name) override;

    int ownPid() override;
    // None, so a caller cannot count on a responsible process being known.
    std::optional<int> responsiblePid (int) override { return std::nullopt; }
    std::optional<std::string> processName (int pid) override;
    std::string programPath() override;

    std::optional<std::string> realPath (const std::string& path) override;
    bool isReadableFile (const std::string& path) override;
    std::optional<std::string> createFolders (const std::string& path) override;
    std::optional<std::vector<std::string>> folderEntries (const std::string& path) override;
    std::optional<std::int64_t> fileSize (const std::string& path) override;
    std::string resolvedPath (const std::string& path) override;

    void write (std::string_view bytes) override;
    void writeError (std::string_view bytes) override;

private:
    // The program's first argument as given to the constructor. programPath resolves it when it
    // contains a slash, and returns it unchanged as the last resort.
    std::string firstArgument;
};
} // namespace vesk::logic
