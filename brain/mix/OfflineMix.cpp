/*
 * Rebuilds a song's mix from captured audio. Each capture's segments are first joined into one
 * placed buffer; then, for a track mix, the buffer goes through its instance's strip and is summed
 * into a mix that starts at host sample 0, while a Stereo Out capture is placed as it is. Loading
 * all captures before mixing any of them lets the mix be sized once. Problems with single files or
 * tracks become notes or skipped entries rather than ending the build, and a cancel returns
 * whatever has been built so far.
 */
#include "brain/mix/OfflineMix.h"

#include "brain/analysis/AnalysisTimeline.h"
#include "brain/analysis/WavPcm.h"
#include "brain/mix/OfflineStrip.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::brain::offline
{
namespace
{
bool cancelled (const CancelFn& cancel)
{
    return cancel && cancel();
}

// The track alone from index 0, at its fader and pan.
Stereo placedAlone (const Channels& channels, double faderDb, double pan)
{
    Stereo alone;
    const auto length = channels.empty() ? 0 : channels.front().size();
    alone.left.assign (length, 0.0f);
    alone.right.assign (length, 0.0f);
    placeInMix (channels, 0, faderDb, pan, alone);
    return alone;
}

const Instance* findInstance (const std::vector<Instance>& instances, const juce::String& id)
{
    // The result points into the caller's vector and is valid only as long as that vector is left
    // unchanged.
    for (const auto& instance : instances)
        if (instance.id == id)
            return &instance;
    return nullptr;
}

bool isMuted (const std::optional<TrackLevel>& level)
{
    // A track whose level is unknown counts as not muted, so it is still heard.
    return level && level->muted;
}
} // namespace

std::optional<PlacedAudio> loadPlaced (const analysis::InstanceCapture& capture, juce::StringArray& notes)
{
    struct Kept
    {
        juce::int64 start;
        std::vector<std::vector<float>> channels;
        std::optional<double> bpm;
    };
    std::vector<Kept> kept;
    for (const auto& segment : capture.segments)
    {
        wav::Info info;
        Kept piece { segment.hostStartSample, {}, segment.bpm };
        // The read must come first because it fills info. Rates are compared with half a hertz of
        // tolerance, and a segment of another rate is rejected, since nothing here resamples.
        if (! wav::readAll (segment.file, info, piece.channels) || std::abs (info.sampleRate - capture.sampleRate) > 0.5)
        {
            notes.add ("Could not read " + segment.file.getFileName() + ".");
            continue;
        }
        if (piece.channels.empty())
            continue;
        // The mix is sized from where the index places the audio: a place beyond
        // any song is taken for a bogus one.
        if (! analysis::withinSongBound (piece.start, (juce::int64) piece.channels.front().size(), capture.sampleRate))
        {
            notes.add (analysis::outOfBoundNote (segment.file));
            continue;
        }
        kept.push_back (std::move (piece));
    }
    if (kept.empty())
        return std::nullopt;

    // What lies before host zero is never heard, so it is never held.
    juce::int64 end = 0;
    std::size_t numChannels = 1;
    std::optional<juce::int64> earliest;
    for (const auto& piece : kept)
    {
        const auto pieceEnd = piece.start + (juce::int64) piece.channels.front().size();
        if (pieceEnd <= 0)
            continue;
        // Only pieces that reach past host zero count here, so one lying wholly before it cannot
        // stretch the buffer or add channels.
        earliest = std::min (earliest.value_or (piece.start), piece.start);
        end = std::max (end, pieceEnd);
        numChannels = std::max (numChannels, piece.channels.size());
    }
    if (! earliest)
        return std::nullopt;
    const auto start = std::max<juce::int64> (0, *earliest);

    PlacedAudio placed;
    placed.sampleRate = capture.sampleRate;
    // Starts as silence, so gaps between segments stay silent. Pieces are then copied over it in
    // order, not summed.
    placed.channels.assign (numChannels, std::vector<float> ((std::size_t) (end - start), 0.0f));
    for (const auto& piece : kept)
    {
        const auto frames = (juce::int64) piece.channels.front().size();
        // Frames of this piece that fall before the buffer. A piece of 5000 frames starting at
        // -1000 gives start 0 and end 4000; skip is 1000, at is 0 and 4000 frames are copied. For
        // a piece wholly before zero, skip reaches its length and nothing is copied.
        const auto skip = std::max<juce::int64> (0, start - piece.start);
        if (skip < frames)
        {
            const auto at = (std::ptrdiff_t) (piece.start + skip - start);
            for (std::size_t k = 0; k < numChannels; ++k)
            {
                // A piece with fewer channels than the buffer repeats its last one, so a mono
                // segment fills both sides of a stereo capture.
                const auto& from = piece.channels[std::min (k, piece.channels.size() - 1)];
                // Bounded by this channel's own size, as frames comes from the first channel only.
                const auto count = std::min (frames, (juce::int64) from.size()) - skip;
                if (count > 0)
                    std::copy_n (from.begin() + (std::ptrdiff_t) skip, (std::size_t) count, placed.channels[k].begin() + at);
            }
        }
        // The first positive tempo among the segments stands for the whole capture.
        if (! placed.bpm && piece.bpm && *piece.bpm > 0.0)
            placed.bpm = piece.bpm;
    }
    placed.startSample = start;
    return placed;
}

BuiltMix buildMix (const juce::File& captureFolder, const std::vector<Instance>& instances, TrackLevels& mixer, MixSource source,
                   const CancelFn& cancel, bool withStems, const CopiesMap* copies)
{
    BuiltMix result;
    const auto captures = analysis::loadSession (captureFolder, {}, result.notes);
    // The pointers refer into captures, which must stay alive and unchanged while they are used.
    // If two captures share an id, the later one wins.
    std::map<juce::String, const analysis::InstanceCapture*> byId;
    for (const auto& capture : captures)
        byId[capture.instanceId] = &capture;

    const bool wantOutput = source == MixSource::StereoOut;
    std::vector<std::pair<const Instance*, PlacedAudio>> toMix;
    std::optional<PlacedAudio> outputCapture;
    juce::int64 mixLength = 0;

    for (const auto& instance : instances)
    {
        if (cancelled (cancel))
            return result;
        const bool output = isOutputInstance (instance);
        const auto found = byId.find (instance.id);
        if (found == byId.end())
        {
            if (! output)
                result.skipped.add (instance.label() + ": no capture (a copy Logic never played, or a track that was not captured)");
            continue;
        }
        // A capture of the kind not asked for is passed over without an entry in skipped.
        if (output != wantOutput)
            continue;

        auto placed = loadPlaced (*found->second, result.notes);
        if (! placed)
        {
            result.skipped.add (instance.label() + ": its capture holds no audio");
            continue;
        }
        // The first instance that loads sets the rate of the mix; later ones must match it within
        // half a hertz.
        if (result.sampleRate > 0.0 && std::abs (placed->sampleRate - result.sampleRate) > 0.5)
        {
            result.skipped.add (instance.label() + ": its sample rate differs from the others'");
            continue;
        }
        if (result.sampleRate <= 0.0)
            result.sampleRate = placed->sampleRate;
        if (placed->bpm && result.bpm == 120.0)
            result.bpm = *placed->bpm;
        // Measured from host sample 0, so a track starting at 48000 with 96000 samples needs a mix
        // of 144000.
        mixLength = std::max (mixLength, placed->startSample + placed->length());
        if (wantOutput)
            outputCapture = std::move (placed);
        else
            toMix.emplace_back (&instance, std::move (*placed));
    }

    if (wantOutput && ! outputCapture)
    {
        // Asking for Tracks makes wantOutput false in the inner call, so this recurses only once.
        // The notes and skipped entries gathered so far are dropped with the outer result.
        auto rebuilt = buildMix (captureFolder, instances, mixer, MixSource::Tracks, cancel, withStems, copies);
        rebuilt.notes.add ("The Stereo Out has no capture in this session, so the mix is rebuilt from the tracks instead.");
        return rebuilt;
    }
    if (mixLength <= 0)
        return result;

    result.mix.left.assign ((std::size_t) mixLength, 0.0f);
    result.mix.right.assign ((std::size_t) mixLength, 0.0f);

    if (wantOutput)
    {
        placeInMix (outputCapture->channels, (std::size_t) outputCapture->startSample, 0.0, 0.0, result.mix);
        // Placed at 0 dB and centre with no strip or mixer lookup, and returned without tracks or
        // stems.
        result.fromStereoOut = true;
        result.notes.add ("The mix is the Stereo Out as it was captured, so it carries the track settings of the capture, not the current ones.");
        return result;
    }

    bool mixerFailed = false;
    for (auto& [instance, placed] : toMix)
    {
        if (cancelled (cancel))
            return result;
        const auto strip = mixer.levelOf (instance->trackName);
        double faderDb = 0.0, pan = 0.0;
        bool fromMixer = false;
        // An unread level leaves the 0 dB and centre defaults in place; the flag makes one note
        // serve all such tracks.
        if (! strip)
            mixerFailed = true;
        else if (isMuted (strip))
        {
            result.skipped.add (instance->label() + ": muted in Logic");
            // A muted track stays out of the mix, but its audio can still yield a stem for the
            // instance that stands for it, rendered with that copy's strip, fader and pan. The
            // stem carries the copy's id and names the muted instance as its source. A copy that
            // is itself muted yields none.
            if (withStems && copies != nullptr)
                if (const auto mapped = copies->find (instance->id); mapped != copies->end())
                    if (const auto* copy = findInstance (instances, mapped->second))
                    {
                        const auto copyStrip = mixer.levelOf (copy->trackName);
                        if (! isMuted (copyStrip))
                        {
                            auto audio = placed.channels;
                            renderStrip (audio, placed.sampleRate, *copy, result.bpm);
                            auto alone = copyStrip ? placedAlone (audio, copyStrip->faderDb, copyStrip->pan) : placedAlone (audio, 0.0, 0.0);
                            result.stems.push_back ({ copy->id, copy->trackName, copy->role(), placed.sampleRate, placed.startSample,
                                                      std::move (alone.left), std::move (alone.right), instance->id });
                        }
                    }
            continue;
        }
        else
        {
            faderDb = strip->faderDb;
            pan = strip->pan;
            fromMixer = true;
        }

        // The strip changes the channels in place, so it must run before they are placed; the mix
        // and the stem below then share the same processed audio.
        renderStrip (placed.channels, placed.sampleRate, *instance, result.bpm);
        placeInMix (placed.channels, (std::size_t) placed.startSample, faderDb, pan, result.mix);
        result.tracks.push_back ({ instance->trackName, faderDb, pan, fromMixer });
        if (withStems)
        {
            // The stem's audio begins at index 0 rather than at its place in the song, so
            // startSample has to travel with it.
            auto alone = placedAlone (placed.channels, faderDb, pan);
            result.stems.push_back ({ instance->id, instance->trackName, instance->role(), placed.sampleRate, placed.startSample,
                                      std::move (alone.left), std::move (alone.right), {} });
        }
    }
    if (mixerFailed)
        result.notes.add ("Logic's mixer could not be read for some tracks, so they are mixed at 0 dB and centred.");
    return result;
}

RenderedMix renderMix (const juce::File& captureFolder, const std::vector<Instance>& instances, TrackLevels& mixer, MixSource source,
                       const MasterParams* master, const CancelFn& cancel, const CopiesMap* copies)
{
    RenderedMix result;
    result.mix = buildMix (captureFolder, instances, mixer, source, cancel, true, copies);
    // Without audio or a sample rate there is nothing to master: mastered stays empty and the
    // measurement keeps its defaults.
    if (master != nullptr && ! result.mix.mix.left.empty() && result.mix.sampleRate > 0.0)
    {
        if (cancelled (cancel))
            return result;
        result.measurement = measureMaster (result.mix.mix, result.mix.sampleRate, *master, cancel, &result.mastered);
    }
    return result;
}
} // namespace vesk::brain::offline
