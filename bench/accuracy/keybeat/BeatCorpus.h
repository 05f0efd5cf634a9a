#pragma once

#include "bench/accuracy/keybeat/KeyBeatCorpus.h"

// Beat material of its own, rendered into its own folder beside the key and
// beat corpus: recorded loops played from their first sample and repeated
// whole, grooves whose buffer opens on beat 2, 3 or 4, and textures without
// drums played at a known tempo; one-drops, chords pushed an eighth ahead of
// the bar with and without drums, and grooves in a project left at 120. Each
// half has its own grooves and comping, not only its own kits, loops and
// sound fonts.
namespace vesk::accuracy::keybeat
{
std::vector<Recipe> beatRecipes (Material& material);

// The family a case's sound comes from: its own tag for this material; for
// the key and beat corpus's, a sound font's kit or chords are General MIDI and
// a Hydrogen kit or a recorded loop multi-sampled.
Family beatFamilyOf (const Case& c);
} // namespace vesk::accuracy::keybeat
