#include "brain/analysis/AnalysisTakeReview.h"

#include "brain/analysis/AnalysisFeatures.h"
#include "brain/analysis/AnalysisStems.h"
#include "brain/base/Json.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace vesk::brain::analysis
{
namespace takereview
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The review's median: the mean of the two middle values for an even count.
double median (std::vector<double> values)
{
    if (values.empty())
        return nan;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Element floor((n - 1) * p) of the sorted values.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    return values[(size_t) std::floor ((double) (values.size() - 1) * p)];
}

double barOf (double hostSample, const BarGrid& grid)
{
    return (hostSample - grid.origin) / grid.barSamples + 1.0;
}

juce::String whole (double x)
{
    return juce::String (roundHalfEven (x));
}

int atLeastOne (long long x)
{
    return (int) std::max<long long> (1, x);
}
} // namespace

std::optional<Scale> scaleOf (const SongModel::Key& key)
{
    const auto tonic = pitchClassOfName (key.name);
    if (! tonic)
        return std::nullopt;
    Scale scale;
    scale.tonic = *tonic;
    scale.degrees = key.scale.equalsIgnoreCase ("Minor") ? std::vector<int> { 0, 2, 3, 5, 7, 8, 10, 11 }
                                                         : std::vector<int> { 0, 2, 4, 5, 7, 9, 11 };
    return scale;
}

LevelFrames levelFrames (const TimelineAudio& audio, double sampleRate)
{
    LevelFrames frames;
    frames.length = atLeastOne (roundHalfEven (0.02 * sampleRate));
    frames.hop = atLeastOne (roundHalfEven (0.01 * sampleRate));
    const auto n = (juce::int64) audio.samples.size();
    const juce::int64 length = frames.length, hop = frames.hop;
    if (n < length)
        return frames;

    const auto count = (size_t) ((n - length) / hop + 1);
    frames.levels.assign (count, -200.0);
    size_t span = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto offset = (juce::int64) i * hop;
        const auto p = audio.start + offset;
        while (span < audio.covered.size() && audio.covered[span].second < p + length)
            ++span;
        if (span == audio.covered.size())
            break; // every later frame is uncovered too
        if (audio.covered[span].first > p)
            continue;
        double sum = 0.0;
        const float* x = audio.samples.data() + offset;
        for (juce::int64 k = 0; k < length; ++k)
            sum += (double) x[k] * (double) x[k];
        frames.levels[i] = 10.0 * std::log10 (sum / (double) length + 1e-12);
    }
    return frames;
}

namespace
{
// Phrases. A frame above -90 dB holds something; a track needs 100 such
// frames (a second) to be measured. A phrase opens halfway between the
// quiet (20th percentile) and loud (95th) frames, at least 12 dB under the
// loud ones and no more than 30, and closes 6 dB under that, so a breath
// does not cut it; a phrase under 0.3 s is a noise, not a phrase.
constexpr double somethingDb = -90.0;
constexpr size_t framesNeeded = 100;
constexpr double loudShare = 0.95, quietShare = 0.2;
constexpr double openLeastDb = 12.0, openMostDb = 30.0, closeUnderDb = 6.0;
constexpr double shortestPhraseSeconds = 0.3;
// A silence between phrases is measured away from the last phrase's tail
// (0.25 s) and the next one's breath (0.1 s), when 0.3 s are left of it.
constexpr double tailSeconds = 0.25, breathSeconds = 0.1, shortestGapSeconds = 0.3;
constexpr double uncoveredDb = -199.0; // under the -200 of frames not recorded
} // namespace

TrackMeasures measureTrack (const TimelineAudio& audio, const BarGrid& grid)
{
    TrackMeasures m;
    const double rate = grid.sampleRate;
    m.frames = levelFrames (audio, rate);
    const auto& levels = m.frames.levels;
    const juce::int64 hop = m.frames.hop, length = m.frames.length;

    std::vector<double> voiced;
    for (double level : levels)
        if (level > somethingDb)
            voiced.push_back (level);
    if (voiced.size() < framesNeeded)
        return m;

    const double p95 = percentile (voiced, loudShare);
    const double p20 = percentile (voiced, quietShare);
    const double mid = (p20 + p95) / 2.0;
    const double open = mid < p95 - openMostDb ? p95 - openMostDb : std::min (p95 - openLeastDb, mid);
    const double close = open - closeUnderDb;

    // Frame spans of the phrases as the thresholds find them, then joined across
    // silences shorter than a beat.
    std::vector<std::pair<size_t, size_t>> spans;
    bool inside = false;
    size_t first = 0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        if (! inside && levels[i] >= open)
        {
            inside = true;
            first = i;
        }
        else if (inside && levels[i] < close)
        {
            inside = false;
            spans.emplace_back (first, i - 1);
        }
    }
    if (inside)
        spans.emplace_back (first, levels.size() - 1);

    std::vector<std::pair<size_t, size_t>> merged;
    const double beatFrames = grid.samplesPerBeat / (double) hop;
    for (const auto& span : spans)
    {
        if (! merged.empty() && (double) span.first - (double) merged.back().second < beatFrames)
            merged.back().second = span.second;
        else
            merged.push_back (span);
    }

    for (const auto& [a, b] : merged)
    {
        Phrase phrase;
        phrase.start = audio.start + (juce::int64) a * hop;
        phrase.end = audio.start + (juce::int64) b * hop + length;
        if ((double) (phrase.end - phrase.start) < shortestPhraseSeconds * rate)
            continue;
        double power = 0.0;
        for (size_t i = a; i <= b; ++i)
            power += std::pow (10.0, levels[i] / 10.0);
        phrase.levelDb = 10.0 * std::log10 (power / (double) (b - a + 1) + 1e-12);
        m.phrases.push_back (std::move (phrase));
    }
    if (m.phrases.empty())
        return m;

    // Takes: a silence of two bars or more starts the next one.
    for (size_t i = 1; i < m.phrases.size(); ++i)
    {
        const auto silence = (double) (m.phrases[i].start - m.phrases[i - 1].end);
        m.phrases[i].take = m.phrases[i - 1].take + (silence >= 2.0 * grid.barSamples ? 1 : 0);
    }
    m.takeGaps.resize ((size_t) m.phrases.back().take + 1);

    // The silences between phrases, away from the breath and the tail.
    std::vector<double> pooled;
    const auto lastFrame = (juce::int64) levels.size() - 1;
    const auto frameAt = [&] (juce::int64 position) {
        return std::clamp<juce::int64> ((position - audio.start) / hop, 0, lastFrame);
    };
    for (size_t i = 1; i < m.phrases.size(); ++i)
    {
        const auto& a = m.phrases[i - 1];
        const auto& b = m.phrases[i];
        const auto from = a.end + (juce::int64) std::floor (tailSeconds * rate);
        const auto to = b.start - (juce::int64) std::floor (breathSeconds * rate);
        if ((double) (to - from) < shortestGapSeconds * rate)
            continue;
        std::vector<double> gap;
        for (auto f = frameAt (from); f <= frameAt (to); ++f)
            if (levels[(size_t) f] > uncoveredDb)
                gap.push_back (levels[(size_t) f]);
        if (gap.empty())
            continue;
        const double level = median (gap);
        if (level <= somethingDb)
            continue;
        m.takeGaps[(size_t) a.take].push_back (level);
        m.gapLevels.push_back (level);
        pooled.insert (pooled.end(), gap.begin(), gap.end());
    }

    std::vector<double> phraseLevels, silences;
    for (size_t i = 0; i < m.phrases.size(); ++i)
    {
        phraseLevels.push_back (m.phrases[i].levelDb);
        if (i > 0)
            silences.push_back ((double) (m.phrases[i].start - m.phrases[i - 1].end) / rate);
    }
    m.voiceDb = median (phraseLevels);

    if (m.gapLevels.size() >= 2)
    {
        m.gate.measured = true;
        m.gate.noiseFloorDb = median (m.gapLevels);
        m.gate.noisePeakDb = percentile (pooled, loudShare);
        m.gate.quietestPhraseDb = *std::min_element (phraseLevels.begin(), phraseLevels.end());
        m.gate.voiceDb = m.voiceDb;
        m.gate.gapSeconds = median (silences);
        m.gate.gaps = (int) m.gapLevels.size();
    }
    return m;
}

std::vector<juce::int64> clipEvents (const TimelineAudio& audio, const Phrase& phrase)
{
    // A converter's full scale, less what a float round trip can take off it.
    constexpr float fullScale = 0.99f;
    std::vector<juce::int64> events;
    const auto from = std::max (audio.start, phrase.start);
    const auto to = std::min (audio.end(), phrase.end);
    juce::int64 run = 0, runStart = 0;
    for (auto p = from; p < to; ++p)
    {
        if (std::abs (audio.at (p)) >= fullScale)
        {
            if (run == 0)
                runStart = p;
            if (++run == 3)
                events.push_back (runStart);
        }
        else
        {
            run = 0;
        }
    }
    return events;
}

namespace
{
// The least difference of the input window's first `count` samples with
// themselves a lag later, over lags within `radius` input samples of `centre`,
// and the lag where it is least, both refined between the neighbouring lags.
std::pair<double, double> fullRateDip (const float* in, int count, double centre, int radius)
{
    const int first = std::max (1, (int) std::lround (centre) - radius - 1);
    std::vector<double> sums;
    for (int lag = first; lag <= first + 2 * radius + 2; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < count; ++j)
        {
            const double e = (double) in[j] - in[j + lag];
            sum += e * e;
        }
        sums.push_back (sum);
    }
    size_t best = 1;
    for (size_t i = 2; i + 1 < sums.size(); ++i)
        if (sums[i] < sums[best])
            best = i;
    // Near its dip the difference is a parabola: its lowest point, not the
    // lowest lag, says how well the period fits.
    double lag = first + (double) best, least = sums[best];
    const double a = sums[best - 1], b = sums[best], c = sums[best + 1];
    const double den = a - 2.0 * b + c;
    if (den > 0.0)
    {
        lag += (a - c) * 0.5 / den;
        least = std::max (0.0, b - (a - c) * (a - c) / (8.0 * den));
    }
    return { least, lag };
}

// A high note's period can fall between two lags so that both miss its sharp
// dip, and the dip at twice the period wins. When d' also dips at half the lag
// taken and the waveform, compared at the input rate, repeats there about as
// well as at that lag (a period that is not one leaves far more), half of it is
// the period: the lag it gives, in analysis samples. The input window holds
// 512 * d samples.
std::optional<double> halfPeriod (const float* in, const std::vector<float>& norm, int tau, int minLag, int maxLag, int d)
{
    if (tau < 2 * minLag)
        return std::nullopt;
    int dip = tau / 2;
    for (const int t : { tau / 2 - 1, tau / 2 + 1 })
        if (t >= minLag && t < maxLag && norm[(size_t) t] < norm[(size_t) dip])
            dip = t;
    if (dip < minLag || norm[(size_t) dip] >= 0.5f)
        return std::nullopt;
    const int count = (512 - maxLag) * d;
    const auto whole = fullRateDip (in, count, (double) tau * d, d - 1);
    const auto half = fullRateDip (in, count, 0.5 * tau * d, d);
    if (half.first > 2.0 * whole.first)
        return std::nullopt;
    return half.second / d;
}
} // namespace

PitchTrack pitchTrack (const TimelineAudio& audio, double sampleRate, juce::int64 start, juce::int64 end)
{
    // The first dip of the normalised difference under 0.15 is the period (a
    // later, deeper one is an octave down); a position is voiced when the dip
    // taken leaves 0.2 or less, as a held note does and breath and hiss do not.
    constexpr float clearDip = 0.15f;
    constexpr double voicedConfidence = 0.8;
    constexpr int window = 512;
    PitchTrack track;
    const int d = atLeastOne (roundHalfEven (sampleRate / 11000.0));
    const double fs = sampleRate / d;
    const auto span = (juce::int64) window * d;
    const auto hop = std::max<juce::int64> (1, roundHalfAway (0.02 * sampleRate));
    track.window = span;
    track.hop = hop;
    if (start + span > end)
        return track;

    int minLag = (int) std::floor (fs / 1000.0);
    if (minLag < 3)
        minLag = 2;
    const int maxLag = std::min ((int) std::ceil (fs / 70.0), 256);
    const int w = window - maxLag;

    std::vector<float> x ((size_t) window);
    std::vector<float> diff ((size_t) maxLag + 1, 0.0f), norm ((size_t) maxLag + 1, 1.0f);
    const auto n = (juce::int64) audio.samples.size();
    for (auto p = start; p + span <= end; p += hop)
    {
        const auto offset = p - audio.start;
        if (offset < 0 || offset + span > n)
            continue;

        const float* in = audio.samples.data() + offset;
        float mean = 0.0f;
        for (int k = 0; k < window; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < d; ++j)
                sum += in[k * d + j];
            x[(size_t) k] = sum / (float) d;
            mean += x[(size_t) k];
        }
        mean /= (float) window;
        for (auto& v : x)
            v -= mean;

        double cumulative = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            // Four running sums so the loop vectorises; still single precision.
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            const float* a = x.data();
            const float* b = x.data() + tau;
            int j = 0;
            for (; j + 4 <= w; j += 4)
            {
                const float e0 = a[j] - b[j], e1 = a[j + 1] - b[j + 1], e2 = a[j + 2] - b[j + 2], e3 = a[j + 3] - b[j + 3];
                s0 += e0 * e0;
                s1 += e1 * e1;
                s2 += e2 * e2;
                s3 += e3 * e3;
            }
            for (; j < w; ++j)
                s0 += (a[j] - b[j]) * (a[j] - b[j]);
            diff[(size_t) tau] = (s0 + s1) + (s2 + s3);
            cumulative += diff[(size_t) tau];
            norm[(size_t) tau] = cumulative > 0.0 ? (float) (diff[(size_t) tau] * tau / cumulative) : 1.0f;
        }

        int tau = minLag;
        double lag = minLag;
        if (minLag < maxLag)
        {
            for (int t = minLag + 1; t < maxLag; ++t)
                if (norm[(size_t) t] < norm[(size_t) tau])
                    tau = t;
            for (int t = minLag; t < maxLag; ++t)
                if (norm[(size_t) t] < clearDip)
                {
                    tau = t;
                    while (tau + 1 < maxLag && norm[(size_t) tau] > norm[(size_t) tau + 1])
                        ++tau;
                    break;
                }
            lag = tau;
            if (const auto half = halfPeriod (in, norm, tau, minLag, maxLag, d))
            {
                lag = *half;
            }
            else if (tau > minLag)
            {
                const double a = norm[(size_t) tau - 1], b = norm[(size_t) tau], c = norm[(size_t) tau + 1];
                const double den = a - 2.0 * b + c;
                if (den > 1e-9)
                    lag = tau + (a - c) * 0.5 / den;
            }
        }

        const double confidence = 1.0 - norm[(size_t) std::min (tau, maxLag)];
        if (confidence >= voicedConfidence && lag > 0.0)
        {
            track.values.push_back (69.0 + 12.0 * std::log2 (fs / lag / 440.0));
            ++track.voiced;
        }
        else
        {
            track.values.push_back (nan);
        }
        track.positions.push_back (p);
    }
    return track;
}

namespace
{
// How far a straight line through the values, in order, moves from the first to
// the last (semitones).
double glideOf (const std::vector<double>& values)
{
    const auto n = values.size();
    if (n < 2)
        return 0.0;
    const double meanIndex = 0.5 * (double) (n - 1);
    double meanValue = 0.0;
    for (double v : values)
        meanValue += v / (double) n;
    double covariance = 0.0, spread = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        covariance += ((double) k - meanIndex) * (values[k] - meanValue);
        spread += ((double) k - meanIndex) * ((double) k - meanIndex);
    }
    return std::abs (covariance / spread) * (double) (n - 1);
}

// Notes: a value joins a note within this many semitones of its members'
// median; a note of fewer positions is no note, and one under a quarter of a
// second (13 positions) counts only when its trimmed members hold still.
constexpr double memberSemitones = 0.6;
constexpr size_t shortestNote = 8, quarterSecond = 13;
constexpr double trimShare = 0.2;      // of the members dropped from each end
constexpr double steadySemitones = 0.35; // median deviation of a kept note
constexpr double stillShort = 0.5;       // travel of a short note's members

// The speech gate. A held note's trimmed members travel at most 0.4
// semitones along a straight line. Gliding: a voiced position outside the
// notes whose centred pitch moves 0.12 to 1.2 semitones across its two
// neighbours (3 to 30 a second; slower is held, faster a step).
constexpr double heldTravel = 0.4;
constexpr double glideLeast = 0.12, glideMost = 1.2;
// A glide that carries the voice from one note into the next (a portamento,
// up to 0.3 s), or up into a note from silence (a scoop, up to 0.16 s), is
// sung and left out; a speaking voice falls into its syllables' held pitch.
constexpr size_t longestJoin = 15, longestScoop = 8;
// The share of the voice in held notes, less three times the share that glides,
// must reach 0.45: speech stays under it, sung and played lines above.
constexpr double glideWeight = 3.0, heldNeeded = 0.45;
constexpr size_t notesNeeded = 3;
} // namespace

namespace
{
struct Vibrato
{
    std::vector<double> centred;
    std::vector<bool> swinging; // the pitch turns as a vibrato does here, about one note or across a step
};

Vibrato vibratoOf (const std::vector<double>& values)
{
    // Where the pitch swings half a semitone or more about one note (within
    // 1.5 semitones of its median), up and down and back (two turns or more
    // within 15 positions, 300 ms, each of more than a sixth of a semitone), it
    // is a vibrato: there the value is the median of the voiced values over one
    // cycle (9 positions, 180 ms; 4.5 to 7 Hz leave little), so a vibrato about
    // its note reads as the note. Elsewhere (a step, a glide through a
    // syllable, a portamento, a speaking voice's rise and fall, each with one
    // turn at most) the value is kept as read.
    constexpr std::ptrdiff_t reach = 4, look = 7;
    constexpr double turnLeast = 0.15, swingLeast = 0.5;
    constexpr double aboutOneNote = 1.5; // a vibrato of up to +-100 cents, not a whole step between notes
    constexpr int turnsNeeded = 2;
    constexpr size_t turnSpacing = 3;
    const auto n = (std::ptrdiff_t) values.size();
    Vibrato result { values, std::vector<bool> (values.size(), false) };
    auto& centred = result.centred;
    std::vector<double> around;
    // The values within r of k in its own voiced stretch: a vibrato goes on
    // while the voice does, and the note after a silence is another.
    const auto voicedAround = [&] (std::ptrdiff_t k, std::ptrdiff_t r) {
        around.clear();
        auto a = k, b = k;
        while (a > std::max<std::ptrdiff_t> (0, k - r) && ! std::isnan (values[(size_t) a - 1]))
            --a;
        while (b < std::min (n - 1, k + r) && ! std::isnan (values[(size_t) b + 1]))
            ++b;
        for (auto j = a; j <= b; ++j)
            around.push_back (values[(size_t) j]);
    };
    for (std::ptrdiff_t k = 0; k < n; ++k)
    {
        if (std::isnan (values[(size_t) k]))
            continue;
        voicedAround (k, look);
        if (around.size() < 2)
            continue;
        const auto [low, high] = std::minmax_element (around.begin(), around.end());
        const double middle = median (around);
        const bool oneNote = *high - middle <= aboutOneNote && middle - *low <= aboutOneNote;
        if (*high - *low < swingLeast)
            continue;
        // Turns of a vibrato (8 Hz at most) lie 3 positions apart or more; the
        // detector's jitter turns at every position.
        int turns = 0, direction = 0;
        size_t at = 0, lastTurn = 0;
        bool quick = false;
        double extreme = around.front();
        for (size_t j = 0; j < around.size(); ++j)
        {
            const double x = around[j];
            if ((direction >= 0 && x > extreme) || (direction <= 0 && x < extreme))
            {
                direction = x > extreme ? 1 : -1;
                extreme = x;
                at = j;
            }
            else if (std::abs (x - extreme) > turnLeast)
            {
                if (direction != 0)
                {
                    quick = quick || (turns > 0 && at - lastTurn < turnSpacing);
                    lastTurn = at;
                    ++turns;
                }
                direction = x > extreme ? 1 : -1;
                extreme = x;
                at = j;
            }
        }
        if (turns < turnsNeeded || quick)
            continue;
        result.swinging[(size_t) k] = true;
        if (! oneNote)
            continue;
        voicedAround (k, reach);
        centred[(size_t) k] = median (around);
    }
    return result;
}
} // namespace

std::vector<double> centredPitch (const std::vector<double>& values)
{
    return vibratoOf (values).centred;
}

Notes notesOf (const PitchTrack& track)
{
    Notes result;
    if (track.values.empty() || track.voiced == 0)
        return result;

    const auto vibrato = vibratoOf (track.values);
    const auto& v = vibrato.centred;
    size_t heldFrames = 0;
    std::vector<std::ptrdiff_t> noteAt (v.size(), -1); // the kept note each position is in
    std::vector<double> notePitch;
    size_t i = 0;
    while (i < v.size())
    {
        if (std::isnan (v[i]))
        {
            ++i;
            continue;
        }

        // Members (centred) in time order and kept sorted, so the running
        // median is cheap; `heard` holds their values as the track read them.
        std::vector<double> members { v[i] }, sorted { v[i] }, heard { track.values[i] };
        size_t last = i;
        bool missed = false;
        for (size_t j = i + 1; j < v.size(); ++j)
        {
            const auto count = sorted.size();
            const double middle = count % 2 == 1 ? sorted[count / 2] : 0.5 * (sorted[count / 2 - 1] + sorted[count / 2]);
            if (! std::isnan (v[j]) && std::abs (v[j] - middle) <= memberSemitones)
            {
                members.push_back (v[j]);
                heard.push_back (track.values[j]);
                sorted.insert (std::upper_bound (sorted.begin(), sorted.end(), v[j]), v[j]);
                last = j;
                missed = false;
            }
            else if (missed)
            {
                break;
            }
            else
            {
                missed = true;
            }
        }

        const auto run = last - i + 1;
        if (run >= shortestNote)
        {
            const auto m = members.size();
            const auto trim = (size_t) std::floor (trimShare * (double) m);
            const std::vector<double> rest (members.begin() + (std::ptrdiff_t) trim, members.end() - (std::ptrdiff_t) trim);
            // The pitch is the median of what was heard (a centred vibrato's
            // centre); how steady the note is, of the centred members, so a
            // vibrato is no wobble while the detector's jitter still is.
            // A vibrato's cycles seldom fit the note whole, and the median of what
            // was heard then leans to one side: the mean of what is centred does not.
            const std::vector<double> heardRest (heard.begin() + (std::ptrdiff_t) trim, heard.end() - (std::ptrdiff_t) trim);
            const bool centred = heardRest != rest;
            const double pitch = centred ? std::accumulate (rest.begin(), rest.end(), 0.0) / (double) rest.size() : median (heardRest);
            std::vector<double> deviations;
            for (double r : rest)
                deviations.push_back (std::abs (r - pitch));
            // An eighth note at a quick tempo holds its pitch for 8 positions; a
            // spoken syllable as short glides through it, so a note under a quarter
            // of a second counts only when its trimmed members hold still.
            const double travel = glideOf (rest);
            if (median (deviations) <= steadySemitones && (run >= quarterSecond || travel <= stillShort))
            {
                // A window reads voiced once about half of it is: the note starts near its centre.
                result.notes.push_back ({ pitch, track.positions[i] + track.window / 2 });
                heldFrames += travel <= heldTravel ? m : 0;
                std::fill (noteAt.begin() + (std::ptrdiff_t) i, noteAt.begin() + (std::ptrdiff_t) last + 1, (std::ptrdiff_t) notePitch.size());
                notePitch.push_back (pitch);
            }
        }
        i = last + 1;
    }

    // Speech holds a syllable's pitch often enough to make notes, but glides on
    // through them and between them; a singer holds each note and steps or
    // slides to the next.
    // A vibrato across a step between notes is not centred, and does not glide.
    const auto glidesAt = [&] (size_t k) {
        if (vibrato.swinging[k] || k == 0 || k + 1 >= v.size() || std::isnan (v[k - 1]) || std::isnan (v[k + 1]))
            return false;
        const double moved = std::abs (v[k + 1] - v[k - 1]);
        return moved >= glideLeast && moved < glideMost;
    };
    size_t gliding = 0;
    for (size_t k = 0; k < v.size();)
    {
        if (noteAt[k] >= 0 || std::isnan (v[k]))
        {
            ++k;
            continue;
        }
        // A voiced run outside the notes: a join when it is short, leads into a
        // note (from the note before or from silence) and moves toward it.
        size_t end = k;
        while (end < v.size() && noteAt[end] < 0 && ! std::isnan (v[end]))
            ++end;
        bool join = false;
        if (end < v.size() && noteAt[end] >= 0)
        {
            const double target = notePitch[(size_t) noteAt[end]];
            const bool fromNote = k > 0 && noteAt[k - 1] >= 0;
            const bool toward = std::abs (v[end - 1] - target) < std::abs (v[k] - target);
            join = toward && (fromNote ? end - k <= longestJoin : end - k <= longestScoop && v[end - 1] > v[k]);
        }
        for (auto u = k; u < end && ! join; ++u)
            gliding += glidesAt (u) ? 1u : 0u;
        k = end;
    }
    const double voiced = (double) track.voiced;
    const double held = (double) heldFrames / voiced, glides = (double) gliding / voiced;
    result.judgedForPitch = result.notes.size() >= notesNeeded && held - glideWeight * glides >= heldNeeded;
    return result;
}

namespace
{
double hzOfMidi (double midi)
{
    return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
}

// Lags within 2 % of a period, so that a note with vibrato still lines up.
std::vector<juce::int64> lagsNear (double period)
{
    std::vector<juce::int64> lags;
    for (const double f : { 0.98, 0.99, 1.0, 1.01, 1.02 })
    {
        const auto lag = std::max<juce::int64> (1, roundHalfAway (period * f));
        if (lags.empty() || lags.back() != lag)
            lags.push_back (lag);
    }
    return lags;
}

// Mean squares over the n samples before buffer index t (the caller keeps
// [t - n, t) and every lag inside the buffer).
double energyBefore (const float* x, juce::int64 t, juce::int64 n)
{
    double sum = 0.0;
    for (auto i = t - n; i < t; ++i)
        sum += (double) x[i] * x[i];
    return sum / (double) n;
}

// How much of that stretch repeats one of the lags later: the sound of a note
// with that period, and not noise or breath.
double periodicBefore (const float* x, juce::int64 size, juce::int64 t, juce::int64 n, const std::vector<juce::int64>& lags)
{
    double best = 0.0;
    for (const auto lag : lags)
    {
        if (t + lag > size)
            continue;
        double sum = 0.0;
        for (auto i = t - n; i < t; ++i)
            sum += (double) x[i] * x[i + lag];
        best = std::max (best, sum / (double) n);
    }
    return best;
}

// What is left of that stretch once the best of the lags takes away what
// repeats from one period back: near nothing while a note of that period holds.
double residualBefore (const float* x, juce::int64 t, juce::int64 n, const std::vector<juce::int64>& lags)
{
    double best = std::numeric_limits<double>::infinity();
    for (const auto lag : lags)
    {
        double sum = 0.0;
        for (auto i = t - n; i < t; ++i)
        {
            const double d = (double) x[i] - x[i - lag];
            sum += d * d;
        }
        best = std::min (best, sum / (double) n);
    }
    return best;
}

// How much of what the lags before leave of that stretch repeats at the new
// note's period: near nothing while only the note before sounds (what it leaves
// is its own wavering), near one once the new note makes up what is left.
double newInResidual (const float* x, juce::int64 size, juce::int64 t, juce::int64 n, const std::vector<juce::int64>& before,
                      const std::vector<juce::int64>& lags)
{
    juce::int64 lagBefore = before.front();
    double least = std::numeric_limits<double>::infinity();
    for (const auto lag : before)
    {
        double sum = 0.0;
        for (auto i = t - n; i < t; ++i)
            sum += ((double) x[i] - x[i - lag]) * ((double) x[i] - x[i - lag]);
        if (sum < least)
        {
            least = sum;
            lagBefore = lag;
        }
    }
    double best = 0.0;
    for (const auto lag : lags)
    {
        if (t + lag > size)
            continue;
        double cross = 0.0, a = 0.0, b = 0.0;
        for (auto i = t - n; i < t; ++i)
        {
            const double y0 = (double) x[i] - x[i - lagBefore], y1 = (double) x[i + lag] - x[i + lag - lagBefore];
            cross += y0 * y1;
            a += y0 * y0;
            b += y1 * y1;
        }
        if (a > 0.0 && b > 0.0)
            best = std::max (best, cross / std::sqrt (a * b));
    }
    return best;
}

// How alike the n samples before buffer index t are to themselves 0.1 ms
// earlier (normalised): near one for a voice or a played tone, whose energy
// lies under a few kHz, below nothing for the hiss of a sibilant or a burst.
double smoothBefore (const float* x, juce::int64 t, juce::int64 n, juce::int64 shift)
{
    double own = 0.0, cross = 0.0;
    for (auto i = t - n; i < t; ++i)
    {
        own += (double) x[i] * x[i];
        cross += (double) x[i] * x[i - shift];
    }
    return own > 0.0 ? cross / own : 1.0;
}

// How well the n samples before buffer index t repeat at the best lag within
// [shortest, longest] (normalised, 1 for a steady tone): a voice or a played
// note, where a consonant's, a breath's or a bow's noise repeats at no lag.
double voicedBefore (const float* x, juce::int64 size, juce::int64 t, juce::int64 n, juce::int64 shortest, juce::int64 longest)
{
    double own = 0.0;
    for (auto i = t - n; i < t; ++i)
        own += (double) x[i] * x[i];
    if (own <= 0.0)
        return 0.0;
    double best = 0.0;
    for (auto lag = std::max<juce::int64> (1, shortest); lag <= longest && t + lag <= size; ++lag)
    {
        double cross = 0.0, later = 0.0;
        for (auto i = t - n; i < t; ++i)
        {
            cross += (double) x[i] * x[i + lag];
            later += (double) x[i + lag] * x[i + lag];
        }
        if (later > 0.0)
            best = std::max (best, cross / std::sqrt (own * later));
    }
    return best;
}

// The period of the n samples before buffer index t, between shortest and
// longest (to a fraction of a sample), and how well it repeats there.
std::pair<double, double> periodBefore (const float* x, juce::int64 size, juce::int64 t, juce::int64 n, juce::int64 shortest, juce::int64 longest)
{
    double own = 0.0;
    for (auto i = t - n; i < t; ++i)
        own += (double) x[i] * x[i];
    std::vector<double> r;
    for (auto lag = std::max<juce::int64> (1, shortest - 1); lag <= longest + 1 && t + lag <= size; ++lag)
    {
        double cross = 0.0, later = 0.0;
        for (auto i = t - n; i < t; ++i)
        {
            cross += (double) x[i] * x[i + lag];
            later += (double) x[i + lag] * x[i + lag];
        }
        r.push_back (own > 0.0 && later > 0.0 ? cross / std::sqrt (own * later) : 0.0);
    }
    if (r.size() < 3)
        return { 0.0, 0.0 };
    size_t k = 1;
    for (size_t j = 1; j + 1 < r.size(); ++j)
        if (r[j] > r[k])
            k = j;
    const double a = r[k - 1], b = r[k], c = r[k + 1];
    const double bend = a - 2.0 * b + c;
    const double shift = bend < 0.0 ? std::clamp (0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
    return { (double) (std::max<juce::int64> (1, shortest - 1) + (juce::int64) k) + shift, b };
}
} // namespace

namespace
{
// The start search's lines. Silence is 30 dB under the note; the note before
// makes up the sound while its period leaves a sixteenth of it (-12 dB) or
// less. A stretch is voiced when it repeats at a lag half as well as a steady
// tone, and hiss when it is less like itself 0.1 ms on than unlike.
constexpr double silence = 1e-3, unexplained = 0.063;
constexpr double voicedShare = 0.5, hiss = -0.2;
// A new note rising out of the note before: what that note leaves repeats at
// the new period a fifth as well as a tone (half as well under a slow attack),
// and the sound keeps above a quarter of what it is at the pitch's first read.
constexpr double risingShare = 0.2, slowRiseShare = 0.5, keptEnergy = 0.25;
// A semitone away the note before's wavering repeats near the new period too:
// the slow-attack search needs a wider step.
constexpr double slowRiseLeastStep = 1.5;
// A glide is read where the pitch is a quarter and half of the way over, at
// least 3 ms apart and further than a step without a glide reads.
constexpr double glideEarly = 0.25, glideLate = 0.5;
constexpr int glideLeastSteps = 3;

// Voiced, or at least not hiss, over the n samples before buffer index u: a
// sibilant or a plosive's burst repeats at none of the note's periods (within
// a scoop of it) nor at the note before's, and is bright.
bool voicedAt (const float* x, juce::int64 size, juce::int64 u, const StartSearch& s, double sampleRate)
{
    const auto n = s.length;
    const auto shift = std::max<juce::int64> (1, roundHalfAway (0.0001 * sampleRate));
    if (u - n - shift < 0 || smoothBefore (x, u, n, shift) >= hiss)
        return true;
    if (voicedBefore (x, size, u, n, roundHalfAway (0.88 * s.period), roundHalfAway (1.12 * s.period)) >= voicedShare)
        return true;
    if (! s.afterNote)
        return false;
    const auto lags = lagsNear (s.previousPeriod);
    return voicedBefore (x, size, u, n, lags.front(), lags.back()) >= voicedShare;
}
} // namespace

StartSearch startSearchOf (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, const Note& note, const Note* before)
{
    StartSearch s;
    s.step = std::max<juce::int64> (1, roundHalfAway (0.001 * sampleRate));
    s.window = track.window;
    s.firstWindow = note.start - track.window / 2 - audio.start;
    s.centre = s.firstWindow + track.window / 2;
    s.period = sampleRate / hzOfMidi (note.midi);
    s.midi = note.midi;
    if (before != nullptr)
    {
        s.afterFloor = before->start - audio.start + 1;
        s.previousMidi = before->midi;
        s.previousPeriod = sampleRate / hzOfMidi (before->midi);
        // The note before hides this one's start only when their periods
        // differ: a note an octave or two above it repeats at its period too.
        const double d = note.midi - before->midi;
        s.afterNote = ! (d > -0.5 && std::abs (d - 12.0 * std::round (d / 12.0)) < 0.5);
    }
    const auto shortest = std::max<juce::int64> (1, roundHalfAway (0.003 * sampleRate));
    s.length = std::max ({ shortest, roundHalfAway (s.period), s.afterNote ? roundHalfAway (s.previousPeriod) : 0 });
    const auto lags = lagsNear (s.afterNote ? s.previousPeriod : s.period);
    const auto size = (juce::int64) audio.samples.size();
    s.lowest = std::max ({ s.firstWindow - track.window, s.afterFloor, s.length + (s.afterNote ? lags.back() : 0) });
    s.highest = std::min (s.firstWindow + track.window, size - (s.afterNote ? 0 : lags.back()));
    s.searchable = s.centre <= s.highest && s.centre - s.step >= s.lowest;
    return s;
}

juce::int64 startAfterSilence (const TimelineAudio& audio, double sampleRate, const StartSearch& s)
{
    // The note sounds while what repeats at its own period is above silence,
    // or while the sound is within 12 dB of the note; a quieter breath before
    // the tone is not taken for the note.
    const auto size = (juce::int64) audio.samples.size();
    const float* x = audio.samples.data();
    const auto n = s.length, step = s.step;
    const auto lags = lagsNear (s.period);
    double periodic = 0.0, loud = 0.0;
    for (auto u = std::max (s.lowest, s.firstWindow + n); u <= s.highest; u += step)
    {
        periodic = std::max (periodic, periodicBefore (x, size, u, n, lags));
        loud = std::max (loud, energyBefore (x, u, n));
    }
    auto t = s.centre;
    while (t - step >= s.lowest
           && (energyBefore (x, t - step, n) >= loud * unexplained || periodicBefore (x, size, t - step, n, lags) >= periodic * silence)
           && voicedAt (x, size, t - step, s, sampleRate))
        t -= step;
    return t;
}

juce::int64 startAfterNote (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, const StartSearch& s)
{
    const auto size = (juce::int64) audio.samples.size();
    const float* x = audio.samples.data();
    const auto n = s.length, step = s.step;
    const auto lags = lagsNear (s.previousPeriod);
    const auto voiced = [&] (juce::int64 u) { return voicedAt (x, size, u, s, sampleRate); };

    // Back while the note sounds: not silent, and more than the note before's
    // period explains.
    double reference = 0.0;
    for (auto u = std::max (s.lowest, s.firstWindow + n); u <= s.highest; u += step)
        reference = std::max (reference, energyBefore (x, u, n));
    auto t = s.centre;
    while (t - step >= s.lowest)
    {
        const double e = energyBefore (x, t - step, n);
        if (e < reference * silence || residualBefore (x, t - step, n, lags) < e * unexplained || ! voiced (t - step))
            break;
        t -= step;
    }
    // A note joined to the one before rises out of what that one leaves (its
    // release, its room, its vibrato) well before it is an eighth of the
    // sound. Go on back, no further than the last window heard at the note
    // before's pitch, while what that note cannot explain still repeats at the
    // new note's period and the sound stays within 12 dB of the note (a gap
    // before a detached note stops it).
    juce::int64 lastHeard = s.afterFloor;
    bool joined = false; // voiced from the last window at the note before's pitch to this note
    for (size_t k = 0; k < track.positions.size() && track.positions[k] - audio.start < s.firstWindow; ++k)
    {
        if (std::isnan (track.values[k]))
            joined = false;
        else if (std::abs (track.values[k] - s.previousMidi) <= memberSemitones)
        {
            lastHeard = std::max (lastHeard, track.positions[k] - audio.start);
            joined = true;
        }
    }
    const auto earliest = std::max ({ lastHeard, s.afterFloor, n + lags.back() });
    const auto newLags = lagsNear (s.period);
    const double floor = std::max (energyBefore (x, t, n) * keptEnergy, reference * unexplained);
    while (t - step >= earliest && t + newLags.back() <= size && energyBefore (x, t - step, n) >= floor
           && newInResidual (x, size, t - step, n, lags, newLags) >= risingShare)
        t -= step;
    // A slow attack (a bow, a breath) is still under the note before when the
    // pitch first reads the new note: past that window, the new note is heard
    // while what the note before leaves keeps within 12 dB of what it leaves
    // once the new note holds, and repeats at the new period well. A room's
    // tail of the note before leaves little.
    if (joined && std::abs (s.midi - s.previousMidi) >= slowRiseLeastStep && t - step < earliest && earliest == lastHeard)
    {
        double held = 0.0;
        for (auto u = t; u <= s.highest; u += step)
            held = std::max (held, residualBefore (x, u, n, lags));
        const auto back = std::max ({ s.afterFloor, n + lags.back(), s.lowest - s.window });
        while (t - step >= back && t + newLags.back() <= size && energyBefore (x, t - step, n) >= floor
               && residualBefore (x, t - step, n, lags) >= held * unexplained && newInResidual (x, size, t - step, n, lags, newLags) >= slowRiseShare
               && voiced (t - step))
            t -= step;
    }
    // A glide into the note is heard where the pitch leaves the note before,
    // well before the new period holds. The pitch is read over a period at
    // each step; where it is half and then a quarter of the way over, the
    // start is where it stops falling back towards the note before, the
    // sound held all the way (a gap before a detached note stops it).
    if (lastHeard > s.afterFloor)
    {
        const double shortP = std::min (s.period, s.previousPeriod), longP = std::max (s.period, s.previousPeriod);
        const auto shortest = roundHalfAway (0.9 * shortP), longest = roundHalfAway (1.1 * longP);
        const auto from = std::min (s.centre, size - longest - 2);
        const double stepMidi = s.midi - s.previousMidi;
        const auto fractionAt = [&] (juce::int64 u) {
            if (energyBefore (x, u, n) < floor)
                return std::numeric_limits<double>::quiet_NaN();
            const auto [lag, how] = periodBefore (x, size, u, n, shortest, longest);
            if (lag <= 0.0 || how < voicedShare)
                return std::numeric_limits<double>::quiet_NaN();
            return (69.0 + 12.0 * std::log2 (sampleRate / lag / 440.0) - s.previousMidi) / stepMidi;
        };
        const auto lowestU = std::max (earliest, n + longest);
        juce::int64 half = -1, quarter = -1;
        double atQuarter = 0.0;
        for (auto u = from; u - step >= lowestU; u -= step)
        {
            const double f = fractionAt (u);
            if (std::isnan (f))
                break;
            if (half < 0 && f <= glideLate)
                half = u;
            if (half >= 0 && f <= glideEarly)
            {
                quarter = u;
                atQuarter = f;
                break;
            }
        }
        // A step without a glide still reads as one over the stretch a pitch
        // is read on (a quarter of it from a quarter to half of the way).
        if (quarter >= 0 && half - quarter >= std::max (glideLeastSteps * step, (n + longest) / 3))
        {
            // Back while the pitch still falls towards the note before, no
            // further than twice its quarter's way (an eased glide's).
            const auto limit = std::max (lowestU, quarter - 2 * (half - quarter));
            auto left = quarter;
            double f = atQuarter;
            while (left - step >= limit)
            {
                const double g = fractionAt (left - step);
                if (std::isnan (g) || g >= f)
                    break;
                f = g;
                left -= step;
            }
            // The pitch read there is of a stretch reaching a period past
            // it: the start is taken half a period on.
            t = std::min (t, left + roundHalfAway (0.5 * s.previousPeriod));
        }
    }
    return t;
}

void refineNoteStarts (const TimelineAudio& audio, double sampleRate, const PitchTrack& track, std::vector<Note>& notes)
{
    const Note* before = nullptr;
    for (auto& note : notes)
    {
        const auto search = startSearchOf (audio, sampleRate, track, note, before);
        before = &note;
        if (! search.searchable)
            continue;
        const auto t = search.afterNote ? startAfterNote (audio, sampleRate, track, search) : startAfterSilence (audio, sampleRate, search);
        // The sound began between the last quiet step and this one.
        note.start = audio.start + t - search.step / 2;
    }
}

void addCents (const std::vector<Note>& notes, const Scale& scale, const BarGrid& grid, Phrase& phrase)
{
    for (const auto& note : notes)
    {
        double pc = std::fmod (note.midi - scale.tonic, 12.0);
        if (pc < 0.0)
            pc += 12.0;
        double best = 12.0;
        for (int degree : scale.degrees)
        {
            const double x = pc - degree;
            const double w = x - 12.0 * (double) roundHalfAway (x / 12.0);
            if (std::abs (w) < std::abs (best))
                best = w;
        }
        phrase.centsOff.push_back (100.0 * best);
        phrase.noteBars.push_back (barOf ((double) note.start, grid));
        phrase.noteStarts.push_back ((double) note.start);
    }
}

namespace
{
// Pitch and timing findings are about one phrase and fixable in the mix.
TakeFinding phraseFinding (const char* kind, const Phrase& phrase, const BarGrid& grid, const juce::String& detail)
{
    return { kind, 1, barOf ((double) phrase.start, grid), barOf ((double) phrase.end, grid), detail };
}

// Pitch finding: a phrase of at least 4 notes whose median note sits 25 cents
// off is out of tune however the rest sit, as long as half its notes are off
// (10 to 90 cents) rather than wrong notes a semitone away; the side is named
// when three quarters of the off notes share it. Notes that scatter with a
// standard deviation of 30 cents or more are off either way wherever their
// median falls: a singer within 10 to 15 cents scatters half as much. The
// notes the review keeps scatter a little less than they were sung (a note's
// median smooths its drift, short ones are dropped): a 30-cent scatter reads
// 22 to 30, a singer within 15 cents under 20, so the line is drawn at 27.
constexpr size_t pitchNotesNeeded = 4;
constexpr double offLeast = 10.0, offMost = 90.0;
constexpr double medianOff = 25.0;
constexpr double oneSideShare = 0.75;
constexpr double scatterOff = 27.0;

// The standard deviation of the cents of the notes not a semitone away.
double scatterOf (const std::vector<double>& cents)
{
    std::vector<double> near;
    for (double c : cents)
        if (std::abs (c) < offMost)
            near.push_back (c);
    if (near.size() < 2)
        return 0.0;
    double mean = 0.0;
    for (double c : near)
        mean += c / (double) near.size();
    double squares = 0.0;
    for (double c : near)
        squares += (c - mean) * (c - mean);
    return std::sqrt (squares / (double) (near.size() - 1));
}

std::optional<TakeFinding> pitchFinding (const Phrase& phrase, const BarGrid& grid)
{
    const auto& cents = phrase.centsOff;
    const auto n = cents.size();
    if (n < pitchNotesNeeded)
        return std::nullopt;

    size_t flat = 0, sharp = 0, worst = 0;
    std::vector<double> magnitudes;
    for (size_t i = 0; i < n; ++i)
    {
        const double c = cents[i];
        flat += (c > -offMost && c <= -offLeast) ? 1 : 0;
        sharp += (c >= offLeast && c < offMost) ? 1 : 0;
        if (std::abs (c) > std::abs (cents[worst]))
            worst = i;
        magnitudes.push_back (std::abs (c));
    }
    const double m = median (magnitudes);
    const auto off = flat + sharp;
    const bool offAtTheMedian = m >= medianOff && 2 * off >= n;
    if (! offAtTheMedian && scatterOf (cents) < scatterOff)
        return std::nullopt;
    const bool oneSide = offAtTheMedian && (double) std::max (flat, sharp) >= oneSideShare * (double) off;

    const juce::String where = oneSide ? juce::String (" cents ") + (flat > sharp ? "flat" : "sharp") + " of the key's scale"
                                       : juce::String (" cents off the key's scale either way");
    return phraseFinding ("pitch", phrase, grid,
                          "Notes sit " + whole (m) + where + " (median), worst " + whole (std::abs (cents[worst])) + " cents near bar "
                              + juce::String ((long long) std::floor (phrase.noteBars[worst])) + "; tuning will pull them in.");
}

std::optional<TakeFinding> timingFinding (const Phrase& phrase, const BarGrid& grid)
{
    const auto n = phrase.noteStarts.size();
    if (n < timingNotesNeeded)
        return std::nullopt;

    const double unit = grid.samplesPerBeat / 4.0;
    size_t late = 0, early = 0;
    std::vector<double> deviations;
    for (double start : phrase.noteStarts)
    {
        const double x = (start - grid.origin) / unit;
        const double dev = x - (double) roundHalfAway (x);
        (dev > 0.0 ? late : early) += 1;
        deviations.push_back (std::abs (dev));
    }
    const double d = median (deviations);
    const double ms = d * 1000.0 * grid.samplesPerBeat * 0.25 / grid.sampleRate;
    if (d < timingSixteenthLeast || ms < timingMsLeast || (double) std::max (late, early) / (double) n < timingOneSideShare)
        return std::nullopt;

    return phraseFinding ("timing", phrase, grid,
                          "Notes land about " + whole (ms) + " ms " + (late > early ? "behind" : "ahead of")
                              + " the beat grid throughout; tighten_timing can move its phrases onto the grid.");
}

int kindRank (const juce::String& kind)
{
    for (int i = 0; const char* k : { "clipping", "noise", "pitch", "level" })
    {
        if (kind == k)
            return i;
        ++i;
    }
    return 4;
}
} // namespace

namespace
{
// A take whose median phrase sits under -36 dB needs so much gain that its
// noise comes up with it.
constexpr double quietTakeDb = -36.0;
// Bleed or noise 25 dB under the voice is heard in the gaps; under 10 dB a
// gate cannot tell it from the voice. A take 12 dB quieter than the track's
// typical phrase is no fair measure of the track's noise.
constexpr double noiseMarginDb = 25.0, gateableMarginDb = 10.0, quieterTakeDb = 12.0;
// Three clipped places are worth a listen; ten are worth recording again.
constexpr size_t clipsWorthAListen = 3, clipsWorthRecording = 10;
constexpr size_t clipBarsNamed = 3;
// Findings kept of each phrase list, the most a musician reads at once.
constexpr size_t pitchFindingsKept = 4, timingFindingsKept = 3;
} // namespace

ReviewedTake judgeTake (const TakeEvidence& e, const BarGrid& grid)
{
    ReviewedTake take;
    take.startBar = e.startBar;
    take.endBar = e.endBar;
    take.section = e.section;
    take.phrases = (int) e.phrases.size();

    std::vector<double> levels;
    std::vector<TakeFinding> pitch, timing;
    for (const auto& phrase : e.phrases)
    {
        levels.push_back (phrase.levelDb);
        // Timing is read from the starts of the notes the pitch judgement found:
        // a phrase it leaves unjudged (spoken or rapped) has no notes to time,
        // and a rapper's syllables are placed off the grid on purpose.
        if (! phrase.judgedForPitch)
            continue;
        ++take.phrasesJudgedForPitch;
        if (auto f = pitchFinding (phrase, grid))
            pitch.push_back (std::move (*f));
        if (auto f = timingFinding (phrase, grid))
            timing.push_back (std::move (*f));
    }
    take.voiceDb = median (levels);

    std::vector<TakeFinding> findings;
    if (take.voiceDb < quietTakeDb)
        findings.push_back ({ "level", 1, e.startBar, e.endBar,
                              "Recorded very quietly (about " + whole (take.voiceDb) + " dB); it needs a lot of gain, which also lifts the noise." });

    const bool own = e.ownGaps.size() >= 2;
    const auto& gaps = own ? e.ownGaps : e.trackGaps;
    if (gaps.size() >= 2 && take.voiceDb >= e.trackVoiceDb - quieterTakeDb)
    {
        take.betweenPhrasesMeasured = true;
        take.betweenPhrasesDb = median (gaps);
        const double margin = take.voiceDb - take.betweenPhrasesDb;
        if (margin < noiseMarginDb)
        {
            const char* ending = margin >= gateableMarginDb ? "; a gate will clear it, and I can switch on VeskEQ's gate."
                                 : own      ? "; that is too close to gate away."
                                            : "; close enough that a gate may chop the voice, so ride it with automation.";
            findings.push_back ({ "noise", own && margin < gateableMarginDb ? 2 : 1, e.startBar, e.endBar,
                                  "Bleed or noise between phrases sits about " + whole (margin) + " dB under the voice ("
                                      + whole (take.betweenPhrasesDb) + " dB against " + whole (take.voiceDb) + " dB)" + ending });
        }
    }

    const auto k = e.clips.size();
    if (k >= clipsWorthAListen)
    {
        juce::StringArray bars;
        for (auto position : e.clips)
        {
            const auto bar = juce::String ((long long) std::floor (barOf ((double) position, grid)));
            bars.addIfNotAlreadyThere (bar);
            if ((size_t) bars.size() == clipBarsNamed)
                break;
        }
        findings.push_back ({ "clipping", k >= clipsWorthRecording ? 2 : 1, barOf ((double) e.clips.front(), grid), barOf ((double) e.clips.back(), grid),
                              "Hits full scale in " + juce::String ((int) k) + " places (around bar " + bars.joinIntoString (", ") + ")"
                                  + (k < clipsWorthRecording ? "; it may be inaudible, worth a listen. Clipping can be softened in the mix but not repaired."
                                            : "; clipped takes can be softened but not repaired, so recording the clipped bars again is the real fix.") });
    }

    for (size_t i = 0; i < pitch.size() && i < pitchFindingsKept; ++i)
        findings.push_back (pitch[i]);
    for (size_t i = 0; i < timing.size() && i < timingFindingsKept; ++i)
        findings.push_back (timing[i]);
    std::stable_sort (findings.begin(), findings.end(), [] (const TakeFinding& a, const TakeFinding& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return kindRank (a.kind) < kindRank (b.kind);
    });
    take.findings = std::move (findings);

    if (take.findings.empty())
    {
        take.verdict = 0;
        take.reason = take.phrasesJudgedForPitch > 0 ? "In tune, clean and at a healthy level."
                      : e.scalePresent ? "Clean and at a healthy level; the delivery is rapped or spoken, so pitch was not judged."
                                       : "Clean and at a healthy level; no key was found, so pitch was not judged.";
    }
    else
    {
        const auto& first = take.findings.front();
        take.verdict = first.severity >= 2 ? 2 : 1;
        take.reason = "Bars " + barRange (first.startBar, first.endBar) + ": " + first.detail;
    }
    return take;
}
} // namespace takereview

using namespace takereview;

juce::String barRange (double startBar, double endBar)
{
    const auto first = (long long) std::floor (startBar + 0.1);
    const auto last = (long long) std::ceil (endBar - 0.1) - 1;
    return first >= last ? juce::String (first) : juce::String (first) + "-" + juce::String (last);
}

void reviewTrack (const TimelineAudio& audio, const BarGrid& grid, const SongModel& song, const std::optional<Scale>& scale,
                  ReviewedTrack& track)
{
    const auto measures = measureTrack (audio, grid);
    track.gate = measures.gate;
    const auto& phrases = measures.phrases;

    for (size_t first = 0; first < phrases.size();)
    {
        auto last = first;
        while (last + 1 < phrases.size() && phrases[last + 1].take == phrases[first].take)
            ++last;

        TakeEvidence evidence;
        evidence.startBar = barOf ((double) phrases[first].start, grid);
        evidence.endBar = barOf ((double) phrases[last].end, grid);
        double most = 0.0;
        for (const auto& section : song.sections)
        {
            const double overlap = std::min (evidence.endBar, (double) section.endBar) - std::max (evidence.startBar, (double) section.startBar);
            if (overlap > most)
            {
                most = overlap;
                evidence.section = section.label;
            }
        }
        for (auto i = first; i <= last; ++i)
        {
            auto phrase = phrases[i];
            const auto clips = clipEvents (audio, phrase);
            evidence.clips.insert (evidence.clips.end(), clips.begin(), clips.end());
            if (scale)
            {
                const auto pitches = pitchTrack (audio, grid.sampleRate, phrase.start, phrase.end);
                auto notes = notesOf (pitches);
                refineNoteStarts (audio, grid.sampleRate, pitches, notes.notes);
                phrase.judgedForPitch = notes.judgedForPitch;
                if (notes.judgedForPitch)
                    addCents (notes.notes, *scale, grid, phrase);
            }
            evidence.phrases.push_back (std::move (phrase));
        }
        evidence.ownGaps = measures.takeGaps[(size_t) phrases[first].take];
        evidence.trackGaps = measures.gapLevels;
        evidence.trackVoiceDb = measures.voiceDb;
        evidence.scalePresent = scale.has_value();
        track.takes.push_back (judgeTake (evidence, grid));
        first = last + 1;
    }
}

TakeReview reviewTakes (const juce::File& captureFolder, const SongModel& song, ParallelPlatform& platform)
{
    TakeReview review;
    std::optional<Scale> scale;
    if (song.key.name.isNotEmpty())
    {
        review.key = song.key.name + " " + song.key.scale;
        scale = scaleOf (song.key);
    }
    else
    {
        review.notes.add ("No key was found, so pitch was not judged.");
    }

    // Loading, grid and reassembly messages were reported when the song was
    // analysed; the review keeps them to itself.
    juce::StringArray quiet;
    auto captures = loadSession (captureFolder, {}, quiet);
    captures.erase (std::remove_if (captures.begin(), captures.end(),
                                    [&] (const InstanceCapture& c) { return std::abs (c.sampleRate - song.sampleRate) >= 0.5; }),
                    captures.end());

    std::vector<InstanceCapture> stems;
    for (const auto& instance : song.instances)
        if (instance.separatedFrom.isNotEmpty())
            for (const auto& capture : captures)
                if (capture.instanceId == instance.separatedFrom)
                    stems.push_back (stemCapture (capture, 3));
    captures.insert (captures.end(), stems.begin(), stems.end());

    if (captures.empty())
    {
        review.notes.add ("The capture holds no readable audio.");
        return review;
    }

    const auto grid = makeGrid (captures, song.sampleRate, quiet);

    std::vector<const InstanceCapture*> selected;
    bool skippedArranged = false, skippedAdlib = false;
    for (const auto& capture : captures)
    {
        const auto instance = std::find_if (song.instances.begin(), song.instances.end(),
                                            [&] (const SongModel::Instance& i) { return i.instanceId == capture.instanceId; });
        if (instance == song.instances.end())
            continue;
        if (capture.trackName.contains ("(VeskEQ)"))
        {
            skippedArranged = true;
            continue;
        }
        if (instance->contentClass == "adlib_vocal")
        {
            skippedAdlib = true;
            continue;
        }
        if (instance->contentClass == "lead_vocal" || instance->contentClass == "double_or_harmony")
            selected.push_back (&capture);
    }

    std::vector<ReviewedTrack> reviewed (selected.size());
    std::vector<juce::StringArray> messages (selected.size());
    parallelFor (
        selected.size(),
        [&] (std::uint64_t i) {
            const auto& capture = *selected[(size_t) i];
            auto& track = reviewed[(size_t) i];
            const auto audio = reassemble (capture, messages[(size_t) i]);
            track.track = capture.trackName;
            track.instanceId = capture.instanceId;
            track.separatedFromMix = baseInstanceOf (capture.instanceId).has_value();
            if (! audio.empty())
                reviewTrack (audio, grid, song, scale, track);
            if (track.separatedFromMix)
                for (auto& take : track.takes)
                    for (auto& finding : take.findings)
                        if (finding.kind == "noise")
                            finding.detail << " (this vocal was separated from a mix, so part of it is likely the beat leaking through)";
        },
        platform);

    for (auto& track : reviewed)
        if (! track.takes.empty())
            review.tracks.push_back (std::move (track));

    if (std::any_of (review.tracks.begin(), review.tracks.end(), [] (const ReviewedTrack& t) { return t.separatedFromMix; }))
        review.notes.add ("A vocal in this review was separated from a beat-and-vocal mix, so its levels, noise and pitch include separation "
                          "artefacts. Fixable: record the vocal on its own track. "
                          + separationCaveat());
    if (review.tracks.empty())
        review.notes.add ("No lead or double vocal track with a voice in it was found in the capture.");
    if (skippedArranged)
        review.notes.add ("Tracks the arranger made (named with (VeskEQ)) were skipped; their sources are reviewed instead.");
    if (skippedAdlib)
        review.notes.add ("Adlib tracks are not reviewed: they are short and loose by design.");
    return review;
}

juce::var TakeReview::toVar() const
{
    using Object = juce::DynamicObject;
    static const char* const verdicts[] = { "keep", "fixable_in_mix", "consider_rerecording" };
    int counts[3] = { 0, 0, 0 };
    const auto db = [] (double x) { return (double) roundHalfAway (x); };

    juce::Array<juce::var> trackList;
    for (const auto& track : tracks)
    {
        juce::Array<juce::var> takeList;
        for (const auto& take : track.takes)
        {
            const int verdict = std::clamp (take.verdict, 0, 2);
            ++counts[verdict];
            juce::Array<juce::var> findingList;
            for (const auto& finding : take.findings)
            {
                auto* f = new Object();
                f->setProperty ("kind", finding.kind);
                f->setProperty ("bars", barRange (finding.startBar, finding.endBar));
                f->setProperty ("detail", finding.detail);
                findingList.add (juce::var (f));
            }
            auto* t = new Object();
            t->setProperty ("bars", barRange (take.startBar, take.endBar));
            t->setProperty ("section", take.section);
            t->setProperty ("verdict", verdicts[verdict]);
            t->setProperty ("reason", take.reason);
            t->setProperty ("phrases", take.phrases);
            t->setProperty ("phrasesJudgedForPitch", take.phrasesJudgedForPitch);
            t->setProperty ("voiceDb", db (take.voiceDb));
            t->setProperty ("findings", json::array (findingList));
            if (take.betweenPhrasesMeasured)
                t->setProperty ("betweenPhrasesDb", db (take.betweenPhrasesDb));
            takeList.add (juce::var (t));
        }
        auto* o = new Object();
        o->setProperty ("track", track.track);
        o->setProperty ("takes", json::array (takeList));
        if (track.separatedFromMix)
        {
            o->setProperty ("separatedFromMix", true);
            o->setProperty ("advice", "fixable: record the vocal on its own track. " + separationCaveat());
        }
        trackList.add (juce::var (o));
    }

    auto* summary = new Object();
    for (int i = 0; i < 3; ++i)
        summary->setProperty (verdicts[i], counts[i]);

    auto* root = new Object();
    root->setProperty ("key", key);
    root->setProperty ("tracks", json::array (trackList));
    root->setProperty ("summary", juce::var (summary));
    juce::Array<juce::var> noteList;
    for (const auto& note : notes)
        noteList.add (note);
    root->setProperty ("notes", json::array (noteList));
    return juce::var (root);
}
} // namespace vesk::brain::analysis
