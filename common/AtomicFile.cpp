/*
 * Replaces files through a hidden temporary beside the target, which is synced and then renamed
 * over it. Around that stand helpers that make private folders, move an unreadable file to a free
 * name and clear temporaries left by interrupted writes. The sweep knows those by isTemporaryName,
 * so that check and the name pattern in replaceAtomically must change together. Failures travel as
 * false or an empty optional, and setAside also reads the errno that renameNoReplace leaves.
 */
#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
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
    // mkstemp writes the chosen name into `pattern`, which the rename and the unlink below then
    // use.
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;

    bool ok = true;
    const auto* p = static_cast<const char*> (bytes);
    size_t left = size;
    while (ok && left > 0)
    {
        // write may take fewer bytes than asked: if 4096 of 10000 go, the loop continues with
        // 5904. A size of 0 skips the loop and gives an empty file.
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
    // Before the rename, or a crash could leave the new name on disk without its data.
    ok = ok && ::fsync (fd) == 0;
    // close stands on the left so that it runs after an earlier failure too.
    ok = (::close (fd) == 0) && ok;
    ok = ok && std::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (pattern.c_str());
    return ok;
}

bool replaceAtomically (const juce::File& target, const juce::String& text, int mode)
{
    const auto* utf8 = text.toRawUTF8();
    // The length is in bytes, not characters: an "é" counts as two.
    return replaceAtomically (target, utf8, std::strlen (utf8), mode);
}
bool makePrivateFolder (const juce::File& folder)
{
    // Each missing folder is made 0700 by mkdir itself: never readable by others,
    // not even between its making and a chmod.
    std::vector<juce::File> missing;
    for (auto f = folder; ! f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.isRoot() || f == f.getParentDirectory())
            return false;
        missing.push_back (f);
    }
    // Collected from the deepest up, so made in reverse, parents first. EEXIST is fine when
    // another process has just made the folder.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir (it->getFullPathName().toRawUTF8(), 0700) != 0 && ! (errno == EEXIST && it->isDirectory()))
            return false;
    return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

bool replacePrivately (const juce::File& target, const juce::String& text)
{
    return makePrivateFolder (target.getParentDirectory()) && replaceAtomically (target, text, privateFileMode);
}

namespace
{
bool nameTaken (const std::string& path)
{
    // lstat, so a dangling link counts as taken. So does a path that cannot be examined.
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames without ever replacing what is at `to`; EEXIST when something is.
bool renameNoReplace (const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the flag: the name was free a moment ago.
    if (nameTaken (to))
    {
        errno = EEXIST;
        return false;
    }
    return std::rename (from.c_str(), to.c_str()) == 0;
}

// ".<name>.tmp-" followed by the six characters mkstemp puts in.
bool isTemporaryName (const juce::String& name)
{
    constexpr int suffix = 6;
    // For ".a.tmp-AbC123" the mark is at 2 and the length is 2 + 5 + 6 = 13. A mark below 2 would
    // leave no file name between the dots.
    const auto mark = name.lastIndexOf (".tmp-");
    if (! name.startsWithChar ('.') || mark < 2 || name.length() != mark + 5 + suffix)
        return false;
    return name.substring (mark + 5).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}
} // namespace

std::optional<juce::File> setAside (const juce::File& file)
{
    const auto from = file.getFullPathName().toStdString();
    for (int n = 0; n < maxSetAsides; ++n)
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".corrupt" + (n == 0 ? juce::String() : "." + juce::String (n)));
        if (renameNoReplace (from, aside.getFullPathName().toStdString()))
            return aside;
        // These errors mean the name is taken, so the next number is tried; another error would
        // recur for every name.
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR)
            return std::nullopt;
    }
    return std::nullopt;
}

int sweepStaleTemporaries (const juce::File& folder, int depth, juce::RelativeTime minimumAge)
{
    int removed = 0;
    const auto now = std::time (nullptr);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto path = file.getFullPathName().toStdString();
        struct stat st {};
        if (::lstat (path.c_str(), &st) != 0)
            continue;
        // lstat reports a link as a link, so a linked folder is not entered.
        if (S_ISDIR (st.st_mode))
        {
            if (depth > 0)
                removed += sweepStaleTemporaries (file, depth - 1, minimumAge);
            continue;
        }
        if (! S_ISREG (st.st_mode) || st.st_uid != ::geteuid() || ! isTemporaryName (file.getFileName()))
            continue;
        // A young file may belong to a write still under way.
        if (static_cast<double> (now - st.st_mtime) < minimumAge.inSeconds())
            continue;
        if (::unlink (path.c_str()) == 0)
            ++removed;
    }
    return removed;
}
} // namespace vesk::files
