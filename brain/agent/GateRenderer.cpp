/*
 * Rebuilds the song offline once per set of move groups taken back. offlineRenderer reads the
 * captures and mixer strips up front and returns a Renderer, whose call makes the variant, loads
 * its audio, renders the strips the cache lacks, sums them at their start samples and runs the sum
 * through the master. Copies of the returned function share one Cache through a shared pointer.
 * Worker threads only fill slots of their own; the maps of the cache are changed on the calling
 * thread, between the parallel loops.
 */
#include "brain/agent/GateRenderer.h"

#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/ParallelFor.h"
#include "brain/mix/MixHealth.h"
#include "brain/mix/OfflineMix.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <memory>

namespace vesk::brain::guard
{
namespace
{
using Placed = std::shared_ptr<const offline::PlacedAudio>;
using StripAudio = std::shared_ptr<const offline::Stereo>;

// The defaults are what an instance without a known mixer track is heard at: 0 dB, centred and not
// muted.
struct Strip
{
    double faderDb = 0.0;
    double pan = 0.0;
    bool found = false;
    bool muted = false;
};

// Shared state of all calls. The rule to keep is that bytes equals the summed byteSize of the
// strips in rendered, so every insert and erase there must adjust it.
struct Cache
{
    std::map<juce::String, Placed> placed; // null: could not be placed, never read again
    std::map<juce::String, Strip> strips;
    std::map<juce::String, StripAudio> rendered;
    std::deque<juce::String> order; // keys of rendered, oldest first
    std::uint64_t bytes = 0;
    std::uint64_t byteLimit = 0; // past this the oldest rendered strips are let go
    double bpm = 120.0;
    std::map<int, double> thd; // saturation value in tenths -> THD percent
};

// One capture on its way into the mix. The instance pointer leads into the variant made by the
// same call, so it must not outlive that vector. sourceId stays empty when the capture is heard
// through its own strip, and names the captured instance when it is heard through another one.
struct Heard
{
    const Instance* instance = nullptr;
    Placed placed;
    Strip strip;
    juce::String sourceId;
    juce::String key;
    Instance dry;
    StripAudio rendered;
};

bool cancelled (const offline::CancelFn& cancel)
{
    return cancel && cancel();
}

const Instance* findInstance (const std::vector<Instance>& instances, const juce::String& id)
{
    for (const auto& instance : instances)
        if (instance.id == id)
            return &instance;
    return nullptr;
}

// General notation, six significant digits: values that agree that far share a key.
juce::String keyNumber (double value)
{
    char text[32];
    // For example 0.1234567 and 0.1234568 both print as 0.123457 and so count as the same setting.
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// Joins the settings that can differ between variants. Without sourceId, a capture borrowed by
// another instance would collide with that instance's own capture, since both carry the same id
// and parameters. A new setting that alters the sound of a strip and lies outside params has to be
// added here, or stale audio is reused.
juce::String renderKey (const Instance& dry, const juce::String& sourceId, const Strip& strip)
{
    auto key = dry.id + "|" + sourceId + "|" + juce::String ((int) dry.role()) + "|" + keyNumber (strip.faderDb) + "|"
               + keyNumber (strip.pan);
    for (const auto& [paramId, value] : dry.params)
        key << "|" << paramId << "=" << keyNumber (value);
    return key;
}

// Both channels have equal length, so the left one counts twice: 48000 samples make 384000 bytes.
std::uint64_t byteSize (const offline::Stereo& strip)
{
    return 2u * (std::uint64_t) strip.left.size() * sizeof (float);
}

// Stores a strip and evicts from the oldest on. Reading a strip does not move it back in the
// order, so age counts from when it was rendered, not from its last use.
void remember (Cache& cache, const juce::String& key, const StripAudio& strip)
{
    // A replaced strip gives its bytes back first, otherwise the total would count it twice.
    if (const auto old = cache.rendered.find (key); old != cache.rendered.end())
        cache.bytes -= byteSize (*old->second);
    cache.bytes += byteSize (*strip);
    cache.rendered[key] = strip;
    cache.order.push_back (key);
    // Stops at one entry, so the newest strip stays even if it alone exceeds the limit. With a
    // limit of 100, strips of 60 and 60 make 120; the first goes and 60 remain.
    while (cache.order.size() >= 2 && cache.bytes > cache.byteLimit)
    {
        const auto oldest = cache.order.front();
        cache.order.pop_front();
        // The same key can stand in the order more than once. An older mention of the strip just
        // stored is dropped without erasing it, and a mention whose strip is already gone is
        // passed over.
        if (const auto found = cache.rendered.find (oldest); found != cache.rendered.end() && oldest != key)
        {
            cache.bytes -= byteSize (*found->second);
            cache.rendered.erase (found);
        }
    }
}

double saturatorThd (Cache& cache, const std::vector<Instance>& variant)
{
    double hottest = 0.0;
    for (const auto& instance : variant)
    {
        if (instance.role() != Role::Vocal)
            continue;
        const auto value = instance.params.find ("saturation");
        if (value == instance.params.end())
            continue;
        // The memo works in tenths: 3.01 and 3.04 both land on 30, and whichever is seen first
        // supplies the figure for both.
        const auto tenths = (int) std::round (value->second * 10.0);
        auto memo = cache.thd.find (tenths);
        if (memo == cache.thd.end())
            memo = cache.thd.emplace (tenths, health::saturationThdPercent (value->second)).first;
        hottest = std::max (hottest, memo->second);
    }
    return hottest;
}

class Renderer
{
public:
    Renderer (std::shared_ptr<Cache> cacheIn, std::vector<Instance> instancesIn, std::vector<Move> movesIn,
              offline::CancelFn cancelIn, std::vector<analysis::InstanceCapture> capturesIn,
              std::map<juce::String, juce::String> heardThroughIn, RendererSeams seams)
        : cache (std::move (cacheIn)), instances (std::move (instancesIn)), moves (std::move (movesIn)), cancel (std::move (cancelIn)),
          captures (std::move (capturesIn)), heardThrough (std::move (heardThroughIn)), stripRenderer (seams.renderStrip ? std::move (seams.renderStrip) : StripRenderer (offline::renderStrip)),
          platform (seams.platform != nullptr ? seams.platform : &ParallelPlatform::standard())
    {
    }

    // One call renders one variant. It is const, yet it writes to the cache through the pointer.
    // An empty result means nothing was audible, the master gave no samples or the call was
    // cancelled.
    std::optional<Rendered> operator() (const std::set<Group>& groups) const
    {
        auto& c = *cache;
        const auto variant = withGroupsTakenBack (instances, moves, groups);
        // Must come first: the loop below takes a capture without an entry in placed as unusable
        // and skips it.
        load (variant);

        std::vector<Heard> heard;
        double sampleRate = 0.0;
        for (const auto& capture : captures)
        {
            const auto* instance = findInstance (variant, capture.instanceId);
            if (instance == nullptr || isOutputInstance (*instance))
                continue;
            const auto placed = c.placed.find (capture.instanceId);
            if (placed == c.placed.end() || placed->second == nullptr)
                continue;
            // Summed at another speed it would spoil every measurement of the mix.
            if (sampleRate > 0.0 && std::abs (placed->second->sampleRate - sampleRate) > 0.5)
                continue;
            // The first usable capture sets the rate for the whole mix: with 44100 first, a
            // capture at 48000 is left out.
            if (sampleRate <= 0.0)
                sampleRate = placed->second->sampleRate;
            // 120 doubles as the mark for no tempo yet. The first other tempo found stays for all
            // later calls.
            if (placed->second->bpm && c.bpm == 120.0)
                c.bpm = *placed->second->bpm;

            const auto strip = stripOf (instance->id);
            if (! strip.muted)
            {
                heard.push_back ({ instance, placed->second, strip, {}, {}, {}, {} });
                continue;
            }
            // A muted strip does not always silence its capture: heardThrough may name another
            // instance, whose parameters, fader and pan then apply, provided that one is not muted
            // too.
            const auto mapped = heardThrough.find (capture.instanceId);
            if (mapped == heardThrough.end())
                continue;
            const auto* through = findInstance (variant, mapped->second);
            if (through == nullptr)
                continue;
            const auto throughStrip = stripOf (through->id);
            if (! throughStrip.muted)
                heard.push_back ({ through, placed->second, throughStrip, capture.instanceId, {}, {}, {} });
        }
        if (heard.empty() || sampleRate <= 0.0 || cancelled (cancel))
            return std::nullopt;

        std::vector<std::size_t> toRender;
        for (std::size_t i = 0; i < heard.size(); ++i)
        {
            auto& h = heard[i];
            // Works on a copy, so the variant keeps its own values and the key is built from the
            // settings that are really rendered.
            h.dry = *h.instance;
            // The returns are left out: the gate listens to the dry strips.
            h.dry.params["spaceReverbMix"] = 0.0;
            h.dry.params["spaceDelayMix"] = 0.0;
            h.key = renderKey (h.dry, h.sourceId, h.strip);
            if (const auto hit = c.rendered.find (h.key); hit != c.rendered.end())
                h.rendered = hit->second;
            else
                toRender.push_back (i);
        }

        const double bpm = c.bpm;
        const auto& render = stripRenderer;
        // Each worker writes only to its own Heard, and the tempo was copied out beforehand, so no
        // thread touches the cache here.
        parallelFor (toRender.size(), [&] (std::uint64_t n) {
            auto& h = heard[toRender[(std::size_t) n]];
            // The strip chain changes the audio in place, so it gets a copy; the placed audio is
            // shared with later calls and must stay dry.
            auto channels = h.placed->channels;
            render (channels, h.placed->sampleRate, h.dry, bpm);
            const auto length = channels.empty() ? 0 : channels.front().size();
            auto strip = std::make_shared<offline::Stereo>();
            strip->left.assign (length, 0.0f);
            strip->right.assign (length, 0.0f);
            // Placed at sample 0 on purpose of the sum below, which adds startSample itself; the
            // cached strip thus holds no leading silence.
            offline::placeInMix (channels, 0, h.strip.faderDb, h.strip.pan, *strip);
            h.rendered = std::move (strip);
        }, *platform);
        // Runs before the cancel check, so strips already finished serve the next call. Eviction
        // here cannot pull audio from under this mix, because each Heard holds its own shared
        // pointer.
        for (const auto i : toRender)
            remember (c, heard[i].key, heard[i].rendered);
        if (cancelled (cancel))
            return std::nullopt;

        juce::int64 length = 0;
        // The mix ends with the last strip to end: one starting at 48000 with 96000 samples needs
        // a length of 144000.
        for (const auto& h : heard)
            length = std::max (length, h.placed->startSample + (juce::int64) h.rendered->left.size());
        offline::Stereo mixed { std::vector<float> ((std::size_t) length, 0.0f), std::vector<float> ((std::size_t) length, 0.0f) };
        std::vector<mix::StereoBuffer> vocalList, beatList;
        for (const auto& h : heard)
        {
            // The cast makes the index unsigned, so the sum relies on startSample being zero or
            // more.
            const auto at = (std::size_t) h.placed->startSample;
            for (std::size_t i = 0; i < h.rendered->left.size(); ++i)
            {
                mixed.left[at + i] += h.rendered->left[i];
                mixed.right[at + i] += h.rendered->right[i];
            }
            const auto role = h.instance->role();
            // Strips of other roles are part of the full mix but of neither stem.
            if (role == Role::Vocal)
                vocalList.push_back ({ sampleRate, h.placed->startSample, h.rendered->left, h.rendered->right });
            else if (role == Role::Track)
                beatList.push_back ({ sampleRate, h.placed->startSample, h.rendered->left, h.rendered->right });
        }

        // The first Master instance in the variant decides; with none, the default parameters are
        // used.
        offline::MasterParams master;
        for (const auto& instance : variant)
            if (instance.role() == Role::Master)
            {
                master = offline::MasterParams::from (instance);
                break;
            }
        // Every variant is heard through the same unpushed limiter, so loudness is matched later, not here.
        master.limiterGain = 0.0f;
        master.limiterCeiling = 0.0f;
        offline::Stereo mastered;
        offline::measureMaster (mixed, sampleRate, master, cancel, &mastered);
        if (mastered.left.empty() || cancelled (cancel))
            return std::nullopt;

        Rendered result;
        result.mix = { sampleRate, 0, std::move (mastered.left), std::move (mastered.right) };
        result.vocals = mix::sum (pointers (vocalList));
        result.beat = mix::sum (pointers (beatList));
        result.thdPercent = saturatorThd (c, variant);
        result.stems = ! result.vocals.left.empty() && ! result.beat.left.empty();
        return result;
    }

private:
    std::shared_ptr<Cache> cache;
    std::vector<Instance> instances;
    std::vector<Move> moves;
    offline::CancelFn cancel;
    std::vector<analysis::InstanceCapture> captures;
    std::map<juce::String, juce::String> heardThrough;
    StripRenderer stripRenderer;
    // Not owned: a platform passed in through the seams must live as long as the render function.
    ParallelPlatform* platform;

    static std::vector<const mix::StereoBuffer*> pointers (const std::vector<mix::StereoBuffer>& list)
    {
        std::vector<const mix::StereoBuffer*> out;
        for (const auto& buffer : list)
            out.push_back (&buffer);
        return out;
    }

    Strip stripOf (const juce::String& id) const
    {
        const auto found = cache->strips.find (id);
        return found == cache->strips.end() ? Strip {} : found->second;
    }

    // Places each capture of the variant's heard instances once; failures are remembered.
    void load (const std::vector<Instance>& variant) const
    {
        std::vector<const analysis::InstanceCapture*> toLoad;
        for (const auto& capture : captures)
        {
            const auto* instance = findInstance (variant, capture.instanceId);
            if (instance != nullptr && ! isOutputInstance (*instance) && ! cache->placed.contains (capture.instanceId)
                && std::find (toLoad.begin(), toLoad.end(), &capture) == toLoad.end())
                toLoad.push_back (&capture);
        }
        std::vector<Placed> results (toLoad.size());
        // Results go into slots sized beforehand, one per capture, so the workers need no lock.
        // The map is filled after the loop.
        parallelFor (toLoad.size(), [&] (std::uint64_t i) {
            juce::StringArray notes;
            if (auto placed = offline::loadPlaced (*toLoad[(std::size_t) i], notes))
                results[(std::size_t) i] = std::make_shared<const offline::PlacedAudio> (std::move (*placed));
        }, *platform);
        // A failed load is stored as null too, which is what keeps the next call from trying it
        // again.
        for (std::size_t i = 0; i < toLoad.size(); ++i)
            cache->placed[toLoad[i]->instanceId] = results[i];
    }
};
} // namespace

// Starts from the instances as they are now, so an empty set gives the present mix. A move whose
// instance is not in the list changes nothing, and a parameter missing from the instance is added
// with its earlier value.
std::vector<Instance> withGroupsTakenBack (const std::vector<Instance>& instances, const std::vector<Move>& moves,
                                           const std::set<Group>& groups)
{
    auto variant = instances;
    if (groups.empty())
        return variant;
    for (const auto& move : moves)
    {
        if (! groups.contains (move.group))
            continue;
        for (auto& instance : variant)
            if (instance.id == move.instanceId)
            {
                instance.params[move.paramId] = move.from;
                break;
            }
    }
    return variant;
}

RenderFn offlineRenderer (const juce::File& captureFolder, std::vector<Instance> instances, LogicMixer& mixer,
                          std::vector<Move> moves, std::map<juce::String, juce::String> heardThrough, offline::CancelFn cancel,
                          RendererSeams seams)
{
    auto cache = std::make_shared<Cache>();
    cache->byteLimit = seams.cacheBytes;
    juce::StringArray notes;
    auto captures = analysis::loadSession (captureFolder, {}, notes);
    for (const auto& instance : instances)
    {
        Strip strip;
        // Fader, pan and mute are read here once, so later changes in the mixer do not reach the
        // render function. A mute state that is not known counts as not muted.
        if (const auto found = mixer.findTrack (instance.trackName))
            strip = { found->faderDb, found->pan, true, found->mute.has_value() && *found->mute };
        cache->strips[instance.id] = strip;
    }
    // The instances are moved away here, so the strips have to be read before this.
    return Renderer (std::move (cache), std::move (instances), std::move (moves), std::move (cancel), std::move (captures),
                     std::move (heardThrough), std::move (seams));
}
} // namespace vesk::brain::guard
