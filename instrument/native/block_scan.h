#pragma once
// Scans of a block of tags that measurements share, written so the work per
// tag holds no branch on the tag's channel: on a busy mix of channels such a
// branch is mispredicted often enough to cost more than the counting itself.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "tag_sink.h"

namespace chronode::native {

// Adds the number of tags on each channel slot within [from, to) of the
// block to counts[slot].
void addSlotCounts(const TagBlock& b, std::size_t from, std::size_t to, std::int64_t* counts);

// A set of channels, one bit per slot; CHANNEL_UNUSED is no channel.
class ChannelSet {
 public:
  ChannelSet() = default;
  ChannelSet(std::initializer_list<int> channels) {
    for (int c : channels) add(c);
  }
  void add(int channel) {
    if (channel >= -kInputs && channel <= kInputs) bits_ |= std::uint32_t{1} << slotOf(channel);
  }
  bool has(int channel) const { return (bits_ >> slotOf(channel)) & 1u; }
  std::uint32_t bits() const { return bits_; }

 private:
  std::uint32_t bits_ = 0;
};

// The channel of each of a run of records, one byte per record: built once
// as the records are read, it spares every measurement that picks a few
// channels a pass over all the records, whose channels lie 16 bytes apart.
class ChannelIndex {
 public:
  // The records must be plain (recordsArePlain): channels -8 ... 8, never 0.
  void build(const tags::TagRecord* records, std::size_t count);
  const std::int8_t* channels() const { return channels_.get(); }

 private:
  std::unique_ptr<std::int8_t[]> channels_;
  std::size_t capacity_ = 0;
};

// The positions of a block's tags on a set of channels, in arrival order:
// the measurements that look at a few quiet channels of a busy stream walk
// these instead of every tag. Taken from the block's channel index where it
// has one. Keeps its buffer between blocks.
class TagSelection {
 public:
  std::span<const std::uint32_t> select(const TagBlock& b, ChannelSet set);

 private:
  std::size_t selectIndexed(const TagBlock& b, std::uint32_t bits);

  std::unique_ptr<std::uint32_t[]> index_;
  std::size_t capacity_ = 0;
};

}  // namespace chronode::native
