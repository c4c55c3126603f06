#pragma once
// What the time-tag fuzz targets do with a file the reader accepts, the way
// a replay uses it: read front to back through the replay's plain-record
// check, searched by time (before the first tag, a middle one, past the
// last) and by index (the last tag, the end). Throws TagFileError as the
// reader does.
#include <cstdint>
#include <iterator>

#include "record_check.h"
#include "tag_file.h"

namespace fuzzing {

inline void workOut(chronode::tags::TagReader& reader) {
  static chronode::tags::TagRecord buffer[chronode::tags::kReaderChunkRecords];
  std::int64_t last = INT64_MIN;
  for (auto records = reader.next(std::size(buffer), buffer); !records.empty();
       records = reader.next(std::size(buffer), buffer)) {
    chronode::native::recordsArePlain(records.data(), records.size(), last);
    last = records.back().time;
  }
  const std::uint64_t count = reader.tagCount();
  if (count == 0) return;
  const std::int64_t middle = reader.timeAt(count / 2);
  for (std::int64_t time : {INT64_MIN, middle, reader.timeAt(count - 1), INT64_MAX}) {
    reader.seekTime(time);
    reader.next(16, buffer);
  }
  reader.seekIndex(count - 1);
  reader.next(16, buffer);
  reader.seekIndex(count);
  reader.next(16, buffer);
}

}  // namespace fuzzing
