/*
 * Judges and scores a mix against fixed limits instead of a genre reference. judge runs the checks
 * of Fundamentals, appends the findings of the general judge given a default reference, and ranks
 * them together. For scoring, applyFundamentals takes the place of health::applyReference: it
 * fills the same Metrics fields with the excess over the limits. It has to run on both mixes
 * before score, which starts from health::score and adds the absolute limits. choose tells whether
 * a reference is close enough to be used at all.
 */
#include "brain/mix/Neutral.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::neutral
{
namespace
{
using judge::Finding;
using judge::oneDecimal;

juce::String twoDecimals (double x)
{
    return juce::String (roundToDecimals (x, 2), 2);
}

// One decimal with a "+" before a positive value.
juce::String signedDecimal (double x)
{
    return (x > 0.0 ? "+" : "") + oneDecimal (x);
}

// Keys missing from the map are skipped rather than counted as 0, which would pull a mean of dB
// values upwards. With no key found the result is 0.
double meanOf (const std::map<juce::String, double>& features, std::initializer_list<const char*> keys)
{
    double total = 0.0;
    int count = 0;
    for (const auto* key : keys)
        if (const auto it = features.find (key); it != features.end())
        {
            total += it->second;
            ++count;
        }
    return count == 0 ? 0.0 : total / count;
}

double positive (double x)
{
    return std::max (0.0, x);
}

// Runs the checks once over one set of inputs. Each check adds at most one finding, and the level
// check runs once per vocal. The inputs and norms are held by reference and must outlive the
// object.
class Fundamentals
{
public:
    // Picks the vocal that gets the de-essing moves: the first with a valid measurement, otherwise
    // simply the first. It stays null only when there are no vocals.
    Fundamentals (const judge::Inputs& in, const Norms& n) : inputs (in), norms (n)
    {
        for (const auto& v : inputs.vocals)
            if (v.mix.valid)
            {
                deEssVocal = &v;
                break;
            }
        if (deEssVocal == nullptr && ! inputs.vocals.empty())
            deEssVocal = &inputs.vocals.front();
    }

    // Moves the findings out at the end, so call it once per object.
    std::vector<Finding> run()
    {
        peaks();
        harsh();
        sibilance();
        mud();
        mono();
        lowWidth();
        squashed();
        loudnessRange();
        for (const auto& v : inputs.vocals)
            vocalLevel (v);
        return std::move (findings);
    }

private:
    // Finish with the returned reference before the next add: growing the vector can move its
    // elements. measured is the value itself, magnitude how far it is past the limit.
    Finding& add (const juce::String& id, int severity, double measured, double magnitude, const juce::String& text,
                  const juce::String& scope = "mix")
    {
        auto& f = judge::addFinding (findings, id, scope, severity, measured, magnitude);
        f.text = text;
        return f;
    }

    // The two findings exclude each other, so a clipping mix is not also told that it lacks
    // headroom.
    void peaks()
    {
        const double p = inputs.mix.peakDbfs;
        if (p >= norms.clipDbfs)
            add ("mix.clipping", p > 0.5 ? 3 : 2, p, p - norms.clipDbfs,
                 "The mix goes over full scale before the Master: its sample peak is " + signedDecimal (p)
                     + " dBFS, which clips any bounce or converter, and the true peak (not measured here) sits higher still. Pull the loudest tracks down until it peaks under "
                     + oneDecimal (norms.headroomDbfs) + " dBFS.");
        else if (p > norms.headroomDbfs)
            add ("mix.headroom", 1, p, p - norms.headroomDbfs,
                 "The mix peaks at " + oneDecimal (p) + " dBFS before the Master, under " + oneDecimal (-norms.headroomDbfs)
                     + " dB from full scale (sample peak; the true peak sits higher): the Master's limiter has no room to work in.");
    }

    void harsh()
    {
        // Like the other checks written this way, the negated test also leaves on NaN, so an
        // undefined measure raises no finding.
        const double t = harshTiltDb (inputs.mix), e = t - norms.harshTiltDb;
        if (! (e > 0.0))
            return;
        auto& f = add ("mix.harsh", e >= 4.0 ? 3 : e >= 2.0 ? 2 : 1, t, e,
                       "The 2-5 kHz region is harsh: it sits " + signedDecimal (t) + " dB against 630 Hz-1.6 kHz (mean of the thirds), "
                           + oneDecimal (e) + " dB past where a clean mix of any genre keeps it (" + signedDecimal (norms.harshTiltDb) + ").");
        f.moves.push_back (judge::moveTo (inputs, inputs.masterTrack, "master", "midFreq", 3500.0, "Hz"));
        // Cuts 0.6 dB per dB of excess, held between 1 and 3 dB: 4 dB too much suggests -2.4 dB,
        // and from 5 dB on it stays at -3. The move before it puts the same master band at 3.5
        // kHz, so the two belong together.
        f.moves.push_back (judge::gainMove (inputs, inputs.masterTrack, "master", "midGain", -std::clamp (0.6 * e, 1.0, 3.0), -6.0, 6.0, "dB"));
    }

    void sibilance()
    {
        const double s = inputs.mix.sibilanceDb, e = s - norms.sibilanceDb;
        if (! (e > 0.0))
            return;
        auto& f = add ("mix.sibilance", e >= 6.0 ? 3 : e >= 3.0 ? 2 : 1, s, e,
                       "Sibilance is " + oneDecimal (e) + " dB hot: 5-9 kHz is " + signedDecimal (s) + " dB against 1-4 kHz (clean mixes stay under "
                           + oneDecimal (norms.sibilanceDb) + "), strongest near " + judge::hotspotText (inputs.mix.sibilanceHotspotHz) + " Hz.");
        // Without any vocal the finding is still reported, but carries no moves.
        if (deEssVocal != nullptr)
            f.moves = judge::deEss (inputs, deEssVocal->name, inputs.mix.sibilanceHotspotHz, e);
    }

    void mud()
    {
        const double m = inputs.mix.mudDb, e = m - norms.mudDb;
        if (! (e > 0.0))
            return;
        auto& f = add ("mix.mud", e >= 5.0 ? 3 : e >= 2.5 ? 2 : 1, m, e,
                       "The mix is muddy: 200-400 Hz sits " + oneDecimal (m) + " dB over the 100 Hz-8 kHz average, " + oneDecimal (e)
                           + " dB more than clean mixes carry (under " + oneDecimal (norms.mudDb) + " dB).");
        // The full excess is cut, within 1.5 to 3.5 dB: 1 dB over gives -1.5, 2.5 over gives -2.5
        // and 6 over gives -3.5.
        const double delta = -std::clamp (e, 1.5, 3.5);
        // The cut goes to the beat track that strongestBeat returns for the mud measure. Only when
        // it returns none does the master's mid band take it, since that changes the vocals as
        // well.
        if (const auto* beat = judge::strongestBeat (inputs.beats, [] (const judge::BeatInput& b) { return b.mix.mudDb; }))
        {
            f.moves.push_back (judge::moveTo (inputs, beat->name, "track", "peak1Freq", 300.0, "Hz"));
            f.moves.push_back (judge::gainMove (inputs, beat->name, "track", "peak1Gain", delta, -6.0, 6.0, "dB"));
        }
        else
        {
            f.moves.push_back (judge::moveTo (inputs, inputs.masterTrack, "master", "midFreq", 300.0, "Hz"));
            f.moves.push_back (judge::gainMove (inputs, inputs.masterTrack, "master", "midGain", delta, -6.0, 6.0, "dB"));
        }
    }

    void mono()
    {
        const double c = inputs.mix.correlation, d = norms.minCorrelation - c;
        if (! (d > 0.0))
            return;
        // The gap is multiplied by 10 because correlation spans only -1 to 1: falling 0.2 short
        // becomes a magnitude of 2, comparable with the dB excesses of other checks. The drop in
        // the text is the power left after folding, (c + 1) / 2: a correlation of 0 gives about 3
        // dB, and the 1e-6 floor caps it at 60 dB for -1.
        auto& f = add ("mix.mono", c < 0.0 ? 3 : c < 0.3 ? 2 : 1, c, 10.0 * d,
                       "The mix folds badly to mono: left/right correlation is " + twoDecimals (c) + " (under " + twoDecimals (norms.minCorrelation)
                           + "), so on a phone or a club's mono system it drops about "
                           + oneDecimal (-10.0 * std::log10 (std::max (1e-6, (c + 1.0) / 2.0))) + " dB and wide parts thin out or cancel.");
        // The target of 0 given here is only a filler. The next line replaces it once the current
        // width is known: 120 % becomes 96 %, and an unknown width becomes 80 %.
        auto move = judge::moveTo (inputs, inputs.masterTrack, "master", "width", 0.0, "%");
        move.suggested = std::clamp (move.current ? 0.8 * *move.current : 80.0, 60.0, 100.0);
        f.moves.push_back (move);
    }

    void lowWidth()
    {
        // Takes the wider of the two lowest groups, the same choice as lowWidthDb in
        // health::measure, so the finding and the score speak of the same number. It offers no
        // moves, only the advice in the text.
        const double w = std::max (inputs.mix.widthDb[0], inputs.mix.widthDb[1]), e = w - norms.lowWidthDb;
        if (! (e > 0.0))
            return;
        add ("mix.lowWidth", e >= 6.0 ? 3 : e >= 3.0 ? 2 : 1, w, e,
             "The low end is wide: below 250 Hz the side sits at " + oneDecimal (w) + " dB against the mid (keep it under " + oneDecimal (norms.lowWidthDb)
                 + " dB), so the bass loses weight in mono. Take the stereo widening, chorus or wide reverb off the bass and kick; VeskEQ's width works on the whole mix, so it is not the fix.");
    }

    void squashed()
    {
        // The gap to the minimum crest sets the severity: 1 below 1.5 dB, 2 from there and 3 from
        // 3 dB.
        const double k = inputs.mix.crestDb, d = norms.minCrestDb - k;
        if (! (d > 0.0))
            return;
        add ("mix.squashed", d >= 3.0 ? 3 : d >= 1.5 ? 2 : 1, k, d,
             "The mix is squashed before the Master: its peaks sit only " + oneDecimal (k) + " dB over the average (a finished master keeps "
                 + oneDecimal (norms.minCrestDb) + " dB or more). Ease the compression on the busiest tracks so the Master's limiter is not the second squeeze.");
    }

    void loudnessRange()
    {
        const double r = inputs.mix.lra;
        // Too much range is reported at any length, but too little only from 30 s on, because a
        // short excerpt may hold a single section. Both cases share one id, as they cannot occur
        // together while the minimum lies below the maximum.
        if (r > norms.maxLoudnessRangeLu)
            add ("mix.loudnessRange", r > norms.maxLoudnessRangeLu + 5.0 ? 3 : 2, r, r - norms.maxLoudnessRangeLu,
                 "The level jumps between sections: the loudness range is " + oneDecimal (r) + " LU (over " + oneDecimal (norms.maxLoudnessRangeLu)
                     + " LU the quiet parts get lost and the loud ones hit the limiter). Bring the sections closer with the faders or section levels.");
        else if (inputs.mix.seconds >= 30.0 && r < norms.minLoudnessRangeLu)
            add ("mix.loudnessRange", 1, r, norms.minLoudnessRangeLu - r,
                 "The level hardly moves through the song: the loudness range is " + oneDecimal (r) + " LU (under " + oneDecimal (norms.minLoudnessRangeLu)
                     + " LU every section sits at one level, so the hook does not lift).");
    }

    // Uses the mean of groups 3 and 4 and the range of -3 to 5 dB, as health::score does; change
    // them together or findings and scores will disagree. The vocal's name is part of the id and
    // is also the scope, which keeps several vocals apart.
    void vocalLevel (const judge::VocalInput& vocal)
    {
        if (! vocal.mix.valid || ! vocal.vocalToBeat)
            return;
        const double v = ((*vocal.vocalToBeat)[3] + (*vocal.vocalToBeat)[4]) / 2.0;
        const auto range = " dB below where a lead sits (" + oneDecimal (-3.0) + " to " + signedDecimal (5.0) + " dB).";
        if (v < -3.0)
        {
            const double d = -3.0 - v;
            auto& f = add (vocal.name + ".level", d >= 6.0 ? 3 : d >= 3.0 ? 2 : 1, v, d,
                           vocal.name + " sits under the beat: across 800 Hz-6 kHz the voice is " + oneDecimal (v) + " dB against the beat, " + oneDecimal (d)
                               + range,
                           vocal.name);
            // Raises the output by the missing amount, within 1 to 4 dB: a voice at -5 dB gets +2,
            // one at -10 gets +4 rather than the full 7.
            f.moves.push_back (judge::gainMove (inputs, vocal.name, "vocal", "outputGain", std::clamp (d, 1.0, 4.0), -24.0, 24.0, "dB"));
        }
        else if (v > 5.0)
        {
            const double e = v - 5.0;
            auto& f = add (vocal.name + ".level", e >= 4.0 ? 2 : 1, v, e,
                           vocal.name + " sits on top of the beat: across 800 Hz-6 kHz the voice is +" + oneDecimal (v) + " dB against the beat, "
                               + oneDecimal (e) + " dB above where a lead sits (" + oneDecimal (-3.0) + " to " + signedDecimal (5.0) + " dB).",
                           vocal.name);
            // The cut stops at 3 dB, less than the 4 dB a raise may reach: a voice at 10 dB is 5
            // over and gets -3. Severity ends at 2 on this side.
            f.moves.push_back (judge::gainMove (inputs, vocal.name, "vocal", "outputGain", -std::clamp (e, 1.0, 3.0), -24.0, 24.0, "dB"));
        }
    }

    const judge::Inputs& inputs;
    const Norms& norms;
    // Points into inputs.vocals and owns nothing.
    const judge::VocalInput* deEssVocal = nullptr;
    std::vector<Finding> findings;
};
} // namespace

// closest is filled in even when it is too far away, so a caller can still report it with its
// distance. reference is set only within closeEnoughDistance, that limit included; a null
// reference means judging by the norms.
Choice choose (const mix::ReferenceSet& references, const mix::MixDescriptor& descriptor)
{
    Choice c;
    c.closest = references.closest (descriptor, &c.distance);
    if (c.closest != nullptr && c.distance <= closeEnoughDistance)
        c.reference = c.closest;
    return c;
}

// The tilt of the mix alone, with nothing subtracted. The field of the same name in Metrics holds
// a difference instead, either to a reference or to the norm.
double harshTiltDb (const mix::MixDescriptor& descriptor)
{
    const auto f = descriptor.features();
    return meanOf (f, { "spec_2000", "spec_2500", "spec_3150", "spec_4000", "spec_5000" })
           - meanOf (f, { "spec_630", "spec_800", "spec_1000", "spec_1250", "spec_1600" });
}

juce::var context (const mix::MixDescriptor& d)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : { std::pair { "loudnessLufs", d.lufs }, std::pair { "loudnessRangeLu", d.lra }, std::pair { "crestDb", d.crestDb },
                                      std::pair { "transientsPerSecond", d.transientsPerSecond }, std::pair { "samplePeakDbfs", d.peakDbfs } })
    {
        // Each value is wrapped in an object of its own with just "measured", and the var takes
        // shared ownership of it. The reverb decay below is a plain number, so readers must handle
        // both forms.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("measured", roundToDecimals (value, 1));
        o->setProperty (key, juce::var (entry));
    }
    o->setProperty ("reverbDecaySeconds", roundToDecimals (d.reverbDecaySeconds, 2));
    return juce::var (o);
}

std::vector<judge::Finding> judge (const judge::Inputs& inputs, const Norms& norms, const judge::VocalNorms& vocalNorms)
{
    if (! inputs.mix.valid)
        return {};
    auto findings = Fundamentals (inputs, norms).run();
    // A default-constructed reference stands in for the genre one, so the general judge runs with
    // no genre data filled in here.
    mix::Reference none;
    for (auto& f : judge::judge (inputs, none, vocalNorms))
        findings.push_back (std::move (f));
    // Ranking has to wait until both lists are merged, or the appended findings would stay behind
    // the fundamentals whatever their weight.
    judge::rank (findings);
    return findings;
}

// Being 2 dB too wide in the lows and 1 dB too muddy gives a distance of 0.5 * 2 + 1 = 2; staying
// within both limits gives 0. harshTiltDb becomes the excess over the norm, computed from the
// descriptor and not from the old field, so a second call changes nothing. bandZ is cleared
// because there is no reference to deviate from.
void applyFundamentals (health::Metrics& metrics, const Norms& norms)
{
    if (! metrics.valid)
        return;
    metrics.bandZ.fill (0.0);
    metrics.distance = 0.5 * positive (metrics.lowWidthDb - norms.lowWidthDb) + positive (metrics.mudDb - norms.mudDb);
    metrics.harshTiltDb = harshTiltDb (metrics.descriptor) - norms.harshTiltDb;
}

health::Score score (const health::Metrics& after, const health::Metrics* before, const Norms& norms)
{
    // Brings in the shape, vocal and distortion parts, the penalties relative to the earlier mix,
    // and the vetoes.
    auto s = health::score (after, before, mix::Reference {});
    if (! after.valid)
        return s;
    // Added on top of the relative penalties: a crest 1.5 dB under the minimum costs 1 more, and
    // so does a correlation 0.1 too low.
    s.dynamics += positive (norms.minCrestDb - after.crestDb) / 1.5 + positive (norms.minLoudnessRangeLu - after.lra) / 1.5;
    s.mono += positive (norms.minCorrelation - after.correlation) / 0.1;
    // Replaces the harsh part instead of adding to it, since the tilt was already counted there
    // with a free 1.5 dB. The norm is already taken off harshTiltDb, so any positive value costs.
    s.harsh = positive (after.sibilanceDb - norms.sibilanceDb) / 1.5 + positive (after.harshTiltDb) / 1.5;
    // health::score set total from the parts as they were before these changes, so it must be
    // computed again.
    s.total = -health::weightedPenalty (s);
    return s;
}
} // namespace vesk::brain::neutral
