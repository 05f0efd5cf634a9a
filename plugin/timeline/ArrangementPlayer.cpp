/*
 * Replaces a track's own audio with a rendered arrangement read at the timeline position,
 * crossfading in about 5 ms. A request starts on the message thread, a loader thread decodes the
 * file into memory, and the result returns to the message thread as a clip. Clips reach process
 * through handOver, which also takes back the ones process has finished with. A generation
 * counter, raised by each new load, clear or destruction, makes older results worthless wherever
 * they still are.
 */
#include "plugin/timeline/ArrangementPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>

namespace vesk::plugin
{
namespace
{
// General notation with six significant digits: whole rates print bare.
juce::String generalNumber (double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

constexpr juce::int64 chunkFrames = 65536;
} // namespace

// The one loader thread. Only the newest request matters: an older one still
// running sees its generation change and stops at its next chunk.
class ArrangementPlayer::Loader final : public juce::Thread
{
public:
    // Carries copies of what the loader needs, so it never reads the player's changing fields. The
    // exception is generation, which points into the player and must outlive the loader thread.
    struct Job
    {
        std::shared_ptr<std::atomic<ArrangementPlayer*>> alive;
        const std::atomic<juce::int64>* generation = nullptr;
        juce::int64 loadGeneration = 0;
        double projectRate = 0.0;
        juce::File file;
        // Runs on the loader thread; an empty guard skips the check.
        PathGuard guard;
    };

    Loader() : juce::Thread ("VeskEQ arrangement loader") { startThread(); }
    ~Loader() override
    {
        // The exit flag is set before the wake so that a sleeping run sees it at once. A running
        // read notices it at its next chunk.
        signalThreadShouldExit();
        wake.signal();
        stopThread (10000);
    }

    // There is a single waiting slot, so a job that has not started yet is overwritten.
    void add (Job job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            next = std::move (job);
        }
        wake.signal();
    }

    bool idle()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! next.has_value() && ! busy;
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::optional<Job> job;
            {
                // Taking the job and setting busy under one lock means idle can't see a gap
                // between the two.
                const std::lock_guard<std::mutex> lock (mutex);
                job.swap (next);
                busy = job.has_value();
            }
            if (! job.has_value())
            {
                wake.wait (200);
                continue;
            }
            runJob (*job);
            // busy drops only after runJob has posted its result, which waitForLoader relies on.
            const std::lock_guard<std::mutex> lock (mutex);
            busy = false;
        }
    }

private:
    void runJob (Job& job)
    {
        auto current = [&job] { return job.generation->load() == job.loadGeneration; };
        Result result;

        if (! job.file.existsAsFile())
        {
            result.error = "Arrangement file not found: " + job.file.getFullPathName();
        }
        else if (job.guard && ! job.guard (job.file))
        {
            result.error = "The arrangement file lies outside the brain's Sessions folder, so it was not opened.";
        }
        else
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.file));
            if (reader == nullptr)
            {
                result.error = "Could not read the arrangement file.";
            }
            else if (std::abs (reader->sampleRate - job.projectRate) > 0.5)
            {
                // Nothing is resampled: a 44100 Hz file in a 48000 Hz project is refused, while a
                // difference of up to 0.5 Hz passes.
                result.error = "Arrangement is " + generalNumber (reader->sampleRate) + " Hz but the project runs at "
                               + generalNumber (job.projectRate) + " Hz.";
            }
            else if (reader->numChannels != 1 && reader->numChannels != 2)
            {
                result.error = "Arrangement must be mono or stereo.";
            }
            else if ((double) reader->lengthInSamples > 600.0 * job.projectRate)
            {
                const auto minutes = std::nearbyint ((double) reader->lengthInSamples / job.projectRate / 60.0);
                result.error = "Arrangement is " + juce::String ((juce::int64) minutes) + " min"
                               + " long; VeskEQ plays up to " + "10" + " min" + ".";
            }
            else
            {
                auto clip = std::make_unique<Clip>();
                // The ten-minute limit keeps the frame count within int: 600 s at 192000 Hz is
                // 115,200,000 frames.
                clip->audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
                // Stores the rate the load was requested for, since usable compares it with the
                // audio rate.
                clip->sampleRate = job.projectRate;
                clip->length = reader->lengthInSamples;
                clip->playable = true;

                bool ok = true;
                for (juce::int64 start = 0; start < clip->length && ok; start += chunkFrames)
                {
                    if (! current() || threadShouldExit())
                        return; // superseded: nobody wants this result
                    // The last chunk is shorter: 100000 frames are read as 65536 and then 34464.
                    const auto n = (int) std::min (chunkFrames, clip->length - start);
                    ok = reader->read (&clip->audio, (int) start, n, start, true, true);
                }
                if (ok)
                    result.clip = std::move (clip);
                else
                    result.error = "Could not read the arrangement file.";
            }
        }

        if (! current())
            return;

        // Result holds a move-only clip, but callAsync needs a copyable callable, hence the shared
        // pointer.
        auto shared = std::make_shared<Result> (std::move (result));
        juce::MessageManager::callAsync ([alive = job.alive, g = job.loadGeneration, shared] {
            if (auto* player = alive->load())
                player->finishLoad (g, std::move (*shared));
        });
    }

    std::mutex mutex;
    std::optional<Job> next;
    bool busy = false;
    juce::WaitableEvent wake;
};

ArrangementPlayer::ArrangementPlayer()
    : alive (std::make_shared<std::atomic<ArrangementPlayer*>> (this)),
      loader (std::make_unique<Loader>())
{
}

// Order matters. Raising the generation stops a running read, clearing the token turns queued
// callbacks into no-ops, and resetting the loader joins the thread while generation still exists.
// The clips are deleted directly, so process must no longer be running.
ArrangementPlayer::~ArrangementPlayer()
{
    ++generation;
    alive->store (nullptr);
    loader.reset();
    delete activeClip;
    delete pendingClip;
    activeClip = pendingClip = nullptr;
    handOver.collect();
}

// Playable with zero length, so process treats it as usable at any rate and fades the original to
// silence while a load is under way.
std::unique_ptr<ArrangementPlayer::Clip> ArrangementPlayer::placeholder()
{
    auto clip = std::make_unique<Clip>();
    clip->playable = true;
    return clip;
}

// Not playable, so process fades back to the original audio.
std::unique_ptr<ArrangementPlayer::Clip> ArrangementPlayer::stopClip()
{
    return std::make_unique<Clip>();
}

void ArrangementPlayer::prepare (double rate)
{
    audioRate = rate;
    // The step is per sample: at 48000 Hz the fade lasts 240 samples, so each moves by 1/240. The
    // lower bound of 1 avoids dividing by zero.
    fadeStep = 1.0f / (float) std::max (0.005 * rate, 1.0);
    const double previous = projectRate.exchange (rate);
    if (rate > 0.0 && std::abs (rate - previous) > 0.5)
    {
        // info belongs to the message thread, so the reload is posted there. This also starts a
        // request that load recorded while the rate was still 0.
        juce::MessageManager::callAsync ([token = alive] {
            if (auto* player = token->load())
                if (player->info.active)
                    player->startLoad();
        });
    }
}

void ArrangementPlayer::load (const juce::String& file, const juce::String& jobId, const juce::String& label)
{
    info = {};
    info.active = true;
    info.file = file;
    info.jobId = jobId;
    info.label = label;
    startLoad();
}

void ArrangementPlayer::startLoad()
{
    // From here on, results of earlier loads no longer match and are dropped.
    const auto loadGeneration = ++generation;
    info.loaded = false;
    info.error = {};
    info.lengthSamples = 0;
    publish (placeholder());

    const double rate = projectRate.load();
    // Without a rate the request stays in info, silent, until prepare supplies one.
    if (! (rate > 0.0))
        return;

    if (! juce::File::isAbsolutePath (info.file))
    {
        fail ("The arrangement path is not absolute.");
        return;
    }

    loader->add ({ alive, &generation, loadGeneration, rate, juce::File (info.file), pathAllowed });
}

// Runs on the message thread. The generation is compared again because a newer request may have
// arrived while the callback was queued.
void ArrangementPlayer::finishLoad (juce::int64 loadGeneration, Result result)
{
    if (loadGeneration != generation.load())
        return;
    if (result.clip != nullptr)
    {
        info.loaded = true;
        // Read before the clip is moved away on the next line.
        info.lengthSamples = result.clip->length;
        publish (std::move (result.clip));
    }
    else
    {
        info.loaded = false;
        info.error = result.error;
        publish (stopClip());
    }
    handOver.collect();
    notifyInfoChanged();
}

void ArrangementPlayer::fail (const juce::String& message)
{
    info.loaded = false;
    info.error = message;
    publish (stopClip());
    handOver.collect();
    notifyInfoChanged();
}

void ArrangementPlayer::clear()
{
    // Discards any load in progress; resetting info also keeps prepare from restarting it.
    ++generation;
    info = {};
    publish (stopClip());
    handOver.collect();
    notifyInfoChanged();
}

void ArrangementPlayer::publish (std::unique_ptr<Clip> clip)
{
    handOver.publish (std::move (clip));
    handOver.collect();
}

void ArrangementPlayer::notifyInfoChanged()
{
    if (onInfoChanged)
        onInfoChanged();
}

// Returns a void var when no arrangement is requested; error appears only when there is one.
juce::var ArrangementPlayer::toMetrics() const
{
    if (! info.active)
        return {};
    auto* object = new juce::DynamicObject();
    object->setProperty ("loaded", info.loaded);
    object->setProperty ("file", info.file);
    object->setProperty ("jobId", info.jobId);
    object->setProperty ("label", info.label);
    object->setProperty ("lengthSamples", info.lengthSamples);
    if (info.error.isNotEmpty())
        object->setProperty ("error", info.error);
    return juce::var (object);
}

// Must be called on the message thread, because it pumps that thread's queue. Returns false if the
// time runs out first.
bool ArrangementPlayer::waitForLoader (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (loader->idle())
        {
            // The loader may have posted its result after the previous pump, so one more delivers
            // it to finishLoad before returning.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            return true;
        }
    }
    return false;
}

// A clip loaded for another rate is not usable, so after a rate change it falls silent instead of
// playing at the wrong speed.
bool ArrangementPlayer::usable (const Clip* clip) const noexcept
{
    return clip != nullptr && clip->playable && (clip->length == 0 || std::abs (clip->sampleRate - audioRate) < 0.5);
}

void ArrangementPlayer::process (juce::AudioBuffer<float>& buffer, bool playing, juce::int64 timeInSamples) noexcept
{
    if (auto* taken = handOver.take())
    {
        // A newer clip replaces one still waiting, which then never sounds.
        handOver.retire (pendingClip);
        pendingClip = taken;
    }

    // With nothing pending and the mix fully faded out, the buffer passes through untouched and a
    // leftover stop clip is given back.
    if (pendingClip == nullptr && mix <= 0.0f && ! usable (activeClip))
    {
        handOver.retire (activeClip);
        activeClip = nullptr;
        return;
    }

    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;

    const float s = fadeStep;
    const bool hearOriginal = bypassed.load();
    float* out0 = buffer.getWritePointer (0);
    float* out1 = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    juce::int64 position = timeInSamples;

    for (int n = 0; n < buffer.getNumSamples(); ++n, ++position)
    {
        bool targetOn = false;
        const bool aUsable = usable (activeClip);
        if (pendingClip != nullptr)
        {
            const bool pUsable = usable (pendingClip);
            if (aUsable && pUsable && clipGain > 0.0f)
            {
                // Changing between two usable clips dips through silence: the old one fades out
                // here, the swap follows at zero gain, then the new one fades in. mix stays up, so
                // the original isn't heard in between.
                clipGain = std::max (0.0f, clipGain - s);
                targetOn = true;
            }
            else if ((aUsable && pUsable) || ! aUsable || (! pUsable && mix <= 0.0f))
            {
                // The swap waits until the old clip is inaudible: its gain has reached zero, it is
                // not usable anyway, or mix has faded out ahead of an unusable successor.
                handOver.retire (activeClip);
                activeClip = pendingClip;
                pendingClip = nullptr;
                clipGain = std::min (1.0f, clipGain + s);
                targetOn = usable (activeClip);
            }
            else
            {
                // The pending clip is not usable, so the active one keeps sounding while mix falls
                // to zero.
                clipGain = std::min (1.0f, clipGain + s);
                targetOn = false;
            }
        }
        else
        {
            clipGain = std::min (1.0f, clipGain + s);
            targetOn = aUsable;
        }

        // Bypass only steers mix; clip changes carry on, so releasing it fades in whatever is
        // current.
        if (targetOn && ! hearOriginal)
            mix = std::min (1.0f, mix + s);
        else
            mix = std::max (0.0f, mix - s);

        float left = 0.0f, right = 0.0f;
        const Clip* a = activeClip;
        // When stopped, before zero or past the end, the clip gives silence and not the original,
        // as mix is unaffected.
        if (usable (a) && playing && position >= 0 && position < a->length)
        {
            left = a->audio.getSample (0, (int) position);
            right = a->audio.getNumChannels() > 1 ? a->audio.getSample (1, (int) position) : left;
            // A stereo clip on a mono buffer is averaged: 0.8 and 0.4 give 0.6.
            if (a->audio.getNumChannels() > 1 && channels == 1)
                left = (left + right) * 0.5f;
        }

        // At mix 0.25 this is 75% original plus 25% clip, the latter also scaled by clipGain.
        out0[n] = (1.0f - mix) * out0[n] + left * clipGain * mix;
        if (out1 != nullptr)
            out1[n] = (1.0f - mix) * out1[n] + right * clipGain * mix;
    }
}
} // namespace vesk::plugin
