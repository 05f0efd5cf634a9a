#pragma once

// Recorded instrument samples that Debian packages ship (lmms-common), decoded
// once per program by sox and laid into lines, chords and songs at known
// places: the material a musician's other tracks are made of. The tests and
// the accuracy bench share them.

#include "testing/RecordedMusic.h"
#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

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

// Says that material could not be had (a package or program missing, a render
// that failed): a test program fails the running test (testing/TestMain.cpp),
// the bench says so and leaves the material out. Each program that uses these
// helpers defines it once.
void reportMissing (const juce::String& message);

inline juce::File lmmsSample (const char* relative)
{
    return juce::File ("/usr/share/lmms/samples").getChildFile (relative);
}

// A sample of sonic-pi-samples: the name without its .flac.
inline juce::File sonicPiSample (const char* name)
{
    return juce::File ("/usr/share/sonic-pi/samples").getChildFile (juce::String (name) + ".flac");
}

// The file as mono float samples at 44.1 kHz; empty (and reported) when sox or
// the file is missing.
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
        reportMissing (file.getFullPathName() + " or sox is missing: scripts/install-deps installs sox, lmms-common and sonic-pi-samples.");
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
        reportMissing ("sox could not decode " + file.getFullPathName() + ".");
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
// (fluid-soundfont-gm) or another, rendered by fluidsynth with its reverb and
// chorus; `modulation` is the mod wheel (the sound font's own vibrato).
inline std::vector<float> renderGeneralMidi (int program, const std::vector<MidiNote>& notes,
                                             const juce::File& font = vesk::testing::recorded::soundFont, int modulation = 0)
{
    namespace music = vesk::testing::recorded;
    if (! music::fluidsynth.existsAsFile() || ! font.existsAsFile())
    {
        reportMissing ("fluidsynth or the sound font " + font.getFileName()
                       + " is missing: scripts/install-deps installs fluidsynth, fluid-soundfont-gm and timgm6mb-soundfont.");
        return {};
    }
    // Events in time order, a note's end before the next one's start on the
    // same tick, so a repeated key is played again rather than cut.
    std::vector<std::tuple<int, int, int>> events; // tick, on (1) or off (0), key
    for (const auto& n : notes)
    {
        events.emplace_back ((int) std::lround (n.startBeats * 480.0), 1, n.key);
        events.emplace_back ((int) std::lround ((n.startBeats + n.beats) * 480.0), 0, n.key);
    }
    std::sort (events.begin(), events.end());
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0); // 120 bpm
    track.addEvent (juce::MidiMessage::programChange (1, program), 0.0);
    if (modulation > 0)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, modulation), 0.0);
    for (const auto& [tick, on, key] : events)
        track.addEvent (on ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 90) : juce::MidiMessage::noteOff (1, key), (double) tick);
    auto rendered = music::renderTrack (track, { "-g", "0.6" }, font);
    if (rendered.empty())
        reportMissing ("fluidsynth could not render program " + juce::String (program) + ".");
    return rendered;
}

// Speech from espeak-ng reading `text` in `voice` at `wordsPerMinute`: a voice
// that glides through its syllables, low (a male voice near 100 Hz) or higher.
inline std::vector<float> spoken (const char* voice,
                                  const char* text = "The morning light was falling on the river while the city slowly woke, and every "
                                                     "window held a story of its own. We walked along the water, talking about the summer.",
                                  int wordsPerMinute = 150)
{
    const juce::File espeak ("/usr/bin/espeak-ng");
    if (! espeak.existsAsFile())
    {
        reportMissing ("espeak-ng is missing: scripts/install-deps installs it.");
        return {};
    }
    vesk::testing::TempFolder folder;
    const auto wav = folder.file ("spoken.wav");
    juce::ChildProcess say;
    if (! say.start ({ espeak.getFullPathName(), "-v", voice, "-s", juce::String (wordsPerMinute), "-w", wav.getFullPathName(), text }, 0)
        || ! say.waitForProcessToFinish (60000) || say.getExitCode() != 0)
    {
        reportMissing ("espeak-ng could not speak in the voice " + juce::String (voice) + ".");
        return {};
    }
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
