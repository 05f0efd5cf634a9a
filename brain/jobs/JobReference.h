#pragma once

#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/MixDescriptor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace vesk::brain
{
// match_reference: a record the musician names, reduced to its numbers (kept
// beside the capture) and compared with the current mix. Changes nothing.
class ReferenceMatcher
{
public:
    // Describes the folder's current mix; nothing when there is no usable one.
    using MixSource = std::function<std::optional<mix::MixDescriptor> (const juce::File& folder, SongWorkspace& workspace,
                                                                        const JobContext& context, juce::StringArray& warnings)>;

    // An empty source stands for mixFromMasterCapture.
    explicit ReferenceMatcher (JobEnvironment& environment, MixSource source = {});

    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

    // The record's path from what the musician pasted (quoted, a file:// URL, shell
    // escapes); the empty File when it is no absolute path.
    static juce::File fileFromArgument (const juce::String& text);

    // The first Master-mode capture of the folder that describes as a valid mix.
    static std::optional<mix::MixDescriptor> mixFromMasterCapture (const juce::File& folder, SongWorkspace& workspace,
                                                                   const JobContext& context, juce::StringArray& warnings);

private:
    JobEnvironment& env;
    MixSource mixSource;
};
} // namespace vesk::brain
