#pragma once
// ChronodeEntry: the registry's handle on one opened device (or group of
// synchronised devices opened as one): its id, name, channel layout, device
// record, status and network server.
#include <memory>
#include <string>
#include <vector>

#include "db/chronode_all.h"

namespace chronode {

class ChronodeEntry : public ChronodeAll {
  CHRONODE_OPERATIONS(ChronodeEntry)

 public:
  ChronodeEntry(std::shared_ptr<Device> device, const std::string& serial, std::vector<std::string> synced = {});

  // Device entries constructed in this process; never goes down.

  const std::string& id() const override { return id_; }
  bool isVirtual() const override { return false; }
  Value deviceRecord(bool measurementSettings) override;
  void setSettings(const Value& settingsDict) override;
  Value getSyncedDevices() override;
  void setDB(CNDB* db) override { linkDB(db); }
  CNDB& getDB() override { return linkedDB(); }
  std::vector<std::shared_ptr<MeasurementEntry>> getMeasurements() override { return measurementsOf(id_); }
  Value getCNSettings() override;

  Value getPsPerClock();
  Value getTriggerLevelRange();

  // --- Network server ---
  Value getChronodeNetworkState() { return cnn_server; }
  void initDefaultChronodeNetworkState();
  Value handleChronodeNetwork(const Value& new_state);

  std::vector<std::string> synced;
  // The library's configuration record, read once at construction.
  Value configuration;
  Value cnn_server;

 private:
  std::string id_;
};

}  // namespace chronode
