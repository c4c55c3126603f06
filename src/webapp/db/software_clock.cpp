// The software clock (both kinds of entry) and the network server (physical
// devices): stored records in the form the front-end edits, library calls
// only when a new record changes what should run.
#include "db/chronode_all.h"
#include "db/chronode_entry.h"
#include "db/device_calls.h"

namespace chronode {
namespace {

const cnlog::Logger& rootLogger() {
  static const cnlog::Logger logger("root");
  return logger;
}

const cnlog::Logger& dbLogger() {
  static const cnlog::Logger logger("db");
  return logger;
}

// The "value" of a wrapped record field, or null when it is absent.
Value wrapped(const Value& record, const char* key) {
  // Most record fields have the form {"value": x}. This reader is lenient and gives null for a
  // missing or unwrapped field, which suits comparisons with a stored record that may lack it.
  if (!record.is_object() || !record.contains(key)) return nullptr;
  const Value& field = record[key];
  if (!field.is_object() || !field.contains("value")) return nullptr;
  return field["value"];
}

// The "value" of a wrapped field that must be there.
Value required(const Value& record, const char* key) {
  // The strict counterpart of wrapped: a missing key or a missing "value" throws. A "value" that
  // is present but null is returned as null.
  if (!record.is_object() || !record.contains(key))
    throw RuntimeError(std::string("The record has no '") + key + "' key");
  const Value& field = record[key];
  if (!field.is_object() || !field.contains("value"))
    throw RuntimeError(std::string("The '") + key + "' key of the record has no 'value'");
  return field["value"];
}

// Reads a field stored plainly, without the "value" wrapper, as "enabled" is. Anything missing
// counts as false.
bool flag(const Value& record, const char* key) {
  return record.is_object() && record.contains(key) && truthy(record[key]);
}

}  // namespace

// ---- Checks before a record is applied --------------------------------------------------

void ChronodeAll::checkSoftwareClockRecord(const Value& record) {
  // Null is "no new record": the clock is only refreshed.
  if (record.is_null()) return;
  if (!record.is_object()) throw RuntimeError("The software clock settings must be a map");
  Value channel = required(record, "clock_channel");
  // Frequency and periods are looked at only when an integer channel is given, so a record that
  // switches the clock off may omit them.
  if (!isInteger(channel)) return;  // no clock, or a channel the library is not asked about
  if (!required(record, "input_frequency").is_number())
    throw RuntimeError("software_clock.input_frequency must be a number, not " +
                       valueRepr(required(record, "input_frequency")));
  if (!isInteger(required(record, "averaging_periods")))
    throw RuntimeError("software_clock.averaging_periods must be an integer, not " +
                       valueRepr(required(record, "averaging_periods")));
}

void ChronodeAll::checkNetworkRecord(const Value& record) {
  if (!record.is_object() || !record.contains("enabled"))
    throw RuntimeError("The network server settings need an 'enabled' key");
  // A record that switches the server off needs no other field, so the rest is checked only when
  // it is enabled.
  if (!truthy(record["enabled"])) return;
  Value mode = required(record, "connection_mode");
  bool modeFits = isInteger(mode);
  if (mode.is_string()) {
    try {
      // Only the exception matters here: a text such as "2" converts and fits, one that is no
      // integer throws and leaves modeFits false, so the error below can quote the value.
      toInteger(mode);
      modeFits = true;
    } catch (const RuntimeError&) {
    }
  }
  if (!modeFits)
    throw RuntimeError("The connection mode must be an integer or the text of one, not " + valueRepr(mode));
  Value channels = required(record, "exposed_channels");
  if (!channels.is_array())
    throw RuntimeError("cnn_server.exposed_channels must be a list, not " + valueRepr(channels));
  for (const auto& c : channels)
    if (!isInteger(c)) throw RuntimeError("cnn_server.exposed_channels must hold channel numbers, not " + valueRepr(c));
  if (!isInteger(required(record, "port_number")))
    throw RuntimeError("cnn_server.port_number must be an integer, not " + valueRepr(required(record, "port_number")));
}

// ---- Software clock -------------------------------------------------------------------

Value ChronodeAll::getBackendConfiguration() {
  Value config = device::getConfiguration(*ChronodeObject);
  // The library may hand over the configuration as JSON text. Parsing is asked not to throw, and a
  // text that is not JSON is returned unchanged.
  if (config.is_string()) {
    Value parsed = Value::parse(config.get<std::string>(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return config;
}

Value ChronodeAll::getSoftwareClockState() { return software_clock_state; }

// Fills the record the front-end edits before any clock is set. The null clock_channel stands for
// "no clock".
void ChronodeAll::initDefaultSoftwareClockState() {
  Value record = Value::object();
  record["input_frequency"] = Value{{"value", 10000000}};
  record["averaging_periods"] = Value{{"value", 1000}};
  record["clock_channel"] = Value{{"value", nullptr}};
  record["enabled"] = false;
  software_clock_state = std::move(record);
}

// Reads the library's state, makes at most one library call to change the clock, then reads the
// state again and stores the merged record. Without a new record it makes no change and only
// refreshes the status fields.
Value ChronodeAll::handleSoftwareClock(const std::optional<Value>& new_state) {
  Value libState = device::getSoftwareClockState(*ChronodeObject);
  // Whether the clock runs is taken from the library and not from the stored record, so the choice
  // below fits what the device is doing now.
  bool running = flag(libState, "enabled");

  Value record = software_clock_state;
  // Null is "no new record", as the operation's own default: a device record
  // holding "software_clock": null only refreshes.
  if (new_state && !new_state->is_null()) {
    if (!new_state->is_object()) throw RuntimeError("The software clock settings must be a map");
    record = *new_state;
    // A null channel switches a running clock off, an integer channel switches it on or updates
    // it.
    Value channel = required(record, "clock_channel");
    if (channel.is_null()) {
      if (running) {
        device::disableSoftwareClock(*ChronodeObject);
        rootLogger().info("disabled the software clock");
      }
    } else if (isInteger(channel)) {
      Value frequency = required(record, "input_frequency");
      Value periods = required(record, "averaging_periods");
      if (!running) {
        device::setSoftwareClock(*ChronodeObject, channel, frequency, periods);
        // A running clock is set again only if one of the three values differs from the stored
        // record. With a stored frequency of 10000000, sending 5000000 makes one call, while
        // sending the same record again makes none.
        rootLogger().info("enabled software clock");
      } else if (channel != wrapped(software_clock_state, "clock_channel") ||
                 frequency != wrapped(software_clock_state, "input_frequency") ||
                 periods != wrapped(software_clock_state, "averaging_periods")) {
        device::setSoftwareClock(*ChronodeObject, channel, frequency, periods);
        rootLogger().info("updated software clock");
      }
    }
    // Any other clock_channel (a fraction, a text) asks nothing of the library.
  }

  // Read a second time because the calls above may have changed the state.
  libState = device::getSoftwareClockState(*ChronodeObject);
  auto field = [&](const char* key) {
    // A field the library does not report becomes null in the record.
    return libState.is_object() && libState.contains(key) ? libState[key] : Value();
  };
  record["enabled"] = field("enabled");
  record["is_locked"] = field("is_locked");
  // Both error figures are stored as text, unlike the fields around them.
  record["period_error"] = floatText(toFloat(field("period_error")));
  record["phase_error_estimation"] = floatText(toFloat(field("phase_error_estimation")));
  record["error_counter"] = field("error_counter");
  // Stored only now, since the comparison above needs the previous record. If a library call
  // throws, the previous record stays.
  software_clock_state = record;
  return record;
}

// ---- Network server ---------------------------------------------------------------------

void ChronodeEntry::initDefaultChronodeNetworkState() {
  Value record = Value::object();
  // The mode is kept as text here, while handleChronodeNetwork accepts an integer as well and
  // converts either one for the library.
  record["connection_mode"] = Value{{"value", "2"}};
  record["exposed_channels"] = Value{{"value", Value::array()}};
  record["port_number"] = Value{{"value", 41101}};
  record["enabled"] = false;
  cnn_server = std::move(record);
}

// Compares the wanted state with the stored one and starts, restarts, stops or leaves the server
// alone. An enabled record equal to the stored one makes no library call.
Value ChronodeEntry::handleChronodeNetwork(const Value& new_state) {
  logger_.debug(valueText(cnn_server));
  logger_.debug(valueText(new_state));
  if (!new_state.is_object() || !new_state.contains("enabled"))
    throw RuntimeError("The network server settings need an 'enabled' key");
  bool wanted = truthy(new_state["enabled"]);
  // Taken from the stored record; unlike the clock, the library is not asked whether the server
  // runs.
  bool was = flag(cnn_server, "enabled");

  // Everything the start needs is checked before the library is touched, so
  // a bad record never leaves a running server stopped.
  Value mode, channels, port;
  if (wanted) {
    Value rawMode = required(new_state, "connection_mode");
    if (!isInteger(rawMode) && !rawMode.is_string())
      throw RuntimeError("The connection mode must be an integer or the text of one, not " + valueRepr(rawMode));
    // A text that is no integer throws here, before any start or stop.
    mode = toInteger(rawMode);
    channels = required(new_state, "exposed_channels");
    port = required(new_state, "port_number");
  }
  auto start = [&] { device::startServer(*ChronodeObject, mode, channels, port); };

  if (wanted && !was) {
    dbLogger().info("starting chronode network server");
    start();
  } else if (wanted && was) {
    // The modes are compared in the form they were sent, so a change from "2" to 2 counts as new
    // settings and restarts the server.
    if (port != wrapped(cnn_server, "port_number") || channels != wrapped(cnn_server, "exposed_channels") ||
        required(new_state, "connection_mode") != wrapped(cnn_server, "connection_mode")) {
      dbLogger().info("will restart the chronode network server with new settings");
      // The running server is stopped first, then started with the new values.
      device::stopServer(*ChronodeObject);
      start();
    }
  }
  if (!wanted && was) {
    dbLogger().info("stopping chronode network server");
    device::stopServer(*ChronodeObject);
  }
  // Reached only when the calls above did not throw. After a failed first start the stored record
  // still says disabled, so sending the record again tries the start again.
  cnn_server = new_state;
  return cnn_server;
}

}  // namespace chronode
