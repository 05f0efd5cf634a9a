/*
 * Compares a mix's measured features with those of a reference record and turns the larger
 * differences into findings with suggested settings. A Target is built from a descriptor or parsed
 * from its stored form, and parse rejects a form lacking a required feature because compare looks
 * features up with at(), which throws on a missing key. compare works through the spectrum bands,
 * the voice region, the stereo width and the loudness in that order, then sorts the findings.
 * Balance moves that share a gain are reduced to one owner in between. The table of differences is
 * filled whether or not a finding arises.
 */
#include "brain/mix/ReferenceMatch.h"

#include "brain/base/Json.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::refmatch
{
namespace
{
using judge::oneDecimal;
using json::object;

// One spectrum band and the master controls that can correct it. The key is completed to
// "balance_" or "width_" plus key for the feature maps, and frequency is the value proposed for
// frequencyParameter. The two parameter names must differ only in their ending, Freq against Gain,
// since giveSharedGainsOneOwner derives one from the other.
struct Band
{
    const char* key;
    const char* label;
    const char* frequencyParameter;
    double frequency;
    const char* gainParameter;
};

constexpr Band bands[] = {
    { "sub", "Sub-bass (under 60 Hz)", "masterLowShelfFreq", 60.0, "masterLowShelfGain" },
    { "low", "Low end (60-250 Hz)", "masterLowShelfFreq", 120.0, "masterLowShelfGain" },
    { "lowMid", "Low mids (250-800 Hz)", "midFreq", 400.0, "midGain" },
    { "mid", "Mids (800 Hz-2.5 kHz)", "midFreq", 1600.0, "midGain" },
    { "presence", "Presence (2.5-6 kHz)", "midFreq", 4000.0, "midGain" },
    { "air", "Air (above 6 kHz)", "masterHighShelfFreq", 10000.0, "masterHighShelfGain" },
};

// The average in compare divides by a fixed 4, so a change in the number of entries here needs the
// same change there.
constexpr const char* widthBands[] = { "lowMid", "mid", "presence", "air" };

int severityOf (double absoluteDifference)
{
    // Callers apply their own minimum first, so 1 is the lowest grade: 1.5 gives 1, 2.5 gives 2
    // and 4.0 gives 3.
    return absoluteDifference >= 4.0 ? 3 : absoluteDifference >= 2.5 ? 2 : 1;
}

// The judge's move builders, over this comparison's context.
judge::Inputs inputsOf (const Context& context)
{
    judge::Inputs inputs;
    inputs.masterTrack = context.masterTrack;
    inputs.currentValue = context.currentValue;
    return inputs;
}

double db (double power)
{
    // The floor keeps the logarithm finite: zero power gives -200 dB instead of minus infinity.
    return 10.0 * std::log10 (std::max (1.0e-20, power));
}

double voiceOverLow (const std::map<juce::String, double>& f)
{
    // Levels in dB cannot be added directly, so each band is turned back into power before
    // summing. With mid and presence at -10 dB and sub and low at -7 dB, the sums are about -7 and
    // -4 dB, and the result is -3 dB.
    const auto power = [&] (const char* key) { return std::pow (10.0, f.at (juce::String ("balance_") + key) / 10.0); };
    return db (power ("mid") + power ("presence")) - db (power ("sub") + power ("low"));
}

double tenth (double x)
{
    return roundToDecimals (x, 1);
}

// Shared gains (the low shelf of sub and low, the mid band of three bands) go
// to the finding with the largest difference; the earlier band wins a tie.
void giveSharedGainsOneOwner (std::vector<judge::Finding>& findings)
{
    // Maps each gain parameter to the strength and index of the finding that keeps it. The map
    // must be complete before any move is erased, since a later finding can still take a gain
    // over.
    std::map<juce::String, std::pair<double, size_t>> owner;
    for (size_t i = 0; i < findings.size(); ++i)
        for (const auto& m : findings[i].moves)
            if (m.parameter.endsWith ("Gain"))
            {
                const auto strength = std::abs (findings[i].magnitude);
                auto it = owner.find (m.parameter);
                // The strict comparison is what leaves a tie with the earlier band.
                if (it == owner.end() || strength > it->second.first)
                    owner[m.parameter] = { strength, i };
            }
    const auto ownedElsewhere = [&] (const juce::String& gain, size_t i) {
        const auto it = owner.find (gain);
        return it != owner.end() && it->second.second != i;
    };
    // A finding that loses its gain keeps its text and figures. If sub is 2 dB above and low 5 dB
    // below, low keeps the shelf and the sub finding remains without moves.
    for (size_t i = 0; i < findings.size(); ++i)
    {
        auto& moves = findings[i].moves;
        moves.erase (std::remove_if (moves.begin(), moves.end(),
                                     [&] (const judge::Move& m) {
                                         if (m.parameter.endsWith ("Gain"))
                                             return ownedElsewhere (m.parameter, i);
                                         // A frequency follows its gain, for example
                                         // masterLowShelfFreq is looked up as masterLowShelfGain.
                                         // Otherwise the losing band would still shift the filter
                                         // that the winning band sets.
                                         if (m.parameter.endsWith ("Freq"))
                                             return ownedElsewhere (m.parameter.dropLastCharacters (4) + "Gain", i);
                                         return false;
                                     }),
                     moves.end());
    }
}
} // namespace

juce::String storedStem (const juce::String& name)
{
    juce::String stem;
    // The limit counts the characters kept, not those read, so "My Song #2" becomes "MySong2" and
    // punctuation uses up none of the 40.
    for (auto p = name.getCharPointer(); ! p.isEmpty() && stem.length() < 40; ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            stem += juce::String::charToString (c);
    }
    return stem.isEmpty() ? juce::String ("record") : stem;
}

Target Target::from (const juce::String& name, const mix::MixDescriptor& descriptor)
{
    return { name, descriptor.seconds, descriptor.features() };
}

juce::var Target::toVar() const
{
    // The juce::var made from this pointer below takes shared ownership of the object, so it is
    // not deleted here.
    auto* values = new juce::DynamicObject();
    for (const auto& [key, value] : features)
        values->setProperty (key, roundToDecimals (value, 3));
    return object ({ { "version", 1 }, { "name", name }, { "seconds", tenth (seconds) }, { "features", juce::var (values) } });
}

std::optional<Target> Target::parse (const juce::var& value)
{
    // A version that is missing, a string or a boolean fails the type test, so "1" in quotes is
    // rejected.
    const auto version = value["version"];
    if (value.getDynamicObject() == nullptr || ! (version.isInt() || version.isInt64() || version.isDouble())
        || static_cast<int> (version) != 1)
        return std::nullopt;
    auto* values = value["features"].getDynamicObject();
    if (values == nullptr)
        return std::nullopt;

    Target t;
    t.name = value["name"].isVoid() ? juce::String() : value["name"].toString();
    t.seconds = static_cast<double> (value["seconds"]);
    for (const auto& member : values->getProperties())
    {
        // A value that is not a number is skipped here; if the feature is required, the check
        // below then rejects the whole form.
        if (const auto number = json::number (member.value))
            t.features[member.name.toString()] = *number;
    }

    // Fifteen keys: these three plus a balance and a width for each of the six bands. A feature
    // that compare newly reads with at() must be added here as well, or an older stored form would
    // pass and then throw.
    juce::StringArray required { "lufs", "lra", "crest" };
    for (const auto& band : bands)
        required.addArray ({ juce::String ("balance_") + band.key, juce::String ("width_") + band.key });
    for (const auto& key : required)
        if (t.features.count (key) == 0)
            return std::nullopt;
    return t;
}

Match compare (const mix::MixDescriptor& mixDescriptor, const Target& target, const Context& context)
{
    const auto M = mixDescriptor.features();
    const auto& R = target.features;
    const auto inputs = inputsOf (context);
    std::vector<judge::Finding> findings;

    juce::Array<juce::var> bandRows;
    for (const auto& band : bands)
    {
        const auto key = juce::String ("balance_") + band.key;
        const double m = M.at (key), r = R.at (key), d = m - r;
        // Each figure is rounded on its own, so they may not subtract exactly: -10.04 and -8.06
        // show as -10.0 and -8.1, with a difference of -2.0.
        bandRows.add (object ({ { "band", band.key }, { "label", band.label }, { "mixDb", tenth (m) }, { "recordDb", tenth (r) },
                                { "differenceDb", tenth (d) } }));
        if (std::abs (d) < 1.5)
            continue;
        auto& f = judge::addFinding (findings, juce::String ("match.balance.") + band.key, "mix", severityOf (std::abs (d)), m, d);
        // A single record gives one value and no spread, so all three fields carry it.
        f.reference = mix::FeatureStat { r, r, r };
        f.text = juce::String (band.label) + " is " + oneDecimal (std::abs (d)) + " dB " + (d > 0.0 ? "above" : "below") + " the record ("
                 + oneDecimal (m) + " dB of the spectrum against " + oneDecimal (r) + ").";
        f.moves.push_back (judge::moveTo (inputs, context.masterTrack, "master", band.frequencyParameter, band.frequency, "Hz"));
        // Corrects 70% of the difference in the opposite direction, by at most 4 dB: 3 dB above
        // the record suggests -2.1 dB, and 8 dB below is held at +4 dB.
        f.moves.push_back (judge::gainMove (inputs, context.masterTrack, "master", band.gainParameter, std::clamp (-0.7 * d, -4.0, 4.0),
                                            -6.0, 6.0, "dB"));
    }
    // Must run while the list holds only balance findings, because ownership goes by parameter
    // name alone and ignores the track a move belongs to.
    giveSharedGainsOneOwner (findings);

    const double vm = voiceOverLow (M), vr = voiceOverLow (R), dv = vm - vr;
    if (std::abs (dv) >= 2.0)
    {
        auto& f = judge::addFinding (findings, "match.voice", "mix", severityOf (std::abs (dv)), vm, dv);
        f.reference = mix::FeatureStat { vr, vr, vr };
        f.text = "Against the low end, the voice region (800 Hz-6 kHz) sits " + oneDecimal (std::abs (dv)) + " dB "
                 + (dv < 0.0 ? "lower" : "higher") + " than on the record (" + oneDecimal (vm) + " dB against " + oneDecimal (vr)
                 + "). This is estimated from each mix as a whole, since the record cannot be split into voice and beat.";
        // Half the difference, at most 3 dB: a voice region 4 dB lower than the record's suggests
        // +2 dB. Without a vocal track the finding stands with no move.
        if (context.vocalTrack.isNotEmpty())
            f.moves.push_back (judge::gainMove (inputs, context.vocalTrack, "vocal", "outputGain", std::clamp (-0.5 * dv, -3.0, 3.0), -24.0,
                                                24.0, "dB"));
    }

    // Averages the dB values of the four bands from 250 Hz up; dw equals wm - wr, so a negative
    // value means the mix is narrower.
    double dw = 0.0, wm = 0.0, wr = 0.0;
    for (const auto* band : widthBands)
    {
        const auto key = juce::String ("width_") + band;
        dw += M.at (key) - R.at (key);
        wm += M.at (key);
        wr += R.at (key);
    }
    dw /= 4.0;
    wm /= 4.0;
    wr /= 4.0;
    if (std::abs (dw) >= 2.0)
    {
        auto& f = judge::addFinding (findings, "match.width", "mix", severityOf (std::abs (dw)), wm, dw);
        f.reference = mix::FeatureStat { wr, wr, wr };
        f.text = "The mix is " + oneDecimal (std::abs (dw)) + " dB " + (dw < 0.0 ? "narrower" : "wider")
                 + " than the record from 250 Hz up (side against mid " + oneDecimal (wm) + " dB, the record " + oneDecimal (wr) + " dB).";
        // The 0.0 is replaced on the next line, because the suggestion scales the current width
        // that moveTo returns in the move. An unknown width counts as 100%: 2 dB too wide gives
        // about 79%, while 6 dB too narrow gives about 200% and is held at 150%.
        auto move = judge::moveTo (inputs, context.masterTrack, "master", "width", 0.0, "%");
        move.suggested = std::clamp (move.current.value_or (100.0) * std::pow (10.0, dw / -20.0), 60.0, 150.0);
        f.moves.push_back (move);
    }

    const double lm = M.at ("lufs"), lr = R.at ("lufs"), dl = lm - lr;
    if (std::abs (dl) >= 1.0)
    {
        auto& f = judge::addFinding (findings, "match.loudness", "mix", 1, lm, dl);
        f.reference = mix::FeatureStat { lr, lr, lr };
        f.text = "The record measures " + oneDecimal (lr) + " LUFS and this mix " + oneDecimal (lm) + " LUFS as captured, "
                 + oneDecimal (std::abs (dl)) + " LU " + (dl < 0.0 ? "quieter" : "louder")
                 + ". Set the Master's target to the record's level and let measure_master find the limiter drive.";
        // The record's level is limited to -24 to -6 LUFS, so a record at -5.2 LUFS suggests -6.
        f.moves.push_back (
            judge::moveTo (inputs, context.masterTrack, "master", "targetLufs", std::clamp (tenth (lr), -24.0, -6.0), "LUFS"));
    }

    // Highest severity first, then the largest magnitude. Being stable, the sort leaves equal
    // findings in the order they were added: bands, voice, width, loudness.
    std::stable_sort (findings.begin(), findings.end(), [] (const judge::Finding& a, const judge::Finding& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return std::abs (a.magnitude) > std::abs (b.magnitude);
    });

    Match match;
    match.findings = std::move (findings);
    match.differences = object ({
        { "bands", bandRows },
        { "voiceOverLowEndDb", object ({ { "mixDb", tenth (vm) }, { "recordDb", tenth (vr) }, { "differenceDb", tenth (dv) }, { "estimated", true } }) },
        { "widthDb", object ({ { "mixDb", tenth (wm) }, { "recordDb", tenth (wr) }, { "differenceDb", tenth (dw) } }) },
        { "loudness", object ({ { "mixLufs", tenth (lm) }, { "recordLufs", tenth (lr) }, { "differenceLu", tenth (dl) },
                                { "mixLoudnessRangeLu", tenth (M.at ("lra")) }, { "recordLoudnessRangeLu", tenth (R.at ("lra")) },
                                { "mixCrestDb", tenth (M.at ("crest")) }, { "recordCrestDb", tenth (R.at ("crest")) } }) },
    });
    return match;
}
} // namespace vesk::brain::refmatch
