#pragma once

#include "brain/online/SecretStore.h"

#include <mutex>

namespace vesk::brain
{
// Secrets in one JSON file readable only by this user: "secrets.json" (0600)
// in a folder of its own (0700), replaced whole and atomically. The folder and
// the file must be ours and closed to everyone else; otherwise nothing is read
// or written.
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore (juce::File folder);

    bool write (const juce::String& service, const juce::String& account, const juce::String& value) override;
    juce::String read (const juce::String& service, const juce::String& account) override;
    bool remove (const juce::String& service, const juce::String& account) override;
    juce::String describe() const override;

    const juce::File& folder() const noexcept { return dir; }
    juce::File file() const { return dir.getChildFile ("secrets.json"); }

private:
    enum class FileState { absent, usable, refused };

    bool prepareFolder (bool create);
    FileState checkFile();
    juce::var load (bool& ok);
    bool save (const juce::var& all);

    juce::File dir;
    std::mutex lock;
};
} // namespace vesk::brain
