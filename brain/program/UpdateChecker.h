#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace vesk::brain
{
// Asks the account service for the latest released version every twelve hours
// and offers a newer one to the panels (version, https download address, notes).
class UpdateChecker : private juce::Thread
{
public:
    UpdateChecker (juce::String accountUrl, juce::String version);
    ~UpdateChecker() override;

    std::function<void()> onChange;

    void start();
    bool stop (int timeoutMs);

    // One check; true when the offer changed.
    bool checkNow();

    static juce::var interpret (const juce::String& body, const juce::String& currentVersion);

    // The latest offer, or void.
    juce::var brainInfoField() const;

    static constexpr int intervalMs = 43200000;

private:
    void run() override;

    const juce::String accountUrl;
    const juce::String version;
    mutable std::mutex lock;
    juce::var offer;
};
} // namespace vesk::brain
