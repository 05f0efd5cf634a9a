#pragma once

#include <array>
#include <cstddef>

namespace vesk::plugin
{
class ParamMap
{
public:
    static constexpr int maxSlots = 64;

    // Automation for one run of samples, indexed by automation slot. value is
    // already multiplied by weight, so a stage blends raw * (1 - w) + value when
    // w > 0 and keeps raw otherwise. A zeroed frame means no automation.
    struct Frame
    {
        std::array<float, maxSlots> value {};
        std::array<float, maxSlots> weight {};

        void clear() noexcept
        {
            value.fill (0.0f);
            weight.fill (0.0f);
        }

        // The value a stage should use for slot given its own raw value.
        float apply (int slot, float raw) const noexcept
        {
            if (slot < 0 || slot >= maxSlots)
                return raw;
            const float w = weight[(std::size_t) slot];
            return w > 0.0f ? raw * (1.0f - w) + value[(std::size_t) slot] : raw;
        }
    };
};
} // namespace vesk::plugin
