/*
 * Reads RIFF/WAVE files into floats, finds where they sound, and copies frame ranges out as float
 * files. A single chunk walk locates the format and the sample data, and the resulting Info
 * carries the data offset, sample width and channel count that the later steps use to seek and
 * decode. An Info must therefore be used with the file it was read from. Whole-file reading and
 * the sound search share one block loop, while the range copy runs its own so that it can fail on
 * a short read.
 */
#include "brain/analysis/WavPcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::brain::wav
{
std::uint32_t readLe32 (const char* bytes) noexcept
{
    // Plain char may be signed, and a byte of 0x80 or more would then spread its sign over the
    // higher bits, so the bytes are viewed as unsigned first.
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
}

std::uint16_t readLe16 (const char* bytes) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    return (std::uint16_t) (b[0] | (b[1] << 8));
}

float decodeSample (const char* bytes, int bits, bool isFloat) noexcept
{
    if (isFloat)
    {
        float f;
        // The bytes may sit at any address in a read buffer, so they are copied into the float
        // rather than read through a cast pointer.
        std::memcpy (&f, bytes, 4);
        return f;
    }
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    switch (bits)
    {
        case 16:
            return (float) (std::int16_t) readLe16 (bytes) * (1.0f / 32768.0f);
        case 24:
        {
            std::int32_t v = (std::int32_t) ((std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16));
            // Bit 23 is the sign of a 24-bit sample. The bytes FF FF FF give 16777215, and
            // subtracting 16777216 makes that -1.
            if (v & 0x800000)
                v -= 0x1000000;
            return (float) ((double) v * (1.0 / 8388608.0));
        }
        case 32:
            return (float) ((double) (std::int32_t) readLe32 (bytes) * (1.0 / 2147483648.0));
        default:
            return 0.0f;
    }
}

namespace
{
bool readExactly (juce::InputStream& in, char* into, int bytes)
{
    return in.read (into, bytes) == bytes;
}
} // namespace

bool Chunk::is (const char* fourCC) const noexcept
{
    return std::memcmp (id, fourCC, 4) == 0;
}

ChunkWalk walkChunks (juce::InputStream& in, const std::function<bool (const Chunk&)>& visit)
{
    char tag[12];
    // The size field in bytes 4 to 7 is not looked at, so a file whose overall size was left at
    // zero can still be walked.
    if (! readExactly (in, tag, 12) || std::memcmp (tag, "RIFF", 4) != 0 || std::memcmp (tag + 8, "WAVE", 4) != 0)
        return ChunkWalk::notRiffWave;

    for (;;)
    {
        char head[8];
        if (! readExactly (in, head, 8))
            return ChunkWalk::ranOut;
        Chunk chunk;
        std::memcpy (chunk.id, head, 4);
        chunk.size = readLe32 (head + 4);
        chunk.bodyStart = in.getPosition();
        if (! visit (chunk))
            return ChunkWalk::stopped;
        // Chunk bodies are padded to an even length, so a size of 5 moves on by 6. The sum is
        // 64-bit because a chunk size near the 32-bit limit would otherwise wrap.
        const auto next = chunk.bodyStart + (juce::int64) chunk.size + (chunk.size & 1);
        // The position is read back as well, so a seek that stops short of the target ends the
        // walk instead of reading a header from the wrong place.
        if (! in.setPosition (next) || in.getPosition() != next)
            return ChunkWalk::ranOut;
    }
}

std::optional<FormatChunk> readFormatChunk (juce::InputStream& in, const Chunk& chunk)
{
    if (chunk.size < 16)
        return std::nullopt;
    char body[26];
    // The sub-format tag lies in body bytes 24 and 25, so 26 bytes are enough. A shorter chunk,
    // such as one of 18 bytes, is read for its first 16.
    const int wanted = chunk.size >= 26 ? 26 : 16;
    if (! readExactly (in, body, wanted))
        return std::nullopt;
    FormatChunk format;
    format.formatTag = readLe16 (body);
    format.channels = readLe16 (body + 2);
    format.sampleRate = readLe32 (body + 4);
    format.bitsPerSample = readLe16 (body + 14);
    // The tag 0xFFFE marks an extensible format, whose sub-format identifier begins with the
    // ordinary tag, such as 1 for integer PCM or 3 for float.
    if (format.formatTag == 0xFFFE && chunk.size >= 26)
        format.formatTag = readLe16 (body + 24);
    return format;
}

Info readHeader (juce::InputStream& in, HeaderRules rules)
{
    Info info;
    std::optional<FormatChunk> format;
    // The walk's own result is not needed: info.ok turns true in the data branch alone, so every
    // other ending returns an Info that is not ok.
    walkChunks (in, [&] (const Chunk& chunk) {
        if (chunk.is ("fmt "))
        {
            format = readFormatChunk (in, chunk);
            return format.has_value();
        }
        if (! chunk.is ("data"))
            return true;

        // Sample data met before a format chunk cannot be interpreted, so the header is refused.
        if (! format)
            return false;
        const bool channelsOk = rules == HeaderRules::brainFiles ? (format->channels == 1 || format->channels == 2) : format->channels > 0;
        const bool rateOk = rules == HeaderRules::captureSegments || format->sampleRate > 0;
        const int bits = format->bitsPerSample;
        const bool encodingOk = (format->formatTag == 3 && bits == 32) || (format->formatTag == 1 && (bits == 16 || bits == 24 || bits == 32));
        if (! channelsOk || ! rateOk || ! encodingOk)
            return false;
        const auto size = (juce::int64) chunk.size;
        const auto remaining = std::max<juce::int64> (0, in.getTotalLength() - chunk.bodyStart);
        // A data size of 0, or one larger than what is left, gives way to the real remainder. With
        // a size of 0 and 4000 bytes left, a 16-bit stereo file has 1000 frames. The division
        // below drops an incomplete last frame.
        const auto bytes = size != 0 && size <= remaining ? size : remaining;
        info.channels = format->channels;
        info.bits = bits;
        info.sampleRate = (double) format->sampleRate;
        info.isFloat = format->formatTag == 3;
        info.frames = bytes / ((juce::int64) info.channels * (bits / 8));
        info.dataOffset = chunk.bodyStart;
        info.ok = true;
        return false;
    });
    return info;
}

Info readInfo (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return readHeader (in, HeaderRules::brainFiles);
}

bool readAll (const juce::File& file, Info& info, std::vector<std::vector<float>>& channels)
{
    const auto header = readInfo (file);
    if (! header.ok)
        return false;
    // The caller's info is replaced once the header has passed, so an unreadable header leaves
    // both output arguments as they were.
    info = header;

    juce::FileInputStream in (file);
    if (! in.openedOk() || ! in.setPosition (info.dataOffset))
        return false;

    channels.assign ((size_t) info.channels, std::vector<float> ((size_t) info.frames, 0.0f));
    const int bytesPerSample = info.bits / 8;
    const int frameBytes = bytesPerSample * info.channels;
    std::vector<char> buffer ((size_t) blockFrames * (size_t) frameBytes);
    readFrameBlocks (in, frameBytes, info.frames, buffer.data(), [&] (juce::int64 frame, int got) {
        for (int i = 0; i < got; ++i)
            for (int c = 0; c < info.channels; ++c)
                channels[(size_t) c][(size_t) (frame + i)] = decodeSample (buffer.data() + (size_t) (i * frameBytes + c * bytesPerSample), info.bits, info.isFloat);
    });
    return true;
}

std::vector<FrameRange> soundingRanges (const juce::File& file, const Info& info, float threshold, juce::int64 leadIn, juce::int64 tail)
{
    std::vector<FrameRange> ranges;
    if (! info.ok || info.channels <= 0)
        return ranges;
    juce::FileInputStream in (file);
    if (! in.openedOk() || ! in.setPosition (info.dataOffset))
        return ranges;

    const int bytesPerSample = info.bits / 8;
    const int frameBytes = bytesPerSample * info.channels;
    std::vector<char> buffer ((size_t) blockFrames * (size_t) frameBytes);

    bool open = false;
    juce::int64 first = 0, last = 0;
    // Here last is the last sounding frame itself, hence the + 1. With leadIn 100 and tail 50,
    // sound from frame 1000 to 1200 gives [900, 1251). The end may pass the end of the file, which
    // writeFloatSegment fills with silence.
    auto close = [&] { ranges.push_back ({ std::max<juce::int64> (0, first - leadIn), last + tail + 1 }); };

    readFrameBlocks (in, frameBytes, info.frames, buffer.data(), [&] (juce::int64 frame, int got) {
        for (int i = 0; i < got; ++i)
        {
            bool sounds = false;
            // One loud channel is enough, and the remaining channels of that frame are not
            // decoded.
            for (int c = 0; c < info.channels && ! sounds; ++c)
                sounds = std::abs (decodeSample (buffer.data() + (size_t) (i * frameBytes + c * bytesPerSample), info.bits, info.isFloat)) > threshold;
            if (! sounds)
                continue;
            const auto f = frame + i;
            if (! open)
            {
                open = true;
                first = last = f;
            }
            else if (f - last > leadIn + tail)
            {
                close();
                first = last = f;
            }
            else
            {
                last = f;
            }
        }
    });
    if (open)
        close();
    return ranges;
}

namespace
{
void writeLe32 (juce::OutputStream& out, std::uint32_t v)
{
    const char b[4] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) ((v >> 24) & 0xff) };
    out.write (b, 4);
}

void writeLe16 (juce::OutputStream& out, std::uint16_t v)
{
    const char b[2] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff) };
    out.write (b, 2);
}
} // namespace

bool writeFloatSegment (const juce::File& source, const Info& info, FrameRange range, const juce::File& destination)
{
    if (! info.ok || range.start >= range.end || range.start < 0 || range.start >= info.frames)
        return false;

    // The header's sizes are 32-bit: a range too long for them is refused
    // rather than written with sizes that wrap.
    const auto frames = range.end - range.start;
    const auto channels = (juce::int64) info.channels;
    // The 36 is what the RIFF size counts besides the samples: 4 bytes of "WAVE", 24 of format
    // chunk and 8 of data chunk head. For stereo the limit is 536870907 frames.
    if (frames > (juce::int64) (std::numeric_limits<std::uint32_t>::max() - 36) / (channels * 4))
        return false;
    const auto dataBytes = (std::uint32_t) (channels * frames * 4);

    juce::FileInputStream in (source);
    const int bytesPerSample = info.bits / 8;
    const int frameBytes = bytesPerSample * info.channels;
    if (! in.openedOk() || ! in.setPosition (info.dataOffset + range.start * frameBytes))
        return false;

    // A JUCE file output stream appends to an existing file, so the old one has to go first. The
    // checks above come earlier so that a refused range leaves it in place.
    destination.deleteFile();
    juce::FileOutputStream out (destination, 16384);
    if (out.failedToOpen())
        return false;

    const auto rate = (std::uint32_t) info.sampleRate;
    out.write ("RIFF", 4);
    writeLe32 (out, dataBytes + 36);
    out.write ("WAVEfmt ", 8);
    writeLe32 (out, 16);
    writeLe16 (out, 3);
    writeLe16 (out, (std::uint16_t) info.channels);
    writeLe32 (out, rate);
    writeLe32 (out, rate * (std::uint32_t) info.channels * 4);
    writeLe16 (out, (std::uint16_t) (info.channels * 4));
    writeLe16 (out, 32);
    out.write ("data", 4);
    writeLe32 (out, dataBytes);

    // Only this part exists in the source; the rest of the range is padded with zeros after the
    // loop, to match the sizes already written in the header.
    const auto toCopy = std::min (info.frames - range.start, frames);
    std::vector<char> buffer ((size_t) blockFrames * (size_t) frameBytes);
    std::vector<float> floats ((size_t) blockFrames * (size_t) info.channels);
    juce::int64 copied = 0;
    while (copied < toCopy)
    {
        const auto want = (int) std::min<juce::int64> (blockFrames, toCopy - copied);
        const int got = in.read (buffer.data(), want * frameBytes) / frameBytes;
        if (got <= 0)
            return false;
        const int samples = got * info.channels;
        for (int s = 0; s < samples; ++s)
            floats[(size_t) s] = decodeSample (buffer.data() + (size_t) s * (size_t) bytesPerSample, info.bits, info.isFloat);
        out.write (floats.data(), (size_t) samples * sizeof (float));
        copied += got;
    }

    std::fill (floats.begin(), floats.end(), 0.0f);
    for (auto silent = frames - copied; silent > 0;)
    {
        const auto n = std::min<juce::int64> (blockFrames, silent);
        out.write (floats.data(), (size_t) (n * channels) * sizeof (float));
        silent -= n;
    }

    // Flushing comes before the status check so that an error in writing the buffered tail is also
    // reported.
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace vesk::brain::wav
