// ChronodeVirtualEntry: the fixed layout of a virtual device, its record,
// and the answers it gives itself where the library has no value.
#include "chronode_virtual_entry.h"

#include "async_errors.h"
#include "channel.h"
#include "device_calls.h"
#include "registry_state.h"
#include "settings_plan.h"

namespace chronode {

const std::vector<int>& ChronodeVirtualEntry::fixedChannels() {
  static const std::vector<int> channels{-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8};
  return channels;
}

ChronodeVirtualEntry::ChronodeVirtualEntry(std::shared_ptr<Device> device, const std::string& serial)
    : ChronodeAll("ChronodeVirtualEntry", std::move(device)), id_(serial) {
  for (int c : fixedChannels()) device::setDeadtime(libraryDevice(), c, 0);
  buildChannels(CN_CHANNEL_NUMBER_SCHEME_ONE, fixedChannels());

  int count = ++RegistryState::process().virtualDeviceCount;
  setName("Virtual Chronode " + (count > 1 ? std::to_string(count) : std::string()));
  device::setReplaySpeed(libraryDevice(), 1);
}

Value ChronodeVirtualEntry::ownDeviceSettings() {
  Value own = Value::object();
  own["normalization"] = normalization_;
  return own;
}

Value ChronodeVirtualEntry::deviceRecord(bool measurementSettings) {
  return recordWith(measurementSettings, Value::object(), Value::object());
}

// No network server on a virtual device: a cnn_server key is ignored.
void ChronodeVirtualEntry::setSettings(const Value& settingsDict) {
  planDeviceRecord(settingsDict).run("The device record");
}

Value ChronodeVirtualEntry::chronodeObjectGetter(const std::string& settingName, const std::optional<Value>& argument) {
  std::string getter = xetterFunctionName(settingName, "get");
  if (getter == "getConditionalFilterTrigger") return conditionalTrigger_;
  if (getter == "getConditionalFilterFiltered") return conditionalFiltered_;
  if (getter == "getNormalization") return normalization_;
  if (getter == "getTriggerLevel") return 0.5;
  if (getter == "getEventDivider") return 1;
  return ChronodeAll::chronodeObjectGetter(settingName, argument);
}

// The entry answers the filter and normalization itself, so they follow what
// the library accepted; otherwise reads and saved documents would report the
// creation defaults whatever was applied.
void ChronodeVirtualEntry::chronodeObjectSetter(const std::string& settingName, const Args& argList) {
  if (!callSetter(settingName, argList, cnlog::DEBUG)) return;
  if (settingName == "conditionalFilter" && argList.size() == 2) {
    conditionalTrigger_ = argList[0];
    conditionalFiltered_ = argList[1];
  } else if (settingName == "normalization" && argList.size() == 1) {
    normalization_ = argList[0];
  }
}

void ChronodeVirtualEntry::setConditionalFilter(const Value& trigger, const Value& filtered) {
  ChronodeAll::setConditionalFilter(trigger, filtered);
  conditionalTrigger_ = trigger;
  conditionalFiltered_ = filtered;
}

void ChronodeVirtualEntry::planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan) {
  if (key != "normalization") return;
  plan.add("settings.normalization", [this, value] { chronodeObjectSetter("normalization", {value}); });
}

// A virtual device's status read empties the shared list for every device.
Value ChronodeVirtualEntry::statusError() { return takeLastAsyncError(); }

const OperationTable<ChronodeVirtualEntry>& ChronodeVirtualEntry::operations() {
  using T = ChronodeVirtualEntry;
  auto constant = [](const char* opName, Value v) {
    return Operation<T>{opName, {}, false, [v](T&, Bound&) { return v; }};
  };
  auto perChannel = [](const char* opName, Value v) {
    return Operation<T>{opName, {"chan"}, false, [v](T&, Bound&) { return v; }};
  };
  static const OperationTable<T> table(
      ChronodeAll::baseOperations(),
      {
          Operation<T>{"getChannelList", {}, false, [](T& self, Bound&) { return Value(self.allChannels()); }},
          constant("getModel", "Chronode Virtual"),
          constant("getPsPerClock", 1000),
          perChannel("getTriggerLevel", 0.5),
          perChannel("getEventDivider", 1),
          Operation<T>{"getNormalization", {}, false, [](T& self, Bound&) { return self.getNormalization(); }},
          constant("getTriggerLevelRange", Value::array({-2.5, 2.5})),
      });
  return table;
}

}  // namespace chronode
