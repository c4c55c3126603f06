#pragma once
// Reads a time-tag file ahead of its replay, on threads of their own, into a
// small ring of buffers: copying the records out of the page cache costs
// about as much as counting them, so the two go on side by side, and on a
// machine with cores to spare up to four threads read chunks in turn (one
// thread's copy is slower than the counting it feeds). The reading thread
// checks each chunk while it is still in its core's cache (the replay's
// common path hands plain records to the measurements as they are) and
// indexes a plain chunk's channels for the measurements. The
// ring's size is fixed, so the memory a replay takes does not grow with the
// file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "block_scan.h"
#include "spin_wait.h"
#include "tag_file.h"

namespace chronode::native {

class ChunkPrefetcher {
 public:
  // Reads from the reader's position up to record endIndex.
  ChunkPrefetcher(const tags::TagReader& reader, std::uint64_t endIndex);
  ~ChunkPrefetcher();
  ChunkPrefetcher(const ChunkPrefetcher&) = delete;
  ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

  struct Chunk {
    std::span<const tags::TagRecord> records;
    // Set when every record is plain (recordsArePlain) after a tag at this
    // time: the last tag of the chunk before (none, INT64_MIN, for the first).
    std::optional<std::int64_t> plainAfter;
    // The channels of the records, for a plain chunk; else null.
    const ChannelIndex* index = nullptr;
  };
  // The next chunk of records, waiting for it; empty at the end. A chunk
  // stays valid until two more have been taken, so the caller may look at
  // the next one while it uses one. Rethrows a read error at the place in
  // the file where it happened.
  Chunk take();

 private:
  struct Slot {
    std::atomic<std::uint64_t> ready{0};  // n + 1 once chunk n is in the slot
    std::size_t size = 0;                 // written before ready, read after it
    std::optional<std::int64_t> plainAfter;
    ChannelIndex index;  // built for a plain chunk
    std::exception_ptr error;
  };
  // A reading thread: chunks first, first + readers_, ...
  void read(std::size_t first);
  void readChunk(std::uint64_t n);
  tags::TagRecord* slotRecords(std::size_t slot) const;

  const tags::TagReader& reader_;
  const std::uint64_t beginIndex_, endIndex_, chunks_;
  const std::size_t readers_, slotCount_;
  // Each slot holds the record before its chunk, then the chunk.
  std::unique_ptr<tags::TagRecord[]> buffers_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint64_t> freed_{0};  // chunks before this one are free again
  std::atomic<bool> quit_{false};
  std::uint64_t taken_ = 0;  // replay thread only
  SpinWait filledWait_, freedWait_;
  std::vector<std::thread> threads_;
};

}  // namespace chronode::native
