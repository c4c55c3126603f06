// Live feeds: the generator's sources in real time through the device's
// input settings, changed while they run, and the test signal.
#include <gmock/gmock.h>

#include "errors.h"
#include "library_fixture.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;

std::vector<std::int64_t> counts(chronode::Measurement& countrate) {
  std::vector<std::int64_t> out;
  for (const auto& v : plain(countrate.call("getCountsTotal"))) out.push_back(v.get<std::int64_t>());
  return out;
}

// Waits until the live feed has reached that much of its time (5 s at most).
void waitForTime(chronode::Device& device, std::int64_t ps) {
  for (int i = 0; i < 1000 && device.call("getReplayProgress")["time"].get<std::int64_t>() < ps; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Value poisson(int channel, double rate) { return {{"kind", "poisson"}, {"channel", channel}, {"rate", rate}}; }

TEST_F(VirtualDeviceTest, ALiveFeedRunsInRealTimeAndChangesItsSourcesWhileItRuns) {
  auto rates = create("Countrate", {Value::array({1, 2})});
  auto corr = create("Correlation", {1, 2, 100, 100});
  const Value pairs = {{"kind", "pairs"}, {"channel_1", 1}, {"channel_2", 2}, {"rate", 2e5}, {"delay", 2000}};
  const auto started = std::chrono::steady_clock::now();
  Value progress = device->call("startLive", {Value::array({pairs})});
  EXPECT_EQ(progress["live"], true);
  EXPECT_EQ(progress["state"], "running");
  EXPECT_EQ(progress["file"], Value());
  waitForTime(*device, 100'000'000'000);  // 0.1 s
  // Real time: 0.1 s of tags take 0.1 s.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(95));
  // The source's defaults are in its record.
  Value expected = pairs;
  expected["jitter"] = 0.0;
  expected["pulse_width"] = 0;
  EXPECT_EQ(device->call("getLiveSources"), Value::array({expected}));

  // Every pair 2 ns apart: the bin at +2 ns holds them, beside the few
  // chance coincidences of different pairs.
  const Value data = plain(corr->call("getData"));
  std::int64_t correlated = 0;
  for (const auto& v : data) correlated += v.get<std::int64_t>();
  EXPECT_GT(correlated, 10'000);
  EXPECT_GT(double(data[70].get<std::int64_t>()), 0.98 * double(correlated)) << "the pairs' bin [2000, 2100) ps";

  // Channel 2 falls silent, channel 1 goes on with Poisson tags.
  // A change takes effect from the next block the feed makes, so the block
  // in hand when it came may still bring channel 2 tags: once the feed has
  // gone on 50 ms past the change, channel 2 stays silent.
  device->call("setLiveSources", {Value::array({poisson(1, 1e5)})});
  const std::int64_t changedAt = device->call("getReplayProgress")["time"].get<std::int64_t>();
  waitForTime(*device, changedAt + 50'000'000'000);
  const auto before = counts(*rates);
  waitForTime(*device, changedAt + 100'000'000'000);
  const auto after = counts(*rates);
  EXPECT_GT(after[0], before[0] + 1000);
  EXPECT_EQ(after[1], before[1]) << "channel 2 after the change";
  device->call("stopReplay");
  progress = device->call("getReplayProgress");
  EXPECT_EQ(progress["state"], "stopped");
  EXPECT_EQ(progress["live"], true);
  EXPECT_GT(progress["tags"].get<std::int64_t>(), after[0] + after[1] - 1);
}

TEST_F(VirtualDeviceTest, TheTestSignalIsAMegahertzSquareWaveThroughTheInputSettings) {
  auto rates = create("Countrate", {Value::array({1, -1, 2, 3})});
  device->call("setTestSignal", {1, true});
  device->call("setTestSignal", {2, true});
  // Input 2's test signal replaces its source; a dead time of 1.5 us keeps
  // every other edge of it.
  device->call("setDeadtime", {2, 1'500'000});
  device->call("startLive", {Value::array({poisson(2, 1e5), poisson(3, 1e5)})});
  waitForTime(*device, 20'000'000'000);
  device->call("stopReplay");
  const auto total = counts(*rates);
  const double seconds = rates->call("getCaptureDuration").get<double>() / 1e12;
  EXPECT_NEAR(double(total[0]), 1e6 * seconds, 2);
  EXPECT_NEAR(double(total[1]), 1e6 * seconds, 2);
  EXPECT_NEAR(double(total[2]), 5e5 * seconds, 2);
  EXPECT_NEAR(double(total[3]), 1e5 * seconds, 6 * std::sqrt(1e5 * seconds));
}

TEST_F(VirtualDeviceTest, BadLiveSourcesAreRefusedAndChangeNothing) {
  device->call("setLiveSources", {Value::array({poisson(1, 10)})});
  const std::pair<Value, const char*> cases[] = {
      {Value::array({1}), "Live source 1: the record is not a map"},
      {Value::array({{{"kind", "noise"}}}), "unknown kind 'noise'"},
      {Value::array({poisson(1, 1), {{"kind", "poisson"}, {"rate", 5}}}),
       "Live source 2: a poisson source needs \"channel\""},
      {Value::array({poisson(9, 1)}), "channel must be a channel from 1 to 8"},
      {Value::array({poisson(1, -1)}), "rate must be positive"},
      {Value::array({{{"kind", "markers"}, {"channel", 1}, {"rate", 1}, {"speed", 2}}}), "unknown member \"speed\""},
      {Value::array({{{"kind", "markers"}, {"channel", 1}, {"rate", "fast"}}}), "not a number"},
      {Value::array({{{"kind", "markers"}, {"channel", 1}, {"rate", 1}, {"pulse_width", -5}}}), "pulse_width"},
  };
  for (const auto& [sources, message] : cases) {
    try {
      device->call("setLiveSources", {sources});
      ADD_FAILURE() << sources.dump();
    } catch (const chronode::RuntimeError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
    EXPECT_THROW(device->call("startLive", {sources}), chronode::RuntimeError);
  }
  EXPECT_EQ(device->call("getLiveSources")[0]["rate"], 10.0);
  EXPECT_EQ(device->call("getReplayProgress")["state"], "idle");
}

}  // namespace
}  // namespace nativetest
