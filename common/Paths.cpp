#include "common/Paths.h"

#include <climits>
#include <cstdlib>

namespace vesk::paths
{
std::optional<juce::File> canonical (const juce::File& file)
{
    const auto full = file.getFullPathName();
    if (full.isEmpty())
        return std::nullopt;

    char* resolved = ::realpath (full.toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;

    juce::File result (juce::String::fromUTF8 (resolved));
    std::free (resolved);
    return result;
}

bool isInside (const juce::File& candidate, const juce::File& root)
{
    const auto child = canonical (candidate);
    const auto base = canonical (root);
    if (! child || ! base)
        return false;
    return *child == *base || child->isAChildOf (*base);
}
} // namespace vesk::paths
