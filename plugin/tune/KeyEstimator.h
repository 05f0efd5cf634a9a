#pragma once

#include "dsp/Keys.h"

#include <array>
#include <cstddef>
#include <atomic>

namespace vesk::tune
{
// The key of the sung melody: a leaky histogram (20 s memory) of the pitch
// classes of stable, confident voiced hops, matched against the key profiles.
// update runs on the audio thread; estimate may be read from another thread
// (each bin is stored and loaded whole).
class KeyEstimator
{
public:
    void prepare (double hopRate) noexcept;
    void reset() noexcept;
    void update (float note, float confidence, bool voiced) noexcept;
    vesk::dsp::keys::KeyReading estimate() const noexcept;

    float binValue (int pitchClass) const noexcept { return histogram[(std::size_t) pitchClass].load (std::memory_order_relaxed); }

private:
    std::array<std::atomic<float>, 12> histogram {};
    float decay = 1.0f;
    float saturation = 1.0f;
    float lastNote = 0.0f;
    int stableHops = 0;
};
} // namespace vesk::tune
