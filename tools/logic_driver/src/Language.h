#pragma once
// The DAW's interface language, whether it counts as English, and the
// permission to send it Apple events.

#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
class Context;

namespace automation
{
// "allowed", "denied", "notAsked", "logicNotRunning" or "unknown".
std::string status (Context& ctx, bool ask);
} // namespace automation

namespace logic_language
{
std::optional<std::string> current (Context& ctx, const std::optional<std::string>& logicBundle);
std::optional<std::string> resolve (Context& ctx, std::vector<std::string> available, const std::vector<std::string>& preferred);
bool isEnglish (const std::string& language);
bool overridden (Context& ctx);
std::optional<std::string> problem (Context& ctx, const std::optional<std::string>& language);
} // namespace logic_language

// The platform's localisation matching, for layers that have none of their
// own: the available localisation that best fits the preferred languages.
std::vector<std::string> matchLocalizations (const std::vector<std::string>& available,
                                             const std::vector<std::string>& preferred);
// The English name of a language identifier ("de" is German), where known.
std::optional<std::string> languageNameInEnglish (const std::string& language);
} // namespace vesk::logic
