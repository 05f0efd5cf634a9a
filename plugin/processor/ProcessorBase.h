#pragma once

#include "plugin/link/VeskLink.h"

#include "plugin/timeline/TimelineState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk::plugin
{
// The part of the processor that is not about audio: buses, the parameter tree
// and host state, the instance's identity, its link to the brain and the 4 Hz
// housekeeping timer.
class ProcessorBase : public juce::AudioProcessor,
                      public vesk::VeskLink::Listener,
                      private juce::Timer
{
public:
    static const juce::Identifier hostTrackNameId;
    static const juce::Identifier instanceIdId;
    static const juce::Identifier songIdId;

    using AliveToken = std::shared_ptr<std::atomic<ProcessorBase*>>;

    ProcessorBase (const char* kind, juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~ProcessorBase() override;

    virtual juce::var buildMetrics() = 0;
    virtual void handleBrainMessage (const juce::var& message);
    virtual void stateRestored();
    virtual void timerTick();

    void instanceIdChanged (const juce::String& id) override;
    void songIdChanged (const juce::String& id) override;
    void brainMessageReceived (const juce::var& message) override;
    void brainInfoChanged (const vesk::BrainInfo& info) override;

    const juce::String getName() const override { return "VeskEQ"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& block) override;
    void setStateInformation (const void* data, int size) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    void engageBrain();
    bool isEngaged() const noexcept { return engaged.load(); }
    bool isHousekeepingRunning() const noexcept { return isTimerRunning(); }
    void requestMetricsReport();
    void reportMetricsNow();
    void setHostTrackName (const juce::String& name);

    vesk::VeskLink& getLink() noexcept { return link; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    TimelineRecord& getTimelineRecord() noexcept { return timeline; }
    const std::atomic<std::uint64_t>& getBlockCounter() const noexcept { return blockCounter; }
    const AliveToken& getAliveToken() const noexcept { return alive; }

protected:
    juce::String loadOrCreateInstanceId();
    void adoptStoredInstanceId();
    void adoptStoredSongId();

    // Runs fn on the message thread unless this processor has gone by then.
    template <typename Fn>
    void postToMessageThread (Fn&& fn) const
    {
        juce::MessageManager::callAsync ([token = alive, f = std::forward<Fn> (fn)]() mutable {
            if (auto* self = token->load())
                f (*self);
        });
    }

    // For the block loop: records the block's host position, then counts it.
    void beginBlock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    void timerCallback() override;
    void startHousekeeping() { startTimerHz (4); }
    // The message thread held by the calling thread until the result goes;
    // none without a message manager (a bare processor in a tool or
    // benchmark: nothing runs there, and the lock would wait for ever). A host
    // may make, restore and destroy the plug-in on a thread of its own (an LV2
    // host does, while the plug-in's message thread runs), and what runs on
    // the message thread reaches members of both classes: the housekeeping
    // tick, the parameter tree's timer (it flushes values into the tree under
    // the tree's own lock, and starts before the tree has its parameters), the
    // link's timer, posted calls. The base is made with it held; the concrete
    // processor holds it through its constructor's body.
    static std::unique_ptr<juce::MessageManagerLock> holdMessageThread();

    // The concrete processor calls this first thing in its destructor: the
    // message thread is held from here until the last member of this class has
    // gone, so nothing runs there during the teardown, and whatever ran before
    // is seen to have finished.
    void beginTeardown();

private:
    // First, so it is made first and goes last: the hold while the base is
    // made, and from beginTeardown() on.
    std::unique_ptr<juce::MessageManagerLock> messageThreadHold;

protected:
    juce::AudioProcessorValueTreeState parameters;
    vesk::VeskLink link;
    TimelineState lastTimeline; // audio thread's working copy
    TimelineRecord timeline;
    std::atomic<std::uint64_t> blockCounter { 0 };
    std::atomic<bool> engaged { false };
    std::uint64_t lastReportedCount = 0;
    AliveToken alive;

private:
    static BusesProperties defaultBuses();
};
} // namespace vesk::plugin
