#pragma once

#include <algorithm>
#include <vector>

namespace vesk::dsp
{
// A ring of floats whose size is a power of two, so every index wraps with a mask.
class DelayLine
{
public:
    // The smallest power of two larger than minimumLength.
    static int sizeAbove (int minimumLength) noexcept
    {
        int size = 1;
        while (size <= minimumLength)
            size <<= 1;
        return size;
    }

    // Sizes the ring to the smallest power of two larger than minimumLength and zeroes it.
    void allocate (int minimumLength)
    {
        buffer.assign ((size_t) sizeAbove (minimumLength), 0.0f);
        mask = (int) buffer.size() - 1;
        position = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        position = 0;
    }

    // Made before the write of the current sample: the sample written d samples ago.
    float read (int d) const noexcept { return buffer[(size_t) ((position - d) & mask)]; }

    // Between d and d + 1 samples back, by the fraction.
    float readInterpolated (int d, float fraction) const noexcept
    {
        const float a = read (d);
        return a + (read (d + 1) - a) * fraction;
    }

    // Writes the current sample and advances to the next write position.
    void write (float x) noexcept
    {
        buffer[(size_t) position] = x;
        position = (position + 1) & mask;
    }

    // An output tap of length n, read after the write: (next write position - n),
    // the length limited to what the ring holds.
    float tap (int n) const noexcept { return buffer[(size_t) ((position - std::min (mask - 1, n)) & mask)]; }

    int size() const noexcept { return (int) buffer.size(); }
    int wrapMask() const noexcept { return mask; }

private:
    std::vector<float> buffer;
    int mask = 0;
    int position = 0;
};
} // namespace vesk::dsp
