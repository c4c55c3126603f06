/*
 * Keeps the connected pages, the recent scripts and the device locks under one mutex, and
 * broadcasts a full snapshot when they change. A changing method edits the maps in an inner block
 * and calls announce() only after that block ends, because announce() takes the same non-recursive
 * mutex. join() leaves the broadcast to its caller. Scripts have no closing call: their entries
 * lapse by time, and are dropped when a snapshot is built.
 */
#include "presence.h"

#include <algorithm>

#include "access_token.h"

namespace chronode {
namespace {

// A script counts as connected this long after its latest call.
constexpr std::int64_t kScriptShownMs = 5 * 60 * 1000;

std::int64_t nowMs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

Value clientRecord(const std::string& id, const std::string& address, const std::string& kind) {
  Value who = Value::object();
  who["address"] = address;
  who["kind"] = kind;
  if (!id.empty()) who["id"] = id;
  return who;
}

}  // namespace

// The id counts up ("p1", "p2") and may be shown to others, while the token is the key into pages_
// that later calls must present.
Presence::Page Presence::join(const std::string& address, const std::string& browser) {
  Page page{generateAccessToken(), ""};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page.id = "p" + std::to_string(nextId_++);
    Client& client = pages_[page.token];
    client.id = page.id;
    client.address = address;
    client.kind = "browser";
    client.browser = browser;
    client.since = nowMs();
  }
  return page;
}

void Presence::leave(const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.erase(token);
    // Drops the page's locks in the same locked block as the page, so no snapshot shows a lock
    // left behind by a page that has gone. erase returns the next iterator, which keeps the walk
    // valid.
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.token == token ? locks_.erase(it) : ++it;
  }
  announce();
}

void Presence::view(const std::string& token, const std::string& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages_.find(token);
    // An unknown token or an unchanged device ends here, which spares the others a broadcast that
    // says nothing new.
    if (it == pages_.end() || it->second.device == device) return;
    it->second.device = device;
  }
  announce();
}

// Reads pages_, so the caller must hold mutex_.
std::string Presence::holderText(const Lock& lock) const {
  auto it = pages_.find(lock.token);
  if (it == pages_.end()) return "another client";
  return it->second.address + " (" + it->second.browser + ", " + it->second.id + ")";
}

void Presence::take(const std::string& token, const std::string& device, bool takeOver, bool scriptsToo) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pages_.count(token)) throw RuntimeError("Only a connected page can take a device");
    // A free device, the page's own lock and a takeover all pass this test. Taking a device again
    // therefore renews since and can switch scriptsToo.
    auto held = locks_.find(device);
    if (held != locks_.end() && held->second.token != token && !takeOver)
      throw DeviceInUse("Device " + device + " is in use by " + holderText(held->second) +
                        "; take it over to change it");
    locks_[device] = Lock{token, scriptsToo, nowMs()};
  }
  announce();
}

void Presence::release(const std::string& token, const std::string& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = locks_.find(device);
    // Only the holder's token releases the lock; a page that lost the device to a takeover cannot
    // free it from the new holder.
    if (held == locks_.end() || held->second.token != token) return;
    locks_.erase(held);
  }
  announce();
}

void Presence::forget(const std::string& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (locks_.erase(device) == 0) return;
  }
  announce();
}

// The caller must hold mutex_, and may use the pointer only while it does, since leave() can erase
// the entry.
Presence::Client* Presence::pageOf(const std::string& token, const std::string& address) {
  if (token.empty()) return nullptr;
  auto it = pages_.find(token);
  return it != pages_.end() && it->second.address == address ? &it->second : nullptr;
}

Value Presence::caller(const std::string& address, const std::string& token, bool fromBrowser) {
  bool newScript = false;
  Value who;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Client* page = pageOf(token, address)) return clientRecord(page->id, address, page->kind);
    if (fromBrowser) return clientRecord("", address, "browser");
    std::int64_t now = nowMs();
    // Creates an entry with since 0 on the first call from this address, which the next line reads
    // as new. Scripts calling from one address share one entry.
    Client& script = scripts_[address];
    // An entry can outlast its time if no snapshot has been built since. With a last call 360000
    // ms ago, over the limit of 300000, the script counts as newly connected and since starts
    // afresh.
    newScript = script.since == 0 || now - script.lastCall > kScriptShownMs;
    if (newScript) {
      script.address = address;
      script.kind = "CLI/script";
      script.since = now;
    }
    script.lastCall = now;
    who = clientRecord("", address, script.kind);
  }
  // Repeated calls only move lastCall, without a broadcast; otherwise each request of a busy
  // script would send a message to the pages.
  if (newScript) announce();
  return who;
}

// Passes when the device is free, when the caller is the holding page, or when a script calls and
// the holder did not set scriptsToo. A browser request without a valid page token fails on any
// held device.
void Presence::checkMayChange(const std::string& device, const std::string& address, const std::string& token,
                              bool fromBrowser) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = locks_.find(device);
  if (held == locks_.end()) return;
  Client* page = pageOf(token, address);
  if (page && held->second.token == token) return;
  if (!page && !fromBrowser && !held->second.scriptsToo) return;
  throw DeviceInUse("Device " + device + " is in use by " + holderText(held->second) + "; take it over to change it");
}

std::vector<std::string> Presence::viewedDevices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> devices;
  for (const auto& [token, page] : pages_)
    if (!page.device.empty() && std::find(devices.begin(), devices.end(), page.device) == devices.end())
      devices.push_back(page.device);
  return devices;
}

// Needs mutex_ held, and is not a pure read: it also erases scripts whose latest call is over the
// limit.
Value Presence::snapshotLocked(std::int64_t now) {
  Value clients = Value::array();
  for (const auto& [token, page] : pages_) {
    Value c = clientRecord(page.id, page.address, page.kind);
    c["browser"] = page.browser;
    c["since"] = page.since;
    c["device"] = page.device;
    clients.push_back(std::move(c));
  }
  for (auto it = scripts_.begin(); it != scripts_.end();) {
    if (now - it->second.lastCall > kScriptShownMs) {
      it = scripts_.erase(it);
      continue;
    }
    Value c = clientRecord("", it->second.address, it->second.kind);
    c["since"] = it->second.since;
    c["lastCall"] = it->second.lastCall;
    clients.push_back(std::move(c));
    ++it;
  }
  Value locks = Value::object();
  for (const auto& [device, held] : locks_) {
    auto page = pages_.find(held.token);
    Value l = Value::object();
    // The holder appears by its public id, never by its token; both fields are null when the token
    // has no page.
    l["holder"] = page == pages_.end() ? Value() : Value(page->second.id);
    l["address"] = page == pages_.end() ? Value() : Value(page->second.address);
    l["by"] = holderText(held);
    l["scriptsToo"] = held.scriptsToo;
    l["since"] = held.since;
    locks[device] = std::move(l);
  }
  Value message = Value::object();
  message["type"] = "presence";
  message["clients"] = std::move(clients);
  message["locks"] = std::move(locks);
  return message;
}

Value Presence::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshotLocked(nowMs());
}

// Under the lock, so that the messages go out in the order of the changes.
void Presence::announce() {
  // Builds and sends under one lock. With the lock released in between, an older snapshot could go
  // out after a newer one.
  std::lock_guard<std::mutex> lock(mutex_);
  feed_.broadcast(snapshotLocked(nowMs()));
}

}  // namespace chronode
