// ChronodeEntry: the device record of an opened device, its synchronised
// devices, and its network server: a stored record in the form the
// front-end edits, the library asked to start, restart or stop the server
// only when a new record changes what should run.
#include "chronode_entry.h"

#include "channel.h"
#include "device_calls.h"
#include "device_record.h"
#include "registry_state.h"
#include "settings_plan.h"

namespace chronode {
namespace {

// A function-local static is built on the first call, so the logger does not depend on the order
// in which translation units initialise their globals.
const cnlog::Logger& dbLogger() {
  static const cnlog::Logger logger("db");
  return logger;
}

// The configuration record's field, or null.
Value configurationField(const Value& configuration, const char* key) {
  return configuration.is_object() ? configuration.value(key, Value()) : Value();
}

}  // namespace

// The configuration is read first because the record, the synced devices and the opened resolution
// are later answered from this copy. A serial passed by the caller becomes the id as it stands; an
// empty one is replaced by the library's serial after filtering.
ChronodeEntry::ChronodeEntry(std::shared_ptr<Device> device, const std::string& serial,
                             std::vector<std::string> syncedSerials)
    : ChronodeAll("ChronodeEntry", std::move(device)), synced_(std::move(syncedSerials)) {
  configuration_ = getBackendConfiguration();
  id_ = !serial.empty() ? serial : filterChronodeSerial(valueText(device::getSerial(libraryDevice())));

  const auto scheme = static_cast<int>(toInteger(device::getChannelNumberScheme(libraryDevice())));
  std::vector<int> channels;
  for (const auto& c : device::getChannelList(libraryDevice())) channels.push_back(static_cast<int>(toInteger(c)));
  buildChannels(scheme, std::move(channels));

  int count = ++RegistryState::process().deviceCount;
  // A count of 1 gives "Chronode " with its trailing space and no number, a count of 2 gives
  // "Chronode 2".
  setName("Chronode " + (count > 1 ? std::to_string(count) : std::string()));
  initDefaultChronodeNetworkState();
}

Value ChronodeEntry::deviceRecord(bool measurementSettings) {
  Value afterSettings = Value::object();
  // Null when the configuration is not an object or has no such field, so the key is present
  // either way.
  afterSettings["resolution"] = configurationField(configuration_, "resolution");
  Value atEnd = Value::object();
  atEnd["cnn_server"] = networkServer_;
  return recordWith(measurementSettings, afterSettings, atEnd);
}

void ChronodeEntry::setSettings(const Value& settingsDict) {
  // Planning and running are separate: the network record is checked while the plan is still being
  // put together, so a refused one throws before plan.run starts.
  SettingsPlan plan = planDeviceRecord(settingsDict);
  if (settingsDict.contains("cnn_server")) {
    Value server = settingsDict["cnn_server"];
    checkNetworkRecord(server);
    plan.add("cnn_server", [this, server] { handleChronodeNetwork(server); });
  } else {
    logger().info("No cnn server data in the configuration file");
  }
  plan.run("The device record");
}

Value ChronodeEntry::getSyncedDevices() {
  Value out = Value::array();
  if (synced_.empty()) return out;
  Library& lib = libraries().active();
  Value firmware = configurationField(configuration_, "firmware version");
  for (const auto& serial : synced_) {
    // Model is asked per serial, but the firmware version is the one from this entry's own
    // configuration, repeated for each synced device.
    Value record = Value::object();
    record["serial"] = serial;
    record["model"] = lib.getChronodeModel(serial);
    record["firmware_version"] = firmware;
    out.push_back(std::move(record));
  }
  return out;
}

Value ChronodeEntry::openedResolution() const { return configurationField(configuration_, "resolution"); }

Value ChronodeEntry::getPsPerClock() { return device::getPsPerClock(libraryDevice()); }

Value ChronodeEntry::getTriggerLevelRange() {
  // The model is matched as exact text; any other answer gets the symmetric range.
  if (device::getModel(libraryDevice()) == "Chronode Alpha") return Value::array({0, 2.5});
  return Value::array({-2.5, 2.5});
}

// ---- Network server ---------------------------------------------------------------------

void ChronodeEntry::initDefaultChronodeNetworkState() {
  Value record = Value::object();
  // The three settings are wrapped in a "value" object, the form wrappedValue reads back, while
  // "enabled" is a bare flag. The mode is text here; the handler turns "2" into 2 before a start.
  record["connection_mode"] = Value{{"value", "2"}};
  record["exposed_channels"] = Value{{"value", Value::array()}};
  record["port_number"] = Value{{"value", 41101}};
  record["enabled"] = false;
  networkServer_ = std::move(record);
}

// Compares the wanted state with the stored one: off to on starts, on to on restarts if a setting
// differs, on to off stops, off to off just stores. The new record is stored last, so a throw on
// the way leaves the old one in place for restartStoredServer.
Value ChronodeEntry::handleChronodeNetwork(const Value& new_state) {
  logger().debug(valueText(networkServer_));
  logger().debug(valueText(new_state));
  if (!new_state.is_object() || !new_state.contains("enabled"))
    throw RuntimeError("The network server settings need an 'enabled' key");
  bool wanted = truthy(new_state["enabled"]);
  bool was = flagIsSet(networkServer_, "enabled");

  // Everything the start needs is checked before the library is touched, so
  // a bad record never leaves a running server stopped.
  Value mode, channels, port;
  // A record that switches the server off needs no key but "enabled"; the other three are demanded
  // just for a running server.
  if (wanted) {
    Value rawMode = requiredWrappedValue(new_state, "connection_mode");
    if (!isInteger(rawMode) && !rawMode.is_string())
      throw RuntimeError("The connection mode must be an integer or the text of one, not " + valueRepr(rawMode));
    mode = toInteger(rawMode);
    channels = requiredWrappedValue(new_state, "exposed_channels");
    port = requiredWrappedValue(new_state, "port_number");
  }
  auto start = [&] { device::startServer(libraryDevice(), mode, channels, port); };

  if (wanted && !was) {
    dbLogger().info("starting chronode network server");
    start();
  } else if (wanted && was) {
    // The mode is compared in the form it was sent, not as the converted number, so going from "2"
    // to 2 counts as a change and restarts the server.
    if (port != wrappedValue(networkServer_, "port_number") ||
        channels != wrappedValue(networkServer_, "exposed_channels") ||
        requiredWrappedValue(new_state, "connection_mode") != wrappedValue(networkServer_, "connection_mode")) {
      dbLogger().info("will restart the chronode network server with new settings");
      device::stopServer(libraryDevice());
      try {
        start();
      } catch (...) {
        // Runs before the rethrow, while networkServer_ still holds the former settings; the
        // caller then gets the error of the refused start.
        restartStoredServer();
        throw;
      }
    }
  }
  if (!wanted && was) {
    dbLogger().info("stopping chronode network server");
    device::stopServer(libraryDevice());
  }
  networkServer_ = new_state;
  return networkServer_;
}

void ChronodeEntry::restartStoredServer() noexcept {
  // The stored record says what runs: the server it describes comes back,
  // or, when the library refuses that too, the record says none runs.
  try {
    device::startServer(libraryDevice(), toInteger(requiredWrappedValue(networkServer_, "connection_mode")),
                        wrappedValue(networkServer_, "exposed_channels"), wrappedValue(networkServer_, "port_number"));
    dbLogger().info("the chronode network server runs again with its former settings");
  } catch (...) {
    try {
      // With the flag cleared, the next enabling record takes the plain start path instead of
      // stopping a server that does not run. The inner try keeps a failing assignment or log call
      // from leaving this noexcept function, which would end the process.
      networkServer_["enabled"] = false;
      dbLogger().error("the chronode network server could not be started again: it is stopped");
    } catch (...) {
    }
  }
}

const OperationTable<ChronodeEntry>& ChronodeEntry::operations() {
  using T = ChronodeEntry;
  // Built once, on the first call, from the base operations plus the ones listed here.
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
