#pragma once
// The recent tags of one channel that later tags still pair with, oldest
// first: a ring buffer that doubles when full, up to kMaxPending tags, after
// which the oldest make room. Cheaper per tag than a deque, whose blocks are
// allocated and freed as the window slides.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "measurement_values.h"

namespace chronode::native {

// Whether a tag at later lies more than reach after an earlier one at
// earlier (later >= earlier, as times only grow in a replay): exact where
// the two lie further apart than a 64-bit difference holds, as tags near
// both ends of the time range do.
inline bool beyondReach(std::int64_t later, std::int64_t earlier, std::int64_t reach) {
  return reach < 0 ||
         static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) > static_cast<std::uint64_t>(reach);
}

class RecentTags {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::int64_t front() const { return ring_[head_]; }
  std::int64_t newest() const { return ring_[(head_ + size_ - 1) & mask_]; }
  // The k-th oldest tag.
  std::int64_t operator[](std::size_t k) const { return ring_[(head_ + k) & mask_]; }

  void popFront() {
    head_ = (head_ + 1) & mask_;
    --size_;
  }
  void push(std::int64_t t) {
    if (size_ == capacity()) {
      if (capacity() >= kMaxPending) {
        popFront();
      } else {
        grow();
      }
    }
    ring_[(head_ + size_) & mask_] = t;
    ++size_;
  }
  // Drops the tags more than reach before t.
  void dropBefore(std::int64_t t, std::int64_t reach) {
    if (size_ && beyondReach(t, newest(), reach)) size_ = 0;  // often all of them at once
    while (size_ && beyondReach(t, front(), reach)) popFront();
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::size_t capacity() const { return ring_ ? mask_ + 1 : 0; }
  void grow() {
    const std::size_t next = ring_ ? 2 * capacity() : 64;
    auto bigger = std::make_unique_for_overwrite<std::int64_t[]>(next);
    for (std::size_t k = 0; k < size_; ++k) bigger[k] = (*this)[k];
    ring_ = std::move(bigger);
    mask_ = next - 1;
    head_ = 0;
  }

  std::unique_ptr<std::int64_t[]> ring_;
  std::size_t mask_ = 0, head_ = 0, size_ = 0;
};

}  // namespace chronode::native
