#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::files
{
bool replaceAtomically (const juce::File& target, const void* bytes, size_t size, int mode)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return false;

    // mkstemp makes the name unpredictable and the file ours alone (0600).
    auto pattern = folder.getChildFile ("." + target.getFileName() + ".tmp-XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;

    bool ok = true;
    const auto* p = static_cast<const char*> (bytes);
    size_t left = size;
    while (ok && left > 0)
    {
        const auto n = ::write (fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t> (n);
    }

    ok = ok && ::fchmod (fd, static_cast<mode_t> (mode)) == 0;
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && std::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (pattern.c_str());
    return ok;
}

bool replaceAtomically (const juce::File& target, const juce::String& text, int mode)
{
    const auto* utf8 = text.toRawUTF8();
    return replaceAtomically (target, utf8, std::strlen (utf8), mode);
}
bool makePrivateFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;
    return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

bool replacePrivately (const juce::File& target, const juce::String& text)
{
    return makePrivateFolder (target.getParentDirectory()) && replaceAtomically (target, text, privateFileMode);
}

std::optional<juce::File> setAside (const juce::File& file)
{
    const auto corrupt = file.getSiblingFile (file.getFileName() + ".corrupt");
    corrupt.deleteFile();
    if (! file.moveFileTo (corrupt))
        return std::nullopt;
    return corrupt;
}
} // namespace vesk::files
