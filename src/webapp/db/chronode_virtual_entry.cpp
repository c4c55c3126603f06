/*
 * Presents a virtual device through the same interface as a hardware one, with a fixed channel
 * layout. Some reads are answered by the entry itself, from constants or from its copies of the
 * filter and normalization; the rest go to the library. Writes go to the library first and update
 * those copies afterwards, so the order matters in every setter. Callers by name reach the
 * operation table, whose constants must agree with those in chronodeObjectGetter.
 */
#include "db/chronode_virtual_entry.h"

#include "db/async_errors.h"
#include "db/channel.h"
#include "db/device_calls.h"
#include "db/registry_state.h"
#include "db/settings_plan.h"

namespace chronode {

const std::vector<int>& ChronodeVirtualEntry::fixedChannels() {
  // There is no channel 0: each input n from 1 to 8 is paired with -n, which fits scheme ONE,
  // where the larger number of a pair is the physical one.
  static const std::vector<int> channels{-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8};
  return channels;
}

ChronodeVirtualEntry::ChronodeVirtualEntry(std::shared_ptr<Device> device, const std::string& serial)
    : ChronodeAll("ChronodeVirtualEntry", std::move(device)), id_(serial) {
  channel_number_scheme = CN_CHANNEL_NUMBER_SCHEME_ONE;
  // The layout must be in place before buildChannels, because the channels read it while they are
  // constructed.
  all_channels = fixedChannels();
  for (int c : all_channels) device::setDeadtime(*ChronodeObject, c, 0);
  buildChannels();

  // Virtual devices have their own counter, so the first one gets no number even when hardware
  // entries exist.
  int count = ++RegistryState::process().virtualDeviceCount;
  name = "Virtual Chronode " + (count > 1 ? std::to_string(count) : std::string());
  comments = "";
  device::setReplaySpeed(*ChronodeObject, 1);
}

Value ChronodeVirtualEntry::getCNSettings() {
  Value record = Value::object();
  record["conditionalFilter"] = Value{{"trigger", cond_trigger}, {"filtered", cond_filtered}};
  record["normalization"] = normalization;
  record["model"] = "Chronode Virtual";
  record["name"] = name;
  record["comments"] = comments;
  return record;
}

Value ChronodeVirtualEntry::deviceRecord(bool measurementSettings) {
  logger_.debug("Getting settings of Chronode(" + id_ + ")");
  Value measurements = measurementRecords(measurementSettings);
  Value record = Value::object();
  record["id"] = id_;
  record["isVirtual"] = true;
  record["syncedDevices"] = Value::array();
  record["settings"] = getCNSettings();
  record["channels"] = getChannelSettings();
  record["measurements"] = std::move(measurements);
  record["software_clock"] = software_clock_state;
  return record;
}

// No network server on a virtual device: a cnn_server key is ignored.
void ChronodeVirtualEntry::setSettings(const Value& settingsDict) {
  planDeviceRecord(settingsDict).run("The device record");
}

Value ChronodeVirtualEntry::chronodeObjectGetter(const std::string& settingName, const std::optional<Value>& argument) {
  // Comparing the derived getter name lets "triggerLevel" match "getTriggerLevel". The two
  // constants ignore the argument, so Channel::getSettings reports 0.5 and 1 for each channel
  // whatever was written.
  std::string getter = xetterFunctionName(settingName, "get");
  if (getter == "getConditionalFilterTrigger") return cond_trigger;
  if (getter == "getConditionalFilterFiltered") return cond_filtered;
  if (getter == "getNormalization") return normalization;
  if (getter == "getTriggerLevel") return 0.5;
  if (getter == "getEventDivider") return 1;
  return ChronodeAll::chronodeObjectGetter(settingName, argument);
}

// The entry answers the filter and normalization itself, so they follow what
// the library accepted; otherwise reads and saved documents would report the
// creation defaults whatever was applied.
void ChronodeVirtualEntry::chronodeObjectSetter(const std::string& settingName, const Args& argList) {
  // When the library lacks the setter, or the call throws, the copies keep their earlier values.
  // The argument counts below guard the indexing into argList.
  if (!callSetter(settingName, argList, cnlog::DEBUG)) return;
  if (settingName == "conditionalFilter" && argList.size() == 2) {
    cond_trigger = argList[0];
    cond_filtered = argList[1];
  } else if (settingName == "normalization" && argList.size() == 1) {
    normalization = argList[0];
  }
}

void ChronodeVirtualEntry::setConditionalFilter(const Value& trigger, const Value& filtered) {
  // The base call comes first, so that an exception from it leaves the copies unchanged.
  ChronodeAll::setConditionalFilter(trigger, filtered);
  cond_trigger = trigger;
  cond_filtered = filtered;
}

void ChronodeVirtualEntry::planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan) {
  // Other device-wide keys that reach this point are dropped without an error. Normalization goes
  // through chronodeObjectSetter, which also updates the copy that getCNSettings reports.
  if (key != "normalization") return;
  plan.add("settings.normalization", [this, value] { chronodeObjectSetter("normalization", {value}); });
}

// A virtual device's status read empties the shared list for every device.
Value ChronodeVirtualEntry::statusError() { return takeLastAsyncError(); }

const OperationTable<ChronodeVirtualEntry>& ChronodeVirtualEntry::operations() {
  using T = ChronodeVirtualEntry;
  auto constant = [](const char* opName, Value v) {
    // The value is captured by copy because the static table outlives this helper's parameters.
    return Operation<T>{opName, {}, false, [v](T&, Bound&) { return v; }};
  };
  auto perChannel = [](const char* opName, Value v) {
    // A caller may pass "chan", but the answer does not depend on it.
    return Operation<T>{opName, {"chan"}, false, [v](T&, Bound&) { return v; }};
  };
  static const OperationTable<T> table(
      ChronodeAll::baseOperations(),
      {
          Operation<T>{"getChannelList", {}, false, [](T& self, Bound&) { return Value(self.all_channels); }},
          constant("getModel", "Chronode Virtual"),
          constant("getPsPerClock", 1000),
          perChannel("getTriggerLevel", 0.5),
          perChannel("getEventDivider", 1),
          Operation<T>{"getNormalization", {}, false, [](T& self, Bound&) { return self.normalization; }},
          constant("getTriggerLevelRange", Value::array({-2.5, 2.5})),
      });
  return table;
}

}  // namespace chronode
