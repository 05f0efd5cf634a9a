#pragma once
// What the DAW's control bar shows for tempo and time signature, read as texts.

#include "tools/logic_driver/src/AX.h"
#include "tools/logic_driver/src/Args.h"
#include "tools/logic_driver/src/Result.h"

#include <optional>
#include <string>

namespace vesk::logic
{
class Context;

namespace tempo
{
struct Reading
{
    std::optional<std::string> tempoText;
    std::optional<std::string> signatureText;
};

Result<JsonObject> command (Context& ctx, const Args& args);
Reading read (const AX& projectWindow);
bool mentions (const AX& element, const std::string& word);
std::optional<std::string> text (const AX& element, const std::string& separator);
std::string dumpControlBar (const AX& projectWindow);
// Whether a value opens with a signature such as "4/4" or " 12 / 8".
bool looksLikeSignature (const std::string& value);
} // namespace tempo
} // namespace vesk::logic
