// A replay runs on a thread of its own, its measurements counting on worker
// threads, while requests read and change the device and its measurements
// from others, as the server's request threads do. Built with ThreadSanitizer together with the native library it
// loads: a data race between the replay and a call fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace nativetest {
namespace {

// Four channels of tags, 100,000 of them 250 ps apart, so that a replay at full
// speed still lasts while the other threads call in, in blocks large enough
// to be spread over the workers.
std::string writeLongFile(const TempFolder& folder, std::int64_t count = 100000) {
  chronode::tags::TagFileWriter writer(folder.file("long.cntags"));
  for (std::int64_t i = 0; i < count; ++i) writer.write(static_cast<int>(i % 4) + 1, i * 250);
  writer.close();
  return folder.file("long.cntags");
}

TEST_F(VirtualDeviceTest, ReplayWhileRequestsReadAndChangeTheDevice) {
  const std::string file = writeLongFile(folder);
  auto histogram = create("Histogram", {1, 2, 10, 1000});
  auto counts = create("Countrate", {Value::array({1, 2, 3, 4})});
  auto correlation = create("Correlation", {1, 2, 10, 200});

  std::atomic<bool> done{false};
  std::vector<std::thread> requests;
  // Readers: progress, data and counts, as the page's polls ask for them.
  requests.emplace_back([&] {
    while (!done) {
      device->call("getReplayProgress");
      histogram->call("getData");
      counts->call("getCountsTotal");
      correlation->call("getIndex");
    }
  });
  // Writers: input settings and measurement controls, as a user edits them.
  requests.emplace_back([&] {
    for (int round = 0; !done; ++round) {
      device->call("setDeadtime", {1, 100 + (round % 4) * 100});
      device->call("setInputDelay", {2, (round % 3) * 50});
      device->call("getDeadtime", {1});
      if (round % 5 == 0) histogram->call("clear");
      if (round % 7 == 0) correlation->call("stop");
      if (round % 7 == 3) correlation->call("start");
    }
  });

  for (int replays = 0; replays < 3; ++replays) {
    device->call("setReplaySpeed", {-1});
    device->call("replay", {file});
    // A stop from outside half-way, the third time.
    if (replays == 2) device->call("stopReplay");
    waitForReplay();
  }
  done = true;
  for (auto& t : requests) t.join();
  EXPECT_FALSE(device->call("getReplayProgress")["running"].get<bool>());
}

// Many measurements, so several workers count each block, while requests
// read their data, change their settings, time runs and add and remove
// measurements; the replay goes round in a loop, faster than real time, so
// the workers also wait asleep between blocks now and then.
TEST_F(VirtualDeviceTest, SpreadReplayWhileRequestsChangeSettingsAndReadData) {
  const std::string file = writeLongFile(folder, 200000);
  std::vector<std::shared_ptr<chronode::Measurement>> kept = {
      create("Histogram", {1, 2, 10, 1000}),
      create("Countrate", {Value::array({1, 2, 3, 4})}),
      create("Correlation", {3, 4, 10, 200}),
      create("Counter", {Value::array({1, 2}), 1000000, 50}),
      create("TimeDifferences", {2, 1, 3, chronode::CHANNEL_UNUSED, 10, 100, 4}),
      create("StartStop", {2, 1, 10}),
  };

  std::atomic<bool> done{false};
  std::vector<std::thread> requests;
  requests.emplace_back([&] {
    while (!done) {
      device->call("getReplayProgress");
      for (const auto& m : kept) m->call("getCaptureDuration");
      kept[0]->call("getData");
      kept[2]->call("getDataNormalized");
      kept[3]->call("getData");
      kept[5]->call("getData");
    }
  });
  requests.emplace_back([&] {
    for (int round = 0; !done; ++round) {
      device->call("setDeadtime", {1, (round % 3) * 100});
      device->call("setConditionalFilter", {Value::array({3}), round % 4 == 0 ? Value::array({4}) : Value::array()});
      kept[round % kept.size()]->call(round % 2 ? "clear" : "stop");
      kept[(round + 1) % kept.size()]->call("start");
      if (round % 5 == 0) kept[1]->call("startFor", {1000000});
      // A measurement that comes and goes while blocks are counted.
      auto passing = create("Histogram", {3, 4, 10, 100});
      passing->call("getData");
    }
  });

  device->call("setReplaySpeed", {-1});
  device->call("replay", {file});
  waitForReplay();
  // A loop paced at many times real time: blocks with pauses between them.
  device->call("setReplaySpeed", {20000});
  device->call("replay", {file, 0, -1, true});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  device->call("stopReplay");
  done = true;
  for (auto& t : requests) t.join();
  EXPECT_FALSE(device->call("getReplayProgress")["running"].get<bool>());
}

// A live feed and a recording of it, while requests change the sources and
// test signals, start and stop recordings and read their progress: the feed,
// the recording's writer and the requests share the device.
TEST_F(VirtualDeviceTest, LiveFeedAndRecordingWhileRequestsChangeThem) {
  auto counts = create("Countrate", {Value::array({1, 2, 3})});
  auto correlation = create("Correlation", {1, 2, 10, 200});
  const Value pairs = Value::array(
      {{{"kind", "pairs"}, {"channel_1", 1}, {"channel_2", 2}, {"rate", 2e5}, {"delay", 1000}, {"jitter", 20}}});
  const Value poisson = Value::array({{{"kind", "poisson"}, {"channel", 3}, {"rate", 5e5}}});
  device->call("startRecording", {folder.file("first.cntags")});
  device->call("startLive", {pairs});

  std::atomic<bool> done{false};
  std::vector<std::thread> requests;
  requests.emplace_back([&] {
    while (!done) {
      device->call("getReplayProgress");
      device->call("getRecordingProgress");
      device->call("getLiveSources");
      counts->call("getCountsTotal");
      correlation->call("getData");
    }
  });
  requests.emplace_back([&] {
    for (int round = 0; !done; ++round) {
      device->call("setLiveSources", {round % 2 ? pairs : poisson});
      device->call("setTestSignal", {4, round % 3 == 0});
      device->call("setDeadtime", {1, (round % 4) * 1000});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    device->call("stopRecording");
    device->call("startRecording", {folder.file("next" + std::to_string(i) + ".cntags")});
  }
  done = true;
  for (auto& t : requests) t.join();
  device->call("stopReplay");
  EXPECT_EQ(device->call("stopRecording")["state"], "finished");
}

}  // namespace
}  // namespace nativetest
