// Photon-HDF5 files built dataset by dataset with the HDF5 library, the
// layouts a writer of the format gets wrong: each malformed one is refused
// with what is wrong and leaves the device as it was; an empty file, times
// going back and detectors beyond the device replay as any tag file does.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "library_loader.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;

// An HDF5 file written a dataset at a time, each at its path (the groups on
// the way made as needed), of the file type and shape the case asks for.
// The files are written before any replay: the test's calls into the HDF5
// library do not take the native library's lock.
class Hdf5File {
 public:
  explicit Hdf5File(std::string path) : path_(std::move(path)) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_ = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    links_ = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links_, 1);
  }
  ~Hdf5File() { close(); }
  Hdf5File(const Hdf5File&) = delete;
  Hdf5File& operator=(const Hdf5File&) = delete;

  // Integers (dims empty: one value, a scalar; otherwise its shape).
  Hdf5File& ints(const std::string& name, hid_t fileType, const std::vector<std::int64_t>& values,
                 std::vector<hsize_t> dims = {}) {
    return add(name, fileType, H5T_NATIVE_INT64, values.data(), shape(values.size(), dims));
  }
  Hdf5File& reals(const std::string& name, const std::vector<double>& values, std::vector<hsize_t> dims = {}) {
    return add(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.data(), shape(values.size(), dims));
  }
  // Fixed-length texts of 8 bytes.
  Hdf5File& texts(const std::string& name, const std::vector<std::string>& values) {
    std::string bytes;
    for (const auto& v : values) bytes += (v + std::string(8, '\0')).substr(0, 8);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, 8);
    add(name, type, type, bytes.data(), shape(values.size(), {}, true));
    H5Tclose(type);
    return *this;
  }
  Hdf5File& unit(double seconds) { return reals("photon_data/timestamps_specs/timestamps_unit", {seconds}); }
  // One spot's photons: 64-bit timestamps, 8-bit detectors.
  Hdf5File& photons(const std::vector<std::int64_t>& times, const std::vector<std::int64_t>& detectors,
                    const std::string& group = "photon_data") {
    ints(group + "/timestamps", H5T_STD_I64LE, times, {times.size()});
    return ints(group + "/detectors", H5T_STD_U8LE, detectors, {detectors.size()});
  }

  // Closes the file; returns its path.
  std::string close() {
    if (links_ >= 0) H5Pclose(links_);
    if (file_ >= 0) H5Fclose(file_);
    links_ = file_ = -1;
    return path_;
  }

 private:
  // A scalar for one value given no shape, unless a list is wanted.
  static std::vector<hsize_t> shape(std::size_t n, std::vector<hsize_t> dims, bool list = false) {
    if (dims.empty() && (list || n != 1)) dims = {n};
    return dims;
  }
  Hdf5File& add(const std::string& name, hid_t fileType, hid_t memoryType, const void* values,
                const std::vector<hsize_t>& dims) {
    const hid_t space =
        dims.empty() ? H5Screate(H5S_SCALAR) : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t set = H5Dcreate2(file_, name.c_str(), fileType, space, links_, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(set, 0) << path_ << " " << name;
    EXPECT_GE(H5Dwrite(set, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0) << path_ << " " << name;
    H5Dclose(set);
    H5Sclose(space);
    return *this;
  }

  std::string path_;
  hid_t file_ = -1, links_ = -1;
};

// Every layout the reader cannot take is refused when the replay is asked
// for, with the file and what is wrong; the replay before it stays as it was
// and the next one runs.
TEST_F(VirtualDeviceTest, MalformedPhotonHdf5FilesAreRefusedWithWhatIsWrong) {
  const auto file = [&](const char* name) { return Hdf5File(folder.file(name)); };
  const std::vector<std::int64_t> times = {10, 20, 30}, detectors = {0, 1, 0};
  const char* unusable = "gives no usable timestamps_unit (photon_data/timestamps_specs)";
  const char* flat = "has photon_data/timestamps of 2 dimensions, not a flat list";
  auto counts = create("Countrate", {Value::array({1, 2})});
  const std::string good = file("good.h5").photons(times, detectors).unit(1e-12).close();
  ASSERT_EQ(replay(good)["state"], "finished");
  const Value before = device->call("getReplayProgress");

  expectRefused({
      {file("no-photon-data.h5").ints("setup/num_spots", H5T_STD_I64LE, {1}).close(),
       "has no photon_data group with timestamps and detectors (one spot is read)"},
      {file("two-spots.h5")
           .photons(times, detectors, "photon_data0")
           .photons(times, detectors, "photon_data1")
           .reals("photon_data0/timestamps_specs/timestamps_unit", {1e-12})
           .close(),
       "holds its photons in photon_data0 to photon_data1 (a multi-spot file): one spot, in a photon_data group, is "
       "read"},
      {file("no-detectors.h5").ints("photon_data/timestamps", H5T_STD_I64LE, times, {3}).unit(1e-12).close(),
       "has no photon_data/detectors"},
      {file("no-timestamps.h5").ints("photon_data/detectors", H5T_STD_U8LE, detectors, {3}).unit(1e-12).close(),
       "has no photon_data/timestamps"},
      {file("lengths.h5").photons(times, {0, 1}).unit(1e-12).close(),
       "has 3 timestamps but 2 detectors: it is cut short"},
      {file("no-unit.h5").photons(times, detectors).close(), unusable},
      {file("unit-zero.h5").photons(times, detectors).unit(0).close(), unusable},
      {file("unit-negative.h5").photons(times, detectors).unit(-1e-12).close(), unusable},
      {file("unit-nan.h5").photons(times, detectors).unit(NAN).close(), unusable},
      {file("unit-text.h5")
           .photons(times, detectors)
           .texts("photon_data/timestamps_specs/timestamps_unit", {"1e-12"})
           .close(),
       unusable},
      // A list where one value belongs must not be read into one value's room.
      {file("unit-list.h5")
           .photons(times, detectors)
           .reals("photon_data/timestamps_specs/timestamps_unit", std::vector<double>(64, 1e-12))
           .close(),
       unusable},
      {file("times-real.h5")
           .reals("photon_data/timestamps", {10.5, 20.5, 30.5}, {3})
           .ints("photon_data/detectors", H5T_STD_U8LE, detectors, {3})
           .unit(1e-12)
           .close(),
       "holds photon_data/timestamps of floating-point numbers, not integers"},
      {file("times-text.h5")
           .texts("photon_data/timestamps", {"10", "20", "30"})
           .ints("photon_data/detectors", H5T_STD_U8LE, detectors, {3})
           .unit(1e-12)
           .close(),
       "holds photon_data/timestamps of text, not integers"},
      {file("detectors-real.h5")
           .ints("photon_data/timestamps", H5T_STD_I64LE, times, {3})
           .reals("photon_data/detectors", {0, 1, 0}, {3})
           .unit(1e-12)
           .close(),
       "holds photon_data/detectors of floating-point numbers, not integers"},
      {file("times-2d.h5")
           .ints("photon_data/timestamps", H5T_STD_I64LE, {10, 20, 30, 40}, {2, 2})
           .ints("photon_data/detectors", H5T_STD_U8LE, {0, 0, 0, 0}, {4})
           .unit(1e-12)
           .close(),
       flat},
      {file("times-group.h5")
           .ints("photon_data/timestamps/values", H5T_STD_I64LE, times, {3})
           .ints("photon_data/detectors", H5T_STD_U8LE, detectors, {3})
           .unit(1e-12)
           .close(),
       "has photon_data/timestamps that is no dataset"},
  });
  EXPECT_EQ(device->call("getReplayProgress"), before);
  EXPECT_EQ(replay(good)["state"], "finished");
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2 * 2, 2 * 1}));
}

// What the reader takes replays as a tag file would: no photons is an empty
// replay, a timestamp going back fails the replay after the tags before it
// counted, and detectors stored wider than a byte beyond the device's inputs
// are skipped (none wraps around onto an input).
TEST_F(VirtualDeviceTest, PhotonHdf5EdgeLayoutsReplayLikeTagFiles) {
  auto counts = create("Countrate", {Value::array({1, 2})});
  // Header values given as lists are left out, not read into one value's room.
  const Value empty = replay(Hdf5File(folder.file("empty.h5"))
                                 .photons({}, {})
                                 .unit(1e-12)
                                 .reals("acquisition_duration", std::vector<double>(64, 1))
                                 .texts("identity/creation_time", std::vector<std::string>(64, "2026"))
                                 .close());
  EXPECT_EQ(empty["state"], "finished") << empty.dump();
  EXPECT_EQ(empty["tags"], 0);
  EXPECT_TRUE(empty["file_header"]["acquisition_time"].is_null()) << empty.dump();
  EXPECT_TRUE(empty["file_header"]["created"].is_null()) << empty.dump();

  const std::string back =
      Hdf5File(folder.file("back.h5")).photons({10, 20, 30, 15, 40}, {0, 0, 1, 0, 0}).unit(1e-12).close();
  const Value failed = replay(back);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_THAT(failed["error"].get<std::string>(), HasSubstr(back + " is not in time order: tag 3 at 15 ps"));
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2, 1}));

  const std::int64_t wraps = (std::int64_t{1} << 32) + 1;  // detector 1 if cut to 32 bits
  const std::vector<std::int64_t> wide = {0, 1, 7, 16, 300, wraps, std::int64_t{1} << 40};
  const Value skipped = replay(Hdf5File(folder.file("wide.h5"))
                                   .ints("photon_data/timestamps", H5T_STD_I64LE, {10, 20, 30, 40, 50, 60, 70}, {7})
                                   .ints("photon_data/detectors", H5T_STD_U64LE, wide, {7})
                                   .unit(1e-12)
                                   .close());
  EXPECT_EQ(skipped["state"], "finished") << skipped.dump();
  EXPECT_EQ(skipped["replayed"], 7);
  EXPECT_EQ(skipped["skipped"], 4);
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2 + 1, 1 + 1}));
}

// Whether this process has a child, running or exited and unreaped (looked
// at without reaping it: that is the reader's owner's job).
bool hasChild() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The process ids of this process's children.
std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) pids.push_back(pid);
  }
  return pids;
}

// Whether no child is left within two seconds (a replay's reader goes when
// its thread ends, just after the replay reports its end).
bool noChildLeft() {
  for (int i = 0; i < 400 && hasChild(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !hasChild();
}

// A file on which the HDF5 library itself crashes (found by the fuzzer: a
// segmentation fault inside the library while it opens the file) is refused
// with a clear error and the device goes on: the library runs in a reader
// process of its own, which leaves no child behind when a replay ends or the
// device is freed.
TEST_F(VirtualDeviceTest, AFileTheHdf5LibraryCrashesOnIsRefusedAndTheDeviceGoesOn) {
  auto counts = create("Countrate", {Value::array({1, 2})});
  const std::string crash = folder.file("crash.h5");
  fs::copy_file(CHRONODE_TEST_FILES "/hdf5_library_crash.h5", crash);
  const std::string good = Hdf5File(folder.file("good.h5")).photons({10, 20, 30}, {0, 1, 0}).unit(1e-12).close();

  expectRefused({{crash, "could not be read: the HDF5 library failed on it"}});
  EXPECT_TRUE(noChildLeft());
  const Value replayed = replay(good);
  EXPECT_EQ(replayed["state"], "finished") << replayed.dump();
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2, 1}));
  EXPECT_TRUE(noChildLeft());

  // A looping replay in real time runs until the device is freed.
  device->call("setReplaySpeed", {1});
  device->call("replay", {good, 0, -1, true});
  EXPECT_TRUE(hasChild()) << "the reader runs while the replay does";
  library().freeChronode(device);
  EXPECT_TRUE(noChildLeft());
}

// A reader that dies while the replay runs fails that replay with why, and
// the next replay starts a reader of its own.
TEST_F(VirtualDeviceTest, AReaderThatDiesDuringAReplayFailsItAndTheDeviceGoesOn) {
  const std::string good = Hdf5File(folder.file("good.h5")).photons({10, 20, 30}, {0, 1, 0}).unit(1e-12).close();
  device->call("setReplaySpeed", {1});
  device->call("replay", {good, 0, -1, true});
  const std::vector<pid_t> readers = children();
  ASSERT_EQ(readers.size(), 1u);
  ::kill(readers[0], SIGSEGV);
  const Value failed = waitForReplay();
  EXPECT_EQ(failed["state"], "failed");
  // Signal 11, or exit status 1 where the sanitizer catches the signal.
  EXPECT_THAT(failed["error"].get<std::string>(),
              HasSubstr("The Photon-HDF5 file " + good + " could not be read: the HDF5 library failed on it ("));
  EXPECT_TRUE(noChildLeft());

  auto counts = create("Countrate", {Value::array({1, 2})});
  EXPECT_EQ(replay(good)["state"], "finished");
  EXPECT_EQ(plain(counts->call("getCountsTotal")), Value::array({2, 1}));
}

// A reader whose answers fall short of the count it opened the file with
// fails the replay as garbled: the server does not size a chunk of the file
// by what the reader sent (a chunk it answered nothing for came out 2^64 - 1
// records long).
// The fake reader stands beside a copy of the library, where it looks for it.
TEST(PhotonHdf5ReaderProcess, AReaderThatLiesAboutItsRecordsFailsTheReplay) {
  TempFolder folder;
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "libChronode.so", folder.dir / "libChronode.so");
  const fs::path fake = folder.dir / "chronode-hdf5-reader";
  // Opens with the claimed count and serves times 1000 ps apart, but for a
  // read of several records none from record honest on.
  std::ofstream(fake) << R"(#!/usr/bin/python3
import struct, sys
claimed, honest = (int(v) for v in open(sys.argv[1] + '.case').read().split())
i, o = sys.stdin.buffer, sys.stdout.buffer
def send(b):
    o.write(struct.pack('<I', len(b)) + b)
    o.flush()
def text(s):
    return struct.pack('<I', len(s)) + s.encode()
send(b'\0' + struct.pack('<QQ', claimed, 1) + text('photon-hdf5') + text('') + struct.pack('<dQ', 1.0, 0) + text(''))
while True:
    h = i.read(16)
    if len(h) < 16:
        break
    _, index, count = struct.unpack('<IQI', h)
    n = min(count, max(0, honest - index)) if count > 1 else count
    send(b'\0' + struct.pack('<I', n) + b''.join(struct.pack('<iq', 1, 1000 * (index + k)) for k in range(n)))
)";
  fs::permissions(fake, fs::perms::owner_all);

  void* handle = dlopen((folder.dir / "libChronode.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto entry = reinterpret_cast<chronode::LibraryEntryPoint>(dlsym(handle, chronode::kLibraryEntryPoint));
  ASSERT_NE(entry, nullptr);
  chronode::Library& copy = *entry();

  constexpr long long kChunk = 16384;
  struct Case {
    long long claimed, honest;
  };
  // Nothing for the second chunk; part of it.
  for (const Case c : {Case{3 * kChunk, kChunk}, Case{3 * kChunk, kChunk + 100}}) {
    SCOPED_TRACE(std::to_string(c.claimed) + " " + std::to_string(c.honest));
    const std::string file = folder.write("lies.h5", std::string("\x89HDF\r\n\x1a\n", 8));
    folder.write("lies.h5.case", std::to_string(c.claimed) + " " + std::to_string(c.honest));
    auto device = copy.createChronodeVirtual();
    auto counts = copy.createMeasurement("Countrate", device, {Value::array({1})}, Value::object());
    device->call("setReplaySpeed", {-1});
    device->call("replay", {file});
    Value progress;
    for (int i = 0; i < 2000; ++i) {
      progress = device->call("getReplayProgress");
      if (!progress["running"].get<bool>()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(progress["state"], "failed") << progress.dump();
    EXPECT_THAT(progress["error"].get<std::string>(),
                HasSubstr("its reader process answered with what is no Photon-HDF5 reading"));
    copy.freeChronode(device);
  }
}

}  // namespace
}  // namespace nativetest
