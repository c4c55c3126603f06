#pragma once
// The typed face of the library device operations the registry and its
// entries call by name themselves: one line per operation, so a misspelt
// name or a wrong argument count shows at compile time, not as a
// FunctionNotFound in front of the user. Every call is listed in
// kDeviceCalls with the types of the values it sends (checked when
// compiling); a test checks that list against the signature list
// (signatures.h): each name declared, the count within the declared
// parameters, each type the declared one. Calls the browser sends go by
// name as before.
#include <array>
#include <cstddef>
#include <string_view>

#include "chronode.h"
#include "signatures.h"

namespace chronode {

struct DeviceCall {
  std::string_view name;
  std::size_t arity;
  std::array<ValueType, 4> types;  // the first `arity` are sent
};

inline constexpr DeviceCall kDeviceCalls[]{
    {"getSerial", 0, {}},
    {"getConfiguration", 0, {}},
    {"getModel", 0, {}},
    {"getPsPerClock", 0, {}},
    {"getChannelNumberScheme", 0, {}},
    {"getChannelList", 0, {}},
    {"getInvertedChannel", 1, {ValueType::Channel}},
    {"getOverflows", 0, {}},
    {"setConditionalFilter", 2, {ValueType::ChannelList, ValueType::ChannelList}},
    {"setDeadtime", 2, {ValueType::Channel, ValueType::Int}},
    {"setReplaySpeed", 1, {ValueType::Float}},
    {"getSoftwareClockState", 0, {}},
    {"setSoftwareClock", 3, {ValueType::Channel, ValueType::Float, ValueType::Int}},
    {"disableSoftwareClock", 0, {}},
    {"startServer", 3, {ValueType::Int, ValueType::ChannelList, ValueType::Int}},
    {"stopServer", 0, {}},
    {"replay", 4, {ValueType::Text, ValueType::Int, ValueType::Int, ValueType::Bool}},
    {"replaySample", 4, {ValueType::Text, ValueType::Int, ValueType::Int, ValueType::Bool}},
    {"getReplayProgress", 0, {}},
    {"getRecordingProgress", 0, {}},
    // The channel settings, reached through getter and setter names built from
    // the setting names (Channel::CHANNEL_SETTINGS_NAMES).
    {"getTestSignal", 1, {ValueType::Channel}},
    {"setTestSignal", 2, {ValueType::Channel, ValueType::Bool}},
    {"getTriggerLevel", 1, {ValueType::Channel}},
    {"setTriggerLevel", 2, {ValueType::Channel, ValueType::Float}},
    {"getInputDelay", 1, {ValueType::Channel}},
    {"setInputDelay", 2, {ValueType::Channel, ValueType::Int}},
    {"getEventDivider", 1, {ValueType::Channel}},
    {"setEventDivider", 2, {ValueType::Channel, ValueType::Int}},
    {"getDeadtime", 1, {ValueType::Channel}},
};

// The name itself, when it is listed with that many values; a compile error
// otherwise.
consteval const char* deviceOperation(std::string_view name, std::size_t arity) {
  for (const DeviceCall& listed : kDeviceCalls)
    if (listed.name == name && listed.arity == arity) return listed.name.data();
  throw "not a listed device operation with that many values";
}

namespace device {

inline Value getSerial(Device& d) { return d.call(deviceOperation("getSerial", 0)); }
inline Value getConfiguration(Device& d) { return d.call(deviceOperation("getConfiguration", 0)); }
inline Value getModel(Device& d) { return d.call(deviceOperation("getModel", 0)); }
inline Value getPsPerClock(Device& d) { return d.call(deviceOperation("getPsPerClock", 0)); }
inline Value getChannelNumberScheme(Device& d) { return d.call(deviceOperation("getChannelNumberScheme", 0)); }
inline Value getChannelList(Device& d) { return d.call(deviceOperation("getChannelList", 0)); }
inline Value getInvertedChannel(Device& d, Value channel) {
  return d.call(deviceOperation("getInvertedChannel", 1), {std::move(channel)});
}
inline Value getOverflows(Device& d) { return d.call(deviceOperation("getOverflows", 0)); }
inline Value setConditionalFilter(Device& d, Value trigger, Value filtered) {
  return d.call(deviceOperation("setConditionalFilter", 2), {std::move(trigger), std::move(filtered)});
}
inline Value setDeadtime(Device& d, int channel, Value deadtime) {
  return d.call(deviceOperation("setDeadtime", 2), {channel, std::move(deadtime)});
}
inline Value setReplaySpeed(Device& d, Value speed) {
  return d.call(deviceOperation("setReplaySpeed", 1), {std::move(speed)});
}
inline Value getSoftwareClockState(Device& d) { return d.call(deviceOperation("getSoftwareClockState", 0)); }
inline Value setSoftwareClock(Device& d, Value channel, Value frequency, Value periods) {
  return d.call(deviceOperation("setSoftwareClock", 3), {std::move(channel), std::move(frequency), std::move(periods)});
}
inline Value disableSoftwareClock(Device& d) { return d.call(deviceOperation("disableSoftwareClock", 0)); }
inline Value startServer(Device& d, Value mode, Value channels, Value port) {
  return d.call(deviceOperation("startServer", 3), {std::move(mode), std::move(channels), std::move(port)});
}
inline Value stopServer(Device& d) { return d.call(deviceOperation("stopServer", 0)); }
inline Value replay(Device& d, Value file, Value begin, Value duration, Value loop) {
  return d.call(deviceOperation("replay", 4),
                {std::move(file), std::move(begin), std::move(duration), std::move(loop)});
}
inline Value replaySample(Device& d, Value name, Value begin, Value duration, Value loop) {
  return d.call(deviceOperation("replaySample", 4),
                {std::move(name), std::move(begin), std::move(duration), std::move(loop)});
}

inline Value getReplayProgress(Device& d) { return d.call(deviceOperation("getReplayProgress", 0)); }
inline Value getRecordingProgress(Device& d) { return d.call(deviceOperation("getRecordingProgress", 0)); }

}  // namespace device
}  // namespace chronode
