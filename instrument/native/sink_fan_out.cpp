// Handing a block's sinks to worker threads and waiting for them.
#include "sink_fan_out.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "spin_wait.h"
#include "usable_cores.h"

namespace chronode::native {
namespace {

// Workers beyond the replay thread: more would only wait for each other on
// the memory bus.
constexpr std::size_t kWorkerCap = 7;
// How long a worker spins for the next block before it sleeps, while blocks
// follow each other quickly.
constexpr std::chrono::microseconds kSpin{200};

constexpr std::uint32_t generationOf(std::uint64_t claim) { return static_cast<std::uint32_t>(claim >> 32); }
constexpr std::size_t countOf(std::uint64_t claim) { return (claim >> 16) & 0xffff; }
constexpr std::size_t nextOf(std::uint64_t claim) { return claim & 0xffff; }

}  // namespace

SinkFanOut::~SinkFanOut() {
  quit_ = true;
  nextBlock_.wake();
  for (auto& t : workers_) t.join();
}

SinkFanOut::SinkFanOut()
    : maxWorkers_(std::min<std::size_t>(std::max<std::size_t>(usableCores(), 2) - 1, kWorkerCap)) {}

void SinkFanOut::startWorkers(std::size_t wanted) {
  wanted = std::min(wanted, maxWorkers_);
  try {
    while (workers_.size() < wanted) workers_.emplace_back(&SinkFanOut::work, this);
  } catch (const std::system_error&) {
    // No more threads to be had (a capped address space): the ones there are
    // and the replay thread count.
    maxWorkers_ = workers_.size();
  }
}

void SinkFanOut::feed(std::span<const std::shared_ptr<TagSink>> sinks, const TagBlock& block,
                      const std::function<void()>& alongside, bool hurried) {
  // More sinks than a block can name are counted here, in turn. So is a
  // single sink: handing it over and waiting for it costs more than the
  // work alongside (mostly taking a chunk the readers have ready) saves.
  const bool spread = hurried && block.size >= kMinSpreadTags && sinks.size() > 1 && sinks.size() <= 0xffff;
  if (!spread) {
    if (alongside) alongside();
    for (const auto& sink : sinks) sink->feed(block);
    return;
  }
  // With work of its own the replay thread leaves every sink to the workers.
  startWorkers(alongside ? sinks.size() : sinks.size() - 1);
  sinks_ = sinks.data();
  block_ = block;
  done_.store(0, std::memory_order_relaxed);
  const std::uint32_t generation = generationOf(claim_.load(std::memory_order_relaxed)) + 1;
  // Sequentially consistent, as the wait for the next block asks.
  claim_.store(std::uint64_t{generation} << 32 | std::uint64_t{sinks.size()} << 16);
  nextBlock_.wake();
  // The block stays in use until every sink has counted it, whatever
  // happens alongside.
  std::exception_ptr alongsideError;
  if (alongside) {
    try {
      alongside();
    } catch (...) {
      alongsideError = std::current_exception();
    }
  }
  countClaimed(generation);
  for (int spins = 0; done_.load(std::memory_order_acquire) < sinks.size(); ++spins) {
    if (spins < SpinWait::kPauses) {
      cpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
  if (alongsideError) std::rethrow_exception(alongsideError);
}

void SinkFanOut::countClaimed(std::uint32_t generation) {
  std::uint64_t claim = claim_.load(std::memory_order_acquire);
  for (;;) {
    if (generationOf(claim) != generation || nextOf(claim) >= countOf(claim)) return;
    if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    // This sink is ours: the block cannot change before it is counted.
    try {
      sinks_[nextOf(claim)]->feed(block_);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
    done_.fetch_add(1, std::memory_order_release);
    claim = claim_.load(std::memory_order_acquire);
  }
}

void SinkFanOut::work() {
  std::uint32_t seen = generationOf(claim_.load(std::memory_order_acquire));
  auto lastBlock = std::chrono::steady_clock::now();
  std::chrono::microseconds spin = kSpin;
  for (;;) {
    std::uint32_t generation = seen;
    nextBlock_.wait([&] { return quit_ || (generation = generationOf(claim_.load())) != seen; }, spin);
    if (quit_) return;
    seen = generation;
    // Blocks far apart (a paced replay hands one over per tick of its
    // clock) are waited for asleep: spinning for them only takes a core.
    const auto now = std::chrono::steady_clock::now();
    spin = now - lastBlock < 4 * kSpin ? kSpin : std::chrono::microseconds(0);
    lastBlock = now;
    countClaimed(generation);
  }
}

}  // namespace chronode::native
