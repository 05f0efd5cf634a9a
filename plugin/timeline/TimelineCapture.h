#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace vesk::capture
{
// Records what enters the plug-in while the host plays: float WAV segments,
// one per continuous stretch of the host timeline, plus an index JSON, in the
// folder the brain names. The audio thread only copies into a lock-free ring;
// the "VeskEQ capture writer" thread does all file work.
class TimelineCapture
{
public:
    struct Status
    {
        bool armed = false;
        double seconds = 0.0;
        juce::int64 droppedBlocks = 0;
        juce::File indexFile;
        juce::String error; // a sentence when the last arming can record nothing
    };

    TimelineCapture();
    ~TimelineCapture();

    void prepare (double sampleRate, int maximumBlockSize, int channels);
    void release();

    // Message thread. False (nothing armed) when the id could not safely name files.
    bool arm (const juce::File& dir, const juce::String& instanceId, const juce::String& trackName, int mode);
    // Message thread; returns at once. The writer closes the last segment on its
    // own and then calls onDisarmFinished (on the writer thread).
    void disarm();
    // Waits until the writer has taken everything queued and left the capture,
    // or the time is up. True when it finished.
    bool waitForWriter (int milliseconds);
    Status getStatus() const;
    void setMaxBytes (juce::int64 bytes);

    // Whether the ring and the header places are held: from an arming until the
    // writer has let the last capture go (they are most of an instance's memory).
    bool holdsBuffers() const noexcept;

    // Audio thread, once per block, with the unprocessed input.
    void push (const juce::AudioBuffer<float>& input, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    std::function<void()> onDisarmFinished;

    // Test seams: the free space of a folder's volume, and a call before each
    // chunk the writer writes (a slow disk).
    void setFreeSpaceProbe (std::function<juce::int64 (const juce::File&)> probe);
    void setWriteStall (std::function<void()> stall);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesk::capture
