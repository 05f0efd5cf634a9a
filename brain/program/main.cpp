// VeskBrain: the background program the VeskEQ plug-ins talk to. main owns
// every long-lived object, builds them in one fixed order, serves until SIGINT
// or SIGTERM and stops everything with bounded waits.

#include "brain/ConversationLog.h"
#include "brain/PreferenceMemory.h"
#include "brain/ProjectHistory.h"
#include "brain/Session.h"
#include "brain/SessionPruner.h"
#include "brain/StyleMessages.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/HostGated.h"
#include "brain/jobs/JobCapture.h"
#include "brain/jobs/JobContext.h"
#include "brain/logic/ConsentedLogicSession.h"
#include "brain/logic/DriverLogicSession.h"
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicDriver.h"
#include "brain/logic/MackieControl.h"
#include "brain/logic/MackieMixer.h"
#include "brain/mix/StyleTable.h"
#include "brain/online/AccountSession.h"
#include "brain/online/GeminiClient.h"
#include "brain/online/Keychain.h"
#include "brain/program/BrainClaims.h"
#include "brain/program/BrainLogger.h"
#include "brain/program/BrainOptions.h"
#include "brain/program/BrainServer.h"
#include "brain/program/BrainSetup.h"
#include "brain/program/CrashReporter.h"
#include "brain/program/FakeLogicStartup.h"
#include "brain/program/KeyProvider.h"
#include "brain/program/UpdateChecker.h"
#include "brain/separate/SeparateModel.h"
#include "common/AtomicFile.h"
#include "common/Folders.h"
#include "common/RuntimeFile.h"
#include "common/Secure.h"
#include "common/Version.h"

#include <juce_events/juce_events.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vesk::brain;

namespace
{
std::atomic<int> stopRequested { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onStopSignal (int)
{
    stopRequested.store (1);
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
}

void log (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}

// Before the log exists, lines go to standard error in the log's own format.
void say (const juce::String& line)
{
    std::fputs ((BrainLogger::formatLine (line) + "\n").toRawUTF8(), stderr);
}

// ALSA writes raw lines of its own to standard error when the computer has no
// MIDI sequencer; the brain says what that means in its log instead.
extern "C" void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}

juce::String portTakenLine (int port)
{
    return "Port " + juce::String (port) + " is in use; another VeskBrain is probably running. Exiting.";
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto options = BrainOptions::parse (arguments, juce::File::getCurrentWorkingDirectory());
    if (options.help)
    {
        std::fputs ((BrainOptions::helpText() + "\n").toRawUTF8(), stdout);
        return 0;
    }
    if (options.unknown.size() > 0)
        std::fputs ((options.unknownWarning() + "\n").toRawUTF8(), stderr);
    if (! options.ok)
    {
        std::fputs ((options.error + "\n" + BrainOptions::usage() + "\n").toRawUTF8(), stderr);
        return 2;
    }

    // Claim the port before anything else happens: a second brain must leave
    // the first one's folders, log and Logic alone.
    auto portClaim = BrainServer::claimPort (options.port);
    if (portClaim == nullptr)
    {
        say (portTakenLine (options.port));
        return 0;
    }

    // One brain per support folder, on whatever port: a second one leaves it
    // alone as it does for a taken port. The lock goes with the process.
    const bool supportGiven = options.supportDir != juce::File();
    const auto supportFolder = supportGiven ? options.supportDir : vesk::folders::supportFolder();
    const auto supportClaim = claims::claimSupportFolder (supportFolder);
    if (supportClaim->state() == vesk::files::FileLock::State::heldByAnother)
    {
        say (claims::supportTakenLine (supportFolder, claims::brainUsing (supportFolder, vesk::folders::runtimeFile())));
        return 0;
    }
    // The runtime file the plug-ins read has one writer; a brain of another
    // support folder that finds it held keeps its own in its support folder.
    const auto runtimeClaim = claims::claimRuntimeFile (vesk::folders::runtimeFile(), supportFolder);
    if (runtimeClaim.file == juce::File())
    {
        say (claims::noRuntimeFileLine (vesk::folders::runtimeFile()));
        return 0;
    }
    const auto runtimeFile = runtimeClaim.file;

    juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto logFolder = supportGiven ? options.supportDir : vesk::folders::logFolder();
    vesk::files::makePrivateFolder (logFolder);

    BrainLogger logger (logFolder.getChildFile ("brain.log"));
    juce::Logger::setCurrentLogger (&logger);
    installStopHandlers();
    if (! supportClaim->isHeld())
        log ("Could not lock the support folder " + supportFolder.getFullPathName() + " (" + supportClaim->problem()
             + "), so another VeskBrain could use it unnoticed");
    if (! runtimeClaim.shared)
        log (claims::runtimeElsewhereLine (vesk::folders::runtimeFile(), runtimeFile));

    keychain::setFileFolder (supportFolder.getChildFile ("Secrets"));
    vesk::brain::separate::useSupportFolder (supportFolder);
    const juce::String version (vesk::versionText());

    KeyProvider keys;
    AccountSession account (AccountEndpoints::live());
    GeminiClient model (&account);

    MackieControl mackie;
    MackieMixer mixer (mackie);

    Session session;
    UndoStack undoStack;

    if (supportGiven)
        vesk::folders::useBrainSupportFolder (options.supportDir);
    const auto sessionsFolder = vesk::folders::sessionsFolder();
    vesk::files::makePrivateFolder (supportFolder);
    vesk::files::makePrivateFolder (sessionsFolder);
    // What a kill at a rename left, looked for only in the brain's own folders.
    int swept = vesk::files::sweepStaleTemporaries (sessionsFolder, 1) + vesk::files::sweepStaleTemporaries (runtimeFile.getParentDirectory(), 0);
    for (const auto* sub : { "", "Projects", "Secrets", "Reports" })
        swept += vesk::files::sweepStaleTemporaries (supportFolder.getChildFile (sub), 0);
    if (swept > 0)
        log ("Removed " + juce::String (swept) + " unfinished temporary files an earlier stop left behind");
    SessionPruner::prune (sessionsFolder, {}, capturePrunePolicy);

    // The driver built beside this brain, else the one in the support folder in use.
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    LogicDriver driver (LogicDriver::findCliPath (programFolder, supportFolder), 60000, supportFolder);
    DriverLogicSession driverSession ({ 2000, 300, 800, 900000 }, driver);
    driverSession.keepProjectWhile = [&session] { return ! session.instances().empty(); };
    FakeLogicSession fakeLogic;
    fakeLogic.onVeskEqInserted = [&session] (const FakeLogicSession::Track& track) { registerFakeInstance (session, track); };
    fakeLogic.onVeskEqSlotted = fakeLogic.onVeskEqInserted;
    fakeLogic.onOutputInsert = [&session] {
        FakeLogicSession::Track output;
        output.name = "Stereo Out";
        registerFakeInstance (session, output);
    };
    useFakeExporter (fakeLogic, session);
    if (options.fakeLogic)
        fakeLogic.setProject (LogicProject { "Fake Project", {} });
    LogicSession& activeLogic = options.fakeLogic ? static_cast<LogicSession&> (fakeLogic) : driverSession;

    LogicConsent consent (120000);
    consent.setSender ([&session] (const juce::var& message) { session.broadcast (message); });
    driver.setConsent (&consent);
    ConsentedLogicSession consentedLogic (activeLogic, consent);

    EngineerTools tools (session, mixer, consentedLogic, supportFolder, JobTiming::fromValues (JobTiming::startupValues));
    tools.setConsent (&consent);
    tools.setLogFile (logFolder.getChildFile ("brain.log")); // failure reports copy the tail of this log

    ConversationLog conversation;
    EngineerAgent agent (session, model, tools, undoStack);
    agent.setConversationLog (&conversation);

    ProjectHistory history (supportFolder.getChildFile ("Projects"), conversation, undoStack);
    log ("History: restored " + juce::String (history.load()) + " projects");
    agent.setProjectHistory (&history);

    PreferenceMemory preferences (supportFolder.getChildFile ("preferences.json"), StyleTable::embedded());
    agent.setPreferenceMemory (&preferences);
    agent.setModelPreferences (options.modelPreferences);

    // The setup checker and the project key read Logic without the consent gate.
    HostGatedLogicSession hostGated (activeLogic, session);
    agent.setProjectProvider ([&hostGated] {
        const auto project = hostGated.currentProject();
        if (! project)
            return juce::String();
        return project->path.isNotEmpty() ? project->path : project->name;
    });
    BrainSetup setup (hostGated, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), 10000);

    UpdateChecker updates (account::baseUrl(), version);
    CrashReporter crashes (supportFolder, account::baseUrl(), version, [&account] { return account.idToken (false); },
                           CrashReporter::defaultReportsDir());

    // The link token proves a plug-in read this brain's runtime file; without
    // randomness there is no safe token, so no brain.
    const auto linkToken = vesk::secure::randomHex (32);
    if (linkToken.isEmpty())
    {
        log ("The system gave no random bytes for the link token; VeskBrain cannot start safely. Exiting.");
        juce::Logger::setCurrentLogger (nullptr);
        return 1;
    }

    BrainServer server (session, agent, [&] {
        auto info = setup.brainInfo (model.isAvailable(), model.modelName(), mackie.isConnected());
        if (auto* o = info.getDynamicObject())
        {
            o->setProperty ("account", account.brainInfoField());
            o->setProperty ("update", updates.brainInfoField());
            o->setProperty ("crashReports", crashes.brainInfoField());
            o->setProperty ("logicInterface", consent.modeField());
            if (options.fakeLogic)
                o->setProperty ("fakeLogic", true);
        }
        return info;
    }, linkToken);
    server.version = version;

    server.promptGate = [&account] { return account.promptRefusal (false); };
    server.accountRequests = [&account, &crashes] (const juce::String& type, const juce::var& message) {
        if (type == "account")
            account.handleMessage (message);
        else
            crashes.handleMessage (message);
    };
    server.setupRequests = [&session, &preferences, &tools] (const juce::String& id, const juce::String& type, const juce::var& message) {
        if (! preferences.handleMessage (session, id, type, message))
            answerStyleMessage (tools.savedStyles(), session, id, type, message);
    };
    consent.setOnStopped ([&agent] { agent.stop(); });
    consent.setOnModeChanged ([&server] { server.broadcastBrainInfo(); });
    server.setConsent ([&consent] (const juce::var& message) { consent.handleMessage (message); },
                       [&consent] { return consent.currentMessage(); });
    server.conversationMessage = [&session, &setup, &conversation] {
        juce::String key;
        if (session.isGarageBand())
        {
            const auto song = session.garageBandSongId();
            key = song.isNotEmpty() ? "garageband:" + song : juce::String ("GarageBand");
        }
        else
        {
            key = setup.projectKey();
        }
        return ConversationLog::message (conversation.recent (key), true);
    };
    setup.onProjectChanged = [&] {
        const auto key = setup.projectKey();
        log ("Logic project changed: " + (key.isEmpty() ? juce::String ("none identified") : key));
        server.broadcastConversation();
        agent.endCompare();
    };
    const auto logDriverState = [&] {
        if (setup.driverAvailable())
            log ("Logic can be driven");
        else
            log ("Logic cannot be driven: " + setup.driverReason());
    };
    setup.onSetupChanged = [&] {
        logDriverState();
        server.broadcastBrainInfo();
    };
    keys.onChange = [&server] { server.broadcastBrainInfo(); };
    account.onChange = [&server, &account, &crashes] {
        server.broadcastBrainInfo();
        // The upload at start-up finds no token while the sign-in is still being
        // checked; once it is ready the waiting reports go.
        if (account.state() == AccountSession::State::ready)
            crashes.uploadInBackground();
    };
    updates.onChange = [&server] { server.broadcastBrainInfo(); };
    crashes.onChange = [&server] { server.broadcastBrainInfo(); };

    if (! server.start (std::move (portClaim)))
    {
        log (portTakenLine (options.port));
        juce::Logger::setCurrentLogger (nullptr);
        return 0;
    }

    if (! vesk::runtime::write (runtimeFile, { options.port, linkToken, sessionsFolder }))
    {
        log ("Could not write " + runtimeFile.getFullPathName() + ", so no plug-in could connect. Exiting.");
        setup.stop();
        server.stop();
        juce::Logger::setCurrentLogger (nullptr);
        return 1;
    }

    log ("VeskEQ Brain listening on 127.0.0.1:" + juce::String (options.port) + ", model " + model.modelName()
         + ", support folder " + supportFolder.getFullPathName() + (options.fakeLogic ? ", fake Logic" : ""));

    // Its first look at Logic runs beside the server and is logged like its later changes.
    setup.start();
    account.start();
    updates.start();
    crashes.uploadInBackground();

    mackie.onConnectionChange = [&server] (bool connected) {
        log (connected ? "Logic connected over Mackie Control" : "Logic disconnected from Mackie Control");
        server.broadcastBrainInfo();
    };
    juce::String mackieError;
    snd_lib_error_set_handler (ignoreAlsaError);
    if (! mackie.start (mackieError))
        log ("Mackie Control unavailable: " + mackieError);

    std::atomic<bool> keyThreadDone { false };
    std::thread keyThread ([&] {
        if (keys.refresh())
            log ("Gemini key loaded");
        else
            log ("AI unavailable: " + keys.lastError());
        keyThreadDone = true;
    });

    std::thread stopWatcher ([] {
        while (stopRequested.load() == 0)
            juce::Thread::sleep (100);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    if (stopRequested.load() == 0)
    {
        log ("The dispatch loop ended without a stop; running until a signal");
        while (stopRequested.load() == 0)
            juce::Thread::sleep (100);
    }

    stopRequested.store (1);
    stopWatcher.join();
    log ("Shutting down");

    // A driver run still going (Logic not answering) ends now, and no retry starts.
    driver.stopRuns();
    setup.stop();
    // The running request is stopped first; then Compare and Dry are put back while
    // the plug-ins can still hear it.
    const bool agentDone = agent.shutdown (3000, 3000);
    server.stop();
    vesk::runtime::removeIfOwned (runtimeFile, linkToken);
    mackie.onConnectionChange = nullptr;
    mackie.stop();

    const bool inTime = agentDone && account.stop (3000) && updates.stop (3000) && crashes.waitForUpload (1000);
    for (int i = 0; i < 50 && ! keyThreadDone.load(); ++i)
        juce::Thread::sleep (20);

    if (! inTime || ! keyThreadDone.load())
    {
        log ("Exiting with work still in flight");
        juce::Logger::setCurrentLogger (nullptr);
        std::fflush (nullptr);
        std::_Exit (0);
    }

    keyThread.join();
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
