#pragma once

#include "brain/Preflight.h"
#include "brain/logic/LogicSession.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

namespace vesk::brain
{
// Keeps every panel's picture of the brain current: whether Logic can be driven
// and why not, the settings link for a missing permission and the setup risks
// that could spoil a capture. Re-reads it on its own thread every interval.
class BrainSetup : private juce::Thread
{
public:
    std::function<void()> onSetupChanged;
    std::function<void()> onProjectChanged;

    BrainSetup (LogicSession& session, juce::String brainPath, int intervalMs);
    ~BrainSetup() override;

    // Starts the thread, whose first refresh runs at once and always calls
    // onSetupChanged; later ones call it on changes.
    void start();
    // Bounded only when Logic's operations end: stop the driver's runs first.
    void stop();

    // True when availability, reason, risks or settings link changed.
    bool refresh();

    bool driverAvailable() const;
    juce::String driverReason() const;
    juce::StringArray setupRisks() const;
    juce::String projectKey() const;
    juce::String settingsUrl() const;

    // The first nine keys of the brain_info message.
    juce::var brainInfo (bool aiAvailable, const juce::String& model, bool mackieConnected) const;

    bool openSettings() const;

private:
    void run() override;

    LogicSession& session;
    const juce::String brainPath;
    const int intervalMs;

    mutable std::mutex lock;
    bool available = false;
    juce::String reason;
    juce::StringArray risks;
    juce::StringArray preflightRisks;
    juce::String link;
    juce::String key;
    int refreshCounter = 3;
};
} // namespace vesk::brain
