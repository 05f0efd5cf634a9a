// The LV2 bundle's metadata as hosts read it, through lilv: each choice
// parameter's menu sets the choice it names.
#include "plugin/params/ParamLayout.h"
#include "testing/ParameterHost.h"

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
