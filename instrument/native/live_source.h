#pragma once
// A live feed of a virtual device: the generator's sources make tags as time
// goes on, endlessly, and the replay engine takes them as it takes a file's
// records, through the same input settings. Sources and test signals can
// change while it runs: from the time of the change on, the new ones make the
// tags.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "source_kinds.h"
#include "tag_file.h"

namespace chronode::native {

// One source as the device keeps it: its kind, its complete fields and the
// width of its pulses (0: rising edges only).
struct LiveSourceSpec {
  const tags::SourceKind* kind = nullptr;
  std::vector<double> values;
  std::int64_t pulseWidth = 0;
};

struct LiveSettings {
  std::vector<LiveSourceSpec> sources;
  unsigned testSignals = 0;  // bit n - 1 set: input n shows the test signal
};

// The test signal: a square wave of 1 MHz, rising edges on the input every
// microsecond (at whole microseconds of the device's time), falling edges on
// its negated channel half a period later.
inline constexpr std::int64_t kTestSignalPeriod = 1'000'000;  // ps

class LiveSource {
 public:
  explicit LiveSource(std::uint64_t seed, LiveSettings settings);
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  // New settings, taken by the next call of next(). Any thread.
  void change(LiveSettings settings);

  // The tags from where the last call ended up to limit ps, at most max, in
  // time order. The feed's time starts at 0. Replay thread only.
  std::span<const tags::TagRecord> next(std::size_t max, std::int64_t limit);

 private:
  struct Stream {
    std::unique_ptr<tags::TagSource> source;
    std::int64_t offset = 0;
    bool testSignal = false;
    bool live = false;  // head holds its next tag
    tags::Tag head{};
    void advance();
  };
  void rebuild(const LiveSettings& settings);

  std::mutex mutex_;  // guards pending_
  std::optional<LiveSettings> pending_;
  std::atomic<bool> changed_{false};

  // ---- replay thread only ----
  std::uint64_t seed_;
  std::vector<Stream> streams_;
  unsigned testSignals_ = 0;
  // Every tag before from_ has been handed out; new sources start there.
  std::int64_t from_ = 0;
  std::vector<tags::TagRecord> buffer_;
};

}  // namespace chronode::native
