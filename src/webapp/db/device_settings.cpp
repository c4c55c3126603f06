// Applying a device record, and the name rule through which the entries and
// their channels reach the library's per-setting getters and setters.
#include <cctype>

#include "db/channel.h"
#include "db/chronode_all.h"
#include "db/settings_plan.h"

namespace chronode {

namespace {

// Returns a reference into settingsDict, so the caller must keep that map alive while using the
// result. The presence test has to come first, because indexing a const JSON object with a missing
// key is undefined. A value that is no map fails with the same message as an absent key.
const Value& requiredKey(const Value& settingsDict, const std::string& key) {
  if (!settingsDict.is_object() || !settingsDict.contains(key))
    // fixed text
    throw RuntimeError("You are not setting the '" + key + "' key in the                     json or dict being sent.");
  return settingsDict[key];
}

// The channel numbers of a conditional-filter list in either of its forms.
Value indexesTrueValues(const Value& listCondFilter) {
  // Two forms are accepted: a list such as [1, 3], returned unchanged once each item proves to be
  // an integer, and a map from channel text to flag, where {"1": true, "2": false, "3": true}
  // becomes [1, 3].
  if (listCondFilter.is_array()) {
    for (const auto& channel : listCondFilter)
      if (!channel.is_number_integer())
        throw RuntimeError("The conditional filter's channels must be channel numbers, not " + valueRepr(channel));
    return listCondFilter;
  }
  // fixed text
  if (!listCondFilter.is_object()) throw RuntimeError("Wrong data structure on hardware filter operation");
  Value out = Value::array();
  for (auto it = listCondFilter.begin(); it != listCondFilter.end(); ++it)
    if (truthy(it.value())) out.push_back(toInteger(Value(it.key())));
  return out;
}

}  // namespace

Value ChronodeAll::getKeyValue(const Value& settingsDict, const std::string& key) {
  return requiredKey(settingsDict, key);
}

// Builds the library's accessor name by raising only the first letter: "conditionalFilter" with
// "set" gives "setConditionalFilter". An empty setting name gives the bare mode.
std::string ChronodeAll::xetterFunctionName(const std::string& settingName, const std::string& mode) {
  // fixed text
  if (mode != "get" && mode != "set") throw RuntimeError("Mode argument must be either 'get' or 'set'");
  std::string capitalised = settingName;
  // The cast to unsigned char is needed because toupper is undefined for negative char values,
  // which non-ASCII bytes can be.
  if (!capitalised.empty())
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  return mode + capitalised;
}

// Unlike the setter path, a missing getter throws, since there is no value to hand back.
Value ChronodeAll::chronodeObjectGetter(const std::string& settingName, const std::optional<Value>& argument) {
  std::string getter = xetterFunctionName(settingName, "get");
  // fixed text
  if (!ChronodeObject->hasOperation(getter)) throw RuntimeError("Chronode has no method called " + getter);
  // An absent argument calls the getter with no arguments at all, while an argument holding null
  // is still passed on as one.
  return argument ? ChronodeObject->call(getter, {*argument}) : ChronodeObject->call(getter);
}

// Returns false when the library object lacks the setter, after logging at the level the caller
// chose. An exception from the setter itself is not caught here.
bool ChronodeAll::callSetter(const std::string& settingName, const Args& argList, int missingLevel) {
  std::string setter = xetterFunctionName(settingName, "set");
  if (!ChronodeObject->hasOperation(setter)) {
    logger_.log(missingLevel, "Chronode has no method  called                " + setter +
                                  ". Check the json being sent from                Javascript too.");
    return false;
  }
  ChronodeObject->call(setter, argList);
  return true;
}

// Drops the result of callSetter, so a setting the library does not know is logged as an error and
// does not stop the settings that follow it.
void ChronodeAll::chronodeObjectSetter(const std::string& settingName, const Args& argList) {
  callSetter(settingName, argList, cnlog::ERROR);
}

Value ChronodeAll::getIndexesTrueValues(const Value& listCondFilter) { return indexesTrueValues(listCondFilter); }

// ---- Checks: everything a record needs, before any of it is applied ----------------

Value ChronodeAll::checkedDeviceSettings(const Value& settingsDict, bool isVirtualDevice) {
  Value settings = requiredKey(settingsDict, "settings");
  // Older documents keep name and comments at the top level.
  if (settingsDict.contains("name")) {
    // A top-level name creates the settings map when it is null: {"settings": null, "name": "A"}
    // becomes {"name": "A"}. Top-level values replace nested ones, and top-level comments are read
    // only when a top-level name is there too.
    if (settings.is_null()) settings = Value::object();
    if (!settings.is_object()) throw RuntimeError("The 'settings' value must be a map");
    settings["name"] = settingsDict["name"];
    if (settingsDict.contains("comments")) settings["comments"] = settingsDict["comments"];
  }
  // Null here means "nothing to set", which planChronodeSettings turns into false. The test stands
  // before the map test, so an empty list also counts as nothing, while a text or a number is
  // refused below.
  if (settings.is_null() || settings.empty()) return nullptr;
  if (!settings.is_object()) throw RuntimeError("The 'settings' value must be a map");

  // Works on the local copy, so the filter can be rewritten in place as two plain channel lists.
  // The plan can then read "trigger" and "filtered" without caring which form the sender used.
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::string& key = it.key();
    Value& value = it.value();
    const std::string field = "settings." + key;
    if (key == "conditionalFilter") {
      Value trigger = indexesTrueValues(requiredKey(value, "trigger"));
      Value filtered = indexesTrueValues(requiredKey(value, "filtered"));
      value = Value{{"trigger", std::move(trigger)}, {"filtered", std::move(filtered)}};
    } else if (key == "name" || key == "comments") {
      if (!value.is_string()) throw RuntimeError(field + " must be a text, not " + valueRepr(value));
    } else if (key == "normalization" && isVirtualDevice) {
      if (!value.is_boolean() && !value.is_number_integer())
        throw RuntimeError(field + " must be true or false, not " + valueRepr(value));
    }
  }
  return settings;
}

Value ChronodeAll::checkedChannelList(const Value& settingsDict) {
  const Value& list = requiredKey(settingsDict, "channels");
  if (list.is_null() || (list.is_array() && list.empty()))
    throw RuntimeError("The settings for the Chronode must have a key                     named 'channels'");
  if (!list.is_array()) throw RuntimeError("The 'channels' value must be a list of channel records");
  return Channel::checkedRecords(list);
}

// Runs the checks for their exceptions alone and discards the normalised results; no setting is
// applied. Both "settings" and a non-empty "channels" list are required, the clock and network
// records are optional.
void ChronodeAll::checkDeviceRecord(const Value& settingsDict, bool isVirtualDevice) {
  checkedDeviceSettings(settingsDict, isVirtualDevice);
  checkedChannelList(settingsDict);
  if (settingsDict.contains("software_clock")) checkSoftwareClockRecord(settingsDict["software_clock"]);
  // A virtual device ignores a network-server record.
  if (!isVirtualDevice && settingsDict.contains("cnn_server")) checkNetworkRecord(settingsDict["cnn_server"]);
}

// ---- Plans ----------------------------------------------------------------------------

void ChronodeAll::planDeviceSetting(const std::string&, const Value&, SettingsPlan&) {}

// Adds one step per setting to the plan and runs none of them. Returns false, with the plan
// untouched, when the record has nothing to set. The steps hold this entry by plain pointer, so
// the plan must not outlive it.
bool ChronodeAll::planChronodeSettings(const Value& settingsDict, SettingsPlan& plan) {
  Value settings = checkedDeviceSettings(settingsDict, isVirtual());
  if (settings.is_null()) return false;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::string& key = it.key();
    const Value& value = it.value();
    const std::string field = "settings." + key;
    if (key == "conditionalFilter") {
      // The value is captured by copy because the checked settings are local to this method and
      // gone by the time the plan runs.
      plan.add(field, [this, value] {
        chronodeObjectSetter("conditionalFilter", {value["trigger"], value["filtered"]});
      });
    } else if (key == "name" || key == "comments") {
      // The assignment to a text member relies on checkedDeviceSettings having refused values that
      // are not strings.
      plan.add(field, [this, key, value] { (key == "name" ? name : comments) = value; });
    } else {
      planDeviceSetting(key, value, plan);
    }
  }
  return true;
}

// Plans first and runs afterwards, so a record that fails its check changes nothing. Answers false
// when there was nothing to set and null when the plan has run.
Value ChronodeAll::setChronodeSettings(const Value& settingsDict) {
  SettingsPlan plan;
  if (!planChronodeSettings(settingsDict, plan)) return false;
  plan.run("The device-wide settings");
  return nullptr;
}

// The list is checked once, and every channel then plans its steps from the same checked list.
void ChronodeAll::planChannelSettings(const Value& settingsDict, SettingsPlan& plan) {
  Value checked = checkedChannelList(settingsDict);
  for (const auto& ch : channels_) ch->planSettings(checked, plan);
}

void ChronodeAll::setChannelSettings(const Value& settingsDict) {
  SettingsPlan plan;
  planChannelSettings(settingsDict, plan);
  plan.run("The channel settings");
}

// Returns the plan without running it; the caller decides when. A check that throws here therefore
// leaves the device as it was. Steps are added in the order device settings, channels, clock. A
// "cnn_server" record is not planned here.
SettingsPlan ChronodeAll::planDeviceRecord(const Value& settingsDict) {
  SettingsPlan plan;
  planChronodeSettings(settingsDict, plan);
  planChannelSettings(settingsDict, plan);
  if (settingsDict.contains("software_clock")) {
    // A null clock record passes the check and still adds a step, which then only refreshes the
    // clock state.
    Value clock = settingsDict["software_clock"];
    checkSoftwareClockRecord(clock);
    plan.add("software_clock", [this, clock] { handleSoftwareClock(clock); });
  } else {
    logger_.info("No software clock data in the configuration file");
  }
  return plan;
}

}  // namespace chronode
