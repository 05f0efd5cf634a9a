#pragma once

// Writes capture folders the way the plug-in does, for the tests of everything
// that reads them: one index JSON per instance ("version", "instanceId",
// "trackName", "mode", "sampleRate", "channels", "segments") and WAV segment
// files beside it.
//
// What a test can vary:
// - instances: any number per folder, each with its id, track name, mode and the
//   index's sample rate (writeIndexText adds a hand-written index for malformed ones);
// - segments: host start, the index's numSamples (declaredSamples, else the
//   frame count), ppqStart, bpm and time signature (each optional as in the
//   plug-in's index), and the file name the index names ("../x.wav", an absolute
//   path or a name whose file is never written, to test refusals);
// - the file: mono, stereo or more channels (one vector per channel); its own
//   header rate; encoding (32-bit float, the plug-in's default, or 16/24/32-bit
//   PCM, plain or extensible); the "fact" chunk the plug-in writes for floats;
//   the data size field (exact, 0 as a writer that never finished its header, or
//   larger than the file); a "LIST" chunk and an odd-sized chunk before "data".
//
// writeWav on its own writes any single file with the same options.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::testing
{
enum class WavEncoding
{
    float32,
    pcm16,
    pcm24,
    pcm32,
    extensibleFloat32,
    extensiblePcm16,
    extensiblePcm24,
};

enum class DataSizeField
{
    exact,
    zero,       // an unfinished streaming header
    overstated, // claims more bytes than the file holds
};

struct WavLayout
{
    WavEncoding encoding = WavEncoding::float32;
    bool factChunk = true; // written for float encodings only, as the plug-in does
    DataSizeField dataSize = DataSizeField::exact;
    bool listChunk = false; // a "LIST" chunk between "fmt " and "data"
    bool oddChunk = false;  // a 3-byte chunk with its pad byte before "data"
};

namespace wavdetail
{
inline void le16 (juce::MemoryOutputStream& out, std::uint32_t v)
{
    out.writeByte ((char) (v & 0xff));
    out.writeByte ((char) ((v >> 8) & 0xff));
}

inline void le32 (juce::MemoryOutputStream& out, std::uint32_t v)
{
    le16 (out, v & 0xffff);
    le16 (out, v >> 16);
}

inline std::int64_t quantise (float x, int bits)
{
    const double full = std::ldexp (1.0, bits - 1);
    const double v = std::round ((double) x * full);
    return (std::int64_t) std::clamp (v, -full, full - 1.0);
}
} // namespace wavdetail

// The bytes of a WAV file holding the channels (one vector each, equal lengths).
inline juce::MemoryBlock wavBytes (const std::vector<std::vector<float>>& channels, double headerRate, const WavLayout& layout = {})
{
    using namespace wavdetail;
    const int numChannels = (int) channels.size();
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    const bool isFloat = layout.encoding == WavEncoding::float32 || layout.encoding == WavEncoding::extensibleFloat32;
    const bool extensible = layout.encoding == WavEncoding::extensibleFloat32 || layout.encoding == WavEncoding::extensiblePcm16
                            || layout.encoding == WavEncoding::extensiblePcm24;
    const int bits = layout.encoding == WavEncoding::pcm16 || layout.encoding == WavEncoding::extensiblePcm16 ? 16
                     : layout.encoding == WavEncoding::pcm24 || layout.encoding == WavEncoding::extensiblePcm24 ? 24
                                                                                                            : 32;
    const auto rate = (std::uint32_t) headerRate;
    const auto dataBytes = (std::uint32_t) (frames * (size_t) numChannels * (size_t) (bits / 8));

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    le32 (out, 0); // patched below
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    le32 (out, extensible ? 40 : 16);
    le16 (out, extensible ? 0xFFFE : (isFloat ? 3 : 1));
    le16 (out, (std::uint32_t) numChannels);
    le32 (out, rate);
    le32 (out, rate * (std::uint32_t) numChannels * (std::uint32_t) (bits / 8));
    le16 (out, (std::uint32_t) (numChannels * bits / 8));
    le16 (out, (std::uint32_t) bits);
    if (extensible)
    {
        le16 (out, 22);
        le16 (out, (std::uint32_t) bits);
        le32 (out, numChannels == 2 ? 3u : 4u);
        // The sub-format GUID: its first two bytes are the format tag.
        const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        le16 (out, isFloat ? 3 : 1);
        out.write (guidTail, sizeof (guidTail));
    }
    if (isFloat && layout.factChunk)
    {
        out.write ("fact", 4);
        le32 (out, 4);
        le32 (out, (std::uint32_t) frames);
    }
    if (layout.listChunk)
    {
        out.write ("LIST", 4);
        le32 (out, 12);
        out.write ("INFOISFT", 8);
        le32 (out, 0);
    }
    if (layout.oddChunk)
    {
        out.write ("junk", 4);
        le32 (out, 3);
        out.write ("abc", 3);
        out.writeByte (0);
    }
    out.write ("data", 4);
    le32 (out, layout.dataSize == DataSizeField::exact ? dataBytes : layout.dataSize == DataSizeField::zero ? 0u : dataBytes + 4096u);

    for (size_t f = 0; f < frames; ++f)
        for (const auto& channel : channels)
        {
            const float x = channel[f];
            if (isFloat)
                out.writeFloat (x);
            else if (bits == 16)
                le16 (out, (std::uint32_t) quantise (x, 16));
            else if (bits == 24)
            {
                const auto v = (std::uint32_t) quantise (x, 24);
                out.writeByte ((char) (v & 0xff));
                out.writeByte ((char) ((v >> 8) & 0xff));
                out.writeByte ((char) ((v >> 16) & 0xff));
            }
            else
                le32 (out, (std::uint32_t) quantise (x, 32));
        }

    juce::MemoryBlock bytes (out.getData(), out.getDataSize());
    const auto riffSize = (std::uint32_t) (bytes.getSize() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + (size_t) i] = (char) ((riffSize >> (8 * i)) & 0xff);
    return bytes;
}

inline bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double headerRate, const WavLayout& layout = {})
{
    const auto bytes = wavBytes (channels, headerRate, layout);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

struct CaptureSegment
{
    juce::int64 hostStartSample = 0;
    std::vector<std::vector<float>> channels; // one vector per channel
    std::optional<double> ppqStart;
    std::optional<double> bpm;
    int timeSigNum = 0; // 0: not in the index
    int timeSigDen = 0;
    std::optional<juce::int64> declaredSamples; // the index's numSamples; else the frame count
    juce::String fileName;                      // as the index names it; empty: <id>-NNNN.wav
    std::optional<double> fileRate;             // the file header's rate; else the instance's
    WavLayout wav;
    bool writeFile = true; // false: the index names a file that is never written

    static CaptureSegment mono (juce::int64 start, std::vector<float> samples)
    {
        CaptureSegment s;
        s.hostStartSample = start;
        s.channels.push_back (std::move (samples));
        return s;
    }

    static CaptureSegment stereo (juce::int64 start, std::vector<float> left, std::vector<float> right)
    {
        CaptureSegment s;
        s.hostStartSample = start;
        s.channels.push_back (std::move (left));
        s.channels.push_back (std::move (right));
        return s;
    }

    // The host's tempo and metre, with ppqStart placing the segment on a grid
    // whose bar 1 is at host position origin.
    CaptureSegment& onGrid (double tempo, double sampleRate, double origin = 0.0, int num = 4, int den = 4)
    {
        bpm = tempo;
        ppqStart = ((double) hostStartSample - origin) / (sampleRate * 60.0 / tempo);
        timeSigNum = num;
        timeSigDen = den;
        return *this;
    }

    juce::int64 frames() const { return channels.empty() ? 0 : (juce::int64) channels.front().size(); }
};

struct CaptureInstance
{
    CaptureInstance() = default;
    CaptureInstance (juce::String id, juce::String track, int instanceMode, double rate, std::vector<CaptureSegment> list = {})
        : instanceId (std::move (id)), trackName (std::move (track)), mode (instanceMode), sampleRate (rate), segments (std::move (list))
    {
    }

    juce::String instanceId;
    juce::String trackName;
    int mode = 0;
    double sampleRate = 48000.0; // the index's rate
    std::vector<CaptureSegment> segments;
    juce::String indexName; // empty: <instanceId>.json
};

class CaptureFolderWriter
{
public:
    explicit CaptureFolderWriter (juce::File captureFolder) : folder (std::move (captureFolder)) { folder.createDirectory(); }

    const juce::File& path() const noexcept { return folder; }

    // Writes the segments and the index; returns the index file.
    juce::File write (const CaptureInstance& instance) const
    {
        auto* root = new juce::DynamicObject();
        root->setProperty ("version", 1);
        root->setProperty ("instanceId", instance.instanceId);
        root->setProperty ("trackName", instance.trackName);
        root->setProperty ("mode", instance.mode);
        root->setProperty ("sampleRate", instance.sampleRate);
        root->setProperty ("channels", instance.segments.empty() ? 1 : (int) instance.segments.front().channels.size());

        juce::Array<juce::var> list;
        int counter = 0;
        for (const auto& segment : instance.segments)
        {
            ++counter;
            const auto name = segment.fileName.isNotEmpty()
                                  ? segment.fileName
                                  : instance.instanceId + "-" + juce::String (counter).paddedLeft ('0', 4) + ".wav";
            if (segment.writeFile)
                writeWav (folder.getChildFile (name), segment.channels, segment.fileRate.value_or (instance.sampleRate), segment.wav);

            auto* item = new juce::DynamicObject();
            item->setProperty ("file", name);
            item->setProperty ("hostStartSample", segment.hostStartSample);
            item->setProperty ("numSamples", segment.declaredSamples.value_or (segment.frames()));
            if (segment.ppqStart)
                item->setProperty ("ppqStart", *segment.ppqStart);
            if (segment.bpm)
                item->setProperty ("bpm", *segment.bpm);
            if (segment.timeSigNum > 0 && segment.timeSigDen > 0)
            {
                item->setProperty ("timeSigNum", segment.timeSigNum);
                item->setProperty ("timeSigDen", segment.timeSigDen);
            }
            list.add (juce::var (item));
        }
        root->setProperty ("segments", list);

        const auto index = folder.getChildFile (instance.indexName.isNotEmpty() ? instance.indexName : instance.instanceId + ".json");
        index.replaceWithText (juce::JSON::toString (juce::var (root), false, 15));
        return index;
    }

    // An index file with exactly this text, for malformed indexes.
    juce::File writeIndexText (const juce::String& fileName, const juce::String& text) const
    {
        const auto index = folder.getChildFile (fileName);
        index.replaceWithText (text);
        return index;
    }

private:
    juce::File folder;
};
} // namespace vesk::testing
