#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace vesk::brain
{
// A holder for a model key. Nothing supplies one in this system (the model is
// reached through the account's credentials), so it stays empty and reports why.
class KeyProvider
{
public:
    std::function<void()> onChange;

    // True when a key is held.
    bool refresh();
    juce::String lastError() const;

private:
    mutable std::mutex fieldLock;
    std::mutex refreshLock;
    juce::String key;
    juce::String error;
    bool hadKey = false;
};
} // namespace vesk::brain
