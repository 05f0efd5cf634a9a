#include "plugin/tune/DotProduct.h"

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
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
void lagDotProducts (const float* x, int n, int firstLag, int count, float* out) noexcept
{
    const auto reduce = [] (Lanes v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); };
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const float* b = x + firstLag + k;
        Lanes s0 {}, s1 {}, s2 {}, s3 {}, s4 {}, s5 {}, s6 {}, s7 {};
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const Lanes a = load (x + i);
            s0 += a * load (b + i);
            s1 += a * load (b + i + 1);
            s2 += a * load (b + i + 2);
            s3 += a * load (b + i + 3);
            s4 += a * load (b + i + 4);
            s5 += a * load (b + i + 5);
            s6 += a * load (b + i + 6);
            s7 += a * load (b + i + 7);
        }
        float sums[8] = { reduce (s0), reduce (s1), reduce (s2), reduce (s3), reduce (s4), reduce (s5), reduce (s6), reduce (s7) };
        for (int l = 0; l < 8; ++l)
        {
            for (int j = i; j < n; ++j)
                sums[l] += x[j] * b[j + l];
            out[k + l] = sums[l];
        }
    }
    for (; k < count; ++k)
        out[k] = dotProduct (x, x + firstLag + k, n);
}
#else
void lagDotProducts (const float* x, int n, int firstLag, int count, float* out) noexcept
{
    for (int k = 0; k < count; ++k)
        out[k] = dotProduct (x, x + firstLag + k, n);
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

float dotProductScalar (const float* a, const float* b, int n) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
} // namespace vesk::tune
