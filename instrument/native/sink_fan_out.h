#pragma once
// Spreads the counting of one block of tags over the machine's cores: each
// measurement counts the whole block in a loop of its own, on one of a few
// worker threads or on the replay thread, while the replay thread may read
// the next part of the file alongside. feed() returns once every
// measurement has counted the block, so the replay still hands the
// measurements one block after the other, under the device lock, and a call
// that takes the lock sees them between two blocks.
//
// The workers start at the first block that needs them and wait for the
// next block spinning for a short while (blocks follow each other within
// microseconds while a replay runs as fast as it can), then asleep.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "spin_wait.h"
#include "tag_sink.h"

namespace chronode::native {

class SinkFanOut {
 public:
  SinkFanOut();
  ~SinkFanOut();
  SinkFanOut(const SinkFanOut&) = delete;
  SinkFanOut& operator=(const SinkFanOut&) = delete;

  // Feeds block to every sink, each on one thread. The calling thread runs
  // alongside (when given) while the workers count, then counts sinks no
  // worker has taken; a lone sink it counts itself, after alongside, and
  // every sink when hurried is false (a paced replay, which waits for its
  // clock after the block anyway, spends no other core on it). Rethrows the
  // first error of a sink once all are done.
  void feed(std::span<const std::shared_ptr<TagSink>> sinks, const TagBlock& block,
            const std::function<void()>& alongside = {}, bool hurried = true);

  // Blocks smaller than this are counted on the calling thread: handing them
  // over costs more than it saves.
  static constexpr std::size_t kMinSpreadTags = 2048;

 private:
  void work();
  void startWorkers(std::size_t wanted);
  // Takes and counts sinks of the published block until none is left.
  void countClaimed(std::uint32_t generation);

  std::vector<std::thread> workers_;
  std::size_t maxWorkers_;

  // The block being counted, set before claim_ publishes it and read only by
  // a thread that has taken one of its sinks from claim_.
  const std::shared_ptr<TagSink>* sinks_ = nullptr;
  TagBlock block_;
  // generation (high 32 bits) | sink count (16 bits) | next sink to take (16 bits)
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::size_t> done_{0};  // sinks of the block counted
  std::atomic<bool> quit_{false};

  std::mutex errorMutex_;  // guards error_
  std::exception_ptr error_;

  SpinWait nextBlock_;  // the workers' wait for the next block
};

}  // namespace chronode::native
