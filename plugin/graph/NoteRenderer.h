#pragma once

#include "plugin/graph/NoteModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::graph
{
// Renders the note edits of one audio modification offline: each group of
// neighbouring edited notes goes through the PSOLA shifter into a segment that
// fades into the source at both ends. Playback lays the segments over the
// source; only apply runs on the audio thread.
class NoteRenderer
{
public:
    struct Settings
    {
        float retuneMs = 20.0f;
        float formantSemitones = 0.0f;
    };

    struct Segment
    {
        std::int64_t start = 0;
        juce::AudioBuffer<float> audio;
    };

    // Fills the buffer (channels and length set by the renderer) with source
    // audio from the sample given; false when it cannot.
    using Reader = std::function<bool (juce::AudioBuffer<float>&, std::int64_t)>;

    static int hopFor (double sampleRate) noexcept;
    static std::vector<float> correctionCents (const NoteAnalysis& analysis, const Note& note, const NoteEdit& edit,
                                               float retuneMs, int hop);
    static float resultMidiAt (const NoteAnalysis& analysis, const Note& note, const NoteEdit& edit, float retuneMs,
                               std::int64_t sample);
    static std::vector<Segment> render (const NoteAnalysis& analysis, const NoteEdits& edits, const Reader& reader,
                                        int numChannels, Settings settings, const std::atomic<bool>* cancel);
    // Buffer samples from firstSample on hold source samples from position on.
    static void apply (const std::vector<Segment>& segments, juce::AudioBuffer<float>& buffer, int firstSample,
                       int numSamples, std::int64_t position) noexcept;
};

struct RenderedNotes
{
    std::vector<NoteRenderer::Segment> segments;
};
} // namespace vesk::graph
