#pragma once

// Recorded instrument samples that Debian packages ship (lmms-common), decoded
// once per test program by sox and laid into lines, chords and songs at known
// places: the material a musician's other tracks are made of.

#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <mutex>
#include <vector>

namespace vesk::brain::analysis::testing::recorded
{
constexpr double rate = 44100.0;

inline juce::File lmmsSample (const char* relative)
{
    return juce::File ("/usr/share/lmms/samples").getChildFile (relative);
}

// The file as mono float samples at 44.1 kHz; empty (with a test failure) when
// sox or the file is missing.
inline const std::vector<float>& load (const juce::File& file)
{
    static std::mutex lock;
    static std::map<juce::String, std::vector<float>> cache;
    const std::scoped_lock hold (lock);
    auto [at, fresh] = cache.try_emplace (file.getFullPathName());
    if (! fresh)
        return at->second;
    const juce::File sox ("/usr/bin/sox");
    if (! sox.existsAsFile() || ! file.existsAsFile())
    {
        ADD_FAILURE() << file.getFullPathName() << " or sox is missing: scripts/install-deps installs sox and lmms-common.";
        return at->second;
    }
    // juce's child process starts no thread, so these tests stay in the program
    // of tests that start none.
    juce::ChildProcess decode;
    std::vector<char> bytes;
    if (decode.start ({ sox.getFullPathName(), "-q", file.getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-c", "1", "-r",
                        "44100", "-" },
                      juce::ChildProcess::wantStdOut))
    {
        char chunk[65536];
        for (int got; (got = decode.readProcessOutput (chunk, (int) sizeof (chunk))) > 0;)
            bytes.insert (bytes.end(), chunk, chunk + got);
    }
    if (! decode.waitForProcessToFinish (60000) || decode.getExitCode() != 0 || bytes.empty())
    {
        ADD_FAILURE() << "sox could not decode " << file.getFullPathName();
        return at->second;
    }
    at->second.resize (bytes.size() / sizeof (float));
    std::memcpy (at->second.data(), bytes.data(), at->second.size() * sizeof (float));
    return at->second;
}

// One note of a General MIDI line: start and length in quarter notes at 120 bpm.
struct MidiNote
{
    double startBeats = 0.0;
    double beats = 1.0;
    int key = 60;
};

// The notes played by General MIDI program `program` of the FluidR3 sound font
// (fluid-soundfont-gm), rendered by fluidsynth.
inline std::vector<float> renderGeneralMidi (int program, const std::vector<MidiNote>& notes)
{
    const juce::File fluidsynth ("/usr/bin/fluidsynth"), font ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    if (! fluidsynth.existsAsFile() || ! font.existsAsFile())
    {
        ADD_FAILURE() << "fluidsynth or its sound font is missing: scripts/install-deps installs fluidsynth and fluid-soundfont-gm.";
        return {};
    }
    // A one-track standard MIDI file at 480 ticks a quarter note, 120 bpm.
    std::vector<std::tuple<int, int, int>> events; // tick, on (1) or off (0), key
    for (const auto& n : notes)
    {
        events.emplace_back ((int) std::lround (n.startBeats * 480.0), 1, n.key);
        events.emplace_back ((int) std::lround ((n.startBeats + n.beats) * 480.0), 0, n.key);
    }
    std::sort (events.begin(), events.end());
    std::vector<unsigned char> track { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xc0, (unsigned char) program }; // tempo, program
    const auto delta = [&track] (int ticks) {
        unsigned char bytes[4];
        int count = 0;
        do
            bytes[count++] = (unsigned char) (ticks & 0x7f);
        while ((ticks >>= 7) > 0);
        for (int i = count - 1; i >= 0; --i)
            track.push_back ((unsigned char) (bytes[i] | (i > 0 ? 0x80 : 0)));
    };
    int at = 0;
    for (const auto& [tick, on, key] : events)
    {
        delta (tick - at);
        at = tick;
        track.insert (track.end(), { (unsigned char) (on ? 0x90 : 0x80), (unsigned char) key, (unsigned char) (on ? 90 : 0) });
    }
    track.insert (track.end(), { 0x00, 0xff, 0x2f, 0x00 });
    juce::MemoryBlock midi;
    midi.append ("MThd\0\0\0\6\0\0\0\1\1\xe0MTrk", 18);
    const auto size = (juce::uint32) track.size();
    const unsigned char length[] { (unsigned char) (size >> 24), (unsigned char) (size >> 16), (unsigned char) (size >> 8), (unsigned char) size };
    midi.append (length, 4);
    midi.append (track.data(), track.size());

    vesk::testing::TempFolder folder;
    const auto mid = folder.file ("line.mid"), wav = folder.file ("line.wav");
    if (! mid.replaceWithData (midi.getData(), midi.getSize()))
        return {};
    juce::ChildProcess render;
    EXPECT_TRUE (render.start ({ fluidsynth.getFullPathName(), "-n", "-i", "-q", "-g", "0.6", "-r", "44100", "-F", wav.getFullPathName(),
                                 font.getFullPathName(), mid.getFullPathName() },
                               0));
    EXPECT_TRUE (render.waitForProcessToFinish (60000));
    return load (wav);
}

// Adds the sample into out from `at` seconds for `seconds` (or its own length),
// played `semitones` away from its own pitch by reading it faster or slower,
// with a 10 ms release at a cut.
inline void place (std::vector<float>& out, const std::vector<float>& sample, double at, double semitones, float gain, double seconds = 1.0e9)
{
    const double step = std::exp2 (semitones / 12.0);
    const auto from = (size_t) std::llround (at * rate);
    const auto length = (size_t) std::min ((double) (sample.size() - 1) / step, seconds * rate);
    const double release = 0.01 * rate;
    for (size_t i = 0; i < length && from + i < out.size(); ++i)
    {
        const double p = (double) i * step;
        const auto k = (size_t) p;
        const double t = p - (double) k;
        const double v = sample[k] * (1.0 - t) + sample[k + 1] * t;
        const double fade = std::min (1.0, (double) (length - i) / release);
        out[from + i] += (float) (gain * v * fade);
    }
}

// Peak-normalises x to `peak`.
inline void normalise (std::vector<float>& x, float peak)
{
    float top = 0.0f;
    for (float v : x)
        top = std::max (top, std::abs (v));
    if (top > 0.0f)
        for (auto& v : x)
            v *= peak / top;
}
} // namespace vesk::brain::analysis::testing::recorded
