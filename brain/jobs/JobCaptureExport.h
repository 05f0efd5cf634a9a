#pragma once

#include "brain/analysis/WavPcm.h"
#include "brain/base/Instance.h"
#include "brain/jobs/JobContext.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A song capture without playing the song: Logic exports every track, each
// file is matched to the VeskEQ instance on its track and cut where it sounds
// into the same capture folder the instances would record live.
namespace vesk::brain
{
class ExportCapture
{
public:
    struct Attempt
    {
        bool ok = false;
        juce::String reason; // why it failed; empty on success
        juce::var result;    // the tool result on success
    };

    struct Tempo
    {
        double bpm = 120.0;
        int timeSigNum = 4;
        int timeSigDen = 4;
    };

    explicit ExportCapture (JobEnvironment& environment) : env (environment) {}

    // Captures into the empty capture folder; failures are reasons, never errors.
    Attempt run (const std::vector<Instance>& instances, const juce::File& folder, const JobContext& ctx, juce::StringArray& warnings);

    // Cuts the file into sounding segments and writes them and the instance's
    // index; empty when a segment could not be written (then no index is written).
    static std::vector<wav::FrameRange> writeCapture (const juce::File& source, const wav::Info& info, const juce::File& folder,
                                                      const juce::String& instanceId, const juce::String& trackName, Role role,
                                                      const Tempo& tempo);

    // The tempo of the plug-in that reported its timeline last.
    static std::optional<Tempo> lastKnownTempo (const std::vector<Instance>& instances);

    // Lower case, letters and digits only: "Lead Vox_2" -> "leadvox2".
    static juce::String normalisedName (const juce::String& name);

private:
    void stopTransport();

    JobEnvironment& env;
};
} // namespace vesk::brain
