#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The brain's reader and writer of RIFF/WAVE files for whole-file and range work:
// a file's format, all its frames as floats, where it sounds, and a frame range
// copied out as a float file.
namespace vesk::brain::wav
{
struct Info
{
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::int64 frames = 0;
    juce::int64 dataOffset = 0;
    bool ok = false; // the other fields mean something only when true
};

// Half-open [start, end) in frames.
struct FrameRange
{
    juce::int64 start = 0;
    juce::int64 end = 0;

    bool operator== (const FrameRange&) const = default;
};

// Mono or stereo; 16, 24 or 32-bit integer PCM or 32-bit float; plain or
// extensible format chunks.
Info readInfo (const juce::File& file);

// Every frame, one vector per channel. A file that ends early keeps zeros in the
// frames it lacks.
bool readAll (const juce::File& file, Info& info, std::vector<std::vector<float>>& channels);

// The stretches where some channel's absolute value is above the threshold,
// widened by leadIn before and tail after; gaps of up to leadIn + tail join.
std::vector<FrameRange> soundingRanges (const juce::File& file, const Info& info, float threshold, juce::int64 leadIn, juce::int64 tail);

// The range copied into destination as a 32-bit float file with a plain
// 44-byte header; frames past the source's end are written as silence. False,
// with the destination untouched, when the range is empty or starts past the
// end, the source cannot be read, or the result would not fit a RIFF file.
bool writeFloatSegment (const juce::File& source, const Info& info, FrameRange range, const juce::File& destination);

// Which header forms a reader takes. Brain files are mono or stereo at a rate
// above 0; capture segments may carry any number of channels.
enum class HeaderRules
{
    brainFiles,
    captureSegments,
};

// The header walk every WAV reader of the analysis shares: RIFF/WAVE, then
// chunks until "data". On success the stream stands at the first frame.
Info readHeader (juce::InputStream& in, HeaderRules rules);

// One chunk of a RIFF/WAVE file as walkChunks meets it.
struct Chunk
{
    char id[4] {};
    std::uint32_t size = 0;
    juce::int64 bodyStart = 0; // stream position of the chunk's first body byte

    bool is (const char* fourCC) const noexcept;
};

enum class ChunkWalk
{
    notRiffWave, // the first twelve bytes are not "RIFF", a size and "WAVE"
    ranOut,      // the file ended (or a skip failed) before the visitor stopped
    stopped,     // the visitor stopped the walk
};

// The one RIFF walker of the brain: checks the RIFF/WAVE tag, then hands every
// chunk to visit, which returns true to go on (the walk then moves past the body
// and its pad byte) or false to stop with the stream wherever it left it.
ChunkWalk walkChunks (juce::InputStream& in, const std::function<bool (const Chunk&)>& visit);

// The fields of a "fmt " chunk; an extensible chunk's sub-format replaces its tag.
struct FormatChunk
{
    int formatTag = 0;
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
};

// Reads the format fields from the chunk body at the stream's position; nothing
// when the chunk is shorter than 16 bytes or the body ends early.
std::optional<FormatChunk> readFormatChunk (juce::InputStream& in, const Chunk& chunk);

// Frames per read of every reader and writer here.
constexpr int blockFrames = 16384;

// Reads up to `frames` frames of frameBytes each from the stream's position in
// blocks of blockFrames into `buffer` (room for one block), calling
// perBlock(firstFrame, framesInBlock) after each; stops at the first empty block.
// Returns the frames read.
template <typename PerBlock>
juce::int64 readFrameBlocks (juce::InputStream& in, int frameBytes, juce::int64 frames, char* buffer, PerBlock&& perBlock)
{
    juce::int64 done = 0;
    while (done < frames)
    {
        const auto want = (int) std::min<juce::int64> (blockFrames, frames - done);
        const int got = in.read (buffer, want * frameBytes) / frameBytes;
        if (got <= 0)
            break;
        perBlock (done, got);
        done += got;
    }
    return done;
}

// Sample decoding shared by every WAV reader of the analysis: 16, 24 and 32-bit
// little-endian integers scaled to [-1, 1), 32-bit floats as stored.
float decodeSample (const char* bytes, int bits, bool isFloat) noexcept;

// Little-endian header fields.
std::uint32_t readLe32 (const char* bytes) noexcept;
std::uint16_t readLe16 (const char* bytes) noexcept;
} // namespace vesk::brain::wav
