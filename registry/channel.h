#pragma once
// Channel: one channel number of a device (one edge of one input). Reads and
// writes its five input settings through the owning entry's named getters
// and setters, and keeps the user's label.
#include <string>

#include "database_entity.h"

namespace chronode {

class ChronodeAll;
class SettingsPlan;

class Channel : public DatabaseEntity {
  CHRONODE_OPERATIONS(Channel)

 public:
  // Settings that live in the library, in record order.
  static const std::vector<std::string>& CHANNEL_SETTINGS_NAMES();
  // Settings that live in the channel entry.
  static const std::vector<std::string>& CHANNELS_EXTRA_SETTINGS();
  // Settings of the physical input: never written through a virtual channel.
  static const std::vector<std::string>& PHYSICAL_SETTINGS();

  // The owner's channel layout must be set already. The owner outlives its
  // channels.
  Channel(ChronodeAll& owner, int number);

  int getNumber() const { return number_; }
  int getPhysicalChannel();
  bool isVirtual();
  Value getSettings();
  // Applies the first record whose channelNumber is this channel's: true, or
  // null when none matched. Every record is checked before anything changes.
  Value setSettings(const Value& channelDictList);

  // Adds the changes of the first record of a checked channel list
  // (checkedChannelRecords) for this channel to the plan; false when none is
  // for this channel.
  bool planSettings(const Value& checkedList, SettingsPlan& plan);

  // The user's label and the record's "virtual" flag, as last applied.
  const Value& name() const { return name_; }
  const Value& virtualFlag() const { return virtual_; }

 private:
  int number_;
  ChronodeAll& owner_;
  Value name_;
  Value virtual_;
};

}  // namespace chronode
