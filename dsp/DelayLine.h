#pragma once

#include <algorithm>
#include <vector>

namespace vesk::dsp
{
// A ring of floats sized exactly to the longest delay asked for (a power of
// two would double a two-second line's memory for nothing); an index wraps
// with one comparison.
class DelayLine
{
public:
    // The ring's size for a minimum length: one more, so a read minimumLength
    // back before the write still finds the sample.
    static int sizeAbove (int minimumLength) noexcept { return std::max (2, minimumLength + 1); }

    // Sizes the ring to sizeAbove (minimumLength) and zeroes it.
    void allocate (int minimumLength)
    {
        buffer.assign ((size_t) sizeAbove (minimumLength), 0.0f);
        length = (int) buffer.size();
        position = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        position = 0;
    }

    // Made before the write of the current sample: the sample written d
    // samples ago, d in [0, size).
    float read (int d) const noexcept { return buffer[(size_t) wrap (position - d)]; }

    // Between d and d + 1 samples back, by the fraction (d + 1 < size).
    float readInterpolated (int d, float fraction) const noexcept
    {
        const float a = read (d);
        return a + (read (d + 1) - a) * fraction;
    }

    // Writes the current sample and advances to the next write position.
    void write (float x) noexcept
    {
        buffer[(size_t) position] = x;
        position = position + 1 < length ? position + 1 : 0;
    }

    // An output tap of length n, read after the write: (next write position - n),
    // the length limited to what the ring holds.
    float tap (int n) const noexcept { return buffer[(size_t) wrap (position - std::min (length - 2, n))]; }

    int size() const noexcept { return length; }

private:
    int wrap (int index) const noexcept { return index < 0 ? index + length : index; }

    std::vector<float> buffer;
    int length = 0;
    int position = 0;
};
} // namespace vesk::dsp
