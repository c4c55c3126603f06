// The merge of a live feed's sources and its changes while it runs.
#include "live_source.h"

#include <climits>
#include <cstdlib>

namespace chronode::native {

LiveSource::LiveSource(std::uint64_t seed, LiveSettings settings) : seed_(seed) { rebuild(settings); }

void LiveSource::change(LiveSettings settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = std::move(settings);
  changed_ = true;
}

void LiveSource::Stream::advance() {
  live = source->next(head);
  if (live) head.time += offset;
}

void LiveSource::rebuild(const LiveSettings& settings) {
  streams_.clear();
  testSignals_ = settings.testSignals;
  // Sources count their time from 0: each is offset to start where the
  // feed is, and ends where the offset time would leave the 64-bit range.
  const std::int64_t end = INT64_MAX - from_;
  auto add = [&](std::unique_ptr<tags::TagSource> source, std::int64_t width, bool testSignal) {
    source->setPulseWidth(width);
    Stream s{std::move(source), from_, testSignal};
    s.advance();
    streams_.push_back(std::move(s));
  };
  // Each source draws from its own stream, and a change draws anew.
  for (const auto& spec : settings.sources)
    add(tags::makeSource(*spec.kind, seed_++ * 0x9E3779B97F4A7C15ull, end, spec.values), spec.pulseWidth, false);
  for (int input = 1; input <= 31; ++input) {
    if (!(testSignals_ & (1u << (input - 1)))) continue;
    const std::int64_t phase = (kTestSignalPeriod - from_ % kTestSignalPeriod) % kTestSignalPeriod;
    add(tags::markerSource(0, end, input, 1e12 / double(kTestSignalPeriod), double(phase)), kTestSignalPeriod / 2,
        true);
  }
}

std::span<const tags::TagRecord> LiveSource::next(std::size_t max, std::int64_t limit) {
  if (changed_.exchange(false)) {
    std::optional<LiveSettings> settings;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings.swap(pending_);
    }
    if (settings) rebuild(*settings);
  }
  buffer_.clear();
  buffer_.reserve(max);
  while (buffer_.size() < max) {
    // The earliest head; among equal times the source listed first.
    Stream* first = nullptr;
    for (auto& s : streams_)
      if (s.live && (!first || s.head.time < first->head.time)) first = &s;
    if (!first || first->head.time > limit) {
      if (limit >= from_) from_ = limit == INT64_MAX ? limit : limit + 1;
      break;
    }
    const tags::Tag tag = first->head;
    first->advance();
    from_ = tag.time;
    // An input that shows the test signal shows nothing else.
    const unsigned input = static_cast<unsigned>(std::abs(tag.channel));
    if (!first->testSignal && input <= 31 && (testSignals_ & (1u << (input - 1)))) continue;
    buffer_.push_back({tag.channel, 0, tag.time});
  }
  return buffer_;
}

}  // namespace chronode::native
