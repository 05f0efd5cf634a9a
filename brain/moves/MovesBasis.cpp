/*
 * Gathers the material a moves tool needs before it can measure or change anything. openBasis
 * comes first, since basisOf needs its open store and beatMono returns nothing without its store
 * and song. basisOf picks the clips for one instance, and beatMono renders the instrumentals
 * around it. Both fall back on timing::wholeCapture for an instance's unarranged audio.
 */
#include "brain/moves/MovesBasis.h"

#include "brain/arrange/RenderJobStore.h"
#include "brain/moves/Timing.h"

#include <algorithm>

namespace vesk::brain::movesbasis
{
// Stops at the first failure and puts its reason in error. The song is read before the store, so a
// capture that cannot be opened still leaves the song in the result.
Basis openBasis (const juce::File& captureFolder, const std::optional<analysis::SongModel>& song)
{
    Basis basis;
    if (! song || captureFolder == juce::File())
    {
        basis.error = "There is no song model yet. Call capture_song and then get_song_structure first.";
        return basis;
    }

    juce::StringArray complaints;
    basis.song = arrange::Song::fromJson (song->toVar(), complaints);
    // The arranging reader refuses a song without bars outright; the musician
    // still hears that it is the tempo that is missing.
    if (! basis.song && ! (song->barSamples > 0.0))
    {
        basis.error = "The song model has no tempo, so there are no bars to work in.";
        return basis;
    }
    if (! basis.song)
    {
        basis.error = "The song model cannot be used: " + complaints.joinIntoString (" ");
        return basis;
    }
    // A song can be read and still lack a bar length, so the tempo is checked on the converted
    // song too.
    if (! (basis.song->tempo.barSamples > 0.0))
    {
        basis.error = "The song model has no tempo, so there are no bars to work in.";
        return basis;
    }

    // The store opens a missing folder as an empty one with a complaint; for the
    // tools that is a capture that cannot be read.
    basis.store = arrange::CaptureStore::open (captureFolder, complaints);
    if (basis.store == nullptr || (basis.store->instanceIds().empty() && ! complaints.isEmpty()))
    {
        // A null store marks the basis as unusable, so one that opened empty with complaints must
        // not stay behind.
        basis.store.reset();
        basis.error = "The capture cannot be read: " + complaints.joinIntoString (" ");
    }
    return basis;
}

// Falls through to the whole capture unless the arrangement is loaded, its job id is valid, its
// manifest can be fetched and at least one clip comes from this instance.
std::vector<arrange::Clip> basisOf (const Instance& instance, const arrange::CaptureStore& store, const juce::File& folder)
{
    const auto arrangement = instance.metrics.getProperty ("arrangement", {});
    if (arrangement.isObject() && (bool) arrangement.getProperty ("loaded", false) == true)
    {
        const auto jobId = arrangement.getProperty ("jobId", {}).toString();
        if (arrange::isValidJobId (jobId))
            if (const auto manifest = arrange::JobStore (folder).get (jobId))
            {
                std::vector<arrange::Clip> clips;
                for (const auto& track : manifest->plan.tracks)
                    for (const auto& clip : track.clips)
                        if (clip.sourceInstanceId == instance.id)
                            clips.push_back (clip);
                if (! clips.empty())
                    return clips;
            }
    }
    return timing::wholeCapture (store, instance.id);
}

std::vector<float> beatMono (const std::optional<analysis::SongModel>& song, const Basis& basis, const juce::String& leaveOut,
                             std::size_t minLength)
{
    if (! song || basis.store == nullptr || ! basis.song)
        return {};

    // One render of every instrumental's whole capture mixes them in one buffer.
    std::vector<arrange::Clip> clips;
    for (const auto& instance : song->instances)
    {
        if (instance.contentClass != "instrumental" || instance.instanceId == leaveOut)
            continue;
        const auto whole = timing::wholeCapture (*basis.store, instance.instanceId);
        clips.insert (clips.end(), whole.begin(), whole.end());
    }
    if (clips.empty())
        return {};
    auto beat = timing::renderMono (clips, *basis.store, basis.song->sampleRate);
    // Only ever lengthens: a longer beat is not cut, and an empty one stays empty so that callers
    // can tell no beat from a silent one.
    if (! beat.empty() && beat.size() < minLength)
        beat.resize (minLength, 0.0f);
    return beat;
}
} // namespace vesk::brain::movesbasis
