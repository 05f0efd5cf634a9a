#pragma once

// The material the line readers are scored on: General MIDI lines rendered by
// fluidsynth from every sound font installed, lines sung by a formant voice along
// a pitch path, speech from the synthesisers installed, and recorded one-shots.
// Renders are kept in the corpus cache, so a second run only reads them.

#include "Tally.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::accuracy::lines
{
// The line readers' renders: lines-1 in the corpus cache folder (`root`, when
// set, else the default one), made on first use.
void setCorpusRoot (const juce::File& root);
juce::File cacheFolder();

using vesk::accuracy::SoundFont;

// The General MIDI sound fonts installed; a quick run keeps one per half.
std::vector<SoundFont> soundFonts (bool quick);

// One note of a rendered line: times in seconds, fractional cents by pitch bend
// (a whole line shares one bend).
struct GmNote
{
    double start = 0.0;
    double end = 0.5;
    int key = 60;
    int velocity = 90;
};

struct GmLine
{
    int program = 0;
    std::vector<GmNote> notes;
    double cents = 0.0;       // the channel's pitch bend, within +-200
    int modulation = 0;       // CC1, the sound font's vibrato
    std::vector<std::pair<double, int>> bends; // (seconds, cents) after the start: a slide
    double totalSeconds = 0.0;
};

// The line played by the sound font at `rate` without reverb or chorus, mixed to
// mono and cut or padded to its length; empty when the render failed.
std::vector<float> renderGm (const SoundFont& font, const GmLine& line, double rate);

struct SpeechVoice
{
    std::string engine; // "espeak-ng", "flite" or "festival"
    std::string voice;
    std::string name;
    Half half;
    int wordsPerMinute = 150; // espeak-ng only
};

// Every speech voice installed that the bench knows: espeak-ng's tune the readers,
// flite's and festival's are held out.
std::vector<SpeechVoice> speechVoices();

// The text read by the voice, at `rate`; empty when the synthesiser failed.
std::vector<float> speak (const SpeechVoice& voice, const juce::String& text, double rate);

// A sung line along a pitch path: fundamental (Hz) and level per second of time,
// the vowel's first two formants; a sawtooth source through the formants.
struct SungLine
{
    std::function<double (double)> hz;
    std::function<double (double)> level; // 0 silent
    double f1 = 700.0, f2 = 1200.0;
    double seconds = 8.0;
};

std::vector<float> sing (const SungLine& line, double rate);

// A sung take of syllables: each note's vowel (index into a, e, i, o, u), an
// optional consonant at its start (noise, the voice rising in 10 ms before it
// ends; or voiced, a murmur at the note's pitch leading into the vowel), glides
// of 50 ms between joined notes (none when hard-tuned), vibrato and slow drift,
// and a breath before each phrase. Formants scale by `formantScale` (a man's
// lower).
struct Syllable
{
    double start = 0.0, end = 0.5, midi = 60.0;
    int vowel = 0;
    bool consonant = false;
    double consonantSeconds = 0.05;
    bool voicedConsonant = false;
};

struct SungTake
{
    std::vector<Syllable> notes; // a phrase runs on while one note ends where the next starts
    double vibratoCents = 30.0, vibratoHz = 5.5, driftCents = 8.0;
    bool hardTuned = false;
    double formantScale = 1.0;
    double seconds = 12.0;
    unsigned seed = 1;
};

std::vector<float> singTake (const SungTake& take, double rate);

// Shifted by `ms` (later when positive): silence let in at the start or taken off.
std::vector<float> shifted (const std::vector<float>& x, double ms, double rate);

// Through sox's effects (`effects` as its words, after the output file), at
// `rate`, cut or padded to the length it had; empty when sox failed.
std::vector<float> throughSox (const std::vector<float>& x, double rate, const juce::StringArray& effects);

// Cut, padded and peak-normalised.
void fitTo (std::vector<float>& x, size_t length);
void normalise (std::vector<float>& x, float peak);

// The work spread over `threads` workers by the brain's parallel loop: f(i) for
// i in [0, n).
void parallelFor (int n, int threads, const std::function<void (int)>& f);

// Renders made by jobs on several threads into one list; one that failed (no
// audio) is said and left out. Items have `what` and `audio`.
template <typename Item>
class Gathered
{
public:
    std::vector<std::function<void()>> jobs;

    void keep (Item item)
    {
        const std::scoped_lock hold (lock);
        if (item.audio.empty())
            std::fprintf (stderr, "Could not render %s; left out.\n", item.what.c_str());
        else
            items.push_back (std::move (item));
    }

    std::vector<Item> run (int threads)
    {
        parallelFor ((int) jobs.size(), threads, [this] (int i) { jobs[(size_t) i](); });
        return std::move (items);
    }

private:
    std::mutex lock;
    std::vector<Item> items;
};
} // namespace vesk::accuracy::lines
