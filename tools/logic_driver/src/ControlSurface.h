#pragma once
// The DAW's Control Surface Setup window as the cleanup reads it.

#include <string>

namespace vesk::logic::control_surface_setup
{
// "Mackie Control #" and a whole number above 1 in ASCII digits.
bool isDuplicateName (const std::string& name);
} // namespace vesk::logic::control_surface_setup
