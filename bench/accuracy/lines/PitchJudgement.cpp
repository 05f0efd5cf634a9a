// The pitch judgement kept off speech: speech voices and gliding syllables
// reviewed as a lead vocal must not be judged for pitch, while steady eighth-note
// lines at 100 to 130 bpm are, and their flat ones are found flat.
#include "Corpus.h"
#include "Readers.h"

#include "testing/PlayedLines.h"
#include "testing/TempFolder.h"

#include <cmath>
#include <cstdio>

namespace vesk::accuracy::lines
{
namespace
{
constexpr double rate = 44100.0;

const char* const texts[] {
    "The morning light was falling on the river while the city slowly woke, and every window held a story of its own. "
    "We walked along the water, talking about the summer.",
    "Please leave the boxes by the door; the van comes at nine, and the driver will not wait if nobody answers. "
    "Call me when you know.",
    "I never thought the road would take me this far from home, but here I am, counting the lights on the hill and "
    "wondering who is still awake.",
};

const char* const rapLines = "we keep it moving every day the city lights are on the way we never stop we never stay "
                              "the beat is all we need to play so hold the line and feel the sound we run the night and own the town";

struct Reading
{
    std::string group;
    std::string what;
    Half half;
    std::vector<float> audio;
    double bpm = 120.0;
    double cents = 0.0; // how far off the key the notes are; speech when NaN
    bool speech = false;
    const char* tonic = "C"; // of the major key the line is in
};

// Syllables as short as eighth notes, each gliding through a semitone or more
// the way speech does, with short gaps between them.
const double syllablePitches[] { 60, 64, 62, 59, 63, 61, 65, 60, 62, 64, 59, 61 };
const double syllableGlides[] { 120, -110, 130, 120, -120, 110, -130, 120, -110, 130, 150, -140 };

std::vector<float> sungSyllables (double c, double f1, double f2, double seconds)
{
    SungLine line;
    const double each = seconds + 0.04;
    line.seconds = 1.0 + 12 * each + 1.0;
    line.f1 = f1;
    line.f2 = f2;
    line.hz = [=] (double t) {
        const int k = std::clamp ((int) std::floor ((t - 1.0) / each), 0, 11);
        const double into = std::clamp ((t - 1.0 - k * each) / seconds, 0.0, 1.0);
        return 440.0 * std::exp2 ((c - 60.0 + syllablePitches[k] + syllableGlides[k] / 100.0 * into - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        if (t < 1.0)
            return 0.0;
        const int k = (int) std::floor ((t - 1.0) / each);
        const double into = t - 1.0 - k * each;
        if (k > 11 || into > seconds)
            return 0.0;
        return std::min ({ 1.0, into / 0.015, (seconds - into) / 0.02 });
    };
    auto x = sing (line, rate);
    normalise (x, 0.5f);
    return x;
}

// Eighth notes on the beat grid from bar 2, held to the next (legato) or
// stopped 70 ms short, `cents` off the scale.
const int eighthLine[] { 0, 2, 4, 5, 7, 5, 4, 2, 0, 4, 7, 4 };

std::vector<float> sungEighths (double c, double bpm, bool legato, double cents, double f1, double f2)
{
    const double eighth = 30.0 / bpm, from = 240.0 / bpm;
    SungLine line;
    line.seconds = from + 12 * eighth + 1.0;
    line.f1 = f1;
    line.f2 = f2;
    line.hz = [=] (double t) {
        const int k = std::clamp ((int) std::floor ((t - from) / eighth), 0, 11);
        const double into = t - from - k * eighth;
        const double vibrato = 0.15 * std::sin (2.0 * 3.141592653589793 * 5.5 * into);
        return 440.0 * std::exp2 ((c + eighthLine[k] + cents / 100.0 + vibrato - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        const double into = t - from;
        if (into < 0.0 || into > 12 * eighth)
            return 0.0;
        const double inNote = into - std::floor (into / eighth) * eighth;
        const double length = legato ? eighth : eighth - 0.07;
        if (inNote > length)
            return 0.0;
        return std::min ({ 1.0, into / 0.015, (12 * eighth - into) / 0.02, legato ? 1.0 : (length - inNote) / 0.02 });
    };
    auto x = sing (line, rate);
    normalise (x, 0.5f);
    return x;
}

struct Played
{
    int program;
    const char* name;
    int c;
};

std::vector<Reading> corpus (const Options& options)
{
    Gathered<Reading> gathered;
    auto& jobs = gathered.jobs;
    const auto keep = [&] (Reading t) { gathered.keep (std::move (t)); };

    for (const auto& voice : speechVoices())
        for (const auto* text : texts)
            for (const int speed : { 0, 1 })
            {
                if (speed == 1 && voice.engine != "espeak-ng")
                    continue; // only espeak-ng reads faster on request
                jobs.push_back ([&, voice, text, speed] {
                    auto v = voice;
                    if (speed == 1)
                        v.wordsPerMinute = 220;
                    Reading r { speed == 0 ? "speech" : "fast speech",
                                v.name + (speed == 1 ? " fast" : "") + ": " + juce::String (text).substring (0, 24).toStdString(), v.half, {} };
                    r.audio = speak (v, text, rate);
                    r.speech = true;
                    keep (std::move (r));
                });
            }

    // Rap: each word said on its own and laid on the next free eighth note at 95 bpm.
    for (const auto& voice : speechVoices())
        jobs.push_back ([&, voice] {
            const auto words = juce::StringArray::fromTokens (rapLines, " ", "");
            const double eighth = 30.0 / 95.0;
            std::vector<float> out ((size_t) (40.0 * rate), 0.0f);
            double at = 240.0 / 95.0;
            for (const auto& w : words)
            {
                auto x = speak (voice, w, rate);
                // The word without the synthesiser's silence around it.
                const auto loud = [&x] (size_t i) { return std::abs (x[i]) > 0.01f; };
                size_t a = 0, b = x.size();
                while (a < b && ! loud (a))
                    ++a;
                while (b > a && ! loud (b - 1))
                    --b;
                const auto from = (size_t) (at * rate);
                for (size_t i = a; i < b && from + i - a < out.size(); ++i)
                    out[from + i - a] += x[i];
                at += std::max (1.0, std::ceil (((double) (b - a) / rate + 0.02) / eighth)) * eighth;
            }
            out.resize (std::min (out.size(), (size_t) ((at + 1.0) * rate)));
            normalise (out, 0.5f);
            keep ({ "rap (each word on an eighth note)", voice.name, voice.half, std::move (out), 95.0, 0.0, true });
        });

    // Gliding syllables on the formant voice, and on freepats' recorded notes.
    for (const auto& [c, f1, f2, half] : { std::tuple { 60.0, 800.0, 1300.0, Half::tune }, std::tuple { 50.0, 600.0, 1100.0, Half::tune },
                                           std::tuple { 62.0, 500.0, 1000.0, Half::heldOut }, std::tuple { 48.0, 450.0, 900.0, Half::heldOut } })
        for (const double seconds : { 0.18, 0.26 })
            jobs.push_back ([&, c, f1, f2, half, seconds] {
                keep ({ "gliding syllables", "sung syllables on " + std::to_string ((int) c) + ", " + std::to_string ((int) (seconds * 1000)) + " ms",
                        half, sungSyllables (c, f1, f2, seconds), 120.0, 0.0, true });
            });
    if (vesk::testing::PlayedLines::available())
        jobs.push_back ([&] {
            static vesk::testing::TempFolder folder;
            vesk::testing::PlayedLines freepats (folder.file ("freepats"), rate);
            using vesk::testing::Instrument;
            for (const auto& [instrument, shift] : { std::pair { Instrument::trumpet, -5.0 }, std::pair { Instrument::violin, 12.0 },
                                                     std::pair { Instrument::cello, -12.0 }, std::pair { Instrument::flute, 7.0 } })
            {
                std::vector<vesk::testing::PlayedNote> syllables;
                double at = 1.0;
                for (size_t k = 0; k < 12; ++k)
                {
                    syllables.push_back ({ syllablePitches[k] + shift, at, 0.26, syllableGlides[k] });
                    at += 0.30;
                }
                keep ({ "gliding syllables", std::string ("freepats ") + vesk::testing::nameOf (instrument), Half::tune,
                        freepats.line (instrument, syllables, at + 1.0), 120.0, 0.0, true });
            }
        });

    // Steady eighth notes, in tune and 35 cents flat.
    static const Played programs[] { { 65, "alto sax", 60 }, { 71, "clarinet", 60 }, { 68, "oboe", 72 }, { 57, "trombone", 48 },
                                     { 40, "violin", 72 },  { 42, "cello", 48 },    { 73, "flute", 72 } };
    const auto fonts = soundFonts (options.quick);
    for (const double bpm : { 100.0, 115.0, 130.0 })
        for (const bool legato : { true, false })
            for (const double cents : { 0.0, -35.0 })
            {
                for (const auto& font : fonts)
                    for (const auto& p : programs)
                        jobs.push_back ([&, bpm, legato, cents, font, p] {
                            const double eighth = 30.0 / bpm, from = 240.0 / bpm;
                            GmLine line;
                            line.program = p.program;
                            line.cents = cents;
                            for (int k = 0; k < 12; ++k)
                                line.notes.push_back ({ from + k * eighth, from + (k + 1) * eighth - (legato ? -0.01 : 0.07), p.c + eighthLine[k], 96 });
                            line.totalSeconds = from + 12 * eighth + 1.0;
                            char what[128];
                            std::snprintf (what, sizeof what, "%s on %s at %.0f bpm, %s, %+.0f cents", p.name, font.name().toRawUTF8(), bpm,
                                           legato ? "legato" : "detached", cents);
                            keep ({ cents == 0.0 ? "eighth notes in tune, played" : "eighth notes 35 cents flat, played", what, font.half,
                                    renderGm (font, line, rate), bpm, cents, false });
                        });
                for (const auto& [c, f1, f2, half] : { std::tuple { 60.0, 800.0, 1300.0, Half::tune }, std::tuple { 48.0, 600.0, 1100.0, Half::tune },
                                                       std::tuple { 62.0, 500.0, 1000.0, Half::heldOut },
                                                       std::tuple { 50.0, 450.0, 900.0, Half::heldOut } })
                    jobs.push_back ([&, bpm, legato, cents, c, f1, f2, half] {
                        char what[128];
                        std::snprintf (what, sizeof what, "sung on %.0f at %.0f bpm, %s, %+.0f cents", c, bpm, legato ? "legato" : "detached", cents);
                        keep ({ cents == 0.0 ? "eighth notes in tune, sung" : "eighth notes 35 cents flat, sung", what, half,
                                sungEighths (c, bpm, legato, cents, f1, f2), bpm, cents, false, std::fmod (c, 12.0) == 2.0 ? "D" : "C" });
                    });
            }

    auto all = gathered.run (options.threads);
    std::sort (all.begin(), all.end(), [] (const Reading& a, const Reading& b) { return std::tie (a.group, a.what) < std::tie (b.group, b.what); });
    return all;
}
} // namespace

void scorePitchJudgement (Tally& tally, const Options& options)
{
    const auto readings = keptOf (corpus (options), options);
    parallelFor ((int) readings.size(), options.threads, [&] (int i) {
        const auto& r = readings[(size_t) i];
        const auto review = reviewLine (r.audio, rate, r.bpm, r.tonic);
        const bool none = review.judged == 0, every = review.phrases > 0 && review.judged == review.phrases;
        const auto* pitch = findingOf (review, "pitch");
        bool right = false;
        std::string why = r.what + ": " + std::to_string (review.judged) + " of " + std::to_string (review.phrases) + " phrases judged";
        if (r.speech)
            right = none;
        else
        {
            bool pitchRight = pitch == nullptr;
            if (r.cents != 0.0 && pitch != nullptr)
            {
                const int cents = pitch->detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
                pitchRight = pitch->detail.contains (" cents flat ") && std::abs (cents - std::abs (r.cents)) <= 10.0;
            }
            else if (r.cents != 0.0)
                pitchRight = false;
            right = every && pitchRight;
            if (pitch != nullptr)
                why += "; " + pitch->detail.toStdString();
            else
                why += "; no pitch finding";
        }
        why += " (" + review.reason.toStdString() + ")";
        tally.add ("pitch judgement (right: speech not judged, eighths judged and flat ones found flat; sure: all or none of the phrases judged)",
                   r.group, r.half, right, none || every, why);
    });
}
} // namespace vesk::accuracy::lines
