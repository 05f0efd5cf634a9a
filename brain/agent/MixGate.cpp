/*
 * Decides which groups of tone moves to take back from a finished mix by rendering variants and
 * scoring each one. The render callback receives the groups to leave out: an empty set gives the
 * finished mix, and the full moved set gives the rough mix. The finished mix has to be measured
 * first, because its descriptor picks the reference, or the neutral norms, used by all the scores.
 * The rough mix comes next, since its metrics are the baseline for the finished mix and the other
 * variants. GateOutcome carries the results, which it can turn into a text for the musician or a
 * var.
 */
#include "brain/agent/MixGate.h"

#include "brain/base/Rounding.h"
#include "brain/mix/Judge.h"

#include <algorithm>

namespace vesk::brain::guard
{
namespace
{
struct Measured
{
    health::Metrics metrics;
    health::Score score;
};

juce::String twoDecimals (double x)
{
    return juce::String (roundToDecimals (x, 2) + 0.0, 2);
}

juce::String oneDecimal (double x)
{
    return judge::oneDecimal (x + 0.0);
}

// An empty CancelFn means the run cannot be cancelled; calling it without this test would throw
// std::bad_function_call.
bool cancelled (const offline::CancelFn& cancel)
{
    return cancel && cancel();
}

// Describes mix a, with the same figure for b in brackets after it. The callers pass the rough mix
// as b, which the wording "your rough mix" depends on.
juce::String comparison (const GateOutcome& outcome, const health::Metrics& a, const health::Metrics& b)
{
    juce::String text;
    // The distance field means two things: decibels past the limits when there is no reference,
    // and distance from the reference when there is one. The wording has to follow noReference.
    if (outcome.noReference)
        text << "mud and low-end width " << oneDecimal (a.distance) << " dB past their limits (your rough mix " << oneDecimal (b.distance)
             << ", lower is cleaner)";
    else
        text << "tonal balance " << oneDecimal (a.distance) << " from the reference (your rough mix " << oneDecimal (b.distance)
             << ", lower is closer)";
    text << ", peaks " << oneDecimal (a.crestDb) << " dB over the average (" << oneDecimal (b.crestDb) << "), loudness range "
         << oneDecimal (a.lra) << " LU (" << oneDecimal (b.lra) << "), left/right correlation " << twoDecimals (a.correlation) << " ("
         << twoDecimals (b.correlation) << "; lower is wider)";
    // Both mixes need the vocal figure, or there would be nothing valid to compare.
    if (a.vocalOverBeatBands && b.vocalOverBeatBands)
        text << ", vocals " << oneDecimal (a.vocalOverBeatDb) << " dB over the beat in the mids (" << oneDecimal (b.vocalOverBeatDb)
             << ")";
    return text;
}

// Holds the callbacks by reference and the genre reference by pointer, so it must not outlive the
// runGate call that owns or received them.
class Gate
{
public:
    Gate (const RenderFn& renderIn, const GateMeasures& measuresIn) : render (renderIn), measures (measuresIn) {}

    // Null selects the neutral norms. It must be set before the first measureVariant call, or
    // variants would be scored on another scale than the finished mix.
    const mix::Reference* reference = nullptr;

    std::optional<health::Metrics> measureOnly (const std::set<Group>& groups) const
    {
        const auto rendered = render (groups);
        if (! rendered)
            return std::nullopt;
        auto metrics = measures.measure (*rendered);
        if (! metrics.valid)
            return std::nullopt;
        // The distortion figure comes from the render, not from the measured audio, so it is
        // copied over before any scoring.
        metrics.thdPercent = rendered->thdPercent;
        return metrics;
    }

    // Scores the mix with the given groups left out. The order matters: complete fills in the
    // distance before score reads the metrics. A null baseline is used for the rough mix, which is
    // itself the baseline for the rest. A failed render or invalid metrics give an empty result.
    std::optional<Measured> measureVariant (const std::set<Group>& groups, const health::Metrics* baseline) const
    {
        auto metrics = measureOnly (groups);
        if (! metrics)
            return std::nullopt;
        measures.complete (*metrics, reference);
        auto score = measures.score (*metrics, baseline, reference);
        return Measured { std::move (*metrics), std::move (score) };
    }

private:
    const RenderFn& render;
    const GateMeasures& measures;
};
} // namespace

GateMeasures GateMeasures::standard()
{
    GateMeasures measures;
    measures.measure = [] (const Rendered& rendered) {
        return rendered.stems ? health::measure (rendered.mix, &rendered.vocals, &rendered.beat) : health::measure (rendered.mix);
    };
    // This and the score function below both branch on a null reference; they must agree, so that
    // a distance is scored by the norms that produced it.
    measures.complete = [] (health::Metrics& metrics, const mix::Reference* reference) {
        if (reference != nullptr)
            health::applyReference (metrics, *reference);
        else
            neutral::applyFundamentals (metrics, neutral::cleanMixNorms);
    };
    measures.score = [] (const health::Metrics& metrics, const health::Metrics* baseline, const mix::Reference* reference) {
        return reference != nullptr ? health::score (metrics, baseline, *reference) : neutral::score (metrics, baseline, neutral::cleanMixNorms);
    };
    return measures;
}

juce::String namesOf (const std::set<Group>& groups)
{
    juce::StringArray names;
    for (const auto group : groups)
        names.add (groupName (group));
    return names.joinIntoString (", ");
}

// Returns early with ran still false and a reason in skipped when there is nothing to compare.
// After that point a failed variant render only removes that variant from the choice. Groups in
// asked are never taken back, whatever they cost.
GateOutcome runGate (const std::set<Group>& moved, const std::set<Group>& asked, const RenderFn& render,
                     const ReferenceChooser& chooseReference, const offline::CancelFn& cancel, const GateSettings& settings,
                     const GateMeasures& measures)
{
    GateOutcome outcome;
    if (moved.empty())
    {
        outcome.skipped = "no tone moves to check";
        return outcome;
    }

    Gate gate (render, measures);
    // Rendered here rather than through measureVariant, because no reference has been chosen yet
    // and the choice needs this mix's descriptor.
    const auto finishedRender = render ({});
    if (! finishedRender)
    {
        outcome.skipped = "the mix could not be rendered";
        return outcome;
    }
    auto finished = measures.measure (*finishedRender);
    if (! finished.valid)
    {
        outcome.skipped = "the mix is too short or silent to measure";
        return outcome;
    }

    // This optional has to stay alive to the end of the function, since gate.reference points into
    // it. An empty chooser counts as no reference.
    const auto reference = chooseReference ? chooseReference (finished.descriptor) : std::nullopt;
    outcome.noReference = ! reference.has_value();
    outcome.genre = reference ? reference->genre : juce::String ("none");
    gate.reference = reference ? &*reference : nullptr;
    finished.thdPercent = finishedRender->thdPercent;
    measures.complete (finished, gate.reference);

    const auto rough = gate.measureVariant (moved, nullptr);
    if (! rough || cancelled (cancel))
    {
        outcome.skipped = cancelled (cancel) ? "cancelled" : "the rough mix could not be rendered";
        return outcome;
    }
    outcome.roughMetrics = rough->metrics;
    outcome.roughScore = rough->score;
    outcome.finishedMetrics = finished;
    // Scored only now, because it needs the rough metrics as its baseline.
    outcome.finishedScore = measures.score (finished, &outcome.roughMetrics, gate.reference);
    // The midpoint of the two loudnesses: -14 and -10 LUFS give -12.
    outcome.matchedLufs = (outcome.roughMetrics.lufs + finished.lufs) / 2.0;
    outcome.ran = true;
    // A single veto rules the finished mix out whatever its total. With the default margin of
    // 0.15, totals of 0.70 against 0.60 are not enough to count as better.
    outcome.finishedWasBetter = outcome.finishedScore.vetoes.isEmpty()
                                && outcome.finishedScore.total - outcome.roughScore.total >= settings.finishedMargin;

    // Leaves out one moved group at a time. The gain is the variant's total minus the finished
    // total: 0.68 without the group against 0.60 with it gives 0.08. A group whose render fails
    // gets no row and so cannot become a candidate.
    for (const auto group : allGroups)
    {
        if (! moved.contains (group))
            continue;
        const bool isAsked = asked.contains (group);
        // Stopping here keeps the rows measured so far, and ran stays true; the later steps check
        // for cancelling before they render again.
        if (cancelled (cancel))
            break;
        if (const auto variant = gate.measureVariant ({ group }, &outcome.roughMetrics))
            outcome.ablation.push_back ({ group, isAsked, variant->score.total, variant->score.total - outcome.finishedScore.total,
                                          variant->metrics });
    }
    // Being stable, the sort leaves equal gains in the order of allGroups, so the result is
    // repeatable.
    std::stable_sort (outcome.ablation.begin(), outcome.ablation.end(),
                      [] (const AblationRow& a, const AblationRow& b) { return a.gainIfTakenBack > b.gainIfTakenBack; });

    // The finished mix is kept unless a variant below replaces it.
    outcome.keptMetrics = outcome.finishedMetrics;
    outcome.keptScore = outcome.finishedScore;

    // A mix that is already better is changed only for a large gain. With the defaults, a gain of
    // 0.10 makes a candidate when the finished mix was not better (0.05) but not when it was
    // (0.3).
    const double margin = outcome.finishedWasBetter ? settings.takeBackMarginIfBetter : settings.takeBackMarginOtherwise;
    outcome.takeBackMargin = margin;
    std::set<Group> candidates;
    for (const auto& row : outcome.ablation)
        if (! row.asked && row.gainIfTakenBack >= margin)
            candidates.insert (row.group);

    if (! candidates.empty() && ! cancelled (cancel))
    {
        // Rows are sorted by gain, so the first candidate found is the one with the largest. Each
        // candidate came from a row, so the search cannot fail.
        const auto top = std::find_if (outcome.ablation.begin(), outcome.ablation.end(),
                                       [&] (const AblationRow& row) { return candidates.contains (row.group); });
        std::set<Group> choice { top->group };
        // Rendered again because the ablation row keeps only the total, and the outcome needs the
        // full score.
        auto chosen = gate.measureVariant (choice, &outcome.roughMetrics);
        // Single gains need not add up, so all candidates together are measured as well. They win
        // ties: 0.70 against 0.70 takes all back, while 0.66 against 0.70 keeps to the top one.
        if (candidates.size() >= 2)
            if (auto all = gate.measureVariant (candidates, &outcome.roughMetrics);
                all && (! chosen || all->score.total >= chosen->score.total))
            {
                choice = candidates;
                chosen = std::move (all);
            }
        // If no variant could be measured, takenBack stays empty and the finished mix stands.
        if (chosen)
        {
            outcome.takenBack = choice;
            outcome.keptMetrics = chosen->metrics;
            outcome.keptScore = chosen->score;
        }
    }

    // The last resort, when the kept mix still scores below the rough one or carries a veto: every
    // move that was not asked for goes.
    if ((outcome.roughScore.total > outcome.keptScore.total || ! outcome.keptScore.vetoes.isEmpty()) && ! cancelled (cancel))
    {
        std::set<Group> unasked;
        for (const auto group : moved)
            if (! asked.contains (group))
                unasked.insert (group);
        // Skipped when this very set was already taken back, as another render would bring nothing
        // new. The wider set replaces the earlier choice only if its total is at least as high.
        if (! unasked.empty() && unasked != outcome.takenBack)
            if (const auto variant = gate.measureVariant (unasked, &outcome.roughMetrics);
                variant && variant->score.total >= outcome.keptScore.total)
            {
                outcome.takenBack = unasked;
                outcome.keptMetrics = variant->metrics;
                outcome.keptScore = variant->score;
                outcome.backToRough = true;
            }
    }
    // An equal total does not count as better.
    outcome.keptIsBetter = outcome.keptScore.total > outcome.roughScore.total;
    return outcome;
}

// Has three endings: something was taken back, the finished mix was better as it stood, or
// neither. It is empty if the gate did not run.
juce::String GateOutcome::summary() const
{
    if (! ran)
        return {};
    juce::String text = "Before handing it back I compared the finished mix with your rough mix at the same loudness ("
                        + oneDecimal (matchedLufs) + " LUFS, so neither wins by being louder), ";
    text << (noReference ? juce::String ("on fundamentals, as no genre reference is close to this song. ")
                         : "against the " + genre + " reference. ");

    if (! takenBack.empty())
    {
        if (backToRough)
            text << "I kept it close to your rough mix because the heavy version measured worse. I took back all the tone moves ("
                 << namesOf (takenBack) << ") and kept the levels, the tuning and the vocal balance. Now: "
                 << comparison (*this, keptMetrics, roughMetrics) << ".";
        else
            text << "The heavy version measured worse (" << comparison (*this, finishedMetrics, roughMetrics) << "), so I took back "
                 << namesOf (takenBack) << " and kept the rest. Now: " << comparison (*this, keptMetrics, roughMetrics) << ".";
        if (! keptIsBetter && ! backToRough)
            text << " It still does not measure better than your rough mix, so judge it by ear against the original.";
        // A row the mix was no better without did not hurt it.
        juce::StringArray hurt;
        for (const auto& row : ablation)
            if (takenBack.contains (row.group) && ! row.asked && row.gainIfTakenBack > 0.0)
                hurt.add (groupName (row.group) + " (the mix scored " + oneDecimal (row.gainIfTakenBack) + " better without it)");
        if (! hurt.isEmpty())
            text << " What hurt most: " << hurt.joinIntoString ("; ") << ".";
        return text;
    }
    if (finishedWasBetter)
        return text + "The finished mix measures better: " + comparison (*this, finishedMetrics, roughMetrics)
               + ". Nothing needed taking back.";
    // Here nothing was taken back and the finished mix did not win. The front row has the largest
    // gain, so it alone needs checking; the test for a gain above zero matters if the margin is
    // set to zero or less.
    text << "The finished mix does not measure clearly better than the rough mix (" << comparison (*this, finishedMetrics, roughMetrics)
         << ")";
    // The group that hurt most may be one the musician asked for: it stays, and they hear why.
    if (! ablation.empty() && ablation.front().asked && ablation.front().gainIfTakenBack >= takeBackMargin
        && ablation.front().gainIfTakenBack > 0.0)
        return text + ". What hurt most: " + groupName (ablation.front().group) + " (the mix scored "
               + oneDecimal (ablation.front().gainIfTakenBack)
               + " better without it), which you asked for, so I kept it: listen to it against the original with Compare.";
    return text + ", and no single group of moves was the cause, so I left it as it is: listen to it against the original with Compare.";
}

juce::var GateOutcome::toVar() const
{
    auto* object = new juce::DynamicObject();
    // Takes a reference to the object, which keeps the raw pointer valid for the calls below.
    juce::var result (object);
    object->setProperty ("ran", ran);
    object->setProperty ("skipped", skipped);
    object->setProperty ("genre", genre);
    // Rounding applies to the exported figures only; the outcome keeps full precision.
    object->setProperty ("matchedLufs", roundToDecimals (matchedLufs, 1));
    object->setProperty ("rough", roughScore.toVar());
    object->setProperty ("finished", finishedScore.toVar());
    object->setProperty ("kept", keptScore.toVar());
    object->setProperty ("finishedWasBetter", finishedWasBetter);
    object->setProperty ("keptIsBetter", keptIsBetter);
    object->setProperty ("backToRough", backToRough);
    juce::Array<juce::var> names;
    for (const auto group : takenBack)
        names.add (groupName (group));
    object->setProperty ("takenBack", names);
    juce::Array<juce::var> rows;
    for (const auto& row : ablation)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("group", groupName (row.group));
        entry->setProperty ("asked", row.asked);
        entry->setProperty ("gainIfTakenBack", roundToDecimals (row.gainIfTakenBack, 2));
        // The distance is exported under the key "shape", with the same double meaning as in
        // comparison().
        entry->setProperty ("shape", roundToDecimals (row.metrics.distance, 2));
        entry->setProperty ("crestDb", roundToDecimals (row.metrics.crestDb, 1));
        rows.add (juce::var (entry));
    }
    object->setProperty ("ablation", rows);
    object->setProperty ("summary", summary());
    return result;
}
} // namespace vesk::brain::guard
