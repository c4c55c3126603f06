// PTU files on a virtual device: the T2 and T3 records of the current
// layouts become tags in picoseconds with their overflows unwrapped, markers
// and the sync on channels of their own, read at any index; bad files are
// refused with what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "errors.h"
#include "library_fixture.h"
#include "photon_hdf5.h"
#include "ptu_file.h"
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
      PtuFile(kHydraHarpT3)
          .real("MeasDesc_GlobalResolution", 12.5e-9)
          .real("MeasDesc_Resolution", 4e-12)
          .write(folder.file("t3.ptu"), {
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

// Reads start at any tag: across the checkpoints the opening scan keeps, as
// the replay's reading threads ask for their chunks.
TEST(PtuFiles, ReadsAtAnyIndexMatchTheWholeFile) {
  TempFolder folder;
  std::vector<std::uint32_t> records;
  for (std::uint32_t i = 0; i < 50000; ++i)
    records.push_back(i % 7 == 6 ? PtuFile::t2(true, 63, 1) : PtuFile::t2(false, i % 3, (i % 7) * 1000));
  const std::string path =
      PtuFile(kMultiHarpT2).real("MeasDesc_GlobalResolution", 1e-12).write(folder.file("long.ptu"), records);
  const Tags all = readAll(path);
  ASSERT_EQ(all.size(), 50000u - 50000 / 7);
  const auto reader = chronode::tags::openTagFile(path);
  std::vector<chronode::tags::TagRecord> part(3000);
  for (std::uint64_t index : {0ul, 1ul, 14000ul, 16383ul, 16384ul, 30001ul, all.size() - 5}) {
    const auto got = reader->readAt(index, part.size(), part.data());
    ASSERT_EQ(got.size(), std::min<std::size_t>(part.size(), all.size() - index));
    for (std::size_t k = 0; k < got.size(); ++k)
      ASSERT_EQ(std::make_pair(int(got[k].channel), std::int64_t(got[k].time)), all[index + k]) << index + k;
  }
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
