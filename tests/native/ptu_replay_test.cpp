// PTU files on a virtual device: the T2 and T3 records of the current
// layouts become tags in picoseconds with their overflows unwrapped, markers
// and the sync on channels of their own, read at any index; bad files are
// refused with what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "errors.h"
#include "library_fixture.h"
#include "photon_hdf5.h"
#include "ptu_file.h"
#include "ptu_reader.h"
#include "tag_convert.h"
#include "tag_reader.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;
using Tags = std::vector<std::pair<int, std::int64_t>>;

Tags readAll(const std::string& path) {
  const auto reader = chronode::tags::openTagFile(path);
  std::vector<chronode::tags::TagRecord> records(reader->tagCount() + 1);
  const auto got = reader->readAt(0, records.size(), records.data());
  Tags tags;
  for (const auto& r : got) tags.emplace_back(r.channel, r.time);
  return tags;
}

constexpr std::uint32_t kMultiHarpT2 = 0x00010207, kHydraHarpT2V1 = 0x00010204, kHydraHarpT3 = 0x01010304;

// T3 recordings of an 80 MHz sync (12.5 ns periods) in 4 ps time bins.
constexpr std::int64_t kSyncPs = 12500, kBinPs = 4;
using Periods = std::vector<PtuFile::T3Period>;

PtuFile t3File() {
  return PtuFile(kHydraHarpT3).real("MeasDesc_GlobalResolution", 12.5e-9).real("MeasDesc_Resolution", 4e-12);
}

std::string writeT3(const std::string& path, const Periods& periods) {
  return t3File().write(path, PtuFile::t3Records(periods));
}

// The tags of T3 periods: each period's sync tag, then its clicks in time
// order, equal times in file order.
Tags timeOrdered(const Periods& periods) {
  Tags out;
  for (auto [sync, clicks] : periods) {
    out.emplace_back(1, static_cast<std::int64_t>(sync) * kSyncPs);
    std::stable_sort(clicks.begin(), clicks.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto [input, dtime] : clicks)
      out.emplace_back(static_cast<int>(input) + 2, static_cast<std::int64_t>(sync) * kSyncPs + dtime * kBinPs);
  }
  return out;
}

// Sync periods of one to six clicks of three inputs, merged the way the
// hardware does: within a period mostly out of time order. The gaps between
// periods cross many nsync wraps.
Periods mergedPeriods(std::size_t count, std::uint64_t firstSync, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Periods periods;
  for (std::uint64_t sync = firstSync; periods.size() < count; sync += 1 + random() % 3000) {
    PtuFile::T3Period& period = periods.emplace_back(PtuFile::T3Period{sync, {}});
    for (auto n = 1 + random() % 6; n > 0; --n)
      period.clicks.emplace_back(static_cast<unsigned>(random() % 3), static_cast<std::uint32_t>(random() % 3000));
  }
  return periods;
}

TEST(PtuFiles, T2RecordsUnwrapOverflowsAndMapSyncInputsAndMarkers) {
  TempFolder folder;
  using P = PtuFile;
  // 5 ps steps; overflows of the current layout count their wraps (0: one).
  const std::string t2 =
      PtuFile(kMultiHarpT2)
          .real("MeasDesc_GlobalResolution", 5e-12)
          .write(folder.file("t2.ptu"), {
                                            P::t2(true, 0, 100),                      // sync
                                            P::t2(false, 0, 150),                     // input 0
                                            P::t2(true, 63, 2),                       // two wraps
                                            P::t2(false, 1, 10), P::t2(true, 5, 20),  // markers 1 and 3
                                            P::t2(true, 63, 0),                       // one wrap
                                            P::t2(false, 6, 0),                       // the last input a device has
                                            P::t2(false, 7, 1),                       // beyond it
                                        });
  const std::int64_t wrap = 33554432;
  EXPECT_EQ(readAll(t2), (Tags{{1, 500},
                               {2, 750},
                               {3, (2 * wrap + 10) * 5},
                               {-1, (2 * wrap + 20) * 5},
                               {-3, (2 * wrap + 20) * 5},
                               {8, 3 * wrap * 5},
                               {9, (3 * wrap + 1) * 5}}));

  // The first HydraHarp layout wraps by a fixed 33,552,000 steps, whatever the record says.
  const std::string v1 = PtuFile(kHydraHarpT2V1)
                             .real("MeasDesc_GlobalResolution", 1e-12)
                             .write(folder.file("v1.ptu"),
                                    {P::t2(true, 63, 0), P::t2(false, 0, 5), P::t2(true, 63, 7), P::t2(false, 1, 1)});
  EXPECT_EQ(readAll(v1), (Tags{{2, 33552005}, {3, 2 * 33552000 + 1}}));
}

TEST(PtuFiles, T3RecordsSendASyncTagPerSyncPeriodBeforeItsTags) {
  TempFolder folder;
  using P = PtuFile;
  // 80 MHz sync (12.5 ns periods), 4 ps time bins.
  const std::string t3 =
      t3File().write(folder.file("t3.ptu"), {
                                                P::t3(false, 0, 100, 5), P::t3(false, 2, 200, 5),  // the same period
                                                P::t3(true, 63, 0, 3),                             // 3 × 1024 periods
                                                P::t3(false, 0, 10, 1), P::t3(true, 2, 0, 7),      // marker 2
                                            });
  const std::int64_t later = 3072 * 12500;
  EXPECT_EQ(readAll(t3), (Tags{{1, 62500},
                               {2, 62900},
                               {4, 63300},
                               {1, later + 12500},
                               {2, later + 12540},
                               {1, later + 7 * 12500},
                               {-2, later + 7 * 12500}}));
}

// A resolution of a whole number of ps counts in integers, any other is
// rounded to the ps once per tag, never summed up step by step: a 76 MHz
// sync and 2.5 ps bins, far into a recording, and 1 ps steps near the end of
// the 64-bit range.
TEST(PtuFiles, TimesAreTheResolutionTimesTheStepsRoundedOncePerTag) {
  TempFolder folder;
  using P = PtuFile;
  const double period = 1.0 / 76e6;
  const std::string t3 = PtuFile(kHydraHarpT3)
                             .real("MeasDesc_GlobalResolution", period)
                             .real("MeasDesc_Resolution", 2.5e-12)
                             .write(folder.file("t3.ptu"), {P::t3(true, 63, 0, 1000), P::t3(false, 0, 3, 7)});
  const long double nsync = 1000 * 1024 + 7;
  const auto ps = [](long double v) { return static_cast<std::int64_t>(std::llround(v)); };
  EXPECT_EQ(readAll(t3), (Tags{{1, ps(nsync * period * 1e12L)}, {2, ps(nsync * period * 1e12L + 3 * 2.5L)}}));

  const std::int64_t steps = std::int64_t{1} << 62;
  const std::string t2 = PtuFile(kMultiHarpT2)
                             .real("MeasDesc_GlobalResolution", 1e-12)
                             .write(folder.file("t2.ptu"), P::t2Records({{2, steps + 1}}));
  EXPECT_EQ(readAll(t2), (Tags{{2, steps + 1}}));
}

// The hardware merges its inputs per sync period, so a period's records may
// come out of time order; they are read in time order, equal times in the
// file's order and the sync tag first. Periods going back stay as they are,
// for the replay to refuse.
TEST(PtuFiles, T3RecordsOfASyncPeriodAreReadInTimeOrder) {
  TempFolder folder;
  using P = PtuFile;
  const std::string t3 =
      t3File().write(folder.file("merged.ptu"),
                     {
                         P::t3(false, 0, 300, 5), P::t3(false, 1, 100, 5), P::t3(true, 1, 0, 5),  // marker 1
                         P::t3(false, 2, 100, 5), P::t3(false, 0, 50, 5), P::t3(false, 1, 7, 6), P::t3(false, 0, 0, 6),
                         P::t3(false, 0, 1, 9), P::t3(false, 0, 2, 8),  // back in time
                     });
  const std::int64_t p = kSyncPs;
  EXPECT_EQ(readAll(t3), (Tags{{1, 5 * p},
                               {-1, 5 * p},
                               {2, 5 * p + 200},
                               {3, 5 * p + 400},
                               {4, 5 * p + 400},
                               {2, 5 * p + 1200},
                               {1, 6 * p},
                               {2, 6 * p},
                               {3, 6 * p + 28},
                               {1, 9 * p},
                               {2, 9 * p + 4},
                               {1, 8 * p},
                               {2, 8 * p + 8}}));
}

// Reads from tag index on give what a read of the whole file gives there.
void expectReadsMatch(const std::string& path, const Tags& all, const std::vector<std::uint64_t>& indexes,
                      std::size_t count) {
  const auto reader = chronode::tags::openTagFile(path);
  std::vector<chronode::tags::TagRecord> part(count);
  for (std::uint64_t index : indexes) {
    const auto got = reader->readAt(index, part.size(), part.data());
    ASSERT_EQ(got.size(), std::min<std::size_t>(part.size(), all.size() - index)) << index;
    for (std::size_t k = 0; k < got.size(); ++k)
      ASSERT_EQ(std::make_pair(int(got[k].channel), std::int64_t(got[k].time)), all[index + k]) << index << "+" << k;
  }
}

// Every index in [from, to), clipped to the tags there are.
void addRange(std::vector<std::uint64_t>& indexes, std::int64_t from, std::int64_t to, std::size_t size) {
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min<std::int64_t>(to, std::int64_t(size)); ++i)
    indexes.push_back(static_cast<std::uint64_t>(i));
}

// Reads start at any tag: across the checkpoints the opening scan keeps, as
// the replay's reading threads ask for their chunks (with the tag before).
TEST(PtuFiles, ReadsAtAnyIndexMatchTheWholeFile) {
  TempFolder folder;
  std::vector<std::uint32_t> records;
  for (std::uint32_t i = 0; i < 50000; ++i)
    records.push_back(i % 7 == 6 ? PtuFile::t2(true, 63, 1) : PtuFile::t2(false, i % 3, (i % 7) * 1000));
  const std::string path =
      PtuFile(kMultiHarpT2).real("MeasDesc_GlobalResolution", 1e-12).write(folder.file("long.ptu"), records);
  const Tags all = readAll(path);
  ASSERT_EQ(all.size(), 50000u - 50000 / 7);
  expectReadsMatch(path, all, {0, 1, 14000, 16383, 16384, 30001, all.size() - 5}, 3000);
}

// A T3 period out of time order is read whole wherever a read begins or ends
// in it, here small periods across every chunk boundary and a long one across
// the first checkpoint and the first chunk boundary.
TEST(PtuFiles, T3ReadsAtAnyIndexMatchTheWholeFileInTimeOrder) {
  TempFolder folder;
  Periods periods = mergedPeriods(3500, 3, 1);
  const std::size_t longFrom = PtuFile::t3Records(periods).size();
  const std::size_t longTag = timeOrdered(periods).size();
  PtuFile::T3Period wide{periods.back().sync + 1, {}};
  for (std::uint32_t i = 0; i < 2000; ++i) wide.clicks.emplace_back(i % 3, 2999 - i);
  periods.push_back(wide);
  ASSERT_LT(longFrom, chronode::tags::PtuReader::kCheckpointRecords);
  ASSERT_GT(longFrom + 2000, chronode::tags::PtuReader::kCheckpointRecords);
  ASSERT_LT(longTag, 16384u);
  ASSERT_GT(longTag + 2001, 16384u);
  for (const auto& period : mergedPeriods(5000, periods.back().sync + 2, 2)) periods.push_back(period);
  const std::string path = writeT3(folder.file("merged.ptu"), periods);
  const Tags all = timeOrdered(periods);
  ASSERT_EQ(readAll(path), all);

  std::vector<std::uint64_t> indexes;
  for (std::int64_t at :
       {std::int64_t(0), std::int64_t(longTag), std::int64_t(longTag + 2001), std::int64_t(all.size())})
    addRange(indexes, at - 40, at + 40, all.size());
  for (std::uint64_t i = 0; i < all.size(); i += 97) indexes.push_back(i);
  expectReadsMatch(path, all, indexes, 40);
  // The chunks the reading threads ask for.
  indexes.clear();
  for (std::uint64_t chunk = chronode::tags::kReaderChunkRecords; chunk < all.size();
       chunk += chronode::tags::kReaderChunkRecords)
    indexes.push_back(chunk - 1);
  expectReadsMatch(path, all, indexes, chronode::tags::kReaderChunkRecords + 1);
}

// A period too long to sort stays in the file's order, and reads inside it
// agree too.
TEST(PtuFiles, T3PeriodsTooLongToSortStayInFileOrder) {
  TempFolder folder;
  constexpr std::size_t kMaxSorted = chronode::tags::PtuReader::kMaxSortedPeriodTags, kLong = kMaxSorted + 20000;
  Periods periods = mergedPeriods(20, 0, 3);
  PtuFile::T3Period wide{periods.back().sync + 1, {}};
  for (std::uint32_t i = 0; i < kLong; ++i) wide.clicks.emplace_back(i % 3, (i * 7) % 3000);
  periods.push_back(wide);
  for (const auto& period : mergedPeriods(20, periods.back().sync + 1, 4)) periods.push_back(period);
  const std::string path = writeT3(folder.file("long-period.ptu"), periods);

  Tags all = timeOrdered(Periods(periods.begin(), periods.begin() + 20));
  const std::size_t from = all.size();
  all.emplace_back(1, static_cast<std::int64_t>(wide.sync) * kSyncPs);
  for (auto [input, dtime] : wide.clicks)
    all.emplace_back(static_cast<int>(input) + 2, static_cast<std::int64_t>(wide.sync) * kSyncPs + dtime * kBinPs);
  for (const auto& tag : timeOrdered(Periods(periods.begin() + 21, periods.end()))) all.push_back(tag);
  ASSERT_EQ(readAll(path), all);
  std::vector<std::uint64_t> indexes;
  for (std::size_t at : {from, from + kMaxSorted, from + kMaxSorted + 16384, from + kLong + 1})
    addRange(indexes, std::int64_t(at) - 20, std::int64_t(at) + 20, all.size());
  expectReadsMatch(path, all, indexes, 40);
}

TEST_F(VirtualDeviceTest, APtuFileReplaysWithItsHeaderInTheProgress) {
  std::vector<std::uint32_t> records;
  for (std::uint32_t i = 0; i < 40000; ++i) records.push_back(PtuFile::t2(i % 2 == 0, 0, i * 100));
  const std::string path = PtuFile(kMultiHarpT2)
                               .text("HW_Type", "MultiHarp")
                               .real("MeasDesc_GlobalResolution", 5e-12)
                               .integer("MeasDesc_AcquisitionTime", 1000)
                               .date("File_CreatingTime", 45000.5)
                               .write(folder.file("pairs.ptu"), records);
  // Sync and input 0 alternate 500 ps apart.
  auto histogram = create("Histogram", {2, 1, 100, 10});
  const Value progress = replay(path);
  EXPECT_EQ(progress["state"], "finished") << progress.dump();
  EXPECT_EQ(progress["tags"], 40000);
  EXPECT_EQ(plain(histogram->call("getData")), Value::array({0, 0, 0, 0, 0, 20000, 0, 0, 0, 0}));
  EXPECT_EQ(progress["file_header"], Value::parse(R"({"format": "PTU T2", "instrument": "MultiHarp",
      "resolution": 5.0, "acquisition_time": 1000000000000, "created": "2023-03-15T12:00:00Z"})"));
}

// A T3 recording whose periods hold merged inputs out of time order replays
// as the same tags in time order do; one whose sync periods go back in time
// fails as out of order.
TEST_F(VirtualDeviceTest, AT3FileOfMergedInputsReplaysInTimeOrder) {
  const Periods periods = mergedPeriods(20000, 0, 5);
  const std::string ptu = writeT3(folder.file("merged.ptu"), periods);
  const std::string sorted = writeTags(folder.file("sorted.cntags"), timeOrdered(periods));
  std::vector<Value> histograms;
  for (const std::string& path : {sorted, ptu}) {
    auto fromSync = create("Histogram", {2, 1, 200, 64});
    auto betweenInputs = create("Histogram", {3, 2, 200, 64});
    const Value progress = replay(path);
    EXPECT_EQ(progress["state"], "finished") << path << progress.dump();
    EXPECT_EQ(progress["tags"], timeOrdered(periods).size());
    histograms.push_back(Value::array({plain(fromSync->call("getData")), plain(betweenInputs->call("getData"))}));
  }
  EXPECT_EQ(histograms[1], histograms[0]);
  std::int64_t counted = 0;
  for (const auto& v : histograms[0][0]) counted += v.get<std::int64_t>();
  EXPECT_GT(counted, 10000);

  const Value back = replay(writeT3(folder.file("back.ptu"), {{9, {{0, 1}}}, {8, {{0, 2}}}}));
  EXPECT_EQ(back["state"], "failed");
  EXPECT_THAT(back["error"].get<std::string>(), HasSubstr("is not in time order: tag 2 at 100000 ps"));
}

TEST_F(VirtualDeviceTest, BadPtuFilesAreRefusedWithWhatIsWrong) {
  const auto header = [] { return PtuFile(kMultiHarpT2).real("MeasDesc_GlobalResolution", 1e-12); };
  const std::vector<std::uint32_t> five(5, PtuFile::t2(false, 0, 1));
  std::string cut = header().withRecords(five);
  cut.resize(cut.size() - 2);
  const std::string whole = header().withRecords(five);
  expectRefused({
      {folder.write("cut.ptu", cut), "is cut short: its header announces 5 records but it holds 4"},
      {folder.write("long.ptu", whole + "abcd"), "has 4 bytes beyond the 5 records"},
      {folder.write("header.ptu", whole.substr(0, 100)), "its header ends before Header_End"},
      {folder.write("type.ptu", PtuFile(0x00010999).real("MeasDesc_GlobalResolution", 1e-12).withRecords(five)),
       "holds records of type 0x00010999"},
      {folder.write("resolution.ptu", PtuFile(kMultiHarpT2).withRecords(five)), "no usable global resolution"},
  });
  EXPECT_EQ(device->call("getReplayProgress")["state"], "idle");
}

// One data set, a laser's sync and a detector's delayed clicks over several
// wraps of the T2 time, written as a tag file, as PTU T2, as Photon-HDF5
// converted from PTU and back to a tag file: the replays give one histogram.
TEST_F(VirtualDeviceTest, OneDataSetInEveryFormatGivesTheSameHistogram) {
  chronode::tags::installPhotonHdf5();
  Tags tags;
  for (std::int64_t k = 0; k < 20000; ++k) {
    tags.emplace_back(1, k * 12500);
    if (k % 5 == 0) tags.emplace_back(2, k * 12500 + 1000 + (k * 7919) % 500);
  }
  const std::string cntags = writeTags(folder.file("set.cntags"), tags);
  const std::string ptu = PtuFile(kMultiHarpT2)
                              .real("MeasDesc_GlobalResolution", 1e-12)
                              .write(folder.file("set.ptu"), PtuFile::t2Records(tags));
  const std::string hdf5 = folder.file("set.h5"), back = folder.file("from-hdf5.cntags");
  EXPECT_EQ(chronode::tags::convertTagFile(ptu, hdf5, "photon-hdf5"), tags.size());
  EXPECT_EQ(chronode::tags::convertTagFile(hdf5, back, "cntags"), tags.size());
  EXPECT_EQ(readAll(ptu), tags);
  EXPECT_EQ(readAll(back), tags);

  std::vector<Value> histograms;
  for (const std::string& path : {cntags, ptu, hdf5, back}) {
    auto histogram = create("Histogram", {2, 1, 10, 200});
    const Value progress = replay(path);
    EXPECT_EQ(progress["state"], "finished") << path << progress.dump();
    histograms.push_back(plain(histogram->call("getData")));
  }
  EXPECT_EQ(device->call("getReplayProgress")["file_header"]["format"], "cntags");
  std::int64_t total = 0;
  for (const auto& v : histograms[0]) total += v.get<std::int64_t>();
  EXPECT_EQ(total, 4000);
  for (std::size_t i = 1; i < histograms.size(); ++i) EXPECT_EQ(histograms[i], histograms[0]) << i;
}

// Tag-file channels round-trip through Photon-HDF5 detectors, falling edges
// and markers included; a file that is not HDF5 inside is refused.
TEST_F(VirtualDeviceTest, PhotonHdf5KeepsEveryChannelAndRefusesForeignBytes) {
  chronode::tags::installPhotonHdf5();
  const Tags tags = {{1, 10}, {-1, 20}, {8, 30}, {-8, 40}, {3, 50}};
  const std::string hdf5 = folder.file("edges.h5");
  chronode::tags::convertTagFile(writeTags(folder.file("edges.cntags"), tags), hdf5, "photon-hdf5");
  EXPECT_EQ(readAll(hdf5), tags);
  const std::string fake = folder.file("fake.h5");
  std::ofstream(fake, std::ios::binary) << std::string("\x89HDF\r\n\x1a\n", 8) << std::string(100, 'x');
  try {
    device->call("replay", {fake});
    ADD_FAILURE() << "accepted";
  } catch (const chronode::RuntimeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The Photon-HDF5 file " + fake + " cannot be opened as an HDF5 file"));
  }
}

}  // namespace
}  // namespace nativetest
