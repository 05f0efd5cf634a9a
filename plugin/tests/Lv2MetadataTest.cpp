// The LV2 bundle's metadata as hosts read it, through lilv: each choice
// parameter's menu sets the choice it names; and the build step that writes it
// leaves the builder's home folder alone.
#include "plugin/params/ParamLayout.h"
#include "testing/ParameterHost.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <map>
#include <memory>

namespace
{
struct NodeFree
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

struct WorldFree
{
    void operator() (LilvWorld* w) const { lilv_world_free (w); }
};

float numberOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri, float fallback)
{
    const Node predicate (lilv_new_uri (world, predicateUri));
    const Node value (lilv_world_get (world, subject, predicate.get(), nullptr));
    return value != nullptr && (lilv_node_is_float (value.get()) || lilv_node_is_int (value.get())) ? lilv_node_as_float (value.get())
                                                                                                    : fallback;
}
// A lilv world that has loaded the built bundle, and the plug-in it names (null when it does not).
struct LoadedBundle
{
    std::unique_ptr<LilvWorld, WorldFree> world { lilv_world_new() };
    juce::String path = juce::File (VESK_LV2_BUNDLE).getFullPathName() + "/";
    Node pluginUri;
    const LilvPlugin* plugin = nullptr;

    LoadedBundle()
    {
        const Node bundle (lilv_new_file_uri (world.get(), nullptr, path.toRawUTF8()));
        lilv_world_load_bundle (world.get(), bundle.get());
        pluginUri.reset (lilv_new_uri (world.get(), VESK_LV2_URI));
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri.get());
    }
};
} // namespace

TEST (Lv2Metadata, EveryChoiceParametersScalePointsArePlainValuesInLayoutOrder)
{
    LoadedBundle loaded;
    auto& world = loaded.world;
    const auto& pluginUri = loaded.pluginUri;
    ASSERT_NE (loaded.plugin, nullptr) << "the bundle at " << loaded.path << " names the plug-in";
    ASSERT_GT (lilv_world_load_resource (world.get(), pluginUri.get()), 0) << "the plug-in's data files load";

    const Node scalePoint (lilv_new_uri (world.get(), LILV_NS_LV2 "scalePoint"));
    const Node label (lilv_new_uri (world.get(), LILV_NS_RDFS "label"));
    const Node value (lilv_new_uri (world.get(), LILV_NS_RDF "value"));

    vesk::testing::ParameterHost host (vesk::eq::param::createLayout());
    int choices = 0;
    for (auto* p : host.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
        if (choice == nullptr)
            continue;
        ++choices;
        const auto id = choice->getParameterID();
        SCOPED_TRACE (id.toStdString());
        const Node subject (lilv_new_uri (world.get(), (juce::String (VESK_LV2_URI) + ":" + id).toRawUTF8()));

        EXPECT_EQ (numberOf (world.get(), subject.get(), LILV_NS_LV2 "minimum", -1.0f), 0.0f);
        EXPECT_EQ (numberOf (world.get(), subject.get(), LILV_NS_LV2 "maximum", -1.0f), (float) (choice->choices.size() - 1));

        std::map<float, juce::String> points; // by value
        LilvNodes* found = lilv_world_find_nodes (world.get(), subject.get(), scalePoint.get(), nullptr);
        LILV_FOREACH (nodes, i, found)
        {
            const auto* point = lilv_nodes_get (found, i);
            const Node pointLabel (lilv_world_get (world.get(), point, label.get(), nullptr));
            const Node pointValue (lilv_world_get (world.get(), point, value.get(), nullptr));
            ASSERT_NE (pointLabel, nullptr);
            ASSERT_NE (pointValue, nullptr);
            points[lilv_node_as_float (pointValue.get())] = juce::String::fromUTF8 (lilv_node_as_string (pointLabel.get()));
        }
        lilv_nodes_free (found);

        ASSERT_EQ ((int) points.size(), choice->choices.size());
        int index = 0;
        for (const auto& [plain, name] : points)
        {
            // The value a host sends for this menu entry selects this choice.
            EXPECT_EQ (plain, (float) index) << name;
            EXPECT_EQ (name, choice->choices[index]);
            EXPECT_EQ (choice->convertFrom0to1 (choice->convertTo0to1 (plain)), (float) index);
            ++index;
        }
    }
    EXPECT_EQ (choices, 5) << "mode, key, scale, input type and delay time";
}

TEST (Lv2Metadata, TheMaintainerIsTheMakerWithItsWebAddressAndNoEmptyOnes)
{
    LoadedBundle loaded;
    const auto* plugin = loaded.plugin;
    ASSERT_NE (plugin, nullptr);

    const Node name (lilv_plugin_get_author_name (plugin));
    const Node homepage (lilv_plugin_get_author_homepage (plugin));
    const Node email (lilv_plugin_get_author_email (plugin));
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name.get()), "Vesk");
    ASSERT_NE (homepage, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (homepage.get()), VESK_MAKER_WEBSITE);
    // An empty address reads as the bundle's own file path; none is written.
    EXPECT_EQ (email, nullptr) << lilv_node_as_string (email.get());
    const auto description = juce::File (VESK_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_FALSE (description.contains ("<>")) << "an empty address";
}

// JUCE's manifest helper loads the plug-in and makes its editor once, with no
// window and no message loop. A fresh home must stay empty: a first-run flag
// written there would keep Setup from ever opening by itself.
TEST (Lv2Manifest, WritingTheBundlesFilesCreatesNothingInTheHomeFolder)
{
    vesk::testing::TempFolder temp;
    const auto home = temp.file ("home");
    ASSERT_TRUE (home.createDirectory());
    vesk::testing::ScopedEnvironment env;
    env.set ("HOME", home.getFullPathName().toStdString());
    for (const auto& [name, below] : { std::pair { "XDG_DATA_HOME", ".local/share" }, { "XDG_STATE_HOME", ".local/state" },
                                       { "XDG_CONFIG_HOME", ".config" }, { "XDG_CACHE_HOME", ".cache" } })
        env.set (name, home.getChildFile (below).getFullPathName().toStdString());
    // The session's runtime folder is not the home folder: JUCE asks gsettings for
    // the desktop theme, and GLib keeps its dconf cache there. Nothing of ours goes there.
    const auto runtime = temp.file ("run");
    ASSERT_TRUE (runtime.createDirectory());
    env.set ("XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString());
    env.unset ("VESK_BRAIN_PORT");

    // A copy of the built bundle's binary, so the build's own files stay as they are.
    const auto binaries = juce::File (VESK_LV2_BUNDLE).findChildFiles (juce::File::findFiles, false, "*.so");
    ASSERT_EQ (binaries.size(), 1);
    const auto bundle = temp.file ("VeskEQ.lv2");
    ASSERT_TRUE (bundle.createDirectory());
    const auto binary = bundle.getChildFile (binaries[0].getFileName());
    ASSERT_TRUE (binaries[0].copyFileTo (binary));

    juce::ChildProcess helper;
    ASSERT_TRUE (helper.start (juce::StringArray { VESK_LV2_HELPER, binary.getFullPathName() }));
    ASSERT_TRUE (helper.waitForProcessToFinish (60000)) << "the manifest helper still runs after a minute";
    EXPECT_EQ (helper.getExitCode(), 0u) << helper.readAllProcessOutput();
    EXPECT_TRUE (bundle.getChildFile ("dsp.ttl").existsAsFile()) << "the helper wrote the bundle's files";

    juce::StringArray made;
    for (const auto& f : home.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        made.add (f.getRelativePathFrom (home));
    EXPECT_TRUE (made.isEmpty()) << made.joinIntoString (", ");
    EXPECT_FALSE (runtime.getChildFile ("VeskEQ").exists());
}
