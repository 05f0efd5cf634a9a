#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The brain's reader and writer of its own audio: RIFF/WAVE files of
// interleaved 32-bit IEEE float frames.
namespace vesk::brain::arrange
{
struct WavFloatReader
{
    WavFloatReader() = default;
    WavFloatReader (const WavFloatReader&) = delete;
    WavFloatReader& operator= (const WavFloatReader&) = delete;

    // Opens and checks the file; on failure sets error to a sentence naming it.
    bool open (const juce::File& file, juce::String& error);

    // n interleaved frames from startFrame; frames outside the file read as zeros.
    bool readFrames (juce::int64 startFrame, int n, float* destination);

    std::unique_ptr<juce::FileInputStream> stream;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;
    juce::int64 dataOffset = 0;
};

struct WavFloatWriter
{
    WavFloatWriter() = default;
    WavFloatWriter (const WavFloatWriter&) = delete;
    WavFloatWriter& operator= (const WavFloatWriter&) = delete;
    ~WavFloatWriter();

    // Creates or replaces the file and writes a header with zero sizes.
    bool open (const juce::File& file, int channels, double sampleRate);

    // Appends n interleaved frames. Fails, and keeps failing, once the data
    // would no longer fit the header's 32-bit sizes.
    bool writeFrames (const float* interleaved, int n);

    // Patches the sizes, flushes and closes; whether every write succeeded.
    bool finish();

    // The most sample bytes a file can hold with its RIFF size still in 32 bits.
    static constexpr juce::int64 maxDataBytes = 0xFFFFFFFFLL - 48;

    std::unique_ptr<juce::FileOutputStream> stream;
    int numChannels = 0;
    juce::int64 framesWritten = 0;
    bool overflowed = false;
};
} // namespace vesk::brain::arrange
