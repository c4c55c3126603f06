#pragma once
// What a replay reads, whatever the file's format: tag records (channel,
// time in time steps of the file's unit) by their index, and what the file
// says about its recording. openTagFile() recognises the format by the
// file's first bytes, not by its name.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tag_record.h"

namespace chronode::tags {

// What a file's header says about its recording; empty or zero where the
// format has no such field.
struct RecordingInfo {
  std::string format;              // "cntags", "PTU T2", "PTU T3"
  std::string instrument;          // the hardware named in the header
  double resolutionPs = 0;         // the time resolution of the recording
  std::int64_t acquisitionPs = 0;  // how long the acquisition ran
  std::string created;             // when the file was made, as ISO 8601 text
};

class TagReader {
 public:
  virtual ~TagReader() = default;

  virtual std::uint64_t tagCount() const = 0;
  virtual std::uint64_t timeUnitPs() const = 0;
  virtual RecordingInfo info() const = 0;
  // count records from record index on into a buffer of the caller's;
  // several threads may read at once. Throws TagFileError.
  virtual std::span<const TagRecord> readAt(std::uint64_t index, std::size_t count, TagRecord* into) const = 0;

  // Index of the next record next() returns.
  std::uint64_t position() const { return position_; }
  // Up to maxRecords records from the current position into into; empty at the end.
  std::span<const TagRecord> next(std::size_t maxRecords, TagRecord* into);
  // Moves to the first record whose time is at or after time (binary search).
  void seekTime(std::int64_t time);
  void seekIndex(std::uint64_t index);
  // Time of record index (0 <= index < tagCount).
  std::int64_t timeAt(std::uint64_t index) const;

 private:
  std::uint64_t position_ = 0;
};

// Opens a time-tag file of any format the replay reads; throws TagFileError
// for a file that is missing, no regular file or of no known format.
std::unique_ptr<TagReader> openTagFile(const std::string& path);

// A format read and written by a part that only some programs link (the
// HDF5 library goes into the native library and chronode-tags, not into
// every program): the part adds it at start.
struct ExtraTagFormat {
  std::string name;  // as chronode-tags --to names it
  std::string mark;  // the file's first bytes
  std::unique_ptr<TagReader> (*open)(const std::string& path);
  // Writes every tag of from into a new file to; returns the number of tags.
  // Null where the program only reads the format.
  std::uint64_t (*write)(TagReader& from, const std::string& to);
};
void addTagFormat(const ExtraTagFormat& format);
// The format added under that name, or null.
const ExtraTagFormat* extraTagFormat(const std::string& name);

// What kind of file a stat mode names, for a message: "a folder", "a FIFO", ...
const char* fileKindOf(mode_t mode);

// Opens a regular file for reading without waiting on a FIFO; throws
// TagFileError with what ("The time-tag file PATH") before the reason.
int openRegularFile(const std::string& path, const std::string& what);

}  // namespace chronode::tags
