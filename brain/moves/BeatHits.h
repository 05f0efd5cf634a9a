#pragma once

#include <utility>
#include <vector>

// How hits sit on a grid: the measures the tempo, phase and bar 1 stages share.
// Periods and phases are in envelope frames (fractional); a grid is the lines
// phase + k * period.
namespace vesk::brain::beat
{
// A strong onset: its frame and its value.
struct Peak
{
    double frame = 0.0;
    double value = 0.0;
};

// Each frame's value as the largest within 3 frames (12 ms) either side, so a
// grid line a frame or two off a hit still reads it.
std::vector<double> peakHeld (const std::vector<double>& onsets);

// The strong onsets of an envelope in frame order: its peaks (the highest
// value within 40 ms) of at least 0.3 of the 95th-percentile peak.
std::vector<Peak> strongPeaks (const std::vector<double>& onsets);

// The envelope summed on the lines phase, phase + period, ... inside it.
double sumOnBeats (const std::vector<double>& held, double period, double phase);
// How much more the pulse holds on every other beat than on the beats between
// (2 and 4 against 1 and 3, whichever pair is which): a backbeat's snare.
double backbeatAt (const std::vector<double>& held, double period, double phase);

// A measure turned into a sureness: 0.5 at `at`, rising by 0.5 for each
// `width` above it, limited to 0 to 1. Every confidence the tracker builds
// crosses the sure line where its own measure does.
double sureRamp (double x, double at, double width);

// x mod m in [0, m).
double positiveRemainder (double x, double m);

// The weighted share (0 to 1) of the peaks within step / part (at least 5
// frames, 20 ms: a peak can come a few frames after its hit) of the grid.
double shareOnGrid (const std::vector<Peak>& peaks, double step, double phase, double part = 6.0);

// The same at the grid's best phase, in half frames.
double bestShareOnGrid (const std::vector<Peak>& peaks, double step);

// The same at its best phase found from the peaks' places within the step: the
// window of the tolerance's width that holds the most weight. Returns the share
// and the phase at the window's centre.
std::pair<double, double> bestWindowOnGrid (const std::vector<Peak>& peaks, double step, double part);

// The correlation (0 to 1) of the peak-held pulse with itself a lag (frames,
// fractional) later: a beat's pattern repeats from bar to bar, and a tempo 2:3
// or 3:4 off it makes bars of a length the pattern does not repeat at.
double repeatsAt (const std::vector<double>& held, double lag);

// How the strong onsets sit on a beat period (frames), each at its own best
// phase: the share on the beats, and the share on the beats' subdivision,
// straight (sixteenths) or triplet, whichever holds more.
struct HitsFit
{
    double onBeats = 0.0;
    double subdivision = 0.0;
    double repeats = 1.0; // how alike the pulse is one bar of these beats apart
    double standsOut = 0.0; // onBeats less the share on the beats' likeliest other sixteenth or triplet
    double score() const { return onBeats * subdivision * repeats; }
};

HitsFit hitsFit (const std::vector<Peak>& peaks, double period, const std::vector<double>& held, int beatsPerBar);
} // namespace vesk::brain::beat
