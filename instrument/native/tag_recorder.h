#pragma once
// A recording of what a virtual device's inputs pass: attached to the device
// like a measurement, it takes every block of tags the measurements get
// (after dead time, conditional filter and input delay) and a thread of its
// own writes them into a time-tag file. The writer is bounded: when the disk
// does not keep up or fails, the recording ends with an error in its
// progress record and the measurements never wait for it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tag_file.h"
#include "tag_sink.h"
#include "value.h"

namespace chronode::native {

class TagRecorder : public TagSink {
 public:
  // Opens the file; a bad path throws TagFileError.
  explicit TagRecorder(const std::string& path);
  ~TagRecorder() override;
  TagRecorder(const TagRecorder&) = delete;
  TagRecorder& operator=(const TagRecorder&) = delete;

  // Ends the recording once the device no longer feeds it: what it took is
  // written and the count goes in last.
  void finish();
  // state ("recording", "finished", "failed"), file, tags (written), error.
  Value progress() const;

  // Tags held for the writer at most: 64 MiB.
  static constexpr std::size_t kChunkRecords = 65536;
  static constexpr std::size_t kMaxChunks = 64;

 protected:
  void process(const TagBlock& block) override;
  void clearData() override {}

 private:
  void writeLoop();
  void fail(const std::string& error);  // mutex_ held

  std::string path_;
  // The writer thread's, and finish()'s once that thread ended.
  std::unique_ptr<tags::TagFileWriter> writer_;

  mutable std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::condition_variable wake_;
  std::deque<std::vector<tags::TagRecord>> queue_;
  bool accepting_ = true;  // false once the recording ends
  bool finishing_ = false;
  bool failed_ = false;
  bool writeFailed_ = false;  // the file is left without its count: refused on reading
  bool finished_ = false;
  std::string error_;
  std::uint64_t written_ = 0;

  // ---- the feeding thread's (the device lock held) ----
  std::vector<tags::TagRecord> filling_;
  // A replay started during the recording may begin before its last tag:
  // its tags are moved later by shift_ so that the file stays in order.
  std::int64_t last_ = INT64_MIN, shift_ = 0;

  std::thread thread_;
};

}  // namespace chronode::native
