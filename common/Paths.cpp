/*
 * Tells whether one path lies in another by resolving both to real paths before comparing them.
 * isInside needs both paths to exist, while willBeInside resolves the nearest existing ancestor
 * and appends the planned names. A path that cannot be resolved makes either check false.
 */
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
    // realpath allocated this buffer, so it is freed here once the File has its own copy of the
    // text.
    std::free (resolved);
    return result;
}

std::optional<juce::File> canonicalOrPlanned (const juce::File& file)
{
    if (! juce::File::isAbsolutePath (file.getFullPathName()))
        return std::nullopt;
    juce::StringArray below;
    auto existing = file;
    while (! existing.exists())
    {
        const auto parent = existing.getParentDirectory();
        // The file system root is its own parent, which ends the climb.
        if (parent == existing)
            return std::nullopt;
        const auto name = existing.getFileName();
        if (name.isEmpty() || name == "." || name == "..")
            return std::nullopt;
        // The climb meets the last name first, so inserting at the front restores the order: for
        // /a/b/c with only /a existing, below becomes b, c.
        below.insert (0, name);
        existing = parent;
    }
    auto resolved = canonical (existing);
    if (! resolved)
        return std::nullopt;
    for (const auto& name : below)
        resolved = resolved->getChildFile (name);
    return resolved;
}

namespace
{
bool within (const std::optional<juce::File>& child, const std::optional<juce::File>& base)
{
    return child && base && (*child == *base || child->isAChildOf (*base));
}
} // namespace

bool willBeInside (const juce::File& candidate, const juce::File& root)
{
    return within (canonicalOrPlanned (candidate), canonicalOrPlanned (root));
}

bool isInside (const juce::File& candidate, const juce::File& root)
{
    return within (canonical (candidate), canonical (root));
}
} // namespace vesk::paths
