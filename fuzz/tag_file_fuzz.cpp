// libFuzzer target: any bytes as a time-tag file, the way a replay opens the
// path it is given, in whichever format its first bytes name (a Chronode
// tag file, PTU or Photon-HDF5). The reader must refuse a malformed file with a
// TagFileError; a file it accepts is read front to back, searched by time and
// by index, and its records go through the replay's plain-record check. A
// crash, a sanitizer report, a leak or a hang is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "photon_hdf5.h"
#include "record_check.h"
#include "tag_file.h"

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

chronode::tags::TagRecord buffer[chronode::tags::kReaderChunkRecords];

void readThrough(chronode::tags::TagReader& reader) {
  std::int64_t last = INT64_MIN;
  for (auto records = reader.next(std::size(buffer), buffer); !records.empty();
       records = reader.next(std::size(buffer), buffer)) {
    chronode::native::recordsArePlain(records.data(), records.size(), last);
    last = records.back().time;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (chronode::tags::installPhotonHdf5(), true);
  (void)installed;
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    const auto opened = chronode::tags::openTagFile(file.path());
    chronode::tags::TagReader& reader = *opened;
    readThrough(reader);
    const std::uint64_t count = reader.tagCount();
    if (count == 0) return 0;
    // Searches land anywhere: before the first tag, at a middle one, past the last.
    const std::int64_t middle = reader.timeAt(count / 2);
    for (std::int64_t time : {INT64_MIN, middle, reader.timeAt(count - 1), INT64_MAX}) {
      reader.seekTime(time);
      reader.next(16, buffer);
    }
    reader.seekIndex(count - 1);
    reader.next(16, buffer);
    reader.seekIndex(count);
    reader.next(16, buffer);
  } catch (const chronode::tags::TagFileError&) {
  }
  return 0;
}
