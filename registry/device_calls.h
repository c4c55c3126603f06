#pragma once
// The typed face of the library device operations the registry and its
// entries call by name themselves: one line per operation, so a misspelt
// name or a wrong argument count shows at compile time, not as a
// FunctionNotFound in front of the user. Every name must be listed in
// kDeviceOperations (checked when compiling); a test checks that list
// against the simulated device's table and the recording fake's, so the
// three cannot drift apart. Calls the browser sends go by name as before.
#include <string_view>

#include "chronode.h"

namespace chronode {

inline constexpr std::string_view kDeviceOperations[]{
    "getSerial", "getConfiguration", "getModel", "getPsPerClock", "getChannelNumberScheme", "getChannelList",
    "getInvertedChannel", "getOverflows", "setConditionalFilter", "setDeadtime", "setReplaySpeed",
    "getSoftwareClockState", "setSoftwareClock", "disableSoftwareClock", "startServer", "stopServer",
    // The channel settings, reached through getter and setter names built from
    // the setting names (Channel::CHANNEL_SETTINGS_NAMES).
    "getTestSignal", "setTestSignal", "getTriggerLevel", "setTriggerLevel", "getInputDelay", "setInputDelay",
    "getEventDivider", "setEventDivider", "getDeadtime"};

// The name itself, when it is listed; a compile error otherwise.
consteval const char* deviceOperation(std::string_view name) {
  for (std::string_view listed : kDeviceOperations)
    if (listed == name) return listed.data();
  throw "not a listed device operation";
}

namespace device {

inline Value getSerial(Device& d) { return d.call(deviceOperation("getSerial")); }
inline Value getConfiguration(Device& d) { return d.call(deviceOperation("getConfiguration")); }
inline Value getModel(Device& d) { return d.call(deviceOperation("getModel")); }
inline Value getPsPerClock(Device& d) { return d.call(deviceOperation("getPsPerClock")); }
inline Value getChannelNumberScheme(Device& d) { return d.call(deviceOperation("getChannelNumberScheme")); }
inline Value getChannelList(Device& d) { return d.call(deviceOperation("getChannelList")); }
inline Value getInvertedChannel(Device& d, Value channel) {
  return d.call(deviceOperation("getInvertedChannel"), {std::move(channel)});
}
inline Value getOverflows(Device& d) { return d.call(deviceOperation("getOverflows")); }
inline Value setConditionalFilter(Device& d, Value trigger, Value filtered) {
  return d.call(deviceOperation("setConditionalFilter"), {std::move(trigger), std::move(filtered)});
}
inline Value setDeadtime(Device& d, int channel, Value deadtime) {
  return d.call(deviceOperation("setDeadtime"), {channel, std::move(deadtime)});
}
inline Value setReplaySpeed(Device& d, Value speed) {
  return d.call(deviceOperation("setReplaySpeed"), {std::move(speed)});
}
inline Value getSoftwareClockState(Device& d) { return d.call(deviceOperation("getSoftwareClockState")); }
inline Value setSoftwareClock(Device& d, Value channel, Value frequency, Value periods) {
  return d.call(deviceOperation("setSoftwareClock"), {std::move(channel), std::move(frequency), std::move(periods)});
}
inline Value disableSoftwareClock(Device& d) { return d.call(deviceOperation("disableSoftwareClock")); }
inline Value startServer(Device& d, Value mode, Value channels, Value port) {
  return d.call(deviceOperation("startServer"), {std::move(mode), std::move(channels), std::move(port)});
}
inline Value stopServer(Device& d) { return d.call(deviceOperation("stopServer")); }

}  // namespace device
}  // namespace chronode
