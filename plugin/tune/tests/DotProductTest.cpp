#include "plugin/tune/DotProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::tune;

namespace
{
// n values drawn evenly from [-1, 1), in the order rng gives them.
std::vector<float> uniformNoise (std::mt19937& rng, size_t n)
{
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = u (rng);
    return v;
}
} // namespace

TEST (DotProduct, AgreesWithThePlainLoopForEveryLengthAndAlignment)
{
    std::mt19937 rng (4);
    const auto a = uniformNoise (rng, 2000), b = uniformNoise (rng, 2000);

    for (int n : { 0, 1, 7, 8, 9, 31, 32, 33, 63, 100, 481, 1600 })
        for (int offset : { 0, 1, 3 })
        {
            const float fast = dotProduct (a.data() + offset, b.data() + 2 * offset, n);
            double exact = 0.0;
            for (int i = 0; i < n; ++i)
                exact += (double) a[(size_t) (i + offset)] * b[(size_t) (i + 2 * offset)];
            EXPECT_NEAR (fast, exact, 1e-5 * std::sqrt ((double) n + 1)) << n << " " << offset;
            EXPECT_NEAR (dotProductScalar (a.data() + offset, b.data() + 2 * offset, n), exact, 1e-4 * std::sqrt ((double) n + 1));
        }
    // A vector with itself is its energy.
    EXPECT_FLOAT_EQ (dotProduct (a.data(), a.data(), 0), 0.0f);
    const std::vector<float> ones (77, 0.5f);
    EXPECT_FLOAT_EQ (dotProduct (ones.data(), ones.data(), 77), 77 * 0.25f);
}

TEST (DotProduct, LagProductsAreTheProductsOfEachLag)
{
    // Eight lags are summed together and handed out by lane: a lag out of
    // place reads as another lag's product, far off the exact one.
    std::mt19937 rng (9);
    const auto x = uniformNoise (rng, 3000);
    struct Case
    {
        int n, firstLag, count;
    };
    // Counts that are not a multiple of eight end in a group of fewer lags;
    // 106 and 22 rows are the detector's split hop at 90 Hz.
    for (const auto& c : { Case { 128, 1, 534 }, Case { 534, 1, 534 }, Case { 13, 5, 9 }, Case { 7, 2, 8 }, Case { 64, 30, 3 },
                           Case { 106, 1, 534 }, Case { 22, 1, 534 }, Case { 5, 3, 5 }, Case { 200, 9, 15 } })
    {
        std::vector<float> out ((size_t) c.count, -99.0f);
        lagDotProducts (x.data(), c.n, c.firstLag, c.count, out.data());
        for (int k = 0; k < c.count; ++k)
        {
            double exact = 0.0;
            for (int i = 0; i < c.n; ++i)
                exact += (double) x[(size_t) i] * x[(size_t) (i + c.firstLag + k)];
            ASSERT_NEAR (out[(size_t) k], exact, 1e-5 * std::sqrt ((double) c.n + 1)) << c.n << " " << c.firstLag << " lag " << k;
        }

        // The same against a second vector: the shifter's reference and segment.
        const float* y = x.data() + 1500;
        crossDotProducts (x.data(), y, c.n, c.count, out.data());
        for (int k = 0; k < c.count; ++k)
        {
            double exact = 0.0;
            for (int i = 0; i < c.n; ++i)
                exact += (double) x[(size_t) i] * y[i + k];
            ASSERT_NEAR (out[(size_t) k], exact, 1e-5 * std::sqrt ((double) c.n + 1)) << c.n << " cross, offset " << k;
        }
    }
}

TEST (DotProduct, EveryLagIsSummedAlikeWhateverTheCount)
{
    // Lags are grouped differently by how many are asked for; each one must
    // still come out bit for bit as when it is asked for alone, or the
    // detector's carried sums would depend on the range searched.
    std::mt19937 rng (21);
    const auto x = uniformNoise (rng, 2000), y = uniformNoise (rng, 2000);
    for (int n : { 3, 8, 22, 106, 128, 203 })
        for (int count : { 16, 23, 40, 534 })
        {
            std::vector<float> all ((size_t) count);
            crossDotProducts (x.data(), y.data(), n, count, all.data());
            for (int k = 0; k < count; ++k)
            {
                float one = 0.0f;
                crossDotProducts (x.data(), y.data() + k, n, 1, &one);
                ASSERT_EQ (all[(size_t) k], one) << n << " rows, " << count << " lags, lag " << k;
            }
        }
}
