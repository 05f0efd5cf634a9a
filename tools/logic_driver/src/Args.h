#pragma once
// The options of one run: "--name value" pairs and bare "--name" flags.

#include "tools/logic_driver/src/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::logic
{
struct Args
{
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    static Result<Args> parse (const std::vector<std::string>& arguments);

    Result<std::optional<std::int64_t>> integer (const std::string& name) const;
    Result<std::string> requireString (const std::string& name) const;
    bool has (const std::string& name) const;
    std::optional<std::string> text (const std::string& name) const;
};
} // namespace vesk::logic
