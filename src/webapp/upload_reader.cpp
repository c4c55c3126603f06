// UploadReader: one thread and its queue of upload jobs.
#include "upload_reader.h"

#include <thread>

namespace chronode {

UploadReader& UploadReader::instance() {
  // Never destroyed: jobs may still be queued while the process ends, and
  // the thread must not outlive the queue it waits on.
  static UploadReader* reader = new UploadReader();
  return *reader;
}

UploadReader::UploadReader() {
  std::thread([this] { loop(); }).detach();
}

void UploadReader::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void UploadReader::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace chronode
