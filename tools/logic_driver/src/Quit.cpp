// quit: the DAW closed without saving, only for a project inside the scratch
// folders, and only the save question that names that project answered.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"

namespace vesk::logic::commands
{
namespace
{
const std::string step = "quit";

// Strips every slash at the end but leaves the root alone: "/a//" becomes "/a" and "/" stays "/".
std::string withoutFinalSlash (std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A plain text comparison that knows nothing of folders, so callers end the prefix with a slash.
// Otherwise "/tmp/a" would also match "/tmp/ab". A text shorter than the prefix never matches.
bool startsWith (const std::string& text, const std::string& prefix) { return text.compare (0, prefix.size(), prefix) == 0; }

// The root "/" counts as one component.
size_t components (const std::string& path)
{
    // Counts a name where it begins, so repeated slashes add nothing: "/Users/me" gives 3 and
    // "/Users//me/x" gives 4.
    size_t count = 1;
    bool inName = false;
    for (const char c : path)
    {
        if (c != '/' && ! inName)
            ++count;
        inName = c != '/';
    }
    return count;
}

bool logicRunning (Context& ctx)
{
    const auto apps = ctx.platform.workspace.runningApplications (logicBundleId);
    return ! apps.empty() && apps.front() && ! apps.front()->isTerminated();
}

// Only a question that names the project whole, between quotation marks: a
// project "Song" must never throw away the changes of "My Song 2".
bool namesProject (const std::string& question, const std::string& name)
{
    // Tries curly and straight marks in every pairing, as the marks in the question may be of
    // either kind.
    for (const char* open : { "\xE2\x80\x9C", "\"" })
        for (const char* close : { "\xE2\x80\x9D", "\"" })
            if (question.find (open + name + close) != std::string::npos)
                return true;
    return false;
}

// Answers the project's save question once; true when Don't Save was pressed.
bool answerSaveQuestion (const Logic& logic, const std::string& name)
{
    const auto question = alerts::saveSheet (logic);
    // A save question about another project is left unanswered, and the caller simply looks again
    // later.
    if (! question || ! namesProject (alerts::text (*question), name))
        return false;
    // The label is looked up with the typographic apostrophe first, then with the straight one.
    auto button = alerts::button ("Don\xE2\x80\x99t Save", *question);
    if (! button)
        button = alerts::button ("Don't Save", *question);
    if (! button)
        return false;
    (void) button->perform ("AXPress");
    return true;
}
} // namespace

std::string scratchRoot (Context& ctx)
{
    const auto temporary = ctx.platform.environment.get ("TMPDIR");
    // An unset and an empty TMPDIR both fall back to "/tmp". A base of "/" is turned into an empty
    // text below, so the result starts with one slash, not two.
    const std::string base = temporary && ! temporary->empty() ? *temporary : "/tmp";
    const auto folder = withoutFinalSlash (base);
    return (folder == "/" ? std::string() : folder) + "/veskeq-scratch/logic/";
}

std::vector<std::string> scratchRoots (Context& ctx)
{
    std::vector<std::string> roots { scratchRoot (ctx) };
    auto& environment = ctx.platform.environment;
    const auto extra = environment.get ("VESKEQ_SCRATCH_ROOT");
    if (! extra || extra->empty() || extra->front() != '/')
        return roots;
    const auto home = environment.get ("HOME");
    // Without a home folder to keep safe, no extra root is trusted.
    if (! home || home->empty() || home->front() != '/')
        return roots;
    auto& files = ctx.platform.files;
    // Both paths are resolved and freed of trailing slashes before they are compared, since the
    // tests below work on plain text.
    const auto p = withoutFinalSlash (files.resolvedPath (*extra));
    const auto h = withoutFinalSlash (files.resolvedPath (*home));
    const auto music = h + "/Music";
    // Turns down an extra root that would reach too much: the Music folder or anything in it, the
    // home folder, any folder above it, and any path with fewer than three names. "/Users/me"
    // counts 3 and is refused; "/Users/me/x" counts 4 and passes. The root "/" is caught by the
    // count.
    if (p == music || components (p) <= 3 || startsWith (p, music + "/") || p == h || startsWith (h, p + "/"))
        return roots;
    roots.push_back (p);
    return roots;
}

Result<JsonObject> quit (Context& ctx, const Args& args)
{
    if (! args.has ("dont-save"))
        return driverError ("args", "quit requires --dont-save");
    VESK_TRY_VALUE (logic, Logic::require (ctx, true));
    const auto window = Logic::projectWindow (logic);
    if (! window)
        return driverError ("project", "no Logic project window is open (an alert or the start dialog may be blocking)");
    const auto path = Logic::projectPath (*window);
    if (! path)
        return driverError (step, "cannot determine the frontmost project's path; refusing to discard changes");

    auto& files = ctx.platform.files;
    const auto resolved = files.resolvedPath (*path);
    std::vector<std::string> roots;
    bool inside = false;
    for (const auto& root : scratchRoots (ctx))
    {
        // The slash at the end keeps a sibling such as ".../logic-old" from passing as
        // ".../logic". The loop runs through all roots even after a match, so a refusal can list
        // them.
        roots.push_back (withoutFinalSlash (files.resolvedPath (root)) + "/");
        inside = inside || startsWith (resolved, roots.back());
    }
    if (! inside)
        return driverError (step, *path + " is outside the scratch folders " + quotedList (roots) + "; refusing to quit without saving");

    // Takes the file name without its last extension, which is what the save question is matched
    // against: "/t/Song.v2.logicx" gives "Song.v2". A dot in first place is kept as part of the
    // name.
    auto name = path->substr (path->find_last_of ('/') + 1);
    if (const auto dot = name.find_last_of ('.'); dot != std::string::npos && dot > 0)
        name.erase (dot);

    (void) alerts::dismiss (ctx, logic, std::nullopt, false);
    // From here on the DAW is asked to quit, so every refusal has to stand above this line.
    VESK_TRY (Logic::chooseMenu (ctx, logic, { "Logic Pro", "Quit Logic Pro" }));

    int presses = 0;
    const auto quitOrAnswer = [&] {
        if (! logicRunning (ctx))
            return true;
        // Presses are capped at four in all, counting from 0 through 3, in case the question stays
        // or returns. After that the loop only watches for the DAW to end.
        if (presses <= 3 && answerSaveQuestion (logic, name))
            ++presses;
        return false;
    };
    const double deadline = ctx.now() + 40.0;
    bool quitted = false;
    while (! quitted && ctx.now() < deadline)
    {
        quitted = quitOrAnswer();
        if (! quitted)
            VESK_TRY (ctx.sleep (0.3));
    }
    // One last look, because the DAW may have ended during the final sleep, after the loop's last
    // check.
    if (! quitted && ! quitOrAnswer())
        return driverError (step, "Logic did not quit within 40 s");
    return JsonObject { { "quit", true }, { "project", *path }, { "discardedChanges", presses > 0 } };
}
} // namespace vesk::logic::commands
