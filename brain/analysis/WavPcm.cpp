#include "brain/analysis/WavPcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::brain::wav
{
std::uint32_t readLe32 (const char* bytes) noexcept
{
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

bool skip (juce::InputStream& in, juce::int64 bytes)
{
    if (bytes <= 0)
        return true;
    const auto target = in.getPosition() + bytes;
    return in.setPosition (target) && in.getPosition() == target;
}
} // namespace

Info readHeader (juce::InputStream& in, HeaderRules rules)
{
    Info info;
    char tag[12];
    if (! readExactly (in, tag, 12) || std::memcmp (tag, "RIFF", 4) != 0 || std::memcmp (tag + 8, "WAVE", 4) != 0)
        return info;

    bool haveFormat = false;
    int formatTag = 0;
    std::uint32_t rate = 0;
    for (;;)
    {
        char head[8];
        if (! readExactly (in, head, 8))
            return info;
        const auto size = (juce::int64) readLe32 (head + 4);
        const auto padded = size + (size & 1);

        if (std::memcmp (head, "fmt ", 4) == 0)
        {
            if (size < 16)
                return info;
            char body[26];
            const int wanted = size >= 26 ? 26 : 16;
            if (! readExactly (in, body, wanted))
                return info;
            formatTag = readLe16 (body);
            info.channels = readLe16 (body + 2);
            rate = readLe32 (body + 4);
            info.bits = readLe16 (body + 14);
            if (formatTag == 0xFFFE && size >= 26)
                formatTag = readLe16 (body + 24);
            haveFormat = true;
            if (! skip (in, padded - wanted))
                return info;
        }
        else if (std::memcmp (head, "data", 4) == 0)
        {
            const bool channelsOk = rules == HeaderRules::brainFiles ? (info.channels == 1 || info.channels == 2) : info.channels > 0;
            const bool rateOk = rules == HeaderRules::captureSegments || rate > 0;
            const bool encodingOk = (formatTag == 3 && info.bits == 32) || (formatTag == 1 && (info.bits == 16 || info.bits == 24 || info.bits == 32));
            if (! haveFormat || ! channelsOk || ! rateOk || ! encodingOk)
                return info;
            const auto here = in.getPosition();
            const auto remaining = std::max<juce::int64> (0, in.getTotalLength() - here);
            const auto bytes = size != 0 && size <= remaining ? size : remaining;
            info.sampleRate = (double) rate;
            info.isFloat = formatTag == 3;
            info.frames = bytes / ((juce::int64) info.channels * (info.bits / 8));
            info.dataOffset = here;
            info.ok = true;
            return info;
        }
        else if (! skip (in, padded))
        {
            return info;
        }
    }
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
    auto close = [&] { ranges.push_back ({ std::max<juce::int64> (0, first - leadIn), last + tail + 1 }); };

    readFrameBlocks (in, frameBytes, info.frames, buffer.data(), [&] (juce::int64 frame, int got) {
        for (int i = 0; i < got; ++i)
        {
            bool sounds = false;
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
    if (frames > (juce::int64) (std::numeric_limits<std::uint32_t>::max() - 36) / (channels * 4))
        return false;
    const auto dataBytes = (std::uint32_t) (channels * frames * 4);

    juce::FileInputStream in (source);
    const int bytesPerSample = info.bits / 8;
    const int frameBytes = bytesPerSample * info.channels;
    if (! in.openedOk() || ! in.setPosition (info.dataOffset + range.start * frameBytes))
        return false;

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

    out.flush();
    return out.getStatus().wasOk();
}
} // namespace vesk::brain::wav
