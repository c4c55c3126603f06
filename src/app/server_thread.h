#pragma once
// ServerThread: the launcher's web server, run on a thread of its own. The
// launcher reaches it only over HTTP: join() sends the stop request.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log.h"

namespace chronode {

class ServerThread {
 public:
  explicit ServerThread(std::string port, std::string name = "ServerThread");
  // A thread still running is detached: the process is about to end.
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Starts the server (real library, no document, demo mode off).
  void start();
  // Sends the stop request, then waits for the thread at most `timeout`
  // seconds (without limit when none is given); a thread that does not end
  // in time is detached. True when the thread has ended.
  bool join(std::optional<double> timeout = std::nullopt);

  const std::string& port() const { return port_; }
  const std::string& name() const { return name_; }
  bool stopRequested() const { return stopEvent_; }

 private:
  void run();
  // Sends the stop request; true when it connected (answered or timed out).
  bool sendStop();

  std::string port_;
  std::string name_;
  cnlog::Logger logger_{"server-thread"};
  std::atomic<bool> stopEvent_{false};
  std::mutex mutex_;  // guards finished_; ended_ waits on it
  std::condition_variable ended_;
  bool finished_ = false;
  std::thread thread_;
};

// The port text as a number; throws RuntimeError unless it is 1 to 65535.
int portNumber(const std::string& port);

}  // namespace chronode
