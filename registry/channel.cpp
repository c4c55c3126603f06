// Channel: one channel's layout answers, its record, and applying a record.
#include "channel.h"

#include <algorithm>

#include "chronode_all.h"
#include "device_record.h"
#include "settings_plan.h"

namespace chronode {

// Reads a channel's record and applies one to it, reaching the library settings through the
// owner's named getters and setters and keeping the label and the virtual flag in the entry
// itself. Applying has two stages: planSettings queues one change per recognised key, then the
// plan's run carries them out. The physical channel and isVirtual are worked out again at each
// call from the owner's channel list, numbering scheme and inverted channel.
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

// The default label is the physical channel as text, so both edges of one input start with the
// same name.
Channel::Channel(ChronodeAll& owner, int n) : DatabaseEntity("Channel"), number_(n), owner_(owner) {
  name_ = std::to_string(getPhysicalChannel());
  virtual_ = isVirtual();
}

namespace {
bool contains(const std::vector<int>& list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); }
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

int Channel::getPhysicalChannel() {
  if (!contains(owner_.allChannels(), number_)) return CHANNEL_UNUSED;
  auto inverted = static_cast<int>(toInteger(owner_.getInvertedChannel(number_)));
  // Both edges of an input must give one number: for 3 and -3 under scheme ONE the larger, 3; for
  // 3 and 11 otherwise the smaller, 3.
  return owner_.channelNumberScheme() == CN_CHANNEL_NUMBER_SCHEME_ONE ? std::max(number_, inverted)
                                                                      : std::min(number_, inverted);
}

bool Channel::isVirtual() {
  // Without this test, a number equal to CHANNEL_UNUSED would match getPhysicalChannel's answer
  // and count as physical.
  if (!contains(owner_.allChannels(), number_)) return true;
  return number_ != getPhysicalChannel();
}

Value Channel::getSettings() {
  Value record = Value::object();
  record["channelNumber"] = number_;
  for (const auto& setting : CHANNEL_SETTINGS_NAMES())
    record[setting] = owner_.chronodeObjectGetter(setting, Value(number_));
  record["name"] = name_;
  record["virtual"] = virtual_;
  return record;
}

bool Channel::planSettings(const Value& checkedList, SettingsPlan& plan) {
  for (const auto& record : checkedList) {
    if (record["channelNumber"].get<long long>() != number_) continue;
    const std::string where = "channels[" + std::to_string(number_) + "].";
    for (auto it = record.begin(); it != record.end(); ++it) {
      const std::string& key = it.key();
      Value value = it.value();
      if (contains(CHANNEL_SETTINGS_NAMES(), key)) {
        // Asks isVirtual() and not the stored flag, so a record's own "virtual" value cannot open
        // the physical settings.
        if (contains(PHYSICAL_SETTINGS(), key) && isVirtual()) continue;
        // Key and value are copied because setSettings passes a temporary list that is gone when
        // the plan runs.
        plan.add(where + key, [this, key, value] { owner_.chronodeObjectSetter(key, {Value(number_), value}); });
      } else if (key == "name") {
        plan.add(where + key, [this, value] { name_ = value; });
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
  bool matched = planSettings(checkedChannelRecords(channelDictList), plan);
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
