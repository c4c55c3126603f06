#include "instrument_thread.h"

namespace chronode {

namespace {
thread_local bool inTurnHere = false;

// `after` answers a request. One that fails all the same (out of memory
// while answering its own failure) must not end the thread it runs on, and
// with it the process.
void runAfter(const std::function<void()>& after) noexcept {
  if (!after) return;
  try {
    after();
  } catch (...) {
  }
}

}  // namespace

InstrumentThread& InstrumentThread::instance() {
  // Never destroyed: closures may still be queued while the process ends, and
  // the thread must not outlive the queue it waits on.
  static InstrumentThread* thread = new InstrumentThread();
  return *thread;
}

InstrumentThread::InstrumentThread() {
  std::thread([this] { loop(); }).detach();
}

bool InstrumentThread::inTurn() { return inTurnHere; }

void InstrumentThread::runInTurn(const std::function<void()>& job) {
  inTurnHere = true;
  try {
    job();
  } catch (...) {
    // A job answers its own failures; one that does not must not leave
    // the turn taken for good.
  }
  inTurnHere = false;
}

void InstrumentThread::submit(std::function<void()> job, std::function<void()> after) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_ || !jobs_.empty() || !inlineAllowed_) {
      jobs_.push_back({std::move(job), std::move(after)});
      lock.unlock();
      wake_.notify_one();
      return;
    }
    busy_ = true;
  }
  runInTurn(job);
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    waiting = !jobs_.empty();
  }
  if (waiting) wake_.notify_one();
  runAfter(after);
}

void InstrumentThread::loop() {
  for (;;) {
    Job next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !busy_ && !jobs_.empty(); });
      next = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    runInTurn(next.job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    runAfter(next.after);
  }
}

}  // namespace chronode
