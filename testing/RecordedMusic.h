#pragma once

// Music made from recorded instruments that Debian ships, for the key tests:
// chords played by the General MIDI sound font's sampled piano and strings
// (rendered by fluidsynth, started with an argument vector), and the recorded
// drum loops of lmms. scripts/install-deps installs all three.
// Other tests render their own General MIDI parts through renderTrack.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vesk::testing::recorded
{
inline const juce::File soundFont ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
inline const juce::File smallSoundFont ("/usr/share/sounds/sf2/TimGM6mb.sf2");
inline const juce::File fluidsynth ("/usr/bin/fluidsynth");
inline const juce::File drumLoops ("/usr/share/lmms/samples/beats");

// The file's channels mixed to mono, at its own rate (the lmms loops and the
// renders here are 44.1 kHz); empty when it cannot be read.
inline std::vector<float> readMono (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};
    rate = reader->sampleRate;
    const auto n = (int) reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (channels, n);
    reader->read (&buffer, 0, n, 0, true, true);
    std::vector<float> mono ((size_t) n, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) channels;
    return mono;
}

inline std::vector<float> drumLoop (const char* name)
{
    double rate = 0.0;
    return readMono (drumLoops.getChildFile (juce::String (name) + ".ogg"), rate);
}

// One part of a song: a General MIDI program and the notes it holds in each
// bar (MIDI note numbers), all starting on the bar and held to its end.
struct Part
{
    int program = 0; // 0 acoustic grand piano, 48 string ensemble
    int velocity = 90;
    std::vector<std::vector<int>> bars;
};

// A track of MIDI events (480 ticks a quarter note) played by fluidsynth with
// the sound font (the fixtures' own unless another is named) at 44.1 kHz (or
// `rate`), with `options` for the synthesiser, mixed to mono; empty if the
// render failed.
inline std::vector<float> renderTrack (const juce::MidiMessageSequence& track, const juce::StringArray& options,
                                       const juce::File& font = soundFont, double rate = 44100.0)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);

    const juce::TemporaryFile midiFile (".mid"), wavFile (".wav");
    {
        juce::FileOutputStream out (midiFile.getFile());
        if (! out.openedOk() || ! midi.writeTo (out))
            return {};
    }
    juce::StringArray args { fluidsynth.getFullPathName(), "-n", "-i", "-q" };
    args.addArray (options);
    args.addArray ({ "-r", juce::String ((int) rate), "-F", wavFile.getFile().getFullPathName(), font.getFullPathName(),
                     midiFile.getFile().getFullPathName() });
    juce::ChildProcess synth;
    if (! synth.start (args, juce::ChildProcess::wantStdOut))
        return {};
    (void) synth.readAllProcessOutput();
    if (! synth.waitForProcessToFinish (60000) || synth.getExitCode() != 0)
        return {};
    double got = 0.0;
    auto mono = readMono (wavFile.getFile(), got);
    return got == rate ? mono : std::vector<float> {};
}

// The parts played at `bpm` in 4/4 and rendered at 44.1 kHz without the
// synthesiser's reverb and chorus, mixed to mono; empty if the render failed.
inline std::vector<float> render (const std::vector<Part>& parts, double bpm)
{
    juce::MidiMessageSequence track;
    constexpr int ticks = 480;
    const double barTicks = 4.0 * ticks;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), 0.0);
    for (size_t p = 0; p < parts.size(); ++p)
    {
        const int channel = (int) p + 1;
        track.addEvent (juce::MidiMessage::programChange (channel, parts[p].program), 0.0);
        for (size_t b = 0; b < parts[p].bars.size(); ++b)
            for (int note : parts[p].bars[b])
            {
                track.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) parts[p].velocity), (double) b * barTicks);
                track.addEvent (juce::MidiMessage::noteOff (channel, note), (double) (b + 1) * barTicks - 10.0);
            }
    }
    track.updateMatchedPairs();
    return renderTrack (track, { "-R", "0", "-C", "0", "-g", "0.5" });
}

// A note of a played part: MIDI note number, start and length in beats
// (quarter notes), velocity.
struct MidiNote
{
    int note = 60;
    double beat = 0.0;
    double beats = 1.0;
    int velocity = 90;
};

// The notes as one General MIDI program's track at `bpm`, 480 ticks a beat,
// each note let go just before its length ends.
inline juce::MidiMessageSequence midiTrackOf (int program, const std::vector<MidiNote>& notes, double bpm)
{
    juce::MidiMessageSequence track;
    constexpr double ticks = 480.0;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, program), 0.0);
    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity), n.beat * ticks);
        track.addEvent (juce::MidiMessage::noteOff (1, n.note), std::max (n.beat * ticks + 1.0, (n.beat + n.beats) * ticks - 10.0));
    }
    track.updateMatchedPairs();
    return track;
}

// The notes played by one General MIDI program at `bpm`, rendered as `render`
// does; empty if the render failed.
inline std::vector<float> renderNotes (int program, const std::vector<MidiNote>& notes, double bpm, const juce::File& font = soundFont)
{
    return renderTrack (midiTrackOf (program, notes, bpm), { "-R", "0", "-C", "0", "-g", "0.5" }, font);
}

inline double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

// The music with the loop repeated under it from the start, the loop's level
// `db` above the music's (both as RMS over the whole).
inline std::vector<float> withDrums (const std::vector<float>& music, const std::vector<float>& loop, double db)
{
    auto out = music;
    if (loop.empty())
        return out;
    const auto gain = (float) (rms (music) / std::max (1e-12, rms (loop)) * std::pow (10.0, db / 20.0));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] += gain * loop[i % loop.size()];
    return out;
}

// Triads in root position around middle C with the root two octaves down,
// as a pianist's left and right hands would hold them.
inline std::vector<int> triad (int tonic, int degree, bool minor)
{
    int root = 60 + tonic + degree;
    while (root > 67 + tonic)
        root -= 12;
    return { root - 24, root, root + (minor ? 3 : 4), root + 7 };
}

// A chord of a progression: its root in semitones above the key's tonic.
struct Chord
{
    int degree = 0;
    bool minor = false;
};

// The program holding the chords (as triad gives them) one a bar, over and
// over for `bars` bars.
inline Part progression (int program, int tonic, const std::vector<Chord>& chords, int bars)
{
    Part part { program, 90, {} };
    for (int b = 0; b < bars; ++b)
    {
        const auto& chord = chords[(size_t) b % chords.size()];
        part.bars.push_back (triad (tonic, chord.degree, chord.minor));
    }
    return part;
}

// The loop played slower by `factor` (0.75 takes a 128 bpm loop to 96), read
// between its samples, repeated to `length` samples.
inline std::vector<float> slowedLoop (const std::vector<float>& loop, double factor, size_t length)
{
    std::vector<float> out (length, 0.0f);
    const auto n = (double) loop.size();
    if (loop.empty() || ! (factor > 0.0))
        return out;
    for (size_t i = 0; i < length; ++i)
    {
        const double at = std::fmod ((double) i * factor, n);
        const auto k = (size_t) at;
        const double t = at - (double) k;
        out[i] = (float) ((1.0 - t) * loop[k] + t * loop[(k + 1) % loop.size()]);
    }
    return out;
}
} // namespace vesk::testing::recorded
