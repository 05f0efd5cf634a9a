/*
 * Reports whether a key is held and calls onChange when that differs from the previous refresh.
 */
#include "brain/program/KeyProvider.h"

namespace vesk::brain
{
bool KeyProvider::refresh()
{
    std::lock_guard<std::mutex> serial (refreshLock);
    bool held = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> g (fieldLock);
        held = key.isNotEmpty();
        if (! held)
            error = "not signed in to VeskEQ";
        changed = held != hadKey;
        hadKey = held;
    }
    // Called after fieldLock is released, so the callback can use lastError() without deadlocking.
    if (changed && onChange)
        onChange();
    return held;
}

juce::String KeyProvider::lastError() const
{
    std::lock_guard<std::mutex> g (fieldLock);
    return error;
}
} // namespace vesk::brain
