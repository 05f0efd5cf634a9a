/*
 * Keeps the ids and names it is given and hands them back, while posted metrics and messages are
 * discarded. Listeners can register, but nothing here calls them, so code that waits for an id
 * change or a brain message gets none from this class.
 */
#pragma once

// Stands in for the brain link until the link library is part of the build:
// the same interface, and it never connects. Removed once vesk_link exists.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace vesk
{
struct BrainInfo
{
    bool connected = false;
};

class VeskLink
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void instanceIdChanged (const juce::String& newId) = 0;
        virtual void songIdChanged (const juce::String& newSongId) = 0;
        virtual void brainMessageReceived (const juce::var& message) = 0;
        virtual void brainInfoChanged (const BrainInfo& info) = 0;
    };

    // Neither the processor nor the parameter tree is kept. The id is taken as it comes, without
    // the check for an empty one that setInstanceId makes.
    VeskLink (const juce::String& kindIn, juce::AudioProcessor&, juce::AudioProcessorValueTreeState&, const juce::String& id)
        : kind (kindIn), instanceId (id)
    {
    }

    void start() { running = true; }
    bool isRunning() const noexcept { return running; }
    void setProcessingSource (const std::atomic<std::uint64_t>& counter) { processing = &counter; }

    void setTrackName (const juce::String& name) { trackName = name; }
    juce::String getTrackName() const { return trackName; }
    void postMetrics (const juce::var&) {}
    void postMessage (const juce::String&, const juce::var&) {}
    // A default BrainInfo each time, so connected reads false even after start().
    BrainInfo getBrainInfo() const { return {}; }

    juce::String getInstanceId() const { return instanceId; }
    juce::String getSongId() const { return songId; }
    // An empty id is ignored, so an id once set can be replaced but not cleared.
    void setInstanceId (const juce::String& id)
    {
        if (id.isNotEmpty())
            instanceId = id;
    }
    void setSongId (const juce::String& id)
    {
        if (id.isNotEmpty())
            songId = id;
    }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    juce::String kind, instanceId, songId, trackName;
    const std::atomic<std::uint64_t>* processing = nullptr;
    bool running = false;
    juce::ListenerList<Listener> listeners;
};
} // namespace vesk
