/*
 * Splits each segment of a capture into four stem files beside it and measures how loud the vocal
 * stem is against the mix. A full separation first looks for stems that are still fresh; failing
 * that it takes the process-wide model and, segment by segment, reads the mix, brings it to 44100
 * Hz, runs the engine and writes the stems back at the capture's own rate. The probe runs the same
 * model on three short pieces and writes no stems. The model lives in one shared state behind a
 * mutex held from acquisition to the end of the job, so jobs that need it run one after another.
 */
#include "brain/separate/SeparateSession.h"

#include "brain/arrange/RenderWav.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace vesk::brain::separate
{
namespace
{
// The one model of the process, used under its lock for each whole separation.
struct Loaded
{
    std::mutex lock;
    // Full path the current model came from; a different path from locateModel forces a reload.
    juce::String path;
    std::unique_ptr<ChunkModel> model;
    // Empty means loadModel does the loading.
    ModelLoader loader;
};

Loaded& loaded()
{
    static Loaded instance;
    return instance;
}

// The raw pointer is owned by the shared state and stays valid only while this lock is held, so
// keep the whole struct alive for as long as the model is used. A null model means the acquisition
// failed.
struct HeldModel
{
    std::unique_lock<std::mutex> lock;
    ChunkModel* model = nullptr;
};

// Returns the model locked, loading it only when none is held or the located path has changed. On
// failure the lock is released on return and error carries the loader's or the locator's message.
HeldModel acquireModel (const juce::File& captureFolder, const std::function<void (const juce::String&)>& progress,
                        juce::String& error)
{
    const auto location = locateModel();
    if (location.file == juce::File())
    {
        error = location.error;
        return {};
    }

    auto& state = loaded();
    // Taken before the state is looked at, so two callers cannot both find it empty and load
    // twice; the second waits and then reuses the first one's model.
    HeldModel held { std::unique_lock<std::mutex> (state.lock), nullptr };
    const auto path = location.file.getFullPathName();
    if (state.model != nullptr && state.path == path)
    {
        held.model = state.model.get();
        return held;
    }

    if (progress)
        progress ("Loading the stems model (the first time it is compiled for this Mac, which takes a while)...");
    // A capture folder directly inside "Sessions" keeps the cache next to that folder:
    // X/Sessions/take gives base X. Any other place falls back to the support folder.
    const auto parent = captureFolder.getParentDirectory();
    const auto base = parent.getFileName() == "Sessions" ? parent.getParentDirectory() : supportFolder();
    const auto cache = compiledModelCache (base);

    // The old model goes first, so two networks are not held in memory at once and a failed load
    // leaves null rather than a model that no longer matches the path.
    state.model.reset();
    state.model = state.loader ? state.loader (location.file, cache, error) : loadModel (location.file, cache, error);
    if (state.model == nullptr)
    {
        state.path.clear();
        return {};
    }
    state.path = path;
    held.model = state.model.get();
    return held;
}

// A plain sum of squares, not divided by the length, so the energies of several segments can
// simply be added. Summing in double keeps small samples from being lost in a long track.
double energy (const std::vector<float>& left, const std::vector<float>& right)
{
    double sum = 0.0;
    for (const float x : left)
        sum += (double) x * (double) x;
    for (const float x : right)
        sum += (double) x * (double) x;
    return sum;
}

// Ratio of two energies in decibels: 0.01 against 1 gives -20. The small terms keep the logarithm
// finite on silence, but two zero energies then give 0 dB, so callers must check for a silent mix
// themselves.
double levelDb (double vocal, double mixEnergy)
{
    return 10.0 * std::log10 ((vocal + 1e-20) / (mixEnergy + 1e-20));
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Half a hertz of tolerance lets a rate stored with a rounding error skip the conversion.
bool sameRate (double rate) { return std::abs (rate - 44100.0) <= 0.5; }

// Both channels to the model's rate in one pass.
Stereo toModelRate (const Stereo& mix, double rate)
{
    const Resampler converter (rate, 44100.0);
    const auto n = (juce::int64) mix.left.size();
    Stereo out;
    out.left.resize ((size_t) converter.outputLength (n));
    out.right.resize (out.left.size());
    const std::array<const float*, 2> in { mix.left.data(), mix.right.data() };
    const std::array<float*, 2> to { out.left.data(), out.right.data() };
    converter.run (in.data(), 2, n, 0, (juce::int64) out.left.size(), to.data());
    return out;
}

// The stem is written under a side name and renamed once complete, so a crash
// mid-write never leaves a truncated stem that looks fresh.
juce::File partialFile (const juce::File& stem) { return stem.getSiblingFile (stem.getFileName() + ".partial"); }

// The four stems at the capture's rate, frames long (cut, or padded with
// silence), converted and written a block at a time into side files, renamed
// once all four are complete. The vocal stem's energy goes to vocalEnergy.
bool writeStems (const juce::File& segment, const Stems& stems, double sampleRate, bool convert, size_t frames,
                 double& vocalEnergy, std::vector<juce::File>& written, juce::String& error)
{
    constexpr int blockFrames = 65536;
    constexpr int channels = 2 * stemCount;
    std::array<arrange::WavFloatWriter, stemCount> writers;
    std::array<juce::File, stemCount> targets;
    // Closes the writers before deleting their side files. Targets still empty belong to stems not
    // reached yet. Stems already renamed are left alone here, as they are listed in written and
    // the caller removes them.
    const auto fail = [&] (int k) {
        for (auto& writer : writers)
            writer.finish();
        for (const auto& target : targets)
            if (target != juce::File())
                partialFile (target).deleteFile();
        error = "Could not write " + targets[(size_t) k].getFullPathName() + ".";
        return false;
    };
    for (int k = 0; k < stemCount; ++k)
    {
        targets[(size_t) k] = analysis::stemFile (segment, k);
        if (! writers[(size_t) k].open (partialFile (targets[(size_t) k]), 2, sampleRate))
            return fail (k);
    }

    // This one length is used for all eight channels, so the stems must be equally long.
    const auto length = (juce::int64) stems[0].left.size();
    std::optional<Resampler> converter;
    if (convert)
        converter.emplace (44100.0, sampleRate);
    // Frames the stems can really supply at the capture's rate. Converting there and back may come
    // out slightly shorter or longer than the original; frames beyond this count become silence,
    // and a surplus is cut.
    const juce::int64 available = std::min<juce::int64> ((juce::int64) frames, converter ? converter->outputLength (length) : length);

    std::array<const float*, channels> in {};
    for (int k = 0; k < stemCount; ++k)
    {
        // Channel c of stem k sits at index 2k + c, here and in the output pointers below.
        in[(size_t) (2 * k)] = stems[(size_t) k].left.data();
        in[(size_t) (2 * k + 1)] = stems[(size_t) k].right.data();
    }
    std::vector<float> planar ((size_t) channels * blockFrames);
    std::vector<float> interleaved ((size_t) blockFrames * 2);
    std::array<float*, channels> out {};
    // The pointers lead into planar, which must not be resized after this.
    for (int c = 0; c < channels; ++c)
        out[(size_t) c] = planar.data() + (size_t) c * blockFrames;
    double vocalLeft = 0.0, vocalRight = 0.0;
    // With 150000 frames the blocks are 65536, 65536 and 18928 long, so the memory for converted
    // audio does not grow with the segment.
    for (juce::int64 at = 0; at < (juce::int64) frames; at += blockFrames)
    {
        const auto n = (int) std::min<juce::int64> (blockFrames, (juce::int64) frames - at);
        // Part of the block that has audio. With 80000 frames wanted and 70000 available, the
        // second block has n = 14464 and filled = 4464, and the other 10000 are zeroed. The clamp
        // gives 0 for a block wholly past the end.
        const auto filled = (int) std::clamp<juce::int64> (available - at, 0, n);
        for (int c = 0; c < channels; ++c)
        {
            if (! converter)
                std::copy (in[(size_t) c] + at, in[(size_t) c] + at + filled, out[(size_t) c]);
            std::fill (out[(size_t) c] + filled, out[(size_t) c] + n, 0.0f);
        }
        // The converter gets the whole input and the absolute output range, so the input pointers
        // are not moved on from block to block.
        if (converter && filled > 0)
            converter->run (in.data(), channels, length, at, at + filled, out.data());

        for (int k = 0; k < stemCount; ++k)
        {
            const float* left = out[(size_t) (2 * k)];
            const float* right = out[(size_t) (2 * k + 1)];
            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (2 * i)] = left[i];
                interleaved[(size_t) (2 * i + 1)] = right[i];
            }
            // Stem 3 is the vocal. It is measured after cutting and padding, at the capture's
            // rate, to match the mix energy that the caller takes over the same frames.
            if (k == 3)
                for (int i = 0; i < n; ++i)
                {
                    vocalLeft += (double) left[i] * (double) left[i];
                    vocalRight += (double) right[i] * (double) right[i];
                }
            if (! writers[(size_t) k].writeFrames (interleaved.data(), n))
                return fail (k);
        }
    }
    // All four must close without error before the first rename, so a failed finish leaves no stem
    // under its final name.
    for (int k = 0; k < stemCount; ++k)
        if (! writers[(size_t) k].finish())
            return fail (k);
    for (int k = 0; k < stemCount; ++k)
    {
        if (! partialFile (targets[(size_t) k]).moveFileTo (targets[(size_t) k]))
            return fail (k);
        // Recorded right after each rename, so a failure on a later stem still lets the caller
        // delete this one.
        written.push_back (targets[(size_t) k]);
    }
    vocalEnergy += vocalLeft + vocalRight;
    return true;
}
} // namespace

// An empty capture counts as having no stems. A stem with the same modification time as its
// segment is still fresh; only an older one forces a new separation.
bool hasStems (const analysis::InstanceCapture& capture)
{
    if (capture.segments.empty())
        return false;
    for (const auto& segment : capture.segments)
    {
        if (! segment.file.existsAsFile())
            return false;
        const auto written = segment.file.getLastModificationTime();
        for (int k = 0; k < stemCount; ++k)
        {
            const auto stem = analysis::stemFile (segment.file, k);
            if (! stem.existsAsFile() || stem.getLastModificationTime() < written)
                return false;
        }
    }
    return true;
}

// Only looks for the file and does not load it, so a true result does not promise that the model
// will load. The reason is left untouched when a model is found.
bool modelInstalled (juce::String* reason)
{
    const auto location = locateModel();
    if (location.file != juce::File())
        return true;
    if (reason != nullptr)
        *reason = location.error;
    return false;
}

// Estimates the vocal level from three model-sized pieces of the longest segment and reports the
// median, which one odd passage cannot pull far. On each early return the note tells why, and ok
// is set only at the end.
analysis::VocalProbe probeVocal (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                       const std::function<void (const juce::String&)>& progress)
{
    analysis::VocalProbe probe;
    const analysis::SegmentRef* longest = nullptr;
    for (const auto& segment : capture.segments)
        if (longest == nullptr || segment.numSamples > longest->numSamples)
            longest = &segment;

    Stereo whole;
    if (longest == nullptr || ! analysis::readStereoSegment (longest->file, capture.sampleRate, whole.left, whole.right))
    {
        probe.note = "the capture could not be read";
        return probe;
    }

    auto held = acquireModel (captureFolder, progress, probe.note);
    if (held.model == nullptr)
        return probe;

    const auto length = (juce::int64) whole.left.size();
    // Length of one model chunk counted in the capture's samples: at 48000 Hz, 343980 * 48000 /
    // 44100 = 374400.
    const auto b = (juce::int64) std::llround ((double) held.model->chunkSamples() * capture.sampleRate / 44100.0);
    std::vector<double> levels;
    for (const double fraction : { 0.2, 0.5, 0.8 })
    {
        // Spreads the pieces over the room left after one chunk: with 1000000 samples and b =
        // 374400 the middle piece starts at 312800. A segment no longer than b starts at 0 each
        // time, so the same audio is measured three times.
        const juce::int64 start = length > b ? (juce::int64) ((double) (length - b) * fraction) : 0;
        const auto count = (size_t) std::min (length - start, b);
        Stereo piece;
        piece.left.assign (whole.left.begin() + start, whole.left.begin() + start + (std::ptrdiff_t) count);
        piece.right.assign (whole.right.begin() + start, whole.right.begin() + start + (std::ptrdiff_t) count);
        if (! sameRate (capture.sampleRate))
            piece = toModelRate (piece, capture.sampleRate);

        Stems stems;
        if (! separateChunked (*held.model, piece, stems, {}, probe.note, nullptr))
            return probe;
        // Taken after the conversion, so mix and vocal are compared at the same rate and length.
        const double mixEnergy = energy (piece.left, piece.right);
        // A near-silent piece has no meaningful ratio and is left out; if all are, the track is
        // reported as silent.
        if (mixEnergy > 1e-9)
            levels.push_back (10.0 * std::log10 ((energy (stems[3].left, stems[3].right) + 1e-20) / mixEnergy));
    }

    if (levels.empty())
    {
        probe.note = "the track is silent";
        return probe;
    }
    std::sort (levels.begin(), levels.end());
    probe.ok = true;
    probe.probes = (int) levels.size();
    // With two levels left this picks the higher one: of -30 and -12 it reports -12.
    probe.vocalDb = levels[levels.size() / 2];
    return probe;
}

// Returns true with the report filled, either from fresh stems or after a new separation. On
// failure or cancellation the stems this call wrote are deleted again.
bool separateCapture (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                      const std::function<void (const juce::String&)>& progress, const std::function<bool()>& cancelled,
                      analysis::SeparationReport& report, juce::String& error)
{
    const auto began = std::chrono::steady_clock::now();
    report.segments = (int) capture.segments.size();
    report.audioSeconds = 0.0;
    if (capture.sampleRate > 0.0)
        for (const auto& segment : capture.segments)
            report.audioSeconds += (double) segment.numSamples / capture.sampleRate;

    double mixEnergy = 0.0;
    double vocalEnergy = 0.0;
    // A voice is found only in audio that was actually measured.
    const auto finishLevels = [&] {
        // The vocal counts as found above -35 dB, about 0.0003 of the mix energy. The test on
        // mixEnergy is needed because levelDb gives 0 dB for a silent mix, which would pass the
        // threshold.
        report.vocalDb = levelDb (vocalEnergy, mixEnergy);
        report.vocalFound = mixEnergy > 0.0 && report.vocalDb > -35.0;
        report.seconds = secondsSince (began);
    };

    // This path needs no model and takes no lock, so it works without one installed.
    if (hasStems (capture))
    {
        report.reusedEarlierStems = true;
        for (const auto& segment : capture.segments)
        {
            Stereo mixed, vocal;
            // Both files must be readable before either is added; counting only one side would
            // skew the ratio.
            if (analysis::readStereoSegment (segment.file, capture.sampleRate, mixed.left, mixed.right)
                && analysis::readStereoSegment (analysis::stemFile (segment.file, 3), capture.sampleRate, vocal.left, vocal.right))
            {
                mixEnergy += energy (mixed.left, mixed.right);
                vocalEnergy += energy (vocal.left, vocal.right);
            }
        }
        finishLevels();
        return true;
    }

    auto held = acquireModel (captureFolder, progress, error);
    if (held.model == nullptr)
        return false;

    // Collects over all segments, so a failure in the third also removes the new stems of the
    // first two and no half-separated capture remains.
    std::vector<juce::File> written;
    const auto fail = [&] (const juce::String& message) {
        for (const auto& file : written)
            file.deleteFile();
        error = message;
        return false;
    };

    const auto segmentCount = capture.segments.size();
    const bool convert = ! sameRate (capture.sampleRate);
    for (size_t s = 0; s < segmentCount; ++s)
    {
        const auto& segment = capture.segments[s];
        Stereo mixed;
        if (! analysis::readStereoSegment (segment.file, capture.sampleRate, mixed.left, mixed.right))
            return fail ("Could not read " + segment.file.getFileName() + " to separate it.");
        mixEnergy += energy (mixed.left, mixed.right);
        // Kept from before the conversion, because the stems must end up exactly as long as the
        // original segment.
        const auto frames = mixed.left.size();
        if (convert)
            mixed = toModelRate (mixed, capture.sampleRate);

        // Turns the engine's fraction for one segment into a percentage of the whole: halfway
        // through the second of four is (0.5 + 1) * 100 / 4 = 37.5, shown as 38. The result tells
        // the engine whether to go on; an empty cancelled never stops it.
        const auto onProgress = [&] (double fraction) {
            if (progress)
                progress ("Separating " + capture.trackName + " into drums, bass, vocals and the rest: "
                          + juce::String (roundHalfAway ((fraction + (double) s) * 100.0 / (double) segmentCount))
                          + "%...");
            return ! (cancelled && cancelled());
        };

        Stems stems;
        SeparateStats stats;
        juce::String engineError;
        if (! separateChunked (*held.model, mixed, stems, onProgress, engineError, &stats))
            return fail (engineError);
        report.chunks += stats.chunks;
        report.modelSeconds += stats.modelSeconds;
        // Releases the mix before writing, as only the stems are needed from here.
        mixed = {};

        juce::String writeError;
        if (! writeStems (segment.file, stems, capture.sampleRate, convert, frames, vocalEnergy, written, writeError))
            return fail (writeError);
    }

    finishLevels();
    return true;
}

// Waits for a running separation to end, since that holds the lock. The next acquisition then
// loads afresh, and an empty loader brings back loadModel.
void useModelLoader (ModelLoader loader)
{
    auto& state = loaded();
    const std::lock_guard<std::mutex> hold (state.lock);
    state.loader = std::move (loader);
    state.model.reset();
    state.path.clear();
}

namespace
{
// Adapter from the analyser's interface to the free functions above. The separate:: prefix is
// needed because the members hide the functions of the same name.
struct ModelSeparation final : analysis::StemSeparation
{
    bool modelInstalled() const override { return separate::modelInstalled(); }

    analysis::VocalProbe probeVocal (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                                     const std::function<void (const juce::String&)>& progress) const override
    {
        return separate::probeVocal (capture, captureFolder, progress);
    }

    bool separateCapture (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                          const std::function<void (const juce::String&)>& progress, analysis::SeparationReport& report,
                          juce::String& error) const override
    {
        // The interface has no way to cancel, so an empty callback is passed.
        return separate::separateCapture (capture, captureFolder, progress, {}, report, error);
    }
};
} // namespace

const analysis::StemSeparation& stemSeparation()
{
    static const ModelSeparation separation;
    return separation;
}
} // namespace vesk::brain::separate
