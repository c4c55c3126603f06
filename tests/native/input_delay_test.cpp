// Input delays on a virtual device: every tag reaches the measurements at its
// delayed time, in the order of those times, whatever the sign of the delays,
// across the replay's blocks and at the end of the file.
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "library_fixture.h"

namespace nativetest {
namespace {

constexpr int UNUSED = chronode::CHANNEL_UNUSED;

TEST_F(VirtualDeviceTest, ANegativeDelayDoesNotMoveTheTagsOfOtherChannels) {
  const std::string file =
      writeTags(folder.file("held.cntags"), {{5, 0}, {2, 500}, {1, 1000}, {1, 3000}, {2, 3500}, {1, 3700}});
  device->call("setInputDelay", {1, -600});
  auto histogram = create("Histogram", {2, 1, 100, 10});
  replay(file);
  // Channel 1 at 400, 2400 and 3100: channel 2's tags 100 and 400 ps later.
  EXPECT_EQ(plain(histogram->call("getData")), Value::parse("[0, 1, 0, 0, 1, 0, 0, 0, 0, 0]"));
}

// A tag delayed to before the file's first tag keeps its time too.
TEST_F(VirtualDeviceTest, ATagDelayedBeforeTheFirstTagKeepsItsTime) {
  const std::string file = writeTags(folder.file("early.cntags"), {{1, 0}, {2, 100}});
  device->call("setInputDelay", {1, -600});
  auto startStop = create("StartStop", {2, 1, 1});
  replay(file);
  EXPECT_EQ(plain(startStop->call("getData")), Value::parse("[[700, 1]]"));
}

// The measurements compared below depend only on the tags' order and
// spacing, not on where the replay began.
struct OrderMeasurement {
  const char* cls;
  Args args;
  const char* read = "getData";
};
const std::vector<OrderMeasurement>& orderMeasurements() {
  static const std::vector<OrderMeasurement> list{
      {"Histogram", {2, 1, 50, 200}},
      {"Histogram", {1, 3, 50, 200}},
      {"Correlation", {1, 2, 100, 400}},
      {"Correlation", {3, 4, 100, 400}},
      {"StartStop", {4, 1, 100}},
      {"TimeDifferences", {2, 1, 3, UNUSED, 100, 100, 4}},
      {"Histogram2D", {1, 2, 3, 100, 100, 50, 50}},
      {"Countrate", {Value::array({1, 2, 3, 4, -1})}, "getCountsTotal"},
  };
  return list;
}

// A replay with delays counts what a replay without delays counts of the
// same tags written at their delayed times (a stable sort keeps the file's
// order among equal times).
TEST_F(VirtualDeviceTest, DelayedReplayCountsWhatTheDelayedFileCounts) {
  struct Case {
    unsigned seed;
    std::int64_t meanGap;                // ps between tags
    std::array<std::int64_t, 5> delays;  // channels 1 to 4, then -1
    double speed = -1;                   // of the delayed replay
  } cases[] = {
      {1, 300, {-600, 0, 250, -1700, 900}},
      {2, 40, {1500, -1500, 0, 3, -2}},
      {3, 500, {-2000, -1999, -3000, -1, -2500}},
      {4, 200, {700, 1200, 3000, 1, 50}},
      // Delays far beyond a block of tags: thousands of tags are held at once.
      {5, 100, {-900000, 0, 400000, -5, 0}},
      // Paced: the clock lets the replay go a part of a block at a time
      // (the file's 4 us in about 0.1 s).
      {6, 300, {-600, 0, 250, -1700, 900}, 4e-5},
  };
  constexpr int kChannels[] = {1, 2, 3, 4, -1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937_64 random(c.seed);
    std::geometric_distribution<std::int64_t> gap(1.0 / double(c.meanGap));
    std::uniform_int_distribution<int> pick(0, 4);
    // Several blocks' worth of tags, ties included (a gap of 0).
    std::vector<std::pair<int, std::int64_t>> tags, delayed;
    std::int64_t t = 1'000'000;
    for (int i = 0; i < 3 * 4096 + 1234; ++i) {
      t += gap(random);
      const int k = pick(random);
      tags.push_back({kChannels[k], t});
      delayed.push_back({kChannels[k], t + c.delays[k]});
    }
    std::stable_sort(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::string file = writeTags(folder.file("mixed.cntags"), tags);
    const std::string reference = writeTags(folder.file("reference.cntags"), delayed);

    std::vector<std::shared_ptr<chronode::Measurement>> withDelays, without;
    for (const auto& m : orderMeasurements()) withDelays.push_back(create(m.cls, m.args));
    for (int k = 0; k < 5; ++k) device->call("setInputDelay", {kChannels[k], c.delays[k]});
    device->call("setReplaySpeed", {c.speed});
    device->call("replay", {file});
    EXPECT_EQ(waitForReplay()["state"], "finished");
    for (const auto& m : withDelays) m->call("stop");

    for (int k = 0; k < 5; ++k) device->call("setInputDelay", {kChannels[k], 0});
    for (const auto& m : orderMeasurements()) without.push_back(create(m.cls, m.args));
    EXPECT_EQ(replay(reference)["state"], "finished");

    for (std::size_t i = 0; i < without.size(); ++i) {
      const char* read = orderMeasurements()[i].read;
      SCOPED_TRACE(orderMeasurements()[i].cls);
      EXPECT_EQ(plain(withDelays[i]->call(read)), plain(without[i]->call(read)));
    }
  }
}

}  // namespace
}  // namespace nativetest
