#include "plugin/graph/NoteRenderer.h"

#include "plugin/graph/NoteAnalyser.h"
#include "plugin/tune/PsolaShifter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::graph
{
namespace
{
// Readings further than this from a note's pitch lie nearer another semitone.
constexpr double transitionCents = 50.0;

struct EditedNote
{
    const Note* note = nullptr;
    NoteEdit edit;
    std::vector<float> curve;
};

bool cancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load();
}

// The correction at a source sample, interpolated over the note's curve.
float correctionAt (const std::vector<float>& v, const Note& note, std::int64_t sample, int hop) noexcept
{
    const double x = std::max (0.0, (double) (sample - note.startSample) / hop);
    const auto size = (std::int64_t) v.size();
    const auto i0 = std::min ((std::int64_t) std::floor (x), size - 1);
    const auto i1 = std::min (i0 + 1, size - 1);
    const double frac = x - std::floor (x);
    return (float) (v[(size_t) i0] + (v[(size_t) i1] - v[(size_t) i0]) * frac);
}
} // namespace

int NoteRenderer::hopFor (double sampleRate) noexcept
{
    return NoteAnalyser::hopFor (sampleRate);
}

std::vector<float> NoteRenderer::correctionCents (const NoteAnalysis& analysis, const Note& note, const NoteEdit& edit,
                                                  float retuneMs, int hop)
{
    const std::int64_t span = std::max<std::int64_t> (1, note.endSample - note.startSample);
    const auto n = (span + hop - 1) / hop;
    const auto positionOf = [&] (std::int64_t i) { return std::min (note.startSample + i * hop, note.endSample - 1); };

    // The readings into a note often still hold the pitch the voice is leaving:
    // those far from the note's pitch, and the rest of the glide after them
    // while it still comes closer, count as unvoiced. The note's correction then
    // starts at its shift, instead of a jump that the smoothing would carry
    // into the sung note.
    const auto deviationAt = [&] (std::int64_t i) {
        const float c = analysis.curveMidiAt (positionOf (i));
        return c >= 0.0f ? std::optional<double> (((double) c - (double) note.midi) * 100.0) : std::nullopt;
    };
    std::int64_t settled = 0;
    bool far = false;
    for (; settled <= n; ++settled)
        if (const auto v = deviationAt (settled))
        {
            if (std::abs (*v) <= transitionCents)
                break;
            far = true;
        }
    if (! far || settled > n)
        settled = 0; // no transition, or one that never settles: all of it is sung
    else
        for (auto distance = std::abs (*deviationAt (settled)); settled < n;)
        {
            auto next = settled + 1;
            while (next <= n && ! deviationAt (next))
                ++next;
            if (next > n || std::abs (*deviationAt (next)) >= distance - 1.0)
                break;
            distance = std::abs (*deviationAt (next));
            settled = next;
        }

    std::vector<double> d ((size_t) n + 1, 0.0);
    bool seen = false;
    double previous = 0.0;
    std::int64_t leading = 0; // unvoiced positions before the first voiced one
    for (std::int64_t i = 0; i <= n; ++i)
    {
        const float c = i < settled ? -1.0f : analysis.curveMidiAt (positionOf (i));
        if (c >= 0.0f)
        {
            const double deviation = ((double) c - (double) note.midi) * 100.0;
            if (! seen)
                for (std::int64_t j = 0; j < leading; ++j)
                    d[(size_t) j] = deviation;
            seen = true;
            previous = deviation;
            d[(size_t) i] = deviation;
        }
        else
        {
            if (! seen)
                ++leading;
            d[(size_t) i] = previous;
        }
    }

    const double a = retuneMs <= 0.5f ? 1.0 : 1.0 - std::exp (-((double) hop / analysis.sampleRate) / ((double) retuneMs / 1000.0));
    std::vector<double> s (d);
    for (size_t i = 1; i < s.size(); ++i)
        s[i] = s[i - 1] + (d[i] - s[i - 1]) * a;
    for (std::int64_t i = n - 1; i >= 0; --i)
        s[(size_t) i] = s[(size_t) i + 1] + (s[(size_t) i] - s[(size_t) i + 1]) * a;

    const double target = edit.targetMidi >= 0.0f ? (double) edit.targetMidi : (double) note.midi;
    std::vector<float> values (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        values[i] = (float) ((target - (double) note.midi) * 100.0 - s[i]);
    return values;
}

float NoteRenderer::resultMidiAt (const NoteAnalysis& analysis, const Note& note, const NoteEdit& edit, float retuneMs,
                                  std::int64_t sample)
{
    const float m = analysis.curveMidiAt (sample);
    if (m < 0.0f)
        return -1.0f;
    const int hop = hopFor (analysis.sampleRate);
    const auto curve = correctionCents (analysis, note, edit, retuneMs, hop);
    return m + correctionAt (curve, note, sample, hop) / 100.0f;
}

std::vector<NoteRenderer::Segment> NoteRenderer::render (const NoteAnalysis& analysis, const NoteEdits& edits,
                                                         const Reader& reader, int numChannels, Settings settings,
                                                         const std::atomic<bool>* cancel)
{
    std::vector<Segment> segments;
    const double rate = analysis.sampleRate;
    if (numChannels < 1 || edits.edits.empty() || ! (rate > 0.0))
        return segments;

    const int h = hopFor (rate);
    const auto F = (std::int64_t) std::lround (0.006 * rate);
    const auto G = (std::int64_t) std::lround (0.15 * rate);

    std::vector<EditedNote> edited;
    for (const auto& note : analysis.notes)
    {
        const auto* edit = edits.find (note.id);
        if (edit == nullptr)
            continue;
        const float retune = edit->retuneMs < 0.0f ? settings.retuneMs : edit->retuneMs;
        edited.push_back ({ &note, *edit, correctionCents (analysis, note, *edit, retune, h) });
    }
    std::stable_sort (edited.begin(), edited.end(),
                      [] (const EditedNote& a, const EditedNote& b) { return a.note->startSample < b.note->startSample; });

    vesk::tune::PsolaShifter shifter;
    shifter.prepare (rate, h);
    const int L = shifter.latency();

    for (size_t g = 0; g < edited.size();)
    {
        size_t last = g;
        while (last + 1 < edited.size() && edited[last + 1].note->startSample - edited[last].note->endSample < 2 * F)
            ++last;
        const size_t groupBegin = g, groupEnd = last + 1;
        g = groupEnd;

        const std::int64_t S = edited[groupBegin].note->startSample;
        const std::int64_t E = std::min (edited[last].note->endSample, std::max (S + 1, analysis.lengthSamples));
        const std::int64_t R0 = std::max<std::int64_t> (0, S - G);
        const std::int64_t R1 = std::min (analysis.lengthSamples, E + G);

        if (cancelled (cancel))
            return {};
        if (E <= S || R1 <= R0)
            continue;

        juce::AudioBuffer<float> source (numChannels, (int) (R1 - R0));
        source.clear();
        if (! reader (source, R0))
            continue;

        const int length = (int) (R1 - R0);
        const int padded = ((length + h - 1) / h) * h + ((h - 1 + L) / h + 1) * h;
        std::vector<float> mono ((size_t) padded, 0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = source.getReadPointer (c);
            for (int i = 0; i < length; ++i)
                mono[(size_t) i] += in[i];
        }
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] /= (float) numChannels;

        shifter.reset();
        shifter.setFormantShift (settings.formantSemitones);
        std::vector<float> shifted ((size_t) padded, 0.0f), dry ((size_t) h, 0.0f);
        bool wasLocked = false;
        const int hops = padded / h;
        for (int k = 0; k < hops; ++k)
        {
            if (k % 256 == 0 && cancelled (cancel))
                return {};
            shifter.pushInput (mono.data() + (size_t) k * (size_t) h, h);
            shifter.pullOutput (shifted.data() + (size_t) k * (size_t) h, dry.data(), h);

            vesk::tune::PsolaShifter::Frame frame;
            frame.position = (std::int64_t) k * h;
            const std::int64_t u = R0 + h / 2 + (std::int64_t) k * h;
            const EditedNote* current = nullptr;
            for (size_t i = groupBegin; i < groupEnd; ++i)
                if (edited[i].note->startSample <= u && u < edited[i].note->endSample)
                    current = &edited[i];
            const float m = analysis.curveMidiAt (u);
            if (current != nullptr && m >= 0.0f)
            {
                const float c = correctionAt (current->curve, *current->note, u, h);
                const bool lock = wasLocked ? std::abs (c) < 5.0f : std::abs (c) < 3.0f;
                frame.voiced = true;
                frame.period = (float) (rate / hzFromMidi ((double) m));
                frame.lock = lock;
                frame.ratio = lock ? 1.0f : (float) std::pow (2.0, (double) c / 1200.0);
                wasLocked = lock;
            }
            else
            {
                frame.voiced = false;
                frame.ratio = 1.0f;
                wasLocked = false;
            }
            shifter.addFrame (frame);
            shifter.synthesise();
        }

        const auto N = E - S;
        Segment segment;
        segment.start = S;
        segment.audio.setSize (numChannels, (int) N);
        const auto f = std::min (F, N / 2);
        const auto o = S - R0;
        for (std::int64_t j = 0; j < N; ++j)
        {
            const auto e = std::min (j, N - 1 - j);
            const auto at = (size_t) (L + o + j);
            const float y = at < shifted.size() ? shifted[at] : 0.0f;
            if (e < f)
            {
                const double s = std::sin ((double) e * juce::MathConstants<double>::pi / (2.0 * (double) f));
                const float w = (float) (s * s);
                for (int c = 0; c < numChannels; ++c)
                {
                    const float x = source.getSample (c, (int) (o + j));
                    segment.audio.setSample (c, (int) j, w == 0.0f ? x : x * (1.0f - w) + w * y);
                }
            }
            else
            {
                for (int c = 0; c < numChannels; ++c)
                    segment.audio.setSample (c, (int) j, y);
            }
        }
        segments.push_back (std::move (segment));
    }
    return segments;
}

void NoteRenderer::apply (const std::vector<Segment>& segments, juce::AudioBuffer<float>& buffer, int firstSample,
                          int numSamples, std::int64_t position) noexcept
{
    const std::int64_t end = position + numSamples;
    for (const auto& segment : segments)
    {
        const int channels = segment.audio.getNumChannels();
        if (channels < 1)
            continue;
        const std::int64_t segEnd = segment.start + segment.audio.getNumSamples();
        const std::int64_t from = std::max (position, segment.start);
        const std::int64_t to = std::min (end, segEnd);
        if (to <= from)
            continue;
        const int count = (int) (to - from);
        const int destination = firstSample + (int) (from - position);
        const int source = (int) (from - segment.start);
        if (segment.audio.hasBeenCleared())
        {
            if (! buffer.hasBeenCleared())
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.clear (c, destination, count);
            continue;
        }
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, destination, segment.audio, std::min (c, channels - 1), source, count);
    }
}
} // namespace vesk::graph
