/*
 * Runs the web server on a thread of its own and ends it by a stop request to its port. start()
 * launches run(), which calls chronode::start and, once that returns or throws a standard
 * exception, sets finished_ under the mutex and signals ended_. join() waits on that flag because
 * std::thread has no join with a time limit. It belongs after start(): without a thread it returns
 * true at once and sends nothing.
 */
#include "server_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "config.h"
#include "errors.h"
#include "server.h"

namespace chronode {

int portNumber(const std::string& port) {
  // The limit of five characters keeps std::stoi from overflowing. "70000" passes here and fails
  // the range check below; "", "-1" and " 80" become 0 and fail there too.
  bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  int number = digits ? std::stoi(port) : 0;
  if (number < 1 || number > 65535) throw RuntimeError("'" + port + "' is not a port number");
  return number;
}

ServerThread::ServerThread(std::string port, std::string name) : port_(std::move(port)), name_(std::move(name)) {}

ServerThread::~ServerThread() {
  if (thread_.joinable()) thread_.detach();
}

void ServerThread::start() {
  thread_ = std::thread([this] { run(); });
  // Linux takes thread names of at most 15 characters plus the terminator and refuses longer ones,
  // hence the cut.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

void ServerThread::run() {
  logger_.info("Setting up the event loop of the server on port " + port_);
  logger_.info("Starting server on the background on port " + port_);
  try {
    ServerOptions options;
    options.port = portNumber(port_);
    CNConfig settings = config::get();
    options.access.tokenRequired = settings.tokenRequired();
    if (options.access.tokenRequired) options.access.token = settings.accessToken();
    chronode::start(options);
  } catch (const std::exception& e) {
    // The window stays; the server's failure is only reported.
    logger_.error("The server on port " + port_ + " ended with an error: " + e.what());
  }
  // Reached after a caught failure as well, so join() also wakes when the server could not start.
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  ended_.notify_all();
}

bool ServerThread::sendStop() {
  try {
    chronode::stop(portNumber(port_));
    return true;
  } catch (const std::exception& e) {
    logger_.debug(std::string("The stop request was not delivered: ") + e.what());
    return false;
  }
}

bool ServerThread::join(std::optional<double> timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline =
      timeout ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout))
              : Clock::time_point::max();
  if (!thread_.joinable()) {
    stopEvent_ = true;
    return true;
  }
  bool delivered = sendStop();
  stopEvent_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // A refused stop request may have come before the server listened: it is
  // sent again while the thread lives, else the wait would never end.
  while (!finished_) {
    // Undelivered with a timeout of 0.5 s, the waits end at about 200, 400 and 500 ms, with a new
    // request after the first two. Once delivered, a single wait runs to the deadline.
    auto next = delivered ? deadline : std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
    if (next == Clock::time_point::max()) {
      ended_.wait(lock, [this] { return finished_; });
    } else {
      ended_.wait_until(lock, next, [this] { return finished_; });
    }
    if (finished_ || Clock::now() >= deadline) break;
    // run() needs this mutex to set finished_, so it is not held during the request; the loop
    // condition looks at the flag again afterwards.
    lock.unlock();
    delivered = sendStop();
    lock.lock();
  }
  bool ended = finished_;
  lock.unlock();
  if (ended) {
    // finished_ is set at the end of run(), so this join waits only for the thread's last steps.
    thread_.join();
  } else {
    logger_.warning("The server thread on port " + port_ + " did not end in time; leaving it");
    thread_.detach();
  }
  return ended;
}

}  // namespace chronode
