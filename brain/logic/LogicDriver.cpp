/*
 * Runs the veskeq-logic command-line tool, one child process per command, and turns its output
 * into typed results. The named methods build an argument list and pass it to run, which checks
 * for shutdown and for the tool, asks the consent gate if the command drives the interface, then
 * runs the child under a lock. Output is scanned for waiting notices as it arrives and handed at
 * the end to parseOutputBytes, which finds the JSON result and checks it against the exit code.
 * The parse functions then read the JSON leniently, with defaults for missing members.
 */
#include "brain/logic/LogicDriver.h"

#include "brain/base/ChildProcessRun.h"
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicProgressScope.h"
#include "common/ArgumentVector.h"
#include "common/Folders.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <cstdlib>

namespace vesk::brain
{
namespace
{
// Compared before a chunk is added, so the buffer can pass this size by at most one chunk.
constexpr size_t outputCap = 4194303;
// Looked for in the raw bytes as a cheap first test; progressMessage then checks the same text in
// the parsed line, so the two must stay equal.
constexpr std::string_view waitingMarker = "waiting-for-musician";

// Anything but a JSON string, including a missing member, reads as empty text.
juce::String stringMember (const juce::var& object, const char* name)
{
    const auto v = object[name];
    return v.isString() ? v.toString() : juce::String();
}

// Accepts only a real JSON boolean: 1 or "true" reads as false.
bool boolMember (const juce::var& object, const char* name)
{
    const auto v = object[name];
    return v.isBool() && static_cast<bool> (v);
}

// Converts whatever is there, so a missing member gives 0 and can't be told from a real 0.
int intMember (const juce::var& object, const char* name)
{
    return static_cast<int> (object[name]);
}

// ASCII digits only.
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// The driver reads a word that begins with "--" as an option, even after --name,
// which would change the command; such a name starts no run.
std::optional<DriverResult> refusedName (const juce::String& name)
{
    if (! name.startsWith ("--"))
        return std::nullopt;
    DriverResult r;
    r.error = DriverError::badArguments;
    r.step = "args";
    r.message = "The name \"" + name.substring (0, 80) + "\" begins with two dashes, which Logic's driver would read as an "
                "option, so nothing was done. Use a name without the leading dashes.";
    return r;
}
} // namespace

// An empty File selects the default for either path. The install folder serves the not-found
// message in run; it doesn't change where the driver is looked for.
LogicDriver::LogicDriver (const juce::File& path, int timeoutMs, const juce::File& supportFolder)
    : cliPath (path == juce::File() ? defaultCliPath() : path),
      installFolder (supportFolder == juce::File() ? folders::supportFolder() : supportFolder),
      defaultTimeoutMs (timeoutMs)
{
}

// Names the place of the installed copy without checking that it exists.
juce::File LogicDriver::installedCliPath()
{
    return folders::supportFolder().getChildFile ("veskeq-logic");
}

juce::File LogicDriver::defaultCliPath()
{
    return findCliPath (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
                        folders::supportFolder());
}

juce::File LogicDriver::findCliPath (const juce::File& startFolder, const juce::File& supportFolder)
{
    // The variable wins even if no file is there, in which case run reports the missing path; an
    // empty value counts as unset.
    if (const auto* fromEnvironment = std::getenv ("VESKEQ_LOGIC_CLI"); fromEnvironment != nullptr && *fromEnvironment != 0)
        return juce::File (juce::String::fromUTF8 (fromEnvironment));

    // A build of the driver beside the brain's own build wins over an installed copy,
    // so a developer runs the driver they just built.
    auto folder = startFolder;
    // Looks in the start folder and up to seven folders above it. From /a/b/c it tries /a/b/c,
    // /a/b, /a and /.
    for (int i = 0; i < 8 && folder.isDirectory(); ++i)
    {
        const auto built = folder.getChildFile ("tools/logic_driver/veskeq-logic");
        if (built.existsAsFile())
            return built;
        const auto parent = folder.getParentDirectory();
        // The root folder is its own parent, so the climb ends there.
        if (parent == folder)
            break;
        folder = parent;
    }
    // Installed, or named anyway so that the not-found failure says where it belongs.
    return supportFolder.getChildFile ("veskeq-logic");
}

namespace
{
// Shared by the check before a run and the one after a child was stopped, so callers see the same
// refusal in both cases.
DriverResult stoppedResult()
{
    DriverResult result;
    result.error = DriverError::refused;
    result.step = "shutdown";
    result.message = "VeskBrain is shutting down, so Logic's driver was not run.";
    return result;
}
} // namespace

// Runs one command to its end and blocks the caller meanwhile. Failures come back in the result's
// error; the timeout covers the child alone, not the wait for consent or for the lock.
DriverResult LogicDriver::run (const juce::StringArray& arguments, int timeoutMs)
{
    if (runs.isStopped())
        return stoppedResult();
    DriverResult result;
    // Checked before consent, so the musician isn't asked to make way for a driver that can't run.
    if (! cliPath.existsAsFile())
    {
        result.error = DriverError::cliMissing;
        result.message = "veskeq-logic not found at " + cliPath.getFullPathName() + " (install it to "
                         + installFolder.getFullPathName() + "/ or set VESKEQ_LOGIC_CLI)";
        return result;
    }

    // The musician is asked before the run lock, so a wait for an answer holds up no other run.
    if (auto* gate = consent.load(); gate != nullptr && LogicConsent::drivesInterface (arguments))
    {
        if (! gate->acquire (arguments[0]))
        {
            result.error = DriverError::notAllowed;
            result.step = "consent";
            // 3 is the gate's stopped state; any other value is worded as "not now".
            result.message = LogicConsent::refusal (gate->stepState() == 3);
            return result;
        }
    }

    // Zero or a negative timeout selects the default.
    const int limit = timeoutMs > 0 ? timeoutMs : defaultTimeoutMs;
    // Held until the child has ended and its output is parsed, so this object runs one command at
    // a time. Being recursive, it lets the thread that holds it enter again.
    std::lock_guard<std::recursive_mutex> serial (runLock);

    const ArgumentVector argv (cliPath, arguments);

    std::vector<char> output;
    output.reserve (64 * 1024);
    // Counts the bytes of completed lines already searched. It is an offset and not a pointer,
    // because inserting into the vector may move its storage.
    size_t scanned = 0;
    const auto onOutput = [&] (const char* buffer, size_t n) {
        if (output.size() > outputCap)
            return; // keep draining, drop the rest
        output.insert (output.end(), buffer, buffer + n);

        // The completed lines since the last chunk, each byte looked at once: only a
        // line holding the waiting marker is decoded and read as a progress line.
        // A completed line ends in this chunk, so only the chunk is searched for its end.
        const auto* region = output.data() + scanned;
        const auto* lastBreak = static_cast<const char*> (::memrchr (output.data() + output.size() - n, '\n', n));
        if (lastBreak == nullptr)
            return;
        // Ends with a line break, so the search for a line's end below succeeds for each hit.
        // After "ab\ncd" this covers "ab\n", scanned becomes 3, and "cd" waits for its own break.
        const std::string_view complete (region, static_cast<size_t> (lastBreak - region) + 1);
        for (auto hit = complete.find (waitingMarker); hit != std::string_view::npos;)
        {
            const auto lineStart = complete.rfind ('\n', hit);
            const auto from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
            const auto to = complete.find ('\n', hit);
            const auto text = progressMessage (juce::String::fromUTF8 (complete.data() + from, static_cast<int> (to - from)));
            if (text.isNotEmpty())
                LogicProgressScope::report (text);
            // Continues after the whole line, so a line that holds the marker twice is reported
            // once.
            hit = complete.find (waitingMarker, to + 1);
        }
        scanned += complete.size();
    };

    const auto child = runChildProcess (argv, limit, onOutput, &runs);
    // Tested first, so a shutdown is reported as such whatever the other fields say.
    if (child.stopped)
        return stoppedResult();
    if (! child.started)
    {
        result.error = DriverError::launchFailed;
        result.message = "could not launch " + cliPath.getFullPathName();
        return result;
    }
    // Whatever the child printed before the limit is dropped. The message shows whole seconds, so
    // 1500 ms reads as 1 s.
    if (child.timedOut)
    {
        result.error = DriverError::timedOut;
        result.message = "veskeq-logic " + arguments.joinIntoString (" ") + " timed out after " + juce::String (limit / 1000) + " s";
        return result;
    }

    return parseOutputBytes (std::string_view (output.data(), output.size()), child.exitCode);
}

DriverResult LogicDriver::parseOutput (const juce::String& output, int exitCode)
{
    const auto* utf8 = output.toRawUTF8();
    // The length must be counted in UTF-8 bytes; the string's own length counts characters and
    // would cut non-ASCII text short.
    return parseOutputBytes (std::string_view (utf8, std::strlen (utf8)), exitCode);
}

// Finds the result object in the output and accepts it only if its "ok" and the exit code agree.
// Output that is empty or has no such object gives badOutput.
DriverResult LogicDriver::parseOutputBytes (std::string_view output, int exitCode)
{
    DriverResult r;
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    const auto trim = [&] (std::string_view s) {
        while (! s.empty() && isSpace (s.front()))
            s.remove_prefix (1);
        while (! s.empty() && isSpace (s.back()))
            s.remove_suffix (1);
        return s;
    };
    const auto textOf = [] (std::string_view s) { return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size())); };
    // Returns void both for text that doesn't parse and for JSON without "ok", such as a progress
    // line. The flag tells the caller which of the two it was.
    auto objectWithOk = [] (const juce::String& text, bool* parsed = nullptr) -> juce::var {
        juce::var value;
        const bool wasOk = juce::JSON::parse (text, value).wasOk();
        if (parsed != nullptr)
            *parsed = wasOk;
        if (wasOk)
            if (auto* o = value.getDynamicObject(); o != nullptr && o->hasProperty ("ok"))
                return value;
        return {};
    };

    // The whole text first: the parser reads the first object and stops, so when
    // the first line holds a whole JSON value that value is the answer, and a
    // flood of progress lines is never decoded as one text.
    const auto trimmed = trim (output);
    const auto firstBreak = trimmed.find ('\n');
    bool firstLineParsed = false;
    auto object = objectWithOk (textOf (trimmed.substr (0, firstBreak)), &firstLineParsed);
    // Output starting with a lone "{" fails on its first line and is parsed whole. Output starting
    // with a progress line parses there but has no "ok", so this is skipped and the last line is
    // tried below.
    if (! firstLineParsed && firstBreak != std::string_view::npos)
        object = objectWithOk (textOf (trimmed)); // a result spread over several lines
    // The result may follow progress lines or plain text, so the last line gets a try of its own.
    if (object.isVoid())
    {
        const auto lastBreak = trimmed.rfind ('\n');
        object = objectWithOk (textOf (trim (lastBreak == std::string_view::npos ? trimmed : trimmed.substr (lastBreak + 1))));
    }
    if (object.isVoid())
    {
        r.error = DriverError::badOutput;
        r.message = "veskeq-logic produced no JSON result (exit code " + juce::String (exitCode) + ")";
        return r;
    }

    // Kept for failures too, so callers can still read what the driver reported next to its error.
    r.json = object;
    const auto okMember = object["ok"];
    const bool okValue = okMember.isBool() && static_cast<bool> (okMember);
    // Success needs both signs. "ok" true with exit code 1, or false with 0, falls through to
    // badOutput; "ok" false with 1 is an ordinary failure with a step and a message.
    if (okValue && exitCode == 0)
    {
        r.ok = true;
        return r;
    }
    if (! okValue && exitCode != 0)
    {
        r.step = stringMember (object, "step");
        r.message = stringMember (object, "error");
        r.error = classify (r.step, r.message);
        return r;
    }
    r.error = DriverError::badOutput;
    r.message = "veskeq-logic reported ok=" + juce::String (okValue ? "true" : "false") + " with exit code " + juce::String (exitCode);
    return r;
}

// Maps the driver's step names and message texts to error kinds; the first match wins. The strings
// must match the driver's own, or a failure sinks to stepFailed.
DriverError LogicDriver::classify (const juce::String& step, const juce::String& message)
{
    if (step == "accessibility")
        return DriverError::accessibilityDenied;
    if (step == "language")
        return DriverError::unsupportedLanguage;
    if (step == "user-busy")
        return DriverError::userBusy;
    if (step == "launch")
        return DriverError::logicNotRunning;
    if (step == "project")
        return DriverError::noProject;
    // The dialog text is matched for any step not caught above, since a dialog can interrupt
    // whichever step is at work.
    if (step == "alert" || message.startsWith ("unexpected dialog"))
        return DriverError::alertBlocking;
    if (step == "find-track")
        return DriverError::notFound;
    if (step == "args")
        return DriverError::badArguments;
    if (message.startsWith ("refusing"))
        return DriverError::refused;
    // Only this message means a missing plug-in; other failures of the same step, such as one that
    // doesn't mention Audio Units, stay stepFailed.
    if (step == "insert-plugin" && message.contains ("was not found in Logic's Audio Units"))
        return DriverError::pluginNotFound;
    return DriverError::stepFailed;
}

// Returns the text to show for a waiting notice and an empty text for any other line, which run
// then doesn't report. The test for a brace spares the parser plain log lines.
juce::String LogicDriver::progressMessage (const juce::String& line)
{
    if (! line.trimStart().startsWithChar ('{'))
        return {};
    const auto parsed = juce::JSON::parse (line);
    if (parsed.getDynamicObject() == nullptr || stringMember (parsed, "progress") != "waiting-for-musician")
        return {};
    if (stringMember (parsed, "input") == "keyboard")
        return "Waiting for you to finish typing...";
    // Also the answer when "input" is missing or unknown.
    return "Waiting for you to let go of the mouse...";
}

// Covers failures that may pass on a second try. A refusal by the musician is not among them, so
// it isn't repeated automatically on the strength of this.
bool LogicDriver::isRetryable (DriverError error)
{
    return error == DriverError::timedOut || error == DriverError::alertBlocking || error == DriverError::stepFailed;
}

// Copies what every outcome shares and leaves value at its default; the calling method fills it in
// when the JSON holds something to read.
template <typename Value>
LogicDriver::Outcome<Value> LogicDriver::outcomeOf (const DriverResult& r)
{
    Outcome<Value> o;
    o.ok = r.ok;
    o.error = r.error;
    o.step = r.step;
    o.message = r.message;
    o.json = r.json;
    return o;
}

// The value is filled whenever a JSON object came back, also from a failed run, so look at ok
// before relying on it.
LogicDriver::Outcome<LogicDriver::StatusInfo> LogicDriver::status()
{
    const auto r = run ({ "status" });
    auto o = outcomeOf<StatusInfo> (r);
    if (r.json.getDynamicObject() != nullptr)
        o.value = parseStatus (r.json);
    return o;
}

LogicDriver::Outcome<LogicDriver::TempoInfo> LogicDriver::tempo()
{
    const auto r = run ({ "tempo" });
    auto o = outcomeOf<TempoInfo> (r);
    if (r.json.getDynamicObject() != nullptr)
        o.value = parseTempo (r.json);
    return o;
}

// An empty list can mean no tracks or a failed run; ok tells them apart.
LogicDriver::Outcome<std::vector<LogicDriver::TrackInfo>> LogicDriver::listTracks()
{
    const auto r = run ({ "list-tracks" });
    auto o = outcomeOf<std::vector<TrackInfo>> (r);
    if (r.json.getDynamicObject() != nullptr)
        o.value = parseTracks (r.json);
    return o;
}

namespace
{
// Without a "track" object the value keeps its defaults, even if the command succeeded.
template <typename Outcome>
void fillTrack (Outcome& o, const DriverResult& r)
{
    if (r.json.getDynamicObject() != nullptr)
    {
        const auto track = r.json["track"];
        if (track.getDynamicObject() != nullptr)
            o.value = LogicDriver::parseTrack (track);
    }
}
} // namespace

LogicDriver::Outcome<LogicDriver::TrackInfo> LogicDriver::selectTrack (int index)
{
    const auto r = run ({ "select-track", "--index", juce::String (index) });
    auto o = outcomeOf<TrackInfo> (r);
    fillTrack (o, r);
    return o;
}

// A name that looks like an option is refused before run, so neither the musician nor the driver
// is bothered with it.
LogicDriver::Outcome<LogicDriver::TrackInfo> LogicDriver::selectTrack (const juce::String& name)
{
    if (const auto refused = refusedName (name))
        return outcomeOf<TrackInfo> (*refused);
    const auto r = run ({ "select-track", "--name", name });
    auto o = outcomeOf<TrackInfo> (r);
    fillTrack (o, r);
    return o;
}

// The name travels as an argument of its own, so spaces need no quoting.
LogicDriver::Outcome<LogicDriver::TrackInfo> LogicDriver::newAudioTrack (const juce::String& name, bool stereo)
{
    if (const auto refused = refusedName (name))
        return outcomeOf<TrackInfo> (*refused);
    juce::StringArray args { "new-audio-track", "--name", name };
    if (stereo)
        args.add ("--stereo");
    const auto r = run (args);
    auto o = outcomeOf<TrackInfo> (r);
    fillTrack (o, r);
    return o;
}

LogicDriver::Outcome<LogicDriver::TrackInfo> LogicDriver::renameTrack (int index, const juce::String& name)
{
    if (const auto refused = refusedName (name))
        return outcomeOf<TrackInfo> (*refused);
    const auto r = run ({ "rename-track", "--index", juce::String (index), "--name", name });
    auto o = outcomeOf<TrackInfo> (r);
    fillTrack (o, r);
    return o;
}

// Passes the wanted state and not a toggle.
LogicDriver::Outcome<LogicDriver::TrackInfo> LogicDriver::muteTrack (int index, bool on)
{
    const auto r = run ({ "mute-track", "--index", juce::String (index), on ? "--on" : "--off" });
    auto o = outcomeOf<TrackInfo> (r);
    fillTrack (o, r);
    return o;
}

DriverResult LogicDriver::goToStart() { return run ({ "go-to-start" }); }
DriverResult LogicDriver::disarmTracks() { return run ({ "disarm-tracks" }); }
DriverResult LogicDriver::preflight() { return run ({ "preflight" }); }
DriverResult LogicDriver::play() { return run ({ "play" }); }
DriverResult LogicDriver::stop() { return run ({ "stop" }); }

LogicDriver::Outcome<bool> LogicDriver::transportState()
{
    const auto r = run ({ "transport-state" });
    auto o = outcomeOf<bool> (r);
    // False stands for stopped and for a failed query alike; ok separates the two.
    o.value = r.ok && boolMember (r.json, "playing");
    return o;
}

DriverResult LogicDriver::importAudio (const juce::File& file, int trackIndex)
{
    // Has a limit of its own, 150 seconds, in place of the default.
    return run ({ "import-audio", "--file", file.getFullPathName(), "--track-index", juce::String (trackIndex) }, 150000);
}

// Allows 420 seconds, seven minutes, since Logic has to write the files within this one run.
// parseExportedFiles reads the file list from a JSON object of this kind.
DriverResult LogicDriver::exportTracks (const juce::File& folder)
{
    return run ({ "export-tracks", "--dir", folder.getFullPathName() }, 420000);
}

DriverResult LogicDriver::insertPlugin (int trackIndex, const juce::String& name, int slot)
{
    if (const auto refused = refusedName (name))
        return *refused;
    juce::StringArray args { "insert-plugin", "--track-index", juce::String (trackIndex), "--name", name };
    // Zero or a negative slot sends no --slot, which leaves the choice to the driver.
    if (slot > 0)
        args.addArray ({ "--slot", juce::String (slot) });
    return run (args);
}

DriverResult LogicDriver::insertPluginOnOutput (const juce::String& name)
{
    if (const auto refused = refusedName (name))
        return *refused;
    return run ({ "insert-plugin", "--output", "--name", name });
}

// Slot and name are sent together, so the driver is told both where to look and what to remove.
DriverResult LogicDriver::removePlugin (PluginTarget target, int slot, const juce::String& name)
{
    if (const auto refused = refusedName (name))
        return *refused;
    juce::StringArray args { "remove-plugin" };
    // Kind 1 is the output strip; any other value falls back to the track index.
    if (target.kind == 1)
        args.add ("--output");
    else
        args.addArray ({ "--track-index", juce::String (target.trackIndex) });
    args.addArray ({ "--slot", juce::String (slot), "--name", name });
    return run (args);
}

LogicDriver::Outcome<LogicDriver::PluginList> LogicDriver::listPlugins (PluginTarget target)
{
    juce::StringArray args { "list-plugins" };
    if (target.kind == 1)
        args.add ("--output");
    else
        args.addArray ({ "--track-index", juce::String (target.trackIndex) });
    const auto r = run (args);
    auto o = outcomeOf<PluginList> (r);
    if (r.json.getDynamicObject() != nullptr)
        o.value = parsePluginList (r.json);
    return o;
}

DriverResult LogicDriver::openPlugin (int trackIndex, int slot)
{
    return run ({ "open-plugin", "--track-index", juce::String (trackIndex), "--slot", juce::String (slot) });
}

DriverResult LogicDriver::closePlugin() { return run ({ "close-plugin" }); }

DriverResult LogicDriver::deleteTrack (int index, bool force)
{
    juce::StringArray args { "delete-track", "--index", juce::String (index) };
    // Sent only on request; without it the driver applies its ordinary rules for deleting.
    if (force)
        args.add ("--force");
    return run (args);
}

DriverResult LogicDriver::dismissAlerts() { return run ({ "dismiss-alerts" }); }
// Closes Logic without saving, so unsaved work in the open project is lost.
DriverResult LogicDriver::quitDiscardingChanges() { return run ({ "quit", "--dont-save" }, 60000); }
// Allows three minutes. "permissions" is on the gate's list of commands that don't drive the
// interface, so no consent is asked.
DriverResult LogicDriver::requestPermissions() { return run ({ "permissions", "--ask" }, 180000); }

// Never fails: missing members become index 0, empty text or false.
LogicDriver::TrackInfo LogicDriver::parseTrack (const juce::var& object)
{
    TrackInfo t;
    t.index = intMember (object, "index");
    t.name = stringMember (object, "name");
    t.type = stringMember (object, "type");
    t.muted = boolMember (object, "muted");
    t.selected = boolMember (object, "selected");
    return t;
}

// Elements that aren't objects are left out, so use each track's own index and not its place in
// the vector.
std::vector<LogicDriver::TrackInfo> LogicDriver::parseTracks (const juce::var& object)
{
    std::vector<TrackInfo> tracks;
    if (const auto* list = object["tracks"].getArray())
        for (const auto& element : *list)
            if (element.getDynamicObject() != nullptr)
                tracks.push_back (parseTrack (element));
    return tracks;
}

LogicDriver::StatusInfo LogicDriver::parseStatus (const juce::var& object)
{
    StatusInfo s;
    s.logicRunning = boolMember (object, "logicRunning");
    s.accessibilityTrusted = boolMember (object, "accessibilityTrusted");
    s.project = stringMember (object, "project");
    s.projectPath = stringMember (object, "projectPath");
    // The process is a nested object of which only the name is kept; without it the field stays
    // empty.
    const auto responsible = object["responsibleProcess"];
    if (responsible.getDynamicObject() != nullptr)
        s.responsibleProcess = stringMember (responsible, "name");
    s.uiLanguage = stringMember (object, "uiLanguage");
    s.languageProblem = stringMember (object, "languageProblem");
    s.automation = stringMember (object, "automation");
    // The tempo members sit in the same object as the status, so the same parser reads them.
    s.tempo = parseTempo (object);
    return s;
}

// Keeps the texts as reported and derives numbers from them. A bpm of 0 or a signature of 0 over 0
// means that the text couldn't be read.
LogicDriver::TempoInfo LogicDriver::parseTempo (const juce::var& object)
{
    TempoInfo t;
    t.tempoText = stringMember (object, "tempoText");
    t.signatureText = stringMember (object, "signatureText");
    t.dump = stringMember (object, "dump");
    t.tempoChanges = boolMember (object, "tempoChanges");
    t.bpm = parseTempoText (t.tempoText);
    if (! parseSignatureText (t.signatureText, t.numerator, t.denominator))
        t.numerator = t.denominator = 0;
    return t;
}

// Reads the first number in a text and returns 0 when there is none or it is no plausible tempo.
// "120,5 BPM" gives 120.5.
double LogicDriver::parseTempoText (const juce::String& text)
{
    const int length = text.length();
    int start = 0;
    while (start < length && ! isDigit (text[start]))
        ++start;
    if (start == length)
        return 0.0;

    int end = start;
    while (end < length)
    {
        // A point or comma belongs to the number only when a digit follows, so "120." reads as
        // 120.
        if (isDigit (text[end]))
            ++end;
        else if ((text[end] == '.' || text[end] == ',') && end + 1 < length && isDigit (text[end + 1]))
            ++end;
        else
            break;
    }

    // A number beside a slash is part of a time signature: "4/4" gives 0 and not a tempo.
    if ((start > 0 && text[start - 1] == '/') || (end < length && text[end] == '/'))
        return 0.0;

    const auto run = text.substring (start, end).replaceCharacter (',', '.');
    // Reading stops at a second separator.
    int dot = run.indexOfChar ('.');
    // "120.0.5" is cut to "120.0". "1,200.5" becomes "1.200" and then 1.2, which the range below
    // rejects.
    int second = dot >= 0 ? run.indexOfChar (dot + 1, '.') : -1;
    const auto number = (second >= 0 ? run.substring (0, second) : run).getDoubleValue();
    // Both ends, 20 and 999, are accepted.
    return (number >= 20.0 && number <= 999.0) ? number : 0.0;
}

// Reads the digits on either side of the first slash, so "Time 3/4" gives 3 and 4. The two
// references are written only on success; on false they keep what the caller had in them.
bool LogicDriver::parseSignatureText (const juce::String& text, int& numerator, int& denominator)
{
    const int slash = text.indexOfChar ('/');
    // Rejects a missing slash and one with nothing before it.
    if (slash <= 0)
        return false;

    const auto left = text.substring (0, slash).trimEnd();
    // Walks back from the slash, so words before the upper number do no harm.
    int digitsStart = left.length();
    while (digitsStart > 0 && isDigit (left[digitsStart - 1]))
        --digitsStart;
    if (digitsStart == left.length())
        return false;

    const auto right = text.substring (slash + 1).trimStart();
    if (right.isEmpty() || ! isDigit (right[0]))
        return false;
    int digitsEnd = 0;
    while (digitsEnd < right.length() && isDigit (right[digitsEnd]))
        ++digitsEnd;

    const auto top = left.substring (digitsStart);
    const auto bottom = right.substring (0, digitsEnd);
    // Limits the digits before the conversion, so an overlong number can't overflow the int.
    // Leading zeros count, so "0004" is rejected.
    if (top.length() > 3 || bottom.length() > 3)
        return false;
    const int n = top.getIntValue();
    const int d = bottom.getIntValue();
    // The last test lets only powers of two through as the lower number: 8 & 7 is 0 and passes, 6
    // & 5 is 4 and fails. It relies on d being at least 1, checked before it.
    if (n < 1 || n > 64 || d < 1 || d > 64 || (d & (d - 1)) != 0)
        return false;
    numerator = n;
    denominator = d;
    return true;
}

LogicDriver::PluginList LogicDriver::parsePluginList (const juce::var& object)
{
    PluginList list;
    list.mode = stringMember (object, "mode");
    // Set only from a real boolean, so an absent answer stays distinct from a false one.
    if (const auto audio = object["audio"]; audio.isBool())
        list.audio = static_cast<bool> (audio);
    // Entries with an empty plug-in text are kept, so the list still shows slots for which no name
    // was reported.
    if (const auto* slots = object["slots"].getArray())
        for (const auto& element : *slots)
            list.slots.push_back ({ intMember (element, "slot"), stringMember (element, "plugin") });
    return list;
}

std::vector<LogicDriver::ExportedFile> LogicDriver::parseExportedFiles (const juce::var& object)
{
    std::vector<ExportedFile> files;
    if (const auto* list = object["files"].getArray())
        for (const auto& element : *list)
        {
            const auto name = stringMember (element, "name");
            // An entry without a name can't be matched to a file and is skipped; a missing size
            // reads as 0.
            if (name.isEmpty())
                continue;
            files.push_back ({ name, static_cast<juce::int64> (element["bytes"]) });
        }
    return files;
}

// Matches without case when either name begins with the other, so a slot showing "Vesk" and one
// showing "VeskEQ 2" both count as "VeskEQ".
bool LogicDriver::PluginList::contains (const juce::String& name) const
{
    for (const auto& s : slots)
        if (s.plugin.isNotEmpty() && (name.startsWithIgnoreCase (s.plugin) || s.plugin.startsWithIgnoreCase (name)))
            return true;
    return false;
}
} // namespace vesk::brain
