// The fast generator's normal sampler: the simulated histograms draw their
// data from it, so its distribution must be the normal one, tails included.
#include "mock/mock_random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fraction of a standard normal beyond |x| (both sides).
double twoSidedTail(double x) { return std::erfc(x / std::sqrt(2.0)); }

TEST(FastRandom, NormalDrawsHaveTheNormalMomentsAndTails) {
  chronode::FastRandom random(20261215);
  const int n = 2'000'000;
  // The thresholds: inside the boxes, on the wedges, at the start of the
  // tail layer (3.4426) and far in the tail.
  const double edges[] = {0.5, 1.0, 2.0, 3.0, 3.4426, 4.0};
  int beyond[6] = {};
  int positive = 0;
  double sum = 0, squares = 0, fourth = 0;
  for (int k = 0; k < n; ++k) {
    double x = random.standardNormal();
    ASSERT_TRUE(std::isfinite(x));
    sum += x;
    squares += x * x;
    fourth += x * x * x * x;
    positive += x > 0;
    for (int e = 0; e < 6; ++e) beyond[e] += std::fabs(x) > edges[e];
  }
  EXPECT_NEAR(sum / n, 0.0, 0.003);
  EXPECT_NEAR(squares / n, 1.0, 0.004);
  EXPECT_NEAR(fourth / n, 3.0, 0.03);
  EXPECT_NEAR(double(positive) / n, 0.5, 0.002);
  for (int e = 0; e < 6; ++e) {
    double expected = twoSidedTail(edges[e]) * n;
    // Five standard deviations of a binomial count.
    EXPECT_NEAR(beyond[e], expected, 5 * std::sqrt(expected) + 1) << "beyond " << edges[e];
  }
}

}  // namespace
