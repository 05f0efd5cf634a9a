#pragma once

#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisFeatures.h"
#include "brain/analysis/AnalysisVocals.h"

#include <array>
#include <complex>
#include <limits>
#include <vector>

// The measuring stages of one track's content class, in the order they run:
// where it sounds, how its phrases run, what its 30 ms frames hold, and what
// those frames show of a voice and of an instrument. Each stage fills its own
// fields of the features, so a test can feed it samples or frames of its own.
namespace vesk::brain::analysis::content
{
constexpr float unvoiced = std::numeric_limits<float>::quiet_NaN();

// One track as the stages measure it: its features, where it sounds, its pitch
// per 30 ms hop (MIDI, NaN unvoiced) and its level.
struct Track
{
    ContentFeatures features;
    std::vector<Activity> activity;
    std::vector<float> pitch;
    double activeSamples = 0.0;
    bool sounding = false;
    double levelDb = -200.0;
};

// The coarse spectral envelope of one analysed frame: dB in eight bands from
// 200 Hz to 4 kHz relative to their mean, with its pitch (NaN unvoiced).
constexpr int envelopeBands = 8;
constexpr int maxHarmonics = 24;
struct FrameTrait
{
    juce::int64 hop = 0;
    float midi = unvoiced;
    std::array<float, envelopeBands> shape {};
    std::array<float, maxHarmonics> harmonicDb {}; // relative to their mean; voiced frames only
    int harmonics = 0;
    float levelDb = -200.0f;
    float highShare = 0.0f;
    float highFlatness = 0.0f;
    // The spectral peaks from 600 Hz to 3 kHz (bins, interpolated), lowest first.
    static constexpr int maxPeaks = 24;
    std::array<float, maxPeaks> peaks {};
    int peakCount = 0;
};

// Notes as runs of consecutive voiced frames that keep within half a semitone
// of where they started; each gives its median pitch and mean envelope.
struct NoteEnvelope
{
    float midi = 0.0f;
    float levelDb = 0.0f;
    std::array<float, envelopeBands> shape {};
    std::array<float, maxHarmonics> harmonicDb {};
    int harmonics = maxHarmonics;
    // The hops of its first and last voiced frames.
    juce::int64 firstHop = 0, lastHop = 0;
    // Its frames in the trait list: [first, end).
    size_t first = 0, end = 0;
};

// Where the track sounds (activity spans merged over 0.1 s gaps, 20 dB under
// its loud frames), its level, the share of the covered time it sounds, how
// full the bars it touches are and how its 8-bar blocks spread. False, with
// nothing measured but the activity, when under half a second sounds.
bool measureActivity (const TimelineAudio& audio, const BarGrid& grid, Track& track);

// How long the phrases run (in bars when joined across gaps under a beat, in
// seconds when joined over 0.35 s), the share of time in phrases under two
// seconds, and the syllable-like peaks of the usual loose phrase.
void measurePhrases (const TimelineAudio& audio, const BarGrid& grid, ContentFeatures& features);

// Pitch (a YIN-like difference function), flatness and each frame's traits
// (coarse envelope, partials, level, high-band noise, spectral peaks) at
// about 11 kHz, every 30 ms inside the track's activity only (`fft` of 512
// points); the pitch per hop goes into the track, the voiced share, flatness
// and median pitch into its features. The traits come back in hop order.
std::vector<FrameTrait> analyseFrames (const TimelineAudio& audio, const BarGrid& grid, const Fft& fft, Track& track);

// The notes of the frames (in hop order): runs of three or more consecutive
// voiced frames within half a semitone of their first; each note's level,
// envelope and partials are the means, and its pitch the median, of its frames
// after the first (which holds the attack or the glide into it).
std::vector<NoteEnvelope> noteEnvelopes (const std::vector<FrameTrait>& traits);

// Notes found again on their pitch (within 0.35 semitone) at about their level
// (within 4 dB), compared by their envelopes less their mean difference: how
// far they differ (dB RMS over the bands, the median) into `vowelChange`, from
// the pairs where the second starts more than six hops after the first ends
// (from all, when none does); the number of pairs into `vowelPairs`.
void measureVowelChange (const std::vector<NoteEnvelope>& notes, ContentFeatures& features);

// Notes of six or more frames from the loudest of their first three whose
// median step falls 0.2 dB a frame or more with under one step in five rising
// more than 0.3 dB: their share into `fadingShare`, the notes judged into
// `fadingNotes`.
void measureFading (const std::vector<NoteEnvelope>& notes, const std::vector<FrameTrait>& traits, ContentFeatures& features);

// Pairs of notes a tone to an octave apart (the lower with four partials or
// more, the higher three): the spread of the higher note's partials against
// the lower's at the same frequencies less their spread harmonic by harmonic
// (dB, the median) into `followsPitch`, the pairs into `pitchPairs`.
void measurePitchFollowing (const std::vector<NoteEnvelope>& notes, ContentFeatures& features);

// Sounds from their onsets (a rise of 6 dB, or sound after a gap): the share
// struck (3 dB down five frames and 6 dB ten frames after the loudest of their
// first three, never rising over 1 dB a frame on the way) of those lasting
// past those ten frames, the share hit (10 dB down three frames after their
// top) of those four frames or longer, and the share of the spans between
// onsets within 15 % of a whole multiple of the usual one.
void measureOnsets (const std::vector<FrameTrait>& traits, ContentFeatures& features);

// The share of all frames that are consonants: unvoiced, with a fifth or more
// of their power above 2.5 kHz and that band flat (0.3 or more), with voiced
// frames within ten hops before and after.
void measureConsonants (const std::vector<FrameTrait>& traits, ContentFeatures& features);

// Notes of sixteen frames or more after their first whose pitch less its
// straight line swings by 5 cents RMS or more, alike itself one period on (5 to
// 7 hops) and opposite half a period on (3 or 4 hops): their share into
// `vibratoShare`, the notes judged into `vibratoNotes`.
void measureVibrato (const std::vector<NoteEnvelope>& notes, const std::vector<FrameTrait>& traits, ContentFeatures& features);

// How far the spectral peaks move from one hop to the next (cents, the median
// over frame pairs of the median over peaks found again within a bin, where
// three or more are), 0 under ten such frame pairs.
double partialMovement (const std::vector<FrameTrait>& traits);

// Every measure above from the frames: notes, vibrato, vowel change, fading,
// pitch following, onsets, consonants and partial movement.
void measureVoiceEvidence (const std::vector<FrameTrait>& traits, ContentFeatures& features);
} // namespace vesk::brain::analysis::content
