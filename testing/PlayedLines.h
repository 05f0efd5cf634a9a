#pragma once

// Monophonic lines played on recorded instruments, for the tests that need real
// attacks, bows and breaths rather than synthetic tones: one recorded note per
// instrument from Debian's freepats, pitch-shifted to every note of a line with
// sox, each note placed at a known sample. Glides through a note come from sox's
// bend. Nothing here runs through a shell; sox is started by argument vector.

#include "brain/analysis/WavPcm.h"
#include "brain/base/ChildProcessRun.h"
#include "testing/CaptureFolderWriter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace vesk::testing
{
enum class Instrument
{
    trumpet, // sharp attack: 10 dB under its peak 7 ms in
    violin,  // bowed, soft: 10 dB under its peak after 32 ms
    cello,   // bowed, sharp: 1 ms
    flute,   // breathy, soft: 47 ms
};

inline const char* nameOf (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::trumpet: return "trumpet";
        case Instrument::violin: return "violin";
        case Instrument::cello: return "cello";
        case Instrument::flute: return "flute";
    }
    return "";
}

// One note of a line: fractional MIDI pitch, where it is placed and how long it
// sounds (the last 10 ms fade out). A glide bends the pitch by glideCents
// evenly over the note.
struct PlayedNote
{
    double midi = 60.0;
    double startSeconds = 0.0;
    double seconds = 0.5;
    double glideCents = 0.0;
};

class PlayedLines
{
public:
    static constexpr const char* freepats = "/usr/share/midi/freepats/Tone_000/";
    static constexpr const char* sox = "/usr/bin/sox";

    // Renders into `folder`, at `rate`.
    explicit PlayedLines (juce::File folder, double rate = 44100.0) : work (std::move (folder)), sampleRate (rate) { work.createDirectory(); }

    static bool available()
    {
        return juce::File (sox).existsAsFile() && juce::File (juce::String (freepats) + "056_Trumpet.pat").existsAsFile();
    }

    double rate() const { return sampleRate; }

    // The samples of a line `totalSeconds` long, notes added where they are placed;
    // empty when a note could not be rendered.
    std::vector<float> line (Instrument instrument, const std::vector<PlayedNote>& notes, double totalSeconds)
    {
        std::vector<float> out ((size_t) std::llround (totalSeconds * sampleRate), 0.0f);
        const auto fade = (size_t) std::llround (0.01 * sampleRate);
        for (const auto& n : notes)
        {
            const auto* sound = note (instrument, n.midi, n.glideCents, n.seconds);
            if (sound == nullptr)
                return {};
            const auto at = (size_t) std::llround (n.startSeconds * sampleRate);
            const auto length = std::min (sound->size(), (size_t) std::llround (n.seconds * sampleRate));
            for (size_t i = 0; i < length && at + i < out.size(); ++i)
            {
                const float ramp = std::min (1.0f, (float) (length - i) / (float) fade);
                out[at + i] += (*sound)[i] * ramp;
            }
        }
        return out;
    }

    // One recorded note shifted to `midi` (and bent by glideCents over `seconds`),
    // at the line's rate; rendered once and kept.
    const std::vector<float>* note (Instrument instrument, double midi, double glideCents = 0.0, double seconds = 0.0)
    {
        const auto key = std::make_tuple ((int) instrument, std::llround (midi * 100.0), std::llround (glideCents),
                                          glideCents != 0.0 ? std::llround (seconds * 1000.0) : 0LL);
        if (const auto found = rendered.find (key); found != rendered.end())
            return found->second ? &*found->second : nullptr;
        auto& slot = rendered[key];
        slot = render (instrument, midi, glideCents, seconds);
        return slot ? &*slot : nullptr;
    }

private:
    struct Source
    {
        const char* file;
        int index;   // which of the patch's recordings
    };

    // Each instrument's recording, chosen near the middle of the lines played on it.
    static Source sourceOf (Instrument instrument)
    {
        switch (instrument)
        {
            case Instrument::trumpet: return { "056_Trumpet.pat", 0 }; // D4
            case Instrument::violin: return { "040_Violin.pat", 6 };   // D#5
            case Instrument::cello: return { "042_Cello.pat", 0 };     // G2
            case Instrument::flute: return { "073_Flute.pat", 1 };     // A#4
        }
        return { "", 0 };
    }

    struct Recording
    {
        std::vector<float> samples;
        double rate = 0.0;
        double rootMidi = 0.0;
    };

    // A GUS patch's recordings: a fixed header, then per recording a 96-byte
    // header (size, loop, rate, frequency range and root in milli-hertz, mode
    // bits: 1 sixteen-bit, 2 unsigned) and its data.
    static std::optional<Recording> readPatch (const juce::File& file, int wanted)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes) || bytes.getSize() < 239)
            return std::nullopt;
        const auto* b = static_cast<const unsigned char*> (bytes.getData());
        const auto u32 = [b] (size_t at) { return (std::uint32_t) b[at] | (std::uint32_t) b[at + 1] << 8 | (std::uint32_t) b[at + 2] << 16 | (std::uint32_t) b[at + 3] << 24; };
        const int count = b[198];
        size_t at = 239;
        for (int i = 0; i < count && at + 96 <= bytes.getSize(); ++i)
        {
            const auto size = u32 (at + 8);
            const double rate = (double) (b[at + 20] | b[at + 21] << 8);
            const double root = u32 (at + 30) / 1000.0;
            const int modes = b[at + 55];
            const auto data = at + 96;
            if (data + size > bytes.getSize())
                return std::nullopt;
            if (i == wanted)
            {
                Recording r;
                r.rate = rate;
                r.rootMidi = 69.0 + 12.0 * std::log2 (root / 440.0);
                const bool wide = (modes & 1) != 0, unsignedData = (modes & 2) != 0;
                for (size_t k = 0; k + (wide ? 1 : 0) < size; k += wide ? 2 : 1)
                {
                    double v = wide ? (double) (std::int16_t) (b[data + k] | b[data + k + 1] << 8) : (double) (std::int8_t) b[data + k];
                    if (unsignedData)
                        v = wide ? (double) (b[data + k] | b[data + k + 1] << 8) - 32768.0 : (double) b[data + k] - 128.0;
                    r.samples.push_back ((float) (v / (wide ? 32768.0 : 128.0)));
                }
                return r;
            }
            at = data + size;
        }
        return std::nullopt;
    }

    std::optional<std::vector<float>> render (Instrument instrument, double midi, double glideCents, double seconds)
    {
        const auto source = sourceOf (instrument);
        const auto sourceFile = work.getChildFile (juce::String (nameOf (instrument)) + "-source.wav");
        auto recording = recordings.find ((int) instrument);
        if (recording == recordings.end())
        {
            auto read = readPatch (juce::File (juce::String (freepats) + source.file), source.index);
            if (! read || ! writeWav (sourceFile, { read->samples }, read->rate))
                return std::nullopt;
            recording = recordings.emplace ((int) instrument, std::move (*read)).first;
        }

        const auto out = work.getChildFile (juce::String (nameOf (instrument)) + "-" + juce::String (++renders) + ".wav");
        juce::StringArray args { "-D", sourceFile.getFullPathName(), "-e", "floating-point", "-b", "32", "-r", juce::String ((int) sampleRate),
                                 out.getFullPathName(), "vol", "0.5" };
        if (glideCents != 0.0) // bending is slow: only what the note uses
            args.addArray ({ "trim", "0", juce::String (seconds + 0.05, 3) });
        args.addArray ({ "pitch", juce::String (std::llround ((midi - recording->second.rootMidi) * 100.0)) });
        if (glideCents != 0.0)
            args.addArray ({ "bend", "0," + juce::String (std::llround (glideCents)) + "," + juce::String (seconds, 3) });
        args.addArray ({ "rate", juce::String ((int) sampleRate) });
        const auto run = vesk::brain::runChildProcess (vesk::ArgumentVector (juce::File (sox), args), 60000);
        if (! run.exited || run.exitCode != 0)
            return std::nullopt;
        vesk::brain::wav::Info info;
        std::vector<std::vector<float>> channels;
        if (! vesk::brain::wav::readAll (out, info, channels) || channels.empty())
            return std::nullopt;
        out.deleteFile();
        return std::move (channels[0]);
    }

    juce::File work;
    double sampleRate;
    int renders = 0;
    std::map<int, Recording> recordings;
    std::map<std::tuple<int, long long, long long, long long>, std::optional<std::vector<float>>> rendered;
};
} // namespace vesk::testing
