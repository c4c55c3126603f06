/*
 * Polls the devices that pages are viewing and broadcasts a status message when its text differs
 * from the last one sent. The watch thread only keeps time: each period it submits one job to
 * InstrumentThread, and that job does the reading and sending. pending_ keeps a second job from
 * being queued before the first ends, so the jobs use last_ without a lock.
 */
#include "status_watch.h"

#include "chronode_all.h"
#include "cndb.h"
#include "instrument_thread.h"
#include "json_writer.h"
#include "log.h"
#include "measurement_entry.h"

namespace chronode {

StatusWatch::StatusWatch(CNDB& db, Presence& presence, ChangeFeed& feed, std::chrono::milliseconds period)
    : db_(db), presence_(presence), feed_(feed), period_(period) {}

StatusWatch::~StatusWatch() { stop(); }

void StatusWatch::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second start() while the thread exists does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void StatusWatch::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before waiting on pending_, since only the loop submits new reads.
  if (thread_.joinable()) thread_.join();
  // A read still queued finds the devices it reads gone or the registry
  // as it is; it sends nothing once no stream listens.
  while (pending_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void StatusWatch::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    std::vector<std::string> devices = presence_.viewedDevices();
    // The order matters: with no devices, pending_ must not be set, as no job would clear it and
    // stop() would wait forever.
    if (devices.empty() || pending_.exchange(true)) continue;
    lock.unlock();
    InstrumentThread::instance().submit([this, devices] {
      readAndSend(devices);
      pending_ = false;
    });
    lock.lock();
  }
}

Value StatusWatch::readings(CNDB& db, const std::string& device) {
  if (!db.chronodeExists(device)) return nullptr;
  Value running = Value::object();
  auto entry = db.getChronodeById(device);
  for (const auto& m : CNDB::getMeasurements())
    if (m->getChronode() == entry)
      running[m->id()] = truthy(db.runMeasurementFunction(m->id(), "isRunning", {}, Value::object()));
  Value message = Value::object();
  message["type"] = "status";
  message["device"] = device;
  message["status"] = db.runChronodeFunction(device, "getStatus");
  message["running"] = std::move(running);
  return message;
}

void StatusWatch::readAndSend(const std::vector<std::string>& devices) {
  for (const auto& device : devices) {
    try {
      Value message = readings(db_, device);
      if (message.is_null()) {
        // Forgotten so that a device which returns under this name has its first status sent, even
        // if unchanged.
        last_.erase(device);
        continue;
      }
      std::string text = toJson(message);
      auto& last = last_[device];
      if (text == last) continue;
      last = std::move(text);
      feed_.broadcast(message);
    } catch (const std::exception& e) {
      static const cnlog::Logger logger("status");
      logger.debug("Status of " + device + " not read: " + e.what());
    }
  }
}

}  // namespace chronode
