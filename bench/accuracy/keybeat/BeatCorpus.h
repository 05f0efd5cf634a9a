#pragma once

#include "bench/accuracy/keybeat/KeyBeatCorpus.h"

// Beat material of its own, rendered into its own folder beside the key and
// beat corpus: recorded loops played from their first sample and repeated
// whole, grooves whose buffer opens on beat 2, 3 or 4, and textures without
// drums played at a known tempo. Each half has its own grooves and comping,
// not only its own kits, loops and sound fonts.
namespace vesk::accuracy::keybeat
{
std::vector<Recipe> beatRecipes (Material& material);
} // namespace vesk::accuracy::keybeat
