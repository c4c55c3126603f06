#pragma once
// Common base of the device entry (ChronodeEntry) and the virtual device
// entry (ChronodeVirtualEntry): the library device object, the software
// clock, and the operations through which the registry and the measurement
// entries use either kind of entry.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database_entity.h"

namespace chronode {

class CNDB;
class Channel;
class MeasurementEntry;
class SettingsPlan;

class ChronodeAll : public DatabaseEntity {
 public:
  ChronodeAll(std::string className, std::shared_ptr<Device> device);
  ~ChronodeAll() override;

  // The opened library device. Used, never freed, by the entry: the registry
  // frees it with the library's freeChronode.
  std::shared_ptr<Device> ChronodeObject;
  // The stored software-clock record.
  Value software_clock_state;

  // --- What the registry and the measurement entries use ---
  virtual const std::string& id() const = 0;
  virtual bool isVirtual() const = 0;
  // The device record.
  Value getSettings() { return deviceRecord(true); }
  // Without measurement settings, each measurement record's "settings" map
  // is left null, for the caller to read where it keeps it: it holds every
  // read-only value of the measurement, a whole index among them.
  virtual Value deviceRecord(bool measurementSettings) = 0;
  virtual void setSettings(const Value& settingsDict) = 0;
  virtual Value getSyncedDevices() = 0;
  virtual void setDB(CNDB* db) = 0;
  virtual CNDB& getDB() = 0;
  // This device's measurement entries, in registry order (empty when unlinked).
  virtual std::vector<std::shared_ptr<MeasurementEntry>> getMeasurements() = 0;
  std::shared_ptr<Device> getChronode() const { return ChronodeObject; }

  // A device-scope call: the entry's own operation of that name, else the
  // library device object's.
  Value runFunctionByName(const std::string& function, const Args& args = {}, const Value& kwargs = Value::object()) {
    return runObjectsFunctionOrOverriden(*ChronodeObject, function, args, kwargs);
  }

  // --- Software clock (by name on both kinds of entry) ---
  Value getBackendConfiguration();
  Value getSoftwareClockState();
  void initDefaultSoftwareClockState();
  Value handleSoftwareClock(const std::optional<Value>& new_state = std::nullopt);

  // --- What both kinds of entry share (defined once here) ---
  // Channel layout, fixed at construction by the derived constructor.
  int channel_number_scheme = 0;
  std::vector<int> all_channels;
  std::vector<int> physical_channels;
  // User label and notes: stored as the client sent them.
  Value name = "";
  Value comments = "";

  const std::vector<std::unique_ptr<Channel>>& getChannelObjects() const { return channels_; }
  Value getName() { return name; }
  Value getComments() { return comments; }
  void setName(const Value& v) { name = v; }
  void setComments(const Value& v) { comments = v; }
  bool getIsVirtual() { return isVirtual(); }
  Value getCountPyClassName();
  Value getAllChannels() { return all_channels; }
  Value getPhysicalChannels() { return physical_channels; }
  Value getChannelsRisingEdge();
  Value getChannelsFallingEdge();
  int getChannelNumberScheme() { return channel_number_scheme; }
  int getChannelNumberSchemeZero() { return CN_CHANNEL_NUMBER_SCHEME_ZERO; }
  int getChannelNumberSchemeOne() { return CN_CHANNEL_NUMBER_SCHEME_ONE; }
  int getUnusedChannel() { return CHANNEL_UNUSED; }
  Value getInvertedChannel(const Value& channelNumber);
  Value getInvertedChannelForSettings(const Value& channelNumber);
  virtual Value getCNSettings() = 0;
  Value getChannelSettings();
  virtual Value getStatus();
  void clearErrors();
  virtual void setConditionalFilter(const Value& trigger, const Value& filtered);
  Value getConditionalFilterTrigger() { return chronodeObjectGetter("conditionalFilterTrigger"); }
  Value getConditionalFilterFiltered() { return chronodeObjectGetter("conditionalFilterFiltered"); }

  // --- Applying a device record ---
  // Each checks the whole record before it changes anything (settings_plan.h).
  // False when the record's device-wide settings are empty, else null.
  Value setChronodeSettings(const Value& settingsDict);
  void setChannelSettings(const Value& settingsDict);
  // Fails, naming the field, on a device record that could not be applied
  // whole; needs no device, so a document is checked before it is loaded.
  static void checkDeviceRecord(const Value& settingsDict, bool isVirtualDevice);
  // The parts of that check: the device-wide settings (null when there are
  // none; the conditional filter as two lists), the checked channel records,
  // the software-clock and network-server records.
  static Value checkedDeviceSettings(const Value& settingsDict, bool isVirtualDevice);
  static Value checkedChannelList(const Value& settingsDict);
  static void checkSoftwareClockRecord(const Value& record);
  static void checkNetworkRecord(const Value& record);
  Value getIndexesTrueValues(const Value& listCondFilter);
  std::string xetterFunctionName(const std::string& settingName, const std::string& mode);
  // The library getter for a setting, with the argument when one is given.
  virtual Value chronodeObjectGetter(const std::string& settingName,
                                     const std::optional<Value>& argument = std::nullopt);
  // The library setter for a setting; a setter the library lacks is logged, not raised.
  virtual void chronodeObjectSetter(const std::string& settingName, const Args& argList);
  Value getKeyValue(const Value& settingsDict, const std::string& key);

  // --- Measurement setting lists ({pyVarName, value} records) ---
  Value getSettingByPyVarName(const std::string& pyVarName, const Value& listSettings);
  int getSettingIndex(const std::string& pyVarName, const Value& listSettings);
  Value bindFromExtra(Value entry, const Value& extra, const std::string& pyClassName);

  // The operations above as table lines, for the derived classes' tables.
  static const OperationTable<ChronodeAll>& baseOperations();

 protected:
  // Builds the channel entries and physical_channels from all_channels and
  // channel_number_scheme (interleaved rising/falling pairs under scheme ONE).
  void buildChannels();
  // The device's measurement records, each with its class name as
  // read_settings and its entry settings as extra_settings (settings maps
  // as deviceRecord says).
  Value measurementRecords(bool settingsMaps);
  // The checked changes of a device record shared by both kinds of
  // setSettings: device-wide, channels, software clock.
  SettingsPlan planDeviceRecord(const Value& settingsDict);
  // Adds the device-wide changes; false when the settings record is empty.
  bool planChronodeSettings(const Value& settingsDict, SettingsPlan& plan);
  void planChannelSettings(const Value& settingsDict, SettingsPlan& plan);
  // A device-wide key other than conditionalFilter, name and comments.
  virtual void planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan);
  // The newest captured library warning for the status record.
  virtual Value statusError();
  // Calls the library setter; false (after the log) when the library lacks it.
  bool callSetter(const std::string& settingName, const Args& argList, int missingLevel);
  void linkDB(CNDB* db) { database_ = db; }
  CNDB& linkedDB();
  std::vector<std::shared_ptr<MeasurementEntry>> measurementsOf(const std::string& entryId);

  std::vector<std::unique_ptr<Channel>> channels_;
  CNDB* database_ = nullptr;
};

}  // namespace chronode
