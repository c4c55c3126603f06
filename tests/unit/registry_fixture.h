#pragma once
// A registry over the recording fake (as both libraries), on a fresh
// registry state and an emptied warning list for each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "async_errors.h"
#include "chronode_all.h"
#include "cndb.h"
#include "fake_library.h"
#include "measurement_entry.h"
#include "registry_state.h"

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chronode::RegistryState::startFresh();
    chronode::clearAsyncErrors();
    db = std::make_unique<chronode::CNDB>(
        chronode::RegistryLibraries{chronode::libraryLookup(lib), chronode::libraryLookup(lib)});
    lib.log->clear();
  }
  void TearDown() override {
    chronode::RegistryState::startFresh();
    chronode::clearAsyncErrors();
  }

  // Only attached devices open, as on a machine with instruments; an empty
  // serial opens the first of them. Virtual devices (the fake gives them a
  // replay speed) always open.
  void openOnlyAttached() {
    lib.prepareDevice = [this](fake::FakeDevice& d) {
      if (d.has("setReplaySpeed")) return;
      if (d.state.serial.empty() && !lib.attached.empty()) d.state.serial = lib.attached.front();
      if (std::find(lib.attached.begin(), lib.attached.end(), d.state.serial) == lib.attached.end())
        throw chronode::RuntimeError("no device " + d.state.serial);
    };
  }

  // Registers a measurement on the device with the given id, as the
  // measurement factory does.
  std::shared_ptr<chronode::MeasurementEntry> addMeasurement(const std::string& deviceId, const std::string& cls) {
    auto entry = db->getChronodeById(deviceId);
    auto m = lib.createMeasurement(cls, entry->getChronode(), {}, chronode::Value::object());
    auto measurement = std::make_shared<chronode::MeasurementEntry>(m, entry, cls);
    db->addMeasurementEntry(measurement);
    return measurement;
  }

  fake::FakeLibrary lib;
  std::unique_ptr<chronode::CNDB> db;
};
