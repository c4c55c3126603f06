#pragma once
// Waiting between the threads of a replay, which hand each other work every
// few tens of microseconds while it runs as fast as it can: a wait spins for
// a while first (waking a sleeping thread costs about as long as a block
// takes), then sleeps until woken.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace chronode::native {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// One side waits for a condition that the other makes true and then calls
// wake(). The condition must read atomics the other side stores with
// sequential consistency before it calls wake().
class SpinWait {
 public:
  static constexpr int kPauses = 64;
  template <class Ready>
  void wait(Ready ready, std::chrono::microseconds spin = std::chrono::microseconds(200)) {
    if (ready()) return;
    const auto until = std::chrono::steady_clock::now() + spin;
    // On a busy machine a spinning thread may hold the core that the thread
    // it waits for needs: after a few rounds it yields it.
    for (int spins = 1;; ++spins) {
      if (ready()) return;
      if (spins < kPauses) {
        cpuRelax();
      } else {
        std::this_thread::yield();
        if ((spins & 15) == 0 && std::chrono::steady_clock::now() > until) break;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    woken_.wait(lock, ready);
    --sleepers_;
  }
  void wake() {
    // Either the waiter, counted before it looks, sees the condition, or
    // this sees the waiter.
    if (sleepers_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;  // with woken_: a thread that waits asleep
  std::condition_variable woken_;
  std::atomic<int> sleepers_{0};
};

}  // namespace chronode::native
