/*
 * Uploads crash report files to the account service, one request per file, and remembers by file
 * name which ones are settled. The stored choice gates uploadPending(), which runs on a worker
 * thread that uploadInBackground() starts. settingsLock guards the settings file, uploadLock lets
 * one pass run at a time, and threadLock guards the thread object. The destructor raises closing,
 * which the upload loop and the running request both poll, and then joins the worker.
 */
#include "brain/program/CrashReporter.h"

#include "brain/base/Json.h"
#include "brain/online/Http.h"
#include "common/AtomicFile.h"
#include "common/Folders.h"

#include <algorithm>

namespace vesk::brain
{
namespace
{
constexpr int maxAttemptsPerRun = 10;
// Measured in UTF-8 bytes of the report text alone, before it is escaped into the JSON body.
constexpr int maxReportBytes = 262144;

// Files of the support folder are multi-line JSON with CR LF line ends, the
// musician's alone.
bool writeJsonFile (const juce::File& file, const juce::var& value)
{
    auto text = juce::JSON::toString (value, false, 15);
    // Line ends are reduced to LF first, so text that already has CR LF does not end up with CR CR
    // LF.
    text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return files::replacePrivately (file, text);
}

// Answers that settle a report for good: accepted, or refused for a reason
// that another try will not change. Expired sign-ins, time-outs and
// slow-downs are tried again later.
bool isDone (int status)
{
    if (status >= 200 && status <= 299)
        return true;
    if (status == 401 || status == 403 || status == 408 || status == 429)
        return false;
    // Other client errors settle a report, so a 400 is not sent again, while a 503 or a redirect
    // leaves it for a later pass.
    return status >= 400 && status <= 499;
}
} // namespace

CrashReporter::CrashReporter (const juce::File& supportFolder, juce::String url, juce::String v,
                              TokenProvider provider, juce::File reportsFolder)
    : settings (supportFolder.getChildFile ("settings.json")),
      sent (supportFolder.getChildFile ("crash-reports-sent.json")),
      reports (std::move (reportsFolder)),
      accountUrl (std::move (url)),
      version (std::move (v)),
      tokenProvider (std::move (provider))
{
}

CrashReporter::~CrashReporter()
{
    // Set before the join, so a running pass stops at the next file instead of working through its
    // remaining attempts.
    closing = true;
    std::lock_guard<std::mutex> g (threadLock);
    if (uploadThread.joinable())
        uploadThread.join();
}

juce::File CrashReporter::defaultReportsDir()
{
    return folders::diagnosticReportsFolder();
}

// Reads the file afresh on each call. A missing or malformed file, or a value other than the two
// exact strings, counts as "ask", which keeps uploads off.
juce::String CrashReporter::mode() const
{
    std::lock_guard<std::mutex> g (settingsLock);
    const auto parsed = juce::JSON::parse (settings.loadFileAsString());
    const auto value = parsed.getDynamicObject() != nullptr ? parsed["crashReports"] : juce::var();
    if (value.isString() && (value.toString() == "on" || value.toString() == "off"))
        return value.toString();
    return "ask";
}

void CrashReporter::setMode (const juce::String& newMode)
{
    {
        // Reading, changing and writing happen under one lock, so two callers cannot undo each
        // other's change. The lock ends before onChange, whose listeners may call mode() and would
        // otherwise deadlock on it.
        std::lock_guard<std::mutex> g (settingsLock);
        auto parsed = juce::JSON::parse (settings.loadFileAsString());
        if (parsed.getDynamicObject() == nullptr)
        {
            // Its other settings may still matter to the musician: kept, not replaced.
            if (settings.existsAsFile() && settings.getSize() > 0)
            {
                const auto corrupt = files::setAside (settings);
                if (! corrupt)
                {
                    juce::Logger::writeToLog ("Crash reports: " + settings.getFullPathName()
                                              + " could not be read or set aside, so the choice was not saved");
                    return;
                }
                juce::Logger::writeToLog ("Crash reports: " + settings.getFullPathName() + " could not be read; it was kept as "
                                          + corrupt->getFullPathName());
            }
            // Reached for a missing or empty file as well as for one that was set aside.
            parsed = juce::var (new juce::DynamicObject());
        }
        parsed.getDynamicObject()->setProperty ("crashReports", newMode);
        if (! writeJsonFile (settings, parsed))
            juce::Logger::writeToLog ("Crash reports: could not save the choice in " + settings.getFullPathName());
    }
    juce::Logger::writeToLog ("Crash reports: " + newMode);
    if (onChange)
        onChange();
}

// In "off" mode both flags are false; they are never both true.
juce::var CrashReporter::brainInfoField() const
{
    const auto m = mode();
    return json::object ({ { "askConsent", m == "ask" }, { "enabled", m == "on" } });
}

// A message without "enabled" is ignored rather than read as a no, so it cannot change the choice.
void CrashReporter::handleMessage (const juce::var& message)
{
    auto* object = message.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("enabled"))
        return;
    const bool enabled = static_cast<bool> (message["enabled"]);
    setMode (enabled ? "on" : "off");
    if (enabled)
        uploadInBackground();
}

void CrashReporter::uploadInBackground()
{
    std::lock_guard<std::mutex> g (threadLock);
    // A call made while a pass is running is dropped, not queued.
    if (uploading.exchange (true))
        return;
    // A finished worker stays joinable, and assigning over a joinable std::thread would terminate
    // the program. The wait is short, since clearing the flag is the worker's last step.
    if (uploadThread.joinable())
        uploadThread.join();
    uploadThread = std::thread ([this] {
        uploadPending();
        uploading = false;
    });
}

// Polls every 20 ms and returns at once when nothing is running. On false, main ends the process
// without running destructors, because the destructor's join has no time limit.
bool CrashReporter::waitForUpload (int timeoutMs) const
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (uploading && juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
        juce::Thread::sleep (20);
    return ! uploading;
}

// A missing or malformed list gives no names, so every report then counts as unsent.
juce::StringArray CrashReporter::readSent() const
{
    juce::StringArray names;
    const auto parsed = juce::JSON::parse (sent.loadFileAsString());
    if (const auto* list = parsed.getArray())
        for (const auto& v : *list)
            names.add (v.toString());
    return names;
}

int CrashReporter::uploadPending()
{
    std::lock_guard<std::mutex> serial (uploadLock);
    if (mode() != "on")
        return 0;

    auto done = readSent();
    auto files = reports.findChildFiles (juce::File::findFiles, false, "VeskBrain-*.ips");
    // Newest first, so when the attempt limit ends a pass it is the older crashes that wait. With
    // 14 unsent reports that all settle, ten go now and four in the next pass.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto token = tokenProvider ? tokenProvider() : juce::String();
    // Without a sign-in every upload would be refused; wait for one.
    if (token.isEmpty())
        return 0;

    int attempts = 0;
    int accepted = 0;
    for (const auto& f : files)
    {
        if (closing)
            break;
        if (done.contains (f.getFileName()))
            continue;
        if (attempts >= maxAttemptsPerRun)
            break;

        const auto body = juce::JSON::toString (json::object ({ { "app", "VeskBrain" },
                                                                { "version", version },
                                                                { "os", juce::SystemStats::getOperatingSystemName() },
                                                                { "report", prepare (f.loadFileAsString(), home) } }),
                                                true, 15);
        const auto response = http::send ("POST", accountUrl + "/api/v1/crash", body, token, 15000, "application/json",
                                          [this] { return closing.load(); });
        // A response that is not ok leaves the report pending, though it still uses up an attempt.
        if (response.ok && isDone (response.status))
        {
            done.add (f.getFileName());
            if (response.status >= 200 && response.status <= 299)
                ++accepted;
        }
        ++attempts;
    }

    // Also reached when closing ended the loop early, so reports settled before that are
    // remembered.
    if (attempts > 0)
    {
        juce::Array<juce::var> list;
        for (const auto& n : done)
            list.add (n);
        writeJsonFile (sent, juce::var (list));
        juce::Logger::writeToLog ("Crash reports: sent " + juce::String (accepted) + " of " + juce::String (attempts));
    }
    return accepted;
}

juce::String CrashReporter::prepare (const juce::String& report, const juce::String& home)
{
    // The home path usually contains the login name. A home of one character is left alone, since
    // replacing "/" would turn every path separator into "~".
    auto text = home.length() >= 2 ? report.replace (home, "~") : report;
    for (;;)
    {
        const auto bytes = static_cast<int> (text.getNumBytesAsUTF8());
        if (bytes <= maxReportBytes)
            break;
        // A character takes at most four UTF-8 bytes, so dropping a quarter of the excess cannot
        // cut too much, and the loop repeats until the text fits. Plain ASCII 400 bytes over loses
        // 100 characters, then 75, and so on; the minimum of one keeps it moving when fewer than
        // four bytes are left over. The end of the report is what goes.
        const int cut = std::max (1, (bytes - maxReportBytes) / 4);
        text = text.dropLastCharacters (cut);
    }
    return text;
}
} // namespace vesk::brain
