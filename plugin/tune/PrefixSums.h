#pragma once

// Sums over float signals in double for the detector and the shifter.
namespace vesk::tune
{
// out[i] = the sum of f (x[0]) .. f (x[i - 1]), out[0] = 0: four quarters
// summed side by side (one chain of additions would wait on each one), then
// each quarter lifted by the total of the ones before it.
template <typename F>
inline void prefixSums (const float* x, int n, double* out, F f) noexcept
{
    out[0] = 0.0;
    const int q = n / 4;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double* o = out + 1;
    for (int i = 0; i < q; ++i)
    {
        s0 += f (x[i]);
        s1 += f (x[q + i]);
        s2 += f (x[2 * q + i]);
        s3 += f (x[3 * q + i]);
        o[i] = s0;
        o[q + i] = s1;
        o[2 * q + i] = s2;
        o[3 * q + i] = s3;
    }
    for (int i = 4 * q; i < n; ++i)
    {
        s3 += f (x[i]);
        o[i] = s3;
    }
    for (int part = 1; part < 4; ++part)
    {
        const double lift = o[part * q - 1];
        const int end = part < 3 ? (part + 1) * q : n;
        for (int i = part * q; i < end; ++i)
            o[i] += lift;
    }
}

// The sum of x[i] squared over [0, n): four sums side by side, then
// (0 + 1) + (2 + 3).
inline double sumOfSquares (const float* x, int n) noexcept
{
    double part[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            part[k] += (double) x[i + k] * x[i + k];
    for (; i < n; ++i)
        part[0] += (double) x[i] * x[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}
} // namespace vesk::tune
