#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// Where the brain keeps its secrets (the sign-in refresh token): one text per
// service and account name. Implementations fail closed: when they cannot keep
// a secret private they keep nothing.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Stores the value, replacing an earlier one; true on success.
    virtual bool write (const juce::String& service, const juce::String& account, const juce::String& value) = 0;

    // The stored value, or an empty text when there is none or it cannot be read safely.
    virtual juce::String read (const juce::String& service, const juce::String& account) = 0;

    // True when the item was deleted or did not exist.
    virtual bool remove (const juce::String& service, const juce::String& account) = 0;

    // A few words for the log about where secrets go (never a secret).
    virtual juce::String describe() const = 0;

    // The log's one line about it, written once the place exists.
    void logWhereKept() const { juce::Logger::writeToLog ("Secrets: kept in " + describe()); }
};
} // namespace vesk::brain
