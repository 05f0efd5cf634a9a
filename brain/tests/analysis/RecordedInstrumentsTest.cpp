#include "brain/analysis/AnalysisContent.h"

#include "AnalysisSignals.h"
#include "RecordedSamples.h"
#include "testing/SungPhrases.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;
namespace rec = vesk::brain::analysis::testing::recorded;

const auto song = grid (rec::rate, 120.0); // bars of two seconds
constexpr double lineSeconds = 12.0;

// Held notes a bar each on the chords C, Am, F, G: the root alone, root and
// fifth, or the whole triad; the sample's own pitch is taken as C.
std::vector<float> held (const char* sample, double ownMidi, int voices)
{
    const auto& s = rec::load (rec::lmmsSample (sample));
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int roots[] { 0, -3, -7, -5 };
    const int thirds[] { 4, 3, 4, 4 };
    for (int bar = 0; bar * 2.0 < lineSeconds; ++bar)
    {
        const int intervals[] { 0, 7, thirds[bar % 4] };
        for (int v = 0; v < voices; ++v)
            rec::place (out, s, bar * 2.0, 60.0 - ownMidi + roots[bar % 4] + intervals[v], 0.3f, 2.0);
    }
    rec::normalise (out, 0.5f);
    return out;
}

// A melody of single notes every `noteSeconds` from `targetMidi`, each let
// ring until the next.
std::vector<float> line (const char* sample, double ownMidi, double targetMidi, double noteSeconds)
{
    const auto& s = rec::load (rec::lmmsSample (sample));
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    int k = 0;
    for (double t = 0.25; t + noteSeconds <= lineSeconds; t += noteSeconds, ++k)
        rec::place (out, s, t, targetMidi - ownMidi + steps[k % 12], 0.5f, noteSeconds);
    rec::normalise (out, 0.5f);
    return out;
}

// Speech from espeak-ng: a voice that glides through its syllables, low (a male
// voice near 100 Hz) or higher.
std::vector<float> spoken (const char* voice)
{
    const juce::File espeak ("/usr/bin/espeak-ng");
    if (! espeak.existsAsFile())
    {
        ADD_FAILURE() << "espeak-ng is missing: scripts/install-deps installs it.";
        return {};
    }
    vesk::testing::TempFolder folder;
    const auto wav = folder.file ("spoken.wav");
    const vesk::ArgumentVector say (espeak, { "-v", voice, "-s", "150", "-w", wav.getFullPathName(),
                                              "The morning light was falling on the river while the city slowly woke, and every window held "
                                              "a story of its own. We walked along the water, talking about the summer." });
    const auto run = vesk::brain::runChildProcess (say, 60000);
    EXPECT_TRUE (run.exited && run.exitCode == 0);
    return rec::load (wav);
}

struct Recorded
{
    const char* what;
    std::vector<float> audio;
};

// Loaded once for the program: the sox decodes are most of the test's time.
const std::vector<Recorded>& instruments()
{
    static const std::vector<Recorded> all {
        { "strings pad, held notes", held ("stringsnpads/strings01.ogg", 60.0, 1) },
        { "strings pad, triads", held ("stringsnpads/strings01.ogg", 60.0, 3) },
        { "synth pad, held notes", held ("stringsnpads/juno_pad01.ogg", 72.1, 1) },
        { "church organ, held notes", held ("instruments/church_organ01.ogg", 69.0, 1) },
        { "church organ, root and fifth", held ("instruments/church_organ01.ogg", 69.0, 2) },
        { "piano line", line ("instruments/piano01.ogg", 60.1, 64.0, 0.5) },
        { "steel guitar line", line ("instruments/steel_guitar01.ogg", 35.9, 52.0, 0.5) },
        { "pizzicato violin line", line ("instruments/violin_pizzicato01.ogg", 67.0, 67.0, 0.25) },
        { "slap bass line at 82 Hz", line ("instruments/bassslap01.ogg", 38.3, 40.0, 0.25) },
    };
    return all;
}

const std::vector<Recorded>& voices()
{
    static const std::vector<Recorded> all {
        { "sung phrases at 220 Hz", voice (rec::rate, 22.0, { 0.5, 5.5, 10.5, 15.5 }, 4.0, 220.0, 0.3f) },
        { "sung phrases at 110 Hz", voice (rec::rate, 22.0, { 0.5, 5.5, 10.5, 15.5 }, 4.0, 110.0, 0.3f) },
        { "held sung notes", vesk::testing::sungPhrases ({ { 0.5, 3.0, 196.0 }, { 4.5, 3.0, 220.0 }, { 8.5, 3.0, 247.0 } }, rec::rate, 12.0) },
        { "a sung line",
          [] {
              std::vector<float> x ((size_t) (lineSeconds * rec::rate), 0.0f);
              vesk::testing::singLine (x, rec::rate, (size_t) (0.5 * rec::rate), { 60, 62, 64, 65, 67, 65, 64, 62 }, { 0.5 });
              vesk::testing::singLine (x, rec::rate, (size_t) (6.0 * rec::rate), { 57, 60, 62, 64, 62, 60, 57, 55 }, { 0.5 });
              return x;
          }() },
        { "spoken, low male voice", spoken ("en") },
        { "spoken, female voice", spoken ("en+f3") },
    };
    return all;
}

// "Audio 3" is what a DAW names a new track: the name says nothing.
const InstanceInfo audio3 { "a", 1, "Audio 3", false, 0 };

TEST (RecordedInstruments, PadsOrganPianoPluckedNotesAndBassAreNotVocalsInTrackMode)
{
    for (const auto& [what, audio] : instruments())
    {
        SCOPED_TRACE (what);
        ASSERT_FALSE (audio.empty());
        const auto timeline = covered (audio);
        const auto verdict = classifyContent ({ { audio3, timeline } }, song)[0];
        EXPECT_EQ (toString (verdict.contentClass), "instrumental");
        EXPECT_GE (verdict.confidence, 0.7);
    }
}

TEST (RecordedInstruments, SungAndSpokenVoicesStayVocalsInTrackMode)
{
    for (const auto& [what, audio] : voices())
    {
        SCOPED_TRACE (what);
        ASSERT_FALSE (audio.empty());
        const auto timeline = covered (audio);
        const auto verdict = classifyContent ({ { audio3, timeline } }, song)[0];
        EXPECT_EQ (toString (verdict.contentClass), "lead_vocal");
        EXPECT_GE (verdict.confidence, 0.9);
    }
}
} // namespace
