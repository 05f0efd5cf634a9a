/*
 * These tests check the genre references from their embedded JSON files up to the choice of the
 * closest one. They pin the built-in set, meaning its genres, some of its numbers, its text layout
 * and its resource ids, then feed hand-made JSON to parseReference and hand-made descriptors to
 * aggregate. References built from a descriptor's own features give distances that can be worked
 * out by hand. The set's order matters throughout, since names, resources and ties are all checked
 * by position.
 */
#include "brain/mix/GenreReference.h"

#include "testing/TempFolder.h"
#include <VeskReferenceData.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using namespace vesk::brain::mix;

TEST (GenreReferences, EmbeddedSetHoldsTheFourGenres)
{
    const auto set = ReferenceSet::embedded();
    EXPECT_EQ (set.genreNames(), juce::StringArray ({ "afro-house", "amapiano", "hip-hop", "kuduro" }));
    for (const auto& r : set.references())
        EXPECT_EQ (r.features.size(), 50u) << r.genre;

    struct Spot
    {
        const char* genre;
        const char* key;
        double median, q1, q3;
    };
    // A few values stand for the whole data. They are compared as doubles, so a parser that
    // rounded or went through float would fail.
    for (const auto& s : std::vector<Spot> { { "afro-house", "balance_air", -17.25, -18.33, -15.35 },
                                             { "amapiano", "spec_20", -25.39, -33.51, -18.43 },
                                             { "hip-hop", "width_sub", -36.46, -40.00, -30.10 },
                                             { "kuduro", "transients", 6.26, 5.94, 7.54 },
                                             { "kuduro", "spec_31.5", -19.00, -23.95, -13.13 } })
    {
        const auto* stat = set.find (s.genre)->find (s.key);
        ASSERT_NE (stat, nullptr) << s.key;
        EXPECT_DOUBLE_EQ (stat->median, s.median);
        EXPECT_DOUBLE_EQ (stat->q1, s.q1);
        EXPECT_DOUBLE_EQ (stat->q3, s.q3);
    }
    EXPECT_EQ (set.find ("hip-hop")->trackCount, 23);
    EXPECT_EQ (set.find ("kuduro")->aliases.size(), 6);
}

TEST (GenreReferences, FilesHaveTheBuiltInLayoutAndResourceIds)
{
    // Index i is used for this list, for namedResourceList and for set.references() alike, so the
    // three must keep the same order.
    const std::vector<std::pair<const char*, const char*>> files = {
        { "afrohouse_json", "afro-house.json" },
        { "amapiano_json", "amapiano.json" },
        { "hiphop_json", "hip-hop.json" },
        { "kuduro_json", "kuduro.json" },
    };
    ASSERT_EQ (VeskReferenceData::namedResourceListSize, 4);
    const std::vector<std::pair<const char*, int>> hashes = {
        { "afrohouse_json", 270628169 }, { "amapiano_json", -1690719853 }, { "hiphop_json", 1959914413 }, { "kuduro_json", -1758904881 }
    };
    for (const auto& [id, expected] : hashes)
    {
        // The hash multiplies by 31 and adds the next character: "af" gives 97, then 31 * 97 + 102
        // = 3109. It is unsigned because longer names overflow, which is defined only for unsigned
        // numbers, and it is turned into a signed value just for the comparison.
        std::uint32_t h = 0;
        for (const char* c = id; *c != 0; ++c)
            h = 31u * h + (std::uint32_t) (signed char) *c;
        EXPECT_EQ ((std::int32_t) h, expected) << id;
    }
    const auto set = ReferenceSet::embedded();
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& [id, name] = files[i];
        EXPECT_STREQ (VeskReferenceData::namedResourceList[i], id);
        EXPECT_STREQ (VeskReferenceData::getNamedResourceOriginalFilename (id), name);
        int size = 0;
        const auto* data = VeskReferenceData::getNamedResource (id, size);
        ASSERT_NE (data, nullptr);
        const auto text = juce::String::fromUTF8 (data, size);
        EXPECT_TRUE (text.startsWith ("{\r\n  \"version\": 1,\r\n  \"genre\": ")) << name;
        // With each CR LF pair taken out, a line feed that is left over must have stood alone.
        EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << name;
        // Written out and read back, a reference keeps every statistic.
        const auto again = parseReference (juce::JSON::parse (juce::JSON::toString (set.references()[i].toVar())));
        ASSERT_TRUE (again);
        EXPECT_EQ (again->aliases, set.references()[i].aliases);
        for (const auto& [key, stat] : set.references()[i].features)
            EXPECT_DOUBLE_EQ (again->find (key)->q3, stat.q3) << key;
    }
}

TEST (GenreReferences, NamesAreMatchedWhole)
{
    const auto set = ReferenceSet::embedded();
    // A null genre means that no reference may be found. "house" is just a part of "afro-house",
    // and "--- !" has neither letters nor digits, so both must miss.
    const std::vector<std::pair<const char*, const char*>> cases = {
        { "Hip Hop", "hip-hop" }, { "hiphop", "hip-hop" }, { "GRIME", "hip-hop" }, { "UK Rap", "hip-hop" },
        { "log drum", "amapiano" }, { "Afro-House", "afro-house" }, { "batida", "kuduro" },
        { "", nullptr }, { "--- !", nullptr }, { "house", nullptr },
    };
    for (const auto& [name, genre] : cases)
    {
        const auto* found = set.find (name);
        if (genre == nullptr)
            EXPECT_EQ (found, nullptr) << name;
        else
            EXPECT_EQ (found != nullptr ? found->genre : juce::String(), juce::String (genre)) << name;
    }
    EXPECT_EQ (normaliseGenreName ("Afro House 2"), "afrohouse2");
}

TEST (GenreReferences, ClosestComparesShapeAndWidth)
{
    MixDescriptor d; // every width 0, mud 0, sibilance -60, balances from the empty spectrum
    const auto f = d.features();

    // The shape keys equal the mix, while the other medians are 50 away. A distance of 0 therefore
    // shows that keys such as loudness play no part in the choice.
    Reference exact;
    exact.genre = "exact";
    for (const auto& [key, value] : f)
        exact.features[key] = { isShapeKey (key) ? value : value + 50.0, value - 5.0, value + 5.0 };

    Reference narrow;
    narrow.genre = "narrow";
    for (const auto& [key, value] : f)
        if (isShapeKey (key))
            narrow.features[key] = { value + 2.0, value + 1.5, value + 2.5 }; // spread floored at 1: z = 2

    // Has the same numbers under another name, so its distance ties with narrow and only the order
    // in the set can decide.
    Reference other = narrow;
    other.genre = "other";

    struct Case
    {
        const char* what;
        std::vector<Reference> set;
        const char* expected;
        double distance;
    };
    // In the first case exact stands second, so it can't win by its place.
    const std::vector<Case> cases = {
        { "equal medians", { narrow, exact }, "exact", 0.0 },
        { "spread floor", { narrow }, "narrow", 2.0 },
        { "ties keep the first", { narrow, other }, "narrow", 2.0 },
        { "empty set", {}, nullptr, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ReferenceSet set (c.set);
        // Starts at -1, which no distance can be, to show that closest sets it even when it
        // returns null.
        double distance = -1.0;
        const auto* r = set.closest (d, &distance);
        if (c.expected == nullptr)
            EXPECT_EQ (r, nullptr);
        else
            EXPECT_EQ (r != nullptr ? r->genre : juce::String(), juce::String (c.expected));
        EXPECT_NEAR (distance, c.distance, 1e-9);
    }

    // Has no shape key at all, so there is nothing to compare. That must give no match, not a
    // perfect one with distance 0.
    Reference loudnessOnly;
    loudnessOnly.genre = "loudness";
    loudnessOnly.features["lufs"] = { -9.0, -10.0, -8.0 };
    double distance = -1.0;
    EXPECT_EQ (ReferenceSet ({ loudnessOnly }).closest (d, &distance), nullptr);
    EXPECT_EQ (distance, 0.0);
}

TEST (GenreReferences, UnusableFilesGiveNoReference)
{
    const auto parse = [] (const char* text) { return parseReference (juce::JSON::parse (juce::String (text))); };
    // In turn: a version other than 1, an empty genre, features that all lack a quartile, an array
    // instead of an object, and no features. Each one makes the whole file unusable.
    EXPECT_FALSE (parse (R"({"version": 2, "genre": "x", "features": {"lufs": {"median": 1, "q1": 0, "q3": 2}}})"));
    EXPECT_FALSE (parse (R"({"version": 1, "genre": "", "features": {"lufs": {"median": 1, "q1": 0, "q3": 2}}})"));
    EXPECT_FALSE (parse (R"({"version": 1, "genre": "x", "features": {"lufs": {"median": 1, "q1": 0}, "lra": {"median": 1, "q1": 0}}})"));
    EXPECT_FALSE (parse (R"([1, 2])"));
    EXPECT_FALSE (parse (R"({"version": 1, "genre": "x"})"));

    // One bad feature does not spoil the file. The boolean true counts as 1, the text "5" is not
    // taken as a number so "lra" is dropped, a missing track count becomes 0, and the empty alias
    // is kept.
    const auto r = parse (R"({"version": 1, "genre": "x", "aliases": ["a", ""],
        "features": {"lufs": {"median": true, "q1": 0, "q3": 2}, "lra": {"median": "5", "q1": 0, "q3": 2}}})");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->trackCount, 0);
    EXPECT_EQ (r->aliases, juce::StringArray ({ "a", "" }));
    ASSERT_EQ (r->features.size(), 1u);
    EXPECT_EQ (r->find ("lufs")->median, 1.0);
    EXPECT_EQ (r->find ("lra"), nullptr);
}

TEST (GenreReferences, AggregateAndFolderOfFiles)
{
    // A default MixDescriptor is not marked valid, so it is not counted as a track.
    EXPECT_EQ (aggregate ("x", {}, { MixDescriptor() }).trackCount, 0);
    EXPECT_TRUE (aggregate ("x", {}, {}).features.empty());

    // With the five values -14 to -10 the median is the third, and the quartiles fall on the
    // second and fourth, -13 and -11, so no value between two tracks is needed.
    std::vector<MixDescriptor> ds (5);
    for (int i = 0; i < 5; ++i)
    {
        ds[(size_t) i].valid = true;
        ds[(size_t) i].lufs = -14.0 + i; // -14 .. -10
    }
    const auto r = aggregate ("test", { "t" }, ds);
    EXPECT_EQ (r.trackCount, 5);
    EXPECT_EQ (r.features.size(), 50u);
    EXPECT_DOUBLE_EQ (r.find ("lufs")->median, -12.0);
    EXPECT_DOUBLE_EQ (r.find ("lufs")->q1, -13.0);
    EXPECT_DOUBLE_EQ (r.find ("lufs")->q3, -11.0);

    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("refs");
    folder.createDirectory();
    auto second = r;
    second.genre = "Alpha";
    // The valid files are written in reverse, so "Alpha" first shows that the order does not
    // follow their creation. The broken file is passed over without harm to the others, and
    // notes.txt holds a valid reference but lacks the json extension.
    folder.getChildFile ("b.json").replaceWithText (juce::JSON::toString (r.toVar()));
    folder.getChildFile ("A.json").replaceWithText (juce::JSON::toString (second.toVar()));
    folder.getChildFile ("broken.json").replaceWithText ("{");
    folder.getChildFile ("notes.txt").replaceWithText (juce::JSON::toString (r.toVar()));
    EXPECT_EQ (ReferenceSet::fromDirectory (folder).genreNames(), juce::StringArray ({ "Alpha", "test" }));
}
} // namespace
