#pragma once
// The DAW's interface language, whether it counts as English, and the
// permission to send it Apple events.

#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
class Context;

// The platform's localisation matching, for layers that have none of their
// own: the available localisation that best fits the preferred languages.
std::vector<std::string> matchLocalizations (const std::vector<std::string>& available,
                                             const std::vector<std::string>& preferred);
// The English name of a language identifier ("de" is German), where known.
std::optional<std::string> languageNameInEnglish (const std::string& language);
} // namespace vesk::logic
