#pragma once
// The thread that reads uploads. Taking a multipart form apart, checking a
// document's bytes and parsing it take a while for a body of megabytes;
// done on the I/O thread that would stall every connection, and done in the
// instrument turn it would hold up every RPC. Uploads are read here, one at
// a time in the order they came, and only the applying goes to the turn.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace chronode {

class UploadReader {
 public:
  // The process's one reader (its thread starts on first use and lives until
  // the process ends).
  static UploadReader& instance();

  // Runs job on the reader's thread, after the jobs posted before it. The
  // job answers its own failures; one that escapes is dropped.
  void post(std::function<void()> job);

  UploadReader(const UploadReader&) = delete;
  UploadReader& operator=(const UploadReader&) = delete;

 private:
  UploadReader();
  void loop();

  std::mutex mutex_;  // guards jobs_; wake_ waits on it
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace chronode
