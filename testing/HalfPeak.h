#pragma once

// Made-up material scaled so its peak sits at half of full scale, however
// loud it came out of its generator.

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::testing
{
inline void scaleToHalfPeak (std::vector<float>& out)
{
    float peak = 0.0f;
    for (float v : out)
        peak = std::max (peak, std::abs (v));
    if (peak > 0.0f)
        for (auto& v : out)
            v *= 0.5f / peak;
}
} // namespace vesk::testing
