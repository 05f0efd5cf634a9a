#include "brain/moves/Beat.h"

#include "brain/moves/BeatBarOne.h"
#include "brain/moves/BeatConfidence.h"
#include "brain/moves/BeatHits.h"
#include "brain/moves/BeatPhase.h"
#include "brain/moves/BeatTempo.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
namespace
{
Track failed (Track t, const char* reason)
{
    t.reason = reason;
    return t;
}
} // namespace

Track track (const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm)
{
    if (! (sampleRate > 0.0) || (double) samples.size() < 6.0 * sampleRate)
        return track (OnsetEnvelope {}, samples, sampleRate, beatsPerBar, hintBpm);
    return track (onsetEnvelope (samples, sampleRate), samples, sampleRate, beatsPerBar, hintBpm);
}

Track track (const OnsetEnvelope& env, const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm)
{
    Track t;
    t.beatsPerBar = std::max (1, beatsPerBar);
    const auto n = samples.size();
    if (! (sampleRate > 0.0) || (double) n < 6.0 * sampleRate)
        return failed (std::move (t), "There is too little beat to find a tempo in.");

    // Tempo: the period the level rises repeat at.
    const auto& onsets = env.onsets;
    const double hop = (double) env.hop;
    const TempoScale scale { sampleRate / hop * 60.0, hintBpm };
    const double lag = estimateLag (onsets, scale);
    if (! (lag > 0.0))
        return failed (std::move (t), "The beat has no pulse to follow.");
    const double sigma = spreadOf (onsets);
    if (! (sigma > 0.0))
        return failed (std::move (t), "The beat has no pulse to follow.");

    // Phase: the beats followed at that period; then the tempo settled against
    // its relatives by where the loud hits fall, and followed again if it moves.
    const auto& pulse = loudHits (env);
    const auto held = peakHeld (pulse);
    const auto heldHigh = env.highStrength.size() == pulse.size() ? peakHeld (env.highStrength) : std::vector<double> {};
    const auto peaks = strongPeaks (pulse);
    auto followed = followGrid (onsets, sigma, lag, held, env.hop);
    if (! followed.reason.empty())
        return failed (std::move (t), followed.reason.c_str());
    if (const double relative = betterRelative (peaks, held, followed.grid.period, t.beatsPerBar, scale); relative > 0.0)
        if (auto other = followGrid (onsets, sigma, relative, held, env.hop); other.reason.empty())
            followed = std::move (other);
    // Moved onto the backbeat, the grid is no surer than where the hits had
    // it: they were split, and the backbeat only says which side is the beat.
    const auto unmoved = followed.grid;
    settleOnBackbeat (held, heldHigh, followed);
    Sureness sureness;
    const auto phaseMeasures = phaseSureness (held, heldHigh, peaks, followed);
    sureness.phase = phaseMeasures.weakest();
    if (followed.ontoBackbeat != 0)
    {
        auto before = followed;
        before.grid = unmoved;
        before.ontoBackbeat = 0;
        sureness.phase = std::min (sureness.phase, phaseSureness (held, heldHigh, peaks, before).weakest());
    }

    const auto& grid = followed.grid;
    const double beatSamples = grid.period * hop;
    const double phase = grid.phase * hop;
    // Without drums the hits cannot tell a tempo from its relatives 2:3 or 3:4
    // off; a project tempo the grid keeps can, where the beats pulse clearly
    // above the other sixteenths (a flat sixteenth arpeggio says nothing of
    // which sixteenth is the beat).
    const bool drumless = withoutDrums (env);
    const bool projectTells = drumless && projectKeepsTempo (grid.period, scale) && phaseMeasures.clear >= drumlessClearPhase;
    sureness.relatives = projectTells ? 1.0 : clearOfRelatives (peaks, held, grid.period, t.beatsPerBar, scale);
    sureness.octave = octaveSureness (held, heldHigh, peakHeld (onsets), grid.period, grid.phase, drumless, scale);
    t.beatSamples = beatSamples;
    t.bpm = 60.0 * sampleRate / beatSamples;
    t.barSamples = t.beatsPerBar * beatSamples;
    const double first = std::fmod (phase, beatSamples);
    for (std::int64_t b = 0;; ++b)
    {
        const double at = first + (double) b * beatSamples;
        if (! (at < (double) n))
            break;
        t.beats.push_back (at);
    }

    // Bar 1, from the hits and the chords of each beat.
    const auto barOne = findBarOne (barEvidence (env, peaks, { beatSamples, phase, t.beatsPerBar }, n, sampleRate, beatChromaOf (samples, sampleRate)));
    sureness.barOne = barOne.confidence;
    const auto confidences = confidencesOf (sureness);
    t.confidence = confidences.grid;
    t.downbeatConfidence = confidences.barOne;
    t.downbeatSample = barOne.downbeatSample;
    t.found = true;
    return t;
}
} // namespace vesk::brain::beat
