#pragma once
// ChronodeVirtualEntry: a virtual device that replays stored time tags. Fixed
// eight-input layout, answers of its own where a virtual device has no
// library value, no synchronised devices, resolution or network server.
#include <memory>
#include <string>
#include <vector>

#include "chronode_all.h"

namespace chronode {

class ChronodeVirtualEntry : public ChronodeAll {
  CHRONODE_OPERATIONS(ChronodeVirtualEntry)

 public:
  ChronodeVirtualEntry(std::shared_ptr<Device> device, const std::string& serial);

  // The eight inputs' rising and falling channel numbers.
  static const std::vector<int>& fixedChannels();

  const std::string& id() const override { return id_; }
  bool isVirtual() const override { return true; }
  Value deviceRecord(bool measurementSettings) override;
  void setSettings(const Value& settingsDict) override;
  Value getSyncedDevices() override { return Value::array(); }

  Value chronodeObjectGetter(const std::string& settingName,
                             const std::optional<Value>& argument = std::nullopt) override;
  void chronodeObjectSetter(const std::string& settingName, const Args& argList) override;
  void setConditionalFilter(const Value& trigger, const Value& filtered) override;

  Value getNormalization() const { return normalization_; }

 protected:
  Value ownDeviceSettings() override;
  void planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan) override;
  Value statusError() override;

 private:
  std::string id_;
  // What the library accepted last: a virtual device answers these itself.
  Value conditionalTrigger_ = Value::array();
  Value conditionalFiltered_ = Value::array();
  Value normalization_ = true;
};

}  // namespace chronode
