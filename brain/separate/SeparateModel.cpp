/*
 * Finds the stems model on disk, loads it through a runtime and keeps a compiled form in a cache
 * folder when the runtime cannot read the file directly. locateModel answers with either a file or
 * an error text, and loadModel takes a file from there. The support folder is shared state behind
 * a mutex, so useSupportFolder has to come before locateModel to affect it. parseSourceOrder
 * stands apart and maps the model's own source order to the stem order used here.
 */
#include "brain/separate/SeparateModel.h"

#include "brain/separate/SeparateTorch.h"
#include "common/Folders.h"

#include <mutex>

namespace vesk::brain::separate
{
namespace
{
std::mutex supportLock;
// Guarded by supportLock. An empty File means no folder was chosen.
juce::File chosenSupport;

// An unset variable gives an empty string, so callers treat unset and empty alike.
juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value == nullptr ? juce::String() : juce::String (juce::CharPointer_UTF8 (value));
}

class TorchRuntime final : public ModelRuntime
{
public:
    juce::String compiledExtension() const override { return "pt"; }

    // Always answers with an empty File, which loadModel takes as failure, putting description at
    // the end of its message. Through this runtime only files that already end in .pt get loaded.
    juce::File compile (const juce::File&, juce::String& description) override
    {
        description = "only TorchScript files (.pt) can be loaded on this system.";
        return {};
    }

    std::unique_ptr<ChunkModel> load (const juce::File& compiled, juce::String& error) override
    {
        return loadTorchModel (compiled, error);
    }
};
} // namespace

void useSupportFolder (const juce::File& folder)
{
    const std::lock_guard<std::mutex> hold (supportLock);
    // Passing an empty File goes back to the default folder.
    chosenSupport = folder;
}

juce::File supportFolder()
{
    const std::lock_guard<std::mutex> hold (supportLock);
    return chosenSupport != juce::File() ? chosenSupport : vesk::folders::supportFolder();
}

ModelLocation locateModel()
{
    ModelLocation location;
    const auto named = environment ("VESKEQ_STEMS_MODEL");
    if (named.isNotEmpty())
    {
        // A relative path is resolved against the working directory, while an absolute one is
        // taken as it is. A path that does not exist is an error, not a reason to try the default
        // place, so a mistyped setting does not load another model unnoticed.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (named);
        if (file.exists())
            location.file = file;
        else
            location.error = "The stems model is not installed: VESKEQ_STEMS_MODEL points at " + file.getFullPathName()
                             + ", which does not exist.";
        return location;
    }

    const auto fallback = supportFolder().getChildFile ("Models").getChildFile ("stems.pt");
    if (fallback.exists())
        location.file = fallback;
    else
        location.error = "The stems model is not installed. Put a TorchScript stems model at " + fallback.getFullPathName()
                         + ", or set VESKEQ_STEMS_MODEL to the path of one.";
    return location;
}

juce::File compiledModelCache (const juce::File& base)
{
    const auto named = environment ("VESKEQ_STEMS_CACHE");
    if (named.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (named);
    return base.getChildFile ("Models");
}

// Fills sourceOrder[k] with the place of stem k in the comma-separated list: if stem 0 is named
// third, sourceOrder[0] is 2. Names must match exactly, including case and spaces. On a missing
// name the entries before it have already been written.
bool parseSourceOrder (const juce::String& sources, std::array<int, stemCount>& sourceOrder, juce::String& error)
{
    juce::StringArray tokens;
    int from = 0;
    // Keeps empty parts, so an empty string counts as one source and a trailing comma adds
    // another; both then show in the count check.
    for (;;)
    {
        const int comma = sources.indexOfChar (from, ',');
        if (comma < 0)
        {
            tokens.add (sources.substring (from));
            break;
        }
        tokens.add (sources.substring (from, comma));
        from = comma + 1;
    }

    if (tokens.size() != stemCount)
    {
        error = "The stems model lists " + juce::String (tokens.size()) + " sources, not four.";
        return false;
    }
    for (int k = 0; k < stemCount; ++k)
    {
        const int position = tokens.indexOf (stemName (k), false);
        if (position < 0)
        {
            error = "The stems model has no '" + stemName (k) + "' source.";
            return false;
        }
        sourceOrder[(size_t) k] = position;
    }
    return true;
}

ModelRuntime& platformRuntime()
{
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static TorchRuntime runtime;
    return runtime;
}

// Puts the weights' total size and the manifest's time into the name, so changing either leads to
// a new entry. A package called demo with 1000 bytes of .bin files and a manifest time of 255 ms
// gives demo-1000-ff.pt. Without a manifest the time is 0.
juce::String cacheEntryName (const juce::File& package, const juce::String& compiledExtension)
{
    juce::int64 weightBytes = 0;
    if (package.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (package, true, "*.bin", juce::File::findFiles))
            weightBytes += entry.getFile().getSize();

    const auto manifest = package.getChildFile ("Manifest.json");
    const juce::int64 manifestMs = manifest.existsAsFile() ? manifest.getLastModificationTime().toMilliseconds() : 0;
    return package.getFileNameWithoutExtension() + "-" + juce::String (weightBytes) + "-"
           + juce::String::toHexString (manifestMs).toLowerCase() + "." + compiledExtension;
}

std::unique_ptr<ChunkModel> loadModel (const juce::File& model, const juce::File& cacheFolder, juce::String& error)
{
    return loadModel (model, cacheFolder, platformRuntime(), error);
}

std::unique_ptr<ChunkModel> loadModel (const juce::File& model, const juce::File& cacheFolder, ModelRuntime& runtime, juce::String& error)
{
    const auto extension = runtime.compiledExtension();
    // A file already in the runtime's form skips the cache and is loaded where it stands.
    if (model.getFileExtension().equalsIgnoreCase ("." + extension))
        return runtime.load (model, error);

    const auto entryName = cacheEntryName (model, extension);
    const auto entry = cacheFolder.getChildFile (entryName);
    if (! entry.exists())
    {
        if (! cacheFolder.createDirectory().wasOk() || ! cacheFolder.isDirectory())
        {
            error = "Could not create " + cacheFolder.getFullPathName() + " for the compiled stems model.";
            return nullptr;
        }

        juce::String description;
        const auto compiled = runtime.compile (model, description);
        if (compiled == juce::File() || ! compiled.exists())
        {
            error = "Could not compile the stems model: " + description;
            return nullptr;
        }

        // Moved in under a side name first, so a crash never leaves a half-stored
        // entry under the final name.
        const auto partial = cacheFolder.getChildFile (entryName + ".partial");
        // Clears what an interrupted store may have left, which would be in the way of the move.
        partial.deleteRecursively();
        if (! compiled.moveFileTo (partial))
        {
            compiled.deleteRecursively();
            error = "Could not store the compiled stems model: the compiled model could not be moved to "
                    + partial.getFullPathName() + ".";
            return nullptr;
        }

        // Removes older entries of this model. The new one still ends in .partial, so the pattern
        // does not match it. A crash after this leaves no entry at all, and the next call compiles
        // again.
        const auto stalePattern = model.getFileNameWithoutExtension() + "-*." + extension;
        for (const auto& old : juce::RangedDirectoryIterator (cacheFolder, false, stalePattern,
                                                             juce::File::findFilesAndDirectories))
            old.getFile().deleteRecursively();

        // If this fails the partial stays behind, and the next attempt deletes it first.
        if (! partial.moveFileTo (entry))
        {
            error = "Could not store the compiled stems model in " + cacheFolder.getFullPathName() + ".";
            return nullptr;
        }
    }
    return runtime.load (entry, error);
}

namespace messages
{
juce::String notFinite()
{
    // The model runs in single precision on the CPU here, so there is no other
    // compute unit to suggest.
    return "The stems model produced values that are not numbers, so its stems cannot be used.";
}

juce::String badShape() { return "The stems model returned an unexpected output shape."; }
} // namespace messages
} // namespace vesk::brain::separate
