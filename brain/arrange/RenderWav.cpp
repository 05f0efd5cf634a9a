/*
 * Reads and writes 32-bit float WAV files a block of frames at a time. The reader walks the chunks
 * once to find the format and the start of the samples, then seeks on each read, so blocks can be
 * asked for in any order. The writer goes strictly forward: open lays down a 56-byte header with
 * zero sizes, writeFrames appends and counts frames, and finish goes back to fill in the sizes
 * from that count.
 */
#include "brain/arrange/RenderWav.h"

#include "brain/analysis/WavPcm.h"

#include <algorithm>
#include <cstring>

namespace vesk::brain::arrange
{
bool WavFloatReader::open (const juce::File& file, juce::String& error)
{
    // Clearing the old state first means that a failed reopen leaves no stream behind, and
    // readFrames then returns false.
    stream.reset();
    numChannels = 0;
    sampleRate = 0.0;
    numFrames = 0;
    dataOffset = 0;

    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    const auto name = file.getFileName();
    const auto total = in->getTotalLength();
    bool formatSeen = false, found = false;
    int channels = 0;
    double rate = 0.0;
    // The callback returns true to go on to the next chunk and false to stop, either after setting
    // an error or once the samples are located.
    const auto walk = wav::walkChunks (*in, [&] (const wav::Chunk& chunk) {
        if (chunk.is ("fmt ") && chunk.size >= 16)
        {
            const auto format = wav::readFormatChunk (*in, chunk);
            if (! format || format->formatTag != 3 || format->bitsPerSample != 32 || format->channels == 0)
            {
                error = name + ": unsupported WAV format (need 32-bit float PCM)";
                return false;
            }
            channels = format->channels;
            rate = (double) format->sampleRate;
            formatSeen = true;
            return true;
        }
        if (! chunk.is ("data"))
            return true;
        if (! formatSeen)
        {
            error = name + ": data chunk before fmt chunk";
            return false;
        }
        const auto remaining = std::max<juce::int64> (0, total - chunk.bodyStart);
        auto usable = (juce::int64) chunk.size;
        if (chunk.size == 0 || chunk.size == 0xFFFFFFFFu)
            usable = remaining; // a streaming header that was never patched
        // A header that claims more bytes than the file holds is cut to what is there.
        usable = std::min (usable, remaining);
        numChannels = channels;
        sampleRate = rate;
        dataOffset = chunk.bodyStart;
        // The division drops an incomplete last frame: 20 usable bytes of stereo, at 8 bytes a
        // frame, give 2 frames.
        numFrames = usable / ((juce::int64) channels * 4);
        found = true;
        return false;
    });

    // If the callback stopped the walk on an error, the message is already set; these two endings
    // are the ones it could not report.
    if (walk == wav::ChunkWalk::notRiffWave)
        error = name + ": not a RIFF/WAVE file";
    else if (walk == wav::ChunkWalk::ranOut)
        error = name + ": no data chunk";
    if (! found)
    {
        numChannels = 0;
        sampleRate = 0.0;
        return false;
    }
    stream = std::move (in);
    return true;
}

bool WavFloatReader::readFrames (juce::int64 startFrame, int n, float* destination)
{
    if (stream == nullptr || n < 0)
        return false;
    const auto channels = (juce::int64) numChannels;
    // Zeroing the whole block first lets the code below copy just the part that overlaps the file.
    std::fill (destination, destination + (size_t) (n * channels), 0.0f);

    // For startFrame -2, n 5 and a file of 100 frames, first is 0 and end is 3, so file frames 0
    // to 2 land in slots 2 to 4 and the first two slots stay zero.
    const auto first = std::max<juce::int64> (startFrame, 0);
    const auto end = std::min (startFrame + n, numFrames);
    if (end <= first)
        return true;
    if (! stream->setPosition (dataOffset + first * channels * 4))
        return false;
    auto* into = reinterpret_cast<char*> (destination + (size_t) ((first - startFrame) * channels));
    auto left = (end - first) * channels * 4;
    while (left > 0)
    {
        const auto want = (int) std::min<juce::int64> (left, 1 << 30);
        const auto got = stream->read (into, want);
        if (got != want)
        {
            // Whatever was not read stays zero.
            const auto kept = std::max (got, 0);
            std::memset (into + kept, 0, (size_t) (left - kept));
            return false;
        }
        into += got;
        left -= got;
    }
    return true;
}

WavFloatWriter::~WavFloatWriter()
{
    // The result is dropped here, so a caller who needs to know whether the file is complete must
    // call finish itself.
    if (stream != nullptr)
        finish();
}

bool WavFloatWriter::open (const juce::File& file, int channels, double sampleRate)
{
    stream.reset();
    auto out = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (out->failedToOpen())
        return false;
    // A FileOutputStream on an existing file starts at its end, so the old content has to be
    // rewound over and cut off.
    out->setPosition (0);
    out->truncate();

    numChannels = channels;
    framesWritten = 0;
    overflowed = false;

    const auto rate = (std::uint32_t) (juce::int64) sampleRate;
    const auto blockAlign = (std::uint32_t) channels * 4;
    out->write ("RIFF", 4);
    out->writeInt (0);
    out->write ("WAVEfmt ", 8);
    out->writeInt (16);
    out->writeShort (3);
    out->writeShort ((short) channels);
    out->writeInt ((int) rate);
    out->writeInt ((int) (blockAlign * rate));
    out->writeShort ((short) blockAlign);
    out->writeShort (32);
    out->write ("fact", 4);
    out->writeInt (4);
    out->writeInt (0);
    out->write ("data", 4);
    out->writeInt (0);
    stream = std::move (out);
    return stream->getStatus().wasOk();
}

bool WavFloatWriter::writeFrames (const float* interleaved, int n)
{
    if (stream == nullptr || overflowed || n < 0)
        return false;
    const auto frameBytes = (juce::int64) numChannels * 4;
    // The check comes before the write, so a refused block leaves no bytes behind. In stereo, at 8
    // bytes a frame, the limit allows 536870905 frames.
    if ((framesWritten + n) * frameBytes > maxDataBytes)
    {
        overflowed = true;
        return false;
    }
    if (! stream->write (interleaved, (size_t) ((juce::int64) n * frameBytes)))
        return false;
    framesWritten += n;
    return true;
}

bool WavFloatWriter::finish()
{
    if (stream == nullptr)
        return false;
    // The patched fields sit at fixed offsets in the header that open wrote: RIFF size at 4, frame
    // count at 44, data size at 52. The 48 is the 56-byte header less the 8 bytes that the RIFF
    // size leaves out, so 100 stereo frames give 800 and 848. Any change to the header in open
    // must be matched here and in maxDataBytes.
    const auto dataBytes = (std::uint32_t) (framesWritten * numChannels * 4);
    stream->setPosition (4);
    stream->writeInt ((int) (dataBytes + 48));
    stream->setPosition (44);
    stream->writeInt ((int) (std::uint32_t) framesWritten);
    stream->setPosition (52);
    stream->writeInt ((int) dataBytes);
    stream->flush();
    const bool ok = stream->getStatus().wasOk() && ! overflowed;
    stream.reset();
    return ok;
}
} // namespace vesk::brain::arrange
