#include "tools/logic_driver/src/Language.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vesk::logic
{
namespace
{
std::string lower (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

// Old bundles name their localisations in English words.
std::string canonical (const std::string& identifier)
{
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

std::string base (const std::string& canonicalIdentifier) { return canonicalIdentifier.substr (0, canonicalIdentifier.find ('-')); }
} // namespace

std::vector<std::string> matchLocalizations (const std::vector<std::string>& available,
                                             const std::vector<std::string>& preferred)
{
    if (available.empty())
        return {};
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
    if (const auto found = names.find (base (id)); found != names.end())
        return found->second;
    return std::nullopt;
}
} // namespace vesk::logic
