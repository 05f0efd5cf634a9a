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
#else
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
