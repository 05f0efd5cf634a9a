/*
 * Works out a gain move for each vocal from block energies, so that leads sit at a target loudness
 * over the beat and doubles and adlibs sit under the leads. plan() builds a Planner for one call:
 * it measures the vocals, moves the leads, lets othersPass place the rest against them, then
 * repeats both in rounds until the leads' gains settle or the rounds run out. The gains live in
 * plan.results, which leadRule and othersPass write and later steps read, so leads go first.
 * problemsIn reads the finished plan and words what stood out before the moves.
 */
#include "brain/moves/Balance.h"

#include "brain/base/Rounding.h"
#include "brain/mix/StereoBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::brain::balance
{
namespace
{
constexpr double kGateLufs = -70.0;
constexpr double kRelativeGateLu = 15.0;
constexpr double kBlockSeconds = 0.1;
constexpr int kMaxRounds = 400;
constexpr double kSettledDb = 0.002;

double lufs (double energy) noexcept
{
    return mix::lufsOfEnergy (energy);
}

// One decimal, halves away from zero, never "-0.0".
juce::String oneDecimal (double x)
{
    return juce::String (roundToDecimals (x, 1) + 0.0, 1);
}

double energyAt (const std::vector<double>& series, std::size_t k) noexcept
{
    return k < series.size() ? series[k] : 0.0;
}

// The instance id is tried before the track name. Both are looked up in lower case, the name also
// trimmed, so the map's keys must be written that way. The pointer leads into config.overrides and
// lasts as long as that map entry.
const Override* overrideFor (const Config& config, const Vocal& vocal)
{
    if (auto it = config.overrides.find (vocal.instanceId.toLowerCase()); it != config.overrides.end())
        return &it->second;
    if (auto it = config.overrides.find (vocal.trackName.toLowerCase().trim()); it != config.overrides.end())
        return &it->second;
    return nullptr;
}

struct Bar
{
    double meanA = 0.0;
    double meanB = 0.0;
};

// Means over the blocks of the shared bars together, so a bar with more sung blocks weighs more;
// bars keeps the values bar by bar. A is the first vocal given to sharedOf, B the second.
struct Shared
{
    double meanA = 0.0;
    double meanB = 0.0;
    std::vector<Bar> bars;
};

struct Acc
{
    std::size_t countA = 0, countB = 0;
    double sumA = 0.0, sumB = 0.0;
};

// leadGain is the lead's gain when the gap was gathered, so gaps must be gathered again after a
// lead moves.
struct Gap
{
    double d = 0.0; // adlib minus lead loudness in the bar
    double leadGain = 0.0;
};

struct Stack
{
    std::size_t lead = 0;
    std::vector<std::size_t> blocks;
};

// The state of one plan call: activities, the block-to-bar map and the memo of
// shared bars per ordered pair.
class Planner
{
public:
    Planner (const std::vector<Vocal>& v, const std::vector<double>& b, const Config& c)
        : vocals (v), beat (b), config (c), n (v.size()), memo (n * n)
    {
        hop = std::max (1.0, std::round (config.sampleRate * kBlockSeconds));
    }

    // Bars count from 0 at the first block: with blocks of 4800 and bars of 96000 samples, block
    // 19 is in bar 0 and block 20 in bar 1. Without a bar length everything falls into bar 0, as
    // one long bar.
    long long barOf (std::size_t k) const noexcept
    {
        if (config.barSamples > 0.0)
            return (long long) std::floor ((double) k * hop / config.barSamples);
        return 0;
    }

    bool activeAt (std::size_t i, std::size_t k) const noexcept
    {
        const auto& a = activity[i].active;
        return k < a.size() && a[k];
    }

    // Finds the bars both vocals sing in. The result depends on the blocks and their gating but
    // not on gains, so it can be kept through all rounds. memo has its full size from the start,
    // so references handed out stay valid. The order matters: (a, b) and (b, a) are separate
    // entries with the means swapped.
    const Shared& sharedOf (std::size_t a, std::size_t b)
    {
        auto& slot = memo[a * n + b];
        if (slot)
            return *slot;

        std::map<long long, Acc> perBar;
        for (std::size_t k = 0; k < activity[a].active.size(); ++k)
            if (activity[a].active[k])
            {
                auto& acc = perBar[barOf (k)];
                ++acc.countA;
                acc.sumA += vocals[a].blocks[k];
            }
        for (std::size_t k = 0; k < activity[b].active.size(); ++k)
            if (activity[b].active[k])
            {
                auto& acc = perBar[barOf (k)];
                ++acc.countB;
                acc.sumB += vocals[b].blocks[k];
            }

        Shared shared;
        std::size_t countA = 0, countB = 0;
        double sumA = 0.0, sumB = 0.0;
        for (const auto& [bar, acc] : perBar)
        {
            juce::ignoreUnused (bar);
            // Both need at least 3 active blocks, 0.3 s, in the bar, so a short tail over a bar
            // line does not make a shared bar.
            if (acc.countA > 2 && acc.countB > 2)
            {
                shared.bars.push_back ({ acc.sumA / (double) acc.countA, acc.sumB / (double) acc.countB });
                countA += acc.countA;
                countB += acc.countB;
                sumA += acc.sumA;
                sumB += acc.sumB;
            }
        }
        if (! shared.bars.empty())
        {
            shared.meanA = sumA / (double) countA;
            shared.meanB = sumB / (double) countB;
        }
        slot = std::move (shared);
        return *slot;
    }

    // want is the move from the vocal's captured level, not from its current gain. With a
    // maxMoveDb of 12 and gain limits of -60 and 6 the range is -12 to 6, so a want of 8 becomes 6
    // and is marked limited. If the limits leave no range, hi is raised to lo.
    void gainRule (std::size_t i, double want)
    {
        auto& r = plan.results[i];
        const auto& v = vocals[i];
        const double lo = std::max (v.minGainDb, -config.maxMoveDb);
        const double hi = std::max (std::min (v.maxGainDb, config.maxMoveDb), lo);
        const double g = want < lo ? lo : std::min (want, hi);
        r.gainDb = g;
        r.afterOverBeatDb = r.overBeatDb + g;
        r.limited = std::abs (g - want) > 1e-9;
        r.note = r.limited ? "the move is limited to " + oneDecimal (g) + " dB" : juce::String();
    }

    // A lead's target goes no further than 6 dB below its nominal one: nominal 2 and wanted -7
    // give -4. target keeps this value even when gainRule cannot reach it, and the solver compares
    // the two to see which way the lead is held.
    void leadRule (std::size_t lead, double wanted)
    {
        const double t = std::max (nominal[lead] - 6.0, wanted);
        target[lead] = t;
        gainRule (lead, t - plan.results[lead].overBeatDb);
    }

    double underLeadOf (std::size_t i) const
    {
        if (overrides[i] != nullptr && overrides[i]->underLeadDb)
            return *overrides[i]->underLeadDb;
        return plan.results[i].kind == Kind::Double ? config.doubleUnderLeadDb : config.adlibUnderLeadDb;
    }

    std::vector<Gap> gapsOf (std::size_t v)
    {
        std::vector<Gap> gaps;
        for (auto lead : leads)
            for (const auto& bar : sharedOf (v, lead).bars)
                gaps.push_back ({ lufs (bar.meanA) - lufs (bar.meanB), plan.results[lead].gainDb });
        return gaps;
    }

    // Works out each double's and adlib's gain afresh from the measurements and the leads' current
    // gains, so it can run after each solver round without moves piling up. Leads must have theirs
    // first.
    void othersPass()
    {
        for (auto v : usable)
        {
            auto& r = plan.results[v];
            if (r.kind != Kind::Double && r.kind != Kind::Adlib)
                continue;
            r.limited = false;
            r.note = {};
            const Override* ov = overrides[v];
            const double e = underLeadOf (v);
            const std::optional<double> ownTarget = ov != nullptr ? ov->overBeatDb : std::nullopt;

            double want = 0.0;
            std::vector<Gap> gaps;
            if (leads.empty())
            {
                want = ownTarget.value_or (config.leadOverBeatDb - e) - r.overBeatDb;
            }
            else
            {
                // The reference is the lead with the most shared bars; on a tie, or with none
                // shared, the earliest wins.
                std::size_t ref = leads.front();
                std::size_t most = 0;
                for (auto lead : leads)
                {
                    const auto bars = sharedOf (v, lead).bars.size();
                    if (bars > most)
                    {
                        most = bars;
                        ref = lead;
                    }
                }
                r.reference = vocals[ref].trackName;
                const auto& R = plan.results[ref];

                if (r.kind == Kind::Double)
                {
                    // A double is compared in the bars shared with its reference, or over the beat
                    // when there are none. Lead at -20 and raised 2, double at -19, e of 6: -20 +
                    // 2 - 6 + 19 = -5, which puts the double at -24 under a lead at -18.
                    const auto& shared = sharedOf (v, ref);
                    if (ownTarget)
                        want = *ownTarget - r.overBeatDb;
                    else if (shared.bars.empty())
                        want = R.afterOverBeatDb - e - r.overBeatDb;
                    else
                        want = lufs (shared.meanB) + R.gainDb - e - lufs (shared.meanA);
                }
                else
                {
                    gaps = gapsOf (v);
                    if (ownTarget)
                        want = *ownTarget - r.overBeatDb;
                    else if (! gaps.empty())
                    {
                        // The mean is of dB gaps, so bars count alike. Gaps of -2 and 1 against a
                        // lead raised by 1 become -3 and 0, mean -1.5; with e of 5 the move is
                        // -3.5, and the adlib ends 5 dB under on average.
                        double sum = 0.0;
                        for (const auto& gap : gaps)
                            sum += gap.d - gap.leadGain;
                        want = -e - sum / (double) gaps.size();
                    }
                    else
                    {
                        double quietest = std::numeric_limits<double>::infinity();
                        for (auto lead : leads)
                            quietest = std::min (quietest, plan.results[lead].afterOverBeatDb);
                        want = quietest - e - r.overBeatDb;
                    }
                }
            }

            // Recorded before the cap below, so an adlib held down by it shows the target it would
            // have had.
            r.targetOverBeatDb = r.overBeatDb + want;

            // Held under every lead in every shared bar; a cap, not a limit.
            if (r.kind == Kind::Adlib && ! config.adlibsMayBeLouder (ov))
            {
                // The cap asks for 1 dB under the lead, or e if that is less. A gap of 4 after the
                // lead's move caps want at -5. gainRule sees the capped value, so the cap itself
                // is not reported as limited.
                const double m = -std::min (e, 1.0);
                for (const auto& gap : gaps)
                    want = std::min (want, m - (gap.d - gap.leadGain));
            }
            gainRule (v, want);
        }
    }

    Plan run();

private:
    const std::vector<Vocal>& vocals;
    const std::vector<double>& beat;
    const Config& config;
    std::size_t n;
    double hop = 1.0;
    std::vector<std::optional<Shared>> memo;
    std::vector<Activity> activity;
    std::vector<const Override*> overrides;
    std::vector<std::size_t> leads, usable;
    std::vector<double> nominal, target; // per vocal; used for leads
    Plan plan;
};

// The steps build on one another and their order counts. The finished plan is moved out at the
// end, so a Planner serves one run.
Plan Planner::run()
{
    plan.results.resize (n);
    activity.reserve (n);
    overrides.resize (n, nullptr);
    nominal.assign (n, 0.0);
    target.assign (n, 0.0);

    // 1. Measure.
    for (std::size_t i = 0; i < n; ++i)
    {
        auto& r = plan.results[i];
        const auto& v = vocals[i];
        overrides[i] = overrideFor (config, v);
        r.index = i;
        r.kind = overrides[i] != nullptr && overrides[i]->kind ? *overrides[i]->kind : v.kind;
        // Pushed before the early exits below so that activity keeps one entry per vocal at the
        // vocal's own index.
        activity.push_back (activityOf (v.blocks));
        const auto& act = activity.back();
        r.activeSeconds = (double) act.count * kBlockSeconds;
        if (act.count == 0)
        {
            r.note = "it is silent in the capture";
            continue;
        }
        r.vocalLufs = lufs (act.meanEnergy);
        double beatSum = 0.0;
        for (std::size_t k = 0; k < act.active.size(); ++k)
            if (act.active[k])
                beatSum += energyAt (beat, k);
        r.beatLufs = lufs (beatSum / (double) act.count);
        if (r.beatLufs <= kGateLufs)
        {
            r.note = "the beat is silent where it sings, so there is nothing to balance it against";
            continue;
        }
        r.usable = true;
        r.overBeatDb = r.afterOverBeatDb = r.vocalLufs - r.beatLufs;
    }

    // 2. Leads and usable vocals, in input order.
    for (std::size_t i = 0; i < n; ++i)
        if (plan.results[i].usable)
        {
            usable.push_back (i);
            if (plan.results[i].kind == Kind::Lead)
                leads.push_back (i);
        }

    // 3. Leads to their targets.
    for (auto lead : leads)
    {
        const Override* ov = overrides[lead];
        nominal[lead] = ov != nullptr && ov->overBeatDb ? *ov->overBeatDb : config.leadOverBeatDb;
        plan.results[lead].targetOverBeatDb = nominal[lead];
        leadRule (lead, nominal[lead]);
    }

    // 4. Doubles and adlibs against them.
    othersPass();

    // 5. Each lead's stack: its own blocks, and every sung block of a bar it sings in.
    std::size_t longest = 0;
    for (auto v : usable)
        longest = std::max (longest, vocals[v].blocks.size());

    std::vector<bool> someoneActive (longest, false);
    for (std::size_t k = 0; k < longest; ++k)
        for (auto v : usable)
            if (activeAt (v, k))
            {
                someoneActive[k] = true;
                break;
            }

    std::vector<Stack> stacks;
    for (auto lead : leads)
    {
        std::map<long long, std::size_t> perBar;
        for (std::size_t k = 0; k < activity[lead].active.size(); ++k)
            if (activity[lead].active[k])
                ++perBar[barOf (k)];

        Stack stack { lead, {} };
        for (std::size_t k = 0; k < longest; ++k)
        {
            bool in = activeAt (lead, k);
            if (! in && someoneActive[k])
            {
                // Another vocal's block joins if the lead has at least 3 active blocks in that
                // bar, even where the lead itself pauses. A lead active in 5 blocks and an adlib
                // in 6 others of one bar make 11.
                const auto it = perBar.find (barOf (k));
                in = it != perBar.end() && it->second >= 3;
            }
            if (in)
                stack.blocks.push_back (k);
        }
        stacks.push_back (std::move (stack));
    }

    // 6. Stack levels. Per stack the energy each usable vocal puts into it, so
    // a round costs stacks x vocals rather than a walk over every block.
    struct Level
    {
        // Points into stacks, which must not grow or move once levels are built.
        const Stack* stack;
        double beatLufs;
        std::vector<double> energyOf; // per usable vocal (index into usable)
        double weight = 1.0;
    };
    std::vector<Level> levels;
    for (const auto& stack : stacks)
    {
        // A skipped stack is missing from levels and plan.stacks alike, so the two share the index
        // s later on; neither need line up with leads.
        if (stack.blocks.empty())
            continue;
        const double count = (double) stack.blocks.size();
        double beatSum = 0.0;
        for (auto k : stack.blocks)
            beatSum += energyAt (beat, k);
        const double B = lufs (beatSum / count);
        if (B <= kGateLufs)
            continue;

        Level level { &stack, B, std::vector<double> (usable.size(), 0.0) };
        double total = 0.0;
        for (std::size_t u = 0; u < usable.size(); ++u)
        {
            double sum = 0.0;
            for (auto k : stack.blocks)
                if (activeAt (usable[u], k))
                    sum += vocals[usable[u]].blocks[k];
            // Divided by the whole stack's block count, not by this vocal's active ones, so the
            // vocals' energies can simply be added.
            level.energyOf[u] = sum / count;
            total += sum;
        }
        const double before = lufs (total / count) - B;
        plan.stacks.push_back ({ stack.lead, before, nominal[stack.lead], before });
        levels.push_back (std::move (level));
    }

    auto levelOf = [&] (const Level& level)
    {
        double sum = 0.0;
        for (std::size_t u = 0; u < usable.size(); ++u)
            sum += std::pow (10.0, plan.results[usable[u]].gainDb / 10.0) * level.energyOf[u];
        return lufs (sum) - level.beatLufs;
    };

    // 7. Stacks that overlap share the correction.
    for (std::size_t s = 0; s < levels.size(); ++s)
    {
        const auto& mine = levels[s].stack->blocks;
        int others = 0;
        for (std::size_t o = 0; o < levels.size(); ++o)
        {
            if (o == s)
                continue;
            const auto& theirs = levels[o].stack->blocks;
            std::size_t common = 0;
            for (std::size_t a = 0, b = 0; a < mine.size() && b < theirs.size();)
            {
                if (mine[a] == theirs[b])
                {
                    ++common;
                    ++a;
                    ++b;
                }
                else if (mine[a] < theirs[b])
                    ++a;
                else
                    ++b;
            }
            // Measured against this stack's own size, so it need not hold both ways: 30 common
            // blocks matter to a stack of 100 but not to one of 1000.
            if ((double) common > 0.25 * (double) mine.size())
                ++others;
        }
        levels[s].weight = 1.0 / (1.0 + others);
    }

    // 8. Solve the stacks together.
    if (! levels.empty())
    {
        std::vector<double> errors (levels.size());
        for (int round = 1; round <= kMaxRounds; ++round)
        {
            plan.rounds = round;
            // Errors are taken for all stacks before a lead moves, so the result does not hang on
            // the order of the leads.
            for (std::size_t s = 0; s < levels.size(); ++s)
                errors[s] = plan.stacks[s].targetDb - levelOf (levels[s]);

            double largest = 0.0;
            for (std::size_t s = 0; s < levels.size(); ++s)
            {
                const auto lead = levels[s].stack->lead;
                const auto& L = plan.results[lead];
                const double t = target[lead];
                const double err = errors[s];
                // A limited lead moves its target only back towards its range. Held at 3 with a
                // target of 4, an error of +1 leaves the target at 4 instead of letting it climb;
                // a negative error lowers it.
                const bool move = ! L.limited || ((err > 0.0) == (t <= L.afterOverBeatDb));
                const double before = L.gainDb;
                leadRule (lead, move ? t + levels[s].weight * err : t);
                largest = std::max (largest, std::abs (plan.results[lead].gainDb - before));
            }
            // The doubles and adlibs follow the leads' new gains and add to the stacks too, so
            // they must be placed before the next round's errors.
            othersPass();
            if (largest < kSettledDb)
                break;
        }
    }

    // 9. Where the stacks land.
    for (std::size_t s = 0; s < levels.size(); ++s)
        plan.stacks[s].afterDb = levelOf (levels[s]);
    // Replaces the nominal target from step 3 with the one the solver ended on.
    for (auto lead : leads)
        plan.results[lead].targetOverBeatDb = target[lead];

    // 10. All usable vocals together over the beat.
    if (! leads.empty())
    {
        double beatSum = 0.0, before = 0.0, after = 0.0;
        std::size_t count = 0;
        // Blocks past the beat's end are left out here rather than counted as silence.
        for (std::size_t k = 0; k < std::min (longest, beat.size()); ++k)
        {
            if (! someoneActive[k])
                continue;
            ++count;
            beatSum += beat[k];
            for (auto v : usable)
                if (activeAt (v, k))
                {
                    before += vocals[v].blocks[k];
                    after += std::pow (10.0, plan.results[v].gainDb / 10.0) * vocals[v].blocks[k];
                }
        }
        if (count > 0)
        {
            const double B = lufs (beatSum / (double) count);
            if (B > kGateLufs)
            {
                plan.stackOverBeatBeforeDb = lufs (before / (double) count) - B;
                plan.stackOverBeatAfterDb = lufs (after / (double) count) - B;
            }
        }
    }

    // 11. How far each double or adlib sits under its reference lead.
    for (auto v : usable)
    {
        auto& r = plan.results[v];
        if (r.kind != Kind::Double && r.kind != Kind::Adlib)
            continue;
        std::optional<std::size_t> ref;
        for (auto lead : leads)
            if (vocals[lead].trackName == r.reference)
                ref = lead;
        if (! ref)
            continue;
        const auto& R = plan.results[*ref];
        // An adlib with shared bars is averaged over every lead, not just its reference; a double
        // is measured against the reference alone.
        const auto gaps = r.kind == Kind::Adlib ? gapsOf (v) : std::vector<Gap>();
        const auto& shared = sharedOf (v, *ref);
        if (! gaps.empty())
        {
            double d = 0.0, dg = 0.0;
            for (const auto& gap : gaps)
            {
                d += gap.d;
                dg += gap.d - gap.leadGain;
            }
            r.underLeadBeforeDb = -(d / (double) gaps.size());
            // Under is positive: a mean gap of -3, a lead raised by 2 and an adlib lowered by 1
            // give -(-5 - 1) = 6.
            r.underLeadAfterDb = -(dg / (double) gaps.size() + r.gainDb);
        }
        else if (shared.bars.empty())
        {
            r.underLeadBeforeDb = R.overBeatDb - r.overBeatDb;
            r.underLeadAfterDb = R.afterOverBeatDb - r.afterOverBeatDb;
        }
        else
        {
            const double x = lufs (shared.meanA) - lufs (shared.meanB);
            r.underLeadBeforeDb = -x;
            r.underLeadAfterDb = -(x + r.gainDb - R.gainDb);
        }
    }

    // 12. How close each adlib comes to a lead in any bar they share.
    for (auto v : usable)
    {
        auto& r = plan.results[v];
        if (r.kind != Kind::Adlib)
            continue;
        for (auto lead : leads)
        {
            const auto& shared = sharedOf (v, lead);
            r.sharedBars += (int) shared.bars.size();
            for (const auto& bar : shared.bars)
            {
                // Positive means the adlib is below the lead. Lead -18 and adlib -20 give 2;
                // raising the lead by 1 and lowering the adlib by 2 makes it 5.
                const double before = lufs (bar.meanB) - lufs (bar.meanA);
                const double after = before + plan.results[lead].gainDb - r.gainDb;
                r.closestBeforeDb = std::min (r.closestBeforeDb.value_or (before), before);
                r.closestAfterDb = std::min (r.closestAfterDb.value_or (after), after);
            }
        }
    }

    return std::move (plan);
}
} // namespace

const char* kindName (Kind kind) noexcept
{
    if (kind == Kind::Lead)
        return "lead";
    if (kind == Kind::Double)
        return "double";
    return "adlib"; // every other value
}

std::optional<Kind> parseKind (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "lead" || t == "lead_vocal")
        return Kind::Lead;
    if (t == "double" || t == "doubles" || t == "harmony" || t == "double_or_harmony")
        return Kind::Double;
    if (t == "adlib" || t == "adlibs" || t == "adlib_vocal")
        return Kind::Adlib;
    return std::nullopt;
}

// Zero or less under the lead asks for level or louder, which turns off both the cap in othersPass
// and the adlib finding in problemsIn.
bool Config::adlibsMayBeLouder (const Override* override) const noexcept
{
    const double under = override != nullptr && override->underLeadDb ? *override->underLeadDb : adlibUnderLeadDb;
    return under <= 0.0;
}

// Blocks above -70 set a mean, and those less than 15 below it count as active. Levels of -20,
// -20, -40 and -80 give a mean near -21.7 and a gate near -36.7, leaving the first two.
Activity activityOf (const std::vector<double>& blocks)
{
    Activity activity;
    activity.active.assign (blocks.size(), false);

    double passing = 0.0;
    std::size_t passed = 0;
    for (auto e : blocks)
        if (lufs (e) > kGateLufs)
        {
            passing += e;
            ++passed;
        }
    if (passed == 0)
        return activity;

    const double gate = lufs (passing / (double) passed) - kRelativeGateLu;
    double sum = 0.0;
    for (std::size_t k = 0; k < blocks.size(); ++k)
    {
        const double level = lufs (blocks[k]);
        // The absolute gate still matters here: passing blocks averaging -60 put the relative gate
        // at -75.
        if (level > kGateLufs && level > gate)
        {
            activity.active[k] = true;
            ++activity.count;
            sum += blocks[k];
        }
    }
    activity.meanEnergy = activity.count > 0 ? sum / (double) activity.count : 0.0;
    return activity;
}

std::vector<bool> activeBlocks (const std::vector<double>& blocks)
{
    return activityOf (blocks).active;
}

Plan plan (const std::vector<Vocal>& vocals, const std::vector<double>& beat, const Config& config)
{
    return Planner (vocals, beat, config).run();
}

// Judges the levels before the moves. vocals must be the list the plan was made from, in the same
// order, since stacks and results refer to it by index.
std::vector<Problem> problemsIn (const Plan& plan, const std::vector<Vocal>& vocals, const Config& config)
{
    std::vector<Problem> problems;
    for (const auto& level : plan.stacks)
    {
        if (level.lead >= vocals.size())
            continue;
        const auto& name = vocals[level.lead].trackName;
        // There is more room below the target than above: with a target of 2 the stack is reported
        // under -2.5 or over 5.
        if (level.beforeDb < level.targetDb - 4.5)
            problems.push_back ({ name, true,
                                  "the vocals over " + name + " sit " + oneDecimal (-level.beforeDb)
                                      + " LU under the beat in the bars it sings" });
        else if (level.beforeDb > level.targetDb + 3.0)
            problems.push_back ({ name, true,
                                  "the vocals over " + name + " together sit " + oneDecimal (level.beforeDb)
                                      + " LU over the beat, " + oneDecimal (level.beforeDb - level.targetDb)
                                      + " LU over their target" });
    }

    for (const auto& r : plan.results)
    {
        if (r.index >= vocals.size() || ! r.usable || r.kind != Kind::Adlib)
            continue;
        const auto& vocal = vocals[r.index];
        if (config.adlibsMayBeLouder (overrideFor (config, vocal)) || ! r.closestBeforeDb || *r.closestBeforeDb >= 0.0)
            continue;
        problems.push_back ({ vocal.trackName, false,
                              vocal.trackName + " is " + oneDecimal (-*r.closestBeforeDb)
                                  + " dB louder than a lead in a bar they share" });
    }
    return problems;
}
} // namespace vesk::brain::balance
