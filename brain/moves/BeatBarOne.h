#pragma once

#include "brain/moves/BeatHits.h"
#include "brain/moves/BeatOnsets.h"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

// Bar 1, the tracker's last stage: which beat of a grid starts the bars, and
// how sure that is. It runs in steps over the evidence gathered once by bar
// position (barEvidence): the backbeat excluded, the kick lead and the
// loop-cut rule, a kick lead on a one-drop's drop set aside, the harmony's
// bar 1, and the half-bar repeat; findBarOne composes them.
namespace vesk::brain::beat
{
// The pitch classes of the chords over a span of the beat (begin and length
// in samples): sums to 1, or all 0.
using PitchClasses = std::array<double, 12>;
using ChromaOf = std::function<PitchClasses (double begin, double length)>;

// The chords of a beat's samples (which must outlive the result): the pitch
// classes of the spectral peaks from 80 Hz to 3.5 kHz over the span's frames,
// past its first 50 ms so a hit's attack weighs little.
ChromaOf beatChromaOf (const std::vector<float>& samples, double sampleRate);

// A grid in samples: beats beatSamples apart from phaseSamples.
struct SampleGrid
{
    double beatSamples = 0.0;
    double phaseSamples = 0.0;
    int beatsPerBar = 4;
};

// What bar 1 is read from, by bar position (0 to beatsPerBar - 1, position 0
// the grid beat of the music's first sound), over the beats from the first
// sound to the last strong onset.
struct BarEvidence
{
    SampleGrid grid;
    std::vector<double> kick;        // the loudest kick-band hit about each beat, summed by position
    std::vector<double> high;        // the same above the mid band (snares, claps, hats)
    std::vector<double> beats;       // beats counted at each position
    std::vector<double> changeSums;  // the chords' change into each position (1 - cosine of the pitch classes)
    std::vector<double> changeCounts; // changes counted, where both beats sound a chord
    // The same from the first half of each beat: the chords struck on it.
    std::vector<double> struckChangeSums, struckChangeCounts;
    long long firstCounted = 0;      // the grid beat of position 0
    bool cutOnFirstHit = false;      // a loop played from its first hit and repeated whole
    bool drumless = false;           // no drum kit (withoutDrums): its kick band is a bass

    int positions() const { return grid.beatsPerBar; }
    double kickAt (int position) const;  // mean, 0 where no beat was counted
    double highAt (int position) const;  // mean, 0 where no beat was counted
};

// The evidence of a grid over a beat of sampleCount samples. peaks are the
// strong peaks of the loud hits; chromaOf gives the chords of a span (empty:
// none are read).
BarEvidence barEvidence (const OnsetEnvelope& envelope, const std::vector<Peak>& peaks, const SampleGrid& grid, std::size_t sampleCount,
                         double sampleRate, const ChromaOf& chromaOf);

// A bar position and how sure it is (0 to 1, under sureConfidence a guess).
struct BarReading
{
    int position = 0;
    double sure = 0.0;
};

// In 4/4, the positions bar 1 may start on: not the two beats half a bar
// apart whose hits above the mid band stand clearly above the other two while
// their kicks are no stronger (the backbeat). Every position elsewhere.
std::vector<bool> offBackbeat (const BarEvidence& evidence);

// The position whose beats carry the loudest kicks among those that may
// start, the first unless a later one leads by more than a fifth; sure by how
// far it leads the best other. Kicks alike are unsure, but for a loop cut on
// its first hit, whose first beat starts the bar.
BarReading kickLead (const BarEvidence& evidence, const std::vector<bool>& mayStart);

// Whether a position's kick lead, in 4/4 and on drums, is a one-drop's drop: the bar's
// loudest hit above the mid band by a fifth (kick and snare together), on
// the bar's only kick or on a kick that leads a bass note under another beat
// by under half again. Such a lead says nothing of where the bar begins.
bool onTheDrop (const BarEvidence& evidence, int position);

// A kick lead on the drop set aside: where the bass lands (the loudest kick
// band of the other beats, by a fifth over the rest of them), else where a
// crash or a ride marks the one (the same above the mid band), else the drop
// itself; never sure. Any other reading is returned as it came.
BarReading besideTheDrop (const BarEvidence& evidence, const std::vector<bool>& mayStart, BarReading kicks);

// The position the chords change into clearly more than into any other (the
// mean change into each position, three changes each at least), with how sure
// that is; position -1 where the chords leave it unsaid, or where the chords
// struck on the beats (their first halves) change clearly into another
// position: a chord pushed ahead of the bar.
BarReading harmonyBarOne (const BarEvidence& evidence);

// The kicks' reading weighed against the harmony's: the harmony's position
// where it is surer, at what the kicks leave of its sureness where they said
// another beat surely; never sure on the backbeat.
BarReading withHarmony (BarReading kicks, const BarReading& harmony, const std::vector<bool>& mayStart);

// In 4/4, whether a position and the one half a bar on hit alike in both bands
// and clearly harder above the mid band than the other two: the pattern
// repeats at half a bar, so a backbeat the exclusion missed (its snare also
// weighs in the kick band) reads as well as the one.
bool repeatsAtHalfBar (const BarEvidence& evidence, int position);

struct BarOne
{
    double downbeatSample = 0.0; // in [0, beatsPerBar * beatSamples)
    double confidence = 0.0;     // 0 to 1, under sureConfidence when bar 1 is a guess
};

// Bar 1 from its evidence: the steps above in order, the harmony read aside
// where it points at the drop (a kit alone reads as chords changing there).
BarOne findBarOne (const BarEvidence& evidence);
} // namespace vesk::brain::beat
