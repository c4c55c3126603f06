/*
 * Represents an opened hardware device by combining live library reads with state kept in the
 * entry. Construction reads the configuration, identity and channel layout from the library and
 * then builds the channels on that layout. Later reads assemble a device record from these parts,
 * and setSettings takes such a record back, collecting its changes in one plan before running
 * them.
 */
#include "db/chronode_entry.h"

#include "db/channel.h"
#include "db/cndb.h"
#include "db/device_calls.h"
#include "db/registry_state.h"
#include "db/settings_plan.h"

namespace chronode {

ChronodeEntry::ChronodeEntry(std::shared_ptr<Device> device, const std::string& serial,
                             std::vector<std::string> syncedSerials)
    : ChronodeAll("ChronodeEntry", std::move(device)), synced(std::move(syncedSerials)) {
  configuration = getBackendConfiguration();
  // The device parameter was moved into the base class, so the body must use ChronodeObject;
  // "device::" still finds the namespace, because lookup before "::" ignores variables. The
  // library is asked for a serial only when the caller gave none.
  id_ = !serial.empty() ? serial : filterChronodeSerial(valueText(device::getSerial(*ChronodeObject)));

  channel_number_scheme = static_cast<int>(toInteger(device::getChannelNumberScheme(*ChronodeObject)));
  // Scheme and list must both be complete before buildChannels, since each Channel resolves its
  // physical number in its constructor.
  for (const auto& c : device::getChannelList(*ChronodeObject)) all_channels.push_back(static_cast<int>(toInteger(c)));
  buildChannels();

  // The count is raised before use: the first entry's name has no number, the second is "Chronode
  // 2".
  int count = ++RegistryState::process().deviceCount;
  name = "Chronode " + (count > 1 ? std::to_string(count) : std::string());
  comments = "";
  initDefaultChronodeNetworkState();
}

Value ChronodeEntry::getCNSettings() {
  Value record = Value::object();
  record["conditionalFilter"] =
      Value{{"trigger", getConditionalFilterTrigger()}, {"filtered", getConditionalFilterFiltered()}};
  record["model"] = runFunctionByName("getModel");
  record["name"] = name;
  record["comments"] = comments;
  return record;
}

Value ChronodeEntry::deviceRecord(bool measurementSettings) {
  logger_.debug("Getting settings of Chronode(" + id_ + ")");
  Value measurements = measurementRecords(measurementSettings);
  Value record = Value::object();
  record["id"] = id_;
  record["isVirtual"] = false;
  record["syncedDevices"] = getSyncedDevices();
  record["settings"] = getCNSettings();
  // value() throws on anything but an object, hence the test; a missing key gives null.
  record["resolution"] = configuration.is_object() ? configuration.value("resolution", Value()) : Value();
  record["channels"] = getChannelSettings();
  record["measurements"] = std::move(measurements);
  record["software_clock"] = software_clock_state;
  record["cnn_server"] = cnn_server;
  return record;
}

void ChronodeEntry::setSettings(const Value& settingsDict) {
  SettingsPlan plan = planDeviceRecord(settingsDict);
  if (settingsDict.contains("cnn_server")) {
    Value server = settingsDict["cnn_server"];
    // Checked before the plan runs, so a bad network record stops the device and channel changes
    // as well.
    checkNetworkRecord(server);
    plan.add("cnn_server", [this, server] { handleChronodeNetwork(server); });
  } else {
    logger_.info("No cnn server data in the configuration file");
  }
  plan.run("The device record");
}

Value ChronodeEntry::getSyncedDevices() {
  Value out = Value::array();
  // Returning here means that an entry without synchronised devices does not need a linked
  // database for this call.
  if (synced.empty()) return out;
  Library& lib = linkedDB().importChronode();
  // One value from the configuration read at construction is repeated in the record of each
  // serial.
  Value firmware = configuration.is_object() ? configuration.value("firmware version", Value()) : Value();
  for (const auto& serial : synced) {
    Value record = Value::object();
    record["serial"] = serial;
    record["model"] = lib.getChronodeModel(serial);
    record["firmware_version"] = firmware;
    out.push_back(std::move(record));
  }
  return out;
}

Value ChronodeEntry::getPsPerClock() { return device::getPsPerClock(*ChronodeObject); }

Value ChronodeEntry::getTriggerLevelRange() {
  if (device::getModel(*ChronodeObject) == "Chronode Alpha") return Value::array({0, 2.5});
  return Value::array({-2.5, 2.5});
}

const OperationTable<ChronodeEntry>& ChronodeEntry::operations() {
  using T = ChronodeEntry;
  static const OperationTable<T> table(
      ChronodeAll::baseOperations(),
      {
          op<T>("getPsPerClock", {}, &T::getPsPerClock),
          op<T>("getTriggerLevelRange", {}, &T::getTriggerLevelRange),
          op<T>("getChronodeNetworkState", {}, &T::getChronodeNetworkState),
          op<T>("initDefaultChronodeNetworkState", {}, &T::initDefaultChronodeNetworkState),
          op<T>("handleChronodeNetwork", {"new_state"}, &T::handleChronodeNetwork),
      });
  return table;
}

}  // namespace chronode
