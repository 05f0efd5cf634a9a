#include "brain/mix/AudioFileDecoding.h"

#include "brain/base/ChildProcessRun.h"
#include "common/ArgumentVector.h"
#include "common/Paths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::brain::mix
{
namespace
{
const char* const couldNotRead = "VeskEQ could not read that file as audio.";
const char* const tooLong = "That file is longer than VeskEQ will listen to.";

// A read-only stream over a descriptor this call opened and checked, so the
// file read is the file that was checked.
class DescriptorInputStream final : public juce::InputStream
{
public:
    DescriptorInputStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
    ~DescriptorInputStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        newPosition = juce::jlimit<juce::int64> (0, length, newPosition);
        if (newPosition == position)
            return true;
        if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int total = 0;
        while (total < maxBytes)
        {
            const auto n = ::read (fd, out + total, static_cast<size_t> (maxBytes - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += static_cast<int> (n);
        }
        position += total;
        return total;
    }

private:
    int fd;
    juce::int64 length;
    juce::int64 position = 0;
};

// The file opened read-only if it is a regular file; a FIFO or a device would
// block or never end, so it is refused before anything reads it.
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return nullptr;
    }
    return std::make_unique<DescriptorInputStream> (fd, static_cast<juce::int64> (info.st_size));
}

// The framework's readers alone. An empty message with no audio: nothing here
// could read it, a converter may.
Decoded readWithJuce (juce::AudioFormatManager& formats, const juce::File& file, double maxSeconds,
                      juce::int64 maxSampleBytes)
{
    Decoded result;
    auto stream = openRegularFile (file);
    if (stream == nullptr)
        return result;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels <= 0 || ! (reader->sampleRate > 0.0))
        return result;

    const auto frames = reader->lengthInSamples;
    if (maxSeconds > 0.0 && maxSeconds < static_cast<double> (frames) / reader->sampleRate)
    {
        result.message = tooLong;
        return result;
    }

    // A header may claim more frames than any buffer holds; such a file gets the
    // plain refusal, not a crash.
    const int channels = reader->numChannels >= 2 ? 2 : 1;
    if (frames > INT_MAX || frames * channels > maxSampleBytes / static_cast<juce::int64> (sizeof (float)))
    {
        result.message = couldNotRead;
        return result;
    }

    StereoBuffer audio;
    try
    {
        audio.left.resize (static_cast<size_t> (frames));
        if (channels == 2)
            audio.right.resize (static_cast<size_t> (frames));
    }
    catch (const std::bad_alloc&)
    {
        result.message = couldNotRead;
        return result;
    }

    // Straight into the buffer's own channels, in blocks.
    constexpr int block = 1 << 16;
    for (juce::int64 at = 0; at < frames; at += block)
    {
        const int count = static_cast<int> (std::min<juce::int64> (block, frames - at));
        float* destinations[2] = { audio.left.data() + at, channels == 2 ? audio.right.data() + at : nullptr };
        if (! reader->read (destinations, channels, at, count))
            return result;
    }

    audio.sampleRate = reader->sampleRate;
    audio.start = 0;
    result.audio = std::move (audio);
    return result;
}

// A private folder (0700, made by mkdtemp) for one conversion, removed with
// whatever is in it when the conversion ends.
class PrivateFolder
{
public:
    explicit PrivateFolder (const juce::File& parent)
    {
        auto pattern = parent.getChildFile ("vesk-decode-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }

    ~PrivateFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively (false);
    }

    PrivateFolder (const PrivateFolder&) = delete;
    PrivateFolder& operator= (const PrivateFolder&) = delete;

    bool made() const noexcept { return folder != juce::File(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

Decoded decode (const juce::File& file, double maxSeconds, const DecodeOptions& options)
{
    // Everything below works on the real path: no link, and never a word that
    // starts with "-" or names a protocol.
    const auto real = paths::canonical (file);
    if (! real.has_value())
        return { std::nullopt, couldNotRead };
    if (auto probe = openRegularFile (*real); probe == nullptr)
        return { std::nullopt, couldNotRead };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto working = readWithJuce (formats, *real, maxSeconds, options.maxSampleBytes);
    if (working.audio.has_value() || working.message.isNotEmpty())
        return working;

    const auto parent = options.temporaryParent == juce::File()
                            ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                            : options.temporaryParent;
    const PrivateFolder scratch (parent);
    if (! scratch.made())
        return { std::nullopt, couldNotRead };
    const auto converted = scratch.file ("converted.wav");

    for (const auto& converter : options.converters)
    {
        if (! converter.program.existsAsFile())
            continue;
        converted.deleteFile(); // never read what an earlier step left
        const ArgumentVector argv (converter.program,
                                   converter.arguments (real->getFullPathName(), converted.getFullPathName()));
        const auto run = runChildProcess (argv, options.converterTimeoutMs);
        if (! run.started || run.timedOut || ! run.exited || run.exitCode != 0)
            continue;
        working = readWithJuce (formats, converted, maxSeconds, options.maxSampleBytes);
        if (working.audio.has_value() || working.message.isNotEmpty())
            break;
    }

    if (working.audio.has_value() || working.message.isNotEmpty())
        return working;
    return { std::nullopt, couldNotRead };
}
} // namespace

juce::StringArray AudioConverter::arguments (const juce::String& input, const juce::String& output) const
{
    if (kind == Kind::afconvert)
        return { "-f", "WAVE", "-d", "LEF32", input, output };
    // No reading of standard input, and local files only: the input cannot be
    // taken for a URL or another protocol whatever it is called.
    return { "-nostdin", "-v", "error", "-protocol_whitelist", "file", "-y", "-i", "file:" + input,
             "-c:a", "pcm_f32le", "-f", "wav", "file:" + output };
}

std::vector<AudioConverter> DecodeOptions::platformConverters()
{
#if JUCE_MAC
    return { { AudioConverter::Kind::afconvert, juce::File ("/usr/bin/afconvert") },
             { AudioConverter::Kind::ffmpeg, juce::File ("/opt/homebrew/bin/ffmpeg") } };
#else
    return { { AudioConverter::Kind::ffmpeg, juce::File ("/usr/bin/ffmpeg") } };
#endif
}

Decoded decodeAudioFile (const juce::File& file, double maxSeconds, const DecodeOptions& options)
{
    try
    {
        return decode (file, maxSeconds, options);
    }
    catch (const std::bad_alloc&)
    {
        return { std::nullopt, couldNotRead };
    }
}
} // namespace vesk::brain::mix
