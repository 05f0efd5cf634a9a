/*
 * Measures a mix against a genre reference and its vocals against fixed limits, and turns each
 * deviation into a finding: an id, a severity, a sentence and suggested plug-in moves. judge()
 * turns away an invalid mix, then a short-lived Judge object builds the feature map once and runs
 * its rules in order, each appending to one shared findings vector. Most mix rules divide the
 * distance from the reference median by its spread to get a score z, while vocal rules work in
 * plain decibels. rank() comes last, because it decides which finding keeps a move that several
 * suggest. The helpers after the class build moves and findings, and toVar() and contextVs() write
 * results out.
 */
#include "brain/mix/Judge.h"

#include "brain/base/Rounding.h"
#include "brain/mix/Spectrum.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::judge
{
namespace
{
// juce::var holds the DynamicObject by reference count, so the raw new needs no delete. Values are
// rounded here only, after all judging was done on the full numbers.
juce::var statToVar (const mix::FeatureStat& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("median", roundToDecimals (s.median, 1));
    o->setProperty ("q1", roundToDecimals (s.q1, 1));
    o->setProperty ("q3", roundToDecimals (s.q3, 1));
    return juce::var (o);
}

// Mix rules call this only once the score has reached 1.5, so severity 1 covers 1.5 up to 2. A
// score of 2.4 gives 2 and anything from 3.0 gives 3.
int severityOf (double strength)
{
    return strength >= 3.0 ? 3 : strength >= 2.0 ? 2 : 1;
}

// The floor of 1 keeps z finite and calm when the quartiles nearly coincide: q1 -12 and q3 -11
// give 0.74, which counts as 1.0, while a range of 2.698 gives 2.0.
double spreadOf (const mix::FeatureStat& s)
{
    return std::max (1.0, mix::robustSpread (s));
}

// The first text is appended to "balance_" to form the feature key and also ends the finding id;
// the second opens the sentence. The keys must match the band names the descriptor builds its
// features from, since balance() reads them with at().
const std::array<std::pair<const char*, const char*>, 6> bandInfo { {
    { "sub", "Sub-bass (under 60 Hz)" },
    { "low", "Low end (60-250 Hz)" },
    { "lowMid", "Low mids (250-800 Hz)" },
    { "mid", "Mids (800 Hz-2.5 kHz)" },
    { "presence", "Presence (2.5-6 kHz)" },
    { "air", "Air (above 6 kHz)" },
} };

// One band in which the beat can cover the voice, with what is needed to name it, find the
// responsible beat and cut there.
struct Region
{
    // Index into vocalToBeat, so it must stay within 0 to 5.
    int band;
    const char* key;
    const char* label;
    const char* balanceKey;
    double hz;
    // Joined with "Freq" and "Gain" to form the two parameter names of the cut on the beat's
    // track.
    const char* prefix;
};

// Mid and presence share "peak2", so when both are masked by the same beat, rank() leaves that
// beat's peak2 moves with the stronger finding only.
const std::array<Region, 3> regions { {
    { 2, "lowMid", "low mids (250-800 Hz)", "balance_lowMid", 300.0, "peak1" },
    { 3, "mid", "mids (800 Hz-2.5 kHz)", "balance_mid", 1500.0, "peak2" },
    { 4, "presence", "presence region (2.5-6 kHz)", "balance_presence", 3500.0, "peak2" },
} };

// Keeps references to its three arguments and a pointer into inputs.vocals, so all of them must
// outlive the object.
class Judge
{
public:
    Judge (const Inputs& in, const mix::Reference& ref, const VocalNorms& n) : inputs (in), reference (ref), norms (n)
    {
        // The first vocal flagged as lead wins. Without a flag the first vocal in the list stands
        // in, and with no vocals the pointer stays null, which the mix rules test before
        // suggesting vocal moves.
        for (const auto& v : inputs.vocals)
            if (v.lead)
            {
                lead = &v;
                break;
            }
        if (lead == nullptr && ! inputs.vocals.empty())
            lead = &inputs.vocals.front();
    }

    std::vector<Finding> run()
    {
        // Must come before balance() and width(), which read this map with at() and would throw on
        // an empty one.
        features = inputs.mix.features();
        balance();
        width();
        sibilance();
        mud();
        for (const auto& v : inputs.vocals)
            vocal (v);
        rank (findings);
        // The explicit move is needed because findings is a member, which a plain return would
        // copy. It leaves the object spent, so run() is meant for one call.
        return std::move (findings);
    }

private:
    // The reference points into the growing vector and dies when the next finding is added, so
    // each rule finishes the text and moves of one finding before starting another.
    Finding& add (const juce::String& id, const juce::String& scope, int severity, double measured, double magnitude)
    {
        return addFinding (findings, id, scope, severity, measured, magnitude);
    }

    Move master (const juce::String& parameter, double value, const juce::String& unit) const
    {
        return moveTo (inputs, inputs.masterTrack, "master", parameter, value, unit);
    }

    Move masterGain (const juce::String& parameter, double delta) const
    {
        return gainMove (inputs, inputs.masterTrack, "master", parameter, delta, -6.0, 6.0, "dB");
    }

    void balance()
    {
        for (const auto& [key, label] : bandInfo)
        {
            const juce::String featureKey = juce::String ("balance_") + key;
            // A band the reference has no statistics for is passed over, not treated as zero.
            const auto* stat = reference.find (featureKey);
            if (stat == nullptr)
                continue;
            // Here d is the distance from the median in decibels and z the same distance in
            // spreads. Both must be large: d 1.8 over a spread of 1 fails the decibel test, and d
            // 2.5 over a spread of 2 gives z 1.25 and fails the other.
            const double v = features.at (featureKey), d = v - stat->median, z = d / spreadOf (*stat);
            if (std::abs (d) < 2.0 || std::abs (z) < 1.5)
                continue;
            auto& f = add ("mix.balance." + juce::String (key), "mix", severityOf (std::abs (z)), v, z);
            f.reference = *stat;
            f.text = juce::String (label) + " is " + oneDecimal (std::abs (d)) + " dB " + (d > 0.0 ? "above" : "below") + " the "
                     + reference.genre + " references (" + oneDecimal (v) + " dB of the spectrum against " + oneDecimal (stat->median)
                     + ", typical " + oneDecimal (stat->q1) + " to " + oneDecimal (stat->q3) + ").";
            // Corrects 60 percent of the deviation in the opposite direction, by at most 3 dB: 4
            // dB too much gives -2.4, and from 5 dB on the limit holds.
            const double delta = std::clamp (-0.6 * d, -3.0, 3.0);
            const juce::String band (key);
            // Sub and low share the master low shelf, as lowMid and mid share the master mid band.
            // When both of a pair are out of range, rank() keeps the moves of the one with the
            // larger score.
            if (band == "sub" || band == "low")
            {
                f.moves.push_back (master ("masterLowShelfFreq", band == "sub" ? 60.0 : 120.0, "Hz"));
                f.moves.push_back (masterGain ("masterLowShelfGain", delta));
            }
            else if (band == "lowMid" || band == "mid")
            {
                f.moves.push_back (master ("midFreq", band == "lowMid" ? 400.0 : 1600.0, "Hz"));
                f.moves.push_back (masterGain ("midGain", delta));
            }
            else if (band == "presence" && lead != nullptr)
            {
                // With a vocal at hand, presence is corrected on the lead's track; only without
                // one does the master mid band take over.
                f.moves.push_back (moveTo (inputs, lead->name, "vocal", "peak2Freq", 3500.0, "Hz"));
                f.moves.push_back (gainMove (inputs, lead->name, "vocal", "peak2Gain", delta, -6.0, 6.0, "dB"));
            }
            else if (band == "presence")
            {
                f.moves.push_back (master ("midFreq", 4000.0, "Hz"));
                f.moves.push_back (masterGain ("midGain", delta));
            }
            else
            {
                f.moves.push_back (master ("masterHighShelfFreq", 10000.0, "Hz"));
                f.moves.push_back (masterGain ("masterHighShelfGain", delta));
            }
        }
    }

    void width()
    {
        // Only bands that the reference has width statistics for enter the sums, and count tracks
        // how many did, so the means stay right for a partial reference.
        double differences = 0.0, spreads = 0.0, values = 0.0, medians = 0.0;
        int count = 0;
        for (const auto* band : { "lowMid", "mid", "presence", "air" })
        {
            const juce::String key = juce::String ("width_") + band;
            if (const auto* stat = reference.find (key))
            {
                const double v = features.at (key);
                differences += v - stat->median;
                spreads += spreadOf (*stat);
                values += v;
                medians += stat->median;
                ++count;
            }
        }
        if (count == 0)
            return;
        // The score is the mean difference over the mean spread. Differences adding up to -12 over
        // four bands give D -3, and spreads adding up to 6 give 1.5, so Z is -2.
        const double D = differences / count, Z = D / (spreads / count);
        if (std::abs (D) < 2.0 || std::abs (Z) < 1.5)
            return;
        const double meanValue = values / count, meanMedian = medians / count;
        auto& f = add ("mix.width", "mix", severityOf (std::abs (Z)), meanValue, Z);
        // The averaged entry has no quartiles of its own, so the mean median fills all three
        // fields.
        f.reference = mix::FeatureStat { meanMedian, meanMedian, meanMedian };
        f.text = "The mix is " + oneDecimal (std::abs (D)) + " dB " + (D < 0.0 ? "narrower" : "wider") + " than the " + reference.genre
                 + " references from 250 Hz up (side against mid " + oneDecimal (meanValue) + " dB, references " + oneDecimal (meanMedian) + " dB).";
        // The value 0 is a placeholder; the move is built first because the suggestion depends on
        // the current width it looks up.
        auto move = master ("width", 0.0, "%");
        // Scales the present width, or 100 percent when unknown, by the inverse of the level
        // difference. D -3 gives a factor of 1.41 and so 141 percent; D -6 would give about 200
        // and is held at 150.
        move.suggested = std::clamp (move.current.value_or (100.0) * std::pow (10.0, D / -20.0), 60.0, 150.0);
        f.moves.push_back (move);
    }

    void sibilance()
    {
        const auto* stat = reference.find ("sibilance");
        if (stat == nullptr)
            return;
        const double v = inputs.mix.sibilanceDb, d = v - stat->median, z = d / spreadOf (*stat);
        // The two directions are not symmetric: 1.5 dB too bright is enough for a finding, while a
        // dark top end must be at least 3 dB under the median. The spread is positive, so z has
        // the sign of d.
        if (d >= 1.5 && z >= 1.5)
        {
            auto& f = add ("mix.sibilance", "mix", severityOf (z), v, z);
            f.reference = *stat;
            f.text = "Sibilance is " + oneDecimal (d) + " dB hot against the " + reference.genre + " references (5-9 kHz is " + oneDecimal (v)
                     + " dB against 1-4 kHz, references " + oneDecimal (stat->median) + "), strongest near "
                     + hotspotText (inputs.mix.sibilanceHotspotHz) + " Hz.";
            if (lead != nullptr)
                f.moves = deEss (inputs, lead->name, inputs.mix.sibilanceHotspotHz, d);
        }
        else if (d <= -3.0 && z <= -1.5)
        {
            auto& f = add ("mix.dark", "mix", severityOf (std::abs (z)), v, z);
            f.reference = *stat;
            f.text = "The top end is " + oneDecimal (std::abs (d)) + " dB darker than the " + reference.genre + " references (5-9 kHz is "
                     + oneDecimal (v) + " dB against 1-4 kHz, references " + oneDecimal (stat->median) + ").";
            if (lead != nullptr)
            {
                f.moves.push_back (moveTo (inputs, lead->name, "vocal", "highShelfFreq", 9000.0, "Hz"));
                // d is -3 or lower here, so the lift starts at 1.5 dB and reaches its limit of 3
                // dB at d -6.
                f.moves.push_back (gainMove (inputs, lead->name, "vocal", "highShelfGain", std::clamp (-0.5 * d, 0.0, 3.0), -6.0, 6.0, "dB"));
            }
        }
    }

    void mud()
    {
        const auto* stat = reference.find ("mud");
        if (stat == nullptr)
            return;
        const double v = inputs.mix.mudDb, d = v - stat->median, z = d / spreadOf (*stat);
        // Too much needs 1.5 dB, too little needs 3 dB. A d of -2.5 therefore returns here even
        // when its score is high.
        if (std::abs (d) < 1.5 || std::abs (z) < 1.5 || (d < 0.0 && d > -3.0))
            return;
        auto& f = add ("mix.mud", "mix", severityOf (std::abs (z)), v, z);
        f.reference = *stat;
        if (d > 0.0)
        {
            f.text = "The mix is muddy: 200-400 Hz sits " + oneDecimal (d) + " dB higher against the rest than in the " + reference.genre
                     + " references (" + oneDecimal (v) + " dB against " + oneDecimal (stat->median) + ").";
            // Takes off the whole excess up to 3.5 dB: d 2 gives -2, d 5 gives -3.5.
            const double delta = std::clamp (-d, -3.5, -1.5);
            // The cut goes to the valid beat that has the highest mud value itself; the master is
            // touched only when no beat is valid.
            if (const auto* beat = strongestBeat (inputs.beats, [] (const BeatInput& b) { return b.mix.mudDb; }))
            {
                f.moves.push_back (moveTo (inputs, beat->name, "track", "peak1Freq", 300.0, "Hz"));
                f.moves.push_back (gainMove (inputs, beat->name, "track", "peak1Gain", delta, -6.0, 6.0, "dB"));
            }
            else
            {
                f.moves.push_back (master ("midFreq", 300.0, "Hz"));
                f.moves.push_back (masterGain ("midGain", delta));
            }
        }
        else
        {
            f.text = "The mix is thin: 200-400 Hz sits " + oneDecimal (std::abs (d)) + " dB lower against the rest than in the " + reference.genre
                     + " references (" + oneDecimal (v) + " dB against " + oneDecimal (stat->median) + ").";
            // These are the same master parameters the lowMid and mid balance rules use, so rank()
            // may leave this finding without moves.
            f.moves.push_back (master ("midFreq", 300.0, "Hz"));
            f.moves.push_back (masterGain ("midGain", std::clamp (-0.5 * d, 0.0, 3.0)));
        }
    }

    // Judges one vocal against the fixed limits in norms, independent of the genre reference. The
    // masking part further down runs for flagged leads only.
    void vocal (const VocalInput& v)
    {
        if (! v.mix.valid)
            return;
        const auto& name = v.name;
        // Severity steps by decibels over the limit instead of by spreads. With a limit of 7, a
        // measured 10.5 gives e 3.5 and severity 2. The same e becomes the magnitude, which rank()
        // sorts together with the scores of the mix findings.
        if (const double e = v.mix.sibilanceDb - norms.sibilanceLimitDb; e > 0.0)
        {
            auto& f = add (name + ".sibilance", name, e >= 6.0 ? 3 : e >= 3.0 ? 2 : 1, v.mix.sibilanceDb, e);
            f.text = "Sibilance on " + name + " is " + oneDecimal (e) + " dB hot " + inputs.sourcePhrase + ": 5-9 kHz is "
                     + oneDecimal (v.mix.sibilanceDb) + " dB against 1-4 kHz (takes of this kind stay under " + oneDecimal (norms.sibilanceLimitDb)
                     + "), hottest near " + hotspotText (v.mix.sibilanceHotspotHz) + " Hz.";
            // On the lead track this competes with the mix sibilance finding for the same two
            // parameters, and the larger magnitude keeps them.
            f.moves = deEss (inputs, name, v.mix.sibilanceHotspotHz, e);
        }
        if (const double e = v.mix.mudDb - norms.mudLimitDb; e > 0.0)
        {
            auto& f = add (name + ".mud", name, e >= 5.0 ? 3 : e >= 2.5 ? 2 : 1, v.mix.mudDb, e);
            f.text = name + " carries " + oneDecimal (e) + " dB too much at 200-400 Hz " + inputs.sourcePhrase + " (" + oneDecimal (v.mix.mudDb)
                     + " dB against the rest, takes of this kind stay under " + oneDecimal (norms.mudLimitDb) + ").";
            f.moves.push_back (moveTo (inputs, name, "vocal", "peak1Freq", 300.0, "Hz"));
            // Even a slight excess of 0.4 dB suggests a 1.5 dB cut, and anything above 4 dB stops
            // at -4.
            f.moves.push_back (gainMove (inputs, name, "vocal", "peak1Gain", std::clamp (-e, -4.0, -1.5), -6.0, 6.0, "dB"));
        }
        // Tests the vocal's own flag, so a vocal that became lead only by standing first in the
        // list gets no masking check.
        if (! v.lead || ! v.vocalToBeat)
            return;
        const auto& toBeat = *v.vocalToBeat;
        // The voice's best band among the three regions is the yardstick. With values 4, -3 and -6
        // the gaps are 0, 7 and 10, so at an allowance of 6 mid and presence are candidates and
        // presence comes first.
        const double best = std::max ({ toBeat[2], toBeat[3], toBeat[4] });
        std::vector<std::pair<const Region*, double>> candidates;
        for (const auto& r : regions)
            if (const double g = best - toBeat[(size_t) r.band]; g >= norms.maskingAllowanceDb)
                candidates.emplace_back (&r, g);
        std::stable_sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
        // With a positive allowance the best band has gap 0 and is never a candidate, so this
        // limit matters only for an allowance of zero or less.
        if (candidates.size() > 2)
            candidates.resize (2);
        for (const auto& [region, g] : candidates)
        {
            const double value = toBeat[(size_t) region->band];
            // Severity is never 1 here: it is 2 from the allowance on and 3 once the gap is 6 dB
            // beyond it. The magnitude counts only the part above the allowance.
            auto& f = add (name + ".masked." + region->key, name, g >= norms.maskingAllowanceDb + 6.0 ? 3 : 2, value, g - norms.maskingAllowanceDb);
            f.text = "The beat masks " + name + " in the " + region->label + ": against the beat the voice is " + oneDecimal (value) + " dB there, "
                     + oneDecimal (g) + " dB less than where it sits best.";
            const juce::String balanceKey (region->balanceKey);
            // Picks the beat with the largest share of its own power in this region. Each call
            // rebuilds that beat's full feature map.
            if (const auto* beat = strongestBeat (inputs.beats, [&] (const BeatInput& b) { return b.mix.features().at (balanceKey); }))
            {
                f.moves.push_back (moveTo (inputs, beat->name, "track", juce::String (region->prefix) + "Freq", region->hz, "Hz"));
                f.moves.push_back (gainMove (inputs, beat->name, "track", juce::String (region->prefix) + "Gain", -2.5, -6.0, 6.0, "dB"));
            }
            // Only presence also lifts the voice, by 2 dB at the frequency where the beat is cut
            // by 2.5 dB.
            if (region->band == 4)
            {
                f.moves.push_back (moveTo (inputs, name, "vocal", "peak2Freq", 3500.0, "Hz"));
                f.moves.push_back (gainMove (inputs, name, "vocal", "peak2Gain", 2.0, -6.0, 6.0, "dB"));
            }
        }
    }

    const Inputs& inputs;
    const mix::Reference& reference;
    const VocalNorms& norms;
    // Points into inputs.vocals, not owned; null when there are no vocals.
    const VocalInput* lead = nullptr;
    std::map<juce::String, double> features;
    std::vector<Finding> findings;
};
} // namespace

// The returned reference is valid only until the vector grows again.
Finding& addFinding (std::vector<Finding>& findings, const juce::String& id, const juce::String& scope, int severity, double measured,
                     double magnitude)
{
    auto& f = findings.emplace_back();
    f.id = id;
    f.scope = scope;
    f.severity = severity;
    f.measured = measured;
    f.magnitude = magnitude;
    return f;
}

const BeatInput* strongestBeat (const std::vector<BeatInput>& beats, const std::function<double (const BeatInput&)>& value)
{
    const BeatInput* best = nullptr;
    double bestValue = 0.0;
    // The null test lets the first valid beat win whatever its value, so negative decibel values
    // compare properly although bestValue starts at 0.
    for (const auto& b : beats)
        if (b.mix.valid)
            if (const double v = value (b); best == nullptr || v > bestValue)
            {
                best = &b;
                bestValue = v;
            }
    return best;
}

juce::String oneDecimal (double x)
{
    // Rounding comes first, so the text follows the project's rounding rule, and the second
    // argument keeps the decimal: 3 becomes "3.0".
    return juce::String (roundToDecimals (x, 1), 1);
}

juce::String hotspotText (double hz)
{
    // 6840 becomes 68.4, then 68, then "6800"; the tie at 6850 goes to the even 68 and also reads
    // "6800".
    return juce::String (roundHalfEven (hz / 100.0) * 100);
}

Move moveTo (const Inputs& inputs, const juce::String& track, const juce::String& role, const juce::String& parameter, double value,
             const juce::String& unit)
{
    Move m;
    m.track = track;
    m.role = role;
    m.parameter = parameter;
    m.unit = unit;
    m.suggested = value;
    // Calling an empty std::function throws, so without a lookup the current value simply stays
    // unset.
    if (inputs.currentValue)
        m.current = inputs.currentValue (track, parameter);
    return m;
}

Move gainMove (const Inputs& inputs, const juce::String& track, const juce::String& role, const juce::String& parameter, double delta,
               double lowest, double highest, const juce::String& unit)
{
    // The 0 is replaced on the next line; moveTo() is used for the lookup of the present value. A
    // present 5 dB plus 3 is held at a highest of 6.
    auto m = moveTo (inputs, track, role, parameter, 0.0, unit);
    m.suggested = std::clamp (m.current.value_or (0.0) + delta, lowest, highest);
    return m;
}

std::vector<Move> deEss (const Inputs& inputs, const juce::String& track, double hotspotHz, double excessDb)
{
    // A hotspot of 0, meaning none was found, becomes 5000 Hz. The amount grows by 6 points per
    // decibel between 10 and 40: 1 dB gives 10, 5 dB gives 30. It is added to the present amount
    // and kept within 0 to 100.
    return { moveTo (inputs, track, "vocal", "deessFreq", std::clamp (hotspotHz, 5000.0, 9000.0), "Hz"),
             gainMove (inputs, track, "vocal", "deessAmount", std::clamp (6.0 * excessDb, 10.0, 40.0), 0.0, 100.0, "%") };
}

void rank (std::vector<Finding>& findings)
{
    // This first order decides who owns a contested move. It ignores severity, so a finding with
    // lower severity but larger magnitude keeps the move.
    std::stable_sort (findings.begin(), findings.end(),
                      [] (const Finding& a, const Finding& b) { return std::abs (a.magnitude) > std::abs (b.magnitude); });
    // Spans all findings, so a parameter claimed once on a track is dropped from every later one.
    // A finding that loses all its moves still stays in the list.
    std::vector<std::pair<juce::String, juce::String>> suggested;
    for (auto& f : findings)
    {
        std::vector<Move> kept;
        for (auto& m : f.moves)
        {
            // Copies both strings, so m can be moved from below without harming the entry.
            const std::pair<juce::String, juce::String> pair { m.track, m.parameter };
            if (std::find (suggested.begin(), suggested.end(), pair) != suggested.end())
                continue;
            suggested.push_back (pair);
            kept.push_back (std::move (m));
        }
        f.moves = std::move (kept);
    }
    // The second order is the one readers see. Stable sorting keeps the order of appending for
    // findings equal in both severity and magnitude.
    std::stable_sort (findings.begin(), findings.end(), [] (const Finding& a, const Finding& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return std::abs (a.magnitude) > std::abs (b.magnitude);
    });
}

juce::var Finding::toVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("scope", scope);
    o->setProperty ("severity", severity);
    o->setProperty ("finding", text);
    o->setProperty ("measured", roundToDecimals (measured, 1));
    juce::Array<juce::var> list;
    for (const auto& m : moves)
    {
        auto* move = new juce::DynamicObject();
        move->setProperty ("track", m.track);
        move->setProperty ("role", m.role);
        move->setProperty ("parameter", m.parameter);
        move->setProperty ("suggested", roundToDecimals (m.suggested, 1));
        move->setProperty ("unit", m.unit);
        // The key is left out when the present value is unknown, so a reader can tell that from a
        // real 0.
        if (m.current)
            move->setProperty ("current", roundToDecimals (*m.current, 1));
        list.add (juce::var (move));
    }
    o->setProperty ("suggestedMoves", list);
    if (reference)
        o->setProperty ("reference", statToVar (*reference));
    return juce::var (o);
}

juce::var contextVs (const mix::MixDescriptor& descriptor, const mix::Reference& reference)
{
    const auto features = descriptor.features();
    auto* o = new juce::DynamicObject();
    // Each pair joins a feature key with the name it is written under. A key the reference lacks
    // is omitted entirely, its measured value included.
    for (const auto& [key, name] : { std::pair { "lufs", "loudnessLufs" }, std::pair { "lra", "loudnessRangeLu" },
                                     std::pair { "crest", "crestDb" }, std::pair { "transients", "transientsPerSecond" } })
        if (const auto* stat = reference.find (key))
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("measured", roundToDecimals (features.at (key), 1));
            entry->setProperty ("median", roundToDecimals (stat->median, 1));
            entry->setProperty ("q1", roundToDecimals (stat->q1, 1));
            entry->setProperty ("q3", roundToDecimals (stat->q3, 1));
            o->setProperty (name, juce::var (entry));
        }
    // Written without quartiles, since the decay time is not among the descriptor's features.
    o->setProperty ("reverbDecaySeconds", roundToDecimals (descriptor.reverbDecaySeconds, 2));
    return juce::var (o);
}

std::vector<Finding> judge (const Inputs& inputs, const mix::Reference& reference, const VocalNorms& norms)
{
    // An invalid descriptor may hold defaults or half-filled values, which the rules would read as
    // real measurements.
    if (! inputs.mix.valid)
        return {};
    return Judge (inputs, reference, norms).run();
}
} // namespace vesk::brain::judge
