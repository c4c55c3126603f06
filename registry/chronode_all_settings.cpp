// ChronodeAll: applying a device record, and the name rule through which the
// entries and their channels reach the library's per-setting getters and
// setters.
#include <cctype>

#include "channel.h"
#include "chronode_all.h"
#include "device_record.h"
#include "settings_plan.h"

namespace chronode {

// Maps setting names to library calls and applies device records in two stages. The plan methods
// check their part of the record and queue changes without making them; running the plan then
// carries them out. setChronodeSettings and setChannelSettings each plan and run one part, while
// planDeviceRecord joins both with the software clock and leaves running to its caller. The queued
// changes hold a pointer to this entry, so it must outlive the plan.
Value ChronodeAll::getKeyValue(const Value& settingsDict, const std::string& key) {
  return requiredKey(settingsDict, key);
}

std::string ChronodeAll::xetterFunctionName(const std::string& settingName, const std::string& mode) {
  // fixed text
  if (mode != "get" && mode != "set") throw RuntimeError("Mode argument must be either 'get' or 'set'");
  std::string capitalised = settingName;
  // Only the first letter changes: "triggerLevel" with "get" gives "getTriggerLevel". The cast is
  // needed because toupper is undefined for negative char values.
  if (!capitalised.empty())
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  return mode + capitalised;
}

Value ChronodeAll::chronodeObjectGetter(const std::string& settingName, const std::optional<Value>& argument) {
  std::string getter = xetterFunctionName(settingName, "get");
  // fixed text
  if (!device_->hasOperation(getter)) throw RuntimeError("Chronode has no method called " + getter);
  // An argument that is present but null is still passed; only an absent one gives a call without
  // arguments.
  return argument ? device_->call(getter, {*argument}) : device_->call(getter);
}

bool ChronodeAll::callSetter(const std::string& settingName, const Args& argList, int missingLevel) {
  std::string setter = xetterFunctionName(settingName, "set");
  if (!device_->hasOperation(setter)) {
    logger().log(missingLevel, "Chronode has no method  called                " + setter +
                                   ". Check the json being sent from                Javascript too.");
    return false;
  }
  // Only a missing setter is tolerated. An error raised by the call itself passes on to the
  // caller.
  device_->call(setter, argList);
  return true;
}

void ChronodeAll::chronodeObjectSetter(const std::string& settingName, const Args& argList) {
  // The result is dropped, so a plan goes on to its next change after a missing setter.
  callSetter(settingName, argList, cnlog::ERROR);
}

Value ChronodeAll::getIndexesTrueValues(const Value& listCondFilter) {
  return conditionalFilterChannels(listCondFilter);
}

// ---- Plans ----------------------------------------------------------------------------

void ChronodeAll::planDeviceSetting(const std::string&, const Value&, SettingsPlan&) {}

bool ChronodeAll::planChronodeSettings(const Value& settingsDict, SettingsPlan& plan) {
  Value settings = checkedDeviceSettings(settingsDict, isVirtual());
  if (settings.is_null()) return false;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::string& key = it.key();
    const Value& value = it.value();
    const std::string field = "settings." + key;
    if (key == "conditionalFilter") {
      // The value is copied because settings is local and gone when the plan runs. Trigger and
      // filtered travel in one call, so they form a single change.
      plan.add(field, [this, value] {
        chronodeObjectSetter("conditionalFilter", {value["trigger"], value["filtered"]});
      });
    } else if (key == "name" || key == "comments") {
      plan.add(field, [this, key, value] { (key == "name" ? name_ : comments_) = value; });
    } else {
      planDeviceSetting(key, value, plan);
    }
  }
  return true;
}

Value ChronodeAll::setChronodeSettings(const Value& settingsDict) {
  SettingsPlan plan;
  if (!planChronodeSettings(settingsDict, plan)) return false;
  plan.run("The device-wide settings");
  return nullptr;
}

void ChronodeAll::planChannelSettings(const Value& settingsDict, SettingsPlan& plan) {
  Value checked = checkedChannelList(settingsDict);
  // Each channel picks its own record from the list. The result is ignored, so a channel without a
  // record keeps its settings.
  for (const auto& ch : channels_) ch->planSettings(checked, plan);
}

void ChronodeAll::setChannelSettings(const Value& settingsDict) {
  SettingsPlan plan;
  planChannelSettings(settingsDict, plan);
  plan.run("The channel settings");
}

SettingsPlan ChronodeAll::planDeviceRecord(const Value& settingsDict) {
  SettingsPlan plan;
  // The false for empty settings is ignored here, so the channels and the clock are still planned.
  planChronodeSettings(settingsDict, plan);
  planChannelSettings(settingsDict, plan);
  if (settingsDict.contains("software_clock")) {
    Value clock = settingsDict["software_clock"];
    // Checked while planning, so a clock record that fails stops the whole record before any
    // change is made.
    checkSoftwareClockRecord(clock);
    plan.add("software_clock", [this, clock] { handleSoftwareClock(clock); });
  } else {
    logger().info("No software clock data in the configuration file");
  }
  return plan;
}

}  // namespace chronode
