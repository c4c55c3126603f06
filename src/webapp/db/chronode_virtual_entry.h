#pragma once
// ChronodeVirtualEntry: a virtual device that replays stored time tags. Fixed
// eight-input layout, answers of its own where a virtual device has no
// library value, no synchronised devices, resolution or network server.
#include <memory>
#include <string>
#include <vector>

#include "db/chronode_all.h"

namespace chronode {

class ChronodeVirtualEntry : public ChronodeAll {
  CHRONODE_OPERATIONS(ChronodeVirtualEntry)

 public:
  ChronodeVirtualEntry(std::shared_ptr<Device> device, const std::string& serial);

  // Virtual device entries constructed in this process; never goes down.
  static const std::vector<int>& fixedChannels();

  const std::string& id() const override { return id_; }
  bool isVirtual() const override { return true; }
  Value deviceRecord(bool measurementSettings) override;
  void setSettings(const Value& settingsDict) override;
  Value getSyncedDevices() override { return Value::array(); }
  void setDB(CNDB* db) override { linkDB(db); }
  CNDB& getDB() override { return linkedDB(); }
  std::vector<std::shared_ptr<MeasurementEntry>> getMeasurements() override { return measurementsOf(id_); }
  Value getCNSettings() override;

  Value chronodeObjectGetter(const std::string& settingName,
                             const std::optional<Value>& argument = std::nullopt) override;
  void chronodeObjectSetter(const std::string& settingName, const Args& argList) override;
  void setConditionalFilter(const Value& trigger, const Value& filtered) override;

  Value cond_trigger = Value::array();
  Value cond_filtered = Value::array();
  Value normalization = true;

 protected:
  void planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan) override;
  Value statusError() override;

 private:
  std::string id_;
};

}  // namespace chronode
