#pragma once

#include "plugin/link/LinkRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk
{
// One plug-in instance's connection to the brain. It keeps trying to reach the
// brain, says hello on every connection, streams changed parameters every
// 100 ms and turns the brain's lines into records and listener calls on the
// message thread. Every public operation is for the message thread; the audio
// thread only ever marks parameters changed through the parameter listeners.
class VeskLink
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void brainInfoChanged (const BrainInfo&) {}
        virtual void promptStatusChanged (const PromptStatus&) {}
        virtual void conversationChanged (const std::vector<ConversationItem>&) {}
        virtual void compareStateChanged() {}
        virtual void instanceIdChanged (const juce::String& /*newId*/) {}
        virtual void songIdChanged (const juce::String& /*newId*/) {}
        virtual void consentChanged (const ConsentRequest&) {}
        virtual void brainMessageReceived (const juce::var& /*message*/) {}
    };

    // Where the link looks for the brain. The defaults are the product's; tests
    // point the link at their own runtime file and shorten the pause.
    struct Options
    {
        juce::File runtimeFile;  // empty: the system's runtime file
        int retryPauseMs = 2000;
    };

    VeskLink (const juce::String& kind, juce::AudioProcessor& processor,
              juce::AudioProcessorValueTreeState& parameterTree, const juce::String& instanceId);
    VeskLink (const juce::String& kind, juce::AudioProcessor& processor,
              juce::AudioProcessorValueTreeState& parameterTree, const juce::String& instanceId,
              const Options& options);
    ~VeskLink();

    VeskLink (const VeskLink&) = delete;
    VeskLink& operator= (const VeskLink&) = delete;

    void start();
    void setProcessingSource (const std::atomic<std::uint64_t>& processedBlocks);

    void setTrackName (const juce::String& name);
    juce::String getTrackName() const;

    void postMetrics (const juce::var& metrics);
    void postMessage (const juce::String& type, const juce::var& body);

    juce::String sendPrompt (const juce::String& text);
    juce::String requestUndo();

    BrainInfo getBrainInfo() const;
    void sendAccountAction (const juce::String& action);
    void setCrashReportsEnabled (bool enabled);

    ConsentRequest getConsent() const;
    void answerConsent (bool go, bool forTheSession);
    void stopConsent();
    void setLogicInterfaceAllowed (bool allowed);

    static juce::String hostKindOf (juce::PluginHostType::HostType hostType);
    juce::String getHostKind() const;
    void setHostKind (const juce::String& kind);
    static juce::String getBuildVersion();

    LastRequestInfo getLastRequest() const;
    bool canCompare() const;
    bool isComparing() const;
    void setCompare (bool on);
    bool canDry() const;
    bool isDry() const;
    void setDry (bool on);

    std::vector<ConversationItem> getConversation() const;

    juce::String getInstanceId() const;
    void setInstanceId (const juce::String& id);
    juce::String getSongId() const;
    void setSongId (const juce::String& id);

    // The Sessions folder the brain of the current connection named in its
    // runtime file: capture folders and arrangement files must lie inside it.
    // Empty while not connected.
    juce::File getSessionsDir() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace vesk
