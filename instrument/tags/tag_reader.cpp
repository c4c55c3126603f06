// Reading by index and time over any tag file, and recognising a file's format.
#include "tag_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ptu_reader.h"
#include "tag_file.h"

namespace chronode::tags {

const char* fileKindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "another kind of file";
}

int openRegularFile(const std::string& path, const std::string& what) {
  // Without blocking: opening a FIFO would wait for a writer, possibly for
  // ever. Only a regular file is read, so the flag changes nothing after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw TagFileError(what + " cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw TagFileError(what + " cannot be read: " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TagFileError(what + " is not a regular file: it is " + fileKindOf(st.st_mode));
  }
  // A replay reads front to back: ask for a generous read-ahead.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

namespace {

// Added once, at start, before any file is opened.
std::vector<ExtraTagFormat>& extraFormats() {
  static std::vector<ExtraTagFormat> formats;
  return formats;
}

}  // namespace

void addTagFormat(const ExtraTagFormat& format) {
  if (!extraTagFormat(format.name)) extraFormats().push_back(format);
}

const ExtraTagFormat* extraTagFormat(const std::string& name) {
  for (const auto& f : extraFormats())
    if (f.name == name) return &f;
  return nullptr;
}

std::unique_ptr<TagReader> openTagFile(const std::string& path) {
  char mark[8] = {};
  {
    const int fd = openRegularFile(path, "The time-tag file " + path);
    const ssize_t got = pread(fd, mark, sizeof mark, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof mark)) std::memset(mark, 0, sizeof mark);
  }
  if (std::memcmp(mark, kPtuMagic, sizeof mark) == 0) return std::make_unique<PtuReader>(path);
  for (const auto& f : extraFormats())
    if (f.mark.size() <= sizeof mark && std::memcmp(mark, f.mark.data(), f.mark.size()) == 0) return f.open(path);
  // Anything else is read as a tag file, which names what it is not.
  return std::make_unique<TagFileReader>(path);
}

std::span<const TagRecord> TagReader::next(std::size_t maxRecords, TagRecord* into) {
  const auto records = readAt(position_, maxRecords, into);
  position_ += records.size();
  return records;
}

void TagReader::seekIndex(std::uint64_t index) { position_ = std::min(index, tagCount()); }

std::int64_t TagReader::timeAt(std::uint64_t index) const {
  TagRecord r{};
  if (index >= tagCount() || readAt(index, 1, &r).size() != 1)
    throw TagFileError("The time-tag file cannot be read at tag " + std::to_string(index));
  return r.time;
}

void TagReader::seekTime(std::int64_t time) {
  std::uint64_t lo = 0, hi = tagCount();
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (timeAt(mid) < time) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  seekIndex(lo);
}

}  // namespace chronode::tags
