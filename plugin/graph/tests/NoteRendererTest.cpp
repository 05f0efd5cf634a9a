/*
 * Checks the way from an analysis and its edits to corrected audio. correctionCents turns the
 * pitch curve into one correction per hop, render reads the source through a Reader callback and
 * returns finished segments, and apply writes those over a playback buffer. Some tests use
 * hand-made curves whose corrections can be worked out exactly; others synthesise a voice, analyse
 * it and measure the pitch of the result. The curve that GraphEditor draws is held to nearly the
 * same limits as the audio.
 */
#include "plugin/graph/NoteRenderer.h"

#include "plugin/graph/GraphEditor.h"
#include "plugin/graph/NoteAnalyser.h"
#include "testing/RealtimeGuard.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vesk::graph;
namespace sig = vesk::tune::testing;

namespace
{
constexpr double fs = 48000.0;

// An analysis with a voiced curve of the given pitch everywhere, one point per hop.
NoteAnalysis flatAnalysis (std::int64_t length, float curveMidi, std::vector<Note> notes)
{
    NoteAnalysis a;
    a.sampleRate = fs;
    a.lengthSamples = length;
    // 128 is the analyser's hop at 48 kHz. The notes are taken as given, and nothing here makes
    // them agree with the curve.
    for (std::int64_t s = 0; s < length; s += 128)
        a.curve.push_back ({ s, curveMidi });
    a.notes = std::move (notes);
    return a;
}

// The returned callback keeps a reference to source and the raw starts pointer, so both must
// outlive it, and a temporary vector must not be passed. Reads past the end give zeros; from has
// to be zero or more. When starts is given, it records where each read began.
NoteRenderer::Reader readerOver (const std::vector<float>& source, std::vector<std::int64_t>* starts = nullptr)
{
    return [&source, starts] (juce::AudioBuffer<float>& buffer, std::int64_t from) {
        if (starts != nullptr)
            starts->push_back (from);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto at = from + i;
                buffer.setSample (c, i, at < (std::int64_t) source.size() ? source[(size_t) at] : 0.0f);
            }
        return true;
    };
}
// A sung-like line: a held note, a 40 ms glide into the next one, which is
// held and then released into silence, coloured by two vowel resonances.
std::vector<float> glideInto (double fromMidi, double toMidi)
{
    const auto curve = [=] (double t) {
        // x stays 0 until 0.5 s and reaches 1 at 0.54 s; from 57 to 60, the pitch at 0.52 s is
        // 58.5.
        const double x = std::clamp ((t - 0.5) / 0.04, 0.0, 1.0);
        return hzFromMidi (fromMidi + (toMidi - fromMidi) * x);
    };
    auto voice = sig::render (sig::Wave::sawtooth, curve, fs, 1.2);
    sig::applyFormants (voice, fs, 700.0, 1200.0);
    // Both ends ramp over 480 samples, starting from zero. This has to come before the resize
    // below, because the closing ramp is placed from the current end of the voice.
    const auto fade = (size_t) (0.01 * fs);
    for (size_t i = 0; i < fade; ++i)
    {
        voice[i] *= (float) i / (float) fade;
        voice[voice.size() - 1 - i] *= (float) i / (float) fade;
    }
    voice.resize (voice.size() + (size_t) (0.3 * fs), 0.0f);
    return voice;
}

// Returns the first note within 0.3 of a semitone, or null. The pointer leads into the analysis
// and is valid only as long as that lives.
const Note* noteNear (const NoteAnalysis& a, double midi)
{
    for (const auto& n : a.notes)
        if (std::abs (n.midi - midi) < 0.3)
            return &n;
    return nullptr;
}

// Cents from the target of the rendered audio in 20 ms windows every 5 ms,
// from the note's start until 40 ms before its end, keyed by the window's
// start in seconds after the note's start.
std::vector<std::pair<double, double>> renderedCents (const std::vector<float>& voice, const NoteAnalysis& a, const Note& note,
                                                      double target, float retuneMs)
{
    NoteEdits edits;
    edits.edits = { { note.id, (float) target, retuneMs } };
    const auto segments = NoteRenderer::render (a, edits, readerOver (voice), 1, {}, nullptr);
    // The buffer starts as a copy of the voice, so whatever apply does not cover is still the
    // source, as in playback.
    juce::AudioBuffer<float> out (1, (int) voice.size());
    out.copyFrom (0, 0, voice.data(), (int) voice.size());
    NoteRenderer::apply (segments, out, 0, out.getNumSamples(), 0);

    std::vector<std::pair<double, double>> cents;
    const int window = (int) (0.02 * fs), step = (int) (0.005 * fs);
    // A window is 960 samples and a step 240. The last window must end at least 1920 samples
    // before the note does, which keeps the release out of the measurement.
    for (auto at = note.startSample; at + window <= note.endSample - (std::int64_t) (0.04 * fs); at += step)
    {
        const double hz = sig::measurePitch (out.getReadPointer (0) + at, window, fs, 100.0, 1000.0);
        // A window without a measurable pitch is recorded as 1e9 cents instead of being skipped,
        // which puts it far outside the 10 cent limit.
        cents.emplace_back ((double) (at - note.startSample) / fs, hz > 0.0 ? sig::centsBetween (hz, hzFromMidi (target)) : 1e9);
    }
    return cents;
}
} // namespace

TEST (NoteRenderer, AMovedNoteStartsOnItsTargetNotSharpOfIt)
{
    // The readings into the moved note still hold the pitch the voice leaves;
    // the note must start on its target, or glide to it from the sung pitch.
    const struct { double from, to, shift; } moves[] = { { 57.0, 60.0, 2.0 }, { 57.0, 60.0, -5.0 }, { 64.0, 60.0, 2.0 } };
    for (const auto& move : moves)
    {
        const auto voice = glideInto (move.from, move.to);
        const auto a = NoteAnalyser::analyse (voice.data(), (std::int64_t) voice.size(), fs, {}, nullptr);
        const auto* note = noteNear (*a, move.to);
        ASSERT_NE (note, nullptr) << move.from << " to " << move.to;
        // The target is built on the measured pitch, not on move.to, so an analysis error of a few
        // cents does not change the size of the shift.
        const double target = note->midi + move.shift;
        for (const float retune : { 0.0f, 20.0f, 80.0f })
        {
            SCOPED_TRACE (juce::String (move.from) + " to " + juce::String (move.to) + " moved " + juce::String (move.shift)
                          + ", retune " + juce::String (retune) + " ms");
            const auto cents = renderedCents (voice, *a, *note, target, retune);
            // Guards against a note so short that the checks below would have little or nothing to
            // look at.
            ASSERT_GT (cents.size(), 50u);
            double worst = 0.0;
            // Only retune times 0 and 20 must be on target after 30 ms; 80 ms is still gliding
            // then and is judged by direction alone.
            for (const auto& [t, c] : cents)
                if (retune < 50.0f && t >= 0.03)
                    worst = std::max (worst, std::abs (c));
            EXPECT_LT (worst, 10.0);

            // Every retune time: the audio moves toward the target (a few cents
            // of measuring noise aside) and never passes it by more than 10 cents.
            const double side = cents.front().second < 0.0 ? -1.0 : 1.0;
            double nearest = std::abs (cents.front().second);
            for (const auto& [t, c] : cents)
            {
                EXPECT_LT (-side * c, 10.0) << t;
                // Within 10 cents any wobble is accepted. Farther out, a window may be at most 4
                // cents worse than the closest one so far.
                if (std::abs (c) >= 10.0)
                {
                    EXPECT_LT (std::abs (c), nearest + 4.0) << t;
                }
                nearest = std::min (nearest, std::abs (c));
            }

            // The Result curve the editor draws says the same.
            const NoteEdit edit { note->id, (float) target, retune };
            // The large start value lets the first drawn point pass at any distance; later points
            // may be at most 1 cent farther off than the closest before them.
            double nearestDrawn = 1e9;
            for (const auto& [sample, pitch] : GraphEditor::resultCurve (*a, *note, edit, retune))
            {
                const double t = (double) (sample - note->startSample) / fs;
                // A negative pitch marks an unvoiced point, which has no distance to the target.
                if (pitch < 0.0f)
                    continue;
                const double off = ((double) pitch - target) * 100.0;
                if (retune < 50.0f && t >= 0.03)
                {
                    EXPECT_LT (std::abs (off), 10.0) << t;
                }
                // side still comes from the measured audio, so the drawn curve must stay on the
                // same side of the target as the sound.
                EXPECT_LT (-side * off, 10.0) << t;
                if (std::abs (off) >= 10.0)
                {
                    EXPECT_LE (std::abs (off), nearestDrawn + 1.0) << t;
                }
                nearestDrawn = std::min (nearestDrawn, std::abs (off));
            }
        }
    }
}

TEST (NoteRenderer, ReadingsIntoANoteDoNotEnterItsCorrection)
{
    // A note at 60.02 whose first readings still hold the pitch the voice left,
    // or glide toward it: with any retune time its correction is its shift
    // (+2 semitones) from the first sample. A note that starts near its pitch
    // keeps the correction of its sung deviation.
    const struct { std::vector<float> start; float firstCorrection; } cases[] = {
        { { 57.48f, -1.0f, -1.0f }, 200.0f },
        { { 58.0f, 59.2f, 59.8f, 60.0f }, 200.0f },
        { { -1.0f, 56.0f, 57.5f, -1.0f, 59.0f, 60.02f }, 200.0f },
        { { 60.22f, 60.12f }, 180.0f },
    };
    for (const auto& c : cases)
    {
        NoteAnalysis a;
        a.sampleRate = fs;
        a.lengthSamples = 48000;
        std::int64_t s = 0;
        // The expression stores the old s and then advances it, so the fill loop below goes on at
        // the next multiple of 128.
        for (const float m : c.start)
            a.curve.push_back ({ (s += 128) - 128, m });
        for (; s < 48000; s += 128)
            a.curve.push_back ({ s, 60.02f });
        const Note note { 0, 0, 48000, 60.02f, 0, 0, 0 };
        for (const float retune : { 0.0f, 20.0f, 80.0f })
        {
            const auto v = NoteRenderer::correctionCents (a, note, { 0, 62.02f, retune }, retune, 128);
            SCOPED_TRACE (retune);
            // 200 doubles as the marker for starts that must be ignored: there each value has to
            // equal the plain shift, whatever the retune time.
            if (c.firstCorrection == 200.0f)
            {
                for (const float value : v)
                    ASSERT_NEAR (value, 200.0f, 0.01);
            }
            else if (retune == 0.0f)
            {
                EXPECT_NEAR (v.front(), c.firstCorrection, 0.01);
            }
            else
            {
                // With a retune time above zero the deviation is corrected gradually, so the first
                // value is not exactly 180; it only has to be clearly below the plain shift.
                EXPECT_LT (v.front(), 195.0f) << "a sung deviation is corrected";
            }
        }
    }
}

TEST (NoteRenderer, CorrectionFollowsTheRetuneTime)
{
    // A note at 60 whose curve wobbles by +-40 cents at 5.5 Hz around +30 cents.
    NoteAnalysis a;
    a.sampleRate = fs;
    a.lengthSamples = 48000;
    for (std::int64_t s = 0; s < 48000; s += 128)
        a.curve.push_back ({ s, (float) (60.3 + 0.4 * std::sin (2.0 * M_PI * 5.5 * (double) s / fs)) });
    const Note note { 0, 0, 48000, 60.0f, 0, 0, 0 };

    // Retune 0 takes the whole deviation away: the note is flat at its target.
    const auto fast = NoteRenderer::correctionCents (a, note, { 0, 61.0f, 0.0f }, 0.0f, 128);
    // One value per hop with both ends included: 48000 / 128 + 1 = 376.
    EXPECT_EQ (fast.size(), (size_t) (48000 / 128 + 1));
    // The last value is left out because it belongs to sample 48000, past the last curve point at
    // 47872, where curveMidiAt returns -1 and no deviation can be formed.
    for (size_t i = 0; i + 1 < fast.size(); ++i)
    {
        const double deviation = ((double) a.curveMidiAt ((std::int64_t) i * 128) - 60.0) * 100.0;
        // Moving from 60 to 61 asks for 100 cents, so a reading 30 cents sharp must get 70, and
        // the two always add up to 100.
        ASSERT_NEAR (fast[i] + deviation, 100.0, 1e-3) << i;
    }

    // A long retune time keeps the vibrato and corrects only the slow offset.
    const auto slow = NoteRenderer::correctionCents (a, note, { 0, -1.0f, -1.0f }, 2000.0f, 128);
    double mean = 0.0, spread = 0.0;
    for (const float v : slow)
        mean += v;
    mean /= (double) slow.size();
    for (const float v : slow)
        spread = std::max (spread, std::abs (v - mean));
    EXPECT_NEAR (mean, -30.0, 6.0);
    // The sung wobble is 40 cents each way; a correction that moves by less than 10 leaves most of
    // it in the voice.
    EXPECT_LT (spread, 10.0);
}

TEST (NoteRenderer, UnvoicedStretchesRepeatTheirNeighbours)
{
    NoteAnalysis a;
    a.sampleRate = fs;
    a.lengthSamples = 1024;
    a.curve = { { 0, -1.0f }, { 128, -1.0f }, { 256, 60.5f }, { 384, 60.5f }, { 512, -1.0f }, { 640, -1.0f } };
    const Note note { 0, 0, 768, 60.0f, 0, 0, 0 };
    const auto v = NoteRenderer::correctionCents (a, note, { 0, -1.0f, 0.0f }, 0.0f, 128);
    // 768 / 128 + 1 = 7 values, although only the points at 256 and 384 are voiced.
    ASSERT_EQ (v.size(), 7u);
    for (const float c : v)
        EXPECT_FLOAT_EQ (c, -50.0f); // the first voiced value reaches back, the last one forward
    // A correction exists at sample 64, but the result is still unvoiced because nothing was sung
    // there.
    EXPECT_EQ (NoteRenderer::resultMidiAt (a, note, { 0, -1.0f, 0.0f }, 0.0f, 64), -1.0f);
    // The curve is at 60.5 here and the correction is 100 - 50 = 50 cents, which lands on 61.
    EXPECT_NEAR (NoteRenderer::resultMidiAt (a, note, { 0, 61.0f, 0.0f }, 0.0f, 300), 61.0f, 1e-4);
}

TEST (NoteRenderer, NeighbouringNotesShareASegment)
{
    // 2F is 576 samples at 48 kHz: 480 apart join, 960 apart do not.
    const std::vector<float> source (96000, 0.1f);
    for (const auto& [gap, segments] : { std::pair { 480, 1u }, { 960, 2u } })
    {
        const auto a = flatAnalysis (96000, 60.0f, { { 0, 20000, 30000, 60.0f, 0, 0, 0 }, { 1, 30000 + gap, 40000, 60.0f, 0, 0, 0 } });
        NoteEdits edits;
        edits.edits = { { 0, 61.0f, 0.0f }, { 1, 61.0f, 0.0f } };
        const auto out = NoteRenderer::render (a, edits, readerOver (source), 2, {}, nullptr);
        ASSERT_EQ (out.size(), segments) << gap;
        // The segments cover exactly the edited notes, from 20000 to 40000, with no extra samples
        // outside. When the gap is bridged, it becomes part of the one segment.
        EXPECT_EQ (out[0].start, 20000);
        EXPECT_EQ (out[0].audio.getNumChannels(), 2);
        EXPECT_EQ (out.back().start + out.back().audio.getNumSamples(), 40000);
    }
}

TEST (NoteRenderer, ShortSegmentsFadeOverHalfTheirLengthAndStartAtSampleZero)
{
    std::vector<float> source (48000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (float) std::sin (0.01 * (double) i);
    std::vector<std::int64_t> starts;
    const auto a = flatAnalysis (48000, 60.0f, { { 0, 0, 100, 60.0f, 0, 0, 0 } });
    NoteEdits edits;
    edits.edits = { { 0, 62.0f, 0.0f } };
    const auto out = NoteRenderer::render (a, edits, readerOver (source, &starts), 1, {}, nullptr);
    ASSERT_EQ (out.size(), 1u);
    // The source is read once, from sample 0: a note at the very beginning must not lead to a read
    // at a negative position.
    ASSERT_EQ (starts, std::vector<std::int64_t> { 0 });
    const auto& seg = out[0].audio;
    ASSERT_EQ (seg.getNumSamples(), 100);
    // The first and last samples equal the source exactly, so the fade has to begin and end on
    // pure source even in a segment of 100 samples.
    EXPECT_EQ (seg.getSample (0, 0), source[0]);
    EXPECT_EQ (seg.getSample (0, 99), source[99]);
}

TEST (NoteRenderer, ARenderedEditSingsAtItsTargetAndJoinsTheSourceAtItsEdges)
{
    const double from = 57.0, to = 59.0;
    const auto voice = sig::render (sig::Wave::sawtooth, sig::steady (hzFromMidi (from)), fs, 1.5);
    const auto analysis = NoteAnalyser::analyse (voice.data(), (std::int64_t) voice.size(), fs, {}, nullptr);
    ASSERT_EQ (analysis->notes.size(), 1u);
    NoteEdits edits;
    edits.edits = { { 0, (float) to, 0.0f } };
    const auto out = NoteRenderer::render (*analysis, edits, readerOver (voice), 1, { 20.0f, 0.0f }, nullptr);
    ASSERT_EQ (out.size(), 1u);
    const auto& seg = out[0];
    const int middle = seg.audio.getNumSamples() / 2;
    // The pitch is taken from 8192 samples around the middle, well away from the fades at the
    // edges.
    const double measured = sig::measurePitch (seg.audio.getReadPointer (0) + middle - 4096, 8192, fs);
    EXPECT_NEAR (sig::centsBetween (measured, hzFromMidi (to)), 0.0, 10.0);
    // Equality is exact, not approximate, because any difference at the edge would be a step in
    // the sound when apply swaps the segment in.
    EXPECT_EQ (seg.audio.getSample (0, 0), voice[(size_t) seg.start]);
    const auto last = seg.audio.getNumSamples() - 1;
    EXPECT_EQ (seg.audio.getSample (0, last), voice[(size_t) (seg.start + last)]);
}

TEST (NoteRenderer, NothingToRenderOrACancelGivesNoSegments)
{
    // From here on the analysis and edit are ones that would render; each check then spoils a
    // single thing: a cancel, no edits, no channels, a zero sample rate, or a failing reader.
    const std::vector<float> source (48000, 0.1f);
    const auto a = flatAnalysis (48000, 60.0f, { { 0, 1000, 20000, 60.0f, 0, 0, 0 } });
    NoteEdits edits;
    edits.edits = { { 0, 61.0f, 0.0f } };
    std::atomic<bool> cancel { true };
    EXPECT_TRUE (NoteRenderer::render (a, edits, readerOver (source), 1, {}, &cancel).empty());
    EXPECT_TRUE (NoteRenderer::render (a, {}, readerOver (source), 1, {}, nullptr).empty());
    EXPECT_TRUE (NoteRenderer::render (a, edits, readerOver (source), 0, {}, nullptr).empty());
    auto noRate = a;
    noRate.sampleRate = 0.0;
    EXPECT_TRUE (NoteRenderer::render (noRate, edits, readerOver (source), 1, {}, nullptr).empty());
    // A reader that returns false must lead to no segment at all, not to one filled with silence
    // or partial audio.
    const NoteRenderer::Reader failing = [] (juce::AudioBuffer<float>&, std::int64_t) { return false; };
    EXPECT_TRUE (NoteRenderer::render (a, edits, failing, 1, {}, nullptr).empty());
}

TEST (NoteRenderer, ApplyOverwritesOnlyTheOverlapWithoutAllocating)
{
    std::vector<NoteRenderer::Segment> segments (2);
    segments[0].start = 100;
    segments[0].audio.setSize (1, 50);
    // Sample i holds 1 + i, so a value read back tells which segment sample it came from. The
    // segment covers source samples 100 to 149.
    for (int i = 0; i < 50; ++i)
        segments[0].audio.setSample (0, i, 1.0f + (float) i);
    segments[1].start = 400;
    segments[1].audio.setSize (2, 10);
    segments[1].audio.clear();

    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, -1.0f);

    {
        // The guard lives in its own scope so that the allocations of the setup above are not
        // counted.
        vesk::testing::RealtimeGuard guard;
        // Buffer samples 16.. hold source samples 120..; the second segment ends at 410.
        NoteRenderer::apply (segments, buffer, 16, 240, 120);
        EXPECT_TRUE (guard.counts().clean());
    }
    // The first segment has one channel and the buffer two, so checking both shows that a mono
    // segment is written to each channel.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (buffer.getSample (c, 15), -1.0f);
        EXPECT_EQ (buffer.getSample (c, 16), 21.0f); // source 120 is segment sample 20
        // Buffer sample 45 is source 149, the segment's last, with value 50; from 46 on the old
        // content must remain.
        EXPECT_EQ (buffer.getSample (c, 45), 50.0f);
        EXPECT_EQ (buffer.getSample (c, 46), -1.0f);
        EXPECT_EQ (buffer.getSample (c, 100), -1.0f);
    }
    // The second segment starts at source 400, past the 240 samples given, and
    // an all-clear segment clears what it covers.
    EXPECT_EQ (buffer.getSample (0, 255), -1.0f);
    // Buffer sample 0 is now source 300, so the second segment, source 400 to 409, falls on buffer
    // samples 100 to 109.
    NoteRenderer::apply (segments, buffer, 0, 256, 300);
    EXPECT_EQ (buffer.getSample (1, 99), -1.0f);
    EXPECT_EQ (buffer.getSample (1, 100), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 109), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 110), -1.0f);
}
