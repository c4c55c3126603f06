// Replays on a virtual device: input settings applied exactly on tiny
// hand-made files, the replay range and controls, and bad files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "errors.h"
#include "library_fixture.h"
#include "tag_file.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;
constexpr int UNUSED = chronode::CHANNEL_UNUSED;

// Histogram of the intervals between consecutive tags of one channel, 1 ps
// bins: the intervals that survived, as {interval: count}.
std::map<int, int> intervals(const Value& histogram) {
  std::map<int, int> out;
  for (size_t i = 0; i < histogram.size(); ++i)
    if (histogram[i].get<int>() != 0) out[static_cast<int>(i)] = histogram[i].get<int>();
  return out;
}

TEST_F(VirtualDeviceTest, DeadTimeAndFilterDropExactlyTheirTags) {
  const std::string tiny = writeTags(folder.file("tiny2.cntags"), {{1, 0},
                                                                   {2, 100},
                                                                   {1, 500},
                                                                   {3, 700},
                                                                   {1, 1000},
                                                                   {2, 1200},
                                                                   {1, 1600},
                                                                   {2, 1700},
                                                                   {1, 2000},
                                                                   {3, 2100},
                                                                   {2, 2200},
                                                                   {2, 2300},
                                                                   {1, 5000}});
  device->call("setDeadtime", {1, 1000});
  device->call("setConditionalFilter", {Value::array({3}), Value::array({2})});
  auto gaps1 = create("Histogram", {1, UNUSED, 1, 10000});
  auto gaps2 = create("Histogram", {2, UNUSED, 1, 10000});
  auto counts = create("Countrate", {Value::array({1, 2, 3})});
  Value progress = replay(tiny);
  EXPECT_EQ(progress["state"], "finished");
  EXPECT_EQ(progress["replayed"], 13);
  // Channel 1 keeps 0, 1000 (exactly one dead time later), 2000 and 5000.
  EXPECT_EQ(intervals(plain(gaps1->call("getData"))), (std::map<int, int>{{1000, 2}, {3000, 1}}));
  // Channel 2: the filter passes 1200 and 2200, the first tags after a
  // channel-3 tag; 100, 1700 and 2300 had none since the last one passed.
  EXPECT_EQ(intervals(plain(gaps2->call("getData"))), (std::map<int, int>{{1000, 1}}));
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({4, 2, 2}));
  EXPECT_EQ(progress["dropped"], 2 + 3);
  // The capture covered the file's span, first to last tag.
  EXPECT_EQ(counts->call("getCaptureDuration"), 5000);
}

TEST_F(VirtualDeviceTest, InputDelayReordersTagsAcrossChannels) {
  const std::string file =
      writeTags(folder.file("delay.cntags"), {{1, 1000}, {2, 1100}, {1, 2000}, {2, 2100}, {1, 3000}, {2, 3100}});
  device->call("setInputDelay", {1, 300});
  auto oneAfterTwo = create("StartStop", {1, 2, 1});
  auto twoAfterOne = create("StartStop", {2, 1, 1});
  replay(file);
  // Channel 1 now comes 200 ps after channel 2.
  EXPECT_EQ(plain(oneAfterTwo->call("getData")), Value::parse("[[200, 3]]"));
  EXPECT_EQ(plain(twoAfterOne->call("getData")), Value::parse("[[800, 2]]"));
}

TEST_F(VirtualDeviceTest, ReplaysARangeAndTimedRunsCountTheirPartOnly) {
  std::vector<std::pair<int, std::int64_t>> tags;
  for (int i = 0; i < 100; ++i) tags.push_back({1, 1000000 + i * 1000});
  const std::string file = writeTags(folder.file("ticks.cntags"), tags);
  auto all = create("Countrate", {Value::array({1})});
  auto timed = create("Countrate", {Value::array({1})});
  timed->call("startFor", {10500});
  // From 20 ns after the first tag, for 30 ns: tags 20 ... 49.
  Value progress = replay(file, 20000, 30000);
  EXPECT_EQ(progress["tags"], 30);
  EXPECT_EQ(progress["fraction"], 1.0);
  EXPECT_EQ(plain(all->call("getCountsTotal")), Value::array({30}));
  EXPECT_EQ(all->call("getCaptureDuration"), 30000);
  EXPECT_DOUBLE_EQ(plain(all->call("getData"))[0].get<double>(), 1e9);
  // 10.5 ns of replayed time: tags at 0, 1, ..., 10 ns into the range.
  EXPECT_EQ(plain(timed->call("getCountsTotal")), Value::array({11}));
  EXPECT_EQ(timed->call("isRunning"), false);
  EXPECT_EQ(timed->call("getCaptureDuration"), 10500);
}

// Ranges that reach past the end of the 64-bit picosecond range end there:
// a begin beyond it replays nothing, a duration beyond it replays to the
// file's end; nothing wraps around. The same in files of coarser time units.
TEST_F(VirtualDeviceTest, ARangeBeyondTheTimeRangeEndsThere) {
  constexpr long long kMax = INT64_MAX;
  for (std::uint64_t unit : {1, 1000, 3}) {
    SCOPED_TRACE(unit);
    const std::string file = folder.file("far.cntags");
    chronode::tags::TagFileWriter writer(file, unit);
    for (int i = 0; i < 10; ++i) writer.write(1, 1000 + i * 10);
    writer.close();
    struct Case {
      long long begin, duration;
      int tags;
    } cases[] = {
        {kMax, -1, 0},
        {kMax - 500, -1, 0},
        {kMax, kMax, 0},
        {kMax / 2, kMax, 0},
        {0, kMax, 10},
        {0, kMax - 1, 10},
        {30 * static_cast<long long>(unit), kMax, 7},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.begin) + " " + std::to_string(c.duration));
      auto counts = create("Countrate", {Value::array({1})});
      Value progress = replay(file, c.begin, c.duration);
      EXPECT_EQ(progress["state"], "finished");
      EXPECT_EQ(progress["tags"], c.tags);
      EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({c.tags}));
      EXPECT_GE(progress["duration"].get<long long>(), 0);
      EXPECT_GE(counts->call("getCaptureDuration").get<long long>(), 0);
    }
  }
  // Capture durations add up to the end of the range and stay there.
  const std::string file = writeTags(folder.file("near.cntags"), {{1, 0}, {1, 10}});
  auto counts = create("Countrate", {Value::array({1})});
  replay(file, 0, kMax);
  replay(file, 0, kMax);
  EXPECT_EQ(counts->call("getCaptureDuration"), kMax);
  EXPECT_GE(plain(counts->call("getData"))[0].get<double>(), 0.0);
}

TEST_F(VirtualDeviceTest, APacedReplayTakesItsTimeAndCanBeStopped) {
  std::vector<std::pair<int, std::int64_t>> tags;
  for (int i = 0; i < 400; ++i) tags.push_back({1, i * 1000000000LL});  // 400 ms at 1 kHz
  const std::string file = writeTags(folder.file("slow.cntags"), tags);
  auto counts = create("Countrate", {Value::array({1})});
  device->call("setReplaySpeed", {1});
  Value started = device->call("replay", {file});
  EXPECT_EQ(started["state"], "running");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Value midway = device->call("getReplayProgress");
  EXPECT_EQ(midway["running"], true);
  EXPECT_LT(midway["fraction"].get<double>(), 1.0);
  device->call("stopReplay");
  Value stopped = device->call("getReplayProgress");
  EXPECT_EQ(stopped["state"], "stopped");
  const auto counted = plain(counts->call("getCountsTotal"))[0].get<int>();
  EXPECT_GT(counted, 0);
  EXPECT_LT(counted, 400);
  // A replay of the rest as fast as possible finishes it.
  replay(file, stopped["time"].get<long long>() + 1);
  EXPECT_EQ(plain(counts->call("getCountsTotal"))[0].get<int>(), 400);
}

TEST_F(VirtualDeviceTest, BadFilesAreRefusedAndTheDeviceKeepsWorking) {
  const std::string good = writeTags(folder.file("good.cntags"), {{1, 10}, {1, 20}, {1, 30}});
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string truncated = bytesOf(good);
  truncated.resize(truncated.size() - 5);
  std::string versionTwo = bytesOf(good);
  versionTwo[8] = 2;
  expectRefused({
      {folder.file("missing.cntags"), "cannot be opened"},
      {folder.write("foreign.txt", "channel,time\n1,10\n"), "is not a Chronode time-tag file"},
      {folder.write("short.cntags", "CNTAGS\r\n\1"), "header is incomplete"},
      {folder.write("truncated.cntags", truncated), "is truncated: its header announces 3 tags but it holds 2"},
      {folder.write("v2.cntags", versionTwo), "has format version 2"},
      {folder.dir.string(), "is not a regular file"},
  });
  // Out of time order: found during the replay, reported in the progress.
  auto counts = create("Countrate", {Value::array({1})});
  Value failed = replay(writeTags(folder.file("unsorted.cntags"), {{1, 10}, {1, 30}, {1, 20}}));
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_THAT(failed["error"].get<std::string>(), HasSubstr("is not in time order: tag 2 at 20 ps"));
  EXPECT_EQ(replay(good)["state"], "finished");
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2 + 3}));
}

// Opening a FIFO would wait for a writer, holding up every call to the
// device: it is refused at once.
TEST_F(VirtualDeviceTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = folder.file("tags.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto call = std::async(std::launch::async, [&] { return device->call("replay", {fifo}); });
  if (call.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the replay waits for a writer of " << fifo;
    // A writer lets the waiting open return.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  try {
    call.get();
    ADD_FAILURE() << fifo << " was accepted";
  } catch (const chronode::RuntimeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The time-tag file " + fifo + " is not a regular file"));
  }
  EXPECT_EQ(device->call("getReplayProgress")["state"], "idle");
}

// Records are checked four at a time before they go to the measurements as
// they are: one record out of order, or on a channel the device lacks, is
// found wherever it sits in such a step, in a replay block and across blocks.
TEST_F(VirtualDeviceTest, ARecordOutOfOrderOrOnAForeignChannelIsFoundAnywhere) {
  std::vector<std::pair<int, std::int64_t>> inOrder;
  for (std::int64_t k = 0; k < 6000; ++k) inOrder.push_back({1, 1000 * k});
  auto counts = create("Countrate", {Value::array({1})});
  for (std::size_t at : {1, 2, 3, 4, 5, 6, 7, 8, 4095, 4096, 4097, 5999}) {
    SCOPED_TRACE(at);
    auto tags = inOrder;
    tags[at].second = tags[at - 1].second - 1;
    counts->call("clear");
    Value failed = replay(writeTags(folder.file("late.cntags"), tags));
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_THAT(failed["error"].get<std::string>(),
                HasSubstr("tag " + std::to_string(at) + " at " + std::to_string(tags[at].second) +
                          " ps follows one at " + std::to_string(tags[at - 1].second) + " ps"));
    EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({at}));

    tags = inOrder;
    tags[at].first = at % 2 ? 9 : 0;
    counts->call("clear");
    Value progress = replay(writeTags(folder.file("foreign.cntags"), tags));
    EXPECT_EQ(progress["state"], "finished");
    EXPECT_EQ(progress["skipped"], 1);
    EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({inOrder.size() - 1}));
  }
  // A time that falls back by more than half the 64-bit range.
  Value wrapped = replay(writeTags(folder.file("wrapped.cntags"),
                                   {{1, 0}, {1, 1}, {1, INT64_MAX}, {1, INT64_MIN}, {1, INT64_MIN}, {1, 0}}));
  EXPECT_EQ(wrapped["state"], "failed");
  EXPECT_THAT(wrapped["error"].get<std::string>(), HasSubstr("tag 3 at "));
}

TEST_F(VirtualDeviceTest, TagsOnChannelsTheDeviceLacksAreSkipped) {
  auto counts = create("Countrate", {Value::array({1, -1})});
  Value progress = replay(writeTags(folder.file("wide.cntags"), {{1, 10}, {0, 11}, {9, 12}, {-1, 13}, {-18, 14}}));
  EXPECT_EQ(progress["skipped"], 3);
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({1, 1}));
}

}  // namespace
}  // namespace nativetest
