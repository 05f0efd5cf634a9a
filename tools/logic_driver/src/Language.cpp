#include "tools/logic_driver/src/Language.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Text.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vesk::logic
{
namespace
{
// Old bundles name their localisations in English words.
std::string canonical (const std::string& identifier)
{
    // The keys are lower-case because the lookup comes after lower; "German" and "de" both end up
    // as "de".
    static const std::map<std::string, std::string> legacy {
        { "english", "en" }, { "german", "de" },  { "french", "fr" }, { "japanese", "ja" },
        { "spanish", "es" }, { "italian", "it" }, { "dutch", "nl" },
    };
    std::string text = lower (identifier);
    std::replace (text.begin(), text.end(), '_', '-');
    if (const auto found = legacy.find (text); found != legacy.end())
        return found->second;
    return text;
}

// The part before the first hyphen: "zh-hant-tw" gives "zh". Without a hyphen find returns npos
// and the whole text is kept. The argument must have been through canonical, as an underscore
// would not be seen.
std::string base (const std::string& canonicalIdentifier) { return canonicalIdentifier.substr (0, canonicalIdentifier.find ('-')); }
} // namespace

namespace automation
{
std::string status (Context& ctx, bool ask)
{
    // No code at all and a code not listed below both read as "unknown".
    const auto code = ctx.platform.appleEvents.automationPermission (logicBundleId, ask);
    if (! code)
        return "unknown";
    switch (*code)
    {
        case 0: return "allowed";
        case -1743: return "denied";
        case -1744: return "notAsked";
        case -600: return "logicNotRunning";
        default: return "unknown";
    }
}
} // namespace automation

namespace logic_language
{
// None means the language could not be determined, which problem treats as no obstacle.
std::optional<std::string> current (Context& ctx, const std::optional<std::string>& logicBundle)
{
    if (! logicBundle)
        return std::nullopt;
    auto& localisation = ctx.platform.localisation;
    auto available = localisation.bundleLocalizations (*logicBundle);
    if (! available)
        return std::nullopt;
    // Languages set for the application itself win over the system's list, which is asked for only
    // when there is no such setting.
    auto preferred = localisation.applicationLanguages (logicBundleId);
    return resolve (ctx, std::move (*available), preferred ? *preferred : localisation.systemPreferredLanguages());
}

std::optional<std::string> resolve (Context& ctx, std::vector<std::string> available, const std::vector<std::string>& preferred)
{
    // "Base" is the language-neutral resource folder of a bundle, not a language, and must not be
    // offered as a match. A bundle with nothing else gives none.
    available.erase (std::remove (available.begin(), available.end(), "Base"), available.end());
    if (available.empty())
        return std::nullopt;
    const auto matched = ctx.platform.localisation.preferredLocalizations (available, preferred);
    if (matched.empty())
        return std::nullopt;
    return matched.front();
}

bool isEnglish (const std::string& language)
{
    const auto text = lower (language);
    // The separator is part of the prefix test, so "en-GB" and "en_AU" count as English but a
    // longer code such as "enm" does not.
    return text == "en" || text == "english" || text.rfind ("en-", 0) == 0 || text.rfind ("en_", 0) == 0;
}

// Only the exact value "1" switches the language check off; an unset variable or a value such as
// "true" leaves it on.
bool overridden (Context& ctx) { return ctx.platform.environment.get ("VESKEQ_ALLOW_ANY_LANGUAGE") == std::optional<std::string> ("1"); }

// None means the driver may go ahead: the language is unknown, is English, or the check is
// overridden.
std::optional<std::string> problem (Context& ctx, const std::optional<std::string>& language)
{
    if (! language || isEnglish (*language) || overridden (ctx))
        return std::nullopt;
    // A language without a known English name is shown by its identifier.
    const auto name = ctx.platform.localisation.englishName (*language).value_or (*language);
    return "VeskEQ can drive Logic only when Logic's language is English for now. Logic is showing " + name + ". "
           + "To let VeskEQ add tracks, insert plug-ins and export for you, set Logic Pro to English in System Settings > "
           + "General > Language & Region > Applications, then reopen Logic. Mixing through VeskEQ's plug-ins works in any "
             "language.";
}
} // namespace logic_language

std::vector<std::string> matchLocalizations (const std::vector<std::string>& available,
                                             const std::vector<std::string>& preferred)
{
    if (available.empty())
        return {};
    // Each preferred language goes through all three passes before the next is considered, so a
    // loose match for an earlier one beats an exact match for a later one. With "pt-BR" and "en"
    // available and "pt-PT", "en" preferred, the answer is "pt-BR". The offer is returned in its
    // original spelling, not the canonical one.
    for (const auto& wanted : preferred)
    {
        const auto want = canonical (wanted);
        for (const auto& offer : available)
            if (canonical (offer) == want)
                return { offer };
        // The same language in another region, the plain language first.
        for (const auto& offer : available)
            if (canonical (offer) == base (want))
                return { offer };
        for (const auto& offer : available)
            if (base (canonical (offer)) == base (want))
                return { offer };
    }
    // Nothing preferred fits: plain English if offered, else the first entry. A regional "en-GB"
    // does not count here, so "de", "en-GB" with only "fr" preferred gives "de".
    for (const auto& offer : available)
        if (canonical (offer) == "en")
            return { offer };
    return { available.front() };
}

std::optional<std::string> languageNameInEnglish (const std::string& language)
{
    static const std::map<std::string, std::string> names {
        { "ar", "Arabic" },    { "ca", "Catalan" },   { "cs", "Czech" },      { "da", "Danish" },
        { "de", "German" },    { "el", "Greek" },     { "en", "English" },    { "es", "Spanish" },
        { "fi", "Finnish" },   { "fr", "French" },    { "he", "Hebrew" },     { "hi", "Hindi" },
        { "hu", "Hungarian" }, { "id", "Indonesian" }, { "it", "Italian" },  { "ja", "Japanese" },
        { "ko", "Korean" },    { "ms", "Malay" },     { "nb", "Norwegian Bokmål" }, { "nl", "Dutch" },
        { "pl", "Polish" },    { "pt", "Portuguese" }, { "ro", "Romanian" }, { "ru", "Russian" },
        { "sk", "Slovak" },    { "sv", "Swedish" },   { "th", "Thai" },       { "tr", "Turkish" },
        { "uk", "Ukrainian" }, { "vi", "Vietnamese" }, { "zh", "Chinese" },
    };
    const auto id = canonical (language);
    // Looked up by language alone, so "pt_BR" is "Portuguese" and the region is lost.
    if (const auto found = names.find (base (id)); found != names.end())
        return found->second;
    return std::nullopt;
}
} // namespace vesk::logic
