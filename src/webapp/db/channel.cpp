/*
 * Ties one channel number to input settings that the owning entry reads and writes by name.
 * Incoming records pass two stages: the whole list is converted and checked without touching a
 * channel, then the record for this number becomes deferred changes that take effect when the plan
 * runs. The second stage relies on the first, since it reads channelNumber as an integer without
 * testing it. The label and the virtual flag are held here, while the other settings are fetched
 * from the owner at each read.
 */
#include "db/channel.h"

#include <algorithm>

#include "db/chronode_all.h"
#include "db/settings_plan.h"

namespace chronode {

const std::vector<std::string>& Channel::CHANNEL_SETTINGS_NAMES() {
  static const std::vector<std::string> names{"testSignal", "triggerLevel", "deadtime", "inputDelay", "eventDivider"};
  return names;
}

const std::vector<std::string>& Channel::CHANNELS_EXTRA_SETTINGS() {
  static const std::vector<std::string> names{"name", "virtual"};
  return names;
}

const std::vector<std::string>& Channel::PHYSICAL_SETTINGS() {
  static const std::vector<std::string> names{"testSignal", "triggerLevel"};
  return names;
}

// The initialiser list sets number and the owner first, so the body can already resolve the pair:
// channel -1, paired with 1 under scheme ONE, starts with the name "1" and virtual_ true.
Channel::Channel(ChronodeAll& owner, int n) : DatabaseEntity("Channel"), number(n), chronode_entry(owner) {
  name = std::to_string(getPhysicalChannel());
  virtual_ = isVirtual();
}

namespace {
bool contains(const std::vector<int>& list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); }
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

// Both edges of an input resolve to one number: under scheme ONE the pair 1 and -1 gives max = 1,
// otherwise a pair 0 and 18 would give min = 0. A number the owner does not list returns before
// its inverse is asked for.
int Channel::getPhysicalChannel() {
  if (!contains(chronode_entry.all_channels, number)) return CHANNEL_UNUSED;
  auto inverted = static_cast<int>(toInteger(chronode_entry.getInvertedChannel(number)));
  return chronode_entry.channel_number_scheme == CN_CHANNEL_NUMBER_SCHEME_ONE ? std::max(number, inverted)
                                                                              : std::min(number, inverted);
}

// Worked out from the layout at each call, unlike virtual_, which a record may overwrite.
bool Channel::isVirtual() {
  if (!contains(chronode_entry.all_channels, number)) return true;
  return number != getPhysicalChannel();
}

Value Channel::getSettings() {
  Value record = Value::object();
  record["channelNumber"] = number;
  for (const auto& setting : CHANNEL_SETTINGS_NAMES())
    record[setting] = chronode_entry.chronodeObjectGetter(setting, Value(number));
  record["name"] = name;
  record["virtual"] = virtual_;
  return record;
}

namespace {

// A converted value, or a failure naming the record's field.
template <class Convert>
Value converted(const Value& value, const std::string& field, Convert convert) {
  try {
    return convert(value);
  } catch (const Error& e) {
    // The field goes in front of the converter's message, as in "channels[3].deadtime: ...".
    throw RuntimeError(field + ": " + e.what());
  }
}

}  // namespace

Value Channel::checkedRecords(const Value& channelDictList) {
  if (!channelDictList.is_array()) throw RuntimeError("The channel settings must be a list of channel records");
  Value out = Value::array();
  for (const auto& record : channelDictList) {
    if (!record.is_object() || !record.contains("channelNumber"))
      // fixed text
      throw RuntimeError("We need a channelNumber to call channel setter functions!");
    Value checked = Value::object();
    const std::string where = "channels[" + valueText(record["channelNumber"]) + "].";
    checked["channelNumber"] = converted(record["channelNumber"], where + "channelNumber", toInteger);
    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      const Value& value = it.value();
      if (key == "triggerLevel") {
        checked[key] = converted(value, where + key, toFloat);
      } else if (key == "deadtime" || key == "inputDelay" || key == "eventDivider") {
        checked[key] = converted(value, where + key, toInteger);
      } else if (key == "testSignal") {
        // Integers pass as well as booleans and are kept as sent; 1.0 or "true" is refused.
        if (!value.is_boolean() && !value.is_number_integer())
          throw RuntimeError(where + key + " must be true or false, not " + valueRepr(value));
        checked[key] = value;
      } else if (key == "name") {
        if (!value.is_string()) throw RuntimeError(where + key + " must be a text, not " + valueRepr(value));
        checked[key] = value;
      } else if (key == "virtual") {
        if (!value.is_boolean()) throw RuntimeError(where + key + " must be true or false, not " + valueRepr(value));
        checked[key] = value;
      }
      // Any other key is ignored.
    }
    out.push_back(std::move(checked));
  }
  return out;
}

bool Channel::planSettings(const Value& checkedList, SettingsPlan& plan) {
  for (const auto& record : checkedList) {
    if (record["channelNumber"].get<long long>() != number) continue;
    const std::string where = "channels[" + std::to_string(number) + "].";
    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      Value value = it.value();
      if (contains(CHANNEL_SETTINGS_NAMES(), key)) {
        // The computed isVirtual() decides, so a record with "virtual": false does not open these
        // settings on an inverted channel. For channel -1 a triggerLevel is dropped silently,
        // while a deadtime is still planned.
        if (contains(PHYSICAL_SETTINGS(), key) && isVirtual()) continue;
        // The lambda copies key and value because the checked list may be gone when the plan runs,
        // as it is in setSettings. The channel itself must still exist then.
        plan.add(where + key, [this, key, value] { chronode_entry.chronodeObjectSetter(key, {Value(number), value}); });
      } else if (key == "name") {
        plan.add(where + key, [this, value] { name = value; });
      } else if (key == "virtual") {
        plan.add(where + key, [this, value] { virtual_ = value; });
      }
    }
    return true;
  }
  return false;
}

Value Channel::setSettings(const Value& channelDictList) {
  SettingsPlan plan;
  bool matched = planSettings(checkedRecords(channelDictList), plan);
  plan.run("The channel record");
  return matched ? Value(true) : Value();
}

const OperationTable<Channel>& Channel::operations() {
  using T = Channel;
  static const OperationTable<T> table{
      op<T>("getNumber", {}, &T::getNumber),
      op<T>("getPhysicalChannel", {}, &T::getPhysicalChannel),
      op<T>("isVirtual", {}, &T::isVirtual),
      op<T>("getSettings", {}, &T::getSettings),
      op<T>("setSettings", {"channelDictList"}, &T::setSettings),
  };
  return table;
}

}  // namespace chronode
