// Running state, timed runs and capture duration shared by every measurement.
#include "tag_sink.h"

#include <algorithm>

namespace chronode::native {

std::size_t TagBlock::firstAtOrAfter(std::int64_t t, std::size_t from) const {
  const auto* at = std::lower_bound(tags + from, tags + size, t,
                                    [](const tags::TagRecord& r, std::int64_t v) { return r.time < v; });
  return static_cast<std::size_t>(at - tags);
}

void TagSink::feed(const TagBlock& block) {
  if (!running_) return;
  const std::int64_t span = subtractSaturated(block.end, block.begin);
  if (remaining_ < 0 || remaining_ > span) {
    process(block);
    captureDuration_ = addSaturated(captureDuration_, span);
    if (remaining_ >= 0) remaining_ -= span;
    return;
  }
  // The timed run ends inside this block: only the tags before its end count.
  const std::int64_t stopAt = block.begin + remaining_;
  TagBlock part = block;
  part.size = block.firstAtOrAfter(stopAt);
  part.end = stopAt;
  process(part);
  captureDuration_ = addSaturated(captureDuration_, remaining_);
  remaining_ = -1;
  running_ = false;
}

void TagSink::clear() {
  clearData();
  captureDuration_ = 0;
}

void TagSink::startFor(std::int64_t duration, bool clearFirst) {
  if (clearFirst) clear();
  remaining_ = std::max<std::int64_t>(duration, 0);
  running_ = true;
}

}  // namespace chronode::native
