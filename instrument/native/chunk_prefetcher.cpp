// The reading threads of a replay and the hand-over of their chunks.
#include "chunk_prefetcher.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "record_check.h"
#include "usable_cores.h"

namespace chronode::native {
namespace {

constexpr std::size_t kChunk = tags::kReaderChunkRecords;

// One copying thread feeds about three busy cores (its copy out of the page
// cache runs at about a third of the counting's pace, as the records go to
// other cores' caches); beyond four they only wait for each other.
std::size_t readerThreads() { return std::clamp<std::size_t>((usableCores() + 2) / 3, 1, 4); }

}  // namespace

ChunkPrefetcher::ChunkPrefetcher(const tags::TagReader& reader, std::uint64_t endIndex)
    : reader_(reader),
      beginIndex_(std::min(reader.position(), endIndex)),
      endIndex_(endIndex),
      chunks_((endIndex_ - beginIndex_ + kChunk - 1) / kChunk),
      readers_(readerThreads()),
      // Two chunks held by the replay, two on their way per thread.
      slotCount_(2 + 2 * readers_),
      buffers_(std::make_unique_for_overwrite<tags::TagRecord[]>(slotCount_ * (kChunk + 1))),
      slots_(std::make_unique<Slot[]>(slotCount_)) {
  // Where no thread can be had (a capped address space), the replay reads
  // that thread's chunks itself.
  for (std::size_t r = 0; r < std::min<std::uint64_t>(readers_, chunks_); ++r) {
    try {
      threads_.emplace_back(&ChunkPrefetcher::read, this, r);
    } catch (const std::system_error&) {
      break;
    }
  }
}

ChunkPrefetcher::~ChunkPrefetcher() {
  quit_ = true;
  freedWait_.wake();
  for (auto& t : threads_) t.join();
}

tags::TagRecord* ChunkPrefetcher::slotRecords(std::size_t slot) const { return buffers_.get() + slot * (kChunk + 1); }

void ChunkPrefetcher::read(std::size_t first) {
  for (std::uint64_t n = first; n < chunks_; n += readers_) {
    freedWait_.wait([&] { return quit_ || n - freed_.load() < slotCount_; });
    if (quit_) return;
    readChunk(n);
    filledWait_.wake();
    if (slots_[n % slotCount_].error) return;
  }
}

void ChunkPrefetcher::readChunk(std::uint64_t n) {
  Slot& slot = slots_[n % slotCount_];
  tags::TagRecord* into = slotRecords(n % slotCount_);
  const std::uint64_t begin = beginIndex_ + n * kChunk;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(endIndex_ - begin, kChunk));
  slot.plainAfter.reset();
  try {
    // The record before the chunk comes along, for the order check.
    if (n == 0) {
      slot.size = reader_.readAt(begin, size, into + 1).size();
      if (recordsArePlain(into + 1, slot.size, INT64_MIN)) slot.plainAfter = INT64_MIN;
    } else {
      slot.size = reader_.readAt(begin - 1, size + 1, into).size() - 1;
      if (recordsArePlain(into + 1, slot.size, into[0].time)) slot.plainAfter = into[0].time;
    }
    if (slot.plainAfter) slot.index.build(into + 1, slot.size);
  } catch (...) {
    slot.error = std::current_exception();
  }
  slot.ready = n + 1;
}

ChunkPrefetcher::Chunk ChunkPrefetcher::take() {
  // The chunk taken before the one before this is free again.
  if (taken_ >= 2) {
    freed_ = taken_ - 1;
    freedWait_.wake();
  }
  if (taken_ >= chunks_) return {};
  Slot& slot = slots_[taken_ % slotCount_];
  if (taken_ % readers_ >= threads_.size()) readChunk(taken_);
  filledWait_.wait([&] { return slot.ready.load() == taken_ + 1; });
  if (slot.error) std::rethrow_exception(slot.error);
  const std::size_t index = taken_++ % slotCount_;
  return {{slotRecords(index) + 1, slot.size}, slot.plainAfter, slot.plainAfter ? &slot.index : nullptr};
}

}  // namespace chronode::native
