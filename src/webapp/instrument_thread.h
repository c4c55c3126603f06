#pragma once
// The instrument turn: the registry, its entries and the instrument library
// are not thread-safe, so calls into them run one at a time, in the order
// they come. Queued calls run on the instrument thread. When inline turns
// are allowed and no call runs or waits, a call runs at once on the thread
// that asks, which saves two thread switches per request; the server allows
// this because the HTTP engine's stand-by thread serves the other
// connections while its I/O thread is held in a long call.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace chronode {

class InstrumentThread {
 public:
  // The process's one instrument turn (its thread starts on first use and
  // lives until the process ends).
  static InstrumentThread& instance();

  // Runs f in turn and returns its result; its exception is rethrown here.
  // Called from inside a turn, f runs at once (a nested call would wait for
  // itself).
  template <class F>
  std::invoke_result_t<F> run(F&& f) {
    if (inTurn()) return f();
    std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(f));
    auto result = task.get_future();
    submit([&task] { task(); });
    return result.get();
  }

  // Runs job in turn without waiting for it; then, once the turn is over,
  // runs after on the same thread (encoding a reply need not hold up the
  // next call). Each answers its own failures: one that escapes is dropped.
  void submit(std::function<void()> job, std::function<void()> after = {});

  // True while the calling thread runs a call in turn.
  static bool inTurn();

  // Whether a call may run on the asking thread when nothing else runs.
  void allowInline(bool allowed) { inlineAllowed_ = allowed; }

  InstrumentThread(const InstrumentThread&) = delete;
  InstrumentThread& operator=(const InstrumentThread&) = delete;

 private:
  struct Job {
    std::function<void()> job, after;
  };
  InstrumentThread();
  void loop();
  static void runInTurn(const std::function<void()>& job);

  std::mutex mutex_;  // guards jobs_; wake_ waits on it
  std::condition_variable wake_;
  std::deque<Job> jobs_;  // guarded by mutex_
  bool busy_ = false;     // guarded by mutex_: a call runs now
  std::atomic<bool> inlineAllowed_{false};
};

// Shorthand for InstrumentThread::instance().run(f).
template <class F>
std::invoke_result_t<F> onInstrumentThread(F&& f) {
  return InstrumentThread::instance().run(std::forward<F>(f));
}

}  // namespace chronode
