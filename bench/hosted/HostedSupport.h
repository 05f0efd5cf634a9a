#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace vesk::bench
{
// The built bundle, unless the environment variable names another (an older
// build, say), so two builds can be measured in one session on the same load.
inline juce::File bundleOr (const char* variable, const char* built)
{
    if (const char* other = std::getenv (variable); other != nullptr && *other != '\0')
        return juce::File (other);
    return juce::File (built);
}
} // namespace vesk::bench
