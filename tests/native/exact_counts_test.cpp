// Exact counts on a random file: every tag of a few tens of thousands (ties,
// tags on channels the device lacks, many reader chunks and replay blocks)
// replayed into the counting and start-stop measurements, and each result compared with a
// plain count over the same tags written straight from the definitions.
// Run once on each of the replay's input paths: records handed on as the
// reader holds them (no foreign channels), the same paced slowly enough that
// the clock cuts the reader's chunks into parts, records copied (tags on
// channels 0 and 9 among them), and the general path that an input setting
// takes (dead time on an input without tags).
#include <gmock/gmock.h>

#include <map>
#include <optional>
#include <random>

#include "library_fixture.h"
#include "tag_file.h"

namespace nativetest {
namespace {

constexpr int UNUSED = chronode::CHANNEL_UNUSED;

struct Tag {
  int channel;
  std::int64_t time;
};

// Mostly channel 1 (a fast start channel), some 2 and 3, a few falling
// edges, and, when asked, tags on channels 0 and 9 that a virtual device skips.
std::vector<Tag> randomTags(std::size_t n, bool foreign) {
  std::mt19937_64 rng(20261215);
  const int channels[] = {1, 1, 1, 1, 1, 1, 2, 2, 3, 3, -1, 0, 9};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(channels)) - (foreign ? 1 : 3));
  std::uniform_int_distribution<int> gap(-400, 900);  // gaps below 0 are ties
  std::vector<Tag> tags;
  std::int64_t t = 123456;
  for (std::size_t i = 0; i < n; ++i) {
    t += std::max(gap(rng), 0);
    tags.push_back({channels[pick(rng)], t});
  }
  return tags;
}

std::vector<std::int64_t> ints(const Value& v) {
  std::vector<std::int64_t> out;
  for (const auto& row : plain(v)) {
    if (row.is_array()) {
      for (const auto& x : row) out.push_back(x.get<std::int64_t>());
    } else {
      out.push_back(row.get<std::int64_t>());
    }
  }
  return out;
}

bool valid(int channel) { return channel != 0 && channel >= -8 && channel <= 8; }

// Every click counts its time since the latest start before it; without a
// start channel each click starts the next.
std::vector<std::int64_t> histogram(const std::vector<Tag>& tags, int click, int start, std::int64_t w, std::size_t n) {
  if (start == UNUSED) start = click;
  std::vector<std::int64_t> data(n);
  std::optional<std::int64_t> last;
  for (const auto& [c, t] : tags) {
    if (c == click && last && t - *last < w * std::int64_t(n)) ++data[static_cast<std::size_t>((t - *last) / w)];
    if (c == start) last = t;
  }
  return data;
}

// Histograms of clicks since the latest start, one per section between next
// tags (back to the first after the last, and at a sync tag), stopping once
// the index went back to the first histogram maxCounts times.
std::vector<std::int64_t> timeDifferences(const std::vector<Tag>& tags, int click, int start, int next, int sync,
                                          std::int64_t w, std::size_t n, std::size_t histograms,
                                          std::int64_t maxCounts = 0) {
  std::vector<std::int64_t> data(n * histograms);
  std::size_t h = 0;
  std::int64_t rollovers = 0;
  std::optional<std::int64_t> last;
  for (const auto& [c, t] : tags) {
    if (maxCounts > 0 && rollovers >= maxCounts) break;
    if (c == sync) {
      if (h != 0) ++rollovers;
      h = 0;
    }
    if (c == next && ++h == histograms) {
      h = 0;
      ++rollovers;
    }
    if (c == click && last && t - *last < w * std::int64_t(n))
      ++data[h * n + static_cast<std::size_t>((t - *last) / w)];
    if (c == start) last = t;
  }
  return data;
}

// Every pair of a channel-a and a channel-b tag, at b's time minus a's, in
// bins centred on zero; for a == b each pair of distinct tags at +d and -d.
std::vector<std::int64_t> correlation(const std::vector<Tag>& tags, int a, int b, std::int64_t w, std::int64_t n) {
  std::vector<std::int64_t> data(static_cast<std::size_t>(n));
  const std::int64_t lo = -(n * w / 2), hi = lo + n * w;
  auto count = [&](std::int64_t d) {
    if (d >= lo && d < hi) ++data[static_cast<std::size_t>((d - lo) / w)];
  };
  for (std::size_t i = 0; i < tags.size(); ++i) {
    for (std::size_t j = i + 1; j < tags.size() && tags[j].time - tags[i].time <= hi - lo; ++j) {
      const Tag &x = tags[i], &y = tags[j];
      if (a == b) {
        if (x.channel == a && y.channel == a) {
          count(y.time - x.time);
          count(x.time - y.time);
        }
        continue;
      }
      if (x.channel == a && y.channel == b) count(y.time - x.time);
      if (x.channel == b && y.channel == a) count(x.time - y.time);
    }
  }
  return data;
}

enum class InputPath { Direct, Paced, Copied, General };

class ExactCountsTest : public VirtualDeviceTest, public ::testing::WithParamInterface<InputPath> {};

TEST_P(ExactCountsTest, CountingMeasurementsMatchPlainCountsOfEveryTag) {
  const bool foreign = GetParam() == InputPath::Copied || GetParam() == InputPath::General;
  const std::vector<Tag> all = randomTags(70000, foreign);
  chronode::tags::TagFileWriter writer(folder.file("random.cntags"));
  for (const auto& [c, t] : all) writer.write(c, t);
  writer.close();
  std::vector<Tag> tags;  // what the device keeps
  for (const auto& tag : all)
    if (valid(tag.channel)) tags.push_back(tag);

  if (GetParam() == InputPath::General) device->call("setDeadtime", {8, 1000});
  auto started = create("Histogram", {2, 1, 7, 300});
  auto selfStarted = create("Histogram", {3, UNUSED, 5, 500});
  auto rates = create("Countrate", {Value::array({1, 2, 3, -1, 1})});
  auto counter = create("Counter", {Value::array({1, 2, -1}), 10000, 50});
  // Next tags far apart (counted in runs between them) and close together.
  auto sections = create("TimeDifferences", {2, 1, -1, UNUSED, 7, 40, 4});
  auto dense = create("TimeDifferences", {2, 1, 3, -1, 7, 40, 3});
  auto limited = create("TimeDifferences", {2, 1, -1, UNUSED, 7, 40, 2});
  limited->call("setMaxCounts", {100});
  auto cross = create("Correlation", {2, 3, 10, 100});
  auto self = create("Correlation", {3, UNUSED, 10, 101});
  Value progress;
  if (GetParam() == InputPath::Paced) {
    // About 0.1 s for the file's 22 us, several chunks of it per pacing step.
    device->call("setReplaySpeed", {0.0002});
    device->call("replay", {folder.file("random.cntags"), 0, -1});
    progress = waitForReplay();
  } else {
    progress = replay(folder.file("random.cntags"));
  }
  ASSERT_EQ(progress["state"], "finished") << progress.dump();
  EXPECT_EQ(progress["skipped"], all.size() - tags.size());

  EXPECT_EQ(ints(started->call("getData")), histogram(tags, 2, 1, 7, 300));
  EXPECT_EQ(ints(selfStarted->call("getData")), histogram(tags, 3, UNUSED, 5, 500));

  std::map<int, std::int64_t> perChannel;
  for (const auto& tag : tags) ++perChannel[tag.channel];
  // A channel listed twice counts in its later place only.
  EXPECT_EQ(ints(rates->call("getCountsTotal")),
            (std::vector<std::int64_t>{0, perChannel[2], perChannel[3], perChannel[-1], perChannel[1]}));

  // Bins of 10000 ps from the file's first tag to its last; the last 50
  // complete ones, oldest first.
  const std::int64_t t0 = all.front().time, end = all.back().time;
  const std::int64_t complete = (end - t0) / 10000;
  std::vector<std::int64_t> bins(3 * 50);
  for (const auto& [c, t] : tags) {
    const std::int64_t k = (t - t0) / 10000 - (complete - 50);
    const int row = c == 1 ? 0 : c == 2 ? 1 : c == -1 ? 2 : -1;
    if (row >= 0 && k >= 0 && k < 50) ++bins[static_cast<std::size_t>(row * 50 + k)];
  }
  EXPECT_EQ(ints(counter->call("getData")), bins);

  EXPECT_EQ(ints(sections->call("getData")), timeDifferences(tags, 2, 1, -1, UNUSED, 7, 40, 4));
  EXPECT_EQ(ints(dense->call("getData")), timeDifferences(tags, 2, 1, 3, -1, 7, 40, 3));
  EXPECT_EQ(ints(limited->call("getData")), timeDifferences(tags, 2, 1, -1, UNUSED, 7, 40, 2, 100));
  EXPECT_EQ(limited->call("getCounts"), 100);

  EXPECT_EQ(ints(cross->call("getData")), correlation(tags, 2, 3, 10, 100));
  EXPECT_EQ(ints(self->call("getData")), correlation(tags, 3, 3, 10, 101));
}

INSTANTIATE_TEST_SUITE_P(ReplayPaths, ExactCountsTest,
                         ::testing::Values(InputPath::Direct, InputPath::Paced, InputPath::Copied, InputPath::General),
                         [](const auto& path) {
                           switch (path.param) {
                             case InputPath::Direct: return "RecordsHandedOn";
                             case InputPath::Paced: return "PacedRecordsHandedOn";
                             case InputPath::Copied: return "RecordsCopied";
                             default: return "GeneralInputPath";
                           }
                         });

// Pairs that reach from one block into the next ones: a paced replay cuts
// the file into blocks of about 200 ns, and the correlations reach 250 ns.
TEST_F(VirtualDeviceTest, CorrelationsReachingOverSeveralBlocksMatchPlainCounts) {
  const std::vector<Tag> tags = randomTags(20000, false);
  chronode::tags::TagFileWriter writer(folder.file("random.cntags"));
  for (const auto& [c, t] : tags) writer.write(c, t);
  writer.close();
  auto cross = create("Correlation", {2, 3, 10, 50000});
  auto self = create("Correlation", {2, UNUSED, 10, 50001});
  device->call("setReplaySpeed", {0.00002});
  device->call("replay", {folder.file("random.cntags"), 0, -1});
  const Value progress = waitForReplay();
  ASSERT_EQ(progress["state"], "finished") << progress.dump();
  EXPECT_EQ(ints(cross->call("getData")), correlation(tags, 2, 3, 10, 50000));
  EXPECT_EQ(ints(self->call("getData")), correlation(tags, 2, 2, 10, 50001));
}

// Tags at both ends of the time range lie further apart than a 64-bit
// difference holds: they pair with nothing, and the tags near each other
// still do.
TEST_F(VirtualDeviceTest, CorrelationsOfTagsAtBothEndsOfTimeCountOnlyTagsNearEachOther) {
  const std::vector<Tag> tags = {
      {2, INT64_MIN + 10}, {3, INT64_MIN + 30}, {2, INT64_MAX - 100}, {2, INT64_MAX - 50}, {3, INT64_MAX - 5}};
  chronode::tags::TagFileWriter writer(folder.file("ends.cntags"));
  for (const auto& [c, t] : tags) writer.write(c, t);
  writer.close();
  auto cross = create("Correlation", {2, 3, 1, 400});
  auto self = create("Correlation", {2, UNUSED, 1, 400});
  const Value progress = replay(folder.file("ends.cntags"));
  ASSERT_EQ(progress["state"], "finished") << progress.dump();
  std::vector<std::int64_t> crossWanted(400), selfWanted(400);
  crossWanted[200 + 20] = crossWanted[200 + 95] = crossWanted[200 + 45] = 1;
  selfWanted[200 - 50] = selfWanted[200 + 50] = 1;
  EXPECT_EQ(ints(cross->call("getData")), crossWanted);
  EXPECT_EQ(ints(self->call("getData")), selfWanted);
}

// A loop's later rounds are its file's tags moved on by a round each: three
// rounds of a random file (with tags on channels the device lacks) count
// what the three copies count.
TEST_F(VirtualDeviceTest, ALoopsRoundsCountTheirTagsMovedByARoundEach) {
  // A click first, before any start of its round.
  std::vector<Tag> all = randomTags(20000, true);
  all.insert(all.begin(), Tag{1, all.front().time});
  chronode::tags::TagFileWriter writer(folder.file("round.cntags"));
  for (const auto& [c, t] : all) writer.write(c, t);
  writer.close();
  // Shorter than the shortest round: each round lasts 1 ms.
  constexpr std::int64_t kRound = 1'000'000'000;
  std::vector<Tag> rounds;
  for (int k = 0; k < 3; ++k)
    for (const auto& tag : all)
      if (valid(tag.channel)) rounds.push_back({tag.channel, tag.time + k * kRound});

  auto started = create("Histogram", {2, 1, 7, 300});
  // Clicks of a round before its first start count from the round before's last one.
  auto acrossRounds = create("Histogram", {1, 3, kRound / 10, 30});
  auto cross = create("Correlation", {2, 3, 10, 100});
  auto rates = create("Countrate", {Value::array({1, 2, 3, -1})});
  // Two and a half rounds of replay time: the third round's tags all lie in them.
  for (auto* m : {&started, &acrossRounds, &cross, &rates}) (*m)->call("startFor", {5 * kRound / 2, true});
  device->call("replay", {folder.file("round.cntags"), 0, -1, true});
  Value progress;
  for (int i = 0; i < 2000; ++i) {
    progress = device->call("getReplayProgress");
    if (progress["rounds"].get<int>() >= 3 || !progress["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  device->call("stopReplay");
  ASSERT_GE(progress["rounds"].get<int>(), 3) << progress.dump();

  EXPECT_EQ(ints(started->call("getData")), histogram(rounds, 2, 1, 7, 300));
  EXPECT_EQ(ints(acrossRounds->call("getData")), histogram(rounds, 1, 3, kRound / 10, 30));
  EXPECT_EQ(ints(cross->call("getData")), correlation(rounds, 2, 3, 10, 100));
  std::map<int, std::int64_t> perChannel;
  for (const auto& tag : rounds) ++perChannel[tag.channel];
  EXPECT_EQ(ints(rates->call("getCountsTotal")),
            (std::vector<std::int64_t>{perChannel[1], perChannel[2], perChannel[3], perChannel[-1]}));
}

}  // namespace
}  // namespace nativetest
