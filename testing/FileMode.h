#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace vesk::testing
{
// The permission bits of a file or folder (a link's own, not its target's), or
// -1 when there is none.
inline int modeOf (const juce::File& f)
{
    struct stat st {};
    if (::lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return static_cast<int> (st.st_mode & 0777);
}
} // namespace vesk::testing
