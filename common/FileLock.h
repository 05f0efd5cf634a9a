#pragma once

#include <juce_core/juce_core.h>

// An exclusive lock on a file, held for the life of the object: what keeps two
// programs from using one folder at once. The kernel lets it go when the
// process ends, however it ends, so a crash leaves nothing to clear.
namespace vesk::files
{
class FileLock
{
public:
    enum class State
    {
        held,          // this object holds the lock
        heldByAnother, // another process (or another FileLock here) holds it
        unavailable    // the file cannot be made or locked
    };

    // Makes the file (0600) when missing and tries the lock once, without waiting.
    // The file is left in place afterwards: removing it would let a later
    // holder lock a new file while an earlier one still holds the old.
    explicit FileLock (const juce::File& file);
    ~FileLock();

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    State state() const noexcept { return current; }
    bool isHeld() const noexcept { return current == State::held; }
    // Why the lock is unavailable, as a sentence's end ("" otherwise).
    const juce::String& problem() const noexcept { return reason; }

private:
    int fd = -1;
    State current = State::unavailable;
    juce::String reason;
};
} // namespace vesk::files
