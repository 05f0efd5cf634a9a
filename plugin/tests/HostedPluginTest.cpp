// The built bundles, loaded by JUCE's own VST3 and LV2 hosting: what a host
// that we did not write sees of the plug-in.
#include "plugin/params/ParamLayout.h"
#include "testing/ParameterHost.h"

#include "VeskBuildPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <link.h>
#include <memory>

namespace
{
namespace param = vesk::eq::param;

struct Loaded
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

std::unique_ptr<juce::AudioPluginInstance> instantiate (const Loaded& loaded, juce::String& error)
{
    return loaded.format->createInstanceFromDescription (loaded.description, 48000.0, 512, error);
}

Loaded findVst3()
{
    Loaded loaded;
    loaded.format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> found;
    loaded.format->findAllTypesForFile (found, VESK_VST3_BUNDLE);
    if (! found.isEmpty())
        loaded.description = *found[0];
    return loaded;
}

Loaded findLv2()
{
    Loaded loaded;
    loaded.format = std::make_unique<juce::LV2PluginFormat>();
    const auto folder = juce::File (VESK_LV2_BUNDLE).getParentDirectory();
    const auto uris = loaded.format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
    if (uris.contains (VESK_LV2_URI))
    {
        juce::OwnedArray<juce::PluginDescription> found;
        loaded.format->findAllTypesForFile (found, VESK_LV2_URI);
        if (! found.isEmpty())
            loaded.description = *found[0];
    }
    return loaded;
}

// Our parameters as the host lists them (a format may add its own, such as bypass).
juce::Array<juce::AudioProcessorParameter*> ourParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter())
            result.add (p);
    return result;
}

// Where every loaded copy of the bundle's binary comes from. A host finds an
// LV2 plug-in by its URI in every folder it searches (~/.lv2 first), so a copy
// installed there would be what a test loads, not the build's.
juce::String canonical (const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath (path, resolved) != nullptr ? juce::String::fromUTF8 (resolved) : juce::String::fromUTF8 (path);
}

juce::StringArray loadedCopiesOf (const juce::File& bundle)
{
    struct Search
    {
        juce::StringArray names, found;
    } search;
    for (const auto& binary : bundle.findChildFiles (juce::File::findFiles, true, "*.so"))
        search.names.add (binary.getFileName());
    ::dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*> (data);
            if (info->dlpi_name == nullptr || *info->dlpi_name != '/')
                return 0;
            if (s.names.contains (juce::File (juce::String::fromUTF8 (info->dlpi_name)).getFileName()))
                s.found.add (canonical (info->dlpi_name));
            return 0;
        },
        &search);
    return search.found;
}

void expectTheBuildsBinary (const juce::File& bundle)
{
    const auto copies = loadedCopiesOf (bundle);
    ASSERT_FALSE (copies.isEmpty()) << "no binary of " << bundle.getFullPathName() << " is loaded";
    const auto own = canonical (bundle.getFullPathName().toRawUTF8()) + "/";
    for (const auto& copy : copies)
        EXPECT_TRUE (copy.startsWith (own)) << copy << " is loaded, not the build's bundle " << own;
}

juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void checkHosted (const Loaded& loaded, bool isVst3)
{
    ASSERT_NE (loaded.description.fileOrIdentifier, "");
    EXPECT_EQ (loaded.description.name, "VeskEQ");
    EXPECT_FALSE (loaded.description.isInstrument);

    juce::String error;
    auto a = instantiate (loaded, error);
    ASSERT_NE (a, nullptr) << error;
    EXPECT_EQ (a->getName(), "VeskEQ");
    expectTheBuildsBinary (juce::File (isVst3 ? VESK_VST3_BUNDLE : VESK_LV2_BUNDLE));

    // Every parameter of the layout, in host order, with its name.
    vesk::testing::ParameterHost reference (param::createLayout());

    const auto hosted = ourParameters (*a);
    const auto& expected = reference.getParameters();
    ASSERT_EQ (hosted.size(), param::parameterCount);
    juce::StringArray hostedNames, expectedNames, hostedIds, expectedIds;
    for (int i = 0; i < hosted.size(); ++i)
    {
        hostedNames.add (hosted[i]->getName (100));
        expectedNames.add (expected[i]->getName (100));
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted[i]))
            hostedIds.add (isVst3 ? withId->getParameterID()
                                  : withId->getParameterID().fromFirstOccurrenceOf (VESK_LV2_URI, true, false));
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (expected[i])->getParameterID();
        // VST3 numbers a parameter by the hash of its id; LV2 names it by a URI ending in the id.
        expectedIds.add (isVst3 ? juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu)
                                : juce::String (VESK_LV2_URI) + ":" + id);
    }
    if (! isVst3)
    {
        hostedIds.sort (false);
        expectedIds.sort (false);
    }
    EXPECT_EQ (hostedIds.joinIntoString (","), expectedIds.joinIntoString (","));
    if (! isVst3) // JUCE's LV2 host lists parameters by their URIs
    {
        hostedNames.sort (false);
        expectedNames.sort (false);
    }
    EXPECT_EQ (hostedNames.joinIntoString (","), expectedNames.joinIntoString (","));

    // Audio goes through in each mode, stereo in, stereo out, finite.
    a->setPlayConfigDetails (2, 2, 48000.0, 512);
    a->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto* modeChoice = byName (*a, "Mode");
    ASSERT_NE (modeChoice, nullptr);
    juce::int64 n = 0;
    for (float normalised : { 0.0f, 0.5f, 1.0f })
    {
        modeChoice->setValueNotifyingHost (normalised);
        double energy = 0.0;
        bool finite = true;
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i, ++n)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) n / 48000.0));
            a->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const float s = buffer.getSample (c, i);
                    finite = finite && std::isfinite (s);
                    if (block >= 20)
                        energy += (double) s * s;
                }
        }
        EXPECT_TRUE (finite) << normalised;
        EXPECT_GT (energy, 100.0) << normalised; // about a quarter-amplitude sine: 640 when untouched
    }

    // A changed parameter survives the host's save and restore into a new instance.
    auto* threshold = byName (*a, "Threshold");
    ASSERT_NE (threshold, nullptr);
    threshold->setValueNotifyingHost (0.25f);
    auto* modeParameter = byName (*a, "Mode");
    ASSERT_NE (modeParameter, nullptr);
    modeParameter->setValueNotifyingHost (1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    a->processBlock (buffer, midi); // a host hands parameter changes over with the audio

    juce::MemoryBlock state;
    a->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    a->releaseResources();

    auto b = instantiate (loaded, error);
    ASSERT_NE (b, nullptr) << error;
    b->setPlayConfigDetails (2, 2, 48000.0, 512);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (state.getData(), (int) state.getSize());
    b->processBlock (buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NEAR (byName (*b, "Threshold")->getValue(), 0.25f, 1e-4f);
    EXPECT_NEAR (byName (*b, "Mode")->getValue(), 1.0f, 1e-4f);
    if (isVst3) // the plug-in's own value text; JUCE's LV2 host writes its own
    {
        EXPECT_EQ (byName (*b, "Threshold")->getCurrentValueAsText(), "-45.0");
    }
}

TEST (HostedPlugin, Vst3BundleInJucesVst3Host)
{
    checkHosted (findVst3(), true);
}

TEST (HostedPlugin, Lv2BundleInJucesLv2Host)
{
    checkHosted (findLv2(), false);
}

// lilv's own view of the bundle: URI, name, stereo audio ports, the state
// interface, and one parameter per layout entry in the plug-in's description.
TEST (HostedPlugin, Lv2MetadataReadByLilv)
{
    const auto lv2info = juce::File ("/usr/bin/lv2info");
    if (! lv2info.existsAsFile())
        GTEST_SKIP() << "lv2info is not installed";

    const auto bundle = juce::File (VESK_LV2_BUNDLE);
    setenv ("LV2_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { "/usr/bin/lv2info", VESK_LV2_URI }));
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);
    EXPECT_EQ (process.getExitCode(), 0u) << text;
    EXPECT_TRUE (text.startsWith (VESK_LV2_URI)) << text;
    EXPECT_TRUE (text.contains ("Name:              VeskEQ"));
    EXPECT_TRUE (text.contains ("http://lv2plug.in/ns/ext/state#interface"));
    for (const char* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (text.contains (juce::String ("Symbol:      ") + symbol)) << symbol;

    const auto description = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    int declared = 0;
    for (const auto& line : juce::StringArray::fromLines (description))
        declared += line.contains ("a lv2:Parameter") ? 1 : 0;
    EXPECT_EQ (declared, param::parameterCount);
    for (const char* id : { "mode", "compThreshold", "targetLufs", "gateRelease" })
        EXPECT_TRUE (description.contains (juce::String ("plug:") + id)) << id;
}
} // namespace

namespace
{
// What JUCE's VST3 host reports as the plug-in's latency: before activation,
// once prepared, and after each mode switch (the Vocal, Track and Master
// chains at 48 kHz).
TEST (HostedPlugin, Vst3HostSeesEachModesLatency)
{
    const auto loaded = findVst3();
    ASSERT_NE (loaded.description.fileOrIdentifier, "");
    juce::String error;
    auto a = instantiate (loaded, error);
    ASSERT_NE (a, nullptr) << error;
    auto* mode = byName (*a, "Mode");
    ASSERT_NE (mode, nullptr);

    // JUCE's host reads the latency while it prepares, before it activates the
    // plug-in; what comes later arrives as a restart the host handles on its
    // message thread.
    a->setPlayConfigDetails (2, 2, 48000.0, 512);
    a->prepareToPlay (48000.0, 512);
    EXPECT_EQ (a->getLatencySamples(), 1087) << "asked before activation";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (a->getLatencySamples(), 1087) << "after activation";

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (auto [normalised, latency] : { std::pair { 0.5f, 127 }, { 1.0f, 72 }, { 0.0f, 1087 } })
    {
        mode->setValueNotifyingHost (normalised);
        for (int i = 0; i < 20 && a->getLatencySamples() != latency; ++i)
        {
            buffer.clear();
            a->processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        EXPECT_EQ (a->getLatencySamples(), latency) << normalised;
    }
    a->releaseResources();

    // A second instance switched to Master before the host prepares it.
    auto b = instantiate (loaded, error);
    ASSERT_NE (b, nullptr) << error;
    byName (*b, "Mode")->setValueNotifyingHost (1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    b->setPlayConfigDetails (2, 2, 48000.0, 512);
    b->prepareToPlay (48000.0, 512);
    EXPECT_EQ (b->getLatencySamples(), 72);
    b->releaseResources();
}
} // namespace
