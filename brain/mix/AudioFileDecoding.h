#pragma once

#include "brain/mix/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Reading a musician's record of any common format into a stereo buffer, with
// outside converters for what the framework's readers cannot open.
namespace vesk::brain::mix
{
struct Decoded
{
    std::optional<StereoBuffer> audio; // rate the file's own, start 0
    juce::String message;              // empty when audio is present
};

// An outside program that turns a file into a WAV file of 32-bit float samples.
struct AudioConverter
{
    enum class Kind
    {
        afconvert,
        ffmpeg
    };

    Kind kind = Kind::ffmpeg;
    juce::File program; // started by this absolute path, never searched for

    // The words after the program for converting `input` (a canonical path) to `output`.
    juce::StringArray arguments (const juce::String& input, const juce::String& output) const;
};

struct DecodeOptions
{
    // Tried in order; this platform's table unless a caller sets its own.
    std::vector<AudioConverter> converters = platformConverters();
    int converterTimeoutMs = 120000;
    // Where the private folder of a conversion is made; empty: the system's temporary folder.
    juce::File temporaryParent;
    // The most sample memory one decoded file may take (both channels).
    juce::int64 maxSampleBytes = juce::int64 (4) << 30;

    static std::vector<AudioConverter> platformConverters();
};

// Never throws for a bad file: every failure comes back as a sentence. A
// positive maxSeconds is the longest file accepted; zero or less, no limit.
// Only a regular file is read.
Decoded decodeAudioFile (const juce::File& file, double maxSeconds, const DecodeOptions& options = {});
} // namespace vesk::brain::mix
