#pragma once
// A reader of JSON text into the driver's values, for the test scenarios.

#include "tools/logic_driver/src/Json.h"

#include <optional>
#include <string_view>

namespace vesk::logic::fake
{
std::optional<Json> parseJson (std::string_view text);
}
