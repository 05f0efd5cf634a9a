// The DAW's interface language and the Automation permission.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Language.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// Checks how the driver finds the language the DAW shows, when it refuses to work because of it,
// and how Automation permission codes turn into names. The fixture joins a googletest case with a
// fake run: tests write preferences, environment and codes into desktop, and the functions under
// test read them through ctx. Each test gets a new fixture, but settings made inside one test last
// until that test changes them.
struct LanguageCase : ::testing::Test, fake::FakeRun
{
    LanguageCase() : FakeRun ("status") {}
    const std::string bundle = "/Applications/Logic Pro.app";
};

TEST (DriverLanguage, EnglishIsEnOrEnglishWithOrWithoutARegion)
{
    for (const char* yes : { "en", "EN", "English", "en-GB", "en_US" })
        EXPECT_TRUE (logic_language::isEnglish (yes)) << yes;
    // "eng" shows that a matching prefix is not enough, and "de-en" that the language part counts,
    // not the region.
    for (const char* no : { "eng", "fr", "", "de-en", "Base" })
        EXPECT_FALSE (logic_language::isEnglish (no)) << no;
}

TEST_F (LanguageCase, TheDawsOwnPreferenceDecidesBeforeTheSystems)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> available;
        // Empty means the DAW has no language preference of its own, so the system's list is used.
        std::optional<std::vector<std::string>> appLanguages;
        std::vector<std::string> system;
        std::optional<std::string> expected;
    };
    // "Base" is not a language, so a bundle offering nothing else gives no answer. Regions are
    // dropped when only the plain language is available: fr-CA finds fr before the later en is
    // tried.
    const Row rows[] = {
        { "own preference lists de first", { "Base", "en", "de" }, std::vector<std::string> { "de", "en" }, { "en" }, "de" },
        { "only Base", { "Base" }, std::nullopt, { "de" }, std::nullopt },
        { "no own preference: the system's", { "Base", "en", "fr" }, std::nullopt, { "fr-CA", "en" }, "fr" },
        { "a region falls back to its language", { "en", "de" }, std::vector<std::string> { "de-AT" }, { "en" }, "de" },
    };
    for (const auto& row : rows)
    {
        desktop.localizations[bundle] = row.available;
        // The fake keeps its settings from row to row. Without the erase, the third row would
        // still see the first row's de and en and would not reach the system's list.
        if (row.appLanguages)
            desktop.appLanguages["com.apple.logic10"] = *row.appLanguages;
        else
            desktop.appLanguages.erase ("com.apple.logic10");
        desktop.systemLanguages = row.system;
        EXPECT_EQ (logic_language::current (ctx, bundle), row.expected) << row.what;
    }
    EXPECT_EQ (logic_language::current (ctx, std::nullopt), std::nullopt);
    EXPECT_EQ (logic_language::current (ctx, std::string ("/nowhere")), std::nullopt);
}

TEST_F (LanguageCase, TheRefusalNamesTheLanguageUnlessOverridden)
{
    const auto german = logic_language::problem (ctx, std::string ("de"));
    ASSERT_TRUE (german);
    EXPECT_EQ (*german,
               "VeskEQ can drive Logic only when Logic's language is English for now. Logic is showing German. To let "
               "VeskEQ add tracks, insert plug-ins and export for you, set Logic Pro to English in System Settings > "
               "General > Language & Region > Applications, then reopen Logic. Mixing through VeskEQ's plug-ins works in "
               "any language.");
    // A code without a known display name is shown as it is.
    EXPECT_NE (logic_language::problem (ctx, std::string ("xq"))->find ("Logic is showing xq. "), std::string::npos);
    EXPECT_FALSE (logic_language::problem (ctx, std::string ("en-GB")));
    // An unknown language does not block the driver.
    EXPECT_FALSE (logic_language::problem (ctx, std::nullopt));
    // Setting the variable is not enough: "yes" leaves the refusal in place and "1" lifts it.
    desktop.environment["VESKEQ_ALLOW_ANY_LANGUAGE"] = "yes";
    EXPECT_TRUE (logic_language::problem (ctx, std::string ("de")));
    desktop.environment["VESKEQ_ALLOW_ANY_LANGUAGE"] = "1";
    EXPECT_FALSE (logic_language::problem (ctx, std::string ("de")));
}

TEST_F (LanguageCase, AutomationAnswersMapToTheirNames)
{
    EXPECT_EQ (automation::status (ctx, false), "logicNotRunning");
    // Two different situations share a name: -600 gives the same answer as the call above, made
    // before any code was set. A code without a name of its own, here -50, becomes "unknown".
    const std::pair<int, const char*> rows[] = { { 0, "allowed" }, { -1743, "denied" }, { -1744, "notAsked" },
                                                 { -600, "logicNotRunning" }, { -50, "unknown" } };
    for (const auto& [code, name] : rows)
    {
        desktop.automationCodes["com.apple.logic10"] = code;
        EXPECT_EQ (automation::status (ctx, true), name);
    }
    // The second argument of status reaches the platform's permission query unchanged.
    EXPECT_EQ (desktop.automationAsks.back(), true);
}
} // namespace
} // namespace vesk::logic
