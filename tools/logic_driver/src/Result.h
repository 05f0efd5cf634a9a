#pragma once
// The driver's one failure value and the outcome type that carries it.

#include "tools/logic_driver/src/Json.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::logic
{
struct DriverError
{
    std::string step;
    std::string message;
    JsonObject details;
};

inline DriverError driverError (std::string step, std::string message, JsonObject details = {})
{
    return { std::move (step), std::move (message), std::move (details) };
}

// A list of texts as the driver's messages write it: ["a", "b \"c\""].
inline std::string quotedList (const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i)
    {
        if (i > 0)
            out += ", ";
        out += '"';
        for (const char c : texts[i])
        {
            if (c == '\n')
            {
                out += "\\n";
                continue;
            }
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

struct Done
{
};

// Either a value or the DriverError that stopped the work.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result (T v) : state (std::in_place_index<0>, std::move (v)) {}
    Result (DriverError e) : state (std::in_place_index<1>, std::move (e)) {}

    explicit operator bool() const { return state.index() == 0; }
    bool ok() const { return state.index() == 0; }

    T& operator*() & { return std::get<0> (state); }
    const T& operator*() const& { return std::get<0> (state); }
    T&& operator*() && { return std::get<0> (std::move (state)); }
    T* operator->() { return &std::get<0> (state); }
    const T* operator->() const { return &std::get<0> (state); }

    const DriverError& error() const& { return std::get<1> (state); }
    DriverError&& error() && { return std::get<1> (std::move (state)); }

private:
    std::variant<T, DriverError> state;
};

using Status = Result<Done>;

inline Status success() { return Done {}; }
} // namespace vesk::logic

// Passes a failure on to the caller unchanged.
#define VESK_TRY(expression)                               \
    do                                                     \
    {                                                      \
        if (auto vesk_try_result = (expression); ! vesk_try_result) \
            return std::move (vesk_try_result).error();   \
    } while (false)

// Declares `name` as the value of a Result, or passes its failure on.
#define VESK_TRY_VALUE(name, expression)                   \
    auto name##_result = (expression);                     \
    if (! name##_result)                                   \
        return std::move (name##_result).error();          \
    auto name = std::move (*name##_result)
