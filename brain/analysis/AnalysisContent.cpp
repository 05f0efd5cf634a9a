#include "brain/analysis/AnalysisContent.h"

#include "brain/analysis/AnalysisContentStages.h"
#include "brain/analysis/AnalysisFeatures.h"
#include "brain/analysis/AnalysisVocals.h"
#include "brain/base/ParallelFor.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesk::brain::analysis
{
juce::String toString (ContentClass contentClass)
{
    switch (contentClass)
    {
        case ContentClass::instrumental: return "instrumental";
        case ContentClass::leadVocal: return "lead_vocal";
        case ContentClass::adlibVocal: return "adlib_vocal";
        case ContentClass::doubleOrHarmony: return "double_or_harmony";
        case ContentClass::mixedBeatWithVocal: return "mixed_beat_with_vocal";
        case ContentClass::undecided: break;
    }
    return "unknown";
}

namespace
{
// The adlib prior's steps: a track marked as adlibs leans plainly to one, a
// name with "adlib" in it half as far; a name that says vocal leans as far the
// other way (a lead, until its phrases say otherwise).
constexpr double adlibMarkedPrior = 0.3, adlibNamePrior = 0.15, leadNamePrior = 0.15;
} // namespace

std::pair<double, double> priorFor (const InstanceInfo& info)
{
    const auto name = info.trackName.toLowerCase().removeCharacters (" -_.");
    auto containsAny = [&name] (std::initializer_list<const char*> words) {
        return std::any_of (words.begin(), words.end(), [&name] (const char* w) { return name.contains (w); });
    };
    std::pair<double, double> prior { 0.0, 0.0 };
    if (info.isAdlib)
        prior = { contentNamePrior, adlibMarkedPrior };
    else if (isAdlibName (info.trackName))
        prior = { contentNamePrior, adlibNamePrior };
    else if (containsAny ({ "vocal", "vox", "hook", "chorus", "verse", "rap", "sing" }))
        prior = { contentNamePrior, -leadNamePrior };
    // "Lead" alone names the lead vocal; beside an instrument's name ("Lead
    // Synth", "Lead Guitar") it names that instrument's part.
    else if (containsAny ({ "beat", "drum", "bass", "instrumental", "keys", "piano", "guitar", "synth", "perc", "kick", "snare", "808", "strings", "stem" }))
        prior = { -contentNamePrior, 0.0 };
    else if (containsAny ({ "lead" }))
        prior = { contentNamePrior, -leadNamePrior };
    prior.first += info.mode == 0 ? contentModePrior : -contentModePrior;
    return prior;
}

namespace
{
using content::Track;
using content::unvoiced;
// The confidence of a verdict the audio did not tell: unsure, under the sure line.
constexpr double unsureConfidence = 0.55;
static_assert (unsureConfidence < contentSureConfidence);

double clamp01 (double v)
{
    return v < 0.0 ? 0.0 : std::min (1.0, v);
}

double ramp (double x, double a, double b)
{
    return clamp01 ((x - a) / (b - a));
}

bool isVocal (ContentClass c)
{
    return c == ContentClass::leadVocal || c == ContentClass::adlibVocal || c == ContentClass::doubleOrHarmony;
}

// The first value at which the running sum of the sorted values reaches half their total.
double weightedMedian (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    double total = 0.0;
    for (double v : values)
        total += v;
    double running = 0.0;
    for (double v : values)
    {
        running += v;
        if (running >= total / 2.0)
            return v;
    }
    return values.back();
}

template <typename T>
T elementAtHalf (std::vector<T> values)
{
    if (values.empty())
        return T {};
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Samples in which spans of both lists sound (both sorted and disjoint).
double overlap (const std::vector<Activity>& x, const std::vector<Activity>& y)
{
    double total = 0.0;
    size_t j = 0;
    for (const auto& a : x)
    {
        while (j < y.size() && y[j].end <= a.start)
            ++j;
        for (size_t k = j; k < y.size() && y[k].start < a.end; ++k)
            total += (double) (std::min (a.end, y[k].end) - std::max (a.start, y[k].start));
    }
    return total;
}

// The frames are read at about 11 kHz (a voice's pitch and formants lie under
// 4 kHz) every 30 ms (several frames to a syllable).
constexpr double analysisRateHz = 11000.0, frameHopSeconds = 0.03;

// The analysis frames of one track at the decimated rate, with their buffers
// allocated once.
struct FrameAnalysis
{
    const TimelineAudio& audio;
    const Fft& fft;
    int decimation = 1;
    double fs = 0.0;
    juce::int64 hop = 1;
    std::vector<float> frame = std::vector<float> (512);
    std::vector<std::complex<float>> spectrum = std::vector<std::complex<float>> (512);
    std::vector<float> hann = std::vector<float> (512);

    FrameAnalysis (const TimelineAudio& a, const Fft& f, double sr) : audio (a), fft (f)
    {
        decimation = (int) std::max<long long> (1, roundHalfEven (sr / analysisRateHz));
        fs = sr / decimation;
        hop = std::max<long long> (1, roundHalfAway (frameHopSeconds * sr));
        for (int k = 0; k < 512; ++k)
            hann[(size_t) k] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * k / 512.0));
    }

    // The first hop index of a span's frames; hops before host zero are skipped.
    juce::int64 firstHop (const Activity& span) const
    {
        const auto a = (juce::int64) std::ceil ((double) (span.start - 256 * decimation) / (double) hop);
        const auto b = (juce::int64) std::ceil ((double) audio.start / (double) hop);
        return std::max<juce::int64> ({ a, b, 0 });
    }

    bool frameFits (juce::int64 n) const
    {
        const auto from = n * hop;
        return from >= audio.start && from + 512 * decimation <= audio.end();
    }

    // Decimates the frame at hop n into `frame` and removes its mean.
    void load (juce::int64 n)
    {
        const float* x = audio.samples.data() + (n * hop - audio.start);
        double mean = 0.0;
        for (int k = 0; k < 512; ++k)
        {
            double sum = 0.0;
            for (int i = 0; i < decimation; ++i)
                sum += x[k * decimation + i];
            frame[(size_t) k] = (float) (sum / decimation);
            mean += frame[(size_t) k];
        }
        mean /= 512.0;
        for (auto& v : frame)
            v = (float) (v - mean);
    }

    void transformWindowed()
    {
        for (int k = 0; k < 512; ++k)
            spectrum[(size_t) k] = { frame[(size_t) k] * hann[(size_t) k], 0.0f };
        fft.transform (spectrum);
    }
};

} // namespace

namespace content
{
namespace
{
// The frame's spectral peaks within 40 dB of its loudest bin in the band
// where a voice's vibrato moves partials by a bin or more, each placed between
// bins by a parabola through the log powers.
// Peaks under 40 dB below the loudest are noise, not partials; from 600 Hz to
// 3 kHz a vibrato moves a partial by a bin or more.
constexpr double peakFloor = 1e-4, movementFromHz = 600.0, movementToHz = 3000.0;

void markPeaks (const std::vector<std::complex<float>>& spectrum, double fs, FrameTrait& trait)
{
    const int from = (int) std::ceil (movementFromHz * 512.0 / fs), to = std::min (254, (int) (movementToHz * 512.0 / fs));
    double top = 0.0;
    for (int k = from; k <= to; ++k)
        top = std::max (top, (double) std::norm (spectrum[(size_t) k]));
    const double floor = top * peakFloor;
    for (int k = from; k <= to && trait.peakCount < FrameTrait::maxPeaks; ++k)
    {
        const double a = std::norm (spectrum[(size_t) k - 1]), b = std::norm (spectrum[(size_t) k]), c = std::norm (spectrum[(size_t) k + 1]);
        if (b <= floor || b <= a || b < c)
            continue;
        const double la = std::log (a + 1e-20), lb = std::log (b), lc = std::log (c + 1e-20);
        const double curve = la - 2.0 * lb + lc;
        const double offset = curve < 0.0 ? std::clamp (0.5 * (la - lc) / curve, -0.5, 0.5) : 0.0;
        trait.peaks[(size_t) trait.peakCount++] = (float) (k + offset);
    }
}

} // namespace

// How far the partials move from one frame to the next (cents, median over
// frames of the median over peaks found again within a bin), 0 where too few
// frames show three or more such peaks.
// A partial found again lies within a bin of where it was.
constexpr float samePeakBins = 1.0f;

double partialMovement (const std::vector<FrameTrait>& traits)
{
    std::vector<float> perFrame, moves;
    for (size_t n = 1; n < traits.size(); ++n)
    {
        const auto& now = traits[n];
        const auto& before = traits[n - 1];
        if (now.hop != before.hop + 1)
            continue;
        moves.clear();
        for (int i = 0; i < now.peakCount; ++i)
        {
            float nearest = 2.0f;
            for (int j = 0; j < before.peakCount; ++j)
                if (std::abs (before.peaks[(size_t) j] - now.peaks[(size_t) i]) < std::abs (nearest))
                    nearest = before.peaks[(size_t) j] - now.peaks[(size_t) i];
            if (std::abs (nearest) < samePeakBins)
                moves.push_back (std::abs (1200.0f * std::log2 ((now.peaks[(size_t) i] + nearest) / now.peaks[(size_t) i])));
        }
        if (moves.size() >= 3)
            perFrame.push_back (elementAtHalf (moves));
    }
    return perFrame.size() >= 10 ? (double) elementAtHalf (perFrame) : 0.0;
}

std::vector<NoteEnvelope> noteEnvelopes (const std::vector<FrameTrait>& traits)
{
    std::vector<NoteEnvelope> notes;
    size_t i = 0;
    while (i < traits.size())
    {
        if (std::isnan (traits[i].midi))
        {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < traits.size() && traits[j].hop == traits[j - 1].hop + 1 && ! std::isnan (traits[j].midi)
               && std::abs (traits[j].midi - traits[i].midi) < 0.5f)
            ++j;
        // The first frame of a note holds its attack or the glide into it.
        if (j - i >= 3)
        {
            NoteEnvelope note;
            note.firstHop = traits[i].hop;
            note.first = i;
            note.end = j;
            note.lastHop = traits[j - 1].hop;
            std::vector<float> pitches;
            for (size_t k = i + 1; k < j; ++k)
                note.harmonics = std::min (note.harmonics, traits[k].harmonics);
            for (size_t k = i + 1; k < j; ++k)
            {
                for (int h = 0; h < note.harmonics; ++h)
                    note.harmonicDb[(size_t) h] += traits[k].harmonicDb[(size_t) h] / (float) (j - i - 1);
                pitches.push_back (traits[k].midi);
                note.levelDb += traits[k].levelDb / (float) (j - i - 1);
                for (int b = 0; b < envelopeBands; ++b)
                    note.shape[(size_t) b] += traits[k].shape[(size_t) b] / (float) (j - i - 1);
            }
            std::nth_element (pitches.begin(), pitches.begin() + (std::ptrdiff_t) (pitches.size() / 2), pitches.end());
            note.midi = pitches[pitches.size() / 2];
            notes.push_back (note);
        }
        i = j;
    }
    return notes;
}

// Notes found again on their pitch at about their level, compared by their
// envelopes: how far they differ (dB, the median), from the pairs where the
// second sounds more than 0.18 s after the first ends (from all, when none does).
// One note sounded again: within 0.35 semitone and 4 dB of level, as a plucked
// or struck note coming round again while it decays is darker, not another vowel.
constexpr float sameNoteSemitones = 0.35f, sameNoteLevelDb = 4.0f;

void measureVowelChange (const std::vector<NoteEnvelope>& notes, ContentFeatures& f)
{
    std::vector<double> distances, soundedAgain;
    for (size_t a = 0; a < notes.size(); ++a)
        for (size_t b = a + 1; b < notes.size(); ++b)
        {
            // The same note at about the same level: a plucked or struck note
            // that comes round again while it decays is darker, not another vowel.
            if (std::abs (notes[a].midi - notes[b].midi) > sameNoteSemitones || std::abs (notes[a].levelDb - notes[b].levelDb) > sameNoteLevelDb)
                continue;
            double mean = 0.0;
            for (int k = 0; k < envelopeBands; ++k)
                mean += notes[a].shape[(size_t) k] - notes[b].shape[(size_t) k];
            mean /= envelopeBands;
            double sum = 0.0;
            for (int k = 0; k < envelopeBands; ++k)
            {
                const double d = notes[a].shape[(size_t) k] - notes[b].shape[(size_t) k] - mean;
                sum += d * d;
            }
            distances.push_back (std::sqrt (sum / envelopeBands));
            // One sound whose pitch strays half a semitone or is lost for a
            // moment and then found again (a wide vibrato, an echo sounding
            // under it) is split there: the same note going on, not the note
            // coming round again, so it says nothing of whether the vowel
            // changes. A note sounded again starts more than 0.18 s on.
            if (notes[b].firstHop - notes[a].lastHop > 6)
                soundedAgain.push_back (distances.back());
        }
    f.vowelPairs = (double) distances.size();
    f.vowelChange = elementAtHalf (soundedAgain.empty() ? distances : soundedAgain);
}

// Notes that fade from their start to their end: plucked or struck.
// A fading note's usual step falls 0.2 dB a frame (about 7 dB a second); a
// step up of more than 0.3 dB rises, where a ring only wavers.
constexpr float fadingStepDb = -0.2f, risingStepDb = 0.3f;

void measureFading (const std::vector<NoteEnvelope>& notes, const std::vector<FrameTrait>& traits, ContentFeatures& f)
{
    // Each note's level from the loudest of its first three frames on, step
    // by step: fading when the usual step falls (0.2 dB a frame, about 7 dB a
    // second) and under one step in five rises.
    juce::int64 fadingSeen = 0, fading = 0;
    for (const auto& note : notes)
    {
        size_t peak = note.first;
        for (size_t k = note.first; k < std::min (note.end, note.first + 3); ++k)
            if (traits[k].levelDb > traits[peak].levelDb)
                peak = k;
        if (note.end < peak + 6)
            continue;
        ++fadingSeen;
        std::vector<float> steps;
        int rising = 0;
        for (size_t k = peak + 1; k < note.end; ++k)
        {
            steps.push_back (traits[k].levelDb - traits[k - 1].levelDb);
            rising += steps.back() > risingStepDb ? 1 : 0;
        }
        if (elementAtHalf (steps) <= fadingStepDb && rising * 5 < (int) steps.size())
            ++fading;
    }
    f.fadingNotes = (double) fadingSeen;
    f.fadingShare = fadingSeen > 0 ? (double) fading / (double) fadingSeen : 0.0;
}

// Notes on other pitches compared harmonic by harmonic and at the same
// frequencies: one sound played higher or lower, or resonances that stay put.
void measurePitchFollowing (const std::vector<NoteEnvelope>& notes, ContentFeatures& f)
{
    // Notes a tone to an octave apart: the partials' pattern compared harmonic
    // by harmonic, and the higher note's partials against the lower note's
    // envelope at the same frequencies.
    std::vector<double> follows;
    for (size_t a = 0; a < notes.size(); ++a)
        for (size_t b = 0; b < notes.size(); ++b)
        {
            const auto& lo = notes[a];
            const auto& hi = notes[b];
            const float apart = hi.midi - lo.midi;
            if (apart < 2.0f || apart > 12.0f || lo.harmonics < 4 || hi.harmonics < 3)
                continue;
            const double ratio = std::exp2 (apart / 12.0);
            std::vector<double> byHarmonic, byFrequency;
            for (int h = 0; h < std::min (lo.harmonics, hi.harmonics); ++h)
                byHarmonic.push_back (hi.harmonicDb[(size_t) h] - lo.harmonicDb[(size_t) h]);
            for (int h = 0; h < hi.harmonics; ++h)
            {
                // Harmonic h + 1 of the higher note lies at harmonic (h + 1) * ratio of the lower.
                const double at = (h + 1) * ratio - 1.0;
                const auto below = (int) std::floor (at);
                if (below + 1 >= lo.harmonics)
                    break;
                const double w = at - below;
                const double envelope = (1.0 - w) * lo.harmonicDb[(size_t) below] + w * lo.harmonicDb[(size_t) below + 1];
                byFrequency.push_back (hi.harmonicDb[(size_t) h] - envelope);
            }
            if (byHarmonic.size() < 3 || byFrequency.size() < 3)
                continue;
            const auto spread = [] (const std::vector<double>& d) {
                double mean = 0.0, sum = 0.0;
                for (double v : d)
                    mean += v / (double) d.size();
                for (double v : d)
                    sum += (v - mean) * (v - mean);
                return std::sqrt (sum / (double) d.size());
            };
            follows.push_back (spread (byFrequency) - spread (byHarmonic));
        }
    f.pitchPairs = (double) follows.size();
    f.followsPitch = elementAtHalf (follows);
}

// Onsets and what follows them: struck notes, sounds hit and gone, and how
// steady the rhythm of the onsets is.
// An onset is a rise of 6 dB from one frame to the next. A struck note falls
// 3 dB in five frames and 6 dB in ten, never rising more than 1 dB a frame; a
// hit is 10 dB down three frames after its top. Spans between onsets within
// 15 % of a whole multiple of the usual one keep a steady rhythm.
constexpr float onsetRiseDb = 6.0f, struckRiseDb = 1.0f, struckFiveDb = 3.0f, struckTenDb = 6.0f, hitDropDb = 10.0f;
constexpr double steadySpanTolerance = 0.15;

void measureOnsets (const std::vector<FrameTrait>& traits, ContentFeatures& f)
{
    // Sounds from their onsets (a rise of 6 dB, or sound after a gap). A note
    // is struck when, from the loudest of its first three frames, the level has
    // fallen 3 dB five frames on and 6 dB ten frames on without rising on the
    // way; a sound is hit when it is 10 dB down three frames after its top.
    juce::int64 notesSeen = 0, struck = 0, sounds = 0, hits = 0, onsetHop = 0;
    std::vector<double> onsetGaps; // hops from each onset to the next
    for (size_t i = 0; i < traits.size();)
    {
        if (i > 0)
            onsetGaps.push_back ((double) (traits[i].hop - onsetHop));
        onsetHop = traits[i].hop;
        size_t j = i + 1;
        while (j < traits.size() && traits[j].hop == traits[j - 1].hop + 1 && traits[j].levelDb - traits[j - 1].levelDb < onsetRiseDb)
            ++j;
        size_t peak = i;
        for (size_t k = i; k < std::min (j, i + 3); ++k)
            if (traits[k].levelDb > traits[peak].levelDb)
                peak = k;
        if (peak + 10 < j)
        {
            ++notesSeen;
            bool steady = true;
            for (size_t k = peak + 1; k <= peak + 10; ++k)
                steady = steady && traits[k].levelDb <= traits[k - 1].levelDb + struckRiseDb;
            const float top = traits[peak].levelDb;
            if (steady && top - traits[peak + 5].levelDb >= struckFiveDb && top - traits[peak + 10].levelDb >= struckTenDb)
                ++struck;
        }
        if (i + 4 <= j)
        {
            ++sounds;
            const size_t top = traits[i + 1].levelDb > traits[i].levelDb ? i + 1 : i;
            if (top + 3 < j && traits[top].levelDb - traits[top + 3].levelDb >= hitDropDb)
                ++hits;
        }
        i = j;
    }
    f.decayNotes = (double) notesSeen;
    f.decayShare = notesSeen > 0 ? (double) struck / (double) notesSeen : 0.0;
    f.hitSounds = (double) sounds;
    f.hitShare = sounds > 0 ? (double) hits / (double) sounds : 0.0;
    // Onsets in a steady rhythm: the share of the spans between onsets that
    // are whole multiples (within 15 %) of the usual span.
    if (! onsetGaps.empty())
    {
        const double usual = elementAtHalf (onsetGaps);
        const auto steady = std::count_if (onsetGaps.begin(), onsetGaps.end(), [usual] (double g) {
            const double multiple = std::round (g / usual);
            return multiple >= 1.0 && std::abs (g / usual - multiple) < steadySpanTolerance;
        });
        f.onsetRegularity = (double) steady / (double) onsetGaps.size();
    }
}

// Consonants: unvoiced noise between voiced stretches.
// A consonant's noise holds a fifth or more of the frame's power above 2.5 kHz,
// and that band is flat (0.3 or more) where a voiced partial's is peaked.
constexpr float consonantHighShare = 0.2f, consonantFlatness = 0.3f;

void measureConsonants (const std::vector<FrameTrait>& traits, ContentFeatures& f)
{
    // Noise between voiced stretches: an unvoiced frame whose top is flat and
    // holds much of its power, with voicing within 0.3 s before and after.
    std::vector<juce::int64> voicedHops;
    for (const auto& t : traits)
        if (! std::isnan (t.midi))
            voicedHops.push_back (t.hop);
    juce::int64 consonants = 0;
    for (const auto& t : traits)
    {
        if (! std::isnan (t.midi) || t.highShare < consonantHighShare || t.highFlatness < consonantFlatness)
            continue;
        const auto after = std::lower_bound (voicedHops.begin(), voicedHops.end(), t.hop);
        if (after != voicedHops.end() && after != voicedHops.begin() && *after - t.hop <= 10 && t.hop - *(after - 1) <= 10)
            ++consonants;
    }
    f.consonantShare = traits.empty() ? 0.0 : (double) consonants / (double) traits.size();
}

// Notes whose pitch swings as a singer's vibrato does.
// A vibrato swings 5 cents (RMS, semitones here) or more, is alike itself one
// period on (0.3 or more) and opposite half a period on (-0.2 or less):
// jitter and drift are neither.
constexpr double vibratoRms = 0.05, alikeOnePeriod = 0.3, oppositeHalfPeriod = -0.2;

void measureVibrato (const std::vector<NoteEnvelope>& notes, const std::vector<FrameTrait>& traits, ContentFeatures& f)
{
    // Each note's pitch (30 ms hops) less its straight line: a vibrato when
    // the rest is 5 cents or more (RMS) and alike itself one period on (5 to 7
    // hops, 4.8 to 6.7 Hz) and opposite half a period on.
    juce::int64 seen = 0, swinging = 0;
    std::vector<double> rest;
    for (const auto& note : notes)
    {
        const size_t from = note.first + 1;
        if (note.end < from + 16)
            continue;
        ++seen;
        const auto n = (double) (note.end - from);
        double meanT = 0.0, meanP = 0.0;
        for (size_t k = from; k < note.end; ++k)
        {
            meanT += (double) (k - from) / n;
            meanP += traits[k].midi / n;
        }
        double sTP = 0.0, sTT = 0.0;
        for (size_t k = from; k < note.end; ++k)
        {
            const double t = (double) (k - from) - meanT;
            sTP += t * (traits[k].midi - meanP);
            sTT += t * t;
        }
        const double slope = sTT > 0.0 ? sTP / sTT : 0.0;
        rest.clear();
        double power = 0.0;
        for (size_t k = from; k < note.end; ++k)
        {
            rest.push_back (traits[k].midi - meanP - slope * ((double) (k - from) - meanT));
            power += rest.back() * rest.back();
        }
        if (std::sqrt (power / n) < vibratoRms)
            continue;
        auto alike = [&rest, power] (size_t lag) {
            double sum = 0.0;
            for (size_t k = lag; k < rest.size(); ++k)
                sum += rest[k] * rest[k - lag];
            return sum / power * (double) rest.size() / (double) (rest.size() - lag);
        };
        const double onePeriod = std::max ({ alike (5), alike (6), alike (7) });
        const double halfPeriod = std::min (alike (3), alike (4));
        if (onePeriod >= alikeOnePeriod && halfPeriod <= oppositeHalfPeriod)
            ++swinging;
    }
    f.vibratoNotes = (double) seen;
    f.vibratoShare = seen > 0 ? (double) swinging / (double) seen : 0.0;
}

// What the frames show of a voice and of an instrument.
void measureVoiceEvidence (const std::vector<FrameTrait>& traits, ContentFeatures& f)
{
    const auto notes = noteEnvelopes (traits);
    measureVibrato (notes, traits, f);
    measureVowelChange (notes, f);
    measureFading (notes, traits, f);
    measurePitchFollowing (notes, f);
    measureOnsets (traits, f);
    measureConsonants (traits, f);
    f.partialMovement = partialMovement (traits);
}

// Sound is what lies within 20 dB of a track's loud frames, in spans of 50 ms
// or more; gaps under 0.1 s are within one sound, gaps over 0.35 s part loose
// phrases.
constexpr double activityRangeDb = 20.0, shortestSpanSeconds = 0.05, soundGapSeconds = 0.1, loosePhraseGapSeconds = 0.35;

bool measureActivity (const TimelineAudio& audio, const BarGrid& grid, Track& track)
{
    const double sr = grid.sampleRate;
    auto& f = track.features;
    track.activity = detectActivity (audio, sr, soundGapSeconds * sr, shortestSpanSeconds * sr, activityRangeDb);
    double covered = 0.0, active = 0.0, energy = 0.0;
    for (const auto& [b, e] : audio.covered)
        covered += (double) (e - b);
    for (const auto& s : track.activity)
    {
        const auto length = (double) (s.end - s.start);
        active += length;
        energy += std::pow (10.0, s.rmsDb / 10.0) * length;
    }
    track.activeSamples = active;

    // Under half a second of sound says nothing of what it is.
    if (active < 0.5 * sr)
        return false;
    track.sounding = true;
    track.levelDb = 10.0 * std::log10 (energy / active + 1e-12);
    f.activeShare = active / std::max (covered, 1.0);
    f.activeSeconds = active / sr;

    // Bars and 8-bar blocks touched.
    const double B = grid.barSamples, O = grid.origin;
    std::vector<juce::int64> bars;
    for (const auto& s : track.activity)
    {
        const auto from = (juce::int64) std::floor ((double) (s.start - O) / B + 1.0);
        const auto to = (juce::int64) std::floor ((double) (s.end - 1 - O) / B + 1.0);
        for (auto b = from; b <= to; ++b)
            bars.push_back (b);
    }
    std::sort (bars.begin(), bars.end());
    bars.erase (std::unique (bars.begin(), bars.end()), bars.end());
    if (! bars.empty())
    {
        f.barFill = std::min (1.0, active / ((double) bars.size() * B));
        std::vector<juce::int64> blocks;
        for (auto b : bars)
            blocks.push_back ((juce::int64) std::floor ((double) b * 0.125));
        blocks.erase (std::unique (blocks.begin(), blocks.end()), blocks.end());
        f.blockSpread = (double) blocks.size() / (double) (blocks.back() - blocks.front() + 1);
    }
    return true;
}

// A syllable's peak stands 4 dB over the dips on both sides, within 25 dB of
// the phrase's loudest, on a 10 ms envelope.
constexpr double syllableRiseDb = 4.0, syllableRangeDb = 25.0, syllableHopSeconds = 0.01;

void measurePhrases (const TimelineAudio& audio, const BarGrid& grid, ContentFeatures& f)
{
    const double sr = grid.sampleRate;
    const double B = grid.barSamples;
    // Phrases joined across gaps under a beat, in bars.
    {
        std::vector<double> lengths;
        for (const auto& s : detectActivity (audio, sr, grid.samplesPerBeat, shortestSpanSeconds * sr, activityRangeDb))
            lengths.push_back ((double) (s.end - s.start) / B);
        f.phraseBars = weightedMedian (std::move (lengths));
    }

    // Loose phrases (joined over 0.35 s), in seconds, and their syllable-like energy peaks.
    {
        const auto hop = std::max<long long> (1, roundHalfAway (syllableHopSeconds * sr));
        const auto window = 3 * hop;
        std::vector<double> seconds;
        std::vector<std::pair<int, juce::int64>> peaksAndLengths;
        double total = 0.0, shortTotal = 0.0;
        std::vector<double> envelope;
        for (const auto& s : detectActivity (audio, sr, loosePhraseGapSeconds * sr, shortestSpanSeconds * sr, activityRangeDb))
        {
            const auto length = s.end - s.start;
            const double secs = (double) length / sr;
            seconds.push_back (secs);
            total += (double) length;
            if (secs < 2.0)
                shortTotal += (double) length;

            envelope.clear();
            const auto from = std::max<juce::int64> (0, s.start - audio.start);
            const auto to = std::min<juce::int64> (s.end - audio.start, (juce::int64) audio.samples.size());
            for (auto p = from; p + window <= to; p += hop)
            {
                double sum = 0.0;
                for (auto i = p; i < p + window; ++i)
                    sum += (double) audio.samples[(size_t) i] * audio.samples[(size_t) i];
                envelope.push_back (10.0 * std::log10 (sum / (double) window + 1e-12));
            }

            int peaks = 0;
            if (! envelope.empty())
            {
                const auto count = (juce::int64) envelope.size();
                const double m = *std::max_element (envelope.begin(), envelope.end());
                juce::int64 previous = -1;
                for (juce::int64 j = 0; j < count; ++j)
                {
                    const double v = envelope[(size_t) j];
                    if (v < m - syllableRangeDb)
                        continue;
                    bool firstMax = true;
                    for (auto i = std::max<juce::int64> (0, j - 4); i <= std::min (count - 1, j + 4) && firstMax; ++i)
                        firstMax = i < j ? v > envelope[(size_t) i] : (i == j || v >= envelope[(size_t) i]);
                    if (! firstMax)
                        continue;
                    double leftFloor = v, rightFloor = v;
                    for (auto i = j; i > 0 && envelope[(size_t) i - 1] <= v; --i)
                        leftFloor = std::min (leftFloor, envelope[(size_t) i - 1]);
                    for (auto i = j; i + 1 < count && envelope[(size_t) i + 1] <= v; ++i)
                        rightFloor = std::min (rightFloor, envelope[(size_t) i + 1]);
                    if (v - std::max (leftFloor, rightFloor) < syllableRiseDb)
                        continue;
                    if (previous >= 0 && j - previous <= 3)
                        continue;
                    ++peaks;
                    previous = j;
                }
            }
            peaksAndLengths.emplace_back (peaks < 2 || envelope.empty() ? 1 : peaks, length);
        }
        f.phraseSeconds = weightedMedian (std::move (seconds));
        std::sort (peaksAndLengths.begin(), peaksAndLengths.end());
        double lengthTotal = 0.0;
        for (const auto& [p, l] : peaksAndLengths)
            lengthTotal += (double) l;
        double running = 0.0;
        for (const auto& [p, l] : peaksAndLengths)
        {
            running += (double) l;
            if (running >= lengthTotal / 2.0)
            {
                f.syllablePeaks = p;
                break;
            }
        }
        f.shortPhraseShare = total > 0.0 ? shortTotal / total : 0.0;
    }
}

namespace
{
// The period of one decimated frame by the cumulative-mean-normalised
// difference function (as YIN): the first dip under 0.15 followed to its
// bottom, else the deepest dip, refined by a parabola. Returns the period in
// samples and its clarity (1 minus the normalised difference there).
// The difference function's dip that counts as the period (as YIN's threshold).
constexpr double periodDip = 0.15;

std::pair<double, double> framePeriod (const float* x, std::vector<double>& d, std::vector<double>& dn, int tauMin, int tauMax)
{
    double running = 0.0;
    for (int tau = 1; tau <= tauMax; ++tau)
    {
        double sum = 0.0;
        for (int k = 0; k <= 511 - tauMax; ++k)
        {
            const double diff = (double) x[k] - x[k + tau];
            sum += diff * diff;
        }
        d[(size_t) tau] = sum;
        running += sum;
        dn[(size_t) tau] = running > 0.0 ? sum * tau / running : 1.0;
    }

    int tau = -1;
    for (int t = tauMin; t < tauMax; ++t)
        if (dn[(size_t) t] < periodDip)
        {
            tau = t;
            while (tau + 1 < tauMax && dn[(size_t) tau] > dn[(size_t) tau + 1])
                ++tau;
            break;
        }
    if (tau < 0)
    {
        tau = tauMin;
        for (int t = tauMin; t < tauMax; ++t)
            if (dn[(size_t) t] < dn[(size_t) tau])
                tau = t;
    }
    double refined = tau;
    if (tau > tauMin)
    {
        const double c = dn[(size_t) tau - 1] - 2.0 * dn[(size_t) tau] + dn[(size_t) tau + 1];
        if (c > 1e-9)
            refined = tau + 0.5 * (dn[(size_t) tau - 1] - dn[(size_t) tau + 1]) / c;
    }
    return { refined, 1.0 - dn[(size_t) tau] };
}

// One windowed frame's spectrum described: its flatness (returned), and into
// `trait` its level, its coarse envelope in eight bands from 200 Hz to 4 kHz
// (relative to their mean, floored 30 dB under the top), the noise of its top
// above 2.5 kHz, its spectral peaks and, when voiced at f0, its partials' levels.
// The envelope's bands are floored 30 dB under the loudest, the partials 40 dB
// under theirs: quieter ones are noise and say nothing of the shape.
constexpr double bandFloorDb = 30.0;
constexpr float partialFloorDb = 40.0f;
// A consonant's noise lies above 2.5 kHz; partials are read up to 4 kHz, where
// the envelope's bands end.
constexpr double noiseFromHz = 2500.0, partialsUnderHz = 4000.0;

double describeSpectrum (const std::vector<std::complex<float>>& spectrum, double fs, double f0, FrameTrait& trait)
{
    static constexpr double bandEdges[envelopeBands + 1] { 200, 400, 630, 900, 1250, 1700, 2300, 3100, 4000 };
    const int highFrom = (int) std::ceil (noiseFromHz * 512.0 / fs);
    double logSum = 0.0, powerSum = 0.0;
    for (int k = 2; k <= 255; ++k)
    {
        const auto& bin = spectrum[(size_t) k];
        const double p = (double) bin.real() * bin.real() + (double) bin.imag() * bin.imag() + 1e-12;
        logSum += std::log (p);
        powerSum += p;
    }
    const double flatness = std::exp (logSum / 254.0) / (powerSum / 254.0);

    std::array<double, envelopeBands> bands {};
    double top = -300.0, highLog = 0.0, highPower = 0.0;
    for (int b = 0; b < envelopeBands; ++b)
    {
        double power = 1e-12;
        for (int k = (int) std::ceil (bandEdges[b] * 512.0 / fs); k < (int) std::ceil (bandEdges[b + 1] * 512.0 / fs) && k <= 255; ++k)
            power += (double) std::norm (spectrum[(size_t) k]);
        bands[(size_t) b] = 10.0 * std::log10 (power);
        top = std::max (top, bands[(size_t) b]);
    }
    double mean = 0.0;
    for (auto& v : bands)
        mean += (v = std::max (v, top - bandFloorDb));
    mean /= envelopeBands;
    for (int b = 0; b < envelopeBands; ++b)
        trait.shape[(size_t) b] = (float) (bands[(size_t) b] - mean);
    for (int k = highFrom; k <= 255; ++k)
    {
        const double p = (double) std::norm (spectrum[(size_t) k]) + 1e-12;
        highLog += std::log (p);
        highPower += p;
    }
    const int highBins = 256 - highFrom;
    trait.levelDb = (float) (10.0 * std::log10 (powerSum + 1e-12));
    if (! std::isnan (trait.midi))
    {
        // Each partial's power, the largest bin next to where it lies.
        for (int h = 1; h <= maxHarmonics && h * f0 < partialsUnderHz; ++h)
        {
            const auto centre = (int) std::lround (h * f0 * 512.0 / fs);
            if (centre + 1 > 255)
                break;
            double power = 0.0;
            for (int k = std::max (1, centre - 1); k <= centre + 1; ++k)
                power = std::max (power, (double) std::norm (spectrum[(size_t) k]));
            trait.harmonicDb[(size_t) h - 1] = (float) (10.0 * std::log10 (power + 1e-12));
            trait.harmonics = h;
        }
        // Partials far under the loudest say little of the envelope.
        float topPartial = -300.0f;
        for (int h = 0; h < trait.harmonics; ++h)
            topPartial = std::max (topPartial, trait.harmonicDb[(size_t) h]);
        double partialMean = 0.0;
        for (int h = 0; h < trait.harmonics; ++h)
            partialMean += (trait.harmonicDb[(size_t) h] = std::max (trait.harmonicDb[(size_t) h], topPartial - partialFloorDb));
        for (int h = 0; h < trait.harmonics; ++h)
            trait.harmonicDb[(size_t) h] -= (float) (partialMean / std::max (1, trait.harmonics));
    }
    trait.highShare = (float) (highPower / powerSum);
    trait.highFlatness = (float) (std::exp (highLog / highBins) / (highPower / highBins));
    markPeaks (spectrum, fs, trait);
    return flatness;
}

} // namespace

// A frame is voiced where its period is clear (0.8 or more), from 70 Hz to 1 kHz.
constexpr double voicedClarity = 0.8, lowestPitchHz = 70.0, highestPitchHz = 1000.0;

std::vector<FrameTrait> analyseFrames (const TimelineAudio& audio, const BarGrid& grid, const Fft& fft, Track& track)
{
    const double sr = grid.sampleRate;
    auto& f = track.features;
    std::vector<FrameTrait> traits;
    FrameAnalysis frames (audio, fft, sr);
    {
        const auto hop = frames.hop;
        const auto reach = audio.start + (juce::int64) audio.samples.size();
        track.pitch.assign (reach >= 0 ? (size_t) (reach / hop + 1) : 0, unvoiced);

        const double fs = frames.fs;
        int tauMin = (int) truncateToInt (fs / highestPitchHz);
        if (tauMin < 3)
            tauMin = 2;
        const int tauMax = (int) std::min (256.0, std::ceil (fs / lowestPitchHz));
        std::vector<double> d ((size_t) tauMax + 1, 0.0), dn ((size_t) tauMax + 1, 1.0);
        std::vector<double> f0s;
        juce::int64 voiced = 0, analysed = 0;
        double flatnessSum = 0.0;

        for (const auto& span : track.activity)
            for (auto n = frames.firstHop (span); n * hop + 256 * frames.decimation < span.end; ++n)
            {
                if (! frames.frameFits (n))
                    continue;
                frames.load (n);
                const auto [refined, clarity] = framePeriod (frames.frame.data(), d, dn, tauMin, tauMax);

                FrameTrait trait;
                trait.hop = n;
                if (clarity >= voicedClarity && n < (juce::int64) track.pitch.size())
                {
                    const double f0 = fs / refined;
                    f0s.push_back (f0);
                    ++voiced;
                    const auto midi = (float) (12.0 * std::log2 (f0 / 440.0) + 69.0);
                    track.pitch[(size_t) n] = midi;
                    trait.midi = midi;
                }

                frames.transformWindowed();
                flatnessSum += describeSpectrum (frames.spectrum, fs, fs / refined, trait);
                ++analysed;
                traits.push_back (trait);
            }

        std::sort (traits.begin(), traits.end(), [] (const FrameTrait& a, const FrameTrait& b) { return a.hop < b.hop; });
        if (analysed > 0)
        {
            f.voicedShare = (double) voiced / (double) analysed;
            f.flatness = flatnessSum / (double) analysed;
        }
        if (! f0s.empty())
        {
            std::sort (f0s.begin(), f0s.end());
            f.medianPitchHz = f0s[f0s.size() / 2];
        }
    }
    return traits;
}

} // namespace content

namespace
{
// Every measure of one track, from its audio alone.
void measure (const ContentSource& source, const BarGrid& grid, const Fft& fft, Track& track)
{
    if (! content::measureActivity (source.audio, grid, track))
        return;
    content::measurePhrases (source.audio, grid, track.features);
    content::measureVoiceEvidence (content::analyseFrames (source.audio, grid, fft, track), track.features);
}

} // namespace

namespace
{
// The two ends of a ramp: 0 at `from`, 1 at `to`, either way round.
struct Ends
{
    double from, to;
};

double ramp (double x, Ends ends)
{
    return ramp (x, ends.from, ends.to);
}

// Under four notes sounded again say little of a vowel; from twelve the
// median of their differences is firm.
constexpr Ends pairsToTell { 4.0, 12.0 };
// Envelope distance (dB) between two soundings of one note: an instrument's,
// with or without vibrato, drift or chorus, stay under 3.5; two vowels differ
// by 6 or more.
constexpr Ends vowelsDiffer { 3.5, 6.0 };
// Where too few notes come round again the answer leans to an instrument
// (held pads, glides, drones) unless consonants are heard between the voiced
// stretches: a share of 1 % of the frames is a hint, 5 % plain.
constexpr double leanWithoutPairs = 0.3, liftByConsonants = 0.35;
constexpr Ends consonantsHeard { 0.01, 0.05 };
} // namespace

// A voice changes vowel from syllable to syllable, so the same note sung twice
// has another envelope; an instrument sounds a note it plays again the same
// way. How still the pitch is says nothing here: a tuned voice is as still as
// an organ.
double voiceEvidence (const ContentFeatures& f)
{
    const double withoutPairs = leanWithoutPairs + liftByConsonants * ramp (f.consonantShare, consonantsHeard);
    const double fromPairs = ramp (f.vowelChange, vowelsDiffer);
    return withoutPairs + (fromPairs - withoutPairs) * ramp (f.vowelPairs, pairsToTell);
}

namespace
{
// Each kind of an instrument's evidence, as counts that make it firm and
// measures that make it plain.
// Notes sounded again the same way: under 1.5 dB apart, not above 4.
constexpr Ends againPairs { 2.0, 12.0 }, soundsTheSame { 4.0, 1.5 };
// Partials keeping their pattern as the pitch moves, by 0.5 to 2.5 dB more
// than they keep their frequencies.
constexpr Ends pitchPairsToTell { 5.0, 12.0 }, patternFollows { 0.5, 2.5 };
// Notes struck (3 dB down after five frames and 6 dB after ten), or fading
// step by step to their end: a share of a fifth to a half of the notes.
constexpr Ends notesToTell { 4.0, 10.0 }, struckShare { 0.2, 0.5 }, fadingShare { 0.3, 0.6 };
// One clean pitch held on: most frames voiced, with few notes sounded again.
constexpr Ends mostlyVoiced { 0.6, 0.85 };
// A chord of pure partials: hardly a frame voiced, hardly any noise.
constexpr Ends hardlyVoiced { 0.3, 0.1 }, pureTone { 0.02, 0.008 };
// Drums: sounds 10 dB down within 90 ms of their top, in a steady rhythm.
constexpr Ends soundsToTell { 4.0, 10.0 }, hitAndGone { 0.6, 0.85 }, steadyRhythm { 0.4, 0.7 };
// A voice's breath: noise between its partials, or consonants between its
// voiced stretches.
constexpr Ends breathNoise { 0.012, 0.02 }, breathConsonants { 0.01, 0.03 };
// One sound held on without articulation (under one onset in three seconds,
// where speech and singing have several a second even through reverb) that
// is free of noise or no pitch at all.
constexpr Ends fewOnsets { 0.4, 0.25 }, noiseFree { 0.002, 0.0005 }, noPitch { 0.1, 0.02 };
// Partials moving (cents a frame) as several singers' vibrato moves them,
// more than the ensembles and pads of the sample sets do; in a noisy sound
// (flatness from 0.02 on) the peaks are no partials and their moving says nothing.
constexpr Ends movingPartials { 10.0, 12.5 }, peaksArePartials { 0.05, 0.02 };
// A singer's vibrato: a third or more of three or more long notes swinging at 4.5 to
// 7 Hz, on notes whose sound is not the same again (1 dB apart or more, as
// several voices beating are), where any partials' pattern does not follow
// the pitch. A sample set's vibrato repeats its note closer (a sax's within
// 0.9 dB); a pad's sweep keeps its pattern as the pitch moves.
constexpr Ends vibratoNotesToTell { 2.0, 3.0 }, swingingShare { 0.25, 0.35 }, soundVaries { 0.95, 1.05 }, patternStays { -1.5, -0.5 };
// A hint under 0.1 is noise; from 0.4 on the evidence is plain.
constexpr Ends plainEvidence { 0.1, 0.4 };
} // namespace

// Not hearing a voice is not among the evidence. Nor, where a voice's breath
// is heard, are notes that sound the same again or one pitch held on: a voice
// on one vowel, alone, in a section or in a choir, does that too. Nor is
// holding on where the partials move as singers' vibrato moves them, nor is
// either of them where a singer's vibrato swings the pitch: backing vocals and choirs
// on one vowel are then left untold.
double instrumentEvidence (const ContentFeatures& f)
{
    const double breathed = std::max (ramp (f.flatness, breathNoise), ramp (f.consonantShare, breathConsonants));
    const double singersVibrato = ramp (f.vibratoNotes, vibratoNotesToTell) * ramp (f.vibratoShare, swingingShare) * ramp (f.vowelChange, soundVaries)
                                  * (1.0 - ramp (f.pitchPairs, pitchPairsToTell) * ramp (f.followsPitch, patternStays));
    const double sameAgain = ramp (f.vowelPairs, againPairs) * ramp (f.vowelChange, soundsTheSame) * (1.0 - breathed) * (1.0 - singersVibrato);
    const double followsPitch = ramp (f.pitchPairs, pitchPairsToTell) * ramp (f.followsPitch, patternFollows);
    const double struck = std::max (ramp (f.decayNotes, notesToTell) * ramp (f.decayShare, struckShare),
                                    ramp (f.fadingNotes, notesToTell) * ramp (f.fadingShare, fadingShare));
    const double drums = ramp (f.hitSounds, soundsToTell) * ramp (f.hitShare, hitAndGone) * ramp (f.onsetRegularity, steadyRhythm);
    // Held on through notes that seldom come round again, and that do not
    // change vowel when they do.
    const double heldPitch = ramp (f.voicedShare, mostlyVoiced) * (1.0 - ramp (f.vowelPairs, pairsToTell)) * (1.0 - ramp (f.vowelChange, vowelsDiffer))
                             * (1.0 - breathed);
    const double pureChord = ramp (f.voicedShare, hardlyVoiced) * ramp (f.flatness, pureTone);
    const double onsetsPerSecond = f.activeSeconds > 0.0 ? f.hitSounds / f.activeSeconds : 0.0;
    const double unarticulated = ramp (onsetsPerSecond, fewOnsets) * std::max (ramp (f.flatness, noiseFree), ramp (f.voicedShare, noPitch));
    const double singersMoving = ramp (f.partialMovement, movingPartials) * ramp (f.flatness, peaksArePartials);
    const double held = std::max ({ heldPitch, pureChord, unarticulated }) * (1.0 - singersMoving) * (1.0 - singersVibrato);
    return ramp (std::max ({ sameAgain, followsPitch, struck, drums, held }), plainEvidence);
}

namespace
{
// Tonal at all: a fifth of the frames voiced is a hint of a pitched line, half
// plain; noise (drums, breath alone) is flat, a pitched sound is not.
constexpr Ends voicedEnough { 0.2, 0.5 }, notNoise { 0.15, 0.06 };
// One unbroken sound for 12 to 32 bars is more a drone than a phrase; a third
// of the voice's evidence goes with it.
constexpr Ends unbroken { 12.0, 32.0 };
constexpr double unbrokenWeight = 1.0 / 3.0;
// The vocal score at which the classes split.
constexpr double classSplit = 0.5;
// Evidence of the other kind contradicts from a quarter of plain on: a hint
// under that (one cue barely past its ramp's start) says too little.
constexpr Ends contradicts { 0.25, 1.0 };
// A vocal of short phrases (bars under half full, phrases under a bar and a
// quarter) leans to an adlib.
constexpr Ends sparseBars { 0.45, 0.2 }, shortPhrases { 1.25, 0.5 };
} // namespace

ContentDecision decide (const InstanceInfo& info, bool sounding, const ContentFeatures& f)
{
    const auto role = info.musicianRole;
    if (role >= 1 && role <= 4)
    {
        static const ContentClass byRole[] = { ContentClass::leadVocal, ContentClass::adlibVocal, ContentClass::doubleOrHarmony, ContentClass::instrumental };
        return { byRole[role - 1], 1.0, role == 4 ? 0.0 : 1.0 };
    }
    if (! sounding)
        return { ContentClass::undecided, 0.0, 0.0 };
    const auto [vocalPrior, adlibPrior] = priorFor (info);
    const double heard = ramp (f.voicedShare, voicedEnough) * ramp (f.flatness, notNoise) * (1.0 - unbrokenWeight * ramp (f.phraseBars, unbroken))
                         * voiceEvidence (f);
    // Each kind of evidence counts only as far as the other is not heard: a
    // voice heard in an instrument's notes (a plucked string darkening as it
    // rings reads as a vowel change) or an instrument's signs in a voice
    // leave the audio at the split, not told, and then the name and mode decide.
    const double instrument = instrumentEvidence (f), againstVoice = ramp (instrument, contradicts);
    const double told = heard >= classSplit ? classSplit + (heard - classSplit) * (1.0 - againstVoice)
                                            : classSplit - (classSplit - heard) * instrument;
    double vocalScore = clamp01 (told + vocalPrior);
    // A track the musician both named and set up as a voice is never called
    // an instrument: where the audio says otherwise (one vowel held throughout
    // sounds like a pad) the mode decides and the verdict is left unsure. Only
    // both steps together reach past the name's.
    if (vocalPrior > contentNamePrior)
        vocalScore = std::max (vocalScore, classSplit);
    if (vocalScore < classSplit)
    {
        // Sure only as far as the audio leans to an instrument by itself,
        // helped by no more than the mode's step: an instrument's name decides
        // what the audio left open, but never makes it sure.
        const double confidence = std::min (1.0 - vocalScore, std::max (unsureConfidence, classSplit + (classSplit - told) + contentModePrior));
        return { ContentClass::instrumental, confidence, vocalScore };
    }
    // Sure only as far as a voice was heard that no instrument's evidence
    // contradicts, with the name and mode: called a vocal because the audio
    // could not tell (or told both), unsure.
    const double confidence = std::min (vocalScore, std::max (unsureConfidence, heard * (1.0 - againstVoice) + vocalPrior));
    const bool adlib = adlibPrior + std::min (ramp (f.barFill, sparseBars), ramp (f.phraseBars, shortPhrases)) >= classSplit;
    return { adlib ? ContentClass::adlibVocal : ContentClass::leadVocal, confidence, vocalScore };
}

namespace
{
// The median shares of the low (under about 110 Hz) and high (above about
// 1 kHz) bins of an instrumental's frames, every fourth hop: what the
// pipeline's probe for a vocal hidden in a beat reads.
void measureBands (const TimelineAudio& audio, const BarGrid& grid, const Fft& fft, Track& track)
{
    FrameAnalysis frames (audio, fft, grid.sampleRate);
    std::vector<double> low, high;
    for (const auto& span : track.activity)
        for (auto n = frames.firstHop (span); n * frames.hop + 256 * frames.decimation < span.end; n += 4)
        {
            if (! frames.frameFits (n))
                continue;
            frames.load (n);
            frames.transformWindowed();
            double total = 0.0, lo = 0.0, hi = 0.0;
            for (int k = 1; k <= 255; ++k)
            {
                const auto& bin = frames.spectrum[(size_t) k];
                const double p = (double) bin.real() * bin.real() + (double) bin.imag() * bin.imag();
                total += p;
                if (k <= 5)
                    lo += p;
                if (k >= 47)
                    hi += p;
            }
            if (total > 0.0)
            {
                low.push_back (lo / total);
                high.push_back (hi / total);
            }
        }
    track.features.lowBandShare = elementAtHalf (std::move (low));
    track.features.highBandShare = elementAtHalf (std::move (high));
}

// Share of hops whose pitch stays within 0.6 semitone of the median offset from
// the lead's, best of three lags; 0 with fewer than 15 comparable hops.
// A double keeps within 0.6 semitone of one interval to the lead: a sung double
// drifts around it, a line of its own leaves it.
constexpr float matchSemitones = 0.6f;

double pitchMatch (const std::vector<float>& source, const std::vector<float>& lead)
{
    const auto n = (juce::int64) std::min (source.size(), lead.size());
    double best = 0.0;
    std::vector<float> diffs;
    for (int lag = -1; lag <= 1; ++lag)
    {
        diffs.clear();
        for (juce::int64 q = std::max (0, -lag); q < n && q + lag < n; ++q)
        {
            const float s = source[(size_t) (q + lag)], l = lead[(size_t) q];
            if (! std::isnan (s) && ! std::isnan (l))
                diffs.push_back (s - l);
        }
        if (diffs.size() < 15)
            continue;
        const float m = elementAtHalf (diffs);
        const auto within = std::count_if (diffs.begin(), diffs.end(), [m] (float d) { return std::abs (d - m) <= matchSemitones; });
        best = std::max (best, (double) within / (double) diffs.size());
    }
    return best;
}
// A vocal beside which another may be an adlib has phrases of two seconds or more.
constexpr double longPhraseSeconds = 2.0;

// Each vocal's level under the loudest vocal; for each lead-like vocal with
// no stated role, its overlap with the most active other vocal of long
// phrases (two seconds or more). Returns those that have such a vocal beside
// them: the candidates for an adlib.
std::vector<size_t> rankVocals (const std::vector<ContentSource>& sources, std::vector<Track>& tracks, const std::vector<ContentDecision>& decisions)
{
    const auto count = tracks.size();
    std::vector<size_t> vocals;
    for (size_t i = 0; i < count; ++i)
        if (isVocal (decisions[i].contentClass))
            vocals.push_back (i);
    double loudest = -200.0;
    for (auto i : vocals)
        loudest = std::max (loudest, tracks[i].levelDb);
    std::vector<size_t> candidates;
    for (auto h : vocals)
    {
        tracks[h].features.dbBelowLoudest = loudest - tracks[h].levelDb;
        if (decisions[h].contentClass != ContentClass::leadVocal || sources[h].info.musicianRole != 0)
            continue;
        std::optional<size_t> longest;
        for (auto o : vocals)
            if (o != h && tracks[o].features.phraseSeconds >= longPhraseSeconds && (! longest || tracks[o].activeSamples > tracks[*longest].activeSamples))
                longest = o;
        if (longest)
        {
            candidates.push_back (h);
            tracks[h].features.longVocalOverlap = overlap (tracks[h].activity, tracks[*longest].activity) / tracks[h].activeSamples;
        }
        else
        {
            tracks[h].features.longVocalOverlap = 0.0;
        }
    }
    return candidates;
}

// What makes a lead-like vocal an adlib: phrases of 1.2 to 3 s, bars under
// 60 % full (both at least half plain), few syllable peaks, little overlap
// with the long vocal, its blocks spread through the song and its level under
// the loudest vocal, each with its weight, beside the name's adlib prior.
constexpr Ends adlibPhrases { 3.0, 1.2 }, adlibBars { 0.6, 0.35 }, adlibSyllables { 6.0, 3.0 }, adlibApart { 0.5, 0.2 }, adlibSpread { 0.3, 0.7 },
               adlibQuieter { 1.0, 6.0 };
constexpr double phrasesWeight = 0.3, syllablesWeight = 0.2, barsWeight = 0.15, apartWeight = 0.15, spreadWeight = 0.1, quieterWeight = 0.1;
constexpr double adlibAt = 0.6;
// A lead-like vocal of short, scattered interjections beside a longer vocal
// becomes an adlib.
void promoteAdlibs (const std::vector<size_t>& candidates, const std::vector<ContentSource>& sources, const std::vector<Track>& tracks,
                    std::vector<ContentDecision>& decisions, std::vector<ContentVerdict>& verdicts)
{
    for (auto h : candidates)
    {
        const auto& f = tracks[h].features;
        const double s = ramp (f.phraseSeconds, adlibPhrases), L = ramp (f.barFill, adlibBars);
        if (s < 0.5 || L < 0.5)
            continue;
        const double A = priorFor (sources[h].info).second + phrasesWeight * s + syllablesWeight * ramp (f.syllablePeaks, adlibSyllables) + barsWeight * L
                         + apartWeight * ramp (f.longVocalOverlap, adlibApart) + spreadWeight * std::min (L, ramp (f.blockSpread, adlibSpread))
                         + quieterWeight * ramp (f.dbBelowLoudest, adlibQuieter);
        if (A >= adlibAt)
        {
            // Half from how plainly an adlib, half from the vocal score; never under the split.
            const double confidence = std::max (classSplit, (0.5 * A + 0.5) * decisions[h].vocalScore);
            decisions[h].contentClass = ContentClass::adlibVocal;
            decisions[h].confidence = confidence;
            verdicts[h].contentClass = ContentClass::adlibVocal;
            verdicts[h].confidence = confidence;
        }
    }
}

// A double overlaps a lead for 70 % of its sound and keeps within 0.6
// semitone of one interval to it in 60 % of the hops compared; its confidence
// is half sure plus half the weakest of its match, its overlap and its score.
constexpr double doubleOverlap = 0.7, doubleMatch = 0.6;
constexpr Ends matchToTell { 0.4, 1.0 }, overlapToTell { 0.5, 1.0 };

// A vocal that overlaps a lead and keeps a steady interval to its pitch is
// a double or harmony of it; leads are the stated ones and the vocals not
// found to be doubles, the busiest and loudest first. The order rule is not
// transitive, so the order is the one an insertion sort gives.
// Vocals within a tenth of each other's sounding time are ordered by level.
constexpr double sameBusiness = 0.1;

void findDoubles (const std::vector<ContentSource>& sources, std::vector<Track>& tracks, const std::vector<ContentDecision>& decisions,
                  std::vector<ContentVerdict>& verdicts)
{
    const auto count = tracks.size();
    std::vector<size_t> vocals;
    for (size_t i = 0; i < count; ++i)
        if (isVocal (decisions[i].contentClass))
            vocals.push_back (i);
    auto before = [&] (size_t x, size_t y) {
        const double ax = tracks[x].activeSamples, ay = tracks[y].activeSamples;
        if (std::abs (ax - ay) > sameBusiness * std::max (ax, ay))
            return ax > ay;
        return tracks[x].levelDb > tracks[y].levelDb;
    };
    for (size_t i = 1; i < vocals.size(); ++i)
    {
        const auto v = vocals[i];
        size_t j = i;
        while (j > 0 && before (v, vocals[j - 1]))
        {
            vocals[j] = vocals[j - 1];
            --j;
        }
        vocals[j] = v;
    }

    std::vector<size_t> leads;
    for (auto v : vocals)
    {
        const auto role = sources[v].info.musicianRole;
        if (role == 1)
        {
            leads.push_back (v);
            continue;
        }
        if (role != 0)
            continue;
        auto& f = tracks[v].features;
        f.leadOverlap = 0.0;
        f.leadPitchMatch = 0.0;
        bool isDouble = false;
        for (auto lead : leads)
        {
            const double share = tracks[v].activeSamples > 0.0 ? overlap (tracks[v].activity, tracks[lead].activity) / tracks[v].activeSamples : 0.0;
            f.leadOverlap = std::max (f.leadOverlap, share);
            if (share < doubleOverlap)
                continue;
            const double match = pitchMatch (tracks[v].pitch, tracks[lead].pitch);
            f.leadPitchMatch = std::max (f.leadPitchMatch, match);
            isDouble = isDouble || match >= doubleMatch;
        }
        if (isDouble)
        {
            verdicts[v].contentClass = ContentClass::doubleOrHarmony;
            verdicts[v].confidence = 0.5 + 0.5 * std::min ({ ramp (f.leadPitchMatch, matchToTell), ramp (f.leadOverlap, overlapToTell), decisions[v].vocalScore });
        }
        else if (verdicts[v].contentClass == ContentClass::leadVocal)
        {
            leads.push_back (v);
        }
    }
}

} // namespace

std::vector<ContentVerdict> classifyContent (const std::vector<ContentSource>& sources, const BarGrid& grid, ParallelPlatform& platform)
{
    const auto count = sources.size();
    std::vector<ContentVerdict> verdicts (count);
    std::vector<Track> tracks (count);
    std::vector<ContentDecision> decisions (count);
    if (count == 0)
        return verdicts;
    const Fft fft (512);

    parallelFor (count, [&] (std::uint64_t i) {
        const auto& source = sources[(size_t) i];
        auto& track = tracks[(size_t) i];
        auto& decision = decisions[(size_t) i];
        if (grid.sampleRate > 0.0 && grid.barSamples > 0.0)
            measure (source, grid, fft, track);
        decision = decide (source.info, track.sounding, track.features);
        if (track.sounding && decision.contentClass == ContentClass::instrumental)
            measureBands (source.audio, grid, fft, track);
        verdicts[(size_t) i].contentClass = decision.contentClass;
        verdicts[(size_t) i].confidence = decision.confidence;
    }, platform);

    promoteAdlibs (rankVocals (sources, tracks, decisions), sources, tracks, decisions, verdicts);
    findDoubles (sources, tracks, decisions, verdicts);
    for (size_t i = 0; i < count; ++i)
        verdicts[i].features = tracks[i].features;
    return verdicts;
}
} // namespace vesk::brain::analysis
