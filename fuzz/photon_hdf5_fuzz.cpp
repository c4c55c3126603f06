// libFuzzer target: the Photon-HDF5 reader on well-formed HDF5 files of any
// layout. The input picks, for each dataset the reader looks at, whether it
// is there, as a dataset or a group, of which type and shape, and its
// values; the file is written with the HDF5 library and opened as a replay
// opens it. The reader must refuse a layout it cannot take with a
// TagFileError and work through one it takes as a replay would. Malformed
// bytes inside an HDF5 file are not tried: Debian's HDF5 library is not
// hardened against them, and what they find lies in the library.
#include <hdf5.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "photon_hdf5.h"
#include "reader_workout.h"
#include "tag_reader.h"

namespace {

// The input read from the front; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  void bytes(std::uint8_t* into, std::size_t n) {
    const std::size_t have = std::min(n, size_ - at_);
    std::copy_n(data_ + at_, have, into);
    std::fill_n(into + have, n - have, 0);
    at_ += have;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// What the reader looks for (and a second spot, as a multi-spot file has).
const char* const kNames[] = {
    "photon_data/timestamps",  "photon_data/detectors", "photon_data/timestamps_specs/timestamps_unit",
    "photon_data0/timestamps", "acquisition_duration",  "identity/creation_time",
    "setup/instrument",
};

// The types a dataset may have; the last stands for fixed-length text.
constexpr unsigned kTypeCount = 9;
hid_t typeOf(unsigned k) {
  switch (k) {
    case 0: return H5T_STD_I8LE;
    case 1: return H5T_STD_U8LE;
    case 2: return H5T_STD_I16LE;
    case 3: return H5T_STD_U32LE;
    case 4: return H5T_STD_I64LE;
    case 5: return H5T_STD_U64LE;
    case 6: return H5T_IEEE_F32LE;
    case 7: return H5T_IEEE_F64LE;
    default: return H5T_C_S1;
  }
}

// One dataset (or group) as the input describes it: a kind byte (absent, a
// group, or a type), a rank of 0 to 2, each extent up to 63, then its values.
void addDataset(hid_t file, hid_t links, const char* name, Input& in) {
  const unsigned kind = in.byte() % (kTypeCount + 2);
  if (kind == 0) return;
  if (kind == 1) {
    const hid_t group = H5Gcreate2(file, name, links, H5P_DEFAULT, H5P_DEFAULT);
    if (group >= 0) H5Gclose(group);
    return;
  }
  const bool text = kind - 2 == kTypeCount - 1;
  const hid_t type = H5Tcopy(typeOf(kind - 2));
  if (text) H5Tset_size(type, 1 + in.byte() % 16);
  const int rank = in.byte() % 3;
  hsize_t dims[2] = {1, 1};
  std::size_t points = 1;
  for (int i = 0; i < rank; ++i) points *= (dims[i] = in.byte() % 64);
  std::vector<std::uint8_t> values(points * H5Tget_size(type));
  in.bytes(values.data(), values.size());
  const hid_t space = rank == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(rank, dims, nullptr);
  const hid_t set = H5Dcreate2(file, name, type, space, links, H5P_DEFAULT, H5P_DEFAULT);
  if (set >= 0) {
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
  }
  H5Sclose(space);
  H5Tclose(type);
}

// A file of the layout, on the shared-memory file system where there is one
// (no disk writes), removed with the object.
class LayoutFile {
 public:
  LayoutFile(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = std::filesystem::is_directory("/dev/shm")
                                          ? std::string("/dev/shm")
                                          : std::filesystem::temp_directory_path().string();
    path_ = folder + "/chronode-hdf5-fuzz-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) return;
    ::close(fd);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t file = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    Input in(data, size);
    for (const char* name : kNames) addDataset(file, links, name, in);
    H5Pclose(links);
    ok_ = file >= 0 && H5Fclose(file) >= 0;
  }
  ~LayoutFile() { ::unlink(path_.c_str()); }
  LayoutFile(const LayoutFile&) = delete;
  LayoutFile& operator=(const LayoutFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (chronode::tags::installPhotonHdf5(), true);
  (void)installed;
  LayoutFile file(data, size);
  if (!file.ok()) return 0;
  try {
    fuzzing::workOut(*chronode::tags::openTagFile(file.path()));
  } catch (const chronode::tags::TagFileError&) {
  }
  return 0;
}
