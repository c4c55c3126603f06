#pragma once
// What the replay hands to every running measurement of a virtual device: a
// block of time tags in arrival order, and the stretch of time it covers.
// A TagSink is the counting core of one measurement; the replay feeds it
// while it holds the device's lock, each block on one thread (sinks of one
// block may count on different threads at once), so a sink's state needs no
// lock of its own. A sink shares nothing with the others.
#include <cstddef>
#include <cstdint>

#include "tag_file.h"

namespace chronode::native {

class ChannelIndex;

// Inputs of a virtual device: rising edges 1 ... 8, falling edges -1 ... -8.
inline constexpr int kInputs = 8;
// Slots of per-channel tables, indexed by channel + kInputs (slot 8, channel
// 0, is never used).
inline constexpr int kChannelSlots = 2 * kInputs + 1;
inline constexpr int slotOf(int channel) { return channel + kInputs; }

// a + b, held at the ends of the 64-bit range instead of wrapping around:
// times near them come from files and from replay ranges asked for.
inline std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}
// a - b, held likewise: a file's times may reach from one end of the range
// to the other.
inline std::int64_t subtractSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}

// The tags are file records: on the common path the block points straight
// into the reader's buffer, so no tag is copied on its way to the
// measurements.
struct TagBlock {
  const tags::TagRecord* tags = nullptr;  // times in ps, non-decreasing; channels -8 ... 8, never 0
  std::size_t size = 0;
  // The replay went from begin to end (ps) with this block; every tag lies in
  // [begin, end]. Blocks follow each other without gaps within one replay.
  std::int64_t begin = 0;
  std::int64_t end = 0;
  // The channel of each tag, one byte each, when the replay has it: tag i is
  // record indexAt + i of the index.
  const ChannelIndex* index = nullptr;
  std::size_t indexAt = 0;

  int channel(std::size_t i) const { return tags[i].channel; }
  std::int64_t time(std::size_t i) const { return tags[i].time; }
  // Position of the first tag at or after t, from position from on.
  std::size_t firstAtOrAfter(std::int64_t t, std::size_t from = 0) const;
};

class TagSink {
 public:
  virtual ~TagSink() = default;

  // Counts the tags of the block while running; stops at the end of a
  // startFor duration, counting only the tags before it.
  void feed(const TagBlock& block);
  // A new replay starts: timing state that refers to earlier tags (last
  // start, open windows) is forgotten; counted data stay.
  void replayStarts() { resetTiming(); }

  void start() {
    running_ = true;
    remaining_ = -1;
  }
  void stop() { running_ = false; }
  // Discards the data and the capture duration.
  void clear();
  // Clears when asked, then runs for duration ps of replayed time.
  void startFor(std::int64_t duration, bool clearFirst);
  bool isRunning() const { return running_; }
  // Picoseconds of replayed time counted since creation or the last clear.
  std::int64_t captureDuration() const { return captureDuration_; }

 protected:
  virtual void process(const TagBlock& block) = 0;
  virtual void clearData() = 0;
  virtual void resetTiming() {}

 private:
  bool running_ = true;
  std::int64_t captureDuration_ = 0;
  std::int64_t remaining_ = -1;  // ps left of a startFor run; -1: no limit
};

}  // namespace chronode::native
