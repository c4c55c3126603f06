/*
 * Filters the library's messages into a list in memory and hands out copies built under the lock,
 * so no caller holds a reference into the list.
 */
#include "async_errors.h"

#include <mutex>
#include <vector>

#include "log.h"

namespace chronode {
namespace {

struct Record {
  std::string message;
  int level;
};

std::mutex listMutex;  // guards logAsyncErrors
std::vector<Record> logAsyncErrors;

Value toValue(const Record& r) {
  Value v = Value::object();
  v["message"] = r.message;
  v["level"] = r.level;
  return v;
}

}  // namespace

void log_handler(int level, const std::string& message) {
  try {
    static const cnlog::Logger logger("db");
    if (logger.enabled(cnlog::DEBUG)) {
      logger.debug("BACKEND LOGGER: level: " + std::to_string(level) + " message: " + message);
    }
    std::lock_guard<std::mutex> lock(listMutex);
    // Only the newest record is compared, and its level is ignored: A, A, B, A is stored as A, B,
    // A.
    bool repeat = !logAsyncErrors.empty() && logAsyncErrors.back().message == message;
    if (level >= 30 && !repeat) logAsyncErrors.push_back({message, level});
  } catch (...) {
    // Logging the failure can itself throw, hence the second guard.
    try {
      cnlog::Logger("db").error("log_handler failed");
    } catch (...) {
    }
  }
}

Value asyncErrors() {
  std::lock_guard<std::mutex> lock(listMutex);
  Value out = Value::array();
  for (const auto& r : logAsyncErrors) out.push_back(toValue(r));
  return out;
}

Value lastAsyncError() {
  std::lock_guard<std::mutex> lock(listMutex);
  return logAsyncErrors.empty() ? Value() : toValue(logAsyncErrors.back());
}

void clearAsyncErrors() {
  std::lock_guard<std::mutex> lock(listMutex);
  logAsyncErrors.clear();
}

Value takeLastAsyncError() {
  std::lock_guard<std::mutex> lock(listMutex);
  // The copy is taken before clearing and under the same lock, so a record arriving in between
  // cannot be dropped unseen.
  Value last = logAsyncErrors.empty() ? Value() : toValue(logAsyncErrors.back());
  logAsyncErrors.clear();
  return last;
}

}  // namespace chronode
