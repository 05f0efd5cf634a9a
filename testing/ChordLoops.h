#pragma once

// Four-chord loops that start on a chord other than their home, and riffs of
// power chords (root, fifth and octave, no third): music whose first or
// loudest chord is not its key.

#include "testing/RecordedMusic.h"

#include <vector>

namespace vesk::testing::recorded
{
struct ChordLoop
{
    const char* name;
    int program, tonic;
    bool minor, power;
    std::vector<Chord> chords;
};

inline const std::vector<ChordLoop> offHomeLoops {
    { "E major IV-I-IV-V on piano", 0, 4, false, false, { { 5, false }, { 0, false }, { 5, false }, { 7, false } } },
    { "C major V-I-iii-IV on electric piano", 4, 0, false, false, { { 7, false }, { 0, false }, { 4, true }, { 5, false } } },
    { "E minor riff E5-G5-A5-C5 on overdriven guitar", 29, 4, true, true, { { 0 }, { 3 }, { 5 }, { 8 } } },
    { "A minor riff A5-G5-F5-G5 on overdriven guitar", 29, 9, true, true, { { 0 }, { 10 }, { 8 }, { 10 } } },
};

// The loop one chord a bar for `bars` bars, as triad gives them; a riff's as
// the root an octave down, the root, its fifth and its octave.
inline Part loopPart (const ChordLoop& loop, int bars)
{
    Part part { loop.program, 90, {} };
    for (int b = 0; b < bars; ++b)
    {
        const auto& chord = loop.chords[(size_t) b % loop.chords.size()];
        auto notes = triad (loop.tonic, chord.degree, chord.minor);
        if (loop.power)
            notes = { notes[1] - 12, notes[1], notes[1] + 7, notes[1] + 12 };
        part.bars.push_back (notes);
    }
    return part;
}
} // namespace vesk::testing::recorded
