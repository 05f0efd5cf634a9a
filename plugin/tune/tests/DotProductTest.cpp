#include "plugin/tune/DotProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::tune;

TEST (DotProduct, AgreesWithThePlainLoopForEveryLengthAndAlignment)
{
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> a (2000), b (2000);
    for (auto& v : a)
        v = u (rng);
    for (auto& v : b)
        v = u (rng);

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
