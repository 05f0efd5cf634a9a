#pragma once

#include "brain/base/ChildProcessRun.h"
#include "brain/logic/DriverError.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::brain
{
class LogicConsent;

// The brain's runner of the driver program veskeq-logic: one child process per
// subcommand, started with an argument vector (never a shell), watched with a
// time limit, its progress lines passed on and its one JSON result read.
class LogicDriver
{
public:
    template <typename Value>
    struct Outcome
    {
        bool ok = false;
        DriverError error = DriverError::none;
        juce::String step;
        juce::String message;
        juce::var json;
        Value value {};
    };

    struct TrackInfo
    {
        int index = 0;
        juce::String name;
        juce::String type;
        bool muted = false;
        bool selected = false;
    };

    struct TempoInfo
    {
        double bpm = 0.0;
        int numerator = 0;
        int denominator = 0;
        bool tempoChanges = false;
        juce::String tempoText;
        juce::String signatureText;
        juce::String dump;
    };

    struct StatusInfo
    {
        bool logicRunning = false;
        bool accessibilityTrusted = false;
        juce::String project;
        juce::String projectPath;
        juce::String responsibleProcess;
        juce::String uiLanguage;
        juce::String languageProblem;
        juce::String automation;
        TempoInfo tempo;
    };

    struct PluginSlot
    {
        int slot = 0;
        juce::String plugin;
    };

    struct PluginList
    {
        std::vector<PluginSlot> slots;
        juce::String mode;
        std::optional<bool> audio;

        // A slot whose shown name and `name` begin one with the other, ignoring case.
        bool contains (const juce::String& name) const;
    };

    struct ExportedFile
    {
        juce::String name;
        juce::int64 bytes = 0;
    };

    struct PluginTarget
    {
        int kind = 0; // 0 a track, 1 the Stereo Out
        int trackIndex = 0;
        static PluginTarget output() { return { 1, 0 }; }
        static PluginTarget track (int index) { return { 0, index }; }
    };

    // An empty program file means defaultCliPath(); the support folder (empty: the
    // default one) is where the not-found failure says the program belongs.
    LogicDriver (const juce::File& cliPath, int defaultTimeoutMs, const juce::File& supportFolder = {});

    // The consent gate asked before runs that drive Logic's interface; null: nobody is asked.
    void setConsent (LogicConsent* gate) noexcept { consent.store (gate); }

    const juce::File& program() const noexcept { return cliPath; }

    // VESKEQ_LOGIC_CLI when set; else tools/logic_driver/veskeq-logic in the start
    // folder or one of its seven nearest ancestors (a build beside the brain's own);
    // else veskeq-logic in the support folder, whether it exists or not.
    static juce::File findCliPath (const juce::File& startFolder, const juce::File& supportFolder);
    // findCliPath from the running program's folder and the default support folder.
    static juce::File defaultCliPath();
    static juce::File installedCliPath();

    // One run: the subcommand first, then its options as separate words. A limit
    // of 0 or less means the default limit.
    DriverResult run (const juce::StringArray& arguments, int timeoutMs = 0);

    // For shutting down: ends the running driver child at once, and every later
    // run fails at once (not retryable) without starting one.
    void stopRuns() { runs.stopAll(); }
    bool runsStopped() const { return runs.isStopped(); }

    static DriverResult parseOutput (const juce::String& output, int exitCode);
    static DriverResult parseOutputBytes (std::string_view output, int exitCode);
    static DriverError classify (const juce::String& step, const juce::String& message);
    static juce::String progressMessage (const juce::String& line);
    static bool isRetryable (DriverError error);

    // Subcommands.
    Outcome<StatusInfo> status();
    Outcome<TempoInfo> tempo();
    Outcome<std::vector<TrackInfo>> listTracks();
    Outcome<TrackInfo> selectTrack (int index);
    Outcome<TrackInfo> selectTrack (const juce::String& name);
    Outcome<TrackInfo> newAudioTrack (const juce::String& name, bool stereo);
    Outcome<TrackInfo> renameTrack (int index, const juce::String& name);
    Outcome<TrackInfo> muteTrack (int index, bool on);
    DriverResult goToStart();
    DriverResult disarmTracks();
    DriverResult preflight();
    DriverResult play();
    DriverResult stop();
    Outcome<bool> transportState();
    DriverResult importAudio (const juce::File& file, int trackIndex);
    DriverResult exportTracks (const juce::File& folder);
    DriverResult insertPlugin (int trackIndex, const juce::String& name, int slot);
    DriverResult insertPluginOnOutput (const juce::String& name);
    DriverResult removePlugin (PluginTarget target, int slot, const juce::String& name);
    Outcome<PluginList> listPlugins (PluginTarget target);
    DriverResult openPlugin (int trackIndex, int slot);
    DriverResult closePlugin();
    DriverResult deleteTrack (int index, bool force);
    DriverResult dismissAlerts();
    DriverResult quitDiscardingChanges();
    DriverResult requestPermissions();

    // Lenient readers of the driver's result objects: a missing or mistyped key
    // gives the field's default.
    static TrackInfo parseTrack (const juce::var& object);
    static std::vector<TrackInfo> parseTracks (const juce::var& object);
    static StatusInfo parseStatus (const juce::var& object);
    static TempoInfo parseTempo (const juce::var& object);
    static double parseTempoText (const juce::String& text);
    static bool parseSignatureText (const juce::String& text, int& numerator, int& denominator);
    static PluginList parsePluginList (const juce::var& object);
    static std::vector<ExportedFile> parseExportedFiles (const juce::var& object);

private:
    template <typename Value>
    static Outcome<Value> outcomeOf (const DriverResult& r);

    const juce::File cliPath;
    const juce::File installFolder;
    const int defaultTimeoutMs;
    std::atomic<LogicConsent*> consent { nullptr };
    std::recursive_mutex runLock;
    ChildRunStop runs;
};
} // namespace vesk::brain
