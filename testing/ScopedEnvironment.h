/*
 * Changes process environment variables through one map of earlier values: each setter saves a
 * name's state before touching it, and the destructor replays the map.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vesk::testing
{
// Sets or unsets environment variables for one test and puts every one back
// as it was when the object goes.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    void set (const std::string& name, const std::string& value)
    {
        remember (name);
        ::setenv (name.c_str(), value.c_str(), 1);
    }

    void unset (const std::string& name)
    {
        remember (name);
        ::unsetenv (name.c_str());
    }

private:
    void remember (const std::string& name)
    {
        // Only the first change to a name is saved: setting an unset variable to "1", then "2",
        // still ends with it unset.
        if (saved.count (name) != 0)
            return;
        const char* old = std::getenv (name.c_str());
        // Copied into a string because a later setenv may invalidate getenv's pointer.
        saved[name] = old == nullptr ? std::nullopt : std::optional<std::string> (old);
    }

    // nullopt means the variable was unset, as distinct from set but empty.
    std::map<std::string, std::optional<std::string>> saved;
};
} // namespace vesk::testing
