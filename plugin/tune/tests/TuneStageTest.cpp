#include "plugin/params/ParamLayout.h"
#include "plugin/tune/TuneStage.h"
#include "testing/TuneSignals.h"
#include "testing/ParameterHost.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <limits>

using namespace vesk::tune;
using namespace vesk::tune::testing;
namespace param = vesk::eq::param;
using vesk::eq::TuneStage;

namespace
{
struct Rig
{
    // The stage fully mixed in (the parameter's default is 0 %).
    explicit Rig (double fs, int block = 512) : host (param::createLayout()), stage (host.state), rate (fs), blockSize (block)
    {
        host.setPlain (param::mix, 100.0f);
        stage.prepare (fs, block);
    }

    // Mono in, mono out (every channel is the same), in host-sized blocks.
    std::vector<float> run (const std::vector<float>& x, int channels = 1)
    {
        std::vector<float> out (x.size());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        const vesk::plugin::ParamMap::Frame frame {};
        for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
        {
            const int n = (int) std::min ((size_t) blockSize, x.size() - start);
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                std::copy_n (x.data() + start, n, buffer.getWritePointer (c));
            stage.process (buffer, frame);
            std::copy_n (buffer.getReadPointer (0), n, out.data() + start);
        }
        return out;
    }

    vesk::testing::ParameterHost host;
    TuneStage stage;
    double rate;
    int blockSize;
};

// Power-weighted mean frequency of a Hann-windowed stretch of 8192 samples.
double spectralCentroid (const float* x, double fs)
{
    constexpr int order = 13, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = x[i] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n));
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    double weighted = 0, total = 0;
    for (int k = 1; k < n / 2; ++k)
    {
        const double p = (double) data[(size_t) k] * data[(size_t) k];
        weighted += p * k * fs / n;
        total += p;
    }
    return weighted / total;
}

// Level in dB of one frequency over a Hann-windowed stretch (amplitude of a sine).
double levelAt (const float* x, int n, double fs, double hz)
{
    double re = 0, im = 0, sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n);
        const double phase = 2.0 * std::numbers::pi * hz * i / fs;
        re += x[i] * w * std::cos (phase);
        im -= x[i] * w * std::sin (phase);
        sum += w;
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / sum + 1e-12);
}
} // namespace

TEST (TuneStage, TimingsFollowTheSampleRate)
{
    struct Case
    {
        double fs;
        int latency;
        float pointsPerSecond;
    };
    const Case cases[] = {
        { 48000, 960, 93.75f }, { 44100, 882, 44100.0f / 128 / 3 }, { 96000, 1920, 93.75f }, { 22050, 441, 22050.0f / 64 / 3 }
    };
    for (const auto& c : cases)
    {
        Rig rig (c.fs);
        EXPECT_EQ (rig.stage.getLatencySamples(), c.latency) << c.fs;
        EXPECT_FLOAT_EQ (rig.stage.getTraceFifo().pointsPerSecond(), c.pointsPerSecond) << c.fs;
    }
    TuneEngine engine;
    engine.prepare (48000.0);
    EXPECT_EQ (engine.hopSize(), 128);
    EXPECT_EQ (engine.fadeInHops(), 5);
    EXPECT_EQ (TuneEngine::hopSizeFor (96000.0), 256);
    EXPECT_EQ (TuneEngine::hopSizeFor (192000.0), 512);
    EXPECT_EQ (TuneEngine::hopSizeFor (8000.0), 32);
}

TEST (TuneStage, ReportedLatencyIsTheMeasuredDelay)
{
    // Mix 0 and unvoiced input: the output is the mono input delayed by the latency.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (float mix : { 0.0f, 100.0f })
        {
            Rig rig (fs, 256);
            rig.host.setPlain (param::mix, mix);
            rig.stage.reset();
            std::vector<float> x ((size_t) (0.2 * fs), 0.0f);
            x[1000] = 1.0f;
            const auto out = rig.run (x);
            const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - out.begin(), 1000 + rig.stage.getLatencySamples()) << fs << " mix " << mix;
            EXPECT_EQ (*peak, 1.0f) << fs << " mix " << mix;
        }

    // A stereo impulse in blocks longer than the prepared size comes out as the
    // mono average, on every channel.
    {
        Rig rig (48000.0, 256);
        rig.host.setPlain (param::mix, 0.0f);
        rig.stage.reset();
        juce::AudioBuffer<float> buffer (2, 2048);
        buffer.clear();
        buffer.setSample (0, 10, 1.0f);
        rig.stage.process (buffer, {});
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
        EXPECT_NEAR (buffer.getSample (0, 10 + rig.stage.getLatencySamples()), 0.5f, 1e-6f);
    }

    // A voiced, shifted tone burst also comes out one latency later.
    Rig rig (48000.0);
    rig.host.setPlain (param::retuneSpeed, 0.0f);
    rig.host.setPlain (param::transpose, 5.0f);
    std::vector<float> x (48000, 0.0f);
    const auto tone = render (Wave::sawtooth, steady (220.0), 48000.0, 0.5);
    std::copy (tone.begin(), tone.end(), x.begin() + 9600);
    const auto out = rig.run (x);
    const auto envelopeEnd = [] (const std::vector<float>& v) {
        for (size_t i = v.size(); i-- > 0;)
            if (std::abs (v[i]) > 0.02f)
                return (int) i;
        return -1;
    };
    EXPECT_NEAR (envelopeEnd (out) - envelopeEnd (x), 960, 200);
}

TEST (TuneStage, RetuneZeroPutsTheOutputOnScaleNotes)
{
    struct Case
    {
        const char* name;
        double fs;
        int inputType, key, scale;
        double inputHz, expectedNote;
        Wave wave;
    };
    const Case cases[] = {
        { "A3 +39 cents, C major, 48 kHz", 48000, 1, 0, 1, 225.0, 57, Wave::sawtooth },
        { "B3 -49 cents, C major, 48 kHz", 48000, 1, 0, 1, 240.0, 59, Wave::sawtooth },
        { "F#3 in C major goes to G, 44.1 kHz", 44100, 1, 0, 1, 187.0, 55, Wave::pulseTrain },
        { "C#5 +17 cents in A minor goes to D, Soprano, 96 kHz", 96000, 0, 9, 2, 560.0, 74, Wave::sawtooth },
        { "low male E2 +30 cents, E minor, 48 kHz", 48000, 2, 4, 2, 83.85, 40, Wave::sawtooth },
        { "instrument 1 kHz, chromatic, 44.1 kHz", 44100, 3, 0, 0, 1000.0, 83, Wave::pulseTrain },
        { "bass A1 -40 cents, A minor pentatonic, 96 kHz", 96000, 4, 9, 6, 54.0, 33, Wave::sawtooth },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.fs);
        rig.host.setPlain (param::inputType, (float) c.inputType);
        rig.host.setPlain (param::key, (float) c.key);
        rig.host.setPlain (param::scale, (float) c.scale);
        rig.host.setPlain (param::retuneSpeed, 0.0f);
        auto x = render (c.wave, vibrato (c.inputHz, 5.0, 8.0), c.fs, 1.0);
        applyFormants (x, c.fs, 600.0, 1500.0);
        const auto out = rig.run (x);
        const auto n = (int) (0.2 * c.fs);
        for (double at : { 0.45, 0.7 })
        {
            const double measured = measurePitch (out.data() + (size_t) (at * c.fs), n, c.fs, 25.0, 1600.0);
            const double note = PitchCorrector::midiFromHz (measured, 0.0);
            EXPECT_NEAR (note, c.expectedNote, 0.06) << c.name << " at " << at;
        }
    }
}

TEST (TuneStage, CorrectionFollowsTheRetuneTime)
{
    // The reported correction moves towards the target by 1 - exp(-hop / retune)
    // a hop: after the retune time it has covered about 63 %.
    struct Recorder : TuneEngine::Listener
    {
        void hopAnalysed (const TuneEngine::HopInfo& info) override { hops.push_back (info); }
        std::vector<TuneEngine::HopInfo> hops;
    };
    for (float retune : { 50.0f, 200.0f })
    {
        TuneEngine engine;
        Recorder recorder;
        engine.prepare (48000.0);
        engine.setListener (&recorder);
        TuneEngine::Parameters p;
        p.retuneMs = retune;
        engine.setParameters (p);
        const auto x = render (Wave::sawtooth, steady (225.0), 48000.0, 1.2); // 39 cents above A3
        std::vector<float> shifted (x.size()), dry (x.size());
        engine.process (x.data(), shifted.data(), dry.data(), (int) x.size());

        int first = -1;
        for (size_t k = 0; k < recorder.hops.size() && first < 0; ++k)
            if (recorder.hops[k].voiced)
                first = (int) k;
        ASSERT_GE (first, 0);
        const int hopsPerRetune = (int) std::lround (retune / 1000.0 * 375.0);
        const float target = recorder.hops[(size_t) first + 300].correctionCents;
        EXPECT_NEAR (target, -38.9f, 1.0f) << retune;
        EXPECT_NEAR (recorder.hops[(size_t) (first + hopsPerRetune - 1)].correctionCents / target, 0.632, 0.03) << retune;
        // The corrected output follows: late in the tone it sits on A3.
        const double measured = measurePitch (shifted.data() + 43200, 9600, 48000.0);
        EXPECT_NEAR (centsBetween (measured, 220.0), 0.0, 3.0) << retune;
    }
}

TEST (TuneStage, TransposeShiftsKeepDurationAndFormants)
{
    constexpr double fs = 48000.0;
    std::vector<float> x ((size_t) fs, 0.0f);
    auto voice = render (Wave::pulseTrain, vibrato (196.0, 5.0, 5.0), fs, 0.6);
    applyFormants (voice, fs, 800.0, 2200.0);
    std::copy (voice.begin(), voice.end(), x.begin() + 4800);

    const auto burst = [] (const std::vector<float>& v, int latency) {
        int first = -1, last = -1;
        for (int i = 0; i < (int) v.size(); ++i)
            if (std::abs (v[(size_t) i]) > 0.01f)
            {
                first = first < 0 ? i : first;
                last = i;
            }
        return std::pair { first - latency, last - latency };
    };
    const auto [inStart, inEnd] = burst (x, 0);
    const double inCentroid = spectralCentroid (x.data() + 19200, fs);

    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        Rig rig (fs);
        rig.host.setPlain (param::scale, 0.0f);
        rig.host.setPlain (param::retuneSpeed, 0.0f);
        rig.host.setPlain (param::transpose, (float) semitones);
        const auto out = rig.run (x);

        const double measured = measurePitch (out.data() + 19200, 9600, fs, 60.0, 1000.0);
        EXPECT_NEAR (centsBetween (measured, 196.0 * std::exp2 (semitones / 12.0)), 0.0, 8.0) << semitones;

        const auto [start, end] = burst (out, rig.stage.getLatencySamples());
        EXPECT_NEAR (start, inStart, 0.01 * fs) << semitones;
        EXPECT_NEAR (end, inEnd, 0.01 * fs) << semitones;

        // Formants stay put: the spectral centroid moves far less than the pitch.
        const double centroid = spectralCentroid (out.data() + 19200, fs);
        EXPECT_LT (std::abs (std::log2 (centroid / inCentroid)), 0.25) << semitones;
    }

    // A formant shift of +12 moves them up.
    Rig rig (fs);
    rig.host.setPlain (param::formant, 12.0f);
    rig.host.setPlain (param::scale, 0.0f);
    const auto out = rig.run (x);
    EXPECT_GT (spectralCentroid (out.data() + 19200, fs) / inCentroid, 1.4);
}

TEST (TuneStage, DownShiftsLeaveNothingAtTheOriginalPitch)
{
    // Every transpose down to an octave must land on its note, keep a fundamental
    // there and leave none at the sung one. Only the exact octave puts the sung
    // fundamental on a partial of the new note (the second), where it may stay
    // somewhat louder than the new fundamental; dry input leaking through would
    // leave the new fundamental far below it.
    struct Case
    {
        const char* name;
        double fs;
        int inputType;
        Wave wave;
        double hz, vibratoCents; // on a note of the chromatic scale
    };
    const Case cases[] = {
        { "steady formant pulses at G3, 48 kHz", 48000, 1, Wave::pulseTrain, 195.9977, 0.0 },
        { "sawtooth at C4 with vibrato, 44.1 kHz", 44100, 1, Wave::sawtooth, 261.6256, 5.0 },
        { "formant pulses at D3 with vibrato, 96 kHz", 96000, 1, Wave::pulseTrain, 146.8324, 5.0 },
        { "low male sawtooth at G2, 48 kHz", 48000, 2, Wave::sawtooth, 97.9989, 5.0 },
        { "bass sawtooth at A1, 44.1 kHz", 44100, 4, Wave::sawtooth, 55.0, 5.0 },
    };
    for (const auto& c : cases)
    {
        std::vector<float> x ((size_t) (1.6 * c.fs), 0.0f);
        auto voice = render (c.wave, vibrato (c.hz, 5.0, c.vibratoCents), c.fs, 1.5);
        if (c.wave == Wave::pulseTrain)
            applyFormants (voice, c.fs, 800.0, 2200.0);
        std::copy (voice.begin(), voice.end(), x.begin() + (std::ptrdiff_t) (0.1 * c.fs));
        // A second of steady voice, well after the fade-in.
        const int from = (int) (0.4 * c.fs), n = (int) c.fs;
        const double sung = levelAt (x.data() + from, n, c.fs, c.hz);

        for (int semitones = -12; semitones <= -1; ++semitones)
        {
            Rig rig (c.fs);
            rig.host.setPlain (param::inputType, (float) c.inputType);
            rig.host.setPlain (param::scale, 0.0f);
            rig.host.setPlain (param::retuneSpeed, 0.0f);
            rig.host.setPlain (param::transpose, (float) semitones);
            const auto out = rig.run (x);
            const double target = c.hz * std::exp2 (semitones / 12.0);

            const double measured = measurePitch (out.data() + (size_t) (0.6 * c.fs), (int) (0.2 * c.fs), c.fs, 20.0, 1000.0);
            EXPECT_NEAR (centsBetween (measured, target), 0.0, 3.0) << c.name << ", " << semitones;

            const double shifted = levelAt (out.data() + from, n, c.fs, target);
            const double original = levelAt (out.data() + from, n, c.fs, c.hz);
            EXPECT_GT (shifted, sung - 15.0) << c.name << ", " << semitones;
            if (semitones == -12)
                EXPECT_LT (original, shifted + 10.0) << c.name;
            else
                EXPECT_LT (original, shifted - 30.0) << c.name << ", " << semitones;
        }
    }
}

namespace
{
// The longest stretch, in samples, over which the output falls silent where the
// input does not: a run below 3 % of the input's level, over the steady part,
// measured on the output delayed by the latency.
struct Holes
{
    int output = 0, input = 0;
};

Holes holesIn (const std::vector<float>& in, const std::vector<float>& out, int latency, int from, int n)
{
    const auto threshold = (float) (0.03 * rms (in.data() + from, n));
    return { longestQuietRun (out.data() + from + latency, n, threshold), longestQuietRun (in.data() + from, n, threshold) };
}
} // namespace

TEST (TuneStage, BassNotesAreCorrectedFromThirtyHertz)
{
    // Bass Instrument detects from 30 Hz; periods up to 1/30 s are longer than
    // the latency, and the stage must still correct them. What the telemetry
    // says is what the output does.
    struct Case
    {
        double hz;
        int note; // nearest note of the chromatic scale
    };
    const Case cases[] = { { 31.5, 23 }, { 36.0, 26 }, { 42.0, 28 }, { 48.0, 31 }, { 53.0, 32 }, { 60.0, 35 } };
    for (double fs : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            Rig rig (fs);
            rig.host.setPlain (param::inputType, 4.0f);
            rig.host.setPlain (param::scale, 0.0f);
            rig.host.setPlain (param::retuneSpeed, 0.0f);
            const auto x = render (Wave::sawtooth, steady (c.hz), fs, 1.6);
            const auto out = rig.run (x);
            const double target = 440.0 * std::exp2 ((c.note - 69) / 12.0);
            const double offCents = centsBetween (c.hz, target);

            const auto t = rig.stage.getTelemetry();
            EXPECT_GT (t.voiced, 0.7f) << fs << " " << c.hz; // a one-second average
            EXPECT_EQ (t.targetMidi, (float) c.note) << fs << " " << c.hz;
            EXPECT_NEAR (centsBetween (t.detectedHz, c.hz), 0.0, 3.0) << fs << " " << c.hz;
            EXPECT_GT (t.centsOff, 0.6 * std::abs (offCents)) << fs << " " << c.hz;
            EXPECT_LT (t.centsOff, std::abs (offCents) + 2.0) << fs << " " << c.hz;
            std::vector<TracePoint> points (512);
            const int count = rig.stage.getTraceFifo().pop (points.data(), 512);
            ASSERT_GT (count, 100);
            EXPECT_NEAR (points[(size_t) count - 1].detected, PitchCorrector::midiFromHz (c.hz, 0.0), 0.03) << fs << " " << c.hz;
            EXPECT_NEAR (points[(size_t) count - 1].corrected, c.note, 0.03) << fs << " " << c.hz;

            const double measured = measurePitch (out.data() + (size_t) (0.9 * fs), (int) (0.5 * fs), fs, 25.0, 400.0);
            EXPECT_NEAR (centsBetween (measured, target), 0.0, 3.0) << fs << " " << c.hz;

            const int from = (int) (0.5 * fs), n = (int) (0.9 * fs);
            const auto holes = holesIn (x, out, rig.stage.getLatencySamples(), from, n);
            EXPECT_LE (holes.output, std::max ((int) (0.001 * fs), holes.input)) << fs << " " << c.hz;
            EXPECT_GT (rms (out.data() + from + rig.stage.getLatencySamples(), n), 0.7 * rms (x.data() + from, n)) << fs << " " << c.hz;
        }
}

TEST (TuneStage, ShiftsOfLowNotesLeaveNoHoles)
{
    // Down-shifts lay grains further apart than the input's periods; the output
    // must still sound all the way through, over the whole transpose range and
    // for small corrections.
    struct Case
    {
        const char* name;
        double fs;
        int inputType;
        double hz;
        int transpose;
    };
    std::vector<Case> cases;
    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        cases.push_back ({ "A1, 48 kHz", 48000, 4, 55.0, semitones });
        cases.push_back ({ "G2, 44.1 kHz", 44100, 2, 97.9989, semitones });
    }
    for (double cents : { 10.0, 20.0, 30.0 }) // sharp: corrected down
    {
        cases.push_back ({ "A1 sharp, 48 kHz", 48000, 4, 55.0 * std::exp2 (cents / 1200.0), 0 });
        cases.push_back ({ "A1 sharp, 44.1 kHz", 44100, 4, 55.0 * std::exp2 (cents / 1200.0), 0 });
    }
    for (const auto& c : cases)
    {
        Rig rig (c.fs);
        rig.host.setPlain (param::inputType, (float) c.inputType);
        rig.host.setPlain (param::scale, 0.0f);
        rig.host.setPlain (param::retuneSpeed, 0.0f);
        rig.host.setPlain (param::transpose, (float) c.transpose);
        const auto x = render (Wave::sawtooth, vibrato (c.hz, 5.0, 3.0), c.fs, 1.3);
        const auto out = rig.run (x);
        const int from = (int) (0.4 * c.fs), n = (int) (0.8 * c.fs);
        const auto holes = holesIn (x, out, rig.stage.getLatencySamples(), from, n);
        EXPECT_LE (holes.output, std::max ((int) (0.001 * c.fs), holes.input))
            << c.name << " at " << c.hz << " Hz, transpose " << c.transpose;
    }
}

TEST (TuneStage, LockModeIsBitTransparentAfterTheLatency)
{
    struct Case
    {
        double fs;
        int inputType;
        double hz;
    };
    // In-tune notes of C major: corrections stay under 3 cents, the shifter locks.
    const Case cases[] = { { 48000, 1, 220.0 }, { 44100, 0, 523.2511 }, { 96000, 2, 130.8128 }, { 48000, 4, 55.0 } };
    for (const auto& c : cases)
    {
        Rig rig (c.fs);
        rig.host.setPlain (param::inputType, (float) c.inputType);
        const auto x = render (Wave::sawtooth, steady (c.hz), c.fs, 0.8);
        const auto out = rig.run (x);
        const int latency = rig.stage.getLatencySamples();
        for (size_t i = (size_t) latency; i < out.size(); ++i)
            ASSERT_EQ (out[i], x[i - (size_t) latency]) << c.fs << " " << c.hz << " at " << i;
        EXPECT_GT (rig.stage.getTelemetry().voiced, 0.5f);
    }
}

TEST (TuneStage, MixStereoAndBadInput)
{
    constexpr double fs = 48000.0;
    {
        // A stage that was never prepared leaves the audio alone.
        vesk::testing::ParameterHost host (param::createLayout());
        TuneStage unprepared (host.state);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 3, 1.0f);
        unprepared.process (buffer, {});
        EXPECT_EQ (buffer.getSample (0, 3), 1.0f);
        EXPECT_EQ (buffer.getSample (1, 3), 0.0f);
        EXPECT_EQ (unprepared.getLatencySamples(), 0);
    }

    Rig rig (fs, 300);
    rig.host.setPlain (param::retuneSpeed, 0.0f);
    const auto voice = render (Wave::sawtooth, steady (233.0), fs, 0.5); // between A3 and B3: shifted

    // A stereo buffer comes out with identical channels: the mono mix.
    juce::AudioBuffer<float> stereo (2, 300);
    for (int i = 0; i < 300; ++i)
    {
        stereo.setSample (0, i, voice[(size_t) i]);
        stereo.setSample (1, i, -0.5f * voice[(size_t) i]);
    }
    rig.stage.process (stereo, {});
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (stereo.getSample (0, i), stereo.getSample (1, i));

    // Digital silence stays silence, however long it lasts.
    {
        Rig quiet (fs, 512);
        const auto out = quiet.run (std::vector<float> ((size_t) fs, 0.0f));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << i;
    }

    // NaN and infinity are heard as silence and never reach the output.
    juce::AudioBuffer<float> bad (1, 300);
    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < 300; ++i)
            bad.setSample (0, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
        rig.stage.process (bad, {});
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE (std::isfinite (bad.getSample (0, i)));
    }

    // With mix 0 the output is the dry input; the mix moves over a 20 ms ramp.
    Rig dry (fs, 256);
    dry.host.setPlain (param::retuneSpeed, 0.0f);
    dry.host.setPlain (param::mix, 0.0f);
    dry.stage.reset();
    const auto out = dry.run (voice);
    for (size_t i = 960; i < out.size(); ++i)
        ASSERT_EQ (out[i], voice[i - 960]);

    // Automation through the frame blends with the raw value: weight 1, mix 100.
    vesk::plugin::ParamMap::Frame frame {};
    frame.weight[(size_t) param::slotOf (param::mix)] = 1.0f;
    frame.value[(size_t) param::slotOf (param::mix)] = 100.0f;
    frame.weight[(size_t) param::slotOf (param::transpose)] = 0.5f;
    frame.value[(size_t) param::slotOf (param::transpose)] = 2.0f; // (1 - 0.5) x 0 + 2
    const auto p = dry.stage.readParameters (frame);
    EXPECT_EQ (p.transpose, 2);
    EXPECT_EQ (p.retuneMs, 0.0f);
    EXPECT_EQ (p.scale, 1);
    EXPECT_EQ (p.inputType, 1);
}

TEST (TuneStage, TelemetryTraceAndKeyFollowTheVoice)
{
    constexpr double fs = 48000.0;
    Rig rig (fs);
    rig.host.setPlain (param::retuneSpeed, 0.0f);
    // An E minor arpeggio, half a second a note.
    std::vector<float> x;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (double note : { 64.0, 67.0, 71.0, 67.0, 64.0, 66.0, 64.0, 59.0 })
        {
            const auto tone = render (Wave::sawtooth, steady (440.0 * std::exp2 ((note - 69.0 + 0.2) / 12.0)), fs, 0.5);
            x.insert (x.end(), tone.begin(), tone.end());
        }
    // The telemetry averages over about a second: hold the last note longer.
    const auto last = render (Wave::sawtooth, steady (440.0 * std::exp2 ((59.0 - 69.0 + 0.2) / 12.0)), 48000.0, 2.5);
    x.insert (x.end(), last.begin(), last.end());
    rig.run (x);

    const auto t = rig.stage.getTelemetry();
    EXPECT_GT (t.voiced, 0.9f);
    EXPECT_NEAR (t.detectedHz, 246.94 * std::exp2 (0.2 / 12.0), 2.0);
    EXPECT_EQ (t.targetMidi, 59.0f);
    EXPECT_NEAR (t.centsOff, 20.0f, 3.0f);

    const auto key = rig.stage.getKeyEstimator().estimate();
    EXPECT_EQ (key.tonic, 4);
    EXPECT_EQ (key.mode, vesk::dsp::keys::Mode::minor);
    EXPECT_GT (key.confidence, 0.3f);

    // The trace carries detected and corrected notes about 94 times a second.
    std::vector<TracePoint> points (4096);
    const int n = rig.stage.getTraceFifo().pop (points.data(), 4096);
    EXPECT_NEAR (n, 10.5 * 93.75, 4.0);
    EXPECT_NEAR (points[(size_t) n - 10].detected, 59.2f, 0.05f);
    EXPECT_NEAR (points[(size_t) n - 10].corrected, 59.0f, 0.05f);

    rig.stage.reset();
    EXPECT_EQ (rig.stage.getTelemetry().voiced, 0.0f);
    EXPECT_EQ (rig.stage.getKeyEstimator().estimate().confidence, 0.0f);
}

TEST (TuneStage, ProcessNeverAllocates)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        Rig rig (fs, 480);
        const auto x = render (Wave::sawtooth, vibrato (200.0, 5.0, 60.0), fs, 1.0);
        juce::AudioBuffer<float> buffer (2, 480);
        vesk::plugin::ParamMap::Frame frame {};
        vesk::testing::RealtimeGuard guard;
        for (size_t start = 0; start + 480 <= x.size(); start += 480)
        {
            for (int c = 0; c < 2; ++c)
                std::copy_n (x.data() + start, 480, buffer.getWritePointer (c));
            // Automation moves the input type, the transpose and the formant on the way.
            const int block = (int) (start / 480);
            frame.weight[2] = frame.weight[6] = frame.weight[7] = 1.0f;
            frame.value[2] = (float) (block / 20 % 5);
            frame.value[6] = (float) (block % 7) - 3.0f;
            frame.value[7] = (float) (block % 25) - 12.0f;
            rig.stage.process (buffer, frame);
        }
        (void) rig.stage.getTelemetry();
        (void) rig.stage.getKeyEstimator().estimate();
        EXPECT_TRUE (guard.counts().clean()) << fs;
    }
}
