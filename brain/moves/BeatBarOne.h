#pragma once

#include "brain/moves/BeatHits.h"
#include "brain/moves/BeatOnsets.h"

#include <vector>

// Bar 1, the tracker's last stage: which beat of a grid starts the bars, and
// how sure that is.
namespace vesk::brain::beat
{
struct BarOne
{
    double downbeatSample = 0.0; // in [0, beatsPerBar * beatSamples)
    double confidence = 0.0;     // 0 to 1, under sureConfidence when bar 1 is a guess
};

// Bar 1 of a grid (beatSamples apart from phaseSamples, in samples) over a
// beat of sampleCount samples: the bar position whose beats carry the loudest
// kick-band hits, counted from the music's first sound, never on a 4/4
// backbeat, unless the chords of samples (the beat itself) change clearly
// more into one position than into any other; sure only when the kicks lead
// the other positions clearly, or the buffer is a loop cut on its first hit,
// or the chords mark the position, and never on a 4/4 backbeat. peaks are
// the strong peaks of the loud hits.
BarOne findBarOne (const OnsetEnvelope& envelope, const std::vector<Peak>& peaks, double beatSamples, double phaseSamples,
                   const std::vector<float>& samples, double sampleRate, int beatsPerBar);
} // namespace vesk::brain::beat
