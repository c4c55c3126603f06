// The device record's field access and checks, needing no device.
#include "device_record.h"

#include "document_replay.h"
#include "errors.h"

namespace chronode {

// A record that is not a map fails just like one without the key, so callers need no type check of
// their own first. A key that is present with a null value passes and comes back as null.
const Value& requiredKey(const Value& settingsDict, const std::string& key) {
  if (!settingsDict.is_object() || !settingsDict.contains(key))
    // fixed text
    throw RuntimeError("You are not setting the '" + key + "' key in the                     json or dict being sent.");
  // The result refers into settingsDict, so it must not outlive that record.
  return settingsDict[key];
}

// Turns both forms into one list of numbers. For example, {"1": true, "2": false} gives [1], while
// [1, 2] comes back as it is.
Value conditionalFilterChannels(const Value& listCondFilter) {
  if (listCondFilter.is_array()) {
    for (const auto& channel : listCondFilter)
      if (!channel.is_number_integer())
        throw RuntimeError("The conditional filter's channels must be channel numbers, not " + valueRepr(channel));
    // Order and duplicates are kept, and an empty list is accepted.
    return listCondFilter;
  }
  // fixed text
  if (!listCondFilter.is_object()) throw RuntimeError("Wrong data structure on hardware filter operation");
  Value out = Value::array();
  // Map keys are text, so each goes through toInteger. An entry that is off is skipped before the
  // conversion, so its key is not checked.
  for (auto it = listCondFilter.begin(); it != listCondFilter.end(); ++it)
    if (truthy(it.value())) out.push_back(toInteger(Value(it.key())));
  return out;
}

// A missing key, a field that is not a map and a stored null all give null, so a caller cannot
// tell them apart here.
Value wrappedValue(const Value& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return nullptr;
  const Value& field = record[key];
  if (!field.is_object() || !field.contains("value")) return nullptr;
  return field["value"];
}

// Unlike wrappedValue it tells a missing key from a missing "value". A stored null is still
// returned, which is why the callers test the type themselves.
Value requiredWrappedValue(const Value& record, const char* key) {
  if (!record.is_object() || !record.contains(key))
    throw RuntimeError(std::string("The record has no '") + key + "' key");
  const Value& field = record[key];
  if (!field.is_object() || !field.contains("value"))
    throw RuntimeError(std::string("The '") + key + "' key of the record has no 'value'");
  return field["value"];
}

bool flagIsSet(const Value& record, const char* key) {
  // The tests run left to right, so the key is read only from a map that has it.
  return record.is_object() && record.contains(key) && truthy(record[key]);
}

Value checkedDeviceSettings(const Value& settingsDict, bool isVirtualDevice) {
  // This is a copy: the changes below reach the caller through the return value and leave the
  // document as it was.
  Value settings = requiredKey(settingsDict, "settings");
  // Older documents keep name and comments at the top level.
  if (settingsDict.contains("name")) {
    // Gives the top-level name a map to go into. With "settings" null and "name" "A" the result is
    // {"name": "A"}, not null.
    if (settings.is_null()) settings = Value::object();
    if (!settings.is_object()) throw RuntimeError("The 'settings' value must be a map");
    // The top-level name replaces one already inside "settings". Top-level comments are moved only
    // when a top-level name is there too.
    settings["name"] = settingsDict["name"];
    if (settingsDict.contains("comments")) settings["comments"] = settingsDict["comments"];
  }
  // Emptiness is tested before the type, so an empty list also counts as no settings.
  if (settings.is_null() || settings.empty()) return nullptr;
  if (!settings.is_object()) throw RuntimeError("The 'settings' value must be a map");

  // Values are checked or replaced in place and no key is added or removed, so the iterator stays
  // valid. Keys without a branch here pass through unchecked.
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const std::string& key = it.key();
    Value& value = it.value();
    const std::string field = "settings." + key;
    if (key == "conditionalFilter") {
      Value trigger = conditionalFilterChannels(requiredKey(value, "trigger"));
      Value filtered = conditionalFilterChannels(requiredKey(value, "filtered"));
      // Both lists are read out of value before it is overwritten. Other keys of the filter are
      // dropped.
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

namespace {

// A converted value, or a failure naming the record's field.
template <class Convert>
Value converted(const Value& value, const std::string& field, Convert convert) {
  // Only Error gets the field's name put in front, and other exceptions pass unchanged.
  try {
    return convert(value);
  } catch (const Error& e) {
    throw RuntimeError(field + ": " + e.what());
  }
}

}  // namespace

// Builds a new list in the same order, duplicates included. An empty list is accepted here;
// checkedChannelList is what refuses it.
Value checkedChannelRecords(const Value& channelDictList) {
  if (!channelDictList.is_array()) throw RuntimeError("The channel settings must be a list of channel records");
  Value out = Value::array();
  for (const auto& record : channelDictList) {
    if (!record.is_object() || !record.contains("channelNumber"))
      // fixed text
      throw RuntimeError("We need a channelNumber to call channel setter functions!");
    // Starting from an empty map is what drops unknown keys: only the branches below copy
    // something over.
    Value checked = Value::object();
    // Made from the unconverted number, so even a channelNumber that fails to convert is named. A
    // bad dead time on channel 3 is reported as "channels[3].deadtime: ...".
    const std::string where = "channels[" + valueText(record["channelNumber"]) + "].";
    // The loop below has no branch for channelNumber, so this converted value is not overwritten
    // by the raw one.
    checked["channelNumber"] = converted(record["channelNumber"], where + "channelNumber", toInteger);
    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      const Value& value = it.value();
      // The target types match those kDeviceCalls lists for the setters: Float for
      // setTriggerLevel, Int for the next three.
      if (key == "triggerLevel") {
        checked[key] = converted(value, where + key, toFloat);
      } else if (key == "deadtime" || key == "inputDelay" || key == "eventDivider") {
        checked[key] = converted(value, where + key, toInteger);
      } else if (key == "testSignal") {
        // An integer is accepted as well and stays an integer in the result.
        if (!value.is_boolean() && !value.is_number_integer())
          throw RuntimeError(where + key + " must be true or false, not " + valueRepr(value));
        checked[key] = value;
      } else if (key == "name") {
        if (!value.is_string()) throw RuntimeError(where + key + " must be a text, not " + valueRepr(value));
        checked[key] = value;
      } else if (key == "virtual") {
        // Stricter than testSignal: the number 1 is refused here.
        if (!value.is_boolean()) throw RuntimeError(where + key + " must be true or false, not " + valueRepr(value));
        checked[key] = value;
      }
      // Any other key is ignored.
    }
    out.push_back(std::move(checked));
  }
  return out;
}

// An absent key fails in requiredKey with its own text; null and an empty list fail below, so a
// record needs at least one channel.
Value checkedChannelList(const Value& settingsDict) {
  const Value& list = requiredKey(settingsDict, "channels");
  if (list.is_null() || (list.is_array() && list.empty()))
    throw RuntimeError("The settings for the Chronode must have a key                     named 'channels'");
  if (!list.is_array()) throw RuntimeError("The 'channels' value must be a list of channel records");
  return checkedChannelRecords(list);
}

void checkSoftwareClockRecord(const Value& record) {
  // Null is "no new record": the clock is only refreshed.
  if (record.is_null()) return;
  if (!record.is_object()) throw RuntimeError("The software clock settings must be a map");
  // The channel decides how much is checked. A record holding only {"clock_channel": {"value":
  // null}} passes, because frequency and periods matter only with an integer channel.
  Value channel = requiredWrappedValue(record, "clock_channel");
  if (!isInteger(channel)) return;  // no clock, or a channel the library is not asked about
  if (!requiredWrappedValue(record, "input_frequency").is_number())
    throw RuntimeError("software_clock.input_frequency must be a number, not " +
                       valueRepr(requiredWrappedValue(record, "input_frequency")));
  if (!isInteger(requiredWrappedValue(record, "averaging_periods")))
    throw RuntimeError("software_clock.averaging_periods must be an integer, not " +
                       valueRepr(requiredWrappedValue(record, "averaging_periods")));
}

void checkNetworkRecord(const Value& record) {
  if (!record.is_object() || !record.contains("enabled"))
    throw RuntimeError("The network server settings need an 'enabled' key");
  // A disabled server ends the check, so its other fields may be absent or of the wrong type.
  if (!truthy(record["enabled"])) return;
  Value mode = requiredWrappedValue(record, "connection_mode");
  bool modeFits = isInteger(mode);
  if (mode.is_string()) {
    // A trial conversion whose result is thrown away. A RuntimeError leaves modeFits false, so the
    // failure below can quote the original text.
    try {
      toInteger(mode);
      modeFits = true;
    } catch (const RuntimeError&) {
    }
  }
  if (!modeFits)
    throw RuntimeError("The connection mode must be an integer or the text of one, not " + valueRepr(mode));
  Value channels = requiredWrappedValue(record, "exposed_channels");
  if (!channels.is_array())
    throw RuntimeError("cnn_server.exposed_channels must be a list, not " + valueRepr(channels));
  // An empty list passes, as there is no element to refuse.
  for (const auto& c : channels)
    if (!isInteger(c)) throw RuntimeError("cnn_server.exposed_channels must hold channel numbers, not " + valueRepr(c));
  if (!isInteger(requiredWrappedValue(record, "port_number")))
    throw RuntimeError("cnn_server.port_number must be an integer, not " +
                       valueRepr(requiredWrappedValue(record, "port_number")));
}

// Runs the checks for their exceptions only; the converted values are discarded, so code that
// applies the record must convert it again.
void checkDeviceRecord(const Value& settingsDict, bool isVirtualDevice) {
  // Comes first because requiredKey refuses a record that is not a map, which the contains calls
  // below rely on.
  checkedDeviceSettings(settingsDict, isVirtualDevice);
  checkedChannelList(settingsDict);
  if (settingsDict.contains("software_clock")) checkSoftwareClockRecord(settingsDict["software_clock"]);
  // A virtual device ignores a network-server record.
  if (!isVirtualDevice && settingsDict.contains("cnn_server")) checkNetworkRecord(settingsDict["cnn_server"]);
  // Only a virtual device replays; a physical device's record ignores it.
  if (isVirtualDevice && settingsDict.contains("replay")) checkReplayRecord(settingsDict["replay"]);
}

// ---- What applying a document reads from its records ----

Value member(const Value& record, const char* key) {
  auto it = record.find(key);
  // Returns a copy, so the result stays valid after the record is gone.
  return it == record.end() ? Value() : *it;
}

// 1 and 1.0 count as true, but 2, null and the text "true" do not.
bool isTrue(const Value& v) { return (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() == 1.0); }

Value measurementClass(const Value& record) {
  // The presence of "read_settings" alone selects the form. If it is not a map the answer is null,
  // without falling back to "extra_settings".
  if (record.contains("read_settings")) {
    const Value& read = record["read_settings"];
    return read.is_object() ? member(read, "name") : Value();
  }
  const Value& extra = record["extra_settings"];
  return extra.is_object() ? member(extra, "pyClassName") : Value();
}

// With values 5, 7, null and 9, of which all but 7 are marked as arguments, the result is 5, 9.
// Positions close up, so 9 becomes the second argument.
Args constructorArgs(const Value& init_settings) {
  Args args;
  for (const auto& setting : init_settings) {
    if (!truthy(member(setting, "args"))) continue;
    Value value = member(setting, "value");
    if (!value.is_null()) args.push_back(std::move(value));
  }
  return args;
}

}  // namespace chronode
