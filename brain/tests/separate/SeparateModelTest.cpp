/*
 * Checks how a stems model is found, loaded and run. Small TorchScript models are built on the
 * spot and go through the platform's own loading, while a FakeRuntime stands in for a compiler so
 * that the compile cache can be tested by counting calls and looking at folders. Audio is passed
 * in planar blocks of n samples: left and right going in, and left and right of each of the four
 * stems coming out. The support folder is set through a free function, so the test that sets it
 * also clears it at its end.
 */
#include "brain/separate/SeparateModel.h"
#include "brain/separate/SeparateTorch.h"

#include "testing/ScopedEnvironment.h"
#include "testing/StemModelBuilder.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain::separate;
using vesk::testing::ScopedEnvironment;
using vesk::testing::StemModelSpec;
using vesk::testing::TempFolder;

namespace
{
// 343980 samples are 7.8 seconds at 44.1 kHz, which holds 780 whole cycles of 100 Hz and 7800 of 1
// kHz. The rms of each test tone is therefore its amplitude over sqrt (2).
constexpr int n = torchChunkSamples;

// Left: 100 Hz, right: 1 kHz, so each lands in one band of the test model.
std::vector<float> twoTones()
{
    std::vector<float> in ((size_t) n * 2);
    for (int i = 0; i < n; ++i)
    {
        in[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / 44100.0);
        in[(size_t) (n + i)] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0);
    }
    return in;
}

// The block number is stem * 2 + channel: 0 is drums left, 5 is other right and 7 is vocals right.
double blockRms (const std::vector<float>& out, int block)
{
    double sum = 0.0;
    const auto at = (size_t) block * (size_t) n;
    for (size_t i = 0; i < (size_t) n; ++i)
        sum += (double) out[at + i] * out[at + i];
    return std::sqrt (sum / n);
}

// A null result has two causes: a model that could not be built fails the test at once, while one
// that could not be loaded leaves its reason in error. Each call writes the same stems.pt, so a
// later spec replaces the earlier one.
std::unique_ptr<ChunkModel> buildAndLoad (const TempFolder& temp, const StemModelSpec& spec, juce::String& error)
{
    const auto file = temp.file ("stems.pt");
    juce::String buildError;
    if (! vesk::testing::writeStemModel (file, spec, buildError))
    {
        ADD_FAILURE() << buildError;
        return nullptr;
    }
    return loadModel (file, temp.file ("cache"), error);
}

// A compiler that leaves a folder in a temporary place, as a platform's does.
class FakeRuntime final : public ModelRuntime
{
public:
    explicit FakeRuntime (juce::File scratchFolder) : scratch (std::move (scratchFolder)) {}

    juce::String compiledExtension() const override { return "fake"; }

    juce::File compile (const juce::File&, juce::String& description) override
    {
        // Counted before the failure check, so a failed attempt counts as well. The number also
        // gives each output folder its own name.
        ++compiles;
        if (failCompile)
        {
            // On failure the reason travels in description and the returned File is empty;
            // loadModel puts its own prefix before this text.
            description = "the package is damaged.";
            return {};
        }
        auto out = scratch.getChildFile ("compiled-" + juce::String (compiles));
        out.createDirectory();
        out.getChildFile ("model.bin").replaceWithText ("compiled");
        return out;
    }

    std::unique_ptr<ChunkModel> load (const juce::File& compiled, juce::String&) override
    {
        // Kept so that a test can tell whether the cached copy, the compiler's output or the given
        // file was loaded.
        loadedFrom = compiled;
        return std::make_unique<Dummy>();
    }

    struct Dummy final : ChunkModel
    {
        int chunkSamples() const override { return 4; }
        bool run (const float*, float*, juce::String&) override { return true; }
    };

    juce::File scratch;
    juce::File loadedFrom;
    int compiles = 0;
    bool failCompile = false;
};
} // namespace

TEST (StemModel, StemNames)
{
    EXPECT_EQ (stemName (0), "drums");
    EXPECT_EQ (stemName (1), "bass");
    EXPECT_EQ (stemName (2), "other");
    EXPECT_EQ (stemName (3), "vocals");
    EXPECT_EQ (stemName (4), "");
    EXPECT_EQ (stemName (-1), "");
}

TEST (StemModel, LocatesTheNamedFileOrTheSupportFolderDefault)
{
    TempFolder temp;
    ScopedEnvironment env;
    useSupportFolder (temp.path());
    const auto fallback = temp.file ("Models/stems.pt");

    env.unset ("VESKEQ_STEMS_MODEL");
    auto where = locateModel();
    EXPECT_EQ (where.file, juce::File());
    // With no variable set and no default file, the message has to name the full path where a
    // model is expected.
    EXPECT_EQ (where.error, "The stems model is not installed. Put a TorchScript stems model at " + fallback.getFullPathName()
                                + ", or set VESKEQ_STEMS_MODEL to the path of one.");

    fallback.create();
    env.set ("VESKEQ_STEMS_MODEL", "");
    EXPECT_EQ (locateModel().file, fallback);

    const auto missing = temp.file ("elsewhere/none.pt");
    // The default file exists by now, yet it is not used: a path named in the variable that leads
    // nowhere is an error, not a reason to fall back.
    env.set ("VESKEQ_STEMS_MODEL", missing.getFullPathName().toStdString());
    where = locateModel();
    EXPECT_EQ (where.file, juce::File());
    EXPECT_EQ (where.error, "The stems model is not installed: VESKEQ_STEMS_MODEL points at " + missing.getFullPathName()
                                + ", which does not exist.");

    // Compiled models go to Models in the support folder unless the variable names another place.
    env.unset ("VESKEQ_STEMS_CACHE");
    EXPECT_EQ (compiledModelCache (temp.path()), temp.file ("Models"));
    env.set ("VESKEQ_STEMS_CACHE", temp.file ("c").getFullPathName().toStdString());
    EXPECT_EQ (compiledModelCache (temp.path()), temp.file ("c"));
    useSupportFolder ({});
}

TEST (StemModel, SourceOrderFromTheSourcesText)
{
    struct Row
    {
        const char* text;
        std::array<int, 4> order;
        const char* error;
    };
    // Names are compared exactly, so neither the space in " bass" nor the capital in "Bass" is
    // forgiven. When vocals come third and other fourth, they belong to stems 3 and 2, hence { 0,
    // 1, 3, 2 }. The number of names is checked too, with its own message.
    const Row rows[] {
        { "drums,bass,other,vocals", { 0, 1, 2, 3 }, "" },
        { "drums,bass,vocals,other", { 0, 1, 3, 2 }, "" },
        { "drums, bass, vocals, other", {}, "The stems model has no 'bass' source." },
        { "drums,bass,other", {}, "The stems model lists 3 sources, not four." },
        { "drums,Bass,other,vocals", {}, "The stems model has no 'bass' source." },
        { "", {}, "The stems model lists 1 sources, not four." },
    };
    for (const auto& row : rows)
    {
        std::array<int, 4> order {};
        juce::String error;
        const bool ok = parseSourceOrder (row.text, order, error);
        EXPECT_EQ (ok, juce::String (row.error).isEmpty()) << row.text;
        EXPECT_EQ (error, row.error) << row.text;
        // The order is compared only on success; after a failure its content is not part of the
        // check.
        if (ok)
        {
            EXPECT_EQ (order, row.order) << row.text;
        }
    }
}

TEST (StemModel, ATorchScriptModelRunsOneChunkInStemOrder)
{
    TempFolder temp;
    juce::String error;
    StemModelSpec spec;
    // Differs from the stem order on purpose: network output 2 has to arrive as stem 3, and output
    // 3 as stem 2.
    spec.sources = juce::String ("drums,bass,vocals,other");
    // Output 0 (drums) below 150 Hz, output 2 (vocals) 400 Hz to 2 kHz.
    auto model = buildAndLoad (temp, spec, error);
    ASSERT_NE (model, nullptr) << error;
    EXPECT_EQ (model->chunkSamples(), 343980);
    EXPECT_FALSE (temp.file ("cache").exists()) << "a TorchScript file loads as it is";

    const auto in = twoTones();
    // Filled with -1 so that a block the model never wrote would have an rms of 1 and fail the
    // checks for silence.
    std::vector<float> out ((size_t) n * 8, -1.0f);
    ASSERT_TRUE (model->run (in.data(), out.data(), error)) << error;
    EXPECT_NEAR (blockRms (out, 0), 0.5 / std::sqrt (2.0), 1e-3);  // drums, left: the 100 Hz tone
    EXPECT_NEAR (blockRms (out, 1), 0.0, 1e-4);                    // drums, right
    // Block 7 is 3 * 2 + 1. The 1 kHz tone arriving here and not in block 5 shows that the outputs
    // were put in stem order.
    EXPECT_NEAR (blockRms (out, 7), 0.25 / std::sqrt (2.0), 1e-3); // vocals (network output 2), right: 1 kHz
    EXPECT_NEAR (blockRms (out, 5), 0.0, 1e-4);                    // other (network output 3, above 2 kHz)
    EXPECT_NEAR (blockRms (out, 2), 0.0, 1e-4);                    // bass
}

TEST (StemModel, RefusesBadModelsWithTheirMessages)
{
    TempFolder temp;
    juce::String error;
    const auto in = twoTones();
    std::vector<float> out ((size_t) n * 8);

    // A wrong output shape does not stop the load; it is found when the first chunk runs. One
    // sample too few is enough.
    StemModelSpec shortOutput;
    shortOutput.outputSamples = n - 1;
    auto model = buildAndLoad (temp, shortOutput, error);
    ASSERT_NE (model, nullptr) << error;
    EXPECT_FALSE (model->run (in.data(), out.data(), error));
    EXPECT_EQ (error, messages::badShape());

    StemModelSpec threeChannels;
    threeChannels.outputChannels = 3;
    model = buildAndLoad (temp, threeChannels, error);
    ASSERT_NE (model, nullptr) << error;
    EXPECT_FALSE (model->run (in.data(), out.data(), error));
    EXPECT_EQ (error, messages::badShape());

    // The shape is right here, so only the check of the values can refuse this output.
    StemModelSpec withNaN;
    withNaN.emitNaN = true;
    model = buildAndLoad (temp, withNaN, error);
    ASSERT_NE (model, nullptr) << error;
    EXPECT_FALSE (model->run (in.data(), out.data(), error));
    EXPECT_EQ (error, messages::notFinite());

    // Unlike the faults above, a bad source list is refused while loading, so no model comes back
    // at all.
    StemModelSpec threeSources;
    threeSources.sources = juce::String ("drums,bass,other");
    EXPECT_EQ (buildAndLoad (temp, threeSources, error), nullptr);
    EXPECT_EQ (error, "The stems model lists 3 sources, not four.");

    const auto garbage = temp.file ("garbage.pt");
    garbage.replaceWithText ("not a model");
    EXPECT_EQ (loadModel (garbage, temp.file ("cache"), error), nullptr);
    EXPECT_TRUE (error.startsWith ("Could not load the stems model: ")) << error;
    // The prefix is 32 characters long, so some reason must follow it.
    EXPECT_GT (error.length(), 33);
}

// Follows one package through its first compile, reuse, a changed size, a file that is already
// compiled and a cache folder that cannot be made. The steps build on each other: the cache and
// the runtime's counter and flags carry over.
TEST (StemModel, PackagesCompileOnceIntoTheCacheAndStaleEntriesGo)
{
    TempFolder temp;
    FakeRuntime runtime (temp.file ("scratch"));
    temp.file ("scratch").createDirectory();
    const auto package = temp.file ("htd.pkg");
    package.getChildFile ("Data/weights.bin").create();
    package.getChildFile ("Data/weights.bin").replaceWithText ("12345");
    package.getChildFile ("other.bin").replaceWithText ("678");
    package.getChildFile ("readme.txt").replaceWithText ("not counted");
    const auto manifest = package.getChildFile ("Manifest.json");
    manifest.replaceWithText ("{}");
    // Fixed because the modification time becomes part of the cache entry's name.
    manifest.setLastModificationTime (juce::Time (19088000));

    const auto cache = temp.file ("cache");
    cache.getChildFile ("htd-1-abc.fake").createDirectory(); // an earlier version
    cache.getChildFile ("htd-8-1234280.fake.partial").createDirectory(); // a crash's leftover
    cache.getChildFile ("other-1-1.fake").createDirectory(); // another model's entry

    // The name is the package's, then the total size of its .bin files, then the manifest's time
    // in milliseconds as hex. Here 5 + 3 = 8 bytes, with readme.txt left out, and 19088000 is
    // 0x1234280.
    EXPECT_EQ (cacheEntryName (package, "fake"), "htd-8-1234280.fake");
    juce::String error;
    ASSERT_NE (loadModel (package, cache, runtime, error), nullptr) << error;
    EXPECT_EQ (runtime.compiles, 1);
    // The model is loaded from its place in the cache, not from the scratch folder where the
    // compiler left it.
    EXPECT_EQ (runtime.loadedFrom, cache.getChildFile ("htd-8-1234280.fake"));
    EXPECT_TRUE (cache.getChildFile ("htd-8-1234280.fake/model.bin").existsAsFile());
    // Other entries of the same package go once the new one is in place, and so does the partial
    // one. The entry of the package named "other" has to stay.
    EXPECT_FALSE (cache.getChildFile ("htd-1-abc.fake").exists());
    EXPECT_FALSE (cache.getChildFile ("htd-8-1234280.fake.partial").exists());
    EXPECT_TRUE (cache.getChildFile ("other-1-1.fake").exists());

    ASSERT_NE (loadModel (package, cache, runtime, error), nullptr);
    EXPECT_EQ (runtime.compiles, 1) << "a cached entry is not compiled again";

    package.getChildFile ("other.bin").replaceWithText ("6789");
    // other.bin now has 4 bytes, so the size in the name becomes 9 and the cached entry no longer
    // fits. That forces a new compile, which fails.
    runtime.failCompile = true;
    EXPECT_EQ (loadModel (package, cache, runtime, error), nullptr);
    EXPECT_EQ (error, "Could not compile the stems model: the package is damaged.");

    // A compiled file loads without touching the cache.
    const auto compiled = temp.file ("ready.fake");
    compiled.createDirectory();
    const auto emptyCache = temp.file ("untouched");
    ASSERT_NE (loadModel (compiled, emptyCache, runtime, error), nullptr);
    EXPECT_EQ (runtime.loadedFrom, compiled);
    EXPECT_FALSE (emptyCache.exists());

    // The cache folder cannot be made where a file stands.
    const auto blocked = temp.file ("blocked");
    blocked.replaceWithText ("x");
    // Compiling would work again, so the error that follows can only come from the cache folder.
    runtime.failCompile = false;
    EXPECT_EQ (loadModel (package, blocked, runtime, error), nullptr);
    EXPECT_EQ (error, "Could not create " + blocked.getFullPathName() + " for the compiled stems model.");

    // This platform's runtime loads TorchScript files only.
    EXPECT_EQ (loadModel (package, temp.file ("torchcache"), error), nullptr);
    EXPECT_EQ (error, "Could not compile the stems model: only TorchScript files (.pt) can be loaded on this system.");
}
