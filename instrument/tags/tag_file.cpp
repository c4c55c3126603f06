// Time-tag file writing, and reading in chunks through one reused buffer.
#include "tag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace chronode::tags {

// Writes tags through a small buffer into a file whose header is completed last, and reads them
// back by index with positioned reads. The writer puts down a header with count 0, appends
// records, and sets the real count in close(), so a caller has to call close() for the file to be
// accepted. The reader's constructor checks the header against the file size before any record is
// used; after that next() and readAt() rely on the stored count. Structures go to and from disk as
// they lie in memory, which is why the byte order is checked here.
static_assert(std::endian::native == std::endian::little, "the tag file is read and written in place");

namespace {

// Laid out as on disk, without padding: tagCount sits at byte 16 (8 + 4 + 4), where close() seeks
// to fill it in.
struct RawHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t headerSize;
  std::uint64_t tagCount;
  std::uint64_t timeUnitPs;
};
static_assert(sizeof(RawHeader) == kHeaderSize);

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw TagFileError("The time-tag file " + path + " " + what);
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

// ---- Writer ---------------------------------------------------------------------

TagFileWriter::TagFileWriter(const std::string& path, std::uint64_t timeUnitPs) : path_(path), timeUnitPs_(timeUnitPs) {
  if (timeUnitPs_ == 0) fail(path, "needs a time unit of at least 1 ps");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    fail(path, std::string("is not a regular file: it is ") + fileKindOf(st.st_mode));
  // Without blocking and without taking a terminal, should the path turn
  // into something else in between; checked again once open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) fail(path, "cannot be written: " + systemError());
  // The file is emptied only here, once the open descriptor has proved to be a regular file, which
  // is why open() is not given O_TRUNC. O_NONBLOCK is then taken off again, and from fdopen() on
  // file_ owns the descriptor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !(file_ = fdopen(fd, "wb"))) {
    // Built before the descriptor is closed, as close() may change errno.
    const std::string why = S_ISREG(st.st_mode) ? "cannot be written: " + systemError()
                                                : std::string("is not a regular file: it is ") + fileKindOf(st.st_mode);
    ::close(fd);
    fail(path, why);
  }
  RawHeader h{};
  std::memcpy(h.magic, kMagic, sizeof h.magic);
  h.version = kVersion;
  h.headerSize = kHeaderSize;
  h.timeUnitPs = timeUnitPs_;
  if (std::fwrite(&h, sizeof h, 1, file_) != 1) fail(path, "cannot be written: " + systemError());
}

TagFileWriter::~TagFileWriter() {
  // Does not flush: without an earlier close(), tags still in buffer_ are dropped and the header's
  // count stays 0.
  if (file_) std::fclose(file_);
}

void TagFileWriter::write(std::int32_t channel, std::int64_t time) {
  buffer_[buffered_++] = TagRecord{channel, 0, time};
  ++count_;
  // Flushing as soon as the buffer is full keeps a free slot for the next call, which stores
  // before it checks.
  if (buffered_ == std::size(buffer_)) flush();
}

void TagFileWriter::write(std::span<const TagRecord> records) {
  // Tags buffered earlier have to go out first, or they would land behind these.
  flush();
  if (!records.empty() && std::fwrite(records.data(), sizeof(TagRecord), records.size(), file_) != records.size())
    fail(path_, "cannot be written: " + systemError());
  count_ += records.size();
}

void TagFileWriter::flush() {
  if (buffered_ && std::fwrite(buffer_, sizeof(TagRecord), buffered_, file_) != buffered_)
    fail(path_, "cannot be written: " + systemError());
  buffered_ = 0;
}

void TagFileWriter::close() {
  if (!file_) return;
  flush();
  // The count goes in last: a file cut short by a crash is refused on reading.
  if (std::fseek(file_, offsetof(RawHeader, tagCount), SEEK_SET) != 0 ||
      std::fwrite(&count_, sizeof count_, 1, file_) != 1)
    fail(path_, "cannot be written: " + systemError());
  int rc = std::fclose(file_);
  // Cleared before the result is checked, so that the destructor does not close the file again.
  // fclose() can still fail, as it writes out what stdio holds.
  file_ = nullptr;
  if (rc != 0) fail(path_, "cannot be written: " + systemError());
}

// ---- Reader ---------------------------------------------------------------------

TagFileReader::TagFileReader(const std::string& path) : path_(path) {
  fd_ = openRegularFile(path, "The time-tag file " + path);
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    ::close(fd_);
    fail(path, "cannot be read: " + systemError());
  }
  RawHeader h{};
  ssize_t got = pread(fd_, &h, sizeof h, 0);
  // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
  auto refuse = [&](const std::string& what) {
    ::close(fd_);
    fd_ = -1;
    fail(path, what);
  };
  if (got < 0) refuse("cannot be read: " + systemError());
  // Tested before the full header length, so that a short foreign file is reported as foreign and
  // not as truncated.
  if (static_cast<std::size_t>(got) < sizeof h.magic || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0)
    refuse("is not a Chronode time-tag file or a PTU file (its first bytes are neither mark)");
  if (static_cast<std::size_t>(got) < sizeof h) refuse("is truncated: its header is incomplete");
  if (h.version != kVersion)
    refuse("has format version " + std::to_string(h.version) + "; this library reads version " +
           std::to_string(kVersion));
  if (h.headerSize != kHeaderSize) refuse("has a header of " + std::to_string(h.headerSize) + " bytes, not 32");
  if (h.timeUnitPs == 0) refuse("has a time unit of 0 ps");
  // Any time but 0 in a larger unit is beyond the picosecond range.
  if (h.timeUnitPs > static_cast<std::uint64_t>(INT64_MAX))
    refuse("has a time unit of " + std::to_string(h.timeUnitPs) + " ps, beyond the picosecond range");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t held = (size - kHeaderSize) / sizeof(TagRecord);
  // Comparing with held first keeps the product from overflowing: a count of 2^60 times 16 would
  // wrap to 0. A file of 100 bytes holds (100 - 32) / 16 = 4 tags; if 4 are announced, the 4 bytes
  // left over are refused.
  if (h.tagCount > held || size - kHeaderSize != h.tagCount * sizeof(TagRecord)) {
    if (h.tagCount > held)
      refuse("is truncated: its header announces " + std::to_string(h.tagCount) + " tags but it holds " +
             std::to_string(held));
    refuse("has " + std::to_string(size - kHeaderSize - h.tagCount * sizeof(TagRecord)) + " bytes beyond the " +
           std::to_string(h.tagCount) + " tags its header announces");
  }
  header_.tagCount = h.tagCount;
  header_.timeUnitPs = h.timeUnitPs;
  // A replay reads front to back: ask for a generous read-ahead.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  buffer_ = std::make_unique_for_overwrite<TagRecord[]>(kReaderChunkRecords);
}

TagFileReader::~TagFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::span<const TagRecord> TagFileReader::next(std::size_t maxRecords) {
  // The base class's next() calls readAt() and moves the position; the cap keeps the read within
  // buffer_.
  return next(std::min(maxRecords, kReaderChunkRecords), buffer_.get());
}

std::span<const TagRecord> TagFileReader::readAt(std::uint64_t index, std::size_t count, TagRecord* buffer) const {
  // The inner min keeps the unsigned subtraction from wrapping: of 10 tags, index 8 with count 5
  // gives 2, and index 12 gives 0.
  count =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, header_.tagCount - std::min(index, header_.tagCount)));
  if (count == 0) return {};
  char* into = reinterpret_cast<char*>(buffer);
  const std::size_t bytes = count * sizeof(TagRecord);
  auto offset = static_cast<off_t>(kHeaderSize + index * sizeof(TagRecord));
  for (std::size_t got = 0; got < bytes;) {
    // pread() takes its own offset and leaves the descriptor's position alone, so concurrent calls
    // do not disturb one another. It may return fewer bytes than asked for, hence the loop.
    const ssize_t n = pread(fd_, into + got, bytes - got, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path_, "cannot be read: " + systemError());
    // The file shrank since it was opened.
    if (n == 0) fail(path_, "is truncated: it ended at tag " + std::to_string(index + got / sizeof(TagRecord)));
    got += static_cast<std::size_t>(n);
    offset += n;
  }
  return {buffer, count};
}

RecordingInfo TagFileReader::info() const {
  RecordingInfo info;
  info.format = "cntags";
  // The header has no separate resolution field, so the time step is reported as the resolution.
  info.resolutionPs = double(header_.timeUnitPs);
  return info;
}

}  // namespace chronode::tags
