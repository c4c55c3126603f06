#pragma once
// ChronodeEntry: the registry's handle on one opened device (or group of
// synchronised devices opened as one): its id, name, channel layout, device
// record, status and network server.
#include <memory>
#include <string>
#include <vector>

#include "chronode_all.h"

namespace chronode {

class ChronodeEntry : public ChronodeAll {
  CHRONODE_OPERATIONS(ChronodeEntry)

 public:
  ChronodeEntry(std::shared_ptr<Device> device, const std::string& serial, std::vector<std::string> synced = {});

  const std::string& id() const override { return id_; }
  bool isVirtual() const override { return false; }
  Value deviceRecord(bool measurementSettings) override;
  void setSettings(const Value& settingsDict) override;
  Value getSyncedDevices() override;
  Value openedResolution() const override;

  Value getPsPerClock();
  Value getTriggerLevelRange();

  // --- Network server ---
  Value getChronodeNetworkState() { return networkServer_; }
  void initDefaultChronodeNetworkState();
  Value handleChronodeNetwork(const Value& new_state);

 private:
  // After a refused restart: starts the server of the stored record again,
  // else marks the record disabled.
  void restartStoredServer() noexcept;

  std::string id_;
  // Serials of the devices synchronised with this one.
  std::vector<std::string> synced_;
  // The library's configuration record, read once at construction.
  Value configuration_;
  // The stored network-server record ("cnn_server").
  Value networkServer_;
};

}  // namespace chronode
