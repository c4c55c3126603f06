// Recording what a virtual device's inputs pass: a live feed recorded and
// replayed counts the same, and a recording that cannot be written ends with
// its error while the measurements go on.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "errors.h"
#include "library_fixture.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;
constexpr std::int64_t kHalfSecond = 500'000'000'000;

Value sources() {
  return Value::array(
      {{{"kind", "pairs"}, {"channel_1", 1}, {"channel_2", 2}, {"rate", 5e4}, {"delay", 1500}, {"jitter", 50}},
       {{"kind", "poisson"}, {"channel", 1}, {"rate", 2e5}},
       {{"kind", "poisson"}, {"channel", 2}, {"rate", 2e5}},
       {{"kind", "markers"}, {"channel", 3}, {"rate", 1e3}, {"phase", 0}}});
}

// The measurements whose data must come out the same, on one device.
std::vector<std::shared_ptr<chronode::Measurement>> measure(chronode::Library& lib,
                                                            const std::shared_ptr<chronode::Device>& device) {
  return {lib.createMeasurement("Histogram", device, {2, 1, 10, 1000}, Value::object()),
          lib.createMeasurement("Correlation", device, {1, 2, 10, 1000}, Value::object()),
          lib.createMeasurement("Countrate", device, {Value::array({1, 2, 3})}, Value::object()),
          lib.createMeasurement("CountBetweenMarkers", device, {1, 3, chronode::CHANNEL_UNUSED, 400}, Value::object())};
}

Value dataOf(const std::vector<std::shared_ptr<chronode::Measurement>>& measurements) {
  // The Countrate's counts: its rates divide by the time counted, which
  // for the live feed runs on past its last tag.
  Value all = Value::array();
  for (const auto& m : measurements) all.push_back(plain(m->call(m == measurements[2] ? "getCountsTotal" : "getData")));
  return all;
}

TEST_F(VirtualDeviceTest, ARecordedLiveFeedReplaysToTheSameData) {
  // The input settings act before the recording: dead time, a delay, and a
  // filter that lets channel 2 pass only after a tag on 1.
  device->call("setDeadtime", {1, 20'000});
  device->call("setInputDelay", {2, 700});
  device->call("setConditionalFilter", {Value::array({1}), Value::array({2})});
  const auto live = measure(library(), device);
  const std::string file = folder.file("live.cntags");
  Value recording = device->call("startRecording", {file});
  EXPECT_EQ(recording["state"], "recording");
  device->call("startLive", {sources()});
  while (device->call("getReplayProgress")["time"].get<std::int64_t>() < kHalfSecond)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  device->call("stopReplay");
  recording = device->call("stopRecording");
  EXPECT_EQ(recording["state"], "finished");
  EXPECT_EQ(recording["error"], Value());
  const Value liveData = dataOf(live);
  const Value progress = device->call("getReplayProgress");
  EXPECT_GT(progress["dropped"].get<std::int64_t>(), 1000) << "the dead time and the filter acted";

  // Every tag the measurements got is in the file, in order.
  chronode::tags::TagFileReader reader(file);
  std::int64_t counted = 0;
  for (const auto& n : liveData[2]) counted += n.get<std::int64_t>();
  EXPECT_EQ(reader.tagCount(), static_cast<std::uint64_t>(counted));
  EXPECT_EQ(recording["tags"], counted);

  // A fresh device replays the file into the same data.
  auto other = library().createChronodeVirtual();
  const auto replayed = measure(library(), other);
  other->call("setReplaySpeed", {-1});
  other->call("replay", {file});
  for (int i = 0; i < 2000 && other->call("getReplayProgress")["running"].get<bool>(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(other->call("getReplayProgress")["state"], "finished");
  const Value replayedData = dataOf(replayed);
  library().freeChronode(other);
  for (std::size_t i = 0; i < liveData.size(); ++i) EXPECT_EQ(replayedData[i], liveData[i]) << "measurement " << i;
  EXPECT_GT(liveData[0][220].get<std::int64_t>(), 1000) << "the pairs 1.5 ns apart, delayed by 0.7 ns";
}

TEST_F(VirtualDeviceTest, RecordingsGoIntoRegularFilesOnlyAndOneAtATime) {
  const std::string fifo = folder.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, const char*> refused[] = {
      {fifo, "is not a regular file: it is a FIFO"},
      {folder.dir.string(), "is not a regular file: it is a folder"},
      {folder.file("missing/x.cntags"), "cannot be written"},
  };
  for (const auto& [path, message] : refused) {
    try {
      device->call("startRecording", {path});
      ADD_FAILURE() << path;
    } catch (const chronode::RuntimeError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
  EXPECT_EQ(device->call("getRecordingProgress")["state"], "idle");
  device->call("startRecording", {folder.file("a.cntags")});
  EXPECT_THROW(device->call("startRecording", {folder.file("b.cntags")}), chronode::RuntimeError);
  EXPECT_EQ(device->call("stopRecording")["tags"], 0);
  EXPECT_EQ(chronode::tags::TagFileReader(folder.file("a.cntags")).tagCount(), 0u);
}

TEST_F(VirtualDeviceTest, ADiskThatFillsUpEndsTheRecordingAndTheMeasurementsGoOn) {
  // A file size limit stands for a full disk: writes past 1 MiB fail.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{}, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  limit.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &limit);

  auto rates = create("Countrate", {Value::array({1})});
  device->call("startRecording", {folder.file("full.cntags")});
  device->call("startLive", {Value::array({{{"kind", "poisson"}, {"channel", 1}, {"rate", 2e6}}})});
  Value recording;
  for (int i = 0; i < 1000; ++i) {
    recording = device->call("getRecordingProgress");
    if (recording["state"] != "recording") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(recording["state"], "failed");
  EXPECT_THAT(recording["error"].get<std::string>(), HasSubstr("cannot be written"));
  const auto counted = plain(rates->call("getCountsTotal"))[0].get<std::int64_t>();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(plain(rates->call("getCountsTotal"))[0].get<std::int64_t>(), counted);
  EXPECT_EQ(device->call("getReplayProgress")["state"], "running");
  device->call("stopReplay");
  EXPECT_EQ(device->call("stopRecording")["state"], "failed");

  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);
  // The file never got its count: it is refused rather than half replayed.
  EXPECT_THROW(chronode::tags::TagFileReader(folder.file("full.cntags")), chronode::tags::TagFileError);
}

}  // namespace
}  // namespace nativetest
