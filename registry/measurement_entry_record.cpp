// MeasurementEntry: the measurement record, its live settings map and
// entry-settings list, applying a changed record, and re-creating the
// library object when its constructor settings change.
#include <algorithm>

#include "chronode_all.h"
#include "measurement_entry.h"
#include "measurement_signatures.h"
#include "numeric_array.h"
#include "registry_state.h"
#include "settings_plan.h"

namespace chronode {
namespace {

// The record's value under key; RuntimeError naming the key when absent.
const Value& required(const Value& record, const std::string& key, const std::string& what) {
  if (!record.is_object() || !record.contains(key)) throw RuntimeError(what + " has no '" + key + "'");
  return record[key];
}

}  // namespace

// Compares two values with list order ignored at each depth. `where` may be null and is written
// only when a difference is found. Repeats count: [1,2,2] equals [2,1,2], but against [1,2,2] the
// list [1,1,2] differs, because its second 1 finds the only 1 already taken, and the report is
// that item.
bool sameIgnoringOrder(const Value& a, const Value& b, std::string* where) {
  auto differ = [&](const std::string& report) {
    if (where) *where = report;
    return false;
  };
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size())
      return differ("list lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()));
    // Each element of a takes one equal, not yet taken element of b.
    std::vector<bool> taken(b.size(), false);
    for (const auto& item : a) {
      bool found = false;
      for (std::size_t j = 0; j < b.size() && !found; ++j) {
        // The trial passes no `where`: failing against one candidate is no difference yet, so a
        // report is made only once every free element of b has been tried.
        if (!taken[j] && sameIgnoringOrder(item, b[j])) found = taken[j] = true;
      }
      if (!found) return differ(valueRepr(plainValue(item)));
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return differ("key '" + it.key() + "' removed");
      std::string inner;
      // Each level puts its key in front of the inner report, so a difference two maps down reads
      // like ['a'] ['b'] 1 != 2.
      if (!sameIgnoringOrder(it.value(), b[it.key()], &inner)) return differ("['" + it.key() + "'] " + inner);
    }
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!a.contains(it.key())) return differ("key '" + it.key() + "' added");
    return true;
  }
  // Reached by scalars and by values of different kinds, such as a list against a map, which are
  // compared whole.
  if (a == b) return true;
  return differ(valueRepr(plainValue(a)) + " != " + valueRepr(plainValue(b)));
}

// The result goes one of two ways: returned when `target` is null, otherwise stored in `target`
// under the option's name with nullopt returned. So nullopt means "no getter" only for a caller
// without a target; with one, a missing getter shows as an absent key.
std::optional<Value> MeasurementEntry::getMeasurementObjectOption(const PropertyParameter& option, Value* target) {
  if (!option.hasGetter()) return std::nullopt;
  // An array (a whole index) stays one block, written as a plain list when
  // the record is sent: a node per number cost a large measurement's record
  // seconds of the instrument turn and several times its size in memory.
  Value value = runFunctionByName(option.getGetter());
  if (!target) return value;
  (*target)[option.getName()] = std::move(value);
  return std::nullopt;
}

Value MeasurementEntry::getMeasurementSettings() {
  Value settings = Value::object();
  for (const auto& option : getSettingsOptions()) getMeasurementObjectOption(option, &settings);
  return settings;
}

// Lists the stored extra settings in catalogue order, leaving out catalogue options that
// extraSettings_ has no record of. In a Mode class the two normalisation flags are folded into one
// ifDataNormalized item that carries the mode as its value.
Value MeasurementEntry::getEntrySettings() {
  const bool normalizationMode = classFacts(pyClassName_).normalization == Normalization::Mode;
  std::vector<PropertyParameter> options = getSettingsOptions();
  std::vector<std::string> stored;
  for (const auto& record : extraSettings_)
    if (record.is_object() && record.contains("pyVarName")) stored.push_back(valueText(record["pyVarName"]));

  Value items = Value::array();
  int normalisationOptions = 0;
  for (const auto& option : options) {
    std::string p = option.getName();
    Value modeValue;
    // Both flags take the shared name before the lookup in `stored`, since extraSettings_ is
    // searched for ifDataNormalized and not for the flags.
    if (p == "ifDataNormalizedCountsPerPs" || p == "ifDataNormalizedG2") {
      ++normalisationOptions;
      p = "ifDataNormalized";
      modeValue = getIfDataNormalizedType();
    }
    if (std::find(stored.begin(), stored.end(), p) == stored.end()) continue;
    Value value;
    if (p == "ifDataNormalized" && normalizationMode) {
      value = modeValue;
    } else {
      // Other values come from the stored record and not from the library object; a record without
      // "value" gives null.
      value = getObjectByPyVarName(extraSettings_, option.getName()).value("value", Value());
      if (option.getName() == "name" && value == Value("")) value = name_;
    }
    // With both flags in the catalogue, the first makes the counter 1 and adds the item; the
    // second makes it 2 and is dropped here, so the mode is listed once.
    if (normalisationOptions > 1 && p == "ifDataNormalized") continue;
    items.push_back(Value{{"pyVarName", normalizationMode ? p : option.getName()}, {"value", std::move(value)}});
  }
  return items;
}

// Without the settings map no option getter runs, which spares reading the measurement's arrays;
// the "settings" key is still there, holding null. Only the running state is asked of the library
// object directly; init_settings and json_settings are the stored copies.
Value MeasurementEntry::settingsRecord(bool withSettingsMap) {
  Value record = Value::object();
  record["id"] = id_;
  record["isRunning"] = measurement_->call("isRunning");
  record["init_settings"] = initSettings_;
  record["settings"] = withSettingsMap ? getMeasurementSettings() : Value();
  record["extra_settings"] = getEntrySettings();
  record["json_settings"] = jsonSettings_;
  record["cnId"] = getChronodesId();
  return record;
}

bool MeasurementEntry::initSettingsChanged(const Value& init_settings) {
  std::string where;
  if (sameIgnoringOrder(init_settings, initSettings_, &where)) {
    logger().debug("init_settings have not changed");
    return false;
  }
  // The report can contain the text of a whole value, so the log gets its first 30 characters at
  // most.
  logger().debug("init_settings have changed in the element: " + where.substr(0, 30));
  return true;
}

// Rebuilds the library object from the records whose "args" is truthy, passing their values by
// position in list order. For example [{"args": true, "value": 100}, {"value": 5}] passes just
// 100. An empty map stands for no arguments; a marked record without "value" passes null.
void MeasurementEntry::resetMeasurement(const Value& init_settings) {
  Args positional;
  if (init_settings.is_array()) {
    for (const auto& record : init_settings)
      if (record.is_object() && truthy(record.value("args", Value())))
        positional.push_back(record.value("value", Value()));
  } else if (!(init_settings.is_object() && init_settings.empty())) {
    throw RuntimeError("init_settings must be a list of records, got " + kindName(init_settings));
  }
  // The new object is built before the old one is touched: when the library
  // refuses the new settings, the entry keeps its settings and its object,
  // still measuring.
  const std::int64_t bins = requestedBins(pyClassName_, positional, Value::object());
  // Passing `this` leaves out the bins of the object about to be replaced. With 60,000,000 bins
  // held by others and 5,000,000 here, a request for 7,000,000 fits the limit of 67,108,864;
  // counting the old ones too would refuse it. The check comes before creation, so a request over
  // the limit builds nothing.
  RegistryState::process().checkBinsBudget(bins, this);
  auto fresh = device_->libraries().active().createMeasurement(pyClassName_, device_->getChronode(), positional,
                                                               Value::object());
  // If stopping throws, the three members below are still unchanged and `fresh` is released on the
  // way out. They are assigned together afterwards because initSettings_ and bins_ must describe
  // the object in measurement_.
  measurement_->call("stop");
  initSettings_ = init_settings;
  measurement_ = std::move(fresh);
  bins_ = bins;
}

namespace {

// The value kind each extra setting's value must have; null for no check.
const char* expectedKind(const std::string& pyClassName, const std::string& pyVarName) {
  if (pyVarName == "name" || pyVarName == "comments") return "str";
  // Must come before the next test, which claims the same name as a bool for classes of the other
  // normalisation kinds.
  if (pyVarName == "ifDataNormalized" && classFacts(pyClassName).normalization == Normalization::Mode)
    return "str";  // "ps", "g2", "off"
  if (pyVarName == "ifDataNormalized" || pyVarName == "hasLogYAxis" || pyVarName == "toggleStacking" ||
      pyVarName == "ifDataNormalizedCountsPerPs" || pyVarName == "ifDataNormalizedG2")
    return "bool";
  return nullptr;
}

}  // namespace

// Throws at the first misfit and changes nothing. applyExtraSettings relies on it: it reads
// pyVarName as a string and takes "value" with at() without checking again.
void MeasurementEntry::checkRecord(const Value& record) const {
  const Value& init = required(record, "init_settings", "The measurement record");
  required(record, "json_settings", "The measurement record");
  bool initFits = init.is_object() && init.empty();
  if (init.is_array()) {
    initFits = true;
    for (const auto& r : init) initFits = initFits && r.is_object();
  }
  if (!initFits) throw RuntimeError("init_settings must be a list of records, got " + valueRepr(plainValue(init)));
  if (!record.contains("extra_settings") || !record["extra_settings"].is_array())
    throw RuntimeError("The measurement record has no 'extra_settings' list");

  const Value& incoming = record["extra_settings"];
  for (const auto& r : incoming) {
    const Value& p = required(r, "pyVarName", "An extra setting");
    if (!p.is_string()) throw RuntimeError("An extra setting's pyVarName must be a text, not " + valueRepr(p));
    const char* kind = expectedKind(pyClassName_, p.get<std::string>());
    // A missing or null value passes the kind check; applyExtraSettings calls no setter for null.
    if (kind && r.contains("value") && !r["value"].is_null() && kindName(r["value"]) != kind)
      throw RuntimeError("extra_settings." + p.get<std::string>() + " must be " +
                         (std::string(kind) == "str" ? "a text" : "true or false") + ", not " + valueRepr(r["value"]));
  }
  // The values copied into the stored records must all be there.
  auto needValue = [&](const std::string& name) {
    required(getObjectByPyVarName(incoming, name), "value", "The extra setting '" + name + "'");
  };
  needValue("name");
  needValue("comments");
  // These three are demanded only when the entry stores them, the same condition under which
  // applyExtraSettings copies them. A null value satisfies needValue, as only the key has to
  // exist.
  for (const char* name : {"ifDataNormalized", "hasLogYAxis", "toggleStacking"})
    if (truthy(hasPyVarName(extraSettings_, name))) needValue(name);
}

// Checks the whole record, then queues the changes and runs them. The reset is queued first, so
// refused constructor settings stop the plan before names, comments or json_settings change. With
// at least two steps queued, a failing step is reported as SettingsPartlyApplied.
void MeasurementEntry::setSettings(Value record) {
  checkRecord(record);
  Value init = record["init_settings"];
  Value json = record["json_settings"];
  SettingsPlan plan;
  if (initSettingsChanged(init)) {
    plan.add("init_settings", [this, init] {
      logger().warning("Initialization settings changed, resetting the measurement");
      resetMeasurement(init);
    });
  }
  // The step owns a copy of the record and is mutable because applyExtraSettings rewrites values
  // in the list it is given.
  plan.add("extra_settings", [this, record]() mutable { applyExtraSettings(record["extra_settings"]); });
  plan.add("json_settings", [this, json] { jsonSettings_ = json; });
  plan.run("The measurement record");
}

// Works in two passes: first the setters run for the incoming settings, then the values are copied
// into extraSettings_. A setter that throws therefore leaves the copying undone, while setters
// already run keep their effect.
void MeasurementEntry::applyExtraSettings(Value& incoming) {
  const bool normalizationMode = classFacts(pyClassName_).normalization == Normalization::Mode;
  std::vector<PropertyParameter> options = getSettingsOptions();
  for (auto& r : incoming) {
    std::string p = r["pyVarName"].get<std::string>();
    // The mode text is turned into the two flags. For "g2" the counts-per-ps flag is cleared here,
    // then p and the value become ifDataNormalizedG2 and true, so the option loop below calls
    // setIfDataNormalizedG2 with true. Clearing first keeps both flags from being on together.
    if (normalizationMode && p == "ifDataNormalized") {
      Value mode = r.value("value", Value());
      if (mode == Value("ps")) {
        call("setIfDataNormalizedG2", {false});
        p = "ifDataNormalizedCountsPerPs";
        r["value"] = true;
      } else if (mode == Value("g2")) {
        call("setIfDataNormalizedCountsPerPs", {false});
        p = "ifDataNormalizedG2";
        r["value"] = true;
      } else if (mode == Value("off")) {
        p = "ifDataNormalizedG2";
        r["value"] = false;
        call("setIfDataNormalizedG2", {false});
        call("setIfDataNormalizedCountsPerPs", {false});
      }
    }
    for (const auto& option : options) {
      // A name without a matching writable option is passed over without an error.
      if (option.getName() != p || !option.hasSetter()) continue;
      Value value = r.contains("value") ? r["value"] : getObjectByPyVarName(incoming, p).value("value", Value());
      if (!value.is_null()) runFunctionByName(option.getSetter(), {value});
    }
  }

  // Copy the incoming values into the stored records (checked to be there).
  auto incomingValue = [&](const std::string& name) { return getObjectByPyVarName(incoming, name).at("value"); };
  // Updates the first stored record of that name and never adds one; an unknown name does nothing.
  auto storeValue = [&](const std::string& name, const Value& value, bool alsoDefault) {
    for (auto& stored : extraSettings_) {
      if (stored.is_object() && stored.value("pyVarName", Value()) == Value(name)) {
        stored["value"] = value;
        if (alsoDefault) stored["defaultSelected"] = value;
        return;
      }
    }
  };
  auto storedHas = [&](const std::string& name) { return truthy(hasPyVarName(extraSettings_, name)); };
  storeValue("name", incomingValue("name"), false);
  storeValue("comments", incomingValue("comments"), false);
  if (storedHas("ifDataNormalized")) storeValue("ifDataNormalized", incomingValue("ifDataNormalized"), false);
  // The mode branch above has overwritten "ps", "g2" or "off" in `incoming` with true or false, so
  // the line before stored a bool. This puts the mode back, as the entry now reports it, and makes
  // it the default selection too.
  if (normalizationMode && storedHas("ifDataNormalized"))
    storeValue("ifDataNormalized", getIfDataNormalizedType(), true);
  if (storedHas("hasLogYAxis")) storeValue("hasLogYAxis", incomingValue("hasLogYAxis"), false);
  if (storedHas("toggleStacking")) storeValue("toggleStacking", incomingValue("toggleStacking"), false);
}

}  // namespace chronode
