#pragma once

namespace vesk::tune
{
// Single-precision dot product of two float vectors with unit strides: the
// inner loop of the pitch detector's difference function and of the shifter's
// mark tracking. Vectorised (eight lanes, four accumulators); on x86-64 the
// widest of AVX2 and SSE2 is picked at load time. Every build sums in the same
// lane order, so results do not depend on the machine.
float dotProduct (const float* a, const float* b, int n) noexcept;

// Dot products of x[0, n) with x shifted by each lag from firstLag to
// firstLag + count - 1, into out[0, count): the difference function's
// autocorrelation. Eight lags share each load of x, and a load of the lagged
// vector serves two blocks of rows, which makes it over twice as fast as one
// dotProduct per lag. Where the processor has fused multiply-add
// it is used, so the sums agree with dotProduct's to float rounding only.
void lagDotProducts (const float* x, int n, int firstLag, int count, float* out) noexcept;

// Dot products of x[0, n) with y[k, k + n) for each k in [0, count): the
// same kernel with the second vector apart (lagDotProducts is this with y a
// lag into x).
void crossDotProducts (const float* x, const float* y, int n, int count, float* out) noexcept;

// The plain loop, kept to check and to measure the vectorised one against.
float dotProductScalar (const float* a, const float* b, int n) noexcept;

using DotProductFunction = float (*) (const float*, const float*, int) noexcept;
} // namespace vesk::tune
