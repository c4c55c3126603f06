#pragma once
// Shared ground of the device-entry and channel tests: a registry over the
// recording fake (as both libraries), a fresh registry state, an emptied
// warning list, and log capture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/async_errors.h"
#include "db/channel.h"
#include "db/chronode_entry.h"
#include "db/chronode_virtual_entry.h"
#include "db/cndb.h"
#include "db/registry_state.h"
#include "failure_text.h"
#include "fake_library.h"
#include "log.h"

namespace entrytest {

using chronode::Args;
using chronode::ChronodeEntry;
using chronode::ChronodeVirtualEntry;
using chronode::Value;

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chronode::RegistryState::startFresh();
    chronode::clearAsyncErrors();
    lib.log->clear();
  }
  void TearDown() override {
    chronode::RegistryState::startFresh();
    chronode::clearAsyncErrors();
  }

  std::shared_ptr<fake::FakeDevice> device(int inputs = 8, int scheme = chronode::CN_CHANNEL_NUMBER_SCHEME_ONE) {
    return std::make_shared<fake::FakeDevice>(lib.log, inputs, scheme);
  }
  std::shared_ptr<ChronodeEntry> entry(std::shared_ptr<fake::FakeDevice> dev = nullptr,
                                       const std::string& serial = "ABCDEFGHIJ", std::vector<std::string> synced = {}) {
    auto e = std::make_shared<ChronodeEntry>(dev ? dev : device(), serial, std::move(synced));
    lib.log->clear();
    return e;
  }
  std::shared_ptr<ChronodeVirtualEntry> virtualEntry(std::shared_ptr<fake::FakeDevice> dev = nullptr) {
    if (!dev) {
      dev = device();
      dev->on("setReplaySpeed", [](const Args&, const Value&) { return Value(); });
      dev->on("setNormalization", [](const Args&, const Value&) { return Value(); });
    }
    auto e = std::make_shared<ChronodeVirtualEntry>(dev, "virtual-1");
    lib.log->clear();
    return e;
  }

  std::vector<std::string>& calls() { return lib.log->calls; }
  size_t count(const std::string& prefix) { return lib.log->count(prefix); }

  fake::FakeLibrary lib;
  // Entries reach the library through the registry they are linked to.
  chronode::CNDB registry{{chronode::libraryLookup(lib), chronode::libraryLookup(lib)}};
};

// Every log line written while it lives, at DEBUG level.
class LogCapture {
 public:
  LogCapture() {
    previous_ = cnlog::rootLevel();
    cnlog::configure(cnlog::DEBUG);
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
    cnlog::configure(previous_);
  }
  std::string text() {
    if (!taken_) {
      text_ = ::testing::internal::GetCapturedStderr();
      taken_ = true;
    }
    return text_;
  }
  bool has(const std::string& line) { return text().find(line + "\n") != std::string::npos; }

 private:
  int previous_;
  bool taken_ = false;
  std::string text_;
};

inline std::vector<std::string> keysOf(const Value& record) {
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace entrytest
