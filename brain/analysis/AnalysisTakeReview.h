#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/ParallelFor.h"

#include <limits>
#include <optional>
#include <vector>

// The take review: every lead and double vocal take of a capture judged for
// pitch, timing, level, noise and clipping, with a keep, fix-in-mix or
// re-record verdict and the sentence behind it. Its JSON is read by the agent,
// the vocal gate and the note tools, so keys and sentences are a contract.
namespace vesk::brain::analysis
{
// What the vocal gate plans from; all zero until at least two silences between
// phrases were measured.
struct GateEvidence
{
    bool measured = false;
    double noiseFloorDb = 0.0;     // median level of the measured silences
    double noisePeakDb = 0.0;      // 95th percentile of their level frames
    double quietestPhraseDb = 0.0;
    double voiceDb = 0.0;          // median phrase level
    double gapSeconds = 0.0;       // median silence between consecutive phrases
    int gaps = 0;                  // measured silences
};

struct TakeFinding
{
    juce::String kind; // "pitch", "timing", "level", "noise" or "clipping"
    int severity = 1;  // 1 fixable in the mix, 2 worth recording again
    double startBar = 0.0;
    double endBar = 0.0;
    juce::String detail;
};

struct ReviewedTake
{
    double startBar = 0.0; // fractional, 1.0 is the start of bar 1
    double endBar = 0.0;
    juce::String section;
    int verdict = 0; // 0 keep, 1 fixable in the mix, 2 consider re-recording
    juce::String reason;
    std::vector<TakeFinding> findings; // most important first
    int phrases = 0;
    int phrasesJudgedForPitch = 0;
    double voiceDb = 0.0;
    double betweenPhrasesDb = 0.0;
    bool betweenPhrasesMeasured = false;
};

struct ReviewedTrack
{
    juce::String track;
    juce::String instanceId;
    GateEvidence gate;
    bool separatedFromMix = false;
    std::vector<ReviewedTake> takes; // in time order
};

struct TakeReview
{
    juce::String key; // "A Minor"; empty without a key
    std::vector<ReviewedTrack> tracks;
    juce::StringArray notes;

    juce::var toVar() const;
};

// Reads the capture folder again and reviews the lead and double vocals the song
// model (made from that folder) names; never throws, problems become notes.
TakeReview reviewTakes (const juce::File& captureFolder, const SongModel& song,
                        ParallelPlatform& platform = ParallelPlatform::standard());

// "5-8" for a span from bar position 5.0 to 9.0, "5" for 5.0 to 6.05.
juce::String barRange (double startBar, double endBar);

// The steps of one track's review, in the header for their tests.
namespace takereview
{
struct Scale
{
    std::vector<int> degrees; // pitch classes above the tonic, ascending
    int tonic = 0;
};

// The key's scale: a sharp name or the plug-in's flat spelling of one; any
// other name gives none.
std::optional<Scale> scaleOf (const SongModel::Key& key);

struct Phrase
{
    juce::int64 start = 0;
    juce::int64 end = 0; // just after its last level frame
    double levelDb = 0.0;
    int take = 0;
    bool judgedForPitch = false;
    std::vector<double> centsOff; // per note, from the nearest scale degree
    std::vector<double> noteBars;
    std::vector<double> noteStarts;
};

// 20 ms level frames every 10 ms; -200 dB where the frame is not wholly recorded.
struct LevelFrames
{
    int length = 0;
    int hop = 0;
    std::vector<double> levels;
};

LevelFrames levelFrames (const TimelineAudio& audio, double sampleRate);

// Phrases, takes and the silences between phrases of one track.
struct TrackMeasures
{
    LevelFrames frames;
    std::vector<Phrase> phrases;
    std::vector<std::vector<double>> takeGaps; // measured gap levels, per take
    std::vector<double> gapLevels;             // every measured gap level
    double voiceDb = std::numeric_limits<double>::quiet_NaN(); // median phrase level
    GateEvidence gate;
};

TrackMeasures measureTrack (const TimelineAudio& audio, const BarGrid& grid);

// Host positions where a run of at least three samples at full scale starts.
std::vector<juce::int64> clipEvents (const TimelineAudio& audio, const Phrase& phrase);

// Per analysed position: a fractional MIDI pitch, or NaN when unvoiced.
struct PitchTrack
{
    std::vector<double> values;
    std::vector<juce::int64> positions; // where each position's window starts
    juce::int64 window = 0;             // samples each window spans
    juce::int64 hop = 1;                // samples from one position to the next
    int voiced = 0;
};

PitchTrack pitchTrack (const TimelineAudio& audio, double sampleRate, juce::int64 start, juce::int64 end);

struct Note
{
    double midi = 0.0;
    juce::int64 start = 0;
};

struct Notes
{
    std::vector<Note> notes;
    bool judgedForPitch = false;
};

// The track with its vibrato centred: where the pitch swings half a semitone
// or more and turns twice within 15 positions, each value becomes the median of
// the voiced values within four positions either side (a vibrato cycle), so a
// vibrato about its note reads as the note; steps, glides and a speaking
// voice's rise and fall are kept as read. NaN stays NaN.
std::vector<double> centredPitch (const std::vector<double>& values);

// The notes of the centred track, and whether the phrase is sung or played
// (judged for pitch) rather than spoken: enough of its voice is in held notes,
// less what glides outside them other than into a note (a portamento, a scoop).
Notes notesOf (const PitchTrack& track);

// Where one note's start is searched for, in indices of the audio's buffer:
// back a step (a millisecond) at a time from the middle of the note's first
// voiced window, within [lowest, highest], never at or before the note
// before's start. `length` samples (a period of each note at least) are
// compared at each step. The note before hides this one's start (`afterNote`)
// only when their periods differ; an octave away it repeats at its period too.
struct StartSearch
{
    juce::int64 firstWindow = 0;  // the note's first voiced window
    juce::int64 centre = 0;       // its middle, where the search begins
    juce::int64 lowest = 0, highest = 0;
    juce::int64 step = 1;
    juce::int64 length = 1;
    juce::int64 window = 0;       // the pitch track's window
    juce::int64 afterFloor = std::numeric_limits<juce::int64>::min(); // just after the note before's start
    double period = 0.0, previousPeriod = 0.0; // samples
    double midi = 0.0, previousMidi = 0.0;
    bool afterNote = false;
    bool searchable = false; // the first window leaves room to search back
};

// The search for `note`, found by the pitch track, after `before` (its start
// already moved; null for a phrase's first note).
StartSearch startSearchOf (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, const Note& note, const Note* before);

// After silence (or a note an octave away): the buffer index where the note's
// sound is first heard, that is where what repeats at its period falls to
// silence and the sound to 12 dB under the note, or where hiss begins.
juce::int64 startAfterSilence (const TimelineAudio& audio, double sampleRate, const StartSearch& search);

// After a note of another pitch: where the new note rises out of what the note
// before leaves, no further back than the last window the pitch track heard at
// the note before's pitch (further under a slow attack when the line is voiced
// from note to note and the step is wider than a semitone); a glide from the
// note before starts where the pitch leaves it.
juce::int64 startAfterNote (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, const StartSearch& search);

// Each note's start moved to where its sound starts, to a millisecond (half a
// step before the first index heard), each after the one before.
void refineNoteStarts (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, std::vector<Note>& notes);

// Fills the phrase's centsOff, noteBars and noteStarts.
void addCents (const std::vector<Note>& notes, const Scale& scale, const BarGrid& grid, Phrase& phrase);

// Everything a take's findings and verdict are made from.
struct TakeEvidence
{
    double startBar = 0.0;
    double endBar = 0.0;
    juce::String section;
    std::vector<Phrase> phrases;     // pitch fields filled where judged
    std::vector<juce::int64> clips;  // clip events, in time order
    std::vector<double> ownGaps;     // measured gap levels of the take
    std::vector<double> trackGaps;   // of the whole track
    double trackVoiceDb = 0.0;
    bool scalePresent = false;
};

// The timing finding's lines, read by the accuracy bench too: notes whose
// median distance from the sixteenth grid is at least this share of a
// sixteenth and this many milliseconds, three quarters of them on one side.
inline constexpr double timingSixteenthLeast = 0.3;
inline constexpr double timingMsLeast = 40.0;
inline constexpr double timingOneSideShare = 0.75;
inline constexpr size_t timingNotesNeeded = 6;

ReviewedTake judgeTake (const TakeEvidence& evidence, const BarGrid& grid);
} // namespace takereview

// Fills the track's gate evidence and appends its takes.
void reviewTrack (const TimelineAudio& audio, const BarGrid& grid, const SongModel& song,
                  const std::optional<takereview::Scale>& scale, ReviewedTrack& track);
} // namespace vesk::brain::analysis
