#include "dsp/Levels.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vesk::dsp
{
namespace
{
// Both loops are plain arithmetic on bit patterns and polynomials, so the
// compiler vectorises them; the library's log and exp would run one sample
// at a time. Their errors (about 1e-12 relative, in double) are far below a
// float's rounding.
constexpr double sqrtTwo = 1.4142135623730951;
constexpr double ln2 = 0.6931471805599453;
constexpr double log2e = 1.4426950408889634;
constexpr double dbPerLn = 8.685889638065037; // 20 / ln 10

inline double naturalLog (float x) noexcept
{
    // x = 2^e m with m in [sqrt(1/2), sqrt(2)); ln m from the series of
    // atanh((m - 1) / (m + 1)), whose argument stays below 0.172.
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const int exponent = (int) (bits >> 23) - 127;
    const std::uint32_t mantissaBits = (bits & 0x007fffffu) | 0x3f800000u;
    float mantissa;
    std::memcpy (&mantissa, &mantissaBits, sizeof mantissa);
    const bool high = mantissa > (float) sqrtTwo;
    const double m = (double) mantissa * (high ? 0.5 : 1.0);
    const double e = (double) (exponent + (int) high);
    const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
    const double series = 1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 * (1.0 / 13))))));
    return e * ln2 + 2.0 * s * series;
}

inline double exponential (double x) noexcept
{
    // e^x = 2^n 2^f with n the nearest integer to x log2(e); 2^f by its Taylor
    // series in f ln 2 (|f| <= 1/2). Beyond +-200 octaves a float is 0 or
    // infinite anyway.
    constexpr double shifter = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    double t = x * log2e;
    t = t < -200.0 ? -200.0 : t;
    t = t > 200.0 ? 200.0 : t;
    const double shifted = t + shifter;
    const double n = shifted - shifter;
    const double y = (t - n) * ln2;
    const double p = 1.0 + y * (1.0 + y * (1.0 / 2 + y * (1.0 / 6 + y * (1.0 / 24 + y * (1.0 / 120 + y * (1.0 / 720 + y * (1.0 / 5040 + y * (1.0 / 40320 + y * (1.0 / 362880 + y * (1.0 / 3628800))))))))));
    std::uint64_t nBits;
    std::memcpy (&nBits, &shifted, sizeof nBits); // n in the low bits
    const std::uint64_t scaleBits = (nBits + 1023u) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return p * scale;
}
} // namespace

VESK_KERNEL_CLONES
void peaksToDb (const float* peaks, float* db, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        db[i] = static_cast<float> (dbPerLn * naturalLog (peaks[i]));
}

namespace
{
#if defined(__GNUC__)
// The vectors stay inside the inlined loop (the compiler's note on their ABI
// comes at the end of the file, so it is off for all of it).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double FourDoubles __attribute__ ((vector_size (32)));
typedef float FourFloats __attribute__ ((vector_size (16)));
typedef std::uint64_t FourBits __attribute__ ((vector_size (32)));

// exponential() of four values, lane for lane the same steps. Written out as
// vectors because the compiler, left to vectorise the plain loop, moves the
// clamps to the end as selects of 0 and infinity, which cost more than the
// clamps themselves.
inline __attribute__ ((always_inline)) FourDoubles exponentials (FourDoubles x) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    FourDoubles t = x * log2e;
    t = t < -200.0 ? FourDoubles {} - 200.0 : t;
    t = t > 200.0 ? FourDoubles {} + 200.0 : t;
    const FourDoubles shifted = t + shifter;
    const FourDoubles n = shifted - shifter;
    const FourDoubles y = (t - n) * ln2;
    const FourDoubles p = 1.0 + y * (1.0 + y * (1.0 / 2 + y * (1.0 / 6 + y * (1.0 / 24 + y * (1.0 / 120 + y * (1.0 / 720 + y * (1.0 / 5040 + y * (1.0 / 40320 + y * (1.0 / 362880 + y * (1.0 / 3628800))))))))));
    const FourBits scaleBits = ((FourBits) shifted + 1023) << 52;
    return p * (FourDoubles) scaleBits;
}
#endif
} // namespace

VESK_KERNEL_CLONES
void dbToGains (const double* db, float* gains, int n) noexcept
{
    int i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4)
    {
        FourDoubles x;
        std::memcpy (&x, db + i, sizeof x);
        const FourFloats g = __builtin_convertvector (exponentials (x * dbToGainFactor), FourFloats);
        std::memcpy (gains + i, &g, sizeof g);
    }
#endif
    for (; i < n; ++i)
        gains[i] = static_cast<float> (exponential (db[i] * dbToGainFactor));
}
} // namespace vesk::dsp
