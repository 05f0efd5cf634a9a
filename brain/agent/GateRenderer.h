#pragma once

#include "brain/agent/DoNoHarm.h"
#include "brain/base/Instance.h"
#include "brain/base/ParallelFor.h"
#include "brain/logic/LogicMixer.h"
#include "brain/mix/OfflineMaster.h"
#include "brain/mix/OfflineStrip.h"
#include "brain/mix/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The song rebuilt offline for the mix-health gate: every captured instance
// through its strip settings (or a variant's), at Logic's fader and pan, summed
// and mastered, with chosen groups of the request's moves taken back.
namespace vesk::brain::guard
{
// One rendered variant of the mix.
struct Rendered
{
    mix::StereoBuffer mix;    // mastered, from host sample 0
    mix::StereoBuffer vocals; // the heard Vocal strips summed
    mix::StereoBuffer beat;   // the heard Track strips summed
    double thdPercent = 0.0;  // the hottest vocal saturator's distortion
    bool stems = false;       // both vocals and beat hold samples
};

// Renders the mix with these groups of moves taken back; nothing when it cannot.
using RenderFn = std::function<std::optional<Rendered> (const std::set<Group>& takenBack)>;

using StripRenderer = std::function<void (offline::Channels&, double sampleRate, const Instance&, double bpm)>;

// What tests may replace: the strip chain (to count renders) and the size of
// the rendered-strip cache.
struct RendererSeams
{
    StripRenderer renderStrip; // offline::renderStrip when empty
    std::uint64_t cacheBytes = 838'860'800;
    ParallelPlatform* platform = nullptr; // every hardware thread when null
};

// A copy of the instances with every move of these groups set back to its
// earlier value, in move order.
std::vector<Instance> withGroupsTakenBack (const std::vector<Instance>& instances, const std::vector<Move>& moves,
                                           const std::set<Group>& groups);

// Reads the capture folder's index and every instance's strip once; the render
// function it gives shares one cache across calls and is not safe to call from
// two threads at once. heardThrough maps a captured instance id to the instance
// through which its capture is heard while its own strip is muted.
RenderFn offlineRenderer (const juce::File& captureFolder, std::vector<Instance> instances, LogicMixer& mixer,
                          std::vector<Move> moves, std::map<juce::String, juce::String> heardThrough, offline::CancelFn cancel,
                          RendererSeams seams = {});
} // namespace vesk::brain::guard
