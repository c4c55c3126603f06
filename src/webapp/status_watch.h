#pragma once
// The live readings of the devices the pages look at: overflows, the
// software clock's lock, the last warning, and which of the device's
// measurements run (a timed run ends by itself, with no call to tell of it).
// Read here once for every page, a few times a second in the instrument
// turn, and broadcast on the change feed only when they changed: the pages
// ask for none of it again and again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "change_feed.h"
#include "presence.h"

namespace chronode {

class CNDB;

class StatusWatch {
 public:
  StatusWatch(CNDB& db, Presence& presence, ChangeFeed& feed, std::chrono::milliseconds period);
  ~StatusWatch();
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  // Starts and stops the watching thread (stop waits for it).
  void start();
  void stop();

  // {"type": "status", "device", "status": getStatus, "running": {measurement id: bool}},
  // or null when the device is not open. Runs in the instrument turn.
  static Value readings(CNDB& db, const std::string& device);

 private:
  void loop();
  // In the instrument turn: reads the devices and sends what changed.
  void readAndSend(const std::vector<std::string>& devices);

  CNDB& db_;
  Presence& presence_;
  ChangeFeed& feed_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;  // guards stopping_; wake_ waits on it
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  // A read is queued or running: the next round waits for it rather than pile up.
  std::atomic<bool> pending_{false};
  std::map<std::string, std::string> last_;  // in the instrument turn only: the last text sent per device
};

}  // namespace chronode
