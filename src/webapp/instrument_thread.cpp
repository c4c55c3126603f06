#include "instrument_thread.h"

namespace chronode {

InstrumentThread& InstrumentThread::instance() {
  // Never destroyed: closures may still be queued while the process ends, and
  // the thread must not outlive the queue it waits on.
  static InstrumentThread* thread = new InstrumentThread();
  return *thread;
}

InstrumentThread::InstrumentThread() {
  std::thread worker([this] { loop(); });
  id_ = worker.get_id();
  worker.detach();
}

void InstrumentThread::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void InstrumentThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();  // packaged_task keeps the job's exception for the waiting caller
  }
}

}  // namespace chronode
