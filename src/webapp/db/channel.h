#pragma once
// Channel: one channel number of a device (one edge of one input). Reads and
// writes its five input settings through the owning entry's named getters
// and setters, and keeps the user's label.
#include <string>

#include "db/database_entity.h"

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

  // The owner's all_channels and channel_number_scheme must be set already.
  // The owner outlives its channels.
  Channel(ChronodeAll& owner, int number);

  int getNumber() const { return number; }
  int getPhysicalChannel();
  bool isVirtual();
  Value getSettings();
  // Applies the first record whose channelNumber is this channel's: true, or
  // null when none matched. Every record is checked before anything changes.
  Value setSettings(const Value& channelDictList);

  // The records of a channel list with their values converted (trigger
  // levels to floats; dead times, delays and dividers to integers); fails on
  // the first record or value that does not fit, naming it.
  static Value checkedRecords(const Value& channelDictList);
  // Adds the changes of the first checked record for this channel to the
  // plan; false when none is for this channel.
  bool planSettings(const Value& checkedList, SettingsPlan& plan);

  int number;
  ChronodeAll& chronode_entry;
  Value name;
  Value virtual_;
};

}  // namespace chronode
