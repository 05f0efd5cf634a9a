/*
 * Stands in for a live connection in tests: the code under test sends into it, and the test reads
 * back copies of what arrived or flips the two flags to change how it answers.
 */
#pragma once

#include "brain/Connection.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vesk::brain::testing
{
// Keeps every message sent to it; can be made to fail or to look closed.
class RecordingConnection : public Connection
{
public:
    bool send (const juce::var& message) override
    {
        std::lock_guard guard (lock);
        // Stored whatever failSends says, so a message whose send reports failure still shows up
        // in messages().
        sent.push_back (message);
        return ! failSends;
    }

    bool isOpen() const override { return open; }

    std::vector<juce::var> messages() const
    {
        std::lock_guard guard (lock);
        return sent;
    }

    std::vector<juce::var> messagesOfType (const juce::String& type) const
    {
        std::vector<juce::var> found;
        // Walks a snapshot taken by messages(); taking the lock here too would lock a
        // non-recursive mutex twice.
        for (const auto& m : messages())
            if (m["type"].toString() == type)
                found.push_back (m);
        return found;
    }

    void clear()
    {
        std::lock_guard guard (lock);
        sent.clear();
    }

    std::atomic<bool> open { true };
    std::atomic<bool> failSends { false };

private:
    mutable std::mutex lock;
    std::vector<juce::var> sent;
};

inline juce::var parseJson (const juce::String& text)
{
    return juce::JSON::parse (text);
}
} // namespace vesk::brain::testing
