#pragma once
// The instrument thread: the registry, its entries and the instrument library
// are not thread-safe, so every call into them runs on this one thread, one
// closure at a time. HTTP workers submit a closure and wait for its result;
// JSON decoding and encoding stay on the worker.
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
  // The process's one instrument thread (started on first use, lives until
  // the process ends).
  static InstrumentThread& instance();

  // Runs f on the instrument thread and returns its result; its exception
  // is rethrown here. Called on the instrument thread itself, f runs inline
  // (a nested submit would wait for itself).
  template <class F>
  std::invoke_result_t<F> run(F&& f) {
    if (onThisThread()) return f();
    std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(f));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  bool onThisThread() const { return std::this_thread::get_id() == id_; }

  InstrumentThread(const InstrumentThread&) = delete;
  InstrumentThread& operator=(const InstrumentThread&) = delete;

 private:
  InstrumentThread();
  void post(std::function<void()> job);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread::id id_;
};

// Shorthand for InstrumentThread::instance().run(f).
template <class F>
std::invoke_result_t<F> onInstrumentThread(F&& f) {
  return InstrumentThread::instance().run(std::forward<F>(f));
}

}  // namespace chronode
