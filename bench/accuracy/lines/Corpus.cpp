/*
 * Makes the test audio for the bench and hands each piece back as a mono vector of floats, where
 * an empty vector stands for a failed render. Sound font lines and synthesised speech come from
 * outside programs, so they are looked up by a hash of their settings in the cache folder first
 * and stored there after a successful render. Sung material is computed here afresh on each call,
 * from a sawtooth, formant filters and noise. The root of the cache is one shared value without a
 * lock, so it has to be set before worker threads start to render.
 */
#include "Corpus.h"

#include "brain/base/ChildProcessRun.h"
#include "brain/base/ParallelFor.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/RecordedMusic.h"
#include "testing/RecordedSamples.h"
#include "testing/TuneSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vesk::accuracy::lines
{
namespace music = vesk::testing::recorded;

namespace
{
// The static inside is built on the first call, from the default corpus folder, and the reference
// returned lets setCorpusRoot replace it later.
juce::File& corpusRoot()
{
    static juce::File root = vesk::accuracy::corpusFolder ({});
    return root;
}
} // namespace

} // namespace vesk::accuracy::lines

// The bench leaves out what it cannot render, and says so.
void vesk::brain::analysis::testing::recorded::reportMissing (const juce::String& message)
{
    // The message should be a full sentence, since two more words follow it on the same line. It
    // goes to stderr, apart from what main prints on stdout.
    std::fprintf (stderr, "%s Left out.\n", message.toRawUTF8());
}

namespace vesk::accuracy::lines
{
void setCorpusRoot (const juce::File& root)
{
    corpusRoot() = root;
}

juce::File cacheFolder()
{
    // Asked for on each lookup, so a root changed by setCorpusRoot takes effect at the next call,
    // and the folder is created there if need be.
    auto folder = corpusRoot().getChildFile ("lines-1");
    folder.createDirectory();
    return folder;
}

std::vector<SoundFont> soundFonts (bool quick)
{
    std::vector<SoundFont> found;
    for (const auto& f : vesk::accuracy::generalMidiSoundFonts())
        if (juce::File (f.path).existsAsFile() && (f.quick || ! quick))
            found.push_back (f);
    return found;
}

namespace
{
// An absent file gives an empty vector, which callers take as a cache miss and render again. The
// rate read from the file is dropped, because callers put the rate into the hashed file name.
std::vector<float> readCached (const juce::File& file)
{
    double rate = 0.0;
    return file.existsAsFile() ? music::readMono (file, rate) : std::vector<float> {};
}

void keep (const juce::File& file, const std::vector<float>& x, double rate)
{
    // Written under a neighbouring name and moved into place only when complete, so a run stopped
    // halfway leaves a .part file that readCached is never asked for, not a short render under the
    // real name.
    const auto part = file.getSiblingFile (file.getFileName() + ".part");
    if (vesk::testing::writeWav (part, { x }, rate))
        part.moveFileTo (file);
}
} // namespace

void fitTo (std::vector<float>& x, size_t length)
{
    x.resize (length, 0.0f);
}

void normalise (std::vector<float>& x, float peak)
{
    // The full name is needed: a plain normalise (x, peak) would find this very function and call
    // itself without end.
    vesk::brain::analysis::testing::recorded::normalise (x, peak);
}

std::vector<float> renderGm (const SoundFont& font, const GmLine& line, double rate)
{
    juce::String key;
    key << font.name() << "|" << line.program << "|" << line.cents << "|" << line.modulation << "|" << (int) rate;
    for (const auto& n : line.notes)
        key << "|" << n.start << "," << n.end << "," << n.key << "," << n.velocity;
    for (const auto& [at, cents] : line.bends)
        key << "|b" << at << "," << cents;
    // The rate is part of the hashed key, so one line rendered at 44100 and at 48000 is kept as
    // two files.
    const auto cached = cacheFolder().getChildFile ("gm-" + juce::String::toHexString (key.hashCode64()) + ".wav");
    const auto length = (size_t) std::llround (line.totalSeconds * rate);
    if (auto x = readCached (cached); ! x.empty())
        return x;

    // 120 bpm at 480 ticks a quarter: 960 ticks a second. Ends before starts on
    // the same tick, so a repeated key is played again rather than cut.
    constexpr double ticks = 960.0;
    // Maps cents to the 14-bit pitch wheel, taking a bend range of 200 cents each way. 0 gives the
    // centre 8192, 50 gives 10240 and -200 gives 0; +200 would give 16384, one too many, so it is
    // held at 16383.
    const auto wheel = [] (double cents) { return juce::jlimit (0, 16383, (int) std::lround (8192.0 + cents / 200.0 * 8192.0)); };
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, line.program), 0.0);
    track.addEvent (juce::MidiMessage::pitchWheel (1, wheel (line.cents)), 0.0);
    track.addEvent (juce::MidiMessage::controllerEvent (1, 1, line.modulation), 0.0);
    // A wheel message sets the whole bend, not a step from the last one, so the line's own cents
    // are added to each slide point.
    for (const auto& [at, cents] : line.bends)
        track.addEvent (juce::MidiMessage::pitchWheel (1, wheel (line.cents + cents)), at * ticks);
    std::vector<std::tuple<double, int, int, int>> events; // tick, on, key, velocity
    for (const auto& n : line.notes)
    {
        // Rounded to whole ticks so that an end and a start meant for the same moment compare
        // equal. The sort then falls to the second field, where 0 (off) comes before 1 (on): a
        // note ending at 0.5 s and the next starting there both land on tick 480, the end first.
        events.emplace_back (std::round (n.start * ticks), 1, n.key, n.velocity);
        events.emplace_back (std::round (n.end * ticks), 0, n.key, 0);
    }
    std::sort (events.begin(), events.end());
    for (const auto& [tick, on, k, velocity] : events)
        track.addEvent (on ? juce::MidiMessage::noteOn (1, k, (juce::uint8) velocity) : juce::MidiMessage::noteOff (1, k), tick);
    // Controller 123 is "all notes off". Placed at the line's end, it releases what is still held
    // and makes the track last at least that long.
    track.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), line.totalSeconds * ticks);
    track.updateMatchedPairs();

    auto x = music::renderTrack (track, { "-R", "0", "-C", "0", "-g", "0.6" }, juce::File (font.path), rate);
    if (x.empty())
        return x;
    fitTo (x, length);
    // A failed render has already returned by now, so it leaves no file behind and is tried again
    // on the next run.
    keep (cached, x, rate);
    return x;
}

std::vector<SpeechVoice> speechVoices()
{
    // Voices are listed only when their program is found at its fixed path, so the list may be
    // empty. Festival's voices are also checked one by one, as each has a folder of its own.
    std::vector<SpeechVoice> all;
    if (juce::File ("/usr/bin/espeak-ng").existsAsFile())
        for (const char* v : { "en", "en+f3", "en-us", "en-us+f2", "en+m3", "en-gb-x-rp+f4", "en+klatt" })
            all.push_back ({ "espeak-ng", v, std::string ("espeak-ng ") + v, Half::tune });
    if (juce::File ("/usr/bin/flite").existsAsFile())
        for (const char* v : { "kal", "kal16", "awb", "rms", "slt" })
            all.push_back ({ "flite", v, std::string ("flite ") + v, Half::heldOut });
    if (juce::File ("/usr/bin/text2wave").existsAsFile())
        for (const auto& [folder, v] : { std::pair { "english/kal_diphone", "kal_diphone" }, std::pair { "english/ked_diphone", "ked_diphone" },
                                         std::pair { "us/cmu_us_slt_arctic_hts", "cmu_us_slt_arctic_hts" } })
            if (juce::File ("/usr/share/festival/voices").getChildFile (folder).isDirectory())
                all.push_back ({ "festival", v, std::string ("festival ") + v, Half::heldOut });
    return all;
}

std::vector<float> speak (const SpeechVoice& voice, const juce::String& text, double rate)
{
    const auto cached = cacheFolder().getChildFile ("speech-" + juce::String::toHexString ((juce::String (voice.name) + "|" + juce::String (voice.wordsPerMinute) + "|" + text + "|"
                                                                                            + juce::String ((int) rate)).hashCode64())
                                                    + ".wav");
    if (auto x = readCached (cached); ! x.empty())
        return x;

    const juce::TemporaryFile said (".wav"), words (".txt");
    juce::StringArray args;
    juce::File program;
    if (voice.engine == "espeak-ng")
    {
        program = juce::File ("/usr/bin/espeak-ng");
        args = { "-v", voice.voice, "-s", juce::String (voice.wordsPerMinute), "-w", said.getFile().getFullPathName(), text };
    }
    else if (voice.engine == "flite")
    {
        program = juce::File ("/usr/bin/flite");
        args = { "-voice", voice.voice, "-t", text, "-o", said.getFile().getFullPathName() };
    }
    else
    {
        // text2wave is given its text in a file, while the other two programs take it as an
        // argument.
        if (! words.getFile().replaceWithText (text))
            return {};
        program = juce::File ("/usr/bin/text2wave");
        args = { "-eval", "(voice_" + juce::String (voice.voice) + ")", words.getFile().getFullPathName(), "-o", said.getFile().getFullPathName() };
    }
    const auto run = vesk::brain::runChildProcess (vesk::ArgumentVector (program, args), 120000);
    if (! run.exited || run.exitCode != 0)
        return {};
    // Decoded and brought to 44.1 kHz by sox, as every recorded sample is.
    auto x = vesk::brain::analysis::testing::recorded::load (said.getFile());
    // The loaded audio is at 44.1 kHz and is not resampled here, so a request for another rate
    // gets nothing rather than sound at the wrong pitch and speed.
    if (x.empty() || rate != 44100.0)
        return {};
    keep (cached, x, rate);
    return x;
}

std::vector<float> sing (const SungLine& line, double rate)
{
    namespace tune = vesk::tune::testing;
    // The level is applied to the raw sawtooth before the formant filters, so the filters ring on
    // through a change of level instead of being cut off by it.
    auto x = tune::render (tune::Wave::sawtooth, line.hz, rate, line.seconds, 0.3f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= (float) line.level ((double) i / rate);
    tune::applyFormants (x, rate, line.f1, line.f2);
    return x;
}

std::vector<float> singTake (const SungTake& take, double rate)
{
    namespace tune = vesk::tune::testing;
    const auto& notes = take.notes;
    // Finds the last note that has started by time t, or note 0 before the first start. A gap
    // therefore belongs to the note before it. The notes must be in order of start, and there must
    // be at least one, since the callers index the result directly.
    const auto at = [&notes] (double t) {
        size_t k = 0;
        while (k + 1 < notes.size() && t >= notes[k + 1].start)
            ++k;
        return k;
    };
    // True when note k starts where the one before ends, within a microsecond to allow for
    // rounding in the times. The glide, the fades and the breaths all depend on it.
    const auto joined = [&notes] (size_t k) { return k > 0 && std::abs (notes[k - 1].end - notes[k].start) < 1e-6; };
    const auto hz = [&] (double t) {
        const auto k = at (t);
        const double into = t - notes[k].start;
        double midi = notes[k].midi;
        if (! take.hardTuned)
        {
            // A half-cosine glide from the previous pitch, flat at both ends so the pitch has no
            // corner. From 60 to 64 it is at 62 after 25 ms.
            if (joined (k) && into >= 0.0 && into < 0.05)
                midi = notes[k - 1].midi + (midi - notes[k - 1].midi) * (0.5 - 0.5 * std::cos (3.141592653589793 * into / 0.05));
            // Vibrato is absent for the first 150 ms of a note and full after 350 ms. With 30
            // cents asked for, it is 15 cents deep at 250 ms.
            const double depth = take.vibratoCents / 100.0 * std::clamp ((into - 0.15) / 0.2, 0.0, 1.0);
            // The vibrato restarts with each note, but the drift runs on the take's own time and
            // so passes over note changes without a jump. Its two weights add up to 1, which keeps
            // it within driftCents.
            midi += depth * std::sin (2.0 * 3.141592653589793 * take.vibratoHz * into)
                    + take.driftCents / 100.0 * (0.6 * std::sin (2.0 * 3.141592653589793 * 0.31 * t + take.seed) + 0.4 * std::sin (2.0 * 3.141592653589793 * 0.73 * t));
        }
        return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
    };
    const auto level = [&] (double t) {
        const auto k = at (t);
        if (t < notes[k].start || t > notes[k].end)
            return 0.0;
        const double into = t - notes[k].start, left = notes[k].end - t;
        const bool in = joined (k), out = k + 1 < notes.size() && joined (k + 1);
        // Fades in over 20 ms and out over 30 ms, but only at the edges of a phrase; a joined edge
        // stays at full level.
        double v = std::min ({ 1.0, in ? 1.0 : into / 0.02, out ? 1.0 : left / 0.03 });
        if (notes[k].consonant && notes[k].voicedConsonant)
            v *= into < notes[k].consonantSeconds ? 0.3 : 0.3 + 0.7 * std::clamp ((into - notes[k].consonantSeconds) / 0.03, 0.0, 1.0);
        else if (notes[k].consonant)
            v *= std::clamp ((into - notes[k].consonantSeconds + 0.01) / 0.03, 0.0, 1.0);
        else if (in)
            v *= 1.0 - 0.5 * std::max (0.0, 1.0 - std::abs (into - 0.01) / 0.03); // the dip between two vowels
        return v;
    };

    // One oscillator runs through the whole take and the level is laid over it, so joined notes
    // change pitch without a new attack.
    const auto source = tune::render (tune::Wave::sawtooth, hz, rate, take.seconds, 0.3f);
    std::vector<float> voiced (source.size());
    for (size_t i = 0; i < source.size(); ++i)
        voiced[i] = source[i] * (float) level ((double) i / rate);

    // Each vowel's colour, crossfaded over 40 ms at its note's start; a voiced
    // consonant is a dark murmur (the sixth) until its vowel opens over 20 ms.
    const double vowels[6][2] { { 800, 1200 }, { 500, 1900 }, { 320, 2300 }, { 500, 900 }, { 360, 800 }, { 250, 700 } };
    std::vector<std::vector<float>> coloured;
    // Each colour is filtered over the whole take and the mixing is done afterwards, so no filter
    // is started or retuned in mid-note, which could click.
    for (const auto& v : vowels)
    {
        auto x = voiced;
        tune::applyFormants (x, rate, v[0] * take.formantScale, v[1] * take.formantScale);
        coloured.push_back (std::move (x));
    }
    std::vector<float> out (voiced.size(), 0.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const auto k = at (t);
        const auto& n = notes[k];
        if (n.consonant && n.voicedConsonant)
        {
            const double w = std::clamp ((t - n.start - n.consonantSeconds) / 0.02, 0.0, 1.0);
            out[i] = (float) (w * coloured[(size_t) n.vowel % 5][i] + (1.0 - w) * coloured[5][i]);
            continue;
        }
        // Halfway through, 20 ms into the note, both vowels count equally. The first note has no
        // vowel before it and starts at full weight.
        const double w = k > 0 ? std::clamp ((t - n.start) / 0.04, 0.0, 1.0) : 1.0;
        out[i] = (float) (w * coloured[(size_t) n.vowel % 5][i] + (k > 0 ? (1.0 - w) * coloured[(size_t) notes[k - 1].vowel % 5][i] : 0.0));
    }

    // Consonants and breaths: noise, brightened by a first difference.
    const auto hiss = tune::noise (rate, take.seconds, 1.0f, take.seed);
    const auto addNoise = [&] (double from, double seconds, double gain) {
        // Starts from the second sample because the difference needs the one before, and stops at
        // the end of the take. The half-sine envelope lets the noise swell and die away without a
        // click.
        const auto a = (size_t) std::max (0.0, from * rate), n = (size_t) (seconds * rate);
        for (size_t i = 1; i < n && a + i < out.size(); ++i)
        {
            const double env = std::sin (3.141592653589793 * (double) i / (double) n);
            out[a + i] += (float) (gain * env * (hiss[a + i] - hiss[a + i - 1]));
        }
    };
    for (size_t k = 0; k < notes.size(); ++k)
    {
        if (notes[k].consonant && ! notes[k].voicedConsonant)
            addNoise (notes[k].start, notes[k].consonantSeconds, 0.02);
        // Only a note that opens a phrase gets a breath, which ends 50 ms before the note starts.
        if (! joined (k))
            addNoise (notes[k].start - 0.25, 0.2, 0.004);
    }
    return out;
}

std::vector<float> throughSox (const std::vector<float>& x, double rate, const juce::StringArray& effects)
{
    const juce::TemporaryFile dry (".wav"), wet (".wav");
    if (! vesk::testing::writeWav (dry.getFile(), { x }, rate))
        return {};
    juce::StringArray args { "/usr/bin/sox", "-q", dry.getFile().getFullPathName(), wet.getFile().getFullPathName() };
    args.addArray (effects);
    juce::ChildProcess run;
    if (! run.start (args, juce::ChildProcess::wantStdOut))
        return {};
    (void) run.readAllProcessOutput();
    if (! run.waitForProcessToFinish (120000) || run.getExitCode() != 0)
        return {};
    double read = 0.0;
    auto y = music::readMono (wet.getFile(), read);
    // An effect that changes the sample rate counts as a failure, because callers go on using the
    // rate they passed in.
    if (y.empty() || read != rate)
        return {};
    fitTo (y, x.size());
    return y;
}

std::vector<float> shifted (const std::vector<float>& x, double ms, double rate)
{
    // The sign only picks the branch. At 44100, 10 ms adds 441 zeros in front and lengthens the
    // result, while -10 ms drops the first 441 samples; a cut longer than the audio leaves it
    // empty.
    const auto n = (std::ptrdiff_t) std::llround (std::abs (ms) / 1000.0 * rate);
    std::vector<float> out;
    if (ms >= 0.0)
    {
        out.assign ((size_t) n, 0.0f);
        out.insert (out.end(), x.begin(), x.end());
    }
    else
        out.assign (x.begin() + std::min (n, (std::ptrdiff_t) x.size()), x.end());
    return out;
}

void parallelFor (int n, int threads, const std::function<void (int)>& f)
{
    // At least one worker and no negative count, so n of 0 or below calls nothing. f may run on
    // several threads at once, so it has to guard what it shares, as Gathered::keep does with its
    // lock.
    vesk::brain::FixedThreadCount platform ((unsigned) std::max (1, threads));
    vesk::brain::parallelFor ((std::uint64_t) std::max (0, n), [&f] (std::uint64_t i) { f ((int) i); }, platform);
}
} // namespace vesk::accuracy::lines
