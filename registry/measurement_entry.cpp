// MeasurementEntry: construction, ids and default names, the small
// operations, and the table through which measurement-scope calls reach it.
#include "measurement_entry.h"

#include "chronode_all.h"
#include "extra_settings.h"
#include "measurement_signatures.h"
#include "numeric_array.h"
#include "registry_state.h"

namespace chronode {
namespace {

// Builds a registry entry around a library measurement, gives it a unique id and a default name,
// and exposes its operations by name. Construction binds the extra settings, takes an id, raises
// the class count, then copies the bound records into the display fields. Two process-wide
// collections in RegistryState link the entries: the ids in use, given back on destruction, and
// the counts per class, which removal does not lower. The setting-record helpers need no entry, so
// the data they read comes in as arguments. The table at the end maps operation names and argument
// names to all of these.
std::set<std::string>& liveIds() { return RegistryState::process().liveMeasurementIds; }

// MeasurementCount: entries constructed per class since the process started.
std::map<std::string, int>& measurementCount() { return RegistryState::process().measurementCounts; }

std::string addressText(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// Only ASCII capitals get a blank, the first letter included, so the result starts with one:
// "TimeTagStream" gives " Time Tag Stream " for count 1, trailing blank kept, and " Time Tag
// Stream 3" for count 3.
std::string defaultMeasurementName(const std::string& pyClassName, int count) {
  std::string out;
  for (char c : pyClassName) {
    if (c >= 'A' && c <= 'Z') out += ' ';
    out += c;
  }
  out += ' ';
  if (count > 1) out += std::to_string(count);
  return out;
}

MeasurementEntry::MeasurementEntry(std::shared_ptr<Measurement> measurement, std::shared_ptr<ChronodeAll> device,
                                   std::string pyClassName, Value init, Value extra, Value read, Value json)
    : DatabaseEntity("MeasurementEntry"),
      measurement_(std::move(measurement)),
      device_(std::move(device)),
      pyClassName_(std::move(pyClassName)),
      initSettings_(std::move(init)) {
  // Bound first: a binding failure must leave no id taken and no count raised.
  if (read == Value::array()) {
    // An empty list in read, unlike an empty map, marks extra as the map form. The call reaches
    // the member function, which reads pyClassName_, so that field has to be set in the
    // initialiser list.
    extraSettings_ = bindFromOldExtraSettings(std::move(extra));
  } else {
    extraSettings_ = bindFromLoadedExtraSettings(extra);
  }
  // Moved only here because the choice of binding above still compares read.
  readSettings_ = std::move(read);
  jsonSettings_ = std::move(json);

  // The id is the object's address in decimal, stepped up while taken: if 1000 and 1001 are live,
  // the entry gets 1002. A clash is possible because an entry keeps its id when
  // setMeasurementObject swaps its object, and the old address may then be allocated again.
  auto address = reinterpret_cast<std::uintptr_t>(measurement_.get());
  while (liveIds().count(std::to_string(address))) ++address;
  id_ = std::to_string(address);
  liveIds().insert(id_);
  // A class not yet in the map starts at 0, so its first entry gets count 1 and a name without a
  // number.
  int count = ++measurementCount()[pyClassName_];

  // For these classes the one ifDataNormalized record holds a mode text, which is split into two
  // flags: "ps" sets the first, "g2" the second, and any other value clears both.
  const bool normalizationMode = classFacts(pyClassName_).normalization == Normalization::Mode;
  for (const auto& record : extraSettings_) {
    std::string p = valueText(record["pyVarName"]);
    Value value = record.value("value", Value());
    if (normalizationMode && p == "ifDataNormalized") {
      ifDataNormalizedCountsPerPs_ = value == Value("ps");
      ifDataNormalizedG2_ = value == Value("g2");
    }
    if (p == "name") name_ = value;
    if (p == "comments") comments_ = value;
    if (p == "ifDataNormalized") ifDataNormalized_ = value;
    if (p == "hasLogYAxis") hasLogYAxis_ = value;
    if (p == "toggleStacking") toggleStacking_ = value;
  }
  // Set after the loop, so the entry starts with the default name whatever the name record held;
  // the record itself stays as bound.
  name_ = defaultMeasurementName(pyClassName_, count);
}

// Frees the id for a later entry. The class count stays, so default names keep counting upwards.
MeasurementEntry::~MeasurementEntry() { liveIds().erase(id_); }

std::string MeasurementEntry::getChronodesId() const { return device_ ? device_->id() : std::string(); }

Value MeasurementEntry::runFunctionByName(const std::string& fName, const Args& args, const Value& kwargs) {
  return jsonify(runObjectsFunctionOrOverriden(*measurement_, fName, args, kwargs));
}

// Lets the data methods reach a library operation whose name the entry also uses, such as getData.
Value MeasurementEntry::libraryCall(const std::string& name, const Args& args) {
  return runObjectsFunction(*measurement_, name, args, Value::object());
}

std::vector<PropertyParameter> MeasurementEntry::getSettingsOptions() const {
  return PropertyParameter::getMeasurementOptions(pyClassName_);
}

// Follows the object held now, so it can differ from id() after a swap or when the id was stepped
// up.
std::string MeasurementEntry::getIdFromMeasurementObject() const { return addressText(measurement_.get()); }

Value MeasurementEntry::getIsRunning() { return measurement_->call("isRunning"); }

// Uses find, since operator[] would add a zero count for the class.
int MeasurementEntry::getMeasurementCount() const {
  auto it = measurementCount().find(pyClassName_);
  return it == measurementCount().end() ? 0 : it->second;
}

// The two flags have independent setters and may both be set; "ps" then wins.
std::string MeasurementEntry::getIfDataNormalizedType() const {
  if (truthy(ifDataNormalizedCountsPerPs_)) return "ps";
  if (truthy(ifDataNormalizedG2_)) return "g2";
  return "off";
}

// Every mode other than "ps" maps to the G2 flag, "off" included.
std::string getNormalizationByType(const std::string& mode) {
  return mode == "ps" ? "ifDataNormalizedCountsPerPs" : "ifDataNormalizedG2";
}

// The first match wins. A malformed record throws only when it comes before the match, as later
// ones are not looked at.
Value getObjectByPyVarName(const Value& list, const std::string& name) {
  if (!list.is_array()) return Value::object();
  for (const auto& record : list) {
    if (!record.is_object() || !record.contains("pyVarName"))
      throw RuntimeError("A setting record has no pyVarName: " + valueRepr(plainValue(record)));
    if (record["pyVarName"] == Value(name)) return record;
  }
  return Value::object();
}

// Accepts the empty map getObjectByPyVarName returns for a missing record, and then falls back to
// the bare class name, not the numbered default. A stored null is returned as null.
Value MeasurementEntry::getNameFromSetting(const Value& record) const {
  return record.is_object() && record.contains("value") ? record["value"] : Value(pyClassName_);
}

Value getCommentsFromSetting(const Value& record) {
  return record.is_object() && record.contains("value") ? record["value"] : Value("");
}

// Skips malformed records, where getObjectByPyVarName throws.
Value hasPyVarName(const Value& list, const std::string& name) {
  if (list.is_array()) {
    for (const auto& record : list)
      if (record.is_object() && record.contains("pyVarName") && record["pyVarName"] == Value(name)) return true;
  }
  return nullptr;
}

// Takes a copy because the binding edits the map it is given. The chronode:: prefix is needed:
// unqualified, the name would find this member again.
Value MeasurementEntry::bindFromOldExtraSettings(Value extra) const {
  return chronode::bindFromOldExtraSettings(pyClassName_, extra);
}

Value MeasurementEntry::bindFromLoadedExtraSettings(const Value& extra) const {
  return chronode::bindFromLoadedExtraSettings(pyClassName_, extra);
}

// Booleans are not numbers here. Only RuntimeError from toInteger means "no"; other exceptions
// pass through.
bool isNumber(const Value& v) {
  if (v.is_number()) return true;
  if (!v.is_string()) return false;
  try {
    toInteger(v);
    return true;
  } catch (const RuntimeError&) {
    return false;
  }
}

const OperationTable<MeasurementEntry>& MeasurementEntry::operations() {
  using M = MeasurementEntry;
  // Wraps a free function that needs no entry. fn is captured by value because the table outlives
  // this call.
  auto noArgs = [](const char* name, Value (*fn)()) {
    return Operation<M>{name, {}, false, [fn](M&, Bound&) { return fn(); }};
  };
  // Built once, on the first call, and shared by all entries, so each handler receives its entry
  // as an argument and must not capture one. The texts are the names callers use: renaming a
  // method leaves them valid, changing a text does not.
  static const OperationTable<M> table{
      op<M>("getInitSettings", {}, &M::getInitSettings),
      op<M>("getExtraSettings", {}, &M::getExtraSettings),
      op<M>("getReadSettings", {}, &M::getReadSettings),
      op<M>("getJsonSettings", {}, &M::getJsonSettings),
      op<M>("setInitSettings", {"init_settings"}, &M::setInitSettings),
      op<M>("setExtraSettings", {"extra_settings"}, &M::setExtraSettings),
      op<M>("setReadSettings", {"read_settings"}, &M::setReadSettings),
      op<M>("setJsonSettings", {"json_settings"}, &M::setJsonSettings),
      op<M>("getName", {}, &M::getName),
      op<M>("setName", {"name"}, &M::setName),
      op<M>("getComments", {}, &M::getComments),
      op<M>("setComments", {"comments"}, &M::setComments),
      op<M>("getIfDataNormalized", {}, &M::getIfDataNormalized),
      op<M>("setIfDataNormalized", {"ifDataNormalized"}, &M::setIfDataNormalized),
      op<M>("getIfDataNormalizedCountsPerPs", {}, &M::getIfDataNormalizedCountsPerPs),
      op<M>("setIfDataNormalizedCountsPerPs", {"ifDataNormalizedCountsPerPs"}, &M::setIfDataNormalizedCountsPerPs),
      op<M>("getIfDataNormalizedG2", {}, &M::getIfDataNormalizedG2),
      op<M>("setIfDataNormalizedG2", {"ifDataNormalizedG2"}, &M::setIfDataNormalizedG2),
      op<M>("getHasLogYAxis", {}, &M::getHasLogYAxis),
      op<M>("setHasLogYAxis", {"hasLogYAxis"}, &M::setHasLogYAxis),
      op<M>("getToggleStacking", {}, &M::getToggleStacking),
      op<M>("setToggleStacking", {"toggleStacking"}, &M::setToggleStacking),
      op<M>("getPyClassName", {}, &M::getPyClassName),
      op<M>("getChronodesId", {}, &M::getChronodesId),
      op<M>("getIdFromMeasurementObject", {}, &M::getIdFromMeasurementObject),
      op<M>("getIsRunning", {}, &M::getIsRunning),
      op<M>("getMeasurementCount", {}, &M::getMeasurementCount),
      op<M>("getIfDataNormalizedType", {}, &M::getIfDataNormalizedType),
      Operation<M>{"getNormalizationByType",
                   {"type"},
                   false,
                   [](M&, Bound& b) { return Value(getNormalizationByType(valueText(b[0]))); }},
      Operation<M>{"jsonify", {"value"}, false, [](M&, Bound& b) { return jsonify(std::move(b[0])); }},
      Operation<M>{"getObjectByPyVarName",
                   {"listSettings", "pyVarName"},
                   false,
                   [](M&, Bound& b) { return getObjectByPyVarName(b[0], valueText(b[1])); }},
      op<M>("getNameFromSetting", {"setting"}, &M::getNameFromSetting),
      Operation<M>{
          "getCommentsFromSetting", {"setting"}, false, [](M&, Bound& b) { return getCommentsFromSetting(b[0]); }},
      Operation<M>{"hasDataNormalized", {"listSettings"}, false, [](M&, Bound& b) { return hasDataNormalized(b[0]); }},
      Operation<M>{
          "hasLogYAxisProperty", {"listSettings"}, false, [](M&, Bound& b) { return hasLogYAxisProperty(b[0]); }},
      Operation<M>{"hasToggleStacking", {"listSettings"}, false, [](M&, Bound& b) { return hasToggleStacking(b[0]); }},
      noArgs("getExtraPyVarNames", &chronode::getExtraPyVarNames),
      noArgs("getMeasurementsWithIfDataNormalized", &chronode::getMeasurementsWithIfDataNormalized),
      noArgs("getMeasurementsWithLogYAxis", &chronode::getMeasurementsWithLogYAxis),
      op<M>("bindFromOldExtraSettings", {"extra_settings"}, &M::bindFromOldExtraSettings),
      op<M>("bindFromLoadedExtraSettings", {"extra_settings"}, &M::bindFromLoadedExtraSettings),
      Operation<M>{"isNumber", {"value"}, false, [](M&, Bound& b) { return Value(isNumber(b[0])); }},
      op<M>("getSettings", {}, &M::getSettings),
      op<M>("getMeasurementSettings", {}, &M::getMeasurementSettings),
      op<M>("getEntrySettings", {}, &M::getEntrySettings),
      op<M>("setSettings", {"settings"}, &M::setSettings),
      op<M>("initSettingsChanged", {"init_settings"}, &M::initSettingsChanged),
      op<M>("resetMeasurement", {"init_settings"}, &M::resetMeasurement),
      op<M>("getData", {}, &M::getData),
      op<M>("getDataForView", {"width", {"x_min", Value()}, {"x_max", Value()}}, &M::getDataForView),
  };
  return table;
}

}  // namespace chronode
