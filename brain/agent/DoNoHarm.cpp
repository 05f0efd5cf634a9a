/*
 * Keeps requested mix parameters within limits that depend on the role of the instance, unless the
 * request lifts them. Allowance::from() reads the musician's text: vocabulary words lift a whole
 * group, while values of a mentioned style are stored under "role:param" keys. capParams() then
 * changes the requested map in place in three stages, from single limits through the shared cut
 * budget on the beat to vocal compression, and returns a Capped entry with a reason for each
 * change. groupOf() is the common link, sorting a parameter into a group for movesOf() and
 * Allowance::covered().
 */
#include "brain/agent/DoNoHarm.h"

#include "brain/base/Rounding.h"
#include "brain/mix/SavedStyles.h"
#include "brain/mix/StyleTable.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::guard
{
namespace
{
double round2 (double x)
{
    return std::round (x * 100.0) / 100.0;
}

double round1 (double x)
{
    // Without the addition, a cut scaled down to nothing could be reported as "-0.0".
    return roundToStep (x, 0.1) + 0.0; // + 0.0: no negative zero
}

// A number for a reason text: one decimal, halves away from zero.
juce::String oneDecimal (double x)
{
    return juce::String (round1 (x), 1);
}

// JSON numbers only: booleans and texts are no style values.
std::optional<double> styleNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return (double) value;
    return std::nullopt;
}

const juce::String liftNote = " (the musician's own words, or a style they named, lift this)";

bool startsWith (const juce::String& id, const char* prefix)
{
    return id.startsWith (prefix);
}
} // namespace

juce::String groupName (Group group)
{
    // Indexed by the enum value, so the order here has to follow the Group enumerators. A new
    // group needs a name at its position and a higher bound below; an index outside the table
    // gives an empty string.
    static const char* const names[] = { "master width",
                                         "master EQ",
                                         "master glue compression",
                                         "EQ cuts on the beat",
                                         "vocal low cut and mud cut",
                                         "vocal presence and high-shelf boosts",
                                         "vocal compression",
                                         "vocal saturation",
                                         "de-essing" };
    const auto index = (int) group;
    return index >= 0 && index < 9 ? juce::String (names[index]) : juce::String();
}

std::optional<Group> groupOf (Role role, const juce::String& id)
{
    // The same id means different things by role: peak1Gain belongs to the beat EQ on a track but
    // to the vocal low cut on a vocal. Master and Track therefore return inside their own blocks,
    // and every other role falls through to the vocal tests.
    if (role == Role::Master)
    {
        if (id == "width")
            return Group::masterWidth;
        if (startsWith (id, "glue"))
            return Group::masterGlue;
        for (const char* eq : { "masterLowShelfFreq", "masterLowShelfGain", "midFreq", "midGain", "midQ", "masterHighShelfFreq",
                                "masterHighShelfGain" })
            if (id == eq)
                return Group::masterEq;
        return std::nullopt;
    }
    if (role == Role::Track)
    {
        if (id == "hpfFreq" || startsWith (id, "lowShelf") || startsWith (id, "peak1") || startsWith (id, "peak2")
            || startsWith (id, "highShelf"))
            return Group::beatEqCuts;
        return std::nullopt;
    }
    if (id == "hpfFreq" || startsWith (id, "lowShelf") || startsWith (id, "peak1"))
        return Group::vocalLowCut;
    if (startsWith (id, "peak2") || startsWith (id, "highShelf"))
        return Group::vocalPresence;
    // The prefix takes in compThreshold, compRatio and compMakeup together, so lifting vocal
    // compression frees all of them.
    if (startsWith (id, "comp"))
        return Group::vocalCompression;
    if (id == "saturation")
        return Group::vocalSaturation;
    if (id == "deessFreq" || id == "deessAmount")
        return Group::deEssing;
    return std::nullopt;
}

std::vector<Move> movesOf (const std::vector<Change>& changes)
{
    std::vector<Move> moves;
    for (const auto& change : changes)
    {
        // The role is optional and is dereferenced just below, so changes without one have to be
        // dropped here. Parameters outside all groups drop out as well.
        if (change.kind != ChangeKind::pluginParam || ! change.instanceRole)
            continue;
        if (const auto group = groupOf (*change.instanceRole, change.paramId))
            moves.push_back ({ *group, change.instanceId, change.paramId, change.from, change.to });
    }
    return moves;
}

const std::vector<Words>& vocabulary()
{
    // Entries are matched as plain substrings of the lower-cased request, so they must be lower
    // case, and a stem covers its endings: "saturat" matches both "saturated" and "saturation". A
    // short stem also matches inside longer words.
    static const std::vector<Words> table {
        { Group::masterWidth, { "wider", "widen", "stereo width", "more stereo", "super wide", "make it wide", "width" } },
        { Group::masterEq,
          { "master eq", "brighten the master", "brighter master", "more bass", "boost the bass", "bassier", "more low end",
            "darker master" } },
        { Group::masterGlue, { "glue", "bus compress", "master compress" } },
        { Group::beatEqCuts,
          { "beat eq", "eq the beat", "eq on the beat", "cut the beat", "carve the beat", "carve out the beat", "duck the beat",
            "make room for the vocal" } },
        { Group::vocalLowCut, { "vocal eq", "eq the vocal", "cut the mud", "low cut", "high pass", "highpass" } },
        { Group::vocalPresence, { "presence", "brighter", "bright vocal", "airy", "more air", "crisp", "cut through", "clarity" } },
        { Group::vocalCompression, { "compress", "squash", "tighter vocal", "punchy", "level out" } },
        { Group::vocalSaturation, { "saturat", "distort", "grit", "drive", "tape", "crunch", "dirty", "analog", "warm" } },
        { Group::deEssing, { "de-ess", "deess", "de ess", "sibilan" } },
    };
    return table;
}

Allowance Allowance::from (const juce::String& requestText, const StyleTable& styles)
{
    // Collects two kinds of permission. A vocabulary word switches off the limits of its group,
    // whereas a style only contributes numbers, which widen a limit just as far as the style
    // itself goes.
    Allowance allowance;
    const auto lower = requestText.toLowerCase();
    for (const auto& entry : vocabulary())
        for (const auto* word : entry.words)
            if (lower.contains (word))
                allowance.groups.insert (entry.group);

    for (const auto* style : styles.mentionedIn (requestText))
        for (const char* section : { "tuning", "tone", "space", "dynamics", "balance" })
            for (const char* role : { "vocal", "track", "master" })
                if (auto* params = style->moves.getProperty (section, {}).getProperty (role, {}).getDynamicObject())
                    for (const auto& p : params->getProperties())
                        if (const auto value = styleNumber (p.value))
                            allowance.values[juce::String (role) + ":" + p.name.toString()].push_back (*value);
    return allowance;
}

std::set<Group> Allowance::covered() const
{
    // Starts from the groups lifted by words and adds each group in which a style sets a
    // parameter. A single "vocal:compRatio" value is enough to cover vocal compression as a whole.
    // Keys without a colon, with an unknown role or with an ungrouped parameter add nothing.
    auto all = groups;
    for (const auto& [key, list] : values)
    {
        if (list.empty())
            continue;
        const auto colon = key.indexOfChar (':');
        if (colon < 0)
            continue;
        if (const auto role = parseRole (key.substring (0, colon)))
            if (const auto group = groupOf (*role, key.substring (colon + 1)))
                all.insert (*group);
    }
    return all;
}

void collectSaved (const SavedStyle& style, StyleValues& values)
{
    auto* roles = style.roles.getDynamicObject();
    if (roles == nullptr)
        return;
    for (const auto& role : roles->getProperties())
    {
        const auto name = role.name.toString();
        // Brings saved role names down to the three prefixes used in the keys: "beat" and "track"
        // both become "track", and any name but those and "master" is filed under "vocal".
        const juce::String word = name == "master" ? "master" : (name == "beat" || name == "track") ? "track" : "vocal";
        if (auto* params = role.value.getProperty ("params", {}).getDynamicObject())
            for (const auto& p : params->getProperties())
                if (const auto value = styleNumber (p.value))
                    values[word + ":" + p.name.toString()].push_back (*value);
    }
}

juce::var Capped::toVar() const
{
    // The returned var takes over the reference-counted object, so nothing here has to delete it.
    // Rounding to two decimals affects only this report, not the value in the requested map.
    auto* o = new juce::DynamicObject();
    o->setProperty ("param", param);
    o->setProperty ("requested", round2 (requested));
    o->setProperty ("applied", round2 (applied));
    o->setProperty ("reason", reason);
    return juce::var (o);
}

const std::vector<Rule>& rules()
{
    static const char* const masterEq = "master EQ moves stay within 2 dB; more is a mix problem to fix on the tracks";
    static const char* const beatEq = "a cut or boost on the beat stays within 3 dB";
    // Each row gives role, parameter, lowest and highest value, the group that lifts the limit,
    // and the reason shown. Only gains, amounts and the ratio are limited, not frequencies. The
    // vocal peak2 and high-shelf rows reach down to -18, so in practice they hold back boosts and
    // leave ordinary cuts alone.
    static const std::vector<Rule> table {
        { Role::Master, "width", 0, 115, Group::masterWidth,
          "wider than 115 % trades the centre (vocal, kick, bass) for width and folds badly in mono" },
        { Role::Master, "masterLowShelfGain", -2, 2, Group::masterEq, masterEq },
        { Role::Master, "midGain", -2, 2, Group::masterEq, masterEq },
        { Role::Master, "masterHighShelfGain", -2, 2, Group::masterEq, masterEq },
        { Role::Track, "lowShelfGain", -3, 3, Group::beatEqCuts, beatEq },
        { Role::Track, "peak1Gain", -3, 3, Group::beatEqCuts, beatEq },
        { Role::Track, "peak2Gain", -3, 3, Group::beatEqCuts, beatEq },
        { Role::Track, "highShelfGain", -3, 3, Group::beatEqCuts, beatEq },
        { Role::Vocal, "saturation", 0, 8, Group::vocalSaturation, "vocal drive above 8 % adds distortion the mix does not need" },
        { Role::Vocal, "compRatio", 1, 4, Group::vocalCompression, "vocal compression stays at 4:1 or less" },
        { Role::Vocal, "peak2Gain", -18, 3, Group::vocalPresence, "a presence boost above 3 dB makes the vocal harsh" },
        { Role::Vocal, "highShelfGain", -18, 3, Group::vocalPresence, "a high-shelf boost above 3 dB makes the vocal harsh" },
        { Role::Vocal, "deessAmount", 0, 35, Group::deEssing, "de-essing above 35 % dulls the vocal" },
    };
    return table;
}

juce::String keyOf (Role role, const juce::String& paramId)
{
    // Has to produce the same spelling as the keys written by Allowance::from() and
    // collectSaved(), such as "vocal:compRatio", or style values would not be found.
    return roleName (role).toLowerCase() + ":" + paramId;
}

std::vector<Capped> capParams (Role role, std::map<juce::String, double>& requested, const CurrentValue& current,
                               const Allowance& allowance, std::optional<double> loud)
{
    // Anything but Master and Track counts as Vocal.
    if (role != Role::Master && role != Role::Track)
        role = Role::Vocal;
    std::vector<Capped> capped;
    auto record = [&] (const juce::String& param, double before, double after, const juce::String& reason)
    {
        // Writing back at once lets later stages work with the limited value. A parameter limited
        // twice gets two entries, the second starting from the result of the first.
        requested[param] = after;
        capped.push_back ({ param, before, after, reason + liftNote });
    };
    auto now = [&] (const juce::String& id) -> std::optional<double>
    {
        // A value in this call wins over the one the plug-in has now. Without either, or without a
        // lookup function, there is no value and the caller picks a default.
        if (const auto it = requested.find (id); it != requested.end())
            return it->second;
        return current ? current (id) : std::nullopt;
    };

    // Stage one: simple limits, widened by style values.
    for (const auto& rule : rules())
    {
        if (rule.role != role)
            continue;
        // Only parameters in the call are limited; a value already standing outside the range is
        // left alone.
        const auto it = requested.find (rule.param);
        if (it == requested.end() || allowance.groups.count (rule.liftedBy) > 0)
            continue;
        double low = rule.low, high = rule.high;
        if (const auto styled = allowance.values.find (keyOf (role, rule.param)); styled != allowance.values.end())
            for (const auto v : styled->second)
            {
                // A style can widen the range but not narrow it. With a style ratio of 6 the range
                // 1 to 4 becomes 1 to 6, so a request for 8 ends at 6.
                low = std::min (low, v);
                high = std::max (high, v);
            }
        const double asked = it->second;
        const double limited = std::clamp (asked, low, high);
        if (std::abs (limited - asked) > 1e-9)
            record (rule.param, asked, limited, rule.reason);
    }

    // Stage two: all the cuts on one beat instance share a budget.
    static const char* const beatBands[] = { "lowShelfGain", "peak1Gain", "peak2Gain", "highShelfGain" };
    if (role == Role::Track && allowance.groups.count (Group::beatEqCuts) == 0)
    {
        double requestedCut = 0.0, standingCut = 0.0, styleCut = 0.0;
        for (const auto* band : beatBands)
        {
            const bool inCall = requested.count (band) > 0;
            // Cuts are added up as positive dB, and boosts do not offset them. Bands outside the
            // call cannot be changed here, so their cuts are counted apart and use up budget.
            if (const auto v = now (band); v && *v < 0.0)
                (inCall ? requestedCut : standingCut) += -*v;
            if (const auto styled = allowance.values.find (keyOf (Role::Track, band)); styled != allowance.values.end())
            {
                // Takes the deepest cut any style has for this band. The list must not be empty;
                // the code that fills it creates a key by pushing a number.
                const auto smallest = *std::min_element (styled->second.begin(), styled->second.end());
                if (smallest < 0.0)
                    styleCut += -smallest;
            }
        }
        // With -3 and -3 requested and -1 standing on a third band, the budget is 4 - 1 = 3 dB
        // against 6 requested, so both are scaled by 0.5 to -1.5. If the standing cuts already
        // take 4 dB or more, the budget is 0 and the requested cuts become 0. Styles raise the
        // total only when their cuts add up to more than 4 dB.
        const double budget = std::max (0.0, std::max (4.0, styleCut) - standingCut);
        if (requestedCut > budget + 1e-9)
        {
            const double scale = budget / requestedCut;
            for (const auto* band : beatBands)
                if (const auto it = requested.find (band); it != requested.end() && it->second < 0.0)
                    record (band, it->second, round1 (it->second * scale), "all the EQ cuts on the beat together stay within 4 dB");
        }
    }

    // Stage three: the vocal compressor's gain reduction and makeup.
    const bool setsThreshold = requested.count ("compThreshold") > 0, setsRatio = requested.count ("compRatio") > 0,
               setsMakeup = requested.count ("compMakeup") > 0;
    // Uses covered() rather than groups, so a style with any vocal compressor value switches this
    // stage off entirely, while in stage one it merely widens the ratio limit.
    if (role == Role::Vocal && allowance.covered().count (Group::vocalCompression) == 0 && (setsThreshold || setsRatio || setsMakeup))
    {
        // Read after stage one, so a ratio in the call is already limited. The fallbacks are 2:1
        // and 0 dB.
        double ratio = now ("compRatio").value_or (2.0);
        double threshold = now ("compThreshold").value_or (0.0);
        if (loud)
        {
            // The share of the level above the threshold that the compressor removes: 0.75 at 4:1,
            // 0 at 1:1. With loud at -10, threshold at -30 and 4:1, the reduction is 20 * 0.75 =
            // 15 dB.
            const double k = 1.0 - 1.0 / std::max (1.0, ratio);
            const double reduction = std::max (0.0, (*loud - threshold) * k);
            // Aims at 6 dB but steps in only above 6.25, so a setting that lands slightly over 6
            // through rounding is not corrected again. Past this test k is above 0, which the
            // division by k below needs.
            if (reduction > 6.25)
            {
                if (setsThreshold)
                {
                    // Solves for the threshold that gives 6 dB: -10 - 6 / 0.75 = -18. The 0.049
                    // tilts the rounding upwards, towards less reduction, and the result is kept
                    // at 0 dB or below.
                    const double newThreshold = std::min (0.0, round1 (*loud - 6.0 / k + 0.049));
                    record ("compThreshold", threshold, newThreshold,
                            "the loud phrases peak near " + oneDecimal (*loud) + " dB at the compressor, so " + oneDecimal (threshold)
                                + " dB would take " + oneDecimal (reduction) + " dB; the target is 3 to 6 dB of gain reduction");
                    // The makeup check below must use the new threshold, or it would allow for a
                    // reduction that no longer happens.
                    threshold = newThreshold;
                }
                else if (setsRatio)
                {
                    // The threshold is not in the call, so the ratio has to give way. Here d is
                    // above 6.25, because k is below 1. With d = 12, a 4:1 ratio would take 9 dB,
                    // and 1 / (1 - 6 / 12) gives 2:1 for 6 dB. The 0.9 keeps the divisor at 0.1 or
                    // more, and the result does not go below 1.5:1.
                    const double d = *loud - threshold;
                    const double newRatio = round1 (std::max (1.5, 1.0 / (1.0 - std::min (6.0 / d, 0.9))));
                    const double taken = std::max (0.0, d * (1.0 - 1.0 / std::max (1.0, ratio)));
                    record ("compRatio", ratio, newRatio,
                            "at the threshold it keeps, " + oneDecimal (ratio) + ":1 would take " + oneDecimal (taken)
                                + " dB off the loud phrases; the target is 3 to 6 dB");
                    ratio = newRatio;
                }
            }
        }
        if (setsMakeup)
        {
            const double makeup = requested["compMakeup"];
            // Makeup may give back what the compressor takes, between 0 and 6 dB, worked out from
            // the ratio and threshold as they now stand. At -10 loud, -18 threshold and 4:1 that
            // is 6 dB, so a request for 8 becomes 6. When the loud level is unknown, 3 dB is
            // assumed. Lower makeup is left as requested.
            const double expected = loud ? std::clamp ((1.0 - 1.0 / std::max (1.0, ratio)) * (*loud - threshold), 0.0, 6.0) : 3.0;
            if (makeup > expected + 0.05)
                record ("compMakeup", makeup, round1 (expected),
                        "makeup beyond the gain reduction (about " + oneDecimal (expected)
                            + " dB here) is just more level, set the vocal level with Output");
        }
    }
    return capped;
}
} // namespace vesk::brain::guard
