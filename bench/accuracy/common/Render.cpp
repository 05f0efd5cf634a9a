/*
 * Makes mono float audio at renderRate from drum patterns, MIDI tracks and recorded files. A drum
 * part goes from hitsOf, which turns a pattern into timed hits, to play, which sounds them through
 * a sound font or through layers that hydrogenKit loaded with readAudio. The remaining functions
 * mix, loop, delay and stretch such buffers or move them to and from WAV files. Failures are
 * reported as an empty vector, an empty optional or false, so callers have to check for these.
 */
#include "bench/accuracy/common/Render.h"

#include "brain/analysis/WavPcm.h"
#include "brain/base/ChildProcessRun.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/RecordedMusic.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vesk::accuracy
{
namespace
{
const juce::File sox ("/usr/bin/sox");

bool runSox (const juce::StringArray& args)
{
    const auto run = brain::runChildProcess (ArgumentVector (sox, args), 120000);
    // The exit code counts only when the process really ended by itself.
    return run.exited && run.exitCode == 0;
}

// Finds layers at any depth, since kits may wrap them in further elements, but does not look
// inside a layer. The pointers belong to the parsed document and are valid only while it lives.
void collectLayers (const juce::XmlElement& e, std::vector<const juce::XmlElement*>& out)
{
    for (auto* child : e.getChildIterator())
    {
        if (child->hasTagName ("layer"))
            out.push_back (child);
        else
            collectLayers (*child, out);
    }
}

// The first instrument whose lower-case name holds one of the words, tried in
// order, and none of the excluded ones.
const juce::XmlElement* pick (const std::vector<const juce::XmlElement*>& instruments, const juce::StringArray& words,
                              const juce::StringArray& excluded)
{
    // The words form the outer loop, so an earlier word wins over an earlier instrument: "snare
    // rock" is looked for in the whole kit before plain "snare" is tried.
    for (const auto& word : words)
        for (auto* instrument : instruments)
        {
            const auto name = instrument->getChildElementAllSubText ("name", {}).toLowerCase();
            bool out = false;
            for (const auto& x : excluded)
                out = out || name.contains (x);
            if (! out && name.contains (word))
                return instrument;
        }
    return nullptr;
}
} // namespace

std::optional<Kit> hydrogenKit (const juce::File& folder, Half half, const juce::File& cache)
{
    const auto xml = juce::XmlDocument::parse (folder.getChildFile ("drumkit.xml"));
    if (xml == nullptr)
        return std::nullopt;
    std::vector<const juce::XmlElement*> instruments;
    if (auto* list = xml->getChildByName ("instrumentList"))
        for (auto* i : list->getChildWithTagNameIterator ("instrument"))
            instruments.push_back (i);

    Kit kit;
    kit.name = folder.getFileName();
    kit.half = half;
    const juce::StringArray notThese { "roll", "rimshot", "rim shot", "flam" };
    // In Piece order, with the more exact names first in each list and loose ones such as "hat" as
    // a last resort. The excluded words keep, for example, an open hat from being taken by the
    // loose ones.
    const std::array<const juce::XmlElement*, 4> picked {
        pick (instruments, { "kick", "bass drum", "bassdrum", "cajon thump", "djembe1 bass" }, { "click" }),
        pick (instruments, { "snare rock", "snare", "cajon slap", "djembe1 slap", "clap" }, notThese),
        pick (instruments, { "closed hh", "hat closed", "closed hat", "hh closed", "hi-hat closed", "hat 1 cl", "closed", "hat", "hh", "maraca", "shaker", "djembe1 tone" },
              { "open", "pedal", "op ", "semi" }),
        pick (instruments, { "ride rock", "ride" }, { "bell", "cup", "crash" }),
    };
    for (size_t p = 0; p < 4; ++p)
    {
        // A kit without a ride plays its hat in that place. Any other piece not found stays empty.
        const auto* instrument = picked[p] != nullptr ? picked[p] : (p == 3 ? picked[2] : nullptr);
        if (instrument == nullptr)
            continue;
        kit.pieceNames[p] = instrument->getChildElementAllSubText ("name", {});
        std::vector<const juce::XmlElement*> layers;
        collectLayers (*instrument, layers);
        // Kits of the older format name one file on the instrument itself.
        if (layers.empty() && instrument->getChildByName ("filename") != nullptr)
            layers.push_back (instrument);
        for (const auto* layer : layers)
        {
            const auto name = layer->getChildElementAllSubText ("filename", {});
            if (name.isEmpty())
                continue;
            Kit::Layer l;
            l.minVelocity = (float) layer->getChildElementAllSubText ("min", "0").getDoubleValue();
            l.maxVelocity = (float) layer->getChildElementAllSubText ("max", "1").getDoubleValue();
            l.samples = readAudio (folder.getChildFile (name), cache);
            // A file that cannot be read costs only its layer, not the whole kit.
            if (! l.samples.empty())
                kit.pieces[p].push_back (std::move (l));
        }
    }
    // Only kick and snare are required; play() passes over hits on an empty piece.
    if (kit.pieces[0].empty() || kit.pieces[1].empty())
        return std::nullopt;
    return kit;
}

std::vector<float> play (const Kit& kit, const std::vector<Hit>& hits, double seconds)
{
    if (kit.soundFont != juce::File())
    {
        // General MIDI drum notes in Piece order: bass drum, snare, closed hat, ride.
        static constexpr std::array<int, 4> notes { 36, 38, 42, 51 };
        juce::MidiMessageSequence track;
        // 480 ticks a beat at two beats a second make 960 ticks a second, so a hit at 0.5 s falls
        // on tick 480 and its note-off, 60 ticks later, comes after 62.5 ms.
        const double ticksPerSecond = 480.0 * 2.0; // at the file's default 120 bpm
        for (const auto& h : hits)
        {
            // At least 1, because a note-on with velocity 0 means note-off in MIDI.
            const auto v = (juce::uint8) std::clamp ((int) std::lround (h.velocity * 127.0f), 1, 127);
            track.addEvent (juce::MidiMessage::noteOn (kit.channel, notes[(size_t) h.piece], v), h.seconds * ticksPerSecond);
            track.addEvent (juce::MidiMessage::noteOff (kit.channel, notes[(size_t) h.piece]), h.seconds * ticksPerSecond + 60.0);
        }
        // An event at the very end makes the track last the full time even when the last hit comes
        // early.
        track.addEvent (juce::MidiMessage::controllerEvent (kit.channel, 7, 100), seconds * ticksPerSecond);
        track.updateMatchedPairs();
        auto out = renderMidi (track, kit.soundFont);
        // Brings the render to the exact length: a ringing tail is cut and a short render is
        // filled with silence.
        out.resize ((size_t) (seconds * renderRate), 0.0f);
        return out;
    }
    std::vector<float> out ((size_t) (seconds * renderRate), 0.0f);
    for (const auto& h : hits)
    {
        const auto& layers = kit.pieces[(size_t) h.piece];
        if (layers.empty())
            continue;
        // The last layer serves when no range holds the velocity, as 0.5 would find with layers 0
        // to 0.4 and 0.6 to 1. Where ranges overlap, the first match is used.
        const Kit::Layer* layer = &layers.back();
        for (const auto& l : layers)
            if (h.velocity >= l.minVelocity && h.velocity <= l.maxVelocity)
            {
                layer = &l;
                break;
            }
        // Held at 0 before the cast, as a negative time cannot become an unsigned index.
        const auto at = (size_t) std::max (0.0, std::round (h.seconds * renderRate));
        // One layer for a whole kit scales with the velocity; layered kits a little.
        const float gain = layers.size() > 1 ? 0.6f + 0.4f * h.velocity : h.velocity;
        for (size_t i = 0; i < layer->samples.size() && at + i < out.size(); ++i)
            out[at + i] += gain * layer->samples[i];
    }
    return out;
}

std::vector<Hit> hitsOf (const Pattern& pattern, double bpm, double firstDownbeat, double from, double seconds, unsigned seed)
{
    std::vector<Hit> hits;
    std::mt19937 rng (seed);
    std::normal_distribution<double> late (0.0, 0.005);
    std::normal_distribution<double> loud (0.0, 0.08);
    // The first line sets the step count for all four pieces. It must not be empty, or the cycle
    // would be 0 and the loop over bars would never advance.
    const int steps = pattern.lines[0].length();
    // At 120 bpm with 4 steps a beat a step is 0.125 s, and 16 steps make a cycle of 2 s.
    const double step = 60.0 / bpm / pattern.stepsPerBeat;
    const double cycle = step * steps;
    double start = firstDownbeat;
    // Goes back by whole cycles to cover the time before firstDownbeat: from 3 s with a 2 s cycle
    // to 1 and then -1.
    while (start > 0.0)
        start -= cycle;
    for (double bar = start; bar < seconds; bar += cycle)
        for (int s = 0; s < steps; ++s)
            for (size_t p = 0; p < 4; ++p)
            {
                const auto c = pattern.lines[p][s];
                const float level = c == 'X' ? 1.0f : c == 'x' ? 0.75f : c == 'o' ? 0.4f : 0.0f;
                if (level <= 0.0f)
                    continue;
                // Only odd steps are late: a swing of 0.2 on a 0.125 s step delays them by 25 ms.
                const double swing = s % 2 == 1 ? pattern.swing * step : 0.0;
                const double t = bar + s * step + swing + std::clamp (late (rng), -0.012, 0.012);
                // Hits in the last 0.3 s are dropped. A dropped hit has drawn its timing but no
                // loudness, so the same seed repeats the same hits only with the same pattern and
                // time range.
                if (t < from || t >= seconds - 0.3)
                    continue;
                hits.push_back ({ std::max (0.0, t), (Piece) p, std::clamp (level * (float) (1.0 + loud (rng)), 0.05f, 1.0f) });
            }
    return hits;
}

std::vector<float> readAudio (const juce::File& source, const juce::File& cache)
{
    cache.createDirectory();
    // Named by the source's path, not its content: a source changed in place is converted again
    // only once its cached file is gone.
    const auto converted = cache.getChildFile (juce::String::toHexString (source.getFullPathName().hashCode64()) + ".wav");
    if (! converted.existsAsFile())
    {
        // The random name keeps parallel runs from writing to one file, and the ".wav" ending
        // tells sox the format. The final name appears only after a full conversion, so its
        // presence means the file is complete.
        const auto part = converted.getSiblingFile (converted.getFileName() + ".part" + juce::String (juce::Random::getSystemRandom().nextInt()) + ".wav");
        if (! runSox ({ "-q", source.getFullPathName(), "-e", "floating-point", "-b", "32", "-c", "1", "-r", juce::String ((int) renderRate),
                        part.getFullPathName() }))
        {
            part.deleteFile();
            return {};
        }
        part.moveFileTo (converted);
    }
    return readRender (converted);
}

std::vector<float> stretched (const std::vector<float>& samples, double factor, const juce::File& work)
{
    work.createDirectory();
    const auto tag = juce::String (juce::Random::getSystemRandom().nextInt64());
    const auto in = work.getChildFile ("stretch-in-" + tag + ".wav"), out = work.getChildFile ("stretch-out-" + tag + ".wav");
    std::vector<float> result;
    // sox runs only once the input is written. A factor of 2 halves the length, and -m picks sox's
    // settings for music. Both work files are removed whether or not this succeeds.
    if (writeRender (in, samples) && runSox ({ "-q", in.getFullPathName(), out.getFullPathName(), "tempo", "-m", juce::String (factor, 6) }))
        result = readRender (out);
    in.deleteFile();
    out.deleteFile();
    return result;
}

std::vector<float> renderMidi (const juce::MidiMessageSequence& track, const juce::File& soundFont)
{
    // fluidsynth's reverb and chorus are turned off and its gain is set to 0.5.
    return testing::recorded::renderTrack (track, { "-R", "0", "-C", "0", "-g", "0.5" }, soundFont);
}

bool writeRender (const juce::File& file, const std::vector<float>& samples)
{
    // The part file lies in the target's own folder, so the move is a rename within one file
    // system.
    const auto part = file.getSiblingFile (file.getFileName() + ".part");
    if (! testing::writeWav (part, { samples }, renderRate))
        return false;
    return part.moveFileTo (file);
}

std::vector<float> readRender (const juce::File& file)
{
    brain::wav::Info info;
    std::vector<std::vector<float>> channels;
    // Another sample rate is refused, not converted. Of several channels only the first is
    // returned.
    if (! brain::wav::readAll (file, info, channels) || channels.empty() || info.sampleRate != renderRate)
        return {};
    return std::move (channels[0]);
}

std::vector<float> mixedAt (const std::vector<float>& a, const std::vector<float>& b, double db)
{
    const double ra = testing::recorded::rms (a), rb = testing::recorded::rms (b);
    // With levels 0.2 for `a` and 0.1 for `b`, +6 dB gives a gain of 2 * 1.995 = 3.99. The floor
    // avoids dividing by zero when `b` is silent; a silent `a` makes the gain 0 and silences `b`
    // too. The mix is not limited.
    const auto gain = (float) (ra / std::max (1e-12, rb) * std::pow (10.0, db / 20.0));
    std::vector<float> out (std::max (a.size(), b.size()), 0.0f);
    for (size_t i = 0; i < a.size(); ++i)
        out[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i)
        out[i] += gain * b[i];
    return out;
}

std::vector<float> looped (const std::vector<float>& samples, double seconds)
{
    std::vector<float> out;
    const auto length = (size_t) (seconds * renderRate);
    // Whole copies are added until the length is reached, then the excess is cut: 2 s of samples
    // for 5 s take three copies. Empty input skips the loop, which would otherwise never end, and
    // gives silence of the full length.
    while (! samples.empty() && out.size() < length)
        out.insert (out.end(), samples.begin(), samples.end());
    out.resize (length, 0.0f);
    return out;
}

std::vector<float> delayed (const std::vector<float>& samples, double seconds)
{
    // The delay must not be negative, since it becomes a sample count. 0.5 s puts 22050 zeros in
    // front, and the result grows by as much.
    std::vector<float> out ((size_t) std::lround (seconds * renderRate), 0.0f);
    out.insert (out.end(), samples.begin(), samples.end());
    return out;
}
} // namespace vesk::accuracy
