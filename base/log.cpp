// The process-wide log: level, destination, and the optional sink.
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace cnlog {
namespace {

// Atomic because rootLevel reads it without taking writeMutex.
std::atomic<int> level{WARNING};
std::mutex writeMutex;        // guards destination, sink and each line written to them
FILE* destination = nullptr;  // nullptr: standard error
Sink sink;                    // empty: lines go to the destination

}  // namespace

void configure(int newLevel, const std::string& outputFile) {
  std::lock_guard<std::mutex> lock(writeMutex);
  if (!outputFile.empty()) {
    // The new file is opened before the old one is closed, so a failed open throws with
    // destination and level unchanged.
    FILE* f = std::fopen(outputFile.c_str(), "a");
    if (!f) throw std::runtime_error("Could not open the log file " + outputFile);
    if (destination) std::fclose(destination);
    destination = f;
  }
  level = newLevel;
}

Sink setSink(Sink newSink) {
  std::lock_guard<std::mutex> lock(writeMutex);
  // After the swap the parameter holds the previous sink, which is what the caller gets back.
  std::swap(sink, newSink);
  return newSink;
}

int rootLevel() { return level.load(std::memory_order_relaxed); }

std::string levelName(int l) {
  switch (l) {
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    default: return "Level " + std::to_string(l);
  }
}

int levelFromName(std::string_view name) {
  if (name == "DEBUG") return DEBUG;
  if (name == "INFO") return INFO;
  if (name == "WARNING") return WARNING;
  if (name == "ERROR") return ERROR;
  if (name == "CRITICAL") return CRITICAL;
  return -1;
}

void Logger::log(int l, std::string_view message) const {
  // A record below the level costs neither the text nor the lock.
  if (!enabled(l)) return;
  std::string line = levelName(l);
  line += ':';
  line += name_;
  line += ':';
  line += message;
  line += '\n';
  // The line is built before locking, so the lock covers just the output. A sink runs under it and
  // must not log an enabled record or call setSink: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(writeMutex);
  if (sink) {
    sink(line);
    return;
  }
  FILE* out = destination ? destination : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushed per line, so a finished line does not wait in the stdio buffer if the process dies.
  std::fflush(out);
}

}  // namespace cnlog
