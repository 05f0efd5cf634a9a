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

    // The next n reads of read (d), each made before its own write: with
    // d >= n every one lies before the first of those writes, so they can be
    // taken before any of them. Points into the ring where the run does not
    // cross its end, else at a copy in scratch; valid until the next write.
    const float* readRun (int d, float* scratch, int n) const noexcept
    {
        const int from = wrap (position - d);
        if (from + n <= length)
            return buffer.data() + from;
        const int first = length - from;
        std::copy (buffer.begin() + from, buffer.end(), scratch);
        std::copy (buffer.begin(), buffer.begin() + (n - first), scratch + first);
        return scratch;
    }

    // The next n taps of tap (t), each made after its own write, t > n.
    const float* tapRun (int t, float* scratch, int n) const noexcept { return readRun (std::min (length - 2, t) - 1, scratch, n); }

    // read (d) as it is made before the write i samples from now (0 <= i < d).
    float readAhead (int d, int i) const noexcept
    {
        int index = position + i - d;
        index += index < 0 ? length : 0;
        return buffer[(size_t) index];
    }

    // n writes in a row.
    void writeRun (const float* x, int n) noexcept
    {
        const int first = std::min (n, length - position);
        std::copy (x, x + first, buffer.begin() + position);
        std::copy (x + first, x + n, buffer.begin());
        position += n;
        position -= position >= length ? length : 0;
    }

    int size() const noexcept { return length; }

private:
    int wrap (int index) const noexcept { return index < 0 ? index + length : index; }

    std::vector<float> buffer;
    int length = 0;
    int position = 0;
};
} // namespace vesk::dsp
