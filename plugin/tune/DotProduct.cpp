#include "plugin/tune/DotProduct.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cstring>

namespace vesk::tune
{
#if defined(__GNUC__)
// The helpers below are inlined; their vector type never crosses an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace
{
typedef float Lanes __attribute__ ((vector_size (32)));

inline __attribute__ ((always_inline)) Lanes load (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v); // unaligned
    return v;
}
} // namespace

// The clones' resolver runs while the library is relocated, before a
// sanitizer's runtime is ready for instrumented code, so sanitizer builds
// keep the one default version.
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
float dotProduct (const float* a, const float* b, int n) noexcept
{
    Lanes s0 {}, s1 {}, s2 {}, s3 {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        s0 += load (a + i) * load (b + i);
        s1 += load (a + i + 8) * load (b + i + 8);
        s2 += load (a + i + 16) * load (b + i + 16);
        s3 += load (a + i + 24) * load (b + i + 24);
    }
    for (; i + 8 <= n; i += 8)
        s0 += load (a + i) * load (b + i);

    const Lanes s = (s0 + s1) + (s2 + s3);
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
typedef int Picks __attribute__ ((vector_size (32)));

// Lane l of the result is the sum of s_l's lanes, as
// ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)).
inline __attribute__ ((always_inline)) Lanes sumEachLane (Lanes s0, Lanes s1, Lanes s2, Lanes s3, Lanes s4, Lanes s5, Lanes s6,
                                                          Lanes s7) noexcept
{
    const auto pairs = [] (Lanes u, Lanes v) {
        return __builtin_shuffle (u, v, Picks { 0, 8, 2, 10, 4, 12, 6, 14 }) + __builtin_shuffle (u, v, Picks { 1, 9, 3, 11, 5, 13, 7, 15 });
    };
    const auto quads = [] (Lanes u, Lanes v) {
        return __builtin_shuffle (u, v, Picks { 0, 1, 8, 9, 4, 5, 12, 13 }) + __builtin_shuffle (u, v, Picks { 2, 3, 10, 11, 6, 7, 14, 15 });
    };
    const Lanes q0 = quads (pairs (s0, s1), pairs (s2, s3)), q1 = quads (pairs (s4, s5), pairs (s6, s7));
    return __builtin_shuffle (q0, q1, Picks { 0, 1, 2, 3, 8, 9, 10, 11 }) + __builtin_shuffle (q0, q1, Picks { 4, 5, 6, 7, 12, 13, 14, 15 });
}

// The sums of x[0, n) with b + o[l] for the eight lanes l, lane l holding sum
// l, and the row at which the rows of eight ended. Each sum is summed as
// ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)) over its lanes, like dotProduct's:
// pairs, then pairs of pairs, then the halves.
inline __attribute__ ((always_inline)) Lanes laneSums (const float* x, const float* b, int n, const int (&o)[8], int& rowsDone) noexcept
{
    Lanes s0 {}, s1 {}, s2 {}, s3 {}, s4 {}, s5 {}, s6 {}, s7 {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const Lanes a = load (x + i);
        s0 += a * load (b + i + o[0]);
        s1 += a * load (b + i + o[1]);
        s2 += a * load (b + i + o[2]);
        s3 += a * load (b + i + o[3]);
        s4 += a * load (b + i + o[4]);
        s5 += a * load (b + i + o[5]);
        s6 += a * load (b + i + o[6]);
        s7 += a * load (b + i + o[7]);
    }
    rowsDone = i;
    return sumEachLane (s0, s1, s2, s3, s4, s5, s6, s7);
}

// The same sums for the lags 0 .. 3 and 8 .. 11 past b. Lag 8 + l of one
// block of rows reads what lag l of the next block reads, so those four
// loads are kept for the next block: five loads for eight products, against
// nine for eight neighbouring lags. Each lag is summed in the same order.
inline __attribute__ ((always_inline)) Lanes splitLaneSums (const float* x, const float* b, int n, int& rowsDone) noexcept
{
    Lanes s0 {}, s1 {}, s2 {}, s3 {}, s4 {}, s5 {}, s6 {}, s7 {};
    int i = 0;
    if (n >= 8)
    {
        Lanes c0 = load (b), c1 = load (b + 1), c2 = load (b + 2), c3 = load (b + 3);
        for (; i + 8 <= n; i += 8)
        {
            const Lanes a = load (x + i);
            s0 += a * c0;
            s1 += a * c1;
            s2 += a * c2;
            s3 += a * c3;
            c0 = load (b + i + 8);
            c1 = load (b + i + 9);
            c2 = load (b + i + 10);
            c3 = load (b + i + 11);
            s4 += a * c0;
            s5 += a * c1;
            s6 += a * c2;
            s7 += a * c3;
        }
    }
    rowsDone = i;
    return sumEachLane (s0, s1, s2, s3, s4, s5, s6, s7);
}

VESK_KERNEL_CLONES
void crossDotProducts (const float* x, const float* y, int n, int count, float* out) noexcept
{
    static constexpr int lanes[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
    int k = 0;
    for (; k + 16 <= count; k += 16)
    {
        // Sixteen lags as 0 .. 3 with 8 .. 11, then 4 .. 7 with 12 .. 15.
        const float* b = y + k;
        int i = 0;
        const Lanes first = splitLaneSums (x, b, n, i);
        const Lanes second = splitLaneSums (x, b + 4, n, i);
        Lanes low = __builtin_shuffle (first, second, Picks { 0, 1, 2, 3, 8, 9, 10, 11 });
        Lanes high = __builtin_shuffle (first, second, Picks { 4, 5, 6, 7, 12, 13, 14, 15 });
        for (int j = i; j < n; ++j)
        {
            low += x[j] * load (b + j);
            high += x[j] * load (b + j + 8);
        }
        std::memcpy (out + k, &low, sizeof low);
        std::memcpy (out + k + 8, &high, sizeof high);
    }
    for (; k + 8 <= count; k += 8)
    {
        const float* b = y + k;
        int i = 0;
        Lanes all = laneSums (x, b, n, lanes, i);
        // The last rows, fewer than eight, row by row onto every lag at once.
        for (int j = i; j < n; ++j)
            all += x[j] * load (b + j);
        std::memcpy (out + k, &all, sizeof all);
    }
    if (k < count)
    {
        // Fewer than eight lags left: the spare lanes repeat the last lag, so
        // no load reaches past it, and the last rows go lag by lag.
        const int left = count - k;
        int o[8];
        for (int l = 0; l < 8; ++l)
            o[l] = std::min (l, left - 1);
        const float* b = y + k;
        int i = 0;
        const Lanes all = laneSums (x, b, n, o, i);
        for (int l = 0; l < left; ++l)
        {
            float sum = all[l];
            for (int j = i; j < n; ++j)
                sum += x[j] * b[j + l];
            out[k + l] = sum;
        }
    }
}
#else
void crossDotProducts (const float* x, const float* y, int n, int count, float* out) noexcept
{
    for (int k = 0; k < count; ++k)
        out[k] = dotProduct (x, y + k, n);
}

float dotProduct (const float* a, const float* b, int n) noexcept
{
    // Four independent sums let the compiler vectorise and pipeline.
    float s[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            s[k] += a[i + k] * b[i + k];
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
#endif

void lagDotProducts (const float* x, int n, int firstLag, int count, float* out) noexcept
{
    crossDotProducts (x, x + firstLag, n, count, out);
}

float dotProductScalar (const float* a, const float* b, int n) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
} // namespace vesk::tune
