/*
 * Turns a stream of mono samples into a pitch curve and a list of notes. The process method fills
 * a hop buffer, and a full buffer goes to the detector, which yields at most one curve point per
 * hop. The finish method pushes silence through the same path, groups voiced points into runs
 * without long gaps, cuts the runs where the pitch jumps, and measures the pieces. Call prepare
 * first, and again after finish before reusing the object, because the flush changes the buffer,
 * the sample count and the curve.
 */
#include "plugin/graph/NoteAnalyser.h"

#include "plugin/tune/TuneEngine.h"

#include <algorithm>
#include <cmath>

namespace vesk::graph
{
namespace
{
// Voiced points further apart than this start a new run. With a hop of 128 at 48000 Hz, 18 hops
// (0.048 s) still join and 19 hops (about 0.051 s) split.
constexpr double runGapSeconds = 0.05;
constexpr double smoothingSeconds = 0.09;
constexpr double stepWindowSeconds = 0.1;
constexpr double stepNeighbourhoodSeconds = 0.06;
// Compared with smoothed pitch, not raw: a clean 100-cent jump averaged over 0.09 s either side
// scores about 55 at its middle, so this limit is met by jumps of about 64 cents.
constexpr float stepCents = 35.0f;
constexpr double minimumNoteSeconds = 0.06;
constexpr double edgeEpsilon = 1e-9;

// One stretch of voiced curve points without a gap.
struct Run
{
    // The four lists belong to one run: times rises strictly, which the binary search in first
    // needs, and sums holds one entry more than cents.
    std::vector<double> times, cents, sums;
    std::vector<std::int64_t> samples;

    int size() const noexcept { return (int) times.size(); }

    // Index of the first point at or after x.
    int first (double x) const noexcept
    {
        return (int) (std::lower_bound (times.begin(), times.end(), x) - times.begin());
    }
};

// Averages the half-open range [lo, hi) with one subtraction instead of a loop. Values 10, 20, 60
// have running sums 0, 10, 30, 90, so the range 1 to 3 gives (90 - 10) / 2 = 40. An empty range
// gives 0.
double meanOver (const std::vector<double>& sums, int lo, int hi) noexcept
{
    return hi <= lo ? 0.0 : (sums[(size_t) hi] - sums[(size_t) lo]) / (hi - lo);
}

std::vector<double> runningSums (const std::vector<double>& values)
{
    std::vector<double> sums (values.size() + 1, 0.0);
    for (size_t i = 0; i < values.size(); ++i)
        sums[i + 1] = sums[i] + values[i];
    return sums;
}

// Scores a point by how far the mean pitch of the 0.1 s after it differs from that of the 0.1 s
// before it, keeps local peaks, then drops peaks too close to a stronger one. The returned indices
// are the first points of new notes, in rising order.
std::vector<int> findSteps (const Run& run, const std::vector<double>& smoothed)
{
    const int n = run.size();
    const auto sums = runningSums (smoothed);
    std::vector<float> score ((size_t) n, 0.0f);
    for (int k = 0; k < n; ++k)
    {
        const double t = run.times[(size_t) k];
        const int leftLo = run.first (t - stepWindowSeconds);
        const int mid = run.first (t);
        const int rightHi = run.first (t + stepWindowSeconds);
        // Both sides need three points for a usable mean; near the ends of a run the score stays
        // 0, so no cut falls there.
        if (mid - leftLo >= 3 && rightHi - mid >= 3)
            score[(size_t) k] = (float) std::abs (meanOver (sums, mid, rightHi) - meanOver (sums, leftLo, mid));
    }

    std::vector<int> candidates;
    for (int k = 0; k < n; ++k)
    {
        const float s = score[(size_t) k];
        if (s < stepCents)
            continue;
        const double t = run.times[(size_t) k];
        bool peak = true;
        // Strictly greater than earlier scores but only greater or equal to later ones, so a flat
        // top of 40, 40, 40 yields just its first point.
        for (int i = k - 1; i >= 0 && t - run.times[(size_t) i] <= stepNeighbourhoodSeconds && peak; --i)
            peak = s > score[(size_t) i];
        for (int j = k + 1; j < n && run.times[(size_t) j] - t <= stepNeighbourhoodSeconds && peak; ++j)
            peak = s >= score[(size_t) j];
        if (peak)
            candidates.push_back (k);
    }
    // Strongest first, so that a weaker peak within 0.1 s of a stronger one is the one to go;
    // equal scores stay in time order.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [&score] (int a, int b) { return score[(size_t) a] > score[(size_t) b]; });

    std::vector<int> accepted;
    for (const int k : candidates)
    {
        const bool near = std::any_of (accepted.begin(), accepted.end(), [&] (int j) {
            return std::abs (run.times[(size_t) j] - run.times[(size_t) k]) < stepWindowSeconds;
        });
        if (! near)
            accepted.push_back (k);
    }
    // Acceptance went by strength, but segmentRun pairs neighbouring indices as note bounds and
    // needs them ascending.
    std::sort (accepted.begin(), accepted.end());
    return accepted;
}

// Mean of the raw pitches within the smoothing window of point i, the window
// kept inside [t(lo), t(hi)].
double windowMean (const Run& run, int i, double from, double to)
{
    const double t = run.times[(size_t) i];
    const int lo = run.first (std::max (t - smoothingSeconds, from - edgeEpsilon));
    // The end index is exclusive, so the added epsilon takes in a point lying exactly on the edge
    // despite rounding. Point i itself is inside the window, so the mean is not taken over
    // nothing.
    const int hi = run.first (std::min (t + smoothingSeconds, to + edgeEpsilon) + edgeEpsilon);
    return meanOver (run.sums, lo, hi);
}

// Measures points J up to but not including K. The caller passes at least two points spanning the
// minimum note length.
Note makeNote (const Run& run, int J, int K, std::int32_t id, std::int32_t hop, std::int64_t lengthSamples)
{
    Note note;
    note.id = id;
    note.startSample = run.samples[(size_t) J];
    // The last point stands for a whole hop, so the end lies one hop after it, clipped to the
    // audio length.
    note.endSample = std::min (run.samples[(size_t) (K - 1)] + hop, lengthSamples);

    // A copy, because nth_element reorders its input. The median keeps a short glide or stray
    // reading from pulling the pitch; of an even count it takes the upper middle, so 6000, 6010,
    // 6020, 6030 give 60.2.
    std::vector<double> pitches (run.cents.begin() + J, run.cents.begin() + K);
    const auto middle = pitches.begin() + (K - J) / 2;
    std::nth_element (pitches.begin(), middle, pitches.end());
    note.midi = (float) *middle / 100.0f;

    const double tJ = run.times[(size_t) J], tK = run.times[(size_t) (K - 1)];
    // The pitch smoothed within this note alone, so neighbouring notes do not leak in. It feeds
    // the drift fit and is the centre line for vibrato.
    std::vector<double> g ((size_t) (K - J));
    for (int i = J; i < K; ++i)
        g[(size_t) (i - J)] = windowMean (run, i, tJ, tK);

    // Within 0.09 s of either end the smoothing window is cut on one side and its mean is skewed,
    // so those points stay out of the core. A note shorter than 0.18 s has an empty core.
    const double U = tJ + smoothingSeconds, V = tK - smoothingSeconds;
    std::vector<int> core;
    for (int i = J; i < K; ++i)
        if (U <= run.times[(size_t) i] && run.times[(size_t) i] <= V)
            core.push_back (i);

    // Drift is the least-squares slope of the smoothed pitch over seconds, fitted to notes of
    // about 0.33 s or more. For x of 0, 1, 2 and y of 0, 5, 10 the formula gives (3 * 25 - 3 * 15)
    // / (3 * 5 - 3 * 3) = 5.
    if (V - U >= 0.15)
    {
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (const int i : core)
        {
            const double x = run.times[(size_t) i] - U, y = g[(size_t) (i - J)];
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double p = (double) core.size();
        const double D = p * sxx - sx * sx;
        if (core.size() >= 8 && D > 1e-12)
            note.driftCentsPerSecond = (float) ((p * sxy - sx * sy) / D);
    }

    if (tK - tJ >= 0.35 && core.size() >= 16)
    {
        double squares = 0.0;
        for (const int i : core)
        {
            const double r = run.cents[(size_t) i] - g[(size_t) (i - J)];
            squares += r * r;
        }
        // Peak height of a sine with the same mean square as the residual: a 20-cent sine has mean
        // square 200, and the root of 400 is 20.
        const double A = std::sqrt (2.0 * squares / (double) core.size());
        if (A >= 12.0)
        {
            int state = 0, changes = 0;
            double firstChange = 0.0, lastChange = 0.0;
            for (const int i : core)
            {
                const double r = run.cents[(size_t) i] - g[(size_t) (i - J)];
                // Residuals inside the 0.3 * A band keep the previous side, so small ripple around
                // the centre line does not count as a swing.
                const int cls = r > 0.3 * A ? 1 : (r < -0.3 * A ? -1 : 0);
                if (cls == 0 || cls == state)
                    continue;
                if (state != 0)
                {
                    const double t = run.times[(size_t) i];
                    if (changes == 0)
                        firstChange = t;
                    lastChange = t;
                    ++changes;
                }
                state = cls;
            }
            if (changes >= 3)
            {
                // Consecutive side changes are half a cycle apart, so 7 changes over 0.5 s make 6
                // / (2 * 0.5) = 6 Hz. Rates outside 3 to 9 Hz leave both vibrato fields at 0.
                const double rate = (changes - 1) / (2.0 * (lastChange - firstChange));
                if (rate >= 3.0 && rate <= 9.0)
                {
                    note.vibratoRateHz = (float) rate;
                    note.vibratoDepthCents = (float) A;
                }
            }
        }
    }
    return note;
}

void segmentRun (Run& run, NoteAnalysis& analysis, std::int32_t& nextId, std::int32_t hop)
{
    const int n = run.size();
    // Must come before windowMean, which reads these sums here and again in makeNote.
    run.sums = runningSums (run.cents);
    const double t0 = run.times.front(), tn = run.times.back();
    std::vector<double> smoothed ((size_t) n);
    for (int k = 0; k < n; ++k)
        smoothed[(size_t) k] = windowMean (run, k, t0, tn);

    // Neighbouring bounds form half-open pieces: 100 points with a step at 40 give [0, 40) and
    // [40, 100).
    std::vector<int> bounds { 0 };
    for (const int s : findSteps (run, smoothed))
        bounds.push_back (s);
    bounds.push_back (n);

    for (size_t b = 0; b + 1 < bounds.size(); ++b)
    {
        const int J = bounds[b], K = bounds[b + 1];
        // Pieces that are too short leave a hole between notes and use up no id, so ids stay
        // consecutive.
        if (K <= J + 1 || run.times[(size_t) (K - 1)] - run.times[(size_t) J] < minimumNoteSeconds)
            continue;
        analysis.notes.push_back (makeNote (run, J, K, nextId++, hop, analysis.lengthSamples));
    }
}
} // namespace

int NoteAnalyser::hopFor (double rate) noexcept
{
    return vesk::tune::TuneEngine::hopSizeFor (rate);
}

void NoteAnalyser::prepare (double rate, AnalyserSettings settings)
{
    sampleRate = rate;
    hop = hopFor (rate);
    hopBuffer.assign ((size_t) hop, 0.0f);
    filled = 0;
    pushed = 0;
    curve.clear();
    detector.prepare (rate, hop);
    detector.setRange (vesk::tune::frequencyRangeForInputType (settings.inputType));
    detector.reset();
}

void NoteAnalyser::process (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        // A NaN or infinity becomes silence before it can reach the detector.
        hopBuffer[(size_t) filled++] = std::isfinite (x) ? x : 0.0f;
        if (filled == hop)
        {
            analyseHop();
            filled = 0;
        }
    }
}

void NoteAnalyser::analyseHop()
{
    detector.push (hopBuffer.data());
    pushed += hop;
    const auto result = detector.analyse();
    // The detector's estimate describes audio from some samples ago; subtracting its delay places
    // the point where the pitch was sounding.
    const std::int64_t position = pushed - result.delay;
    // Positions before the start are dropped, as are ones that do not advance, which can happen
    // when the delay grows between hops. Later binary searches depend on a strictly rising curve.
    if (position < 0 || (! curve.empty() && position <= curve.back().sample))
        return;
    float pitch = -1.0f;
    // Rounded to whole cents, the resolution in which NoteAnalysis::write stores the curve.
    if (result.voiced && result.frequency > 0.0f)
        pitch = (float) (std::round (midiFromHz ((double) result.frequency) * 100.0) / 100.0);
    curve.push_back ({ position, pitch });
}

std::shared_ptr<const NoteAnalysis> NoteAnalyser::finish()
{
    auto analysis = std::make_shared<NoteAnalysis>();
    analysis->sampleRate = sampleRate;
    // Taken before the flush, because pushing zeros through process advances the count past the
    // real audio.
    analysis->lengthSamples = pushed + filled;

    // Enough silence to bring the last real hop out of the detector, whose delay
    // reaches several hops for low voices.
    const int flushHops = (detector.maximumDelay() + hop + hop - 1) / hop;
    const std::vector<float> zeros ((size_t) hop, 0.0f);
    // The hop count rounds up and adds one for a part-filled buffer: a maximum delay of 1000 with
    // hop 128 gives 1255 / 128 = 9 hops.
    for (int i = 0; i < flushHops; ++i)
        process (zeros.data(), hop);

    // The flush can add points beyond the real audio; dropping them also guarantees that a note
    // starts before lengthSamples.
    for (const auto& p : curve)
        if (p.sample < analysis->lengthSamples)
            analysis->curve.push_back (p);

    std::vector<Run> runs;
    std::int64_t previousVoiced = 0;
    for (const auto& p : analysis->curve)
    {
        if (p.midi < 0.0f)
            continue;
        // The gap is measured between voiced points, so a short unvoiced spell is bridged rather
        // than splitting the run.
        if (runs.empty() || (double) (p.sample - previousVoiced) / sampleRate > runGapSeconds)
            runs.emplace_back();
        auto& run = runs.back();
        run.times.push_back ((double) p.sample / sampleRate);
        run.cents.push_back ((double) p.midi * 100.0);
        run.samples.push_back (p.sample);
        previousVoiced = p.sample;
    }

    std::int32_t nextId = 0;
    for (auto& run : runs)
        segmentRun (run, *analysis, nextId, hop);
    return analysis;
}

std::shared_ptr<const NoteAnalysis> NoteAnalyser::analyse (const float* samples, std::int64_t count, double rate,
                                                           AnalyserSettings settings, const std::atomic<bool>* cancel)
{
    NoteAnalyser analyser;
    analyser.prepare (rate, settings);
    constexpr std::int64_t block = 16384;
    for (std::int64_t at = 0; at < count; at += block)
    {
        // The flag is read before each block, so a cancel set during finish has no effect. With a
        // count of 0 the loop is skipped and the result is an empty analysis, not null.
        if (cancel != nullptr && cancel->load())
            return nullptr;
        analyser.process (samples + at, (int) std::min (block, count - at));
    }
    return analyser.finish();
}
} // namespace vesk::graph
