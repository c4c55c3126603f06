// The declarations of every module, device and measurement operation.
#include "signatures.h"

#include <stdexcept>

#include "chronode.h"

namespace chronode {
namespace {

using T = ValueType;

// The parameters after type run from most to least often given, so a row stops at the last one it
// needs; a range without a default passes {} in between, as setEventDivider's divider does. An
// empty optional means the caller must supply the argument, while a default of Value(), as for
// startLive's sources, is a default that is present but holds nothing.
ParamDecl param(std::string name, ValueType type, std::string unit = "", std::optional<Value> defaultValue = {},
                std::optional<Range> range = {}) {
  return ParamDecl{std::move(name), type, std::move(unit), std::move(defaultValue), range};
}
// A channel argument without a default, so a call has to name it. It returns a fresh declaration
// each time because each row owns its parameters.
ParamDecl channel() { return param("channel", T::Channel); }

// Device kinds: both simulated ones, every one, the virtual ones.
constexpr unsigned kSimulatedKinds = kSimulatedDevice | kSimulatedVirtual;
// As bits this is 2 | 4 = 6, while kSimulatedKinds is 1 | 2 = 3. The simulated virtual device is
// in both masks, and kEveryDevice (7) is their union.
constexpr unsigned kVirtualKinds = kSimulatedVirtual | kNativeVirtual;

// Each row reads name, parameters, result, implementer bits. The row order is the catalogue order,
// and the mask has to change together with the tables that implement the operation.
const std::vector<OperationDecl>& deviceDeclarations() {
  // Built on the first call and kept until the program ends. findDeclaration hands out pointers to
  // these elements, so the list stays const and must not be rebuilt or resized.
  static const std::vector<OperationDecl> list = {
      {"getSerial", {}, T::Text, kEveryDevice},
      {"setSerial", {param("serial", T::Text)}, T::None, kSimulatedKinds},
      {"getModel", {}, T::Text, kEveryDevice},
      {"getPsPerClock", {}, T::Int, kEveryDevice},
      {"getChannelNumberScheme", {}, T::Int, kEveryDevice},
      {"getChannelList", {}, T::IntList, kEveryDevice},
      {"getInvertedChannel", {channel()}, T::Int, kEveryDevice},
      {"getStatus", {}, T::Int, kSimulatedKinds},
      {"getConfiguration", {}, T::Record, kEveryDevice},
      {"setTestSignal", {channel(), param("enabled", T::Bool)}, T::None, kEveryDevice},
      {"getTestSignal", {channel()}, T::Bool, kEveryDevice},
      {"setTriggerLevel", {channel(), param("voltage", T::Float, "V")}, T::None, kSimulatedKinds},
      {"getTriggerLevel", {channel()}, T::Float, kSimulatedKinds},
      {"setInputDelay", {channel(), param("delay", T::Int, "ps")}, T::None, kEveryDevice},
      {"getInputDelay", {channel()}, T::Int, kEveryDevice},
      // Answers the dead time in force (a device may clamp it).
      {"setDeadtime", {channel(), param("deadtime", T::Int, "ps")}, T::Int, kEveryDevice},
      {"getDeadtime", {channel()}, T::Int, kEveryDevice},
      {"setEventDivider", {channel(), param("divider", T::Int, "", {}, Range{1, 65535})}, T::None, kEveryDevice},
      {"getEventDivider", {channel()}, T::Int, kEveryDevice},
      {"getTriggerLevelRange", {}, T::List, kSimulatedKinds},
      {"getChannelSettingLimits", {}, T::Record, kSimulatedKinds},
      {"getOverflows", {}, T::Int, kEveryDevice},
      {"clearOverflows", {}, T::None, kEveryDevice},
      {"setConditionalFilter",
       {param("trigger", T::ChannelList), param("filtered", T::ChannelList)},
       T::None,
       kEveryDevice},
      {"getConditionalFilterTrigger", {}, T::IntList, kEveryDevice},
      {"getConditionalFilterFiltered", {}, T::IntList, kEveryDevice},
      {"setFilter", {param("state", T::Bool)}, T::None, kSimulatedKinds},
      {"getFilter", {}, T::Bool, kSimulatedKinds},
      {"setNormalization", {param("state", T::Bool)}, T::None, kEveryDevice},
      {"getNormalization", {}, T::Bool, kEveryDevice},
      {"sync", {}, T::None, kSimulatedKinds},
      {"autoCalibration", {}, T::None, kSimulatedKinds},
      {"registerChannel", {channel()}, T::None, kSimulatedKinds},
      {"unregisterChannel", {channel()}, T::None, kSimulatedKinds},
      {"getDistributionCount", {channel()}, T::Any, kSimulatedKinds},
      {"getDistributionPSecs", {channel()}, T::Any, kSimulatedKinds},
      {"channelSetter", {channel(), param("attribute", T::Text), param("value", T::Any)}, T::Bool, kSimulatedKinds},
      {"channelGetter", {channel(), param("attribute", T::Text)}, T::Any, kSimulatedKinds},
      {"setSoftwareClock",
       {channel(), param("input_frequency", T::Float, "Hz"),
        param("averaging_periods", T::Int, "", 1000, Range{1, 1e9}), param("wait_until_locked", T::Bool, "", true)},
       T::None,
       kEveryDevice},
      {"disableSoftwareClock", {}, T::None, kEveryDevice},
      {"getSoftwareClockState", {}, T::Record, kEveryDevice},
      {"startServer",
       {param("access_mode", T::Int), param("channels", T::ChannelList),
        param("port", T::Int, "", {}, Range{1, 65535})},
       T::None,
       kSimulatedDevice},
      {"stopServer", {}, T::None, kSimulatedDevice},
      {"setReplaySpeed", {param("speed", T::Float)}, T::None, kVirtualKinds},
      {"getReplaySpeed", {}, T::Float, kVirtualKinds},
      {"replay",
       {param("file", T::Text), param("begin", T::Int, "ps", 0), param("duration", T::Int, "ps", -1),
        param("loop", T::Bool, "", false)},
       T::Record,
       kNativeVirtual},
      {"replaySample",
       {param("name", T::Text), param("begin", T::Int, "ps", 0), param("duration", T::Int, "ps", -1),
        param("loop", T::Bool, "", false)},
       T::Record,
       kNativeVirtual},
      {"stopReplay", {}, T::None, kNativeVirtual},
      {"getReplayProgress", {}, T::Record, kNativeVirtual},
      {"getSampleFiles", {}, T::List, kNativeVirtual},
      // Live sources: records of the generator's source kinds.
      {"startLive", {param("sources", T::Any, "", Value())}, T::Record, kNativeVirtual},
      {"setLiveSources", {param("sources", T::List)}, T::None, kNativeVirtual},
      {"getLiveSources", {}, T::List, kNativeVirtual},
      // Recording what the inputs pass into a time-tag file.
      {"startRecording", {param("file", T::Text)}, T::Record, kNativeVirtual},
      {"stopRecording", {}, T::Record, kNativeVirtual},
      {"getRecordingProgress", {}, T::Record, kNativeVirtual},
  };
  return list;
}

// The masks here use the library bits (8 | 16), not the device bits, so a test for a device kind
// matches none of these rows.
const std::vector<OperationDecl>& moduleDeclarations() {
  static const std::vector<OperationDecl> list = {
      {"getVersion", {}, T::Text, kBothLibraries},
      {"scanChronode", {}, T::List, kBothLibraries},
      {"getChronodeModel", {param("serial", T::Text)}, T::Text, kBothLibraries},
      {"setUsageStatisticsStatus", {param("status", T::Int)}, T::None, kBothLibraries},
      {"getUsageStatisticsStatus", {}, T::Int, kBothLibraries},
      {"getFrontend", {}, T::Int, kBothLibraries},
      {"getMeasurementClasses", {}, T::Record, kBothLibraries},
  };
  return list;
}

// Who implements each measurement operation is said per class
// (measurement_signatures.cpp).
const std::vector<OperationDecl>& measurementDeclarations() {
  // The fourth field is left out, so implementers keeps its default of 0; a zero here means the
  // answer is given elsewhere, not that nobody implements the operation. The upper bound 9.2e18 is
  // a double just under the largest signed 64-bit integer, about 9.223e18.
  static const std::vector<OperationDecl> list = {
      {"start", {}, T::None},
      {"stop", {}, T::None},
      {"clear", {}, T::None},
      {"isRunning", {}, T::Bool},
      {"getData", {}, T::Any},
      {"startFor", {param("duration", T::Int, "ps", {}, Range{0, 9.2e18}), param("clear", T::Bool, "", true)}, T::None},
      {"getCaptureDuration", {}, T::Int},
      {"getIndex", {}, T::List},
      {"getIndex_1", {}, T::List},
      {"getIndex_2", {}, T::List},
      {"getBinEdges", {}, T::List},
      {"getBinWidths", {}, T::List},
      {"getDataNormalized", {}, T::List},
      {"getDataNormalizedCountsPerPs", {}, T::List},
      {"getDataNormalizedG2", {}, T::List},
      {"getCounts", {}, T::Int},
      {"getCountsTotal", {}, T::IntList},
      {"getHistogramIndex", {}, T::Int},
      {"getFramesAcquired", {}, T::Int},
      {"getPixelIndex", {}, T::Int},
      {"setMaxCounts", {param("max_counts", T::Int, "", {}, Range{0, 9.2e18})}, T::None},
      {"ready", {}, T::Bool},
      {"status", {}, T::Any},
      {"getDuration", {}, T::Float},
      {"getWindowSize", {}, T::Int},
      {"getDataBlocking", {}, T::Any},
      {"simulate", {param("times", T::Int, "", 100)}, T::None},
  };
  return list;
}

// Gives declaration() the word for its error message, as in "no device operation foo is declared".
const char* scopeName(Scope scope) {
  switch (scope) {
    case Scope::Module: return "module";
    case Scope::Device: return "device";
    case Scope::Measurement: return "measurement";
  }
  // Reached only by a value that is no enumerator. The switch has no default label, so a compiler
  // can warn when a new scope is left without a name.
  return "";
}

}  // namespace

// These words go into the catalogue through describeParams() and describe(), so changing one
// changes what its readers see. Some differ from the enumerator: Text becomes "str" and Channels
// becomes "channel or channel list".
const char* typeName(ValueType type) {
  switch (type) {
    case T::Any: return "any";
    case T::Bool: return "bool";
    case T::Int: return "int";
    case T::Float: return "float";
    case T::Text: return "str";
    case T::Channel: return "channel";
    case T::ChannelList: return "channel list";
    case T::Channels: return "channel or channel list";
    case T::Count: return "count";
    case T::IntList: return "int list";
    case T::List: return "list";
    case T::Record: return "record";
    case T::None: return "none";
  }
  return "";
}

// Keeps only names and defaults, in declared order; type, unit and range do not reach the binder
// this way. For startFor the result is duration without a default, then clear with the default
// true.
std::vector<Param> OperationDecl::bindingParams() const {
  std::vector<Param> out;
  out.reserve(params.size());
  // The test is whether a default is present, not what it holds, so 0, false and an empty Value
  // all still make a parameter with a default.
  for (const auto& p : params) out.push_back(p.defaultValue ? Param(p.name, *p.defaultValue) : Param(p.name));
  return out;
}

// An operation without parameters gives an empty array. The averaging_periods of setSoftwareClock
// becomes name, type "int", default 1000 and range [1, 1e9], with no unit key because its unit is
// empty.
Value describeParams(const std::vector<ParamDecl>& params) {
  Value list = Value::array();
  for (const auto& p : params) {
    Value record{{"name", p.name}, {"type", typeName(p.type)}};
    if (!p.unit.empty()) record["unit"] = p.unit;
    // Presence decides here too: replay's begin is listed with default 0 and its loop with default
    // false.
    if (p.defaultValue) record["default"] = *p.defaultValue;
    // The bounds are stored as doubles even for whole-number parameters, and go out as a
    // two-element array, lowest first.
    if (p.range) record["range"] = Value::array({p.range->min, p.range->max});
    list.push_back(std::move(record));
  }
  return list;
}

// The implementer bits are left out, so a reader of this record cannot tell from it which device
// or library offers the operation.
Value OperationDecl::describe() const {
  return Value{{"name", name}, {"params", describeParams(params)}, {"result", typeName(result)}};
}

// The lists are built separately, each when its scope is first asked for. The returned reference
// stays valid for the rest of the program.
const std::vector<OperationDecl>& declaredOperations(Scope scope) {
  switch (scope) {
    case Scope::Module: return moduleDeclarations();
    case Scope::Device: return deviceDeclarations();
    case Scope::Measurement: break;
  }
  // Measurement leaves the switch to arrive here, which gives the function a return on every path.
  return measurementDeclarations();
}

// Compares names exactly, case included, from the top of the list. With two rows of one name the
// first would win, so names must be unique within a scope; the same name may appear in different
// scopes.
const OperationDecl* findDeclaration(Scope scope, std::string_view name) {
  for (const auto& d : declaredOperations(scope))
    if (d.name == name) return &d;
  return nullptr;
}

// For names written in the program's own tables, where a missing row is a programming mistake.
// Code that must cope with an unknown name calls findDeclaration() and tests for nullptr.
const OperationDecl& declaration(Scope scope, std::string_view name) {
  const OperationDecl* d = findDeclaration(scope, name);
  if (!d)
    throw std::logic_error("no " + std::string(scopeName(scope)) + " operation " + std::string(name) + " is declared");
  return *d;
}

}  // namespace chronode
