#pragma once

#include "brain/arrange/RenderJob.h"

// The render store of a capture folder: its "renders" folder of finished jobs,
// job ids and the manifests read back.
namespace vesk::brain::arrange
{
// Non-empty, no leading dot, only ASCII letters, digits, '.', '_' and '-'.
bool isValidJobId (const juce::String& id);

class JobStore
{
public:
    explicit JobStore (const juce::File& base) : root (base.getChildFile ("renders")) {}

    // "job-" + local YYYYMMDD-HHMMSS + "-" + four hex digits.
    static juce::String newJobId();

    const juce::File& rootFolder() const noexcept { return root; }
    juce::File directoryFor (const juce::String& id) const { return root.getChildFile (id); }

    std::optional<RenderManifest> get (const juce::String& id) const;
    std::vector<RenderManifest> list() const; // oldest first
    bool remove (const juce::String& id);

private:
    juce::File root;
};
} // namespace vesk::brain::arrange
