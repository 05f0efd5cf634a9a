/*
 * Takes an exclusive flock in the constructor and gives it up in the destructor by closing the
 * descriptor, which stays open after construction only while the lock is held.
 */
#include "common/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vesk::files
{
FileLock::FileLock (const juce::File& file)
{
    // Close-on-exec: a child that outlived this process would hold the lock on.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        reason = juce::String (std::strerror (errno));
        return;
    }
    int result = 0;
    // Only an interrupted call is repeated; LOCK_NB makes a lock held elsewhere fail at once.
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
    {
        current = State::held;
        return;
    }
    if (errno == EWOULDBLOCK)
        current = State::heldByAnother;
    else
        reason = juce::String (std::strerror (errno));
    ::close (fd);
    fd = -1;
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace vesk::files
