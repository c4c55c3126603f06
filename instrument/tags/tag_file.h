#pragma once
// The time-tag file: a 32-byte header and packed 16-byte records, all little
// endian. Written by the generator and by whoever records tags; replayed by
// the virtual devices of the native library.
//
//   header  magic "CNTAGS\r\n" (8 bytes), version u32 (1), header size u32 (32),
//           tag count u64, time unit u64 (picoseconds per time step, >= 1)
//   record  channel i32 (rising edges +n, falling edges -n), reserved u32 (0),
//           time i64 (time steps), records in non-decreasing time
//
// Reading streams through the file in chunks of fixed size, so a replay
// uses the same memory whatever the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "tag_reader.h"
#include "tag_record.h"

namespace chronode::tags {

inline constexpr char kMagic[8] = {'C', 'N', 'T', 'A', 'G', 'S', '\r', '\n'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kHeaderSize = 32;

struct TagFileHeader {
  std::uint64_t tagCount = 0;
  std::uint64_t timeUnitPs = 1;
};

// Writes a tag file. The header's count is filled in by close(); a file that
// was not closed has count 0 and the wrong size, so readers refuse it.
class TagFileWriter {
 public:
  // Only a regular file is written: a path to anything else (a FIFO, a
  // device, a folder) is refused without opening it for long.
  explicit TagFileWriter(const std::string& path, std::uint64_t timeUnitPs = 1);
  ~TagFileWriter();
  TagFileWriter(const TagFileWriter&) = delete;
  TagFileWriter& operator=(const TagFileWriter&) = delete;

  void write(std::int32_t channel, std::int64_t time);
  // Records in time order, written at once; counted only once written.
  void write(std::span<const TagRecord> records);
  void close();
  std::uint64_t count() const { return count_; }

 private:
  void flush();
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t timeUnitPs_;
  std::uint64_t count_ = 0;
  TagRecord buffer_[4096];
  std::size_t buffered_ = 0;
};

// Records of one read: 256 KiB, large enough that the read call's own cost
// vanishes, small enough to stay in the core's cache while they are used.
inline constexpr std::size_t kReaderChunkRecords = 16384;

// Reads a tag file front to back, or from the first tag at or after a time.
// Records come as spans into the reader's own buffer, refilled by read calls;
// a span stays valid until the next call of next() or seek(). A caller may
// give buffers of its own instead.
//
// Read calls rather than a mapping: the buffer stays mapped and hot in the
// cache, while every page of a fresh mapping costs a fault (on a virtual
// machine, an exit to the host) at its first touch, and a mapped file that
// another program cuts short would end the process at the next touch.
class TagFileReader : public TagReader {
 public:
  // Checks the header and the file size; throws TagFileError.
  explicit TagFileReader(const std::string& path);
  ~TagFileReader() override;
  TagFileReader(const TagFileReader&) = delete;
  TagFileReader& operator=(const TagFileReader&) = delete;

  const TagFileHeader& header() const { return header_; }
  std::uint64_t tagCount() const override { return header_.tagCount; }
  std::uint64_t timeUnitPs() const override { return header_.timeUnitPs; }
  RecordingInfo info() const override;

  using TagReader::next;
  // Up to maxRecords records (at most kReaderChunkRecords) from the current
  // position; empty at the end.
  std::span<const TagRecord> next(std::size_t maxRecords);
  std::span<const TagRecord> readAt(std::uint64_t index, std::size_t count, TagRecord* into) const override;

 private:
  std::string path_;
  int fd_ = -1;
  TagFileHeader header_;
  std::unique_ptr<TagRecord[]> buffer_;
};

}  // namespace chronode::tags
