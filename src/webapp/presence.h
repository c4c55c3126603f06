#pragma once
// Who uses the server: the pages connected by their event stream (address,
// browser, since when, which device they look at), the scripts and command
// lines that called lately, and the soft locks pages hold on devices. Every
// change of it is broadcast on the change feed as one "presence" message.
// Thread-safe.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "change_feed.h"
#include "errors.h"
#include "value.h"

namespace chronode {

// A change refused because another client holds the device.
class DeviceInUse : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "PermissionError"; }
};

class Presence {
 public:
  explicit Presence(ChangeFeed& feed) : feed_(feed) {}

  struct Page {
    std::string token;  // secret: the page's requests carry it to be known as the page
    std::string id;     // public: names the page to the others
  };
  // A page's stream opened; announce() tells the others.
  Page join(const std::string& address, const std::string& browser);
  // Broadcasts who is connected and the locks.
  void announce();
  // Its stream ended: its locks are released.
  void leave(const std::string& token);
  // The device the page shows ("" for none).
  void view(const std::string& token, const std::string& device);

  // Takes the device for the page. Held by another page: refused with the
  // holder's name, unless takeOver. scriptsToo also refuses the changes of
  // scripts and command lines.
  void take(const std::string& token, const std::string& device, bool takeOver, bool scriptsToo);
  void release(const std::string& token, const std::string& device);

  // Who makes a request: {"address", "kind": "browser" or "CLI/script",
  // "id" for a page}. A token only counts from its page's own address; a
  // request a browser sent without one counts as a browser's (a page whose
  // stream is not open yet), a script's otherwise.
  Value caller(const std::string& address, const std::string& token, bool fromBrowser = false);
  // Throws DeviceInUse when another client holds the device: a page's
  // change always (a browser's without its page's token too), a script's
  // when the holder asked for that.
  void checkMayChange(const std::string& device, const std::string& address, const std::string& token,
                      bool fromBrowser = false);
  // The device's lock is let go of (the device is gone).
  void forget(const std::string& device);

  // The devices some page looks at, each once.
  std::vector<std::string> viewedDevices();

  // {"type": "presence", "clients": [...], "locks": {device: {...}}}
  Value snapshot();

 private:
  struct Client {
    std::string id, address, kind, browser, device;
    std::int64_t since = 0;     // ms since the epoch
    std::int64_t lastCall = 0;  // scripts: their latest call
  };
  struct Lock {
    std::string token;
    bool scriptsToo = false;
    std::int64_t since = 0;
  };
  // The page of the token at that address, or null.
  Client* pageOf(const std::string& token, const std::string& address);
  std::string holderText(const Lock& lock) const;
  Value snapshotLocked(std::int64_t now);

  ChangeFeed& feed_;
  std::mutex mutex_;                       // guards everything below
  std::map<std::string, Client> pages_;    // by token
  std::map<std::string, Client> scripts_;  // by address
  std::map<std::string, Lock> locks_;      // by device id
  std::uint64_t nextId_ = 1;
};

}  // namespace chronode
