// Channel counts and channel selection over a block of tags.
#include "block_scan.h"

#include <algorithm>

namespace chronode::native {

void addSlotCounts(const TagBlock& b, std::size_t from, std::size_t to, std::int64_t* counts) {
  const tags::TagRecord* tag = b.tags;
  if (to - from < 64) {
    for (std::size_t i = from; i < to; ++i) ++counts[slotOf(tag[i].channel)];
    return;
  }
  // Four tables in turn: consecutive tags on one channel would otherwise
  // wait for each other's increment of the same counter.
  std::uint32_t part[4][kChannelSlots]{};
  std::size_t i = from;
  for (; i + 4 <= to; i += 4) {
    ++part[0][slotOf(tag[i].channel)];
    ++part[1][slotOf(tag[i + 1].channel)];
    ++part[2][slotOf(tag[i + 2].channel)];
    ++part[3][slotOf(tag[i + 3].channel)];
  }
  for (; i < to; ++i) ++part[0][slotOf(tag[i].channel)];
  for (int s = 0; s < kChannelSlots; ++s) counts[s] += std::int64_t{part[0][s]} + part[1][s] + part[2][s] + part[3][s];
}

std::span<const std::uint32_t> TagSelection::select(const TagBlock& b, ChannelSet set) {
  if (capacity_ < b.size) {
    capacity_ = std::max(b.size, capacity_ * 2);
    index_ = std::make_unique_for_overwrite<std::uint32_t[]>(capacity_);
  }
  const std::uint32_t bits = set.bits();
  const tags::TagRecord* tag = b.tags;
  std::uint32_t* out = index_.get();
  std::size_t n = 0;
  // Every position is written; only those on the set move the end on.
  for (std::size_t i = 0; i < b.size; ++i) {
    out[n] = static_cast<std::uint32_t>(i);
    n += (bits >> slotOf(tag[i].channel)) & 1u;
  }
  return {out, n};
}

}  // namespace chronode::native
