// ChronodeAll: the software clock of both kinds of entry. The stored record
// is in the form the front-end edits; the library is asked to change the
// clock only when a new record changes what should run.
#include "chronode_all.h"
#include "device_calls.h"
#include "device_record.h"

namespace chronode {
namespace {

const cnlog::Logger& rootLogger() {
  static const cnlog::Logger logger("root");
  return logger;
}

}  // namespace

// ---- Software clock -------------------------------------------------------------------

Value ChronodeAll::getBackendConfiguration() {
  Value config = device::getConfiguration(*device_);
  if (config.is_string()) {
    Value parsed = Value::parse(config.get<std::string>(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return config;
}

void ChronodeAll::initDefaultSoftwareClockState() {
  Value record = Value::object();
  record["input_frequency"] = Value{{"value", 10000000}};
  record["averaging_periods"] = Value{{"value", 1000}};
  record["clock_channel"] = Value{{"value", nullptr}};
  record["enabled"] = false;
  softwareClock_ = std::move(record);
}

Value ChronodeAll::handleSoftwareClock(const std::optional<Value>& new_state) {
  Value libState = device::getSoftwareClockState(*device_);
  bool running = flagIsSet(libState, "enabled");

  Value record = softwareClock_;
  // Null is "no new record", as the operation's own default: a device record
  // holding "software_clock": null only refreshes.
  if (new_state && !new_state->is_null()) {
    if (!new_state->is_object()) throw RuntimeError("The software clock settings must be a map");
    record = *new_state;
    Value channel = requiredWrappedValue(record, "clock_channel");
    if (channel.is_null()) {
      if (running) {
        device::disableSoftwareClock(*device_);
        rootLogger().info("disabled the software clock");
      }
    } else if (isInteger(channel)) {
      Value frequency = requiredWrappedValue(record, "input_frequency");
      Value periods = requiredWrappedValue(record, "averaging_periods");
      if (!running) {
        device::setSoftwareClock(*device_, channel, frequency, periods);
        rootLogger().info("enabled software clock");
      } else if (channel != wrappedValue(softwareClock_, "clock_channel") ||
                 frequency != wrappedValue(softwareClock_, "input_frequency") ||
                 periods != wrappedValue(softwareClock_, "averaging_periods")) {
        device::setSoftwareClock(*device_, channel, frequency, periods);
        rootLogger().info("updated software clock");
      }
    }
    // Any other clock_channel (a fraction, a text) asks nothing of the library.
  }

  libState = device::getSoftwareClockState(*device_);
  auto field = [&](const char* key) {
    return libState.is_object() && libState.contains(key) ? libState[key] : Value();
  };
  record["enabled"] = field("enabled");
  record["is_locked"] = field("is_locked");
  record["period_error"] = floatText(toFloat(field("period_error")));
  record["phase_error_estimation"] = floatText(toFloat(field("phase_error_estimation")));
  record["error_counter"] = field("error_counter");
  softwareClock_ = record;
  return record;
}

}  // namespace chronode
