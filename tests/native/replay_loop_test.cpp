// Looped replays (one range over and over, each round later in time) and the
// sample files with their notes.
#include <gmock/gmock.h>

#include "errors.h"
#include "library_fixture.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
constexpr int UNUSED = chronode::CHANNEL_UNUSED;

// Waits until the loop has completed that many rounds (10 s at most).
Value waitForRounds(chronode::Device& device, int rounds) {
  Value progress;
  for (int i = 0; i < 2000; ++i) {
    progress = device.call("getReplayProgress");
    if (progress["rounds"].get<int>() >= rounds || !progress["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return progress;
}

TEST_F(VirtualDeviceTest, ALoopsRoundsFollowEachOtherInTime) {
  // A marker on 3, clicks on 1: 2 ms of tags, 1 ms apart on average, so a
  // round lasts 3 ms.
  const std::string file = writeTags(folder.file("round.cntags"), {{3, 0}, {1, 500'000'000}, {1, 2'000'000'000}});
  auto between = create("CountBetweenMarkers", {1, 3, UNUSED, 3});
  // As fast as possible asked for: a loop still goes at real time.
  device->call("setReplaySpeed", {-1});
  const auto started = Clock::now();
  Value progress = device->call("replay", {file, 0, -1, true});
  EXPECT_EQ(progress["loop"], true);
  progress = waitForRounds(*device, 3);
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(progress["state"], "running");
  EXPECT_GE(progress["rounds"].get<int>(), 3);
  EXPECT_EQ(progress["duration"], 2'000'000'000);
  EXPECT_GE(elapsed, std::chrono::milliseconds(9));
  device->call("stopReplay");
  EXPECT_EQ(device->call("getReplayProgress")["state"], "stopped");

  // The markers of three rounds, 3 ms apart, each with its round's two clicks.
  EXPECT_EQ(plain(between->call("getIndex")), Value::array({0, 3'000'000'000, 6'000'000'000}));
  EXPECT_EQ(plain(between->call("getData")), Value::array({2, 2, 2}));
}

TEST_F(VirtualDeviceTest, ALoopOfNothingWaitsItsRoundsAndAPlainReplayStillEnds) {
  const std::string file = writeTags(folder.file("two.cntags"), {{1, 0}, {1, 10}});
  auto counts = create("Countrate", {Value::array({1})});
  // A range that holds no tag goes round at the shortest round's pace.
  device->call("setReplaySpeed", {1});
  device->call("replay", {file, 1'000'000, -1, true});
  Value progress = waitForRounds(*device, 2);
  EXPECT_EQ(progress["running"], true);
  device->call("stopReplay");
  EXPECT_EQ(plain(counts->call("getCountsTotal"))[0], 0);
  // Without loop, the same file is replayed once.
  progress = replay(file);
  EXPECT_EQ(progress["state"], "finished");
  EXPECT_EQ(progress["loop"], false);
  EXPECT_EQ(progress["rounds"], 0);
  EXPECT_EQ(plain(counts->call("getCountsTotal"))[0], 2);
}

TEST_F(VirtualDeviceTest, SamplesComeWithNotesAndAreReplayedByName) {
  const Value samples = device->call("getSampleFiles");
  ASSERT_EQ(samples.size(), 5u);
  for (const auto& s : samples) {
    for (const char* key : {"title", "holds", "channels", "see"})
      EXPECT_FALSE(s[key].get<std::string>().empty()) << s["name"] << " " << key;
    EXPECT_TRUE(s["measurement"]["class"].is_string()) << s["name"];
  }
  Value progress = device->call("replaySample", {"photon_pairs", 0, -1, true});
  EXPECT_EQ(progress["file"], samples[2]["path"]);
  EXPECT_EQ(progress["loop"], true);
  device->call("stopReplay");
  EXPECT_EQ(device->call("replaySample", {"photon_pairs.cntags"})["file"], samples[2]["path"]);
  device->call("stopReplay");

  // Only the samples' own names: nothing is looked up as a path.
  for (const std::string name : {"../samples/poisson", "/etc/hostname", "poisson.cnt", ""}) {
    try {
      device->call("replaySample", {name});
      ADD_FAILURE() << name << " was replayed";
    } catch (const chronode::RuntimeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("There is no sample file named")) << name;
      EXPECT_THAT(e.what(), HasSubstr("photon_pairs.cntags")) << name;
    }
  }
}

}  // namespace
}  // namespace nativetest
