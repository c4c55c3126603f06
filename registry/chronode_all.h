#pragma once
// Common base of the device entry (ChronodeEntry) and the virtual device
// entry (ChronodeVirtualEntry): the library device object, the software
// clock, and the operations through which the registry and the measurement
// entries use either kind of entry.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_entity.h"

namespace chronode {

class Channel;
class MeasurementEntry;
class SettingsPlan;

class ChronodeAll : public DatabaseEntity {
 public:
  ChronodeAll(std::string className, std::shared_ptr<Device> device);
  ~ChronodeAll() override;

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
  // The resolution the device was opened at, as the library reports it;
  // null when it has none (virtual devices).
  virtual Value openedResolution() const { return nullptr; }
  // Links the entry to the libraries of the registry that holds it.
  void setLibraries(RegistryLibraries libraries) { libraries_ = std::move(libraries); }
  // The libraries of the registry that holds the entry; fails for an entry
  // that no registry holds.
  const RegistryLibraries& libraries() const;
  // This device's measurement entries, in registry order (empty when unlinked:
  // an entry no registry holds owns none, even when its id is taken).
  std::vector<std::shared_ptr<MeasurementEntry>> getMeasurements();
  // The opened library device. Used, never freed, by the entry: the registry
  // frees it with the library's freeChronode.
  std::shared_ptr<Device> getChronode() const { return device_; }

  // A device-scope call: the entry's own operation of that name, else the
  // library device object's.
  Value runFunctionByName(const std::string& function, const Args& args = {}, const Value& kwargs = Value::object()) {
    return runObjectsFunctionOrOverriden(*device_, function, args, kwargs);
  }

  // --- Software clock (by name on both kinds of entry) ---
  Value getBackendConfiguration();
  Value getSoftwareClockState() { return softwareClock_; }
  // The stored record without the library's live readings: what a device
  // record (and so a saved document) holds.
  Value softwareClockSettings() const;
  void initDefaultSoftwareClockState();
  Value handleSoftwareClock(const std::optional<Value>& new_state = std::nullopt);

  // --- What both kinds of entry share (defined once here) ---
  // Channel layout, fixed at construction by the derived constructor.
  const std::vector<int>& allChannels() const { return allChannels_; }
  int channelNumberScheme() const { return channelNumberScheme_; }
  const std::vector<std::unique_ptr<Channel>>& getChannelObjects() const { return channels_; }
  // User label and notes: stored as the client sent them.
  const Value& getName() const { return name_; }
  const Value& getComments() const { return comments_; }
  void setName(const Value& v) { name_ = v; }
  void setComments(const Value& v) { comments_ = v; }
  bool getIsVirtual() { return isVirtual(); }
  Value getCountPyClassName();
  Value getAllChannels() { return allChannels_; }
  Value getPhysicalChannels() { return physicalChannels_; }
  Value getChannelsRisingEdge();
  Value getChannelsFallingEdge();
  int getChannelNumberScheme() { return channelNumberScheme_; }
  int getChannelNumberSchemeZero() { return CN_CHANNEL_NUMBER_SCHEME_ZERO; }
  int getChannelNumberSchemeOne() { return CN_CHANNEL_NUMBER_SCHEME_ONE; }
  int getUnusedChannel() { return CHANNEL_UNUSED; }
  Value getInvertedChannel(const Value& channelNumber);
  Value getInvertedChannelForSettings(const Value& channelNumber);
  // The device-wide settings record: conditional filter, the kind's own
  // settings, model, name and comments.
  Value getCNSettings();
  Value getChannelSettings();
  Value getStatus();
  void clearErrors();
  virtual void setConditionalFilter(const Value& trigger, const Value& filtered);
  Value getConditionalFilterTrigger() { return chronodeObjectGetter("conditionalFilterTrigger"); }
  Value getConditionalFilterFiltered() { return chronodeObjectGetter("conditionalFilterFiltered"); }

  // --- Applying a device record ---
  // Each checks the whole record before it changes anything (settings_plan.h,
  // device_record.h). False when the record's device-wide settings are
  // empty, else null.
  Value setChronodeSettings(const Value& settingsDict);
  void setChannelSettings(const Value& settingsDict);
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
  Device& libraryDevice() { return *device_; }
  // Fixes the channel layout: builds the channel entries and the physical
  // channels from all channels and the numbering scheme (interleaved
  // rising/falling pairs under scheme ONE).
  void buildChannels(int scheme, std::vector<int> allChannels);
  // The device record both kinds write: id, isVirtual, syncedDevices,
  // settings, the fields of afterSettings, channels, measurements (each with
  // its class name as read_settings and its entry settings as
  // extra_settings; settings maps as deviceRecord says), software_clock,
  // then the fields of atEnd.
  Value recordWith(bool measurementSettings, const Value& afterSettings, const Value& atEnd);
  // The fields of the device-wide settings record only one kind has,
  // placed after the conditional filter.
  virtual Value ownDeviceSettings() { return Value::object(); }
  // The checked changes of a device record shared by both kinds of
  // setSettings: device-wide, channels, software clock.
  SettingsPlan planDeviceRecord(const Value& settingsDict);
  // A device-wide key other than conditionalFilter, name and comments.
  virtual void planDeviceSetting(const std::string& key, const Value& value, SettingsPlan& plan);
  // The newest captured library warning for the status record.
  virtual Value statusError();
  // Calls the library setter; false (after the log) when the library lacks it.
  bool callSetter(const std::string& settingName, const Args& argList, int missingLevel);

 private:
  // Adds the device-wide changes; false when the settings record is empty.
  bool planChronodeSettings(const Value& settingsDict, SettingsPlan& plan);
  void planChannelSettings(const Value& settingsDict, SettingsPlan& plan);
  Value measurementRecords(bool settingsMaps);

  std::shared_ptr<Device> device_;
  // The stored software-clock record.
  Value softwareClock_;
  int channelNumberScheme_ = 0;
  std::vector<int> allChannels_;
  std::vector<int> physicalChannels_;
  std::vector<std::unique_ptr<Channel>> channels_;
  Value name_ = "";
  Value comments_ = "";
  std::optional<RegistryLibraries> libraries_;
};

}  // namespace chronode
