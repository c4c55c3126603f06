// Known answers: generated files of known physics replayed into the
// measurements, each result checked against what the sources were set to,
// within its statistical error.
#include <gmock/gmock.h>

#include <cmath>
#include <numeric>

#include "library_fixture.h"
#include "tag_sources.h"

namespace nativetest {
namespace {

namespace tags = chronode::tags;
constexpr int UNUSED = chronode::CHANNEL_UNUSED;
constexpr std::int64_t kSecond = 1'000'000'000'000;

std::string generate(const std::string& path, std::vector<std::unique_ptr<tags::TagSource>> sources) {
  tags::writeMerged(path, std::move(sources));
  return path;
}

std::vector<double> numbers(const Value& v) {
  std::vector<double> out;
  for (const auto& x : v) out.push_back(x.get<double>());
  return out;
}

TEST_F(VirtualDeviceTest, CountRatesMatchTheSourcesWithinThreeSigma) {
  const double rates[] = {1e5, 3e4, 5e3};
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  for (int c = 1; c <= 3; ++c) sources.push_back(tags::poissonSource(40 + c, kSecond / 2, c, rates[c - 1]));
  const std::string file = generate(folder.file("poisson.cntags"), std::move(sources));
  auto countrate = create("Countrate", {Value::array({1, 2, 3})});
  auto counter = create("Counter", {Value::array({1, 2, 3}), kSecond / 10, 4});
  replay(file);
  const double seconds = countrate->call("getCaptureDuration").get<double>() / 1e12;
  EXPECT_NEAR(seconds, 0.5, 1e-3);
  const auto measured = numbers(plain(countrate->call("getData")));
  Value bins = plain(counter->call("getData"));
  for (int k = 0; k < 3; ++k) {
    const double expected = rates[k] * seconds;
    EXPECT_NEAR(measured[k] * seconds, expected, 3 * std::sqrt(expected)) << "channel " << k + 1;
    // Four complete 100 ms bins (the fifth is still open at the end).
    for (const auto& n : bins[k]) EXPECT_NEAR(n.get<double>(), rates[k] / 10, 3 * std::sqrt(rates[k] / 10));
  }
}

TEST_F(VirtualDeviceTest, CorrelationPeakSitsAtTheDelayWithThePairCount) {
  const double pairRate = 1e4, background = 5e4, delay = 1500;
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  sources.push_back(tags::pairSource(7, kSecond, 1, 2, pairRate, delay, 0));
  sources.push_back(tags::poissonSource(8, kSecond, 1, background));
  sources.push_back(tags::poissonSource(9, kSecond, 2, background));
  const std::string file = generate(folder.file("pairs.cntags"), std::move(sources));
  auto correlation = create("Correlation", {1, 2, 100, 101});
  auto rates = create("Countrate", {Value::array({1, 2})});
  replay(file);
  const auto counts = numbers(plain(correlation->call("getData")));
  const auto index = numbers(plain(correlation->call("getIndex")));
  const auto peak = std::max_element(counts.begin(), counts.end()) - counts.begin();
  EXPECT_EQ(index[peak], delay);
  // The pairs plus the accidental coincidences of the singles, N1·N2·w/T.
  const auto totals = numbers(plain(rates->call("getCountsTotal")));
  const double seconds = rates->call("getCaptureDuration").get<double>() / 1e12;
  const double accidental = totals[0] * totals[1] * 100e-12 / seconds;
  const double expected = pairRate * seconds + accidental;
  EXPECT_NEAR(counts[peak], expected, 4 * std::sqrt(expected));
  // Away from the peak only accidentals: g2 near 1.
  const auto g2 = numbers(plain(correlation->call("getDataNormalized")));
  const double wings = (std::accumulate(g2.begin(), g2.begin() + 20, 0.0)) / 20;
  EXPECT_NEAR(wings, 1.0, 5 / std::sqrt(accidental * 20));
}

TEST_F(VirtualDeviceTest, FittedFluorescenceLifetimeIsWithinTwoPercent) {
  const double lifetime = 2500, delay = 3000, jitter = 30;
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  sources.push_back(tags::laserSource(11, kSecond / 20, 1, 2, 1e7, lifetime, 0.2, delay, jitter));
  const std::string file = generate(folder.file("laser.cntags"), std::move(sources));
  auto histogram = create("Histogram", {2, 1, 10, 10000});
  replay(file);
  const auto counts = numbers(plain(histogram->call("getData")));
  // Maximum-likelihood fit of the tail, well past the instrument response:
  // for an exponential the mean time beyond any point is the lifetime.
  const double from = delay + 6 * jitter;
  double n = 0, sum = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    const double t = (double(i) + 0.5) * 10;
    if (t < from) continue;
    n += counts[i];
    sum += counts[i] * (t - from);
  }
  ASSERT_GT(n, 1e4);
  EXPECT_NEAR(sum / n, lifetime, 0.02 * lifetime);
  // And nothing before the laser pulse reached the detector.
  EXPECT_EQ(std::accumulate(counts.begin(), counts.begin() + int((delay - 6 * jitter) / 10), 0.0), 0);
}

TEST_F(VirtualDeviceTest, AntibunchedEmitterHasG2AtZeroBelowOneTenth) {
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  sources.push_back(tags::antibunchedSource(13, kSecond / 2, 1, 2, 2e7, 1000, 0.1, 0));
  const std::string file = generate(folder.file("antibunched.cntags"), std::move(sources));
  auto correlation = create("Correlation", {1, 2, 100, 201});
  auto logBins = create("HistogramLogBins", {2, 1, -10, -7, 10});
  replay(file);
  const auto g2 = numbers(plain(correlation->call("getDataNormalized")));
  const auto index = numbers(plain(correlation->call("getIndex")));
  ASSERT_EQ(index[100], 0);
  EXPECT_LT(g2[100], 0.1);
  // Beyond a few correlation times (about 1 ns) the photons are independent:
  // 8 to 10 ns either side, about 1000 coincidences each.
  EXPECT_NEAR(std::accumulate(g2.begin(), g2.begin() + 20, 0.0) / 20, 1.0, 0.15);
  EXPECT_NEAR(std::accumulate(g2.end() - 20, g2.end(), 0.0) / 20, 1.0, 0.15);
  // The one-sided log-bin g2 climbs from the dip (100 to 300 ps) to 1.
  const auto logG2 = numbers(plain(logBins->call("getDataNormalizedG2")));
  EXPECT_LT(std::accumulate(logG2.begin(), logG2.begin() + 5, 0.0) / 5, 0.35);
  EXPECT_NEAR(logG2.back(), 1.0, 0.1);
}

TEST_F(VirtualDeviceTest, OnePassFeedsMarkersScopeAndTwoDimensionalHistogram) {
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  sources.push_back(tags::markerSource(1, kSecond / 100, 3, 1000, 0));       // every 1 ms
  sources.push_back(tags::markerSource(2, kSecond / 100, 1, 10000, 50000));  // every 100 µs
  sources.back()->setPulseWidth(20000);
  const std::string file = generate(folder.file("markers.cntags"), std::move(sources));
  auto between = create("CountBetweenMarkers", {1, 3, UNUSED, 5});
  auto scope = create("Scope", {Value::array({1}), 3, 200000});
  auto twoD = create("Histogram2D", {3, 1, -1, 10000, 10000, 10, 10});
  replay(file);
  // Ten pulses between consecutive markers, 1 ms apart.
  EXPECT_EQ(plain(between->call("getData")), Value::array({10, 10, 10, 10, 10}));
  EXPECT_EQ(plain(between->call("getBinWidths")),
            Value::array({1000000000, 1000000000, 1000000000, 1000000000, 1000000000}));
  EXPECT_EQ(between->call("ready"), true);
  // The last capture, 200 ns from a marker: low since the pulse before,
  // high from 50 to 70 ns.
  Value trace = plain(scope->call("getData"))[0];
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0], Value::parse(R"({"time": 0, "state": 2})"));
  EXPECT_EQ(trace[1], Value::parse(R"({"time": 50000, "state": 1})"));
  EXPECT_EQ(trace[2], Value::parse(R"({"time": 70000, "state": 2})"));
  // Rising edge 50 ns and falling edge 70 ns after each of the ten markers.
  Value grid = plain(twoD->call("getData"));
  EXPECT_EQ(grid[5][7], 10);
}

}  // namespace
}  // namespace nativetest
