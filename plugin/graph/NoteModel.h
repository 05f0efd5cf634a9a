#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The note model of the graph: the analysis of one audio source, the musician's
// per-note edits, and the two binary blocks ("NGA1", "NGE1") they are stored in.
namespace vesk::graph
{
double hzFromMidi (double midi) noexcept;
double midiFromHz (double hz) noexcept;

// Nearest whole number, halves to even: how the graph names and snaps pitches.
inline int roundHalfEven (double x) noexcept
{
    return (int) std::nearbyint (x);
}

struct CurvePoint
{
    std::int64_t sample = 0;
    float midi = -1.0f; // -1 when the frame was unvoiced
};

struct Note
{
    std::int32_t id = 0;
    std::int64_t startSample = 0;
    std::int64_t endSample = 0; // exclusive
    float midi = 0.0f;
    float driftCentsPerSecond = 0.0f;
    float vibratoRateHz = 0.0f;
    float vibratoDepthCents = 0.0f;
};

struct NoteAnalysis
{
    static constexpr std::int32_t magic = 0x4E474131; // "NGA1"

    double sampleRate = 0.0;
    std::int64_t lengthSamples = 0;
    std::vector<CurvePoint> curve;
    std::vector<Note> notes;

    float curveMidiAt (std::int64_t sample) const noexcept;
    const Note* findNote (std::int32_t id) const noexcept;
    const Note* noteAt (std::int64_t sample) const noexcept;

    bool operator== (const NoteAnalysis& other) const noexcept;
    bool operator!= (const NoteAnalysis& other) const noexcept { return ! (*this == other); }

    void write (juce::OutputStream& out) const;
    // Null when the block is missing, damaged or describes notes outside the
    // analysed length: blocks arrive from shareable host projects.
    static std::shared_ptr<const NoteAnalysis> read (juce::InputStream& in);
};

struct NoteEdit
{
    std::int32_t noteId = 0;
    float targetMidi = -1.0f; // negative: hold the note at its own pitch
    float retuneMs = -1.0f;   // negative: the modification's default

    bool operator== (const NoteEdit& other) const noexcept;
};

struct NoteEdits
{
    static constexpr std::int32_t magic = 0x4E474531; // "NGE1"

    std::vector<NoteEdit> edits;

    const NoteEdit* find (std::int32_t noteId) const noexcept;
    void set (const NoteEdit& edit);
    void remove (std::int32_t noteId);
    void rebindTo (const NoteAnalysis& previous, const NoteAnalysis& next);

    bool operator== (const NoteEdits& other) const noexcept { return edits == other.edits; }
    bool operator!= (const NoteEdits& other) const noexcept { return ! (*this == other); }

    void write (juce::OutputStream& out) const;
    static bool read (juce::InputStream& in, NoteEdits& target);
};
} // namespace vesk::graph
