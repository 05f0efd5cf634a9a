#pragma once

#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/ParallelFor.h"

#include <utility>
#include <vector>

// What each captured instance holds: an instrumental, the lead vocal, an adlib
// vocal or a double or harmony of the lead, from its audio, its name and mode,
// and the other tracks beside it.
namespace vesk::brain::analysis
{
enum class ContentClass : int
{
    instrumental = 0,
    leadVocal = 1,
    adlibVocal = 2,
    doubleOrHarmony = 3,
    mixedBeatWithVocal = 4,
    undecided = 5, // no stated role and nothing sounding; the caller decides
};

// "instrumental", "lead_vocal", "adlib_vocal", "double_or_harmony",
// "mixed_beat_with_vocal", else "unknown".
juce::String toString (ContentClass contentClass);

struct ContentSource
{
    const InstanceInfo& info;
    const TimelineAudio& audio;
};

struct ContentFeatures
{
    double activeShare = 0.0;
    double barFill = 0.0;
    double phraseBars = 0.0;
    double voicedShare = 0.0;
    double medianPitchHz = 0.0;
    double flatness = 0.0;
    double leadOverlap = 0.0;
    double leadPitchMatch = 0.0;
    double activeSeconds = 0.0;
    double phraseSeconds = 0.0;
    double shortPhraseShare = 0.0;
    double blockSpread = 0.0;
    double syllablePeaks = 0.0;
    double dbBelowLoudest = 0.0;
    double longVocalOverlap = 0.0;
    double lowBandShare = 0.0;
    double highBandShare = 0.0;
    // How far the spectral envelope of a note differs from that of another
    // note on the same pitch (dB, median over such pairs): a voice changes
    // vowel, an instrument sounds its note the same way again. 0 without pairs.
    double vowelChange = 0.0;
    double vowelPairs = 0.0;
    // Share of the analysed frames that are unvoiced noise between voiced
    // stretches: consonants.
    double consonantShare = 0.0;
    // Notes on other pitches compared harmonic by harmonic and at the same
    // frequencies (dB, median over such pairs): positive where the partials'
    // pattern moves with the pitch (one instrument's sound played higher or
    // lower), negative where the resonances stay put as the pitch moves (a
    // voice's formants). 0 without pairs.
    double followsPitch = 0.0;
    double pitchPairs = 0.0;
    // Share of the notes struck or plucked: falling from their start at once
    // and steadily, where a voice holds its note.
    double decayShare = 0.0;
    double decayNotes = 0.0;
    // Share of the notes found on their pitch (150 ms or longer) that fade
    // from their start to their end, hardly ever rising on the way: a plucked
    // or struck string rings out, a voice or a bow holds the note up.
    double fadingShare = 0.0;
    double fadingNotes = 0.0;
    // How far the partials from 600 Hz to 3 kHz move from one 30 ms frame to
    // the next (cents, median): a singer's vibrato and jitter move them, an
    // organ or a synthesiser's pad holds them still.
    double partialMovement = 0.0;
    // Share of the sounds hit and gone (10 dB down within 90 ms of their top),
    // and how steady the rhythm of all onsets is (share of the spans between
    // onsets that are whole multiples of the usual one): drums.
    double hitShare = 0.0;
    double hitSounds = 0.0;
    double onsetRegularity = 0.0;
    // Share of the notes held half a second or longer whose pitch swings
    // regularly at 4.5 to 7 Hz by 5 cents or more: a singer's vibrato.
    double vibratoShare = 0.0;
    double vibratoNotes = 0.0;
};

struct ContentVerdict
{
    ContentClass contentClass = ContentClass::undecided;
    double confidence = 0.0;
    ContentFeatures features;
};

// A verdict its readers may act on without asking: the vocal score splits the
// classes at 0.5, so from 0.6 the audio (or the name and mode together) leans
// clearly to one side.
constexpr double contentSureConfidence = 0.6;

// The steps of the vocal prior: a name that says voice (or instrument) moves the
// vocal score by the name's, the plug-in's mode (Vocal or not) by the mode's.
// Nudges: neither alone turns a clear reading of the audio.
constexpr double contentNamePrior = 0.15;
constexpr double contentModePrior = 0.05;

// The vocal and adlib priors the track name and mode give an instance.
std::pair<double, double> priorFor (const InstanceInfo& info);

// The stages of one track's first decision, each fed its measured features,
// so a test can hand them features of its own.

// How much the audio sounds like a voice, 0 (nothing of one) to 1: the same
// note sung again on another vowel, or consonants between voiced stretches.
// About 0.3 where too few notes come round again to tell.
double voiceEvidence (const ContentFeatures& features);

// How much the audio shows an instrument, 0 (nothing) to 1: notes that sound
// the same way again, partials that keep their pattern as the pitch moves,
// struck or plucked notes, drums, one still pitch held on, a pure chord, a
// sound without articulation. Not hearing a voice is not among them.
double instrumentEvidence (const ContentFeatures& features);

struct ContentDecision
{
    ContentClass contentClass = ContentClass::undecided;
    double confidence = 0.0;
    double vocalScore = 0.0; // 0 an instrument .. 1 a voice; the classes split at 0.5
};

// The first decision of one source: a stated role decides alone (confidence
// 1); a source not sounding is undecided; otherwise the audio's evidence for a
// voice against its evidence for an instrument, nudged by the name and mode
// priors. Where the two kinds of evidence cancel, or neither is heard, the
// score sits near 0.5 and the priors decide, unsure.
ContentDecision decide (const InstanceInfo& info, bool sounding, const ContentFeatures& features);

// One verdict per source, in the order of the sources. The per-track work runs
// on the parallel loop; the cross-track refinements on the calling thread.
std::vector<ContentVerdict> classifyContent (const std::vector<ContentSource>& sources, const BarGrid& grid,
                                             ParallelPlatform& platform = ParallelPlatform::standard());
} // namespace vesk::brain::analysis
