#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::brain
{
// Sends the brain's crash reports to the account service, only after the
// musician said yes. The choice lives in settings.json, the reports that are
// done in crash-reports-sent.json, both in the support folder.
class CrashReporter
{
public:
    using TokenProvider = std::function<juce::String()>;

    CrashReporter (const juce::File& supportFolder, juce::String accountUrl, juce::String version,
                   TokenProvider tokenProvider, juce::File reportsFolder);
    ~CrashReporter();

    CrashReporter (const CrashReporter&) = delete;
    CrashReporter& operator= (const CrashReporter&) = delete;

    // Where the brain's crash reports are looked for on this system.
    static juce::File defaultReportsDir();

    // Called after the mode changed; set by the start-up.
    std::function<void()> onChange;

    juce::String mode() const; // "on", "off" or "ask"
    void setMode (const juce::String& mode);
    juce::var brainInfoField() const;

    // The panels' "crash_reports" message.
    void handleMessage (const juce::var& message);

    void uploadInBackground();
    int uploadPending();
    bool waitForUpload (int timeoutMs) const;

    static juce::String prepare (const juce::String& report, const juce::String& home);

    juce::File settingsFile() const { return settings; }
    juce::File sentFile() const { return sent; }

private:
    juce::StringArray readSent() const;

    const juce::File settings;
    const juce::File sent;
    const juce::File reports;
    const juce::String accountUrl;
    const juce::String version;
    const TokenProvider tokenProvider;

    mutable std::mutex settingsLock;
    std::mutex uploadLock;
    std::mutex threadLock;
    std::thread uploadThread;
    std::atomic<bool> uploading { false };
    std::atomic<bool> closing { false };
};
} // namespace vesk::brain
