/*
 * Interleaves two channels, passes them to libebur128 in one call and returns the integrated
 * loudness in LUFS, or the loudness range in LU if range is set.
 */
#pragma once

#include <ebur128.h>

#include <vector>

// libebur128 as the independent loudness meter of the tests.
namespace vesk::brain::mixtest
{
inline double ebur128Loudness (const std::vector<float>& left, const std::vector<float>& right, double fs, bool range = false)
{
    auto* state = ebur128_init (2, (unsigned long) fs, range ? EBUR128_MODE_LRA : EBUR128_MODE_I);
    // Sized and filled by left, so right must hold at least as many samples.
    std::vector<float> interleaved (left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    ebur128_add_frames_float (state, interleaved.data(), left.size());
    double value = 0.0;
    if (range)
        ebur128_loudness_range (state, &value);
    else
        ebur128_loudness_global (state, &value);
    ebur128_destroy (&state);
    return value;
}
} // namespace vesk::brain::mixtest
