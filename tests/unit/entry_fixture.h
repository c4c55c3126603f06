/*
 * Builds physical and virtual device entries directly over fake devices, so a test can drive an
 * entry and read the library calls it causes. A test passes its own fake device or gets a default
 * one with eight inputs, which writes to the fixture's shared log.
 */
#pragma once
// Shared ground of the device-entry and channel tests: entries over the
// recording fake, linked to the fixture's registry when a test links them,
// and log capture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "channel.h"
#include "chronode_entry.h"
#include "chronode_virtual_entry.h"
#include "failure_text.h"
#include "log_capture.h"
#include "record_keys.h"
#include "registry_fixture.h"

namespace entrytest {

using chronode::Args;
using chronode::ChronodeEntry;
using chronode::ChronodeVirtualEntry;
using chronode::Value;

class EntryTest : public RegistryTest {
 protected:
  std::shared_ptr<fake::FakeDevice> device(int inputs = 8, int scheme = chronode::CN_CHANNEL_NUMBER_SCHEME_ONE) {
    return std::make_shared<fake::FakeDevice>(lib.log, inputs, scheme);
  }
  // The log is cleared once the entry is built, so calls() and count() show what the test does
  // next and not what construction did.
  std::shared_ptr<ChronodeEntry> entry(std::shared_ptr<fake::FakeDevice> dev = nullptr,
                                       const std::string& serial = "ABCDEFGHIJ", std::vector<std::string> synced = {}) {
    auto e = std::make_shared<ChronodeEntry>(dev ? dev : device(), serial, std::move(synced));
    lib.log->clear();
    return e;
  }
  std::shared_ptr<ChronodeVirtualEntry> virtualEntry(std::shared_ptr<fake::FakeDevice> dev = nullptr) {
    if (!dev) {
      dev = device();
      // These two handlers go on the default device alone; a device passed in is used as it is.
      dev->on("setReplaySpeed", [](const Args&, const Value&) { return Value(); });
      dev->on("setNormalization", [](const Args&, const Value&) { return Value(); });
    }
    auto e = std::make_shared<ChronodeVirtualEntry>(dev, "virtual-1");
    lib.log->clear();
    return e;
  }

  std::vector<std::string>& calls() { return lib.log->calls; }
  size_t count(const std::string& prefix) { return lib.log->count(prefix); }
};

using testsupport::LogCapture;

}  // namespace entrytest
