// Reading and writing Photon-HDF5 through the HDF5 C library.
#include "photon_hdf5.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tag_reader.h"

namespace chronode::tags {
namespace {

// Debian's HDF5 is built without thread safety: every call goes through
// this lock (the replay reads on two threads). Recursive: a conversion
// reads one file while it writes another.
std::recursive_mutex& hdf5Mutex() {
  // A local static is constructed on first use, so the lock exists before any caller can need it.
  static std::recursive_mutex mutex;  // guards every call into the HDF5 library
  return mutex;
}
using Hdf5Lock = std::lock_guard<std::recursive_mutex>;

// An HDF5 handle closed with the object.
class Handle {
 public:
  // Takes over the handle together with the function that closes its kind, such as H5Dclose for a
  // dataset or H5Sclose for a dataspace; the wrong one would leave it open. A failed call may be
  // wrapped too: its negative id makes ok() false and is never closed.
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  // A copy would close the same id twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw TagFileError("The Photon-HDF5 file " + path + " " + what);
}

// Size of one read, of one batch when writing, and the largest chunk of a written dataset, so a
// full batch fills one chunk.
constexpr std::size_t kRecordsPerRead = 16384;

// Detectors 0-7 are inputs 1-8, 8-15 their falling edges, 16 on inputs 9
// on, beyond a virtual device's (the replay skips them).
int channelOfDetector(long long d) {
  // Detector 0 is channel 1 and 7 is channel 8; 8 is channel -1 and 15 is -8; 16 is channel 9 and
  // 255 is 248. Anything else, negative numbers included, becomes 0.
  if (d >= 0 && d < 8) return static_cast<int>(d) + 1;
  if (d >= 8 && d < 16) return -static_cast<int>(d - 7);
  return d >= 16 && d < 256 ? static_cast<int>(d) - 7 : 0;
}

std::uint8_t detectorOfChannel(int channel) {
  // The inverse of channelOfDetector: channel 9 gives 16, and 248 gives 255, the most a byte
  // holds.
  if (channel >= 1 && channel <= 248) return static_cast<std::uint8_t>(channel <= 8 ? channel - 1 : channel + 7);
  // Channel -1 gives 8 and channel -8 gives 15.
  if (channel <= -1 && channel >= -8) return static_cast<std::uint8_t>(7 - channel);
  return 255;
}

// Whether a dataset holds exactly one value: a read of the whole dataset
// into room for one is only safe then.
bool holdsOneValue(const Handle& set) {
  // Accepts a handle that failed to open, so callers need no check of their own between opening
  // and reading.
  if (!set.ok()) return false;
  Handle space(H5Dget_space(set.get()), H5Sclose);
  return space.ok() && H5Sget_simple_extent_npoints(space.get()) == 1;
}

// The dataset's one value as a number; otherwise where it is missing, holds
// several values or no number.
double readScalar(hid_t file, const char* name, double otherwise) {
  // H5Lexists is negative when a group on the way is missing, so <= 0 covers that as well as a
  // missing last name.
  if (H5Lexists(file, name, H5P_DEFAULT) <= 0) return otherwise;
  Handle set(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
  double v = otherwise;
  // HDF5 converts integers to double by itself, but a text dataset makes the read fail and gives
  // the fallback.
  if (!holdsOneValue(set) || H5Dread(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v) < 0)
    return otherwise;
  return v;
}

// An empty string stands for everything that cannot be used: missing, several values, no text, or
// too long. These texts only describe the file, so none of this stops it from being opened.
std::string readText(hid_t file, const char* name) {
  if (H5Lexists(file, name, H5P_DEFAULT) <= 0) return "";
  Handle set(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
  if (!holdsOneValue(set)) return "";
  Handle type(H5Dget_type(set.get()), H5Tclose);
  // A variable-length string would be read as a pointer to memory that HDF5 allocates, not as
  // characters, so only fixed-length text goes on.
  if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) > 0) return "";
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0 || size > 4096) return "";
  std::string text(size, '\0');
  if (H5Dread(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0) return "";
  // Fixed-length text may be padded with zero bytes, which are cut off here; without any, find
  // gives npos and the whole text is kept.
  return text.substr(0, text.find('\0'));
}

// Opens and checks the file in the constructor, so an existing reader has two integer lists of
// equal length and a usable unit. After that nothing in it changes, and readAt works on local
// buffers and locks only around the HDF5 calls.
class PhotonHdf5Reader : public TagReader {
 public:
  explicit PhotonHdf5Reader(const std::string& path) : path_(path) {
    Hdf5Lock lock(hdf5Mutex());
    try {
      open();
    } catch (...) {
      // When a constructor throws, the destructor does not run and the members are destroyed after
      // the lock is released. Closing here keeps the HDF5 calls under the lock.
      close();
      throw;
    }
  }
  ~PhotonHdf5Reader() override {
    Hdf5Lock lock(hdf5Mutex());
    // Left to the members' own destructors, the handles would be closed after this body has given
    // up the lock.
    close();
  }

  std::uint64_t tagCount() const override { return count_; }
  std::uint64_t timeUnitPs() const override { return unitPs_; }
  RecordingInfo info() const override { return info_; }
  std::span<const TagRecord> readAt(std::uint64_t index, std::size_t count, TagRecord* into) const override;

 private:
  // Datasets go before the file that holds them. Resetting an empty pointer does nothing, so this
  // also serves an open() that failed halfway.
  void close() {
    detectors_.reset();
    times_.reset();
    file_.reset();
  }
  void open() {
    // Stops HDF5 from printing its error stack to stderr; failures are reported through fail() and
    // the fallback values instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_ = std::make_unique<Handle>(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file_->ok()) fail(path_, "cannot be opened as an HDF5 file");
    const hid_t f = file_->get();
    if (H5Lexists(f, "/photon_data", H5P_DEFAULT) <= 0) {
      // Counted only to word the error, since the file is refused either way: with photon_data0 to
      // photon_data3 the count ends at 4 and the message names 0 to 3.
      int spots = 0;
      while (spots < 1000 && H5Lexists(f, ("/photon_data" + std::to_string(spots)).c_str(), H5P_DEFAULT) > 0) ++spots;
      if (spots > 0)
        fail(path_, "holds its photons in photon_data0" +
                        (spots > 1 ? " to photon_data" + std::to_string(spots - 1) : std::string()) +
                        " (a multi-spot file): one spot, in a photon_data group, is read");
      fail(path_, "has no photon_data group with timestamps and detectors (one spot is read)");
    }
    times_ = openColumn("timestamps");
    detectors_ = openColumn("detectors");
    const std::uint64_t n = length(*times_, "timestamps"), m = length(*detectors_, "detectors");
    // Entry i of both lists together makes tag i, so lists of different length cannot be paired.
    if (n != m)
      fail(path_, "has " + std::to_string(n) + " timestamps but " + std::to_string(m) + " detectors: it is cut short");
    count_ = n;
    // NAN as the fallback fails the isfinite test below, so a missing unit and an unreadable one
    // end in the same message.
    const double unit = readScalar(f, "/photon_data/timestamps_specs/timestamps_unit", NAN);
    if (!std::isfinite(unit) || unit <= 0 || unit > 1)
      fail(path_, "gives no usable timestamps_unit (photon_data/timestamps_specs)");
    // A whole number of ps is the file's own unit; any other is turned into ps.
    const double ps = unit * 1e12;
    // The relative tolerance absorbs the rounding of the multiplication. A unit of 5e-12 s gives 5
    // and is kept as the file's unit; one of about 16666.67 ps is a third away from a whole
    // number, far more than the 0.017 allowed, and goes to scale_.
    if (ps >= 1 && std::fabs(ps - std::round(ps)) < 1e-6 * ps) {
      unitPs_ = static_cast<std::uint64_t>(std::llround(ps));
    } else {
      // unitPs_ stays 1 here, because readAt then multiplies each time by scale_ and hands out ps.
      scale_ = ps;
    }
    info_.format = "Photon-HDF5";
    info_.resolutionPs = ps;
    const double duration = readScalar(f, "/acquisition_duration", 0);
    // 9e6 s are 9e18 ps, which still fits a signed 64-bit integer. A value outside these bounds is
    // ignored and the file opens all the same.
    if (std::isfinite(duration) && duration > 0 && duration < 9e6) info_.acquisitionPs = std::llround(duration * 1e12);
    info_.created = readText(f, "/identity/creation_time");
    info_.instrument = readText(f, "/setup/instrument");
  }
  std::unique_ptr<Handle> openColumn(const std::string& name) const;
  std::uint64_t length(const Handle& set, const std::string& name) const;
  void read(const Handle& set, hid_t type, std::uint64_t at, std::size_t n, void* into) const;

  std::string path_;
  std::unique_ptr<Handle> file_, times_, detectors_;
  std::uint64_t count_ = 0, unitPs_ = 1;
  // 0 means that times are passed on unscaled. It is set only while unitPs_ is 1, otherwise times
  // would be scaled twice.
  double scale_ = 0;  // ps per unit when the unit is no whole number of ps
  RecordingInfo info_;
};

std::span<const TagRecord> PhotonHdf5Reader::readAt(std::uint64_t index, std::size_t count, TagRecord* into) const {
  // Cuts the request at the end of the file without the subtraction going below zero. With 100
  // tags, index 90 and count 50 leave 10; index 200 leaves 0 and an empty span.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, count_ - std::min(index, count_)));
  std::vector<std::int64_t> times(std::min(count, kRecordsPerRead));
  std::vector<std::int32_t> detectors(times.size());
  for (std::size_t done = 0; done < count;) {
    // A request for 40000 tags is read as 16384, 16384 and 7232.
    const std::size_t n = std::min(count - done, kRecordsPerRead);
    // The native types describe the buffers, and HDF5 converts from whatever integer width the
    // file uses.
    read(*times_, H5T_NATIVE_INT64, index + done, n, times.data());
    read(*detectors_, H5T_NATIVE_INT32, index + done, n, detectors.data());
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t t = times[i];
      if (scale_ > 0) {
        const long double v = static_cast<long double>(t) * scale_;
        // Clamped before rounding, since a result that does not fit has no defined value. 2^63 is
        // the first value above INT64_MAX, hence >=. With a scale of 16666.67, time 3 becomes
        // 50000.01 and then 50000.
        t = v >= 0x1p63L ? INT64_MAX : v <= -0x1p63L ? INT64_MIN : static_cast<std::int64_t>(std::llround(v));
      }
      into[done + i] = TagRecord{channelOfDetector(detectors[i]), 0, t};
    }
    done += n;
  }
  return {into, count};
}

// What a type class is, for a message.
const char* typeKindOf(H5T_class_t kind) {
  // Integers never get here, as openColumn accepts them first.
  switch (kind) {
    case H5T_FLOAT: return "floating-point numbers";
    case H5T_STRING: return "text";
    case H5T_COMPOUND: return "compound records";
    case H5T_ENUM: return "enumerated values";
    case H5T_ARRAY: return "arrays";
    default: return "values of another type";
  }
}

// One of photon_data's lists, of integers: HDF5 would turn other numbers
// into integers without a word, and fail on text only when it is read.
std::unique_ptr<Handle> PhotonHdf5Reader::openColumn(const std::string& name) const {
  // Called from open(), which already holds the lock. The three checks separate a missing name, a
  // name that is no dataset, such as a group, and a dataset of the wrong type, each with its own
  // message.
  const std::string at = "/photon_data/" + name;
  if (H5Lexists(file_->get(), at.c_str(), H5P_DEFAULT) <= 0) fail(path_, "has no photon_data/" + name);
  auto set = std::make_unique<Handle>(H5Dopen2(file_->get(), at.c_str(), H5P_DEFAULT), H5Dclose);
  if (!set->ok()) fail(path_, "has photon_data/" + name + " that is no dataset");
  Handle type(H5Dget_type(set->get()), H5Tclose);
  const H5T_class_t kind = H5Tget_class(type.get());
  if (kind != H5T_INTEGER) fail(path_, "holds photon_data/" + name + " of " + typeKindOf(kind) + ", not integers");
  return set;
}

std::uint64_t PhotonHdf5Reader::length(const Handle& set, const std::string& name) const {
  Handle space(H5Dget_space(set.get()), H5Sclose);
  const int dimensions = H5Sget_simple_extent_ndims(space.get());
  // Has to come before the size is asked for: H5Sget_simple_extent_dims writes one number per
  // dimension, and there is room for one.
  if (dimensions != 1)
    fail(path_, "has photon_data/" + name + " of " + std::to_string(dimensions) + " dimensions, not a flat list");
  hsize_t n = 0;
  H5Sget_simple_extent_dims(space.get(), &n, nullptr);
  return n;
}

// Reads entries at to at + n - 1; the caller keeps that range inside the list and gives room for n
// values of the memory type. It takes the lock itself because readAt comes here without it.
void PhotonHdf5Reader::read(const Handle& set, hid_t type, std::uint64_t at, std::size_t n, void* into) const {
  Hdf5Lock lock(hdf5Mutex());
  Handle space(H5Dget_space(set.get()), H5Sclose);
  const hsize_t start = at, size = n;
  Handle memory(H5Screate_simple(1, &size, nullptr), H5Sclose);
  // The tag number in the message is the start of the batch, not the exact entry that failed.
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &start, nullptr, &size, nullptr) < 0 ||
      H5Dread(set.get(), type, memory.get(), space.get(), H5P_DEFAULT, into) < 0)
    fail(path_, "cannot be read at tag " + std::to_string(at));
}

std::unique_ptr<TagReader> openPhotonHdf5(const std::string& path) { return std::make_unique<PhotonHdf5Reader>(path); }

// One extendible dataset, written chunk by chunk.
class Column {
 public:
  // Chunks of at most chunkRecords values (a small file takes little room).
  Column(hid_t group, const char* name, hid_t fileType, hsize_t chunkRecords) {
    // HDF5 refuses a chunk size of 0, which an empty source would ask for, so it is raised to 1. A
    // dataset that can grow must be stored in chunks.
    const hsize_t start = 0, unlimited = H5S_UNLIMITED, chunk = std::max<hsize_t>(1, chunkRecords);
    Handle space(H5Screate_simple(1, &start, &unlimited), H5Sclose);
    Handle props(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(props.get(), 1, &chunk);
    set_ = H5Dcreate2(group, name, fileType, space.get(), H5P_DEFAULT, props.get(), H5P_DEFAULT);
  }
  ~Column() {
    if (set_ >= 0) H5Dclose(set_);
  }
  bool ok() const { return set_ >= 0; }
  // Grows the dataset by n and writes into the new end: with 16384 values present, 100 more make
  // the extent 16484 and go in from index 16384. length_ moves on only after a successful write.
  bool append(hid_t memoryType, const void* values, std::size_t n) {
    const hsize_t size = length_ + n, count = n, at = length_;
    if (H5Dset_extent(set_, &size) < 0) return false;
    Handle space(H5Dget_space(set_), H5Sclose);
    Handle memory(H5Screate_simple(1, &count, nullptr), H5Sclose);
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &at, nullptr, &count, nullptr) < 0 ||
        H5Dwrite(set_, memoryType, memory.get(), space.get(), H5P_DEFAULT, values) < 0)
      return false;
    length_ = size;
    return true;
  }

 private:
  hid_t set_ = -1;
  hsize_t length_ = 0;
};

// The one type describes both the file and the memory behind value, so value has to point at data
// already in that layout.
bool writeScalar(hid_t group, const char* name, hid_t type, const void* value) {
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  Handle set(H5Dcreate2(group, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  return set.ok() && H5Dwrite(set.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value) >= 0;
}

bool writeText(hid_t group, const char* name, const std::string& text) {
  Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  // The extra byte holds the closing zero, at which readText cuts, and keeps the size above 0 for
  // an empty text, which HDF5 would refuse.
  H5Tset_size(type.get(), text.size() + 1);
  return writeScalar(group, name, type.get(), text.c_str());
}

// Writes the fixed description first, then copies the tags batch by batch, and the duration last
// because it needs the last tag. It reads from its current position on with next() and returns the
// number of tags written.
std::uint64_t writePhotonHdf5(TagReader& from, const std::string& to) {
  // Held for the whole conversion. If the source is a Photon-HDF5 file too, its reads take the
  // same lock again on this thread, which only a recursive mutex allows.
  Hdf5Lock lock(hdf5Mutex());
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Handle file(H5Fcreate(to.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) fail(to, "cannot be written");
  const auto failed = [&] { fail(to, "cannot be written"); };
  const hid_t f = file.get();
  Handle data(H5Gcreate2(f, "photon_data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  Handle specs(H5Gcreate2(data.get(), "timestamps_specs", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  Handle identity(H5Gcreate2(f, "identity", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  Handle setup(H5Gcreate2(f, "setup", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!data.ok() || !specs.ok() || !identity.ok() || !setup.ok()) failed();
  // Times are stored in the source's own unit, unscaled; a unit of 5 ps is written as 5e-12 s,
  // which open() turns back into 5.
  const double unit = double(from.timeUnitPs()) * 1e-12;
  const std::int64_t one = 1;
  const std::uint8_t no = 0;
  if (!writeScalar(specs.get(), "timestamps_unit", H5T_IEEE_F64LE, &unit) ||
      !writeText(f, "description", "Time tags converted by chronode-tags") ||
      !writeText(identity.get(), "format_name", "Photon-HDF5") || !writeText(identity.get(), "format_version", "0.4") ||
      !writeText(identity.get(), "software", "chronode-tags") ||
      !writeScalar(setup.get(), "num_pixels", H5T_STD_I64LE, &one) ||
      !writeScalar(setup.get(), "num_spots", H5T_STD_I64LE, &one) ||
      !writeScalar(setup.get(), "num_spectral_ch", H5T_STD_I64LE, &one) ||
      !writeScalar(setup.get(), "num_polarization_ch", H5T_STD_I64LE, &one) ||
      !writeScalar(setup.get(), "num_split_ch", H5T_STD_I64LE, &one) ||
      !writeScalar(setup.get(), "modulated_excitation", H5T_STD_U8LE, &no) ||
      !writeScalar(setup.get(), "lifetime", H5T_STD_U8LE, &no))
    failed();
  // 100 tags give chunks of 100, a million give chunks of 16384.
  const hsize_t chunk = std::min<std::uint64_t>(from.tagCount(), kRecordsPerRead);
  Column times(data.get(), "timestamps", H5T_STD_I64LE, chunk), detectors(data.get(), "detectors", H5T_STD_U8LE, chunk);
  if (!times.ok() || !detectors.ok()) failed();
  std::vector<TagRecord> records(kRecordsPerRead);
  std::vector<std::int64_t> t(kRecordsPerRead);
  std::vector<std::uint8_t> d(kRecordsPerRead);
  std::uint64_t written = 0;
  std::int64_t first = 0, last = 0;
  // An empty span marks the end. A batch may be shorter than asked for, so only got.size() entries
  // are converted and appended.
  for (auto got = from.next(records.size(), records.data()); !got.empty();
       got = from.next(records.size(), records.data())) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      t[i] = got[i].time;
      d[i] = detectorOfChannel(got[i].channel);
    }
    // written is still 0 only in the first batch, so first keeps the time of the very first tag.
    if (written == 0) first = got.front().time;
    last = got.back().time;
    if (!times.append(H5T_NATIVE_INT64, t.data(), got.size()) ||
        !detectors.append(H5T_NATIVE_UINT8, d.data(), got.size()))
      failed();
    written += got.size();
  }
  // The span from first to last tag in seconds: times 1000 and 501000 at 5 ps give 2.5e-6. Without
  // tags it is 0, which open() treats as not given.
  const double duration = double(last - first) * unit;
  if (!writeScalar(f, "acquisition_duration", H5T_IEEE_F64LE, &duration)) failed();
  return written;
}

}  // namespace

// Has to run before a Photon-HDF5 file is opened or written by its format name; both programs call
// it early in main.
void installPhotonHdf5() {
  // The signature is taken by its length of eight bytes, not up to a first zero byte.
  addTagFormat({"photon-hdf5", std::string(kHdf5Signature, 8), &openPhotonHdf5, &writePhotonHdf5});
}

}  // namespace chronode::tags
