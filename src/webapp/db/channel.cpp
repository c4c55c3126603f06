#include "db/channel.h"

#include <algorithm>

#include "db/chronode_all.h"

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

int Channel::getPhysicalChannel() {
  if (!contains(chronode_entry.all_channels, number)) return CHANNEL_UNUSED;
  auto inverted = static_cast<int>(toInteger(chronode_entry.getInvertedChannel(number)));
  return chronode_entry.channel_number_scheme == CN_CHANNEL_NUMBER_SCHEME_ONE ? std::max(number, inverted)
                                                                              : std::min(number, inverted);
}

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

Value Channel::setSettings(const Value& channelDictList) {
  if (!channelDictList.is_array()) throw RuntimeError("The channel settings must be a list of channel records");
  for (const auto& record : channelDictList) {
    if (!record.is_object() || !record.contains("channelNumber"))
      throw RuntimeError("We need a channelNumber to call channel setter functions!");
    if (toInteger(record["channelNumber"]) != number) continue;

    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      if (contains(CHANNEL_SETTINGS_NAMES(), key)) {
        // Converted before the skip: a malformed value fails even where it
        // would not be written.
        Value value = it.value();
        if (key == "triggerLevel")
          value = toFloat(value);
        else if (key != "testSignal")
          value = toInteger(value);
        if (contains(PHYSICAL_SETTINGS(), key) && isVirtual()) continue;
        chronode_entry.chronodeObjectSetter(key, {Value(number), value});
      } else if (key == "name") {
        name = it.value();
      } else if (key == "virtual") {
        virtual_ = it.value();
      }
    }
    return true;
  }
  return nullptr;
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
