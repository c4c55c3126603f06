#pragma once
// Every log line written while a LogCapture lives, at DEBUG level, read
// through the log's sink instead of the configured destination.
#include <mutex>
#include <string>

#include "log.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : previousLevel_(cnlog::rootLevel()) {
    cnlog::configure(cnlog::DEBUG);
    previousSink_ = cnlog::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += line;
    });
  }
  ~LogCapture() {
    cnlog::setSink(std::move(previousSink_));
    cnlog::configure(previousLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was written so far.
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // True when the whole line was written.
  bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }

 private:
  int previousLevel_;
  cnlog::Sink previousSink_;
  mutable std::mutex mutex_;  // guards text_: server threads log while a test reads
  std::string text_;
};

}  // namespace testsupport
