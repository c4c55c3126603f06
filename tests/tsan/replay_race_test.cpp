// A replay runs on a thread of its own while requests read and change the
// device and its measurements from others, as the server's request threads
// do. Built with ThreadSanitizer together with the native library it loads:
// a data race between the replay and a call fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace nativetest {
namespace {

// Four channels of tags, 100,000 of them 250 ps apart, so that a replay at full
// speed still lasts while the other threads call in.
std::string writeLongFile(const TempFolder& folder) {
  chronode::tags::TagFileWriter writer(folder.file("long.cntags"));
  for (std::int64_t i = 0; i < 100000; ++i) writer.write(static_cast<int>(i % 4) + 1, i * 250);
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

}  // namespace
}  // namespace nativetest
