// libFuzzer target: any bytes as a time-tag file, the way a replay opens the
// path it is given, in whichever format its first bytes name (a Chronode
// tag file or PTU). The reader must refuse a malformed file with a
// TagFileError; a file it accepts is worked through as a replay would. A
// crash, a sanitizer report, a leak or a hang is a finding.
//
// Photon-HDF5 is not installed here: Debian's HDF5 library is not hardened
// against crafted bytes (it crashes on some within seconds of fuzzing),
// which no change of ours can mend. Its reader is fuzzed on well-formed
// files of any layout instead (photon_hdf5_fuzz).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_workout.h"
#include "tag_reader.h"

namespace {

// The input as a file without touching the disk: a memory file, opened again
// by the reader through its /proc path.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("tags", 0)) {
    for (std::size_t written = 0; fd_ >= 0 && written < size;) {
      ssize_t n = ::write(fd_, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    fuzzing::workOut(*chronode::tags::openTagFile(file.path()));
  } catch (const chronode::tags::TagFileError&) {
  }
  return 0;
}
